// SPDX-License-Identifier: MIT
#include "BoardBox.h"
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/PDFItem.h"
#include "items/PaletteItem.h"
#include "items/ResizeHandle.h"
#include "items/SelectionGizmo.h"
#include "items/TransformCommand.h"
#include "settings/SettingsManager.h"

#include <QGraphicsSceneMouseEvent>
#include <QImage>
#include <QLineF>
#include <QPainter>

#include <cmath>

namespace {

Box *addBox(QGraphicsScene &scene, QRectF rect)
{
    // The Box is created at the rectangle's size and placed at its top-left. After addItem the
    // scene owns it.
    auto *box = new Box(rect.size());
    box->setPos(rect.topLeft());
    scene.addItem(box);
    return box;
}

// A picture of many clearly different colours, so that palettes of every
// size up to the maximum can be extracted from it.
QPixmap colourfulPixmap()
{
    QImage image(320, 160, QImage::Format_RGB32);
    QPainter painter(&image);
    for (int i = 0; i < 64; ++i) {
        // Hues step by 37 degrees modulo 360, with three saturation and four value levels. For i =
        // 5 this gives hue 185, saturation 240 and value 140.
        const QColor colour = QColor::fromHsv((i * 37) % 360, 120 + (i % 3) * 60, 90 + (i % 4) * 50);
        // Sixteen columns of 20 pixels and four rows of 40 pixels tile the 320 x 160 image
        // exactly.
        painter.fillRect(QRect((i % 16) * 20, (i / 16) * 40, 20, 40), colour);
    }
    // Painting ends before the image is turned into a pixmap.
    painter.end();
    return QPixmap::fromImage(image);
}

bool near(const QPointF &a, const QPointF &b, qreal tolerance = 1e-6) { return QLineF(a, b).length() < tolerance; }

bool nearTransform(const QTransform &a, const QTransform &b, qreal tolerance = 1e-6)
{
    // Compares the six affine entries and m33 of both transforms. It also requires a's projective
    // entries m13 and m23 to be near zero.
    return std::abs(a.m11() - b.m11()) < tolerance && std::abs(a.m12() - b.m12()) < tolerance
        && std::abs(a.m21() - b.m21()) < tolerance && std::abs(a.m22() - b.m22()) < tolerance
        && std::abs(a.dx() - b.dx()) < tolerance && std::abs(a.dy() - b.dy()) < tolerance
        && std::abs(a.m13()) < tolerance && std::abs(a.m23()) < tolerance && std::abs(a.m33() - b.m33()) < tolerance;
}

QTransform aboutPoint(const QPointF &point, const QTransform &change)
{
    // Qt applies the left factor first, so points move by -point, change, then move back. With
    // point (100, 100) and scale -1, (0, 0) goes to (-100, -100), then (100, 100), then (200,
    // 200).
    return QTransform::fromTranslate(-point.x(), -point.y()) * change * QTransform::fromTranslate(point.x(), point.y());
}

void sendMouse(QGraphicsScene &scene, QEvent::Type type, const QPointF &pos, Qt::MouseButton button,
    Qt::KeyboardModifiers modifiers)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(pos);
    // Presses and releases name the button, while moves carry none, as real pointer events do.
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : button);
    // Every event except the release reports the button as held.
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::MouseButtons(button));
    event.setButtonDownScenePos(button, pos);
    event.setModifiers(modifiers);
    // The event goes straight to the scene's own handlers, with no view involved, and is handled
    // before sendEvent returns.
    QApplication::sendEvent(&scene, &event);
}

template <typename T> int countOf(const QGraphicsScene &scene)
{
    int count = 0;
    const QList<QGraphicsItem *> all = scene.items();
    for (const QGraphicsItem *item : all)
        count += item->type() == T::Type ? 1 : 0;
    return count;
}

} // namespace

class TestGizmoDrag : public QObject
{
    Q_OBJECT

private:
    // Recreated for each test by init() and dropped in cleanup(), so every count and text check
    // sees only that test's commands.
    std::unique_ptr<TestUndoStack> m_stack;

private Q_SLOTS:
    void init() { m_stack = std::make_unique<TestUndoStack>(); }

    void cleanup() { m_stack.reset(); }

    // Two boxes framed together span (0, 0)-(100, 100): the second one starts
    // at (50, 20). A scale drag from `press` to `to` must stretch every item by
    // (rx, ry) about the fixed point.
    void scaleDrag_data()
    {
        QTest::addColumn<int>("handle");
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<QPointF>("to");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("fixed");
        QTest::addColumn<qreal>("rx");
        QTest::addColumn<qreal>("ry");
        const int none = Qt::NoModifier;
        const QPointF topLeft(0, 0);
        // Handle 4 is the bottom-right corner. Its fixed point is (0, 0), so a pull from 100 to
        // 200 gives 200 / 100 = 2 on both axes.
        QTest::newRow("corner doubles") << 4 << QPointF(100, 100) << QPointF(200, 200) << none << topLeft << 2.0 << 2.0;
        QTest::newRow("corner with Shift is free")
            << 4 << QPointF(100, 100) << QPointF(300, 100) << int(Qt::ShiftModifier) << topLeft << 3.0 << 1.0;
        QTest::newRow("right edge scales uniformly")
            << 3 << QPointF(100, 50) << QPointF(150, 80) << none << QPointF(0, 50) << 1.5 << 1.5;
        QTest::newRow("right edge with Shift keeps the height")
            << 3 << QPointF(100, 50) << QPointF(150, 80) << int(Qt::ShiftModifier) << QPointF(0, 50) << 1.5 << 1.0;
        QTest::newRow("bottom edge with Shift keeps the width")
            << 5 << QPointF(50, 100) << QPointF(80, 150) << int(Qt::ShiftModifier) << QPointF(50, 0) << 1.0 << 1.5;
        QTest::newRow("top-left corner mirrors through the fixed point")
            << 0 << QPointF(0, 0) << QPointF(200, 200) << none << QPointF(100, 100) << -1.0 << -1.0;
        QTest::newRow("landing on the fixed point keeps a hundredth")
            << 4 << QPointF(100, 100) << QPointF(0, 0) << none << topLeft << 0.01 << 0.01;
        QTest::newRow("Ctrl rounds the ratio to tenths")
            << 3 << QPointF(100, 50) << QPointF(126, 50) << int(Qt::ControlModifier) << QPointF(0, 50) << 1.3 << 1.3;
        QTest::newRow("Alt scales about the centre")
            << 4 << QPointF(100, 100) << QPointF(150, 150) << int(Qt::AltModifier) << QPointF(50, 50) << 2.0 << 2.0;
        QTest::newRow("Shift with a press on the fixed point's line keeps that axis")
            << 4 << QPointF(100, 0.5) << QPointF(200, 50) << int(Qt::ShiftModifier) << topLeft << 2.0 << 1.0;
    }

    void scaleDrag()
    {
        QFETCH(int, handle);
        QFETCH(QPointF, press);
        QFETCH(QPointF, to);
        QFETCH(int, modifiers);
        QFETCH(QPointF, fixed);
        QFETCH(qreal, rx);
        QFETCH(qreal, ry);

        CanvasScene scene;
        Box *first = addBox(scene, QRectF(0, 0, 50, 20));
        Box *second = addBox(scene, QRectF(50, 20, 50, 80));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        // Mode 2 is the scaling mode in these tests.
        gizmo->setMode(2);
        gizmo->setItems({ first, second });
        // The frame is expressed in the gizmo's own coordinates, centred on its origin. The two
        // boxes together span 100 x 100.
        QCOMPARE(gizmo->frameRect(), QRectF(-50, -50, 100, 100));

        // The expected change is in scene coordinates. start * stretch applies the item's own
        // mapping first and the stretch after it.
        const QTransform stretch = aboutPoint(fixed, QTransform::fromScale(rx, ry));
        const QTransform firstStart = first->sceneTransform();
        const QTransform secondStart = second->sceneTransform();
        gizmo->dragStart(handle, press);
        gizmo->dragMove(to, Qt::KeyboardModifiers(modifiers));
        QVERIFY2(nearTransform(first->sceneTransform(), firstStart * stretch), "first item");
        QVERIFY2(nearTransform(second->sceneTransform(), secondStart * stretch), "second item");
        // Several items: the scale lives in the transform, not the properties.
        QCOMPARE(second->scale(), 1.0);
        QCOMPARE(second->rotation(), 0.0);
        // Scaling by 2 about (0, 0) moves the second box's position from (50, 20) to (100, 40).
        if (rx == 2.0 && ry == 2.0 && fixed == QPointF(0, 0))
            QVERIFY(near(second->pos(), QPointF(100, 40)));

        gizmo->dragEnd();
        // The whole drag, with all its items, becomes one undo command.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Transform Items"));
        m_stack->undo();
        QVERIFY(nearTransform(second->sceneTransform(), secondStart));
        QCOMPARE(second->pos(), QPointF(50, 20));
        // Undo restores the position property and an identity transform, not only the combined
        // scene mapping.
        QVERIFY(second->transform().isIdentity());
        m_stack->redo();
        QVERIFY(nearTransform(second->sceneTransform(), secondStart * stretch));
    }

    // A press on the frame in scale mode picks the handle by direction: the
    // middle half of each side an edge, the rest a corner.
    void pressInScaleModePicksAHandle_data()
    {
        QTest::addColumn<QPointF>("press");
        QTest::addColumn<int>("handle");
        // The frame's centre is (50, 50). The press lies 40 to the right and 5 down, within the
        // middle half of the right side, so it picks edge 3.
        QTest::newRow("right of the centre") << QPointF(90, 55) << 3;
        QTest::newRow("above the centre") << QPointF(45, 5) << 1;
        QTest::newRow("left of the centre") << QPointF(5, 40) << 7;
        QTest::newRow("bottom-left") << QPointF(10, 90) << 6;
        // A press far outside the frame still picks by direction. Up and to the right gives corner
        // 2.
        QTest::newRow("outside, top-right") << QPointF(300, -200) << 2;
    }

    void pressInScaleModePicksAHandle()
    {
        QFETCH(QPointF, press);
        QFETCH(int, handle);
        CanvasScene scene;
        Box *first = addBox(scene, QRectF(0, 0, 50, 20));
        Box *second = addBox(scene, QRectF(50, 20, 50, 80));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(2);
        gizmo->setItems({ first, second });
        gizmo->beginDrag(press);
        QVERIFY(gizmo->isDragging());
        QCOMPARE(gizmo->activeHandle(), handle);
        if (handle == 3) {
            // The left edge's middle stays; without Shift both axes double.
            gizmo->updateDrag(QPointF(180, 55), Qt::NoModifier);
            // About (0, 50), the box (50, 20, 50, 80) doubles to x 100..200. Its top goes to (20 -
            // 50) * 2 + 50 = -10, and its height to 160.
            QCOMPARE(second->sceneBoundingRect(), QRectF(100, -10, 100, 160));
            // The first box's top goes to (0 - 50) * 2 + 50 = -50, and its size doubles to 100 x
            // 40.
            QCOMPARE(first->sceneBoundingRect(), QRectF(0, -50, 100, 40));
        }
        gizmo->endDrag();
        QVERIFY(!gizmo->isDragging());
    }

    void oneItemScaleKeepsItsRotationProperty()
    {
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap(200, 100));
        scene.addItem(image);
        image->setPos(300, 200);
        image->setRotation(30);
        image->setScale(1.5);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(2);
        gizmo->setItems({ image });
        // With one item the frame takes on that item's turn of 30 degrees.
        QCOMPARE(gizmo->rotation(), 30.0);

        // Pull the right edge handle out along the turned frame's own x axis.
        const QRectF frame = gizmo->frameRect();
        // Points on the frame's own x axis at y 0, mapped to the scene, lie along the turned
        // frame. This one is the middle of the right edge.
        const QPointF press = gizmo->mapToScene(QPointF(frame.right(), 0));
        // One more frame width beyond the right edge doubles the distance from the left edge, so
        // the ratio is 2.
        const QPointF to = gizmo->mapToScene(QPointF(frame.right() + frame.width(), 0));
        const QPointF fixed = gizmo->mapToScene(QPointF(frame.left(), 0));
        const QTransform start = image->sceneTransform();
        gizmo->dragStart(3, press);
        // Shift keeps the frame's other axis unchanged, so only the turned x axis stretches.
        gizmo->dragMove(to, Qt::ShiftModifier);
        QCOMPARE(image->rotation(), 30.0);
        // Afterwards the scale property reads 1 while the rotation stays 30. The former 1.5 must
        // therefore live in the transform for the scene mapping to equal start * stretch.
        QCOMPARE(image->scale(), 1.0);
        const QTransform stretch
            = aboutPoint(fixed, QTransform().rotate(-30) * QTransform::fromScale(2, 1) * QTransform().rotate(30));
        QVERIFY(nearTransform(image->sceneTransform(), start * stretch, 1e-4));
        // The frame follows: still turned by 30 degrees, twice as wide.
        QVERIFY(std::abs(gizmo->rotation() - 30.0) < 1e-6);
        QVERIFY(std::abs(gizmo->frameRect().width() - 2 * frame.width()) < 1e-4);
        gizmo->dragEnd();
    }

    // Whatever the frame's turn and the items' placement, a drag that gives
    // the ratios (1, 1) leaves every item where it was on screen.
    void unitRatioLeavesEveryItemInPlace_data()
    {
        QTest::addColumn<int>("handle");
        QTest::addColumn<qreal>("frameTurn");
        QTest::addColumn<int>("modifiers");
        for (int handle = 0; handle < 8; ++handle) {
            // Each of the eight handles is tried unturned without modifiers, turned with Shift,
            // and turned the other way with Alt.
            QTest::addRow("handle %d", handle) << handle << 0.0 << int(Qt::NoModifier);
            QTest::addRow("handle %d, turned frame, Shift", handle) << handle << 35.0 << int(Qt::ShiftModifier);
            QTest::addRow("handle %d, turned frame, Alt", handle) << handle << -60.0 << int(Qt::AltModifier);
        }
    }

    void unitRatioLeavesEveryItemInPlace()
    {
        QFETCH(int, handle);
        QFETCH(qreal, frameTurn);
        QFETCH(int, modifiers);

        CanvasScene scene;
        Box *plain = addBox(scene, QRectF(0, 0, 80, 40));
        Box *turned = addBox(scene, QRectF(200, 50, 60, 90));
        turned->setRotation(25);
        turned->setScale(1.7);
        // Arguments are m11, m12, m21, m22, dx and dy. m22 of -1 mirrors the item, and the
        // off-diagonal entries shear it.
        turned->setTransform(QTransform(1, 0.2, 0.1, -1, 30, 5)); // sheared and mirrored, with a shift
        auto *holder = new Box(QSizeF(300, 200));
        holder->setPos(-300, 300);
        holder->setRotation(-40);
        holder->setScale(0.5);
        scene.addItem(holder);
        // The child's scene mapping also includes its holder's turn and scale.
        auto *child = new Box(QSizeF(50, 50), holder);
        child->setPos(40, 60);
        child->setRotation(15);
        child->setTransform(QTransform::fromTranslate(7, -3));

        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(2);
        gizmo->setItems({ plain, turned, child });
        gizmo->setRotation(frameTurn);
        gizmo->updateGeometry(false);

        const QList<Box *> boxes { plain, turned, child };
        QList<QTransform> before;
        for (Box *box : boxes)
            before.append(box->sceneTransform());
        // The press is exactly on the handle, mapped into the scene. A move back onto it then
        // yields ratios of (1, 1).
        const QPointF press = gizmo->mapToScene(gizmo->handle(handle)->pos());
        gizmo->dragStart(handle, press);
        gizmo->dragMove(press, Qt::KeyboardModifiers(modifiers));
        for (int i = 0; i < boxes.size(); ++i)
            QVERIFY2(nearTransform(boxes.at(i)->sceneTransform(), before.at(i), 1e-6), qPrintable(QString::number(i)));
    }

    // Moves, turns and stretches of a child are worked out on the board and
    // carried into its parent, so that it follows the pointer like any item.
    void childOfATurnedParentFollowsThePointer()
    {
        CanvasScene scene;
        auto *holder = new Box(QSizeF(300, 200));
        holder->setPos(500, 100);
        holder->setRotation(70);
        holder->setScale(2);
        scene.addItem(holder);
        auto *child = new Box(QSizeF(40, 30), holder);
        child->setPos(20, 30);
        Box *other = addBox(scene, QRectF(-200, -100, 50, 50));

        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ child, other });

        // Move.
        QTransform start = child->sceneTransform();
        // Handle -1 starts a move, not a scale or a turn.
        gizmo->dragStart(-1, QPointF(0, 0));
        gizmo->dragMove(QPointF(30, 40), Qt::NoModifier);
        // The move is a plain scene translation, even though the child's axes are turned 70
        // degrees and scaled by 2 through its holder.
        QVERIFY(nearTransform(child->sceneTransform(), start * QTransform::fromTranslate(30, 40)));
        gizmo->dragEnd();

        // Turn about the frame's centre.
        start = child->sceneTransform();
        // The gizmo's scene position is the frame's centre, which the turn is about.
        const QPointF centre = gizmo->scenePos();
        const QPointF above = centre + QPointF(0, -100);
        const QPointF right = centre + QPointF(100, 0);
        gizmo->dragStart(8, above);
        gizmo->dragMove(right, Qt::NoModifier); // a quarter turn clockwise
        // The rotation property stays 0, so the quarter turn is held in the transform.
        QVERIFY(nearTransform(child->sceneTransform(), start * aboutPoint(centre, QTransform().rotate(90)), 1e-6));
        QCOMPARE(child->rotation(), 0.0);
        gizmo->dragEnd();

        // Stretch along the (now turned) frame with Shift.
        gizmo->setMode(2);
        // The frame's turn is read back after the quarter turn rather than assumed.
        const qreal turn = gizmo->rotation();
        const QRectF frame = gizmo->frameRect();
        start = child->sceneTransform();
        const QPointF press = gizmo->mapToScene(frame.bottomRight());
        // Measured from the fixed top-left, the target lies at twice the width and 1.5 times the
        // height. With Shift the axes are free, so the ratios are 2 and 1.5.
        const QPointF to = gizmo->mapToScene(frame.topLeft() + QPointF(frame.width() * 2, frame.height() * 1.5));
        const QPointF fixed = gizmo->mapToScene(frame.topLeft());
        gizmo->dragStart(4, press);
        gizmo->dragMove(to, Qt::ShiftModifier);
        const QTransform stretch
            = aboutPoint(fixed, QTransform().rotate(-turn) * QTransform::fromScale(2, 1.5) * QTransform().rotate(turn));
        QVERIFY(nearTransform(child->sceneTransform(), start * stretch, 1e-6));
        gizmo->dragEnd();
        // Move, turn and stretch make one command each.
        QCOMPARE(m_stack->count(), 3);
    }

    void parentAndChildDraggedTogetherMoveOnce()
    {
        CanvasScene scene;
        Box *parent = addBox(scene, QRectF(0, 0, 200, 200));
        auto *child = new Box(QSizeF(50, 50), parent);
        child->setPos(20, 20);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ child, parent });
        const QPointF childStart = child->scenePos();

        gizmo->dragStart(-1, QPointF(100, 100));
        // The child is left out of the start states because the parent already carries it. Moving
        // both would shift the child twice.
        QCOMPARE(gizmo->startStates().size(), 1); // the child follows its parent
        gizmo->dragMove(QPointF(130, 140), Qt::NoModifier);
        // The parent moves by (130, 140) - (100, 100) = (30, 40), and the child's own position is
        // unchanged.
        QCOMPARE(parent->pos(), QPointF(30, 40));
        QCOMPARE(child->pos(), QPointF(20, 20));
        QCOMPARE(child->scenePos(), childStart + QPointF(30, 40));
        gizmo->dragEnd();
        QCOMPARE(m_stack->count(), 1);
    }

    void moveSnapping_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QPointF>("moved");
        QTest::newRow("free") << QPointF(14, -15) << int(Qt::NoModifier) << QPointF(14, -15);
        // Ctrl rounds the delta to tens: 14 becomes 10 and -15 becomes -20.
        QTest::newRow("Ctrl rounds to tens") << QPointF(14, -15) << int(Qt::ControlModifier) << QPointF(10, -20);
        QTest::newRow("Ctrl, halves away from zero")
            << QPointF(25, -25) << int(Qt::ControlModifier) << QPointF(30, -30);
    }

    void moveSnapping()
    {
        QFETCH(QPointF, delta);
        QFETCH(int, modifiers);
        QFETCH(QPointF, moved);
        CanvasScene scene;
        // Only the delta is rounded, so with Ctrl the box lands at (13, -13) rather than on a
        // multiple of ten.
        Box *box = addBox(scene, QRectF(3, 7, 40, 40)); // off the grid: the offset stays
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ box });
        gizmo->dragStart(-1, QPointF(20, 20));
        gizmo->dragMove(QPointF(20, 20) + delta, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(box->pos(), QPointF(3, 7) + moved);
        gizmo->dragEnd();
    }

    // One image turned by 10 degrees; the pointer starts straight above the
    // centre and turns by the given angle (clockwise positive).
    void rotationSnapping_data()
    {
        QTest::addColumn<qreal>("pointerTurn");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<qreal>("rotation");
        // Free: 10 + 22 = 32.
        QTest::newRow("free") << 22.0 << int(Qt::NoModifier) << 32.0;
        // With Shift the 32 degrees snap to the nearest multiple of 15, which is 30.
        QTest::newRow("Shift to 30") << 22.0 << int(Qt::ShiftModifier) << 30.0;
        // 10 + 2 = 12 snaps to 15.
        QTest::newRow("Shift to 15") << 2.0 << int(Qt::ShiftModifier) << 15.0;
        // 10 - 7 = 3 snaps to 0.
        QTest::newRow("Shift to 0") << -7.0 << int(Qt::ShiftModifier) << 0.0;
        // 10 - 20 = -10 snaps to -15.
        QTest::newRow("Shift to -15") << -20.0 << int(Qt::ShiftModifier) << -15.0;
    }

    void rotationSnapping()
    {
        QFETCH(qreal, pointerTurn);
        QFETCH(int, modifiers);
        QFETCH(qreal, rotation);
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap(100, 60));
        scene.addItem(image);
        image->setRotation(10);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(3);
        gizmo->setItems({ image });
        const QPointF centre = gizmo->scenePos();
        const QPointF above = centre + QPointF(0, -100);
        // Qt's rotate turns clockwise on screen, where y grows downward. This matches the data's
        // "clockwise positive".
        const QPointF to = centre + QTransform().rotate(pointerTurn).map(QPointF(0, -100));
        // Handle 8 is the turn handle in these tests.
        gizmo->dragStart(8, above);
        gizmo->dragMove(to, Qt::KeyboardModifiers(modifiers));
        QVERIFY2(std::abs(gizmo->rotation() - rotation) < 1e-6, qPrintable(QString::number(gizmo->rotation())));
        // The turn lives in the transform; the rotation property keeps its start.
        QCOMPARE(image->rotation(), 10.0);
        const QTransform m = image->sceneTransform();
        // atan2(m12, m11) reads the turn from the scene mapping. That holds here because the image
        // has no scale or shear.
        QVERIFY(std::abs(qRadiansToDegrees(std::atan2(m.m12(), m.m11())) - rotation) < 1e-6);
        // The image turned about the frame's centre, which stays put.
        QVERIFY(near(image->mapToScene(QPointF(50, 30)), centre, 1e-6));
    }

    void rotationAcrossThreeOClockStaysContinuous()
    {
        CanvasScene scene;
        Box *a = addBox(scene, QRectF(0, 0, 100, 100));
        Box *b = addBox(scene, QRectF(200, 0, 100, 100));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ a, b });
        const QPointF centre = gizmo->scenePos();
        // From 10 degrees above three o'clock to 10 degrees below it.
        gizmo->dragStart(8, centre + QTransform().rotate(-10).map(QPointF(100, 0)));
        gizmo->dragMove(centre + QTransform().rotate(10).map(QPointF(100, 0)), Qt::NoModifier);
        // The pointer turns 20 degrees clockwise in all, and the gizmo must report exactly that,
        // with no jump of a full turn.
        QVERIFY(std::abs(gizmo->rotation() - 20.0) < 1e-6);
        // Both items turned rigidly about the common centre.
        QVERIFY(near(
            a->mapToScene(QPointF(50, 50)), aboutPoint(centre, QTransform().rotate(20)).map(QPointF(50, 50)), 1e-6));
        QVERIFY(near(
            b->mapToScene(QPointF(50, 50)), aboutPoint(centre, QTransform().rotate(20)).map(QPointF(250, 50)), 1e-6));
    }

    void altDragCopiesOnlyPastFiveUnits_data()
    {
        QTest::addColumn<QPointF>("delta");
        QTest::addColumn<bool>("copies");
        // |3| + |2| = 5 is not past five, so the originals move. A straight-line measure would
        // give about 3.6.
        QTest::newRow("3 + 2 stays") << QPointF(3, 2) << false;
        QTest::newRow("5 + 0 stays") << QPointF(-5, 0) << false;
        // |4| + |-2| = 6 is past five and copies. A straight-line length of about 4.47 would not,
        // so the threshold is on the sum of the axes.
        QTest::newRow("4 + 2 copies") << QPointF(4, -2) << true;
    }

    void altDragCopiesOnlyPastFiveUnits()
    {
        QFETCH(QPointF, delta);
        QFETCH(bool, copies);
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap(50, 50));
        scene.addItem(image);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ image });
        gizmo->dragStart(-1, QPointF(10, 10));
        gizmo->dragMove(QPointF(10, 10) + delta, Qt::AltModifier);
        QCOMPARE(countOf<ImageItem>(scene), copies ? 2 : 1);
        // When a copy is made, its undo step is already pushed during the move, before any
        // dragEnd.
        QCOMPARE(m_stack->count(), copies ? 1 : 0);
    }

    void altDragCopiesImagesAndNotesAsOneStep()
    {
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap(80, 60));
        image->setPos(0, 0);
        // The mirror lives in the transform, not in the position or the scale property.
        image->setTransform(QTransform::fromScale(-1, 1)); // the copy takes the mirror too
        auto *note = new NoteItem(QStringLiteral("note"));
        note->setPos(200, 0);
        note->setRotation(12);
        // The test expects this PDF item to be skipped by the copy.
        auto *pdf = new PDFItem(QStringLiteral("/nonexistent/missing.pdf"));
        pdf->setPos(400, 0);
        for (QGraphicsItem *item : { static_cast<QGraphicsItem *>(image), static_cast<QGraphicsItem *>(note),
                 static_cast<QGraphicsItem *>(pdf) }) {
            scene.addItem(item);
            item->setSelected(true);
        }
        // Mode 1 is the move mode, and the gizmo frames the three selected items.
        scene.setTransformMode(1);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        QCOMPARE(gizmo->items().size(), 3);
        const int itemsBefore = int(scene.items().size());

        gizmo->beginDrag(QPointF(100, 100));
        gizmo->updateDrag(QPointF(103, 101), Qt::AltModifier); // within 5 units: the originals move
        QCOMPARE(image->pos(), QPointF(3, 1));
        // The move from (100, 100) to (130, 110) is 40 units, past five, so the copies are made
        // here.
        gizmo->updateDrag(QPointF(130, 110), Qt::AltModifier);

        // One undo step with one child per copied item; the PDF is not copied.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Duplicate Items (Alt+Drag)"));
        // Only the image and the note are copied, giving two child commands.
        QCOMPARE(m_stack->command(0)->childCount(), 2);
        QCOMPARE(countOf<ImageItem>(scene), 2);
        QCOMPARE(countOf<NoteItem>(scene), 2);
        QCOMPARE(countOf<PDFItem>(scene), 1);
        // The originals went back to where the press found them.
        QCOMPARE(image->pos(), QPointF(0, 0));
        QCOMPARE(note->pos(), QPointF(200, 0));
        QCOMPARE(pdf->pos(), QPointF(400, 0));
        QVERIFY(!image->isSelected());

        // The copies are dragged from those places, selected and framed.
        const QList<QGraphicsObject *> copies = gizmo->items();
        QCOMPARE(copies.size(), 2);
        for (QGraphicsObject *copy : copies) {
            QVERIFY(copy != image && copy != note);
            QVERIFY(copy->isSelected());
        }
        QGraphicsObject *imageCopy = copies.at(0)->type() == ItemType::Image ? copies.at(0) : copies.at(1);
        QGraphicsObject *noteCopy = copies.at(0)->type() == ItemType::Note ? copies.at(0) : copies.at(1);
        // The copies start from the originals' places and take the whole drag, (30, 10).
        QCOMPARE(imageCopy->pos(), QPointF(30, 10));
        QCOMPARE(imageCopy->transform(), QTransform::fromScale(-1, 1));
        QCOMPARE(noteCopy->pos(), QPointF(230, 10));
        QCOMPARE(noteCopy->rotation(), 12.0);
        // The copy's z value must not exceed 900 minus the number of items before the copy.
        QVERIFY(imageCopy->zValue() <= 900 - itemsBefore);

        gizmo->updateDrag(QPointF(160, 110), Qt::AltModifier); // no second copy in one drag
        QCOMPARE(countOf<ImageItem>(scene), 2);
        // The same drag now moves the copy to (60, 10) and makes no further copy.
        QCOMPARE(imageCopy->pos(), QPointF(60, 10));
        gizmo->endDrag();
        // The drag's end adds a "Transform Items" step above the duplicate step.
        QCOMPARE(m_stack->count(), 2);
        QCOMPARE(m_stack->text(1), QStringLiteral("Transform Items"));

        m_stack->undo();
        // The first undo moves the copy back to where it was made. The second removes both copies.
        QCOMPARE(imageCopy->pos(), QPointF(0, 0));
        m_stack->undo();
        QCOMPARE(countOf<ImageItem>(scene), 1);
        QCOMPARE(countOf<NoteItem>(scene), 1);
    }

    void altDragWithoutUndoStackKeepsTheCopies()
    {
        // With no global undo stack set, the copy must still be made and kept.
        setGlobalUndoStack(nullptr);
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap(50, 50));
        scene.addItem(image);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ image });
        gizmo->dragStart(-1, QPointF(0, 0));
        gizmo->dragMove(QPointF(40, 0), Qt::AltModifier);
        gizmo->dragEnd();
        QCOMPARE(countOf<ImageItem>(scene), 2);
        // The original still returns to where the press found it.
        QCOMPARE(image->pos(), QPointF(0, 0));
    }

    // Through the scene's own pointer handling, an Alt-press on an item
    // that is not selected while another one is: in move mode the press
    // belongs to the gizmo, whose drag copies the selection; in select mode
    // the scene's Alt-press duplicate copies the pressed item. One copy each.
    void altPressMakesOneCopy_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("move mode") << 1;
        QTest::newRow("select mode") << 0;
    }

    void altPressMakesOneCopy()
    {
        QFETCH(int, mode);
        CanvasScene scene;
        auto *selected = new ImageItem(QPixmap(100, 100));
        scene.addItem(selected);
        selected->setSelected(true);
        auto *pressed = new ImageItem(QPixmap(100, 100));
        pressed->setPos(600, 0);
        scene.addItem(pressed);
        scene.setTransformMode(mode);
        // One item is selected, so the gizmo shows in both modes.
        QVERIFY(scene.selectionGizmo()->isVisible());

        const QPointF press(650, 50);
        sendMouse(scene, QEvent::GraphicsSceneMousePress, press, Qt::LeftButton, Qt::AltModifier);
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, press + QPointF(40, 30), Qt::LeftButton, Qt::AltModifier);
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, press + QPointF(40, 30), Qt::LeftButton, Qt::AltModifier);
        // The two originals plus exactly one copy make three images.
        QCOMPARE(countOf<ImageItem>(scene), 3);
        if (mode == 1) {
            // In move mode the copy is of the selection, so both originals stay where they were.
            QCOMPARE(selected->pos(), QPointF(0, 0));
            QCOMPARE(pressed->pos(), QPointF(600, 0));
        }
    }

    void palettePull()
    {
        // The maximum of 24 caps the longest pull in the steps below.
        SettingsManager::instance()->setMaxPaletteColors(24);
        CanvasScene scene;
        auto *image = new ImageItem(colourfulPixmap());
        scene.addItem(image);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(1);
        gizmo->setItems({ image });
        // Handle 9 pulls a palette out of a single image.
        QVERIFY(gizmo->handle(9)->isVisible());
        const QPointF press = gizmo->handle(9)->scenePos();

        gizmo->dragStart(9, press);
        PaletteItem *palette = nullptr;
        for (QGraphicsItem *child : image->childItems()) {
            if (child->type() == ItemType::Palette)
                palette = static_cast<PaletteItem *>(child);
        }
        QVERIFY(palette);
        // The press alone creates the palette, empty and fully transparent.
        QVERIFY(palette->colors().isEmpty());
        QCOMPARE(palette->opacity(), 0.0);

        struct Step
        {
            qreal pull;
            int colours;
        };
        // Pulls of 45 and 16 give 3 and 1 colours, zero or negative pulls give none, and 600 stops
        // at the 24 set above.
        for (const Step step : { Step { 45, 3 }, Step { 16, 1 }, Step { 0, 0 }, Step { -30, 0 }, Step { 600, 24 } }) {
            gizmo->dragMove(press + QPointF(0, step.pull), Qt::NoModifier);
            QCOMPARE(palette->colors().size(), step.colours);
            // The colours must equal the image's own palette of the same size.
            QCOMPARE(palette->colors(), image->extractPalette(step.colours));
        }
        QCOMPARE(palette->opacity(), 1.0);
        // Centred under the image, 15 units below it.
        const QRectF p = image->boundingRect();
        // For the palette, the x offset is half the image width minus half its own width, and y is
        // the image height plus 15.
        QCOMPARE(palette->pos(), QPointF(p.width() / 2 - palette->boundingRect().width() / 2, p.height() + 15));

        // An empty palette fades in over the first 40 units below the frame.
        const qreal frameBottom = gizmo->mapToScene(QPointF(0, gizmo->frameRect().bottom())).y();
        // Ten of the forty fade-in units give an opacity of 10 / 40 = 0.25.
        gizmo->dragMove(QPointF(press.x(), frameBottom + 10), Qt::NoModifier);
        QCOMPARE(palette->colors().size(), 0);
        QVERIFY(std::abs(palette->opacity() - 0.25) < 1e-9);

        // A pull of 30 leaves two colours, which the test keeps as `two`.
        gizmo->dragMove(press + QPointF(0, 30), Qt::NoModifier);
        gizmo->dragEnd();
        // One undo step for the pull, none for the image, which stayed.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Pull Palette"));
        const QList<QColor> two = palette->colors();
        const QPointF under = palette->pos();

        // The next pull starts from the palette that is there.
        gizmo->dragStart(9, press);
        // The existing two colours plus one more for a pull of 15 give three.
        gizmo->dragMove(press + QPointF(0, 15), Qt::NoModifier);
        QCOMPARE(palette->colors().size(), 3);
        gizmo->dragEnd();
        // The second pull reuses the palette rather than adding another.
        QCOMPARE(countOf<PaletteItem>(scene), 1);
        QCOMPARE(m_stack->count(), 2);

        // Undo takes the second pull back, then the palette itself; redo
        // brings both back.
        m_stack->undo();
        QCOMPARE(palette->colors(), two);
        m_stack->undo();
        QCOMPARE(countOf<PaletteItem>(scene), 0);
        // The test keeps using the same palette object after it leaves the scene, and redo returns
        // that object to the image.
        QCOMPARE(palette->scene(), nullptr);
        m_stack->redo();
        QCOMPARE(palette->parentItem(), image);
        QCOMPARE(palette->colors(), two);
        QCOMPARE(palette->opacity(), 1.0);
        QCOMPARE(palette->pos(), under);
        m_stack->redo();
        QCOMPARE(palette->colors().size(), 3);
    }

    // A press on the palette handle that pulls nothing out leaves the board
    // as it was: no palette, no undo step. Pulling an existing palette back
    // to its count changes nothing either.
    void palettePressWithoutPullLeavesNothing()
    {
        SettingsManager::instance()->setMaxPaletteColors(24);
        CanvasScene scene;
        auto *image = new ImageItem(colourfulPixmap());
        scene.addItem(image);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(0);
        gizmo->setItems({ image });
        const QPointF press = gizmo->handle(9)->scenePos();

        gizmo->dragStart(9, press);
        // Five units pull no colour, so nothing is left behind and no step is pushed.
        gizmo->dragMove(press + QPointF(0, 5), Qt::NoModifier);
        gizmo->dragEnd();
        QCOMPARE(countOf<PaletteItem>(scene), 0);
        QCOMPARE(m_stack->count(), 0);

        gizmo->dragStart(9, press);
        // A pull of 30 leaves two colours and one undo step.
        gizmo->dragMove(press + QPointF(0, 30), Qt::NoModifier);
        gizmo->dragEnd();
        QCOMPARE(m_stack->count(), 1);
        gizmo->dragStart(9, press);
        gizmo->dragMove(press + QPointF(0, 45), Qt::NoModifier);
        // Returning to the press restores the existing count, so the drag pushes no step.
        gizmo->dragMove(press, Qt::NoModifier);
        gizmo->dragEnd();
        QCOMPARE(countOf<PaletteItem>(scene), 1);
        QCOMPARE(m_stack->count(), 1);

        // Without an undo stack a pull simply stays.
        setGlobalUndoStack(nullptr);
        gizmo->dragStart(9, press);
        // With no stack the pull still changes the palette, and there is still only one palette.
        gizmo->dragMove(press + QPointF(0, 15), Qt::NoModifier);
        gizmo->dragEnd();
        QCOMPARE(countOf<PaletteItem>(scene), 1);
    }

    void palettePullFollowsANewPicture()
    {
        // The pulled colours are the picture's of the moment, also when it
        // changes in the middle of the drag.
        SettingsManager::instance()->setMaxPaletteColors(24);
        CanvasScene scene;
        auto *image = new ImageItem(colourfulPixmap());
        scene.addItem(image);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(1);
        gizmo->setItems({ image });
        const QPointF press = gizmo->handle(9)->scenePos();
        gizmo->dragStart(9, press);
        gizmo->dragMove(press + QPointF(0, 45), Qt::NoModifier);
        PaletteItem *palette = nullptr;
        for (QGraphicsItem *child : image->childItems()) {
            if (child->type() == ItemType::Palette)
                palette = static_cast<PaletteItem *>(child);
        }
        QVERIFY(palette);
        const QList<QColor> before = image->extractPalette(4);
        // A pull of 45 gives the first three colours of the four-colour palette.
        QCOMPARE(palette->colors(), before.mid(0, 3));

        QImage inverted = image->pixmap().toImage();
        inverted.invertPixels();
        image->setPixmap(QPixmap::fromImage(inverted));
        QVERIFY(image->extractPalette(4) != before);
        gizmo->dragMove(press + QPointF(0, 60), Qt::NoModifier);
        // After the picture changes, a pull of 60 gives four colours taken from the inverted
        // picture.
        QCOMPARE(palette->colors(), image->extractPalette(4));
        gizmo->dragEnd();
    }

    void palettePullNeedsOneImage()
    {
        CanvasScene scene;
        auto *note = new NoteItem(QStringLiteral("text"));
        scene.addItem(note);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ note });
        // With a note instead of an image, handle 9 pulls nothing and pushes no step.
        gizmo->dragStart(9, QPointF(0, 0));
        gizmo->dragMove(QPointF(0, 100), Qt::NoModifier);
        gizmo->dragEnd();
        QVERIFY(note->childItems().isEmpty());
        QCOMPARE(m_stack->count(), 0);
    }

    void pressAndReleaseWithoutChangePushNothing_data()
    {
        QTest::addColumn<int>("handle");
        // Covers the move (-1) and each of the nine handles.
        for (int handle = -1; handle < 9; ++handle)
            QTest::addRow("handle %d", handle) << handle;
    }

    void pressAndReleaseWithoutChangePushNothing()
    {
        QFETCH(int, handle);
        CanvasScene scene;
        Box *box = addBox(scene, QRectF(10, 10, 100, 50));
        box->setTransform(QTransform(0.5, 0.3, -0.2, 1.5, 4, 2));
        box->setScale(1.3);
        box->setRotation(8);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ box });
        // The press lands 20 right of and 10 below the centre, with no move before the release.
        gizmo->dragStart(handle, gizmo->scenePos() + QPointF(20, 10));
        gizmo->dragEnd();
        QCOMPARE(m_stack->count(), 0);
        gizmo->dragEnd(); // the handle's release after the scene's: nothing more
        QCOMPARE(m_stack->count(), 0);
    }

    void dragEndsEvenWhenNoItemWasAlive()
    {
        CanvasScene scene;
        Box *box = addBox(scene, QRectF(0, 0, 100, 100));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setMode(1);
        gizmo->setItems({ box });
        delete box; // the gizmo keeps its frame and stays visible
        QVERIFY(gizmo->isVisible());
        gizmo->beginDrag(QPointF(50, 50));
        QVERIFY(gizmo->isDragging());
        gizmo->endDrag();
        // Otherwise the scene would route every later move to the gizmo.
        QVERIFY(!gizmo->isDragging());
        QCOMPARE(gizmo->activeHandle(), -1);
    }

    void sceneRoutesMovesOnlyDuringADrag()
    {
        CanvasScene scene;
        Box *box = addBox(scene, QRectF(0, 0, 100, 100));
        box->setSelected(true);
        scene.setTransformMode(1);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        QVERIFY(gizmo->isVisible());
        // A press on the selected box in move mode starts a gizmo drag.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(50, 50), Qt::LeftButton, Qt::NoModifier);
        QVERIFY(gizmo->isDragging());
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(70, 60), Qt::LeftButton, Qt::NoModifier);
        // The move from (50, 50) to (70, 60) shifts the box by (20, 10).
        QCOMPARE(box->pos(), QPointF(20, 10));
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(70, 60), Qt::LeftButton, Qt::NoModifier);
        QVERIFY(!gizmo->isDragging());
        QCOMPARE(m_stack->count(), 1);
        // After the release a plain move must not reach the gizmo, so the box stays put.
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(200, 200), Qt::NoButton, Qt::NoModifier);
        QCOMPARE(box->pos(), QPointF(20, 10));
    }
};

VESK_TEST_MAIN(TestGizmoDrag)
#include "tst_GizmoDrag.moc"
