// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "platform/ResizeHitTest.h"

// Registers the enum so that it can be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(ResizeHitTest::Code)

class TestResizeHitTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // With border 8 on a 400 x 300 window, the expected codes put x < 8 in the left band and x >
    // 392 in the right. Likewise y < 8 is the top band and y > 292 the bottom.
    void hitTest_data()
    {
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("border");
        QTest::addColumn<ResizeHitTest::Code>("expected");

        using C = ResizeHitTest::Code;
        const QSize s(400, 300);
        const int b = 8;

        // 7 < 8, so the point is in the left band.
        QTest::newRow("left, 7 px in") << QPoint(7, 100) << s << b << C::Left;
        QTest::newRow("left, first column") << QPoint(0, 100) << s << b << C::Left;
        QTest::newRow("8 px from the left is client") << QPoint(8, 100) << s << b << C::Client;
        // x 397 > 392 and y 3 < 8: both the right and top bands.
        QTest::newRow("top-right, 3 px from both") << QPoint(400 - 3, 3) << s << b << C::TopRight;
        QTest::newRow("centre") << QPoint(200, 150) << s << b << C::Client;

        // The strict comparisons make the right and bottom bands a pixel
        // narrower: 8 columns on the left, 7 on the right.
        QTest::newRow("right band: width-7") << QPoint(393, 100) << s << b << C::Right;
        QTest::newRow("right band: last column") << QPoint(399, 100) << s << b << C::Right;
        // 392 is not greater than 400 - 8 = 392.
        QTest::newRow("width-8 is client") << QPoint(392, 100) << s << b << C::Client;
        QTest::newRow("top band: row 7") << QPoint(200, 7) << s << b << C::Top;
        QTest::newRow("row 8 is client") << QPoint(200, 8) << s << b << C::Client;
        QTest::newRow("bottom band: height-7") << QPoint(200, 293) << s << b << C::Bottom;
        QTest::newRow("height-8 is client") << QPoint(200, 292) << s << b << C::Client;

        QTest::newRow("top-left corner") << QPoint(0, 0) << s << b << C::TopLeft;
        // 7 is inside both the left and top bands.
        QTest::newRow("top-left, inner pixel") << QPoint(7, 7) << s << b << C::TopLeft;
        QTest::newRow("top-right corner") << QPoint(399, 0) << s << b << C::TopRight;
        QTest::newRow("bottom-left corner") << QPoint(0, 299) << s << b << C::BottomLeft;
        QTest::newRow("bottom-right corner") << QPoint(399, 299) << s << b << C::BottomRight;
        // 393 > 392 and 293 > 292.
        QTest::newRow("bottom-right, inner pixel") << QPoint(393, 293) << s << b << C::BottomRight;
        // x 7 is in the left band, but y 8 is not < 8, so only Left applies.
        QTest::newRow("corner rows stop at the band") << QPoint(7, 8) << s << b << C::Left;
        // x 392 is not > 392, while y 299 > 292 gives Bottom alone.
        QTest::newRow("bottom corner column stops too") << QPoint(392, 299) << s << b << C::Bottom;

        // Outside the window a point belongs to the edge it lies beyond.
        QTest::newRow("beyond the left") << QPoint(-5, 100) << s << b << C::Left;
        // 410 > 392 and 310 > 292, even though both lie outside the 400 x 300 window.
        QTest::newRow("beyond the bottom-right") << QPoint(410, 310) << s << b << C::BottomRight;

        // Bands that overlap on a tiny window: left and top win.
        QTest::newRow("tiny window: left wins") << QPoint(6, 50) << QSize(10, 100) << b << C::Left;
        // On a 10 x 10 window, 6 is both < 8 and > 10 - 8 = 2, so all four bands overlap, and Top
        // and Left are chosen.
        QTest::newRow("tiny window: top-left wins") << QPoint(6, 6) << QSize(10, 10) << b << C::TopLeft;

        // 1 < 2 puts x in a 2 px left band.
        QTest::newRow("other width: 2 px") << QPoint(1, 100) << s << 2 << C::Left;
        // 2 is not < 2, so x falls outside the band.
        QTest::newRow("other width: 2 px, client") << QPoint(2, 100) << s << 2 << C::Client;
        // A zero band makes x < 0 false, and 0 > 400 is false too, so even the corner pixel is
        // client.
        QTest::newRow("no band") << QPoint(0, 0) << s << 0 << C::Client;
    }

    // The result depends only on the point, the size and the border, so each data row is checked
    // with one call.
    void hitTest()
    {
        QFETCH(QPoint, pos);
        QFETCH(QSize, size);
        QFETCH(int, border);
        QFETCH(ResizeHitTest::Code, expected);
        QCOMPARE(ResizeHitTest::hitTest(pos, size, border), expected);
    }

    void codesKeepTheirNumbers()
    {
        // Logged and compared as numbers: they must not drift.
        QCOMPARE(int(ResizeHitTest::Client), 1);
        QCOMPARE(int(ResizeHitTest::Left), 10);
        QCOMPARE(int(ResizeHitTest::Right), 11);
        QCOMPARE(int(ResizeHitTest::Top), 12);
        QCOMPARE(int(ResizeHitTest::TopLeft), 13);
        QCOMPARE(int(ResizeHitTest::TopRight), 14);
        QCOMPARE(int(ResizeHitTest::Bottom), 15);
        QCOMPARE(int(ResizeHitTest::BottomLeft), 16);
        QCOMPARE(int(ResizeHitTest::BottomRight), 17);
        // The default band equals the 8 px that hitTest_data uses.
        QCOMPARE(ResizeHitTest::DefaultBorderWidth, 8);
    }

    // Opposite corners share a cursor: top-left with bottom-right, and top-right with bottom-left.
    void edgesAndCursors_data()
    {
        QTest::addColumn<ResizeHitTest::Code>("code");
        QTest::addColumn<Qt::Edges>("edges");
        QTest::addColumn<Qt::CursorShape>("cursor");

        using C = ResizeHitTest::Code;
        // Client maps to no edges, so nothing is resized there.
        QTest::newRow("client") << C::Client << Qt::Edges() << Qt::ArrowCursor;
        QTest::newRow("left") << C::Left << Qt::Edges(Qt::LeftEdge) << Qt::SizeHorCursor;
        QTest::newRow("right") << C::Right << Qt::Edges(Qt::RightEdge) << Qt::SizeHorCursor;
        QTest::newRow("top") << C::Top << Qt::Edges(Qt::TopEdge) << Qt::SizeVerCursor;
        QTest::newRow("bottom") << C::Bottom << Qt::Edges(Qt::BottomEdge) << Qt::SizeVerCursor;
        QTest::newRow("top-left") << C::TopLeft << (Qt::TopEdge | Qt::LeftEdge) << Qt::SizeFDiagCursor;
        QTest::newRow("bottom-right") << C::BottomRight << (Qt::BottomEdge | Qt::RightEdge) << Qt::SizeFDiagCursor;
        QTest::newRow("top-right") << C::TopRight << (Qt::TopEdge | Qt::RightEdge) << Qt::SizeBDiagCursor;
        QTest::newRow("bottom-left") << C::BottomLeft << (Qt::BottomEdge | Qt::LeftEdge) << Qt::SizeBDiagCursor;
    }

    // Both mappings are checked for the same code, so edges and cursor cannot disagree.
    void edgesAndCursors()
    {
        QFETCH(ResizeHitTest::Code, code);
        QFETCH(Qt::Edges, edges);
        QFETCH(Qt::CursorShape, cursor);
        QCOMPARE(ResizeHitTest::edges(code), edges);
        QCOMPARE(ResizeHitTest::cursorShape(code), cursor);
    }
};

VESK_TEST_MAIN(TestResizeHitTest)
#include "tst_ResizeHitTest.moc"
