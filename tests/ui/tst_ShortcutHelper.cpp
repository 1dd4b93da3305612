// SPDX-License-Identifier: MIT
#include "OverlayProbe.h"
#include "VeskTest.h"

#include "ui/ShortcutHelper.h"

#include <QFontMetrics>
#include <QPropertyAnimation>
#include <QTimer>

using OverlayProbe::Canvas;

// Checks the shortcut list overlay drawn in the canvas's bottom-left corner: its size, place,
// stacking, timed fade and painting.
class TestShortcutHelper : public QObject
{
    Q_OBJECT

private:
    // The canvas parents the helper, so resetting the canvas in cleanup also deletes the helper
    // that m_helper points to.
    std::unique_ptr<Canvas> m_canvas;
    ShortcutHelper *m_helper = nullptr;

    qreal opacity() const { return OverlayProbe::opacity(m_helper); }
    QTimer *hideTimer() const { return OverlayProbe::hideTimer(m_helper); }

    // Paints the helper and its children into a transparent image, so any pixel left at alpha 0
    // was never painted.
    QImage rendered() const
    {
        QImage image(m_helper->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        m_helper->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }

private Q_SLOTS:
    void init()
    {
        m_canvas = std::make_unique<Canvas>();
        m_canvas->resize(640, 480);
        m_helper = new ShortcutHelper(m_canvas.get());
        m_canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_canvas.get()));
    }

    void cleanup() { m_canvas.reset(); }

    void fontIsFixed()
    {
        const QFont font = m_helper->lineFont();
        QCOMPARE(font.family(), QStringLiteral("Segoe UI"));
        QCOMPARE(font.pixelSize(), 13);
        QCOMPARE(font.weight(), QFont::Normal);
    }

    void sizesToItsLines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("widest");
        // The index of the widest line, or -1 when there are none.
        QTest::newRow("none") << QStringList() << -1;
        QTest::newRow("one") << QStringList { QStringLiteral("Ctrl+S  Save") } << 0;
        QTest::newRow("widest in the middle") << QStringList { QStringLiteral("Q  Select"),
            QStringLiteral("Ctrl+Shift+V  Paste web image"), QStringLiteral("W  Move") }
                                              << 1;
    }

    void sizesToItsLines()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, widest);
        m_helper->showShortcuts(lines);
        QCOMPARE(m_helper->shortcuts(), lines);

        const QFontMetrics metrics(m_helper->lineFont());
        // The width is the widest line's advance plus 20; the height is 10 plus line height and 2
        // per line. With no lines that gives 20 x 10.
        const int textWidth = widest < 0 ? 0 : metrics.horizontalAdvance(lines.at(widest));
        QCOMPARE(m_helper->size(), QSize(textWidth + 20, 10 + int(lines.size()) * (metrics.height() + 2)));
        // Ten pixels in from the left and up from the bottom of the 480-high canvas.
        QCOMPARE(m_helper->pos(), QPoint(10, 480 - m_helper->height() - 10));
        QVERIFY(m_helper->isVisible());
        QCOMPARE(opacity(), 1.0);
    }

    void staysInTheCornerOnResize()
    {
        m_helper->showShortcuts({ QStringLiteral("A  One"), QStringLiteral("B  Two") });
        // The position is recomputed only on an explicit updatePosition; on the 777-high canvas, y
        // becomes 777 - height - 10.
        m_canvas->resize(300, 777);
        m_helper->updatePosition();
        QCOMPARE(m_helper->pos(), QPoint(10, 777 - m_helper->height() - 10));
    }

    void raisedAboveLaterSiblings()
    {
        auto *sibling = new QWidget(m_canvas.get());
        sibling->show();
        // The new sibling is the canvas's last child; showing the list raises the helper to the
        // end of that list.
        QCOMPARE(m_canvas->children().last(), sibling);
        m_helper->showShortcuts({ QStringLiteral("A  One") });
        QCOMPARE(m_canvas->children().last(), m_helper);
    }

    // With the empty list: 6000 ms shown (the hide timer, fired here), then
    // 500 ms of fade in real time.
    void emptyListStillHidesAfterItsPeriod()
    {
        m_helper->showShortcuts({});
        QCOMPARE(m_helper->size(), QSize(20, 10));
        QTimer *timer = hideTimer();
        QVERIFY(timer && timer->isActive() && timer->isSingleShot());
        QCOMPARE(timer->interval(), ShortcutHelper::ShowMs);
        QVERIFY(m_helper->isVisible());
        QCOMPARE(opacity(), 1.0);
        QCOMPARE(m_helper->findChild<QPropertyAnimation *>()->duration(), ShortcutHelper::FadeMs);

        // Firing the hide timer at once stands in for the 6000 ms wait; the fade then runs in real
        // time until the helper hides.
        timer->start(0);
        QTRY_VERIFY(opacity() < 1.0);
        QTRY_VERIFY(!m_helper->isVisible());
    }

    void newListRestartsAndStopsTheFade()
    {
        m_helper->showShortcuts({ QStringLiteral("A  One") });
        QTimer *timer = hideTimer();
        // The first period, made a day long here, gives way to a fresh one.
        timer->start(24 * 60 * 60 * 1000);
        m_helper->showShortcuts({ QStringLiteral("B  Two") });
        QVERIFY(timer->isActive() && timer->isSingleShot());
        QCOMPARE(timer->interval(), ShortcutHelper::ShowMs);

        // The timer fires early, and the test waits until the fade has begun.
        timer->start(0);
        QTRY_VERIFY(opacity() < 1.0);
        m_helper->showShortcuts({ QStringLiteral("C  Three") });
        QCOMPARE(opacity(), 1.0);
        // The fade is stopped, so it never finishes and hides the list.
        QCOMPARE(m_helper->findChild<QPropertyAnimation *>()->state(), QAbstractAnimation::Stopped);
        QVERIFY(m_helper->isVisible());
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), ShortcutHelper::ShowMs);
    }

    void clicksReachTheCanvas()
    {
        m_helper->showShortcuts({ QStringLiteral("A  One"), QStringLiteral("B  Two") });
        const QPoint centre = m_helper->geometry().center();
        QTest::mouseClick(m_canvas.get(), Qt::LeftButton, {}, centre);
        // The helper lets clicks through: the canvas records the press at the very point under the
        // list.
        QCOMPARE(m_canvas->presses, QList<QPoint> { centre });
    }

    void paintsShadowedTextWithoutBackground()
    {
        m_helper->showShortcuts({ QStringLiteral("MMMM  Menu"), QStringLiteral("WWWW  Wide") });
        const QImage image = rendered();
        const QFontMetrics metrics(m_helper->lineFont());
        // Light opaque pixels are text and dark opaque ones its shadow; both must be present.
        int bright = 0;
        int dark = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0)
                    continue;
                if (qRed(pixel) > 200 && qAlpha(pixel) > 200)
                    ++bright;
                else if (qRed(pixel) < 40 && qAlpha(pixel) > 150)
                    ++dark;
            }
        }
        QVERIFY(bright > 50);
        QVERIFY(dark > 10);
        // No background: the margins stay clear.
        for (int y = 0; y < image.height(); ++y)
            QCOMPARE(qAlpha(image.pixel(image.width() - 1, y)), 0);
        // Below the second baseline's descent there is nothing.
        const int lastBaseline = 10 + metrics.height() + 2;
        // Rows starting at 10 + height + 2 + descent + 2 must be fully clear.
        for (int y = lastBaseline + metrics.descent() + 2; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
        }

        // An empty list leaves its 20 x 10 image entirely transparent.
        m_helper->showShortcuts({});
        const QImage empty = rendered();
        for (int y = 0; y < empty.height(); ++y) {
            for (int x = 0; x < empty.width(); ++x)
                QCOMPARE(qAlpha(empty.pixel(x, y)), 0);
        }
    }
};

VESK_TEST_MAIN(TestShortcutHelper)
#include "tst_ShortcutHelper.moc"
