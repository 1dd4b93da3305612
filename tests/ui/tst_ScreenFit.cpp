// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/ScreenFit.h"

#include <QRect>

// Fitting a window's frame within a screen's free area: the contents'
// geometry that keeps the whole frame (border and title included) inside.
class TestScreenFit : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fitted_data()
    {
        QTest::addColumn<QRect>("contents");
        QTest::addColumn<QSize>("frameExtra");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        const QRect screen(0, 0, 1024, 576);
        QTest::newRow("within already") << QRect(100, 100, 400, 300) << QSize() << screen << QRect(100, 100, 400, 300);
        QTest::newRow("past the right and bottom: moved back")
            << QRect(900, 500, 400, 300) << QSize() << screen << QRect(624, 276, 400, 300);
        QTest::newRow("before the left and top: moved in")
            << QRect(-50, -20, 400, 300) << QSize() << screen << QRect(0, 0, 400, 300);
        QTest::newRow("larger than the screen: shrunk to it")
            << QRect(200, 100, 1600, 1000) << QSize() << screen << QRect(0, 0, 1024, 576);
        // A frame of 4 px on each side and a 30 px title: 8 x 38 around the contents.
        QTest::newRow("framed, larger: the frame fits")
            << QRect(0, 0, 709, 544) << QSize(8, 38) << QRect(0, 0, 640, 456) << QRect(4, 34, 632, 418);
        QTest::newRow("a free area that does not start at 0")
            << QRect(0, 0, 300, 200) << QSize() << QRect(60, 30, 500, 400) << QRect(60, 30, 300, 200);
        QTest::newRow("no free area known: unchanged")
            << QRect(-10, -10, 300, 200) << QSize() << QRect() << QRect(-10, -10, 300, 200);
    }

    void fitted()
    {
        QFETCH(QRect, contents);
        QFETCH(QSize, frameExtra);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect result = ScreenFit::fitted(contents, frameExtra.isValid() ? frameExtra : QSize(0, 0), available);
        QCOMPARE(result, expected);
        if (!available.isEmpty()) {
            const int side = frameExtra.isValid() ? frameExtra.width() / 2 : 0;
            const int title = frameExtra.isValid() ? frameExtra.height() - side : 0;
            QVERIFY(available.contains(result.adjusted(-side, -title, side, side)));
        }
    }

    // A frame that fits within the free area's centred share may lie
    // anywhere on the area; a larger one is kept within that share, with a
    // margin along every edge (where a tray that reserves no room shows).
    void roomFor_data()
    {
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");

        const QRect screen(0, 0, 640, 480);
        const QRect share(32, 24, 576, 432);
        QTest::newRow("small: the whole area") << QSize(400, 300) << screen << screen;
        QTest::newRow("as large as the share: the whole area") << QSize(576, 432) << screen << screen;
        QTest::newRow("wider than the share") << QSize(577, 300) << screen << share;
        QTest::newRow("taller than the share") << QSize(400, 433) << screen << share;
        QTest::newRow("larger than the area") << QSize(1418, 1088) << screen << share;
        QTest::newRow("an area that does not start at 0")
            << QSize(600, 300) << QRect(100, 40, 512, 300) << QRect(125, 55, 461, 270);
        QTest::newRow("no free area known") << QSize(600, 300) << QRect() << QRect();
    }

    void roomFor()
    {
        QFETCH(QSize, frame);
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        QCOMPARE(ScreenFit::roomFor(frame, available), expected);
    }
};

VESK_TEST_MAIN(TestScreenFit)
#include "tst_ScreenFit.moc"
