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
};

VESK_TEST_MAIN(TestScreenFit)
#include "tst_ScreenFit.moc"
