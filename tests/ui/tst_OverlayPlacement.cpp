// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/OverlayPlacement.h"

// A viewport of 1000 x 700 throughout; the picker is 280 x 500 and the text
// toolbar 400 x 48 unless a row says otherwise.
class TestOverlayPlacement : public QObject
{
    Q_OBJECT

private:
    // Shared by every row below, so all the clamping numbers in the rows are worked against 1000 x
    // 700.
    const QSize m_viewport { 1000, 700 };
    const QSize m_picker { 280, 500 };

private Q_SLOTS:
    // Preferred spot is 10 px above the note: topLeft.y 300 - 48 - 10 = 242. At y 68 this gives
    // 10, which is still allowed; at 67 it would give 9, so the bar goes 10 px below bottomLeft
    // instead (120 + 10 = 130). Horizontally, 700 + 400 passes the right edge, so x becomes 1000 -
    // 10 - 400 = 590. At x 600 the bar's edge is exactly 1000 and stays put. A 1200-wide bar would
    // give -210, and the left margin of 10 wins.
    void textToolbar_data()
    {
        QTest::addColumn<QPoint>("topLeft");
        QTest::addColumn<QPoint>("bottomLeft");
        QTest::addColumn<QSize>("toolbar");
        QTest::addColumn<QPoint>("expected");
        const QSize bar(400, 48);
        QTest::newRow("room above: 10 px above the note")
            << QPoint(100, 300) << QPoint(100, 420) << bar << QPoint(100, 242);
        QTest::newRow("just enough room above") << QPoint(100, 68) << QPoint(100, 120) << bar << QPoint(100, 10);
        QTest::newRow("one pixel short: below the note")
            << QPoint(100, 67) << QPoint(100, 120) << bar << QPoint(100, 130);
        QTest::newRow("top above the viewport: below, even off screen")
            << QPoint(100, -900) << QPoint(100, 800) << bar << QPoint(100, 810);
        QTest::newRow("left edge at 5: pulled to 10") << QPoint(5, 300) << QPoint(5, 420) << bar << QPoint(10, 242);
        QTest::newRow("left of the viewport: pulled to 10")
            << QPoint(-300, 300) << QPoint(-300, 420) << bar << QPoint(10, 242);
        QTest::newRow("near the right edge: 10 px inside")
            << QPoint(700, 300) << QPoint(700, 420) << bar << QPoint(590, 242);
        QTest::newRow("right edge exactly at the viewport's: stays")
            << QPoint(600, 300) << QPoint(600, 420) << bar << QPoint(600, 242);
        QTest::newRow("wider than the viewport: left margin wins")
            << QPoint(50, 300) << QPoint(50, 420) << QSize(1200, 48) << QPoint(10, 242);
    }

    void textToolbar()
    {
        QFETCH(QPoint, topLeft);
        QFETCH(QPoint, bottomLeft);
        QFETCH(QSize, toolbar);
        QFETCH(QPoint, expected);
        // Only the viewport's width is passed, so nothing limits the vertical result; that is why
        // the bar can land off screen at 810.
        QCOMPARE(OverlayPlacement::textToolbar(topLeft, bottomLeft, toolbar, m_viewport.width()), expected);
    }

    // Below means 5 px under the toolbar: 50 + 48 + 5 = 103, and 103 + 500 fits in 700. At y 600,
    // below would run past the bottom, so the picker goes above: 600 - 5 - 500 = 95. At y 300
    // neither side fits (353 + 500 > 700, 295 - 500 < 0), so it sits 10 from the top. An x that
    // overflows is pulled to 1000 - 10 - 280 = 710, and a negative x is pulled up to 10.
    void pickerBelowToolbar_data()
    {
        QTest::addColumn<QRect>("toolbar");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("room below") << QRect(100, 50, 400, 48) << QPoint(100, 103);
        QTest::newRow("no room below: above the toolbar") << QRect(100, 600, 400, 48) << QPoint(100, 95);
        QTest::newRow("room neither side: 10 from the top") << QRect(100, 300, 400, 48) << QPoint(100, 10);
        QTest::newRow("near the right edge") << QRect(900, 50, 90, 48) << QPoint(710, 103);
        QTest::newRow("left of the viewport") << QRect(-50, 50, 400, 48) << QPoint(10, 103);
    }

    void pickerBelowToolbar()
    {
        QFETCH(QRect, toolbar);
        QFETCH(QPoint, expected);
        QCOMPARE(OverlayPlacement::pickerBelowToolbar(toolbar, m_picker, m_viewport), expected);
    }

    // Default is 10 px right of and below the point: (200, 100) gives (210, 110). Overflow on the
    // right clamps x to 1000 - 10 - 280 = 710; overflow below clamps y to 700 - 10 - 500 = 190; a
    // point outside the top left clamps both to 10.
    void pickerAtPoint_data()
    {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("10 px right of and below the click") << QPoint(200, 100) << QPoint(210, 110);
        QTest::newRow("would stick out right") << QPoint(800, 100) << QPoint(710, 110);
        QTest::newRow("would stick out below") << QPoint(200, 400) << QPoint(210, 190);
        QTest::newRow("bottom right corner") << QPoint(990, 690) << QPoint(710, 190);
        QTest::newRow("outside, top left") << QPoint(-100, -100) << QPoint(10, 10);
    }

    void pickerAtPoint()
    {
        QFETCH(QPoint, point);
        QFETCH(QPoint, expected);
        QCOMPARE(OverlayPlacement::pickerAtPoint(point, m_picker, m_viewport), expected);
    }

    // On the left, the picker's right edge is 5 px before the toolbar: 600 - 5 - 280 = 315. At x
    // 200 that would be -85, so it goes 5 px right of the toolbar at 200 + 380 + 5 = 585. With a
    // 600-wide toolbar, 805 + 280 overflows, so x is 710. The y follows the toolbar's top unless
    // 400 + 500 would pass 700, in which case y is 700 - 10 - 500 = 190.
    void pickerBesideToolbar_data()
    {
        QTest::addColumn<QRect>("toolbar");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("room on the left: right edge 5 px left of it") << QRect(600, 20, 380, 38) << QPoint(315, 20);
        QTest::newRow("no room on the left: right of it") << QRect(200, 20, 380, 38) << QPoint(585, 20);
        QTest::newRow("no room either side: inside the right edge") << QRect(200, 20, 600, 38) << QPoint(710, 20);
        QTest::newRow("low toolbar: lifted inside") << QRect(600, 400, 380, 38) << QPoint(315, 190);
    }

    void pickerBesideToolbar()
    {
        QFETCH(QRect, toolbar);
        QFETCH(QPoint, expected);
        QCOMPARE(OverlayPlacement::pickerBesideToolbar(toolbar, m_picker, m_viewport), expected);
    }
};

VESK_TEST_MAIN(TestOverlayPlacement)
#include "tst_OverlayPlacement.moc"
