// SPDX-License-Identifier: MIT
// Drawing, erasing and cropping on the board scene, with exact scene
// positions (the events go straight to the scene).
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"

#include <QGraphicsSceneMouseEvent>
#include <QKeyEvent>
#include <QLineF>
#include <QPainter>
#include <QSignalSpy>

#include <cmath>
#include <memory>

namespace {

void sendMouse(QGraphicsScene &scene, QEvent::Type type, QPointF pos, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(pos);
    event.setScreenPos(pos.toPoint());
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
    event.setButtonDownScenePos(Qt::LeftButton, pos);
    event.setModifiers(modifiers);
    QApplication::sendEvent(&scene, &event);
}

void drag(QGraphicsScene &scene, const QList<QPointF> &points, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    sendMouse(scene, QEvent::GraphicsSceneMousePress, points.first(), modifiers);
    for (qsizetype i = 1; i < points.size(); ++i)
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, points.at(i), modifiers);
    sendMouse(scene, QEvent::GraphicsSceneMouseRelease, points.last(), modifiers);
}

void sendKey(QGraphicsScene &scene, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(&scene, &event);
}

QList<DrawingItem *> strokesOf(const QGraphicsScene &scene)
{
    QList<DrawingItem *> strokes;
    const QList<QGraphicsItem *> all = scene.items(Qt::AscendingOrder);
    for (QGraphicsItem *item : all) {
        if (item->type() == ItemType::Drawing)
            strokes.append(static_cast<DrawingItem *>(item));
    }
    return strokes;
}

bool near(const QPointF &a, const QPointF &b, qreal tolerance = 1e-6) { return QLineF(a, b).length() < tolerance; }

bool nearRect(const QRectF &a, const QRectF &b, qreal tolerance = 1e-9)
{
    return std::abs(a.x() - b.x()) < tolerance && std::abs(a.y() - b.y()) < tolerance
        && std::abs(a.width() - b.width()) < tolerance && std::abs(a.height() - b.height()) < tolerance;
}

// A straight, thin stroke on the board (no undo step).
DrawingItem *addLine(QGraphicsScene &scene, QPointF from, QPointF to, double width)
{
    auto *stroke = new DrawingItem();
    stroke->setPenWidth(width);
    stroke->setShape(StrokeShape::Line);
    stroke->setPoints({ from, to });
    scene.addItem(stroke);
    return stroke;
}

} // namespace

// Each test builds its own CanvasScene and feeds mouse and key events straight to it with no view,
// so every position is a scene position and the board's transforms do not interfere.
class TestSceneDrawing : public QObject
{
    Q_OBJECT

private:
    // Rebuilt by init for every test, so each count starts at zero; the tests expect the scene's
    // undo steps to land here and read back their count and texts. Tests that call
    // setGlobalUndoStack(nullptr) then check that the count no longer grows.
    std::unique_ptr<TestUndoStack> m_stack;

    // The picture is a pixmap of the given size placed at pos, with no transform. It is left
    // selected because the crop gesture acts only when exactly one image is selected (see
    // cropNeedsOneSelectedImage).
    ImageItem *addImage(CanvasScene &scene, const QPointF &pos, QSize size = QSize(100, 80))
    {
        auto *image = new ImageItem(QPixmap(size));
        image->setPos(pos);
        scene.addItem(image);
        image->setSelected(true);
        return image;
    }

    // Where a pixel of the image's picture stands on the board now.
    static QPointF pixelOnBoard(const ImageItem *image, QPointF pixel)
    {
        // cropRect is in fractions of the whole picture, so multiplying its origin by the pixmap
        // size gives the first kept pixel. Subtracting that moves the pixel into item coordinates,
        // where the kept part starts at (0, 0). Example: crop origin (0.3, 0.1875) on 100 x 80
        // gives (30, 15), so pixel (30, 15) maps from item (0, 0) to the image's pos.
        const QRectF crop = image->cropRect();
        const QSize size = image->pixmap().size();
        return image->mapToScene(pixel - QPointF(crop.x() * size.width(), crop.y() * size.height()));
    }

private Q_SLOTS:
    // A fresh stack per test keeps undo counts from leaking between test cases.
    void init() { m_stack = std::make_unique<TestUndoStack>(); }

    void cleanup() { m_stack.reset(); }

    // Arrow and eraser exclude each other: enabling the eraser turns the arrow off, enabling the
    // arrow turns the eraser off, and turning the arrow off does not bring the eraser back. The
    // draw settings set afterwards must all be copied into the next stroke.
    void toolSettings()
    {
        CanvasScene scene;
        scene.setArrowEnabled(true);
        scene.setEraserEnabled(true);
        QVERIFY(!scene.isArrowEnabled());
        scene.setArrowEnabled(true);
        QVERIFY(!scene.isEraserEnabled());
        scene.setArrowEnabled(false);
        QVERIFY(!scene.isEraserEnabled());

        scene.setDrawMode(true);
        scene.setPenColor(Qt::blue);
        scene.setPenWidth(7);
        scene.setSmoothness(0);
        scene.setShape(2);
        scene.setFillEnabled(true);
        drag(scene, { QPointF(0, 0), QPointF(40, 30) });
        DrawingItem *stroke = strokesOf(scene).value(0);
        QVERIFY(stroke);
        QCOMPARE(stroke->color(), QColor(Qt::blue));
        QCOMPARE(stroke->penWidth(), 7.0);
        QCOMPARE(stroke->smoothing(), 0);
        QCOMPARE(stroke->shapeType(), 2);
        QVERIFY(stroke->fillShape());
        // With smoothing 0 and shape 2 the outline spans exactly the press point (0, 0) to the
        // release point (40, 30).
        QCOMPARE(stroke->path().boundingRect(), QRectF(0, 0, 40, 30));
    }

    // Checks the stacking order of new strokes, that one finished stroke is one undo step, and the
    // hierarchyModified signal.
    void strokesStackBelowTheBoard()
    {
        CanvasScene scene;
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        scene.setDrawMode(true);
        // On a new board only the hidden wheel counts, not the gizmo.
        drag(scene, { QPointF(0, 0), QPointF(10, 10), QPointF(20, 5) });
        QCOMPARE(strokesOf(scene).size(), 1);
        // The first stroke gets z 899. The next one below gets 898, so each new stroke goes under
        // the older ones, and strokesOf's first entry (the lowest) is always the newest.
        QCOMPARE(strokesOf(scene).first()->zValue(), 899.0);
        QVERIFY(!scene.currentStroke());
        // The signal fires once per finished stroke, not once per mouse move.
        QCOMPARE(modified.size(), 1);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Draw Stroke"));

        drag(scene, { QPointF(100, 0), QPointF(120, 10) });
        QCOMPARE(strokesOf(scene).size(), 2);
        QCOMPARE(strokesOf(scene).first()->zValue(), 898.0);

        m_stack->undo();
        QCOMPARE(strokesOf(scene).size(), 1);
        m_stack->redo();
        QCOMPARE(strokesOf(scene).size(), 2);

        // Without an undo stack the stroke simply stays.
        setGlobalUndoStack(nullptr);
        drag(scene, { QPointF(200, 0), QPointF(220, 10) });
        QCOMPARE(strokesOf(scene).size(), 3);
        // Three strokes, three signals: the undo and redo in between added none.
        QCOMPARE(modified.size(), 3);
    }

    // A Shift-drawn line turns to the nearest multiple of 15 degrees. 7 is below the halfway point
    // 7.5 and falls to 0; 8 rises to 15; 353 rounds up to 360, which is the same direction as 0.
    void shiftSnapsToFifteenDegrees_data()
    {
        QTest::addColumn<double>("angle");
        QTest::addColumn<double>("snapped");
        QTest::newRow("7 to 0") << 7.0 << 0.0;
        QTest::newRow("8 to 15") << 8.0 << 15.0;
        QTest::newRow("44 to 45") << 44.0 << 45.0;
        QTest::newRow("97 to 90") << 97.0 << 90.0;
        QTest::newRow("188 to 195") << 188.0 << 195.0;
        QTest::newRow("352 to 345") << 352.0 << 345.0;
        QTest::newRow("353 to 360") << 353.0 << 0.0;
    }

    void shiftSnapsToFifteenDegrees()
    {
        QFETCH(double, angle);
        QFETCH(double, snapped);
        CanvasScene scene;
        scene.setDrawMode(true);
        const QPointF start(50, 50);
        // The pointer ray starts 200 long; setAngle turns it and keeps the length, so the snapped
        // line must also be 200 long.
        QLineF pointer(start, start + QPointF(200, 0));
        pointer.setAngle(angle);

        sendMouse(scene, QEvent::GraphicsSceneMousePress, start);
        // A press in draw mode opens a stroke at once, before any move, and the scene keeps it as
        // currentStroke until the release.
        DrawingItem *stroke = scene.currentStroke();
        QVERIFY(stroke);
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, pointer.p2(), Qt::ShiftModifier);
        QCOMPARE(stroke->shapeType(), int(StrokeShape::Line));
        QLineF drawn(stroke->points().first(), stroke->points().last());
        // std::remainder folds the difference into -180..180, so 360 and 0 count as the same
        // angle.
        QVERIFY2(std::abs(std::remainder(drawn.angle() - snapped, 360.0)) < 1e-6,
            qPrintable(QString::number(drawn.angle())));
        QVERIFY(std::abs(drawn.length() - 200) < 1e-6);
        QCOMPARE(scene.lastMousePos(), pointer.p2()); // the real pointer, not the snapped point

        // Further out along the same ray, still snapped; without Shift it
        // stays a line and follows the pointer.
        pointer.setLength(300);
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, pointer.p2(), Qt::ShiftModifier);
        drawn = QLineF(stroke->points().first(), stroke->points().last());
        QVERIFY(std::abs(std::remainder(drawn.angle() - snapped, 360.0)) < 1e-6);
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, start + QPointF(0, 100));
        QCOMPARE(stroke->shapeType(), int(StrokeShape::Line));
        // Without Shift the line's end is the raw pointer position, exactly.
        QCOMPARE(stroke->points().at(1), start + QPointF(0, 100));
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, start + QPointF(0, 100));
        QVERIFY(!scene.currentStroke());

        // Shapes other than lines are not snapped.
        scene.setShape(2);
        sendMouse(scene, QEvent::GraphicsSceneMousePress, start);
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, pointer.p2(), Qt::ShiftModifier);
        QCOMPARE(scene.currentStroke()->shapeType(), 2);
        QCOMPARE(scene.currentStroke()->points().at(1), pointer.p2());
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, pointer.p2());
    }

    // A fast eraser move must still cut a stroke that lies between two sampled positions.
    void fastEraserCutsAThinStroke()
    {
        CanvasScene scene;
        DrawingItem *thin = addLine(scene, QPointF(50, 0), QPointF(50, 100), 1.0);
        const QPainterPath original = thin->path();
        scene.setDrawMode(true);
        scene.setEraserEnabled(true);
        scene.setPenWidth(3);

        // One move from far left to far right: no sampled position is near the stroke.
        drag(scene, { QPointF(0, 50), QPointF(100, 50) });
        QVERIFY(thin->scene());
        // After a cut the stroke stays in the scene but becomes a filled outline with a gap around
        // y 50, while its ends at y 20 and y 80 remain.
        QVERIFY(thin->isFilled());
        QVERIFY(!thin->path().contains(QPointF(50, 50)));
        QVERIFY(thin->path().contains(QPointF(50, 20)));
        QVERIFY(thin->path().contains(QPointF(50, 80)));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Erase Stroke"));

        m_stack->undo();
        QVERIFY(!thin->isFilled());
        // Undo brings back the unfilled stroke with the very same path.
        QCOMPARE(thin->path(), original);
        m_stack->redo();
        QVERIFY(!thin->path().contains(QPointF(50, 50)));
    }

    // A stroke fully covered by the eraser leaves the scene; undo must put it back into its group.
    void erasingAStrokeEntirely()
    {
        CanvasScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        DrawingItem *small = addLine(scene, QPointF(10, 10), QPointF(14, 10), 2.0);
        DrawingItem *other = addLine(scene, QPointF(200, 0), QPointF(200, 100), 2.0);
        group->addItem(small);
        // updateBounds after addItem, so the group's bounds cover the small stroke.
        group->updateBounds();
        scene.setDrawMode(true);
        scene.setEraserEnabled(true);
        scene.setPenWidth(20);

        // The small stroke runs from x 10 to 14 at y 10. An eraser 20 wide centred at (12, 10)
        // covers all of it, so nothing is left to keep and the stroke is removed rather than cut.
        drag(scene, { QPointF(12, 10), QPointF(12.05, 10) });
        QVERIFY(!small->scene());
        QVERIFY(other->scene());
        QVERIFY(!other->isFilled()); // never touched
        QCOMPARE(m_stack->count(), 1);

        m_stack->undo();
        QCOMPARE(small->scene(), &scene);
        // Undo restores the parent as well as the scene, and the stroke returns unfilled.
        QCOMPARE(small->parentItem(), group);
        QVERIFY(!small->isFilled());
        m_stack->redo();
        QVERIFY(!small->scene());

        // A gesture that touches nothing pushes nothing.
        drag(scene, { QPointF(500, 500), QPointF(520, 500) });
        QCOMPARE(m_stack->count(), 1);

        // Without a stack the erase stays done; the erased stroke is gone for good.
        setGlobalUndoStack(nullptr);
        // Without a stack: this drag across the middle of the far stroke cuts a gap and keeps both
        // ends.
        drag(scene, { QPointF(200, 40), QPointF(200, 60) });
        QVERIFY(other->isFilled());
        QVERIFY(!other->path().contains(QPointF(200, 50)));
        // This drag spans the whole remaining length, so both pieces go and no stroke is left on
        // the board.
        drag(scene, { QPointF(200, -20), QPointF(200, 120) });
        QCOMPARE(strokesOf(scene).size(), 0);
    }

    // Switching the eraser off between the press and the release must still close the gesture as
    // one erase step.
    void eraserGestureEndsWhenTheToolChanges()
    {
        CanvasScene scene;
        DrawingItem *stroke = addLine(scene, QPointF(0, 0), QPointF(0, 100), 2.0);
        scene.setDrawMode(true);
        scene.setEraserEnabled(true);
        scene.setPenWidth(10);
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(-20, 50));
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(20, 50));
        // The release arrives after the tool change, yet the erase step is pushed.
        scene.setEraserEnabled(false); // the toolbar's pencil, mid-gesture
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(20, 50));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Erase Stroke"));
        m_stack->undo();
        QVERIFY(!stroke->isFilled());
    }

    // Each row gives the drag points, the expected crop in picture fractions and the image's
    // expected pos. Only the first and last points decide the rectangle; the drag is clipped to
    // the picture, and when nothing changes the crop stays (0, 0, 1, 1) and pos stays (10, 20).
    void cropDrags_data()
    {
        QTest::addColumn<QList<QPointF>>("drag");
        QTest::addColumn<QRectF>("crop");
        QTest::addColumn<QPointF>("pos");

        // The image: 100 x 80 pixels at (10, 20).
        QTest::newRow("40 x 30") << QList<QPointF> { { 30, 30 }, { 50, 40 }, { 70, 60 } }
                                 << QRectF(0.2, 0.125, 0.4, 0.375) << QPointF(30, 30);
        QTest::newRow("dragged backwards")
            << QList<QPointF> { { 70, 60 }, { 30, 30 } } << QRectF(0.2, 0.125, 0.4, 0.375) << QPointF(30, 30);
        // The drag from (0, 0) is clipped to the picture's corner (10, 20), so the crop starts at
        // 0 and pos does not move; 50/100 = 0.5 and 30/80 = 0.375.
        QTest::newRow("overhanging: clipped to the picture")
            << QList<QPointF> { { 0, 0 }, { 60, 50 } } << QRectF(0, 0, 0.5, 0.375) << QPointF(10, 20);
        // On the board this is 10 wide and 50 tall, and it leaves the picture whole.
        QTest::newRow("10 x 50 is too small")
            << QList<QPointF> { { 30, 30 }, { 40, 80 } } << QRectF(0, 0, 1, 1) << QPointF(10, 20);
        QTest::newRow("a drag beside the picture")
            << QList<QPointF> { { 200, 200 }, { 260, 260 } } << QRectF(0, 0, 1, 1) << QPointF(10, 20);
        // x 110 is the picture's right edge, so the overlap has no width.
        QTest::newRow("a drag that only touches its edge")
            << QList<QPointF> { { 110, 30 }, { 160, 60 } } << QRectF(0, 0, 1, 1) << QPointF(10, 20);
        // A drag around the whole picture keeps everything, which counts as no change and pushes
        // no step.
        QTest::newRow("the whole picture")
            << QList<QPointF> { { 0, 0 }, { 200, 200 } } << QRectF(0, 0, 1, 1) << QPointF(10, 20);
    }

    void cropDrags()
    {
        QFETCH(QList<QPointF>, drag);
        QFETCH(QRectF, crop);
        QFETCH(QPointF, pos);
        CanvasScene scene;
        ImageItem *image = addImage(scene, QPointF(10, 20));

        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        ::drag(scene, drag);
        sendKey(scene, QEvent::KeyRelease, Qt::Key_C);

        QVERIFY(!scene.isCropDragging());
        QVERIFY(nearRect(image->cropRect(), crop));
        QVERIFY(near(image->pos(), pos));
        // Derived from the row: rows that keep the whole picture must push no undo step.
        const bool changed = crop != QRectF(0, 0, 1, 1);
        QCOMPARE(m_stack->count(), changed ? 1 : 0);
        if (!changed)
            return;
        QCOMPARE(m_stack->text(0), QStringLiteral("Crop Image"));
        // The kept part stays where it was on the board.
        QVERIFY(near(image->mapToScene(QPointF(0, 0)), pos));
        // The shown part starts at item (0, 0) and is the crop fraction times the picture: 0.4 x
        // 100 = 40 by 0.375 x 80 = 30 in the first row.
        QVERIFY(nearRect(image->displayRect(), QRectF(0, 0, crop.width() * 100, crop.height() * 80)));
        m_stack->undo();
        QCOMPARE(image->cropRect(), QRectF(0, 0, 1, 1));
        QCOMPARE(image->pos(), QPointF(10, 20));
    }

    // C stays held throughout, so both drags and the Shift-clicks are crop gestures on the same
    // image.
    void cropTwiceAndReset()
    {
        CanvasScene scene;
        ImageItem *image = addImage(scene, QPointF(10, 20));
        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        drag(scene, { QPointF(30, 30), QPointF(70, 60) });
        // The second drag works on the part shown: fractions of the old crop.
        drag(scene, { QPointF(40, 35), QPointF(60, 50) });
        QVERIFY(nearRect(image->cropRect(), QRectF(0.3, 0.1875, 0.2, 0.1875)));
        QVERIFY(near(image->pos(), QPointF(40, 35)));
        // Pixel (30, 15) is the new crop's corner and sits where the drag began, (40, 35).
        QVERIFY(near(pixelOnBoard(image, QPointF(30, 15)), QPointF(40, 35)));
        QCOMPARE(m_stack->count(), 2);

        // Shift-press resets to the whole picture, which stays in place.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(45, 40), Qt::ShiftModifier);
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(45, 40), Qt::ShiftModifier);
        QCOMPARE(image->cropRect(), QRectF(0, 0, 1, 1));
        QVERIFY(near(image->pos(), QPointF(10, 20)));
        QCOMPARE(m_stack->count(), 3);
        // Already whole: nothing to reset.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(45, 40), Qt::ShiftModifier);
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(45, 40), Qt::ShiftModifier);
        QCOMPARE(m_stack->count(), 3);
        // Undo of the reset brings back the second crop and its position.
        m_stack->undo();
        QVERIFY(nearRect(image->cropRect(), QRectF(0.3, 0.1875, 0.2, 0.1875)));
        QVERIFY(near(image->pos(), QPointF(40, 35)));
        sendKey(scene, QEvent::KeyRelease, Qt::Key_C);

        // Without an undo stack crop and reset apply directly.
        setGlobalUndoStack(nullptr);
        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(45, 40), Qt::ShiftModifier);
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(45, 40), Qt::ShiftModifier);
        QCOMPARE(image->cropRect(), QRectF(0, 0, 1, 1));
        QVERIFY(near(image->pos(), QPointF(10, 20)));
        drag(scene, { QPointF(30, 30), QPointF(70, 60) });
        QVERIFY(nearRect(image->cropRect(), QRectF(0.2, 0.125, 0.4, 0.375)));
    }

    // Cropping a rotated, scaled image: the drag is on the board, and the crop must be measured in
    // the picture's own pixels.
    void cropOfATurnedScaledImage()
    {
        CanvasScene scene;
        // 200 x 100 pixels at (300, 100), turned 90 degrees and halved. Pixel (x, y) lands at (300
        // - y/2, 100 + x/2), so x 0..200 spans board y 100..200 and y 0..100 spans board x
        // 300..250.
        ImageItem *image = addImage(scene, QPointF(300, 100), QSize(200, 100));
        image->setRotation(90);
        image->setScale(0.5);
        // On the board the picture spans x 250..300 and y 100..200.
        const QRectF onBoard = image->mapToScene(image->displayRect()).boundingRect();
        QVERIFY(nearRect(onBoard, QRectF(250, 100, 50, 100)));

        // Keep board x 260..290, y 120..170: pixels x 40..140, y 20..80.
        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        // Board x 260..290 maps back to pixel y 80..20 and board y 120..170 to pixel x 40..140.
        // That gives 40/200 = 0.2, 20/100 = 0.2, 100/200 = 0.5 and 60/100 = 0.6.
        drag(scene, { QPointF(260, 120), QPointF(290, 170) });
        QVERIFY(nearRect(image->cropRect(), QRectF(0.2, 0.2, 0.5, 0.6)));
        for (const QPointF pixel : { QPointF(40, 20), QPointF(140, 20), QPointF(40, 80), QPointF(140, 80) }) {
            // The uncropped image's own transform, rebuilt by hand: each kept corner pixel must
            // still land where it was before the crop.
            const QPointF before = QTransform::fromTranslate(300, 100).rotate(90).scale(0.5, 0.5).map(pixel);
            QVERIFY2(near(pixelOnBoard(image, pixel), before),
                qPrintable(QStringLiteral("pixel %1,%2").arg(pixel.x()).arg(pixel.y())));
        }
        // The kept part on the board is 100 x 60 pixels, halved and turned: 30 wide and 50 tall.
        QVERIFY(nearRect(image->mapToScene(image->displayRect()).boundingRect(), QRectF(260, 120, 30, 50)));
    }

    // Items attached to an image stay where they are on the board while the
    // image is cropped, reset, and the two undone and redone.
    void cropKeepsTheChildrenInPlace()
    {
        // A child is added to a turned and scaled image; its board corners are taken once and
        // compared after every crop, reset, undo and redo.
        CanvasScene scene;
        ImageItem *image = addImage(scene, QPointF(300, 100), QSize(200, 100));
        image->setRotation(90);
        image->setScale(0.5);
        auto *child = new ImageItem(QPixmap(20, 20));
        child->setParentItem(image);
        // The child is in the image's item coordinates, so moving the image's pos during a crop
        // would move the child unless the crop shifts the child back.
        child->setPos(150, 60);
        child->setRotation(15);
        const QPolygonF onBoard = child->mapToScene(QRectF(0, 0, 20, 20));
        const auto inPlace = [&]() {
            const QPolygonF now = child->mapToScene(QRectF(0, 0, 20, 20));
            for (int i = 0; i < now.size(); ++i) {
                // All four corners must match to 1e-9, not just the position, so a wrong rotation
                // or scale would also fail.
                if (!near(now.at(i), onBoard.at(i), 1e-9))
                    return false;
            }
            return true;
        };

        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        drag(scene, { QPointF(260, 120), QPointF(290, 170) });
        QVERIFY(nearRect(image->cropRect(), QRectF(0.2, 0.2, 0.5, 0.6)));
        QVERIFY(inPlace());
        // Shift-press: the whole picture again, the child still in its place.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(275, 140), Qt::ShiftModifier);
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(275, 140), Qt::ShiftModifier);
        sendKey(scene, QEvent::KeyRelease, Qt::Key_C);
        QCOMPARE(image->cropRect(), QRectF(0, 0, 1, 1));
        QVERIFY(inPlace());
        // The crop and the reset are two undo steps.
        QCOMPARE(m_stack->count(), 2);

        m_stack->undo();
        QVERIFY(nearRect(image->cropRect(), QRectF(0.2, 0.2, 0.5, 0.6)));
        QVERIFY(inPlace());
        m_stack->undo();
        QCOMPARE(image->cropRect(), QRectF(0, 0, 1, 1));
        QVERIFY(near(image->pos(), QPointF(300, 100)));
        // Undoing both steps puts the image and the child back on their exact original positions.
        QCOMPARE(child->pos(), QPointF(150, 60));
        m_stack->redo();
        m_stack->redo();
        QCOMPARE(image->cropRect(), QRectF(0, 0, 1, 1));
        QVERIFY(inPlace());
    }

    // C shows a crop preview on every selected image, but a drag crops only when exactly one image
    // is selected.
    void cropNeedsOneSelectedImage()
    {
        CanvasScene scene;
        ImageItem *first = addImage(scene, QPointF(0, 0));
        ImageItem *second = addImage(scene, QPointF(200, 0));
        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        QVERIFY(first->isCropPreview() && second->isCropPreview());
        // With two images selected the drag starts no crop drag and pushes nothing.
        drag(scene, { QPointF(10, 10), QPointF(60, 60) });
        QVERIFY(!scene.isCropDragging());
        QCOMPARE(first->cropRect(), QRectF(0, 0, 1, 1));
        QCOMPARE(m_stack->count(), 0);

        // The selection may change under a running drag: the release then crops nothing.
        second->setSelected(false);
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(10, 10));
        // One selected image: the press starts a crop drag.
        QVERIFY(scene.isCropDragging());
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(60, 60));
        // Selecting a second image mid-drag makes the release crop nothing, though it still ends
        // the drag.
        second->setSelected(true);
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(60, 60));
        QVERIFY(!scene.isCropDragging());
        QCOMPARE(first->cropRect(), QRectF(0, 0, 1, 1));
        QCOMPARE(m_stack->count(), 0);
    }

    // The crop rectangle is drawn as an overlay only while the drag runs.
    void cropRectangleIsPaintedDuringTheDrag()
    {
        CanvasScene scene;
        // The image is placed far outside the rendered area, so only the crop overlay can colour
        // the pixels checked.
        addImage(scene, QPointF(1000, 1000), QSize(10, 10));
        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(10, 10));
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(60, 40));

        const auto render = [&scene]() {
            QImage canvas(100, 100, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            // The scene area 0..100 is rendered one to one onto the 100 x 100 canvas, so canvas
            // pixels are scene positions.
            scene.render(&painter, QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100));
            return canvas;
        };
        const QImage during = render();
        // (30, 25) is inside the dragged rectangle (10, 10) to (60, 40) and comes out tinted more
        // blue than red; (80, 80) is outside and stays white.
        QVERIFY(during.pixelColor(30, 25) != QColor(Qt::white));
        QVERIFY(during.pixelColor(30, 25).blue() > during.pixelColor(30, 25).red());
        QCOMPARE(during.pixelColor(80, 80), QColor(Qt::white));

        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(60, 40));
        QCOMPARE(render().pixelColor(30, 25), QColor(Qt::white));
    }
};

VESK_TEST_MAIN(TestSceneDrawing)
#include "tst_SceneDrawing.moc"
