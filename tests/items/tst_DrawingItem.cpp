// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/DrawingItem.h"

#include <QGraphicsScene>
#include <QPainter>

#include <memory>

namespace {

// Returns a closed circle path, used here as an eraser shape.
QPainterPath circle(QPointF centre, qreal radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// Returns a rectangle path, used both as an eraser and as the expected outline of a rectangle
// stroke.
QPainterPath rect(QRectF r)
{
    QPainterPath path;
    path.addRect(r);
    return path;
}

// Builds a drawing from a shape code and its points, with a pen width of 3 unless given.
std::unique_ptr<DrawingItem> stroke(int shape, QList<QPointF> points, double width = 3.0)
{
    auto drawing = std::make_unique<DrawingItem>();
    drawing->setPenWidth(width);
    drawing->setShape(shape);
    drawing->setPoints(points);
    return drawing;
}

} // namespace

class TestDrawingItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The second point is pulled from the pointer at x = 10 toward the previous point at x = 0. No
    // smoothing leaves it at 10, the default of 50 gives 7.625, and the strongest gives 5.25.
    void newPointsTrailThePointer_data()
    {
        QTest::addColumn<int>("smoothing");
        QTest::addColumn<qreal>("expectedX");
        QTest::newRow("default 50") << 50 << 7.625;
        QTest::newRow("none") << 0 << 10.0;
        QTest::newRow("strongest") << 100 << 5.25;
    }

    void newPointsTrailThePointer()
    {
        QFETCH(int, smoothing);
        QFETCH(qreal, expectedX);
        DrawingItem drawing;
        // The default of 50 is checked before a row sets its own value.
        QCOMPARE(drawing.smoothing(), 50);
        drawing.setSmoothing(smoothing);
        drawing.addPoint(QPointF(0, 0)); // the first point is taken as it is
        drawing.addPoint(QPointF(10, 0));
        QCOMPARE(drawing.points(), (QList<QPointF> { { 0, 0 }, { expectedX, 0 } }));
        // Two points: a straight line between them.
        QCOMPARE(drawing.path().elementCount(), 2);
        QCOMPARE(QPointF(drawing.path().elementAt(1)), QPointF(expectedX, 0));
    }

    // The quadratic runs from p0 through control p1 to the midpoint (70, 40). As a cubic its
    // controls are p0 + 2/3 (p1 - p0) = (26.67, 40) and mid + 2/3 (p1 - mid) = (50, 53.33).
    void freehandPathOfThreePoints()
    {
        const QPointF p0(0, 0), p1(40, 60), p2(100, 20);
        auto drawing = stroke(StrokeShape::Freehand, { p0, p1, p2 });
        const QPainterPath path = drawing->path();

        // Move to p0, quadratic to the midpoint of p1 and p2 with p1 as its
        // control (stored as a cubic), then a line to p2.
        const QPointF mid = (p1 + p2) / 2;
        // Five elements: the move, the three elements of one cubic (two controls and its end), and
        // the closing line.
        QCOMPARE(path.elementCount(), 5);
        QVERIFY(path.elementAt(0).isMoveTo());
        QCOMPARE(QPointF(path.elementAt(0)), p0);
        QVERIFY(path.elementAt(1).isCurveTo());
        QCOMPARE(QPointF(path.elementAt(1)), p0 + (p1 - p0) * 2.0 / 3.0);
        QCOMPARE(QPointF(path.elementAt(2)), mid + (p1 - mid) * 2.0 / 3.0);
        QCOMPARE(QPointF(path.elementAt(3)), mid);
        QVERIFY(path.elementAt(4).isLineTo());
        QCOMPARE(QPointF(path.elementAt(4)), p2);

        // One point: only the move.
        auto dot = stroke(StrokeShape::Freehand, { p0 });
        QCOMPARE(dot->path().elementCount(), 1);
    }

    void shapesFromFirstAndLastPoint()
    {
        const QRectF spanned(QPointF(10, 20), QPointF(50, 50));
        // Only the first point (50, 50) and the last (10, 20) count; the middle point (0, 900)
        // would stretch the box if it were used. The corners are normalised whatever their order.
        auto box = stroke(StrokeShape::Rectangle, { { 50, 50 }, { 0, 900 }, { 10, 20 } });
        QCOMPARE(box->path().boundingRect(), spanned);
        QCOMPARE(box->path(), rect(spanned));

        auto oval = stroke(StrokeShape::Ellipse, { { 50, 50 }, { 10, 20 } });
        QPainterPath ellipse;
        ellipse.addEllipse(spanned);
        QCOMPARE(oval->path(), ellipse);

        // A line likewise joins only the first and last points and ignores (70, 70).
        auto line = stroke(StrokeShape::Line, { { 5, 5 }, { 70, 70 }, { 100, 0 } });
        QCOMPARE(line->path().elementCount(), 2);
        QCOMPARE(QPointF(line->path().elementAt(1)), QPointF(100, 0));

        // Too few points, or an unknown shape: nothing to draw.
        QVERIFY(stroke(StrokeShape::Rectangle, { { 1, 1 } })->path().isEmpty());
        // 7 is not a known shape code.
        QVERIFY(stroke(7, { { 1, 1 }, { 9, 9 } })->path().isEmpty());

        // The bounds hold the whole pen width on every side.
        QCOMPARE(box->boundingRect(), spanned.adjusted(-3, -3, 3, 3));
    }

    // Length is the barb length for the pen width. Direction is in QLineF degrees,
    // counter-clockwise with y down on screen, so a stroke going up from (0, 100) to (0, 0) points
    // at 90.
    void arrowHead_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<QList<QPointF>>("points");
        QTest::addColumn<qreal>("length");
        QTest::addColumn<qreal>("direction");

        QTest::newRow("width 2") << 2.0 << QList<QPointF> { { 0, 0 }, { 100, 0 } } << 8.0 << 0.0;
        QTest::newRow("width 4") << 4.0 << QList<QPointF> { { 0, 0 }, { 100, 0 } } << 14.0 << 0.0;
        QTest::newRow("width 10") << 10.0 << QList<QPointF> { { 0, 100 }, { 0, 0 } } << 35.0 << 90.0;
        // Points bunched at the tip do not turn the head: the third-to-last
        // point is only 2 units away, the first one sets the direction.
        QTest::newRow("bunched at the tip")
            << 2.0 << QList<QPointF> { { 0, 0 }, { 100, 0 }, { 101, 1 }, { 102, 0 } } << 8.0 << 0.0;
        // The second-to-last point is the base when nothing earlier is far enough.
        QTest::newRow("only close points")
            << 2.0 << QList<QPointF> { { 99, 0 }, { 100, -1 }, { 101, 0 } } << 8.0 << 315.0;
    }

    void arrowHead()
    {
        QFETCH(double, width);
        QFETCH(QList<QPointF>, points);
        QFETCH(qreal, length);
        QFETCH(qreal, direction);

        auto drawing = stroke(StrokeShape::Freehand, points, width);
        QVERIFY(drawing->arrowHeadLines().isEmpty()); // no arrow asked for
        drawing->setArrow(true);
        const QList<QLineF> head = drawing->arrowHeadLines();
        QCOMPARE(head.size(), 2);
        for (const QLineF &line : head) {
            // Each barb starts at the stroke's last point, the tip.
            QCOMPARE(line.p1(), points.last());
            QCOMPARE(line.length(), length);
        }
        // The barbs lie 155 degrees either side of the direction, wrapped into 0 to 360. For a
        // direction of 90 that gives 245 and 295.
        QCOMPARE(head[0].angle(), std::fmod(direction + 155.0, 360.0));
        QCOMPARE(head[1].angle(), std::fmod(direction - 155.0 + 360.0, 360.0));
        // The head lies inside the bounds (it spreads wider than the pen).
        for (const QLineF &line : head)
            QVERIFY(drawing->boundingRect().contains(line.p2()));

        // A single point has no head.
        auto dot = stroke(StrokeShape::Freehand, { { 0, 0 } }, width);
        dot->setArrow(true);
        QVERIFY(dot->arrowHeadLines().isEmpty());
    }

    // The item sits at (200, 100), so its line from 0 to 100 covers scene x 200 to 300. The eraser
    // spans scene x 240 to 260, which cuts item x 40 to 60 and leaves pieces from 0 to 40 and from
    // 60 to 100.
    void erasingThroughTheMiddleLeavesTwoPieces()
    {
        QGraphicsScene scene;
        auto *drawing = stroke(StrokeShape::Freehand, { { 0, 0 }, { 100, 0 } }, 4.0).release();
        scene.addItem(drawing);
        drawing->setPos(200, 100); // the eraser works in scene coordinates
        drawing->setArrow(true);
        const QPainterPath centreLine = drawing->path();

        // erase returns false while something remains, and true only when nothing is left.
        QVERIFY(!drawing->erase(rect(QRectF(240, 80, 20, 40))));
        QVERIFY(drawing->isFilled());
        const QPainterPath rest = drawing->path();
        QCOMPARE(rest.toFillPolygons().size(), 2);
        QVERIFY(rest.contains(QPointF(20, 0)));
        QVERIFY(rest.contains(QPointF(80, 0)));
        QVERIFY(!rest.contains(QPointF(50, 0)));
        // With a pen width of 4 the outline reaches 2 units to each side, so 1.9 is inside and 2.1
        // is not.
        QVERIFY(!rest.contains(QPointF(50, 1.9)));
        // The outline covers the pen's width around the old centre line.
        QVERIFY(rest.contains(QPointF(20, 1.9)));
        QVERIFY(!rest.contains(QPointF(20, 2.1)));
        // Filled: no arrow head, and the points no longer shape the path.
        QVERIFY(drawing->arrowHeadLines().isEmpty());
        // Once the stroke is filled, new points are stored but the path stays the erased outline.
        drawing->setPoints({ { 0, 0 }, { 5, 5 }, { 9, 9 } });
        QCOMPARE(drawing->points().size(), 3);
        QCOMPARE(drawing->path(), rest);

        // Undoing the first erase restores the plain stroke.
        drawing->applyStroke(centreLine, false, Qt::red, 4.0, true, false);
        QVERIFY(!drawing->isFilled());
        QCOMPARE(drawing->path(), centreLine);
        QCOMPARE(drawing->arrowHeadLines().size(), 2);
    }

    void erasingEverything()
    {
        QGraphicsScene scene;
        auto *drawing = stroke(StrokeShape::Ellipse, { { 0, 0 }, { 60, 40 } }).release();
        scene.addItem(drawing);
        drawing->setFillShape(true);
        // Even a miss turns the stroke into a filled outline, and returns false because all of it
        // remains.
        QVERIFY(!drawing->erase(circle(QPointF(500, 500), 10))); // a miss converts but keeps all
        QVERIFY(drawing->isFilled());
        // The rectangle from -50 to 150 covers the whole 60 x 40 ellipse and its pen, so erase
        // reports true and the path is empty.
        QVERIFY(drawing->erase(rect(QRectF(-50, -50, 200, 200))));
        QVERIFY(drawing->path().isEmpty());
    }

    void applyStrokeSetsTheWholeState()
    {
        DrawingItem drawing;
        const QPainterPath outline = circle(QPointF(10, 10), 5);
        drawing.applyStroke(outline, true, Qt::blue, 6.0, true, true);
        QCOMPARE(drawing.path(), outline);
        QVERIFY(drawing.isFilled());
        QCOMPARE(drawing.color(), QColor(Qt::blue));
        QCOMPARE(drawing.penWidth(), 6.0);
        QVERIFY(drawing.hasArrow());
        QVERIFY(drawing.fillShape());
        // applyStroke sets the shape code to 0 and clears the points, so the stored path alone
        // gives the look.
        QCOMPARE(drawing.shapeType(), 0);
        QVERIFY(drawing.points().isEmpty());
    }

    void cloneLooksTheSame_data()
    {
        QTest::addColumn<int>("shape");
        QTest::addColumn<bool>("fill");
        QTest::addColumn<bool>("erased");
        const QList<QPointF> points { { 0, 0 }, { 30, 50 }, { 80, 10 } };
        QTest::newRow("freehand") << int(StrokeShape::Freehand) << false << false;
        QTest::newRow("line") << int(StrokeShape::Line) << false << false;
        QTest::newRow("rectangle") << int(StrokeShape::Rectangle) << true << false;
        QTest::newRow("ellipse") << int(StrokeShape::Ellipse) << false << false;
        QTest::newRow("partly erased") << int(StrokeShape::Freehand) << false << true;
    }

    void cloneLooksTheSame()
    {
        QFETCH(int, shape);
        QFETCH(bool, fill);
        QFETCH(bool, erased);
        auto drawing = stroke(shape, { { 0, 0 }, { 30, 50 }, { 80, 10 } }, 5.0);
        drawing->setColor(Qt::darkGreen);
        drawing->setArrow(true);
        drawing->setFillShape(fill);
        drawing->setSmoothing(90);
        drawing->setScale(1.5);
        drawing->setRotation(30);
        drawing->setZValue(7);
        drawing->setPos(300, 300);
        if (erased)
            QVERIFY(!drawing->erase(circle(QPointF(330, 330), 8)));

        // The copy has no parent, so the unique_ptr owns it outright.
        std::unique_ptr<DrawingItem> copy(drawing->clone());
        QCOMPARE(copy->parentItem(), nullptr);
        QCOMPARE(copy->path(), drawing->path());
        QCOMPARE(copy->isFilled(), erased);
        QCOMPARE(copy->shapeType(), shape);
        QCOMPARE(copy->points(), drawing->points());
        QCOMPARE(copy->color(), QColor(Qt::darkGreen));
        QCOMPARE(copy->penWidth(), 5.0);
        QVERIFY(copy->hasArrow());
        QCOMPARE(copy->fillShape(), fill);
        QCOMPARE(copy->scale(), 1.5);
        QCOMPARE(copy->rotation(), 30.0);
        QCOMPARE(copy->zValue(), 7.0);
        // The copy is left at the origin and not at (300, 300); the caller places it.
        QCOMPARE(copy->pos(), QPointF(0, 0)); // placing it is the caller's
        // Smoothing is not carried over: the copy is back at the default 50, not 90.
        QCOMPARE(copy->smoothing(), 50);
        QCOMPARE(copy->boundingRect(), drawing->boundingRect());
    }

    void paintsStrokeFillAndHead()
    {
        // A filled rectangle in blue.
        QGraphicsScene scene(0, 0, 200, 200);
        auto *drawing = stroke(StrokeShape::Rectangle, { { 20, 20 }, { 180, 180 } }, 4.0).release();
        drawing->setColor(Qt::blue);
        drawing->setFillShape(true);
        scene.addItem(drawing);
        auto render = [&scene]() {
            QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            // Source and target are the same 200 x 200 rectangle, so one scene unit is one pixel.
            scene.render(&painter, QRectF(0, 0, 200, 200), QRectF(0, 0, 200, 200));
            return image;
        };
        // (100, 100) lies inside the filled rectangle from 20 to 180, and (5, 5) lies outside it
        // and its 4-wide pen.
        QCOMPARE(render().pixelColor(100, 100), QColor(Qt::blue));
        QCOMPARE(render().pixelColor(5, 5), QColor(Qt::white));

        // Once erased, only the outline of the pen remains: no fill.
        QVERIFY(!drawing->erase(circle(QPointF(0, 0), 1)));
        QCOMPARE(render().pixelColor(100, 100), QColor(Qt::white));
        QCOMPARE(render().pixelColor(100, 20), QColor(Qt::blue));
    }
};

VESK_TEST_MAIN(TestDrawingItem)
#include "tst_DrawingItem.moc"
