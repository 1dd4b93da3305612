// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "ScriptedPrompts.h"
#include "VeskTest.h"
#include "WindowTestSupport.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "settings/DeviceIdentity.h"
#include "ui/TaskbarButtons.h"
#include "ui/TopBar.h"
#include "ui/WindowButton.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// The button painted into a transparent picture, with or without the pointer over it.
QImage paintedButton(const WindowButton &button, bool hovered)
{
    // The picture takes the button's own size and keeps alpha, and it starts fully transparent, so
    // any pixel the glyph paint leaves alone reads alpha 0; buttonLooks relies on that when it
    // checks the corner pixel of a resting button.
    QImage image(button.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // paintGlyph is called straight on the painter, so the hovered look can be chosen by argument
    // without moving the pointer onto a shown widget.
    button.paintGlyph(painter, hovered);
    return image;
}

// The strongest-covered pixel of the glyph along the horizontal centre line,
// as an opaque colour.
QColor glyphColor(const QImage &image)
{
    // bestAlpha starts at -1, so even an image that is transparent throughout still returns the
    // first pixel scanned rather than a default colour.
    QColor best;
    int bestAlpha = -1;
    // Two rows are scanned: the centre row and the one above it. For a 34-pixel-high button that
    // is rows 16 and 17, so a thin stroke lying on either side of the centre is still caught.
    const int y = image.height() / 2;
    for (int dy = -1; dy <= 0; ++dy) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y + dy);
            // Strict greater-than keeps the first pixel found with the highest alpha; a later
            // pixel with equal alpha does not replace it.
            if (c.alpha() > bestAlpha) {
                bestAlpha = c.alpha();
                best = c;
            }
        }
    }
    // Alpha is forced to 255 so a comparison against an opaque expected colour tests red, green
    // and blue only, whatever the coverage of the chosen pixel.
    best.setAlpha(255);
    return best;
}

} // namespace

// Tests the top bar on its own, then inside the main window, where its signals move, pin,
// maximize, minimize and close the window.
class TestTopBar : public QObject
{
    Q_OBJECT

private:
    // Only drivesTheWindow fills this; every other test leaves it null, which cleanup allows for.
    std::unique_ptr<MainWindow> m_window;

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed device identity and a named user are set once before any window is built.
        // Turning off quit-on-last-window keeps the application running after drivesTheWindow
        // closes its window.
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-TOPB-AAA2"));
        WindowTestSupport::nameTheUser();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanup()
    {
        // The modified flag is cleared before the window is destroyed, so the reset does not
        // happen over unsaved board changes.
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
    }

    void builtWithItsButtons()
    {
        TopBar bar;
        QCOMPARE(bar.height(), TopBar::Height);
        QVERIFY(!bar.isPinned());
        struct Expected
        {
            int kind;
            const char *tip;
        };
        // The array is in left-to-right order. The loop requires each x to be strictly greater
        // than the one before, so this order is also the expected layout order.
        const Expected expected[]
            = { { WindowButton::Settings, "Settings (Ctrl+,)" }, { WindowButton::Share, "Share / Collaborate" },
                  { WindowButton::Pin, "Always on Top" }, { WindowButton::Minimize, "Minimize" },
                  { WindowButton::Maximize, "Maximize / Restore" }, { WindowButton::Close, "Close" } };
        // Starting at -1 lets a first button at x 0 pass the strictly-greater check.
        int previousX = -1;
        // 600 pixels leaves room for all six 34-pixel buttons, 204 pixels in total.
        bar.resize(600, TopBar::Height);
        bar.show();
        // The settings and share buttons take their place once someone listens.
        QObject listener;
        // The lambdas take listener as their context, so these connections last only while
        // listener exists, which is to the end of the test.
        connect(&bar, &TopBar::settingsRequested, &listener, [] {});
        connect(&bar, &TopBar::shareRequested, &listener, [] {});
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        for (const Expected &e : expected) {
            WindowButton *button = bar.button(e.kind);
            QVERIFY(button);
            QCOMPARE(button->kind(), e.kind);
            QCOMPARE(button->toolTip(), QString::fromLatin1(e.tip));
            QCOMPARE(button->size(), QSize(34, 34));
            QVERIFY(button->isVisible());
            QVERIFY(button->x() > previousX);
            previousX = button->x();
        }
        // Flush right, in kind order.
        QCOMPARE(bar.button(WindowButton::Close)->geometry().right(), bar.width() - 1);
    }

    // A button whose command does not exist is not offered.
    void settingsAndShareOnlyWithAListener()
    {
        // No listener is connected here, so both the settings and the share buttons must start
        // hidden.
        TopBar bar;
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(!bar.button(WindowButton::Settings)->isVisible());
        QVERIFY(!bar.button(WindowButton::Share)->isVisible());
        {
            // listener lives only inside this block; at the closing brace it is destroyed and its
            // connection to shareRequested goes with it.
            QObject listener;
            connect(&bar, &TopBar::shareRequested, &listener, [] {});
            // The share button shows right after connect, with no new show, while settings, still
            // without a listener, stays hidden.
            QVERIFY(bar.button(WindowButton::Share)->isVisible());
            QVERIFY(!bar.button(WindowButton::Settings)->isVisible());
            QSignalSpy share(&bar, &TopBar::shareRequested);
            QTest::mouseClick(bar.button(WindowButton::Share), Qt::LeftButton);
            QCOMPARE(share.count(), 1);
        }
        // The listener went: the bar finds out when it is shown next.
        bar.hide();
        // Hiding and showing again makes the bar look at its listeners once more; with none left,
        // share is hidden again.
        bar.show();
        QVERIFY(!bar.button(WindowButton::Share)->isVisible());
    }

    void buttonsEmitTheirSignals_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("minimize") << int(WindowButton::Minimize);
        QTest::newRow("maximize") << int(WindowButton::Maximize);
        QTest::newRow("close") << int(WindowButton::Close);
    }

    void buttonsEmitTheirSignals()
    {
        // Each row clicks one button. Only the matching spy may count one click; the other two
        // stay at zero, and pinToggled never fires for these buttons.
        QFETCH(int, kind);
        TopBar bar;
        QSignalSpy minimize(&bar, &TopBar::minimizeRequested);
        QSignalSpy maximize(&bar, &TopBar::maximizeRequested);
        QSignalSpy close(&bar, &TopBar::closeRequested);
        QSignalSpy pin(&bar, &TopBar::pinToggled);
        QTest::mouseClick(bar.button(kind), Qt::LeftButton);
        QCOMPARE(minimize.count(), kind == WindowButton::Minimize ? 1 : 0);
        QCOMPARE(maximize.count(), kind == WindowButton::Maximize ? 1 : 0);
        QCOMPARE(close.count(), kind == WindowButton::Close ? 1 : 0);
        QCOMPARE(pin.count(), 0);
    }

    void pinClicksToggle()
    {
        TopBar bar;
        QSignalSpy pin(&bar, &TopBar::pinToggled);
        WindowButton *button = bar.button(WindowButton::Pin);
        // Starting unpinned, two clicks report true and then false, and the button ends up not
        // active.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pin.count(), 2);
        QCOMPARE(pin.at(0).at(0).toBool(), true);
        QCOMPARE(pin.at(1).at(0).toBool(), false);
        QVERIFY(!button->isActive());

        // setPinned changes the state and the button's active look without emitting pinToggled, so
        // the count stays at 2. The next click reports false.
        bar.setPinned(true);
        QCOMPARE(pin.count(), 2);
        QVERIFY(bar.isPinned());
        QVERIFY(button->isActive());
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pin.count(), 3);
        QCOMPARE(pin.at(2).at(0).toBool(), false);
        QVERIFY(!bar.isPinned());
    }

    void dragReportsEachMove()
    {
        TopBar bar;
        bar.resize(600, TopBar::Height);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QSignalSpy drags(&bar, &TopBar::dragRequested);

        // Moving with no button held reports nothing.
        QTest::mouseMove(&bar, QPoint(100, 10));
        QCOMPARE(drags.count(), 0);

        // The press is at x 100 and the moves go to 110, 120 and 130. Each move reports the step
        // since the last point, so three drags of (10, 0) are expected.
        QTest::mousePress(&bar, Qt::LeftButton, {}, QPoint(100, 10));
        for (int step = 1; step <= 3; ++step)
            QTest::mouseMove(&bar, QPoint(100 + 10 * step, 10));
        QTest::mouseRelease(&bar, Qt::LeftButton, {}, QPoint(130, 10));
        QCOMPARE(drags.count(), 3);
        for (const QList<QVariant> &drag : std::as_const(drags))
            QCOMPARE(drag.at(0).toPoint(), QPoint(10, 0));

        // Another button drags nothing.
        drags.clear();
        // A right-button press followed by a move must report nothing. Only the left button drags.
        QTest::mousePress(&bar, Qt::RightButton, {}, QPoint(100, 10));
        QTest::mouseMove(&bar, QPoint(140, 10));
        QTest::mouseRelease(&bar, Qt::RightButton, {}, QPoint(140, 10));
        QCOMPARE(drags.count(), 0);
    }

    void logoFromEitherPlace()
    {
        // Beside the test program there is none; the working folder decides.
        QVERIFY(!QFile::exists(QCoreApplication::applicationDirPath() + QStringLiteral("/res/logo.ico")));
        // The logo can only come from res/logo.ico under the working folder. In an empty temporary
        // folder the label's pixmap is null and the bar still works; in the source folder a logo
        // is found.
        const QString previous = QDir::currentPath();
        // The guard restores the working folder even when a failed check returns from the test
        // early.
        const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });

        QTemporaryDir elsewhere;
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        {
            TopBar bar;
            QVERIFY(bar.findChild<QLabel *>()->pixmap().isNull());
            QSignalSpy close(&bar, &TopBar::closeRequested);
            QTest::mouseClick(bar.button(WindowButton::Close), Qt::LeftButton);
            QCOMPARE(close.count(), 1);
        }

        QVERIFY(QDir::setCurrent(QStringLiteral(VESK_SOURCE_DIR)));
        TopBar bar;
        const QPixmap logo = bar.findChild<QLabel *>()->pixmap();
        QVERIFY(!logo.isNull());
        QVERIFY(logo.width() <= TopBar::LogoSize && logo.height() <= TopBar::LogoSize);
        // Together with the line above, this means the logo was scaled to fit LogoSize with its
        // aspect kept: neither side is larger, and at least one side is equal.
        QVERIFY(logo.width() == TopBar::LogoSize || logo.height() == TopBar::LogoSize);
        // Every visible pixel is the dark grey tint.
        const QImage tinted = logo.toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < tinted.height(); ++y) {
            for (int x = 0; x < tinted.width(); ++x) {
                const QColor c = tinted.pixelColor(x, y);
                // Pixels with alpha below 200 are skipped so soft edges do not count. Every
                // remaining pixel must sit within 2 of 0x30 in each channel.
                if (c.alpha() < 200)
                    continue;
                ++opaque;
                QVERIFY2(qAbs(c.red() - 0x30) <= 2 && qAbs(c.green() - 0x30) <= 2 && qAbs(c.blue() - 0x30) <= 2,
                    qPrintable(c.name(QColor::HexArgb)));
            }
        }
        // Requiring at least one opaque pixel stops the colour loop from passing on a logo with
        // nothing visible.
        QVERIFY(opaque > 0);
    }

    void buttonLooks()
    {
        TopBar bar;
        const WindowButton &close = *bar.button(WindowButton::Close);
        const WindowButton &minimize = *bar.button(WindowButton::Minimize);

        // At rest: no background, a grey glyph.
        const QImage restingMinimize = paintedButton(minimize, false);
        // The pixel at (1, 1) lies in the corner, off the glyph, so it shows only the background.
        QCOMPARE(restingMinimize.pixelColor(1, 1).alpha(), 0);
        QCOMPARE(glyphColor(restingMinimize), QColor(160, 160, 160));

        // Hovered: a faint white background and a white glyph; red behind the close cross.
        const QImage hoveredMinimize = paintedButton(minimize, true);
        QCOMPARE(hoveredMinimize.pixelColor(1, 1), QColor(255, 255, 255, 30));
        QCOMPARE(glyphColor(hoveredMinimize), QColor(Qt::white));
        const QImage hoveredClose = paintedButton(close, true);
        QCOMPARE(hoveredClose.pixelColor(1, 1), QColor(232, 17, 35));
        // The cross is white over the red.
        QVERIFY(hoveredClose.pixelColor(17, 17).green() >= 250);

        // The pin turns when active.
        WindowButton *pin = bar.button(WindowButton::Pin);
        const QImage upright = paintedButton(*pin, false);
        pin->setActive(true);
        // Activating the pin must change the painted picture; comparing whole images leaves the
        // exact turn unchecked.
        QVERIFY(paintedButton(*pin, false) != upright);
    }

    // The window: the bar starts hidden and pinned, shows across the top when
    // the pointer reaches it, and its buttons drive the window.
    void drivesTheWindow()
    {
        // Inside the window the bar starts hidden and pinned, and settings and share stay hidden
        // here too.
        m_window = WindowTestSupport::showWindow();
        TopBar *bar = m_window->topBar();
        QVERIFY(bar);
        QCOMPARE(bar->parentWidget(), m_window.get());
        QVERIFY(!bar->isVisible());
        QVERIFY(bar->isPinned());
        QVERIFY(!bar->button(WindowButton::Settings)->isVisible());
        QVERIFY(!bar->button(WindowButton::Share)->isVisible());

        // The pointer rests on the board, away from the bar.
        QTest::mouseMove(m_window->view()->viewport(), m_window->view()->viewport()->rect().center());
        // Emitting hoverAtTop by hand shows or hides the bar without moving the pointer to the
        // window's edge. When shown, the bar spans the full window width at the top.
        Q_EMIT m_window->view()->hoverAtTop(true);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->geometry(), QRect(0, 0, m_window->width(), TopBar::Height));
        Q_EMIT m_window->view()->hoverAtTop(false);
        QVERIFY(!bar->isVisible());
        Q_EMIT m_window->view()->hoverAtTop(true);

        // Clicking the pin on a pinned window unpins it and removes the stays-on-top flag, and the
        // window stays visible.
        QTest::mouseClick(bar->button(WindowButton::Pin), Qt::LeftButton);
        QVERIFY(!m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(!m_window->isPinned());
        QVERIFY(m_window->isVisible());
        // The flag rule reads the pin from now on.
        m_window->resize(1100, 700);
        QVERIFY(!m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        // Always on top from outside the window: the pin follows.
        Q_EMIT m_window->taskbarButtons()->toggleAlwaysOnTopRequested(false);
        QVERIFY(m_window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(bar->isPinned());
        QVERIFY(bar->button(WindowButton::Pin)->isActive());

        const QPoint start = m_window->pos();
        // A drag request moves the window by exactly its offset.
        Q_EMIT bar->dragRequested(QPoint(25, -8));
        QCOMPARE(m_window->pos(), start + QPoint(25, -8));

        QTest::mouseClick(bar->button(WindowButton::Maximize), Qt::LeftButton);
        QTRY_VERIFY(m_window->isMaximized());
        // QTRY is used because maximizing settles later; the bar's width must then follow the
        // window's width.
        QTRY_COMPARE(bar->width(), m_window->width());
        QTest::mouseClick(bar->button(WindowButton::Maximize), Qt::LeftButton);
        QTRY_VERIFY(!m_window->isMaximized());

        QTest::mouseClick(bar->button(WindowButton::Minimize), Qt::LeftButton);
        QTRY_VERIFY(m_window->isMinimized());
        m_window->showNormal();

        // Close asks about unsaved changes first: Cancel keeps the window.
        m_window->scene()->setModified(true);
        {
            // The scripted prompts answer in turn from buttons. Cancel keeps the window open, and
            // Discard lets the same click close it, after a second question.
            ScriptedPrompts prompts;
            prompts.buttons = { QMessageBox::Cancel };
            QTest::mouseClick(bar->button(WindowButton::Close), Qt::LeftButton);
            QCOMPARE(prompts.kinds(), QStringList { "question" });
            QCOMPARE(prompts.asked.first().caption, QStringLiteral("Unsaved Changes"));
            QCOMPARE(prompts.asked.first().text,
                QStringLiteral("You have unsaved changes. Do you want to save before closing?"));
            QVERIFY(m_window->isVisible());
            prompts.buttons = { QMessageBox::Discard };
            QTest::mouseClick(bar->button(WindowButton::Close), Qt::LeftButton);
            QCOMPARE(prompts.asked.size(), 2);
            QVERIFY(!m_window->isVisible());
        }
        m_window->show();

        // Close: an unmodified board closes at once.
        m_window->scene()->setModified(false);
        // The bar is shown again by hover before its close button is clicked; with no unsaved
        // changes the window closes without a prompt.
        Q_EMIT m_window->view()->hoverAtTop(true);
        QTest::mouseClick(bar->button(WindowButton::Close), Qt::LeftButton);
        QVERIFY(!m_window->isVisible());
    }
};

VESK_TEST_MAIN(TestTopBar)
#include "tst_TopBar.moc"
