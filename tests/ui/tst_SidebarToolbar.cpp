// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/SidebarToolbar.h"

#include <QCursor>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

// The strip in a host standing in for the canvas view, placed as the view
// places it when fully shown: 12 px from the left edge, vertically centred.
// The pointer is moved with QCursor::setPos, which gives real enter and
// leave events on the offscreen platform.
class TestSidebarToolbar : public QObject
{
    Q_OBJECT

private:
    // Owns the host window; the strip and the hover label are its children, so resetting this
    // pointer in cleanup() destroys both.
    std::unique_ptr<QWidget> m_host;
    SidebarToolbar *m_strip = nullptr;

    // A global position outside the host, which spans x 100 to 500 on screen, so the pointer here
    // is over neither the strip nor its buttons.
    static constexpr QPoint Away { 700, 50 };
    // Ten pixels of padding at each end, seven 24 px buttons and six 12 px gaps between them: 10 +
    // 168 + 72 + 10 = 260.
    static constexpr int StripHeight = 10 + 7 * 24 + 6 * 12 + 10;

    static const QStringList &toolIds()
    {
        // Listed top to bottom in the order the buttons are placed, matching the tooltip list in
        // builtAsAPillOfSevenTools.
        static const QStringList ids { QStringLiteral("select"), QStringLiteral("move"), QStringLiteral("scale"),
            QStringLiteral("rotate"), QStringLiteral("draw"), QStringLiteral("note"), QStringLiteral("link") };
        return ids;
    }

    // Buttons are found by object name, which must equal the tool id; an unknown id gives a null
    // pointer.
    QPushButton *button(const QString &id) const { return m_strip->findChild<QPushButton *>(id); }

    // The label is a direct child of the host, not of the strip, so that it can sit to the right
    // of the 32 px strip; the first QLabel found there is taken.
    QLabel *hoverLabel() const { return m_host->findChild<QLabel *>(QString(), Qt::FindDirectChildrenOnly); }

    // Both timers are found by object name, so renaming them in the strip breaks these lookups.
    QTimer *collapseTimer() const { return m_strip->findChild<QTimer *>(QStringLiteral("collapseTimer")); }
    QTimer *startCheckTimer() const { return m_strip->findChild<QTimer *>(QStringLiteral("startCheckTimer")); }

    // The strip's timers wait this long until a test runs them out, so that
    // nothing happens because a busy machine was slow between two steps.
    static constexpr int HeldMs = 24 * 60 * 60 * 1000;

    // Runs a timer's time out now; it then waits the held time again.
    static void runOut(QTimer *timer)
    {
        QVERIFY(timer->isActive());
        QSignalSpy fired(timer, &QTimer::timeout);
        // start(0) makes the timeout due on the next pass of the event loop, and QTRY_VERIFY spins
        // the loop until the spy records it.
        timer->start(0);
        QTRY_VERIFY(!fired.isEmpty());
        // Restoring the held interval stops a repeating timer, such as the collapse timer, from
        // firing again on every later pass of the loop.
        timer->setInterval(HeldMs);
    }

    int animations() const
    {
        // Only direct children are counted, so this counts the slide animations the strip owns.
        return int(m_strip->findChildren<QPropertyAnimation *>(QString(), Qt::FindDirectChildrenOnly).size());
    }

    // A point on the strip between the first two buttons.
    QPoint onStripGap() const { return m_strip->mapToGlobal(QPoint(16, 40)); }
    QPoint onButton(const QString &id) const
    {
        QPushButton *b = button(id);
        // The global centre of the button, for QCursor::setPos.
        return b->mapToGlobal(b->rect().center());
    }

    QImage rendered() const
    {
        QImage image(m_strip->size(), QImage::Format_ARGB32_Premultiplied);
        // A transparent start means any pixel the strip does not paint reads as alpha 0, such as
        // the corners outside the rounded pill.
        image.fill(Qt::transparent);
        // DrawChildren alone leaves out the window background, so only the strip's own painting
        // and its buttons reach the image.
        m_strip->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

    // Ink of the white glyph strokes above the background they are drawn
    // on (pill or highlight), sampled at a stroke-free point of the button.
    static int strokeInk(const QImage &image, const QRect &area, const QPoint &background)
    {
        // Only the amount by which a pixel is brighter than the background counts: with a base of
        // 40, a pixel of 200 adds 160, and a pixel of 30 adds nothing.
        const int base = qGray(image.pixel(background));
        int sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                sum += qMax(0, qGray(image.pixel(x, y)) - base);
        }
        return sum;
    }

    static int ink(const QImage &image, const QRect &area)
    {
        // Transparent premultiplied pixels have a grey of 0, so an area with nothing painted sums
        // to 0.
        int sum = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x)
                sum += qGray(image.pixel(x, y));
        }
        return sum;
    }

private Q_SLOTS:
    void init()
    {
        // The pointer is moved away before the strip exists, so no enter event reaches it while it
        // is being built.
        QCursor::setPos(Away);
        m_host = std::make_unique<QWidget>();
        m_host->setGeometry(100, 100, 400, 600);
        m_strip = new SidebarToolbar(m_host.get());
        // The default intervals are checked before the test holds the timers, so SidebarToolbar is
        // seen to set them itself.
        QCOMPARE(startCheckTimer()->interval(), SidebarToolbar::InitialCheckMs);
        QCOMPARE(collapseTimer()->interval(), SidebarToolbar::CollapseDelayMs);
        startCheckTimer()->setInterval(HeldMs);
        collapseTimer()->setInterval(HeldMs);
        m_strip->adjustSize();
        // Centred in the 600 px host: with a height of 260 this is y = (600 - 260) / 2 = 170.
        m_strip->move(12, (600 - m_strip->height()) / 2);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }

    void cleanup()
    {
        m_host.reset();
        // The pointer goes back out of the way so the next test's new strip starts with nothing
        // under it.
        QCursor::setPos(Away);
    }

    void builtAsAPillOfSevenTools()
    {
        QCOMPARE(m_strip->objectName(), QStringLiteral("SidebarToolbar"));
        QCOMPARE(m_strip->size(), QSize(32, StripHeight));
        QCOMPARE(m_strip->y(), (600 - StripHeight) / 2);
        QCOMPARE(m_strip->slideFactor(), 1.0);
        QVERIFY(!m_strip->isCollapsed());
        QCOMPARE(m_strip->activeTool(), QStringLiteral("select"));

        const QStringList labels { QStringLiteral("Selection"), QStringLiteral("Move"), QStringLiteral("Scale"),
            QStringLiteral("Rotate"), QStringLiteral("Draw"), QStringLiteral("Note"), QStringLiteral("Link") };
        const auto buttons = m_strip->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly);
        QCOMPARE(buttons.size(), 7);
        for (int i = 0; i < 7; ++i) {
            QPushButton *b = button(toolIds().at(i));
            QVERIFY2(b, qPrintable(toolIds().at(i)));
            QCOMPARE(b->toolTip(), labels.at(i));
            // Buttons sit 4 px in from each side of the 32 px strip, every 36 px (24 px button
            // plus a 12 px gap); for example, the second button, move, is at y 46.
            QCOMPARE(b->geometry(), QRect(4, 10 + i * 36, 24, 24));
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
        }

        QLabel *label = hoverLabel();
        QVERIFY(label);
        QVERIFY(!label->isVisible());
        // The label takes no mouse events, so it cannot receive pointer input meant for what lies
        // beneath it.
        QVERIFY(label->testAttribute(Qt::WA_TransparentForMouseEvents));
        QCOMPARE(label->styleSheet(),
            QStringLiteral("background: rgba(20, 20, 25, 240);color: white;padding: 6px 12px;border-radius: 6px;"
                           "font-size: 11px;font-weight: 500;border: 1px solid rgba(255, 255, 255, 15);"));
    }

    void clickSelectsAToolAndSetActiveToolIsSilent()
    {
        QStringList activeAtEmission;
        // The active tool is read at the moment of emission, which shows it is already updated
        // when toolSelected goes out.
        connect(m_strip, &SidebarToolbar::toolSelected, this,
            [&](const QString &) { activeAtEmission.append(m_strip->activeTool()); });
        QSignalSpy selected(m_strip, &SidebarToolbar::toolSelected);

        QTest::mouseClick(button(QStringLiteral("draw")), Qt::LeftButton);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), QStringLiteral("draw"));
        QCOMPARE(activeAtEmission, QStringList { QStringLiteral("draw") });

        m_strip->setActiveTool(QStringLiteral("move"));
        // Setting the active tool in code, even twice with the same id, emits nothing.
        m_strip->setActiveTool(QStringLiteral("move"));
        QCOMPARE(m_strip->activeTool(), QStringLiteral("move"));
        QCOMPARE(selected.size(), 1);

        // A click on the active tool selects it again.
        QTest::mouseClick(button(QStringLiteral("move")), Qt::LeftButton);
        QCOMPARE(selected.size(), 2);
        QCOMPARE(selected.last().first().toString(), QStringLiteral("move"));
    }

    void paintsThePillAndTheActiveTool()
    {
        // The middle 16x16 of the move button, where its glyph is drawn: (4, 46, 24, 24) inset by
        // 4 gives (8, 50, 16, 16).
        const QRect moveGlyph = button(QStringLiteral("move"))->geometry().adjusted(4, 4, -4, -4);
        // (5, 58): inside the left edge of the move button at mid-height, a point covered by the
        // highlight and clear of the glyph strokes.
        const QPoint moveHighlightOnly = button(QStringLiteral("move"))->geometry().topLeft() + QPoint(1, 12);

        const QImage selectActive = rendered();
        // The pill between two buttons.
        const QColor pill = selectActive.pixelColor(16, 40);
        // (16, 40) lies in the 12 px gap between select (y 10 to 33) and move (y 46 to 69), where
        // only the pill is painted.
        QCOMPARE(pill.alpha(), 220);
        QVERIFY(qAbs(pill.red() - 20) <= 1 && qAbs(pill.blue() - 25) <= 1);
        // Rounded ends: the corners stay clear.
        QCOMPARE(qAlpha(selectActive.pixel(0, 0)), 0);
        // The bottom-right corner is the last pixel of the 32 px by 260 px image.
        QCOMPARE(qAlpha(selectActive.pixel(31, StripHeight - 1)), 0);

        m_strip->setActiveTool(QStringLiteral("move"));
        const QImage moveActive = rendered();
        // Thicker pen and the faint highlight under the active glyph.
        QVERIFY(strokeInk(moveActive, moveGlyph, moveHighlightOnly)
            > strokeInk(selectActive, moveGlyph, moveHighlightOnly));
        // Under the glyph, the highlight is lighter than the pill alone.
        QVERIFY(qGray(moveActive.pixel(moveHighlightOnly)) > qGray(selectActive.pixel(moveHighlightOnly)));
        const QRect selectGlyph = button(QStringLiteral("select"))->geometry().adjusted(4, 4, -4, -4);
        // Once select is no longer active, its glyph loses the thicker pen and highlight, so its
        // area holds less ink.
        QVERIFY(ink(moveActive, selectGlyph) < ink(selectActive, selectGlyph));
        // Every tool draws a glyph.
        for (const QString &id : toolIds())
            QVERIFY2(ink(moveActive, button(id)->geometry()) > ink(moveActive, QRect(4, 34, 24, 12)), qPrintable(id));
    }

    // The strip keeps its look as a picture and blends that onto the board
    // beneath: the same pixels as drawing it there directly, for every
    // active tool, after its picture had to be made again, and over dark,
    // light and busy boards. The picture holds the look premultiplied in
    // 8 bits and is blended once more, which may round a channel by 2 at most.
    void looksAsDrawnStraightOntoTheBoard()
    {
        // Kind 0 is a dark board, 1 a light one, and 2 a busy pattern whose channels come from the
        // pixel coordinates, masked to 0..255.
        const auto board = [](const QSize &size, int kind) {
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    const QRgb dark = qRgb(29, 29, 29);
                    const QRgb light = qRgb(240, 240, 240);
                    const QRgb busy = qRgb((x * 37 + y * 11) & 255, (x * 5 + y * 23) & 255, (x * y) & 255);
                    image.setPixel(x, y, kind == 0 ? dark : kind == 1 ? light : busy);
                }
            }
            return image;
        };
        const auto compare = [&](const QString &what) {
            for (int kind = 0; kind < 3; ++kind) {
                QImage shown = board(m_strip->size(), kind);
                // render() goes through the widget's own painting, the picture blended onto the
                // board; direct below paints the strip with paintStrip on a copy of the same
                // board.
                m_strip->render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
                QImage direct = board(m_strip->size(), kind);
                {
                    QPainter painter(&direct);
                    m_strip->paintStrip(painter);
                }
                int worst = 0;
                for (int y = 0; y < shown.height(); ++y) {
                    for (int x = 0; x < shown.width(); ++x) {
                        const QRgb a = shown.pixel(x, y);
                        const QRgb b = direct.pixel(x, y);
                        // The largest difference in any one colour channel over the whole image;
                        // alpha is not compared because both boards start opaque.
                        worst = std::max({ worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                            std::abs(qBlue(a) - qBlue(b)) });
                    }
                }
                QVERIFY2(worst <= 2,
                    qPrintable(QStringLiteral("%1 over board %2: off by %3").arg(what).arg(kind).arg(worst)));
            }
        };
        for (const QString &id : toolIds()) {
            m_strip->setActiveTool(id);
            compare(id);
        }
        // Forty pixels taller (300 in all) changes the size the picture is made for, so it has to
        // be made again.
        m_strip->resize(m_strip->width(), m_strip->height() + 40);
        compare(QStringLiteral("taller"));
    }

    void paintsNothingOnceCollapsedOut()
    {
        m_strip->setCollapsed(true);
        // The factor is set straight to 0.5, as if the slide had got halfway, while the collapse
        // animation keeps running.
        m_strip->setSlideFactor(0.5); // mid-slide
        QVERIFY(ink(rendered(), m_strip->rect()) > 0);
        QTRY_COMPARE(m_strip->slideFactor(), 0.0);
        // At a factor of 0 nothing is painted: the whole strip sums to no ink.
        QCOMPARE(ink(rendered(), m_strip->rect()), 0);
        QCOMPARE(qAlpha(rendered().pixel(16, 40)), 0);

        // Expanding paints from the first moment, factor still 0.
        m_strip->setCollapsed(false);
        // setCollapsed(false) does not move the factor at once, yet the pill is drawn at full
        // alpha straight away.
        QCOMPARE(m_strip->slideFactor(), 0.0);
        QCOMPARE(qAlpha(rendered().pixel(16, 40)), 220);
    }

    void collapsesTwoSecondsAfterStartWithThePointerAway()
    {
        QSignalSpy factors(m_strip, &SidebarToolbar::slideFactorChanged);
        QTimer *startCheck = startCheckTimer();
        QVERIFY(startCheck->isActive() && startCheck->isSingleShot());
        QVERIFY(!m_strip->isCollapsed());
        QCOMPARE(factors.size(), 0);

        // The start check fires while the pointer is away, so the strip collapses.
        runOut(startCheck);
        QVERIFY(m_strip->isCollapsed());
        QTRY_COMPARE(m_strip->slideFactor(), 0.0);
        // More than two emissions show that the factor slid through values in between, rather than
        // jumping to 0; the loop checks that each value is below the one before it, starting from
        // 1.
        QVERIFY(factors.size() > 2);
        double previous = 1.0;
        for (const QList<QVariant> &emitted : std::as_const(factors)) {
            QVERIFY(emitted.first().toDouble() < previous);
            previous = emitted.first().toDouble();
        }
        QCOMPARE(previous, 0.0);
    }

    void staysWhileThePointerIsOverItAndCollapsesAfterLeaving()
    {
        QCursor::setPos(onStripGap());
        QTRY_VERIFY(m_strip->underMouse());
        // The pointer is over the strip when the start check runs out, so it stays expanded and no
        // collapse is set.
        runOut(startCheckTimer());
        QVERIFY(!m_strip->isCollapsed());
        QVERIFY(!collapseTimer()->isActive());

        QCursor::setPos(Away);
        // Leaving starts the collapse timer; the strip collapses only when that timer runs out.
        QTRY_VERIFY(collapseTimer()->isActive());
        QVERIFY(!m_strip->isCollapsed());
        runOut(collapseTimer());
        QVERIFY(m_strip->isCollapsed());
    }

    void movingOntoAButtonShowsItsLabelAndStartsNoCollapse()
    {
        QCursor::setPos(onStripGap());
        QTRY_VERIFY(m_strip->underMouse());
        QCursor::setPos(onButton(QStringLiteral("move")));
        QTRY_VERIFY(button(QStringLiteral("move"))->underMouse());
        // Moving from the strip onto one of its buttons does not count as leaving the strip.
        QVERIFY(!collapseTimer()->isActive());

        QLabel *label = hoverLabel();
        QTRY_VERIFY(label->isVisible());
        QCOMPARE(label->text(), QStringLiteral("Move"));
        QPushButton *move = button(QStringLiteral("move"));
        // The label sits 10 px to the right of the 24 px button and is centred on it vertically;
        // the point is mapped into host coordinates because the label is the host's child.
        const QPoint expected = m_host->mapFromGlobal(move->mapToGlobal(QPoint(24 + 10, (24 - label->height()) / 2)));
        QCOMPARE(label->pos(), expected);
        // The last child of the host is drawn on top of its siblings.
        QCOMPARE(m_host->children().last(), label); // raised over the board

        QCursor::setPos(onButton(QStringLiteral("scale")));
        QTRY_COMPARE(label->text(), QStringLiteral("Scale"));
        QCursor::setPos(onStripGap());
        // Moving back to a gap between buttons hides the label.
        QTRY_VERIFY(!label->isVisible());

        // Nothing is set to collapse it while the pointer is on it.
        QVERIFY(!collapseTimer()->isActive());
        runOut(startCheckTimer());
        QVERIFY(!m_strip->isCollapsed());
    }

    void edgeExpansionBeforeThePointerEverLeft()
    {
        runOut(startCheckTimer());
        QVERIFY(m_strip->isCollapsed());
        // A collapse from the start check leaves no collapse timer running, so once expanded at
        // the view's left edge the strip stays open.
        QVERIFY(!collapseTimer()->isActive());
        m_strip->setCollapsed(false); // the view's left-edge trigger
        QTRY_COMPARE(m_strip->slideFactor(), 1.0);
        // Nothing is left that would collapse it again.
        QVERIFY(!collapseTimer()->isActive());
        QVERIFY(!startCheckTimer()->isActive());
        QVERIFY(!m_strip->isCollapsed());
    }

    void edgeExpansionAfterEnterAndLeaveCollapsesAgain()
    {
        QCursor::setPos(onStripGap());
        QTRY_VERIFY(m_strip->underMouse());
        QCursor::setPos(Away);
        QTRY_VERIFY(collapseTimer()->isActive());
        runOut(collapseTimer());
        QVERIFY(m_strip->isCollapsed());
        // The collapse timer repeats, so once the strip has been expanded again it collapses on
        // the next timeout with no new leave event.
        QVERIFY(collapseTimer()->isActive()); // keeps running while collapsed

        m_strip->setCollapsed(false);
        QVERIFY(!m_strip->isCollapsed());
        runOut(collapseTimer());
        QVERIFY(m_strip->isCollapsed());
    }

    void oneSlideAtATime()
    {
        m_strip->setCollapsed(true);
        // A second request for the same state starts no second slide.
        m_strip->setCollapsed(true);
        QCOMPARE(animations(), 1);
        auto *slide = m_strip->findChild<QPropertyAnimation *>();
        QCOMPARE(slide->duration(), 400);
        QCOMPARE(slide->easingCurve().type(), QEasingCurve::InOutCubic);
        QCOMPARE(slide->endValue().toDouble(), 0.0);

        // Halfway through the 400 ms, the InOutCubic curve puts the factor strictly between 0 and
        // 1.
        slide->setCurrentTime(SidebarToolbar::SlideMs / 2);
        const double midway = m_strip->slideFactor();
        QVERIFY(midway > 0.0 && midway < 1.0);

        // Reversing mid-slide replaces the collapse, which is freed although
        // it never reached its end; from here the factor only grows.
        QSignalSpy factors(m_strip, &SidebarToolbar::slideFactorChanged);
        m_strip->setCollapsed(false);
        // QTRY_COMPARE waits until only one slide remains, the expanding one.
        QTRY_COMPARE(animations(), 1);
        QTRY_COMPARE(m_strip->slideFactor(), 1.0);
        double previous = midway;
        for (const QList<QVariant> &emitted : std::as_const(factors)) {
            // Every emitted factor is larger than the one before it, starting from the factor at
            // the midway point.
            QVERIFY(emitted.first().toDouble() > previous);
            previous = emitted.first().toDouble();
        }
        QTRY_COMPARE(animations(), 0); // a finished slide deletes itself
    }

    void hoverLabelOnlyWhileExpanded()
    {
        QPushButton *rotate = button(QStringLiteral("rotate"));
        // While the strip is expanded, showToolLabel shows the label.
        m_strip->showToolLabel(rotate, QStringLiteral("Rotate"));
        QVERIFY(hoverLabel()->isVisible());
        m_strip->setCollapsed(true);
        // Collapsing hides the label, and asking for it again while collapsed does not show it.
        QVERIFY(!hoverLabel()->isVisible());
        m_strip->showToolLabel(rotate, QStringLiteral("Rotate"));
        QVERIFY(!hoverLabel()->isVisible());
    }

    void destroyedMidSlideTakesItsSlideAndLabelAlong()
    {
        m_strip->setCollapsed(true);
        QPointer<QPropertyAnimation> slide = m_strip->findChild<QPropertyAnimation *>();
        QPointer<QLabel> label = hoverLabel();
        QVERIFY(slide && label);
        // The label belongs to the host, yet deleting the strip deletes it as well as the slide.
        delete m_strip;
        QVERIFY(slide.isNull());
        QVERIFY(label.isNull());
        QCoreApplication::processEvents();

        // With no parent, the strip's label becomes a parentless top-level widget, found below as
        // the one QLabel without a parent.
        auto *orphan = new SidebarToolbar;
        QPointer<QLabel> orphanLabel;
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (auto *candidate = qobject_cast<QLabel *>(window); candidate && !candidate->parent())
                orphanLabel = candidate;
        }
        QVERIFY(orphanLabel);
        delete orphan;
        // Deleting the parentless strip deletes that label too.
        QVERIFY(orphanLabel.isNull());
    }
};

VESK_TEST_MAIN(TestSidebarToolbar)
#include "tst_SidebarToolbar.moc"
