// SPDX-License-Identifier: MIT
#include "BoardBox.h"
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "comments/Comment.h"
#include "comments/CommentBubble.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "items/TransformCommand.h"

#include <QKeyEvent>
#include <QLineF>
#include <QRandomGenerator>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Builds a Box of the rect's size placed at the rect's top-left, so test rows can be written as
// board rectangles.
Box *addBox(QGraphicsScene &scene, const QRectF &rect)
{
    auto *box = new Box(rect.size());
    box->setPos(rect.topLeft());
    scene.addItem(box);
    return box;
}

// Tests that care pass a deliberate order here, to show that the result comes from the items'
// places and not from the order they were selected in.
template <typename Items> void selectInOrder(const Items &items)
{
    for (QGraphicsItem *item : items)
        item->setSelected(true);
}

using Operation = bool (CanvasScene::*)(QKeyEvent *);

// Runs the operation with a fresh key event. An operation that answers one
// thing and does another with the event fails the running test, whatever the
// caller then checks.
bool run(CanvasScene &scene, Operation operation, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    // A QKeyEvent starts out accepted, so it is cleared first. Otherwise an operation that leaves
    // the event alone would still look as if it had taken it.
    event.ignore();
    const bool taken = (scene.*operation)(&event);
    if (taken != event.isAccepted()) {
        QTest::qFail("the operation's answer and the event's acceptance differ", __FILE__, __LINE__);
        return false;
    }
    return taken;
}

// The whole local placement of an item. Comparing all four fields lets the undo checks catch a
// change to rotation, scale or the extra transform, not just to the position.
struct Placement
{
    QPointF pos;
    qreal rotation;
    qreal scale;
    QTransform transform;
    bool operator==(const Placement &o) const
    {
        // The comparison is exact on purpose: undo must restore the very same values, not close
        // ones.
        return pos == o.pos && rotation == o.rotation && scale == o.scale && transform == o.transform;
    }
};

Placement placementOf(const QGraphicsItem *item)
{
    return { item->pos(), item->rotation(), item->scale(), item->transform() };
}

// Tolerances for placements that go through turned or scaled parents, where exact equality cannot
// be expected.
bool near(qreal a, qreal b) { return std::abs(a - b) < 1e-6; }
bool near(const QPointF &a, const QPointF &b) { return QLineF(a, b).length() < 1e-6; }

// Counts strict overlap only, with a 1e-9 margin. Rectangles spanning 0..100 and 100..200 on x
// merely touch: 100 < 100 - 1e-9 fails, so they do not overlap.
bool overlap(const QRectF &a, const QRectF &b)
{
    return a.left() < b.right() - 1e-9 && b.left() < a.right() - 1e-9 && a.top() < b.bottom() - 1e-9
        && b.top() < a.bottom() - 1e-9;
}

} // namespace

class TestArrange : public QObject
{
    Q_OBJECT

private:
    // Commands pushed by the operations are read from this stack.
    std::unique_ptr<TestUndoStack> m_stack;

private Q_SLOTS:
    // A new stack for each test, so counts and texts start from an empty history.
    void init() { m_stack = std::make_unique<TestUndoStack>(); }

    void cleanup() { m_stack.reset(); }

    // The reference is the top item (the left one of equal tops).
    void normalize_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QRectF>("reference");
        QTest::addColumn<qreal>("referenceScale");
        QTest::addColumn<QRectF>("other");
        QTest::addColumn<qreal>("expected");
        QTest::addColumn<QString>("text");
        // Height: the reference is 200 tall at scale 1, and the other is 100 tall unscaled, so it
        // gets scale 2. Its starting scale of 3 is replaced, not multiplied.
        QTest::newRow("height") << int(Qt::Key_Left) << QRectF(0, 0, 100, 200) << 1.0 << QRectF(0, 300, 100, 100) << 2.0
                                << "Normalize Height";
        // Width: the reference is 300 wide and the other 100 wide, which gives scale 3.
        QTest::newRow("width") << int(Qt::Key_Right) << QRectF(0, 0, 300, 50) << 1.0 << QRectF(0, 300, 100, 100) << 3.0
                               << "Normalize Width";
        // Scale: the other simply takes the reference's scale of 1.5, whatever the sizes.
        QTest::newRow("scale") << int(Qt::Key_Down) << QRectF(0, 0, 10, 10) << 1.5 << QRectF(0, 300, 100, 100) << 1.5
                               << "Normalize Scale";
        // Size: the reference is 100 x 50 at scale 2, so 200 x 100 on the board. The other, 100 x
        // 100, fits at min(200/100, 100/100) = 1.
        QTest::newRow("size fits inside")
            << int(Qt::Key_Up) << QRectF(0, 0, 100, 50) << 2.0 << QRectF(0, 300, 100, 100) << 1.0 << "Normalize Size";
        // Here the other is 50 x 200: min(200/50, 100/200) = 0.5, so the height decides and the
        // proportions stay.
        QTest::newRow("size keeps proportions")
            << int(Qt::Key_Up) << QRectF(0, 0, 100, 50) << 2.0 << QRectF(0, 300, 50, 200) << 0.5 << "Normalize Size";
        // Both tops are at 0, so the one at x -50 is the reference: its height of 100 over the
        // other's 50 gives 2.
        QTest::newRow("equal tops, the left one leads") << int(Qt::Key_Left) << QRectF(-50, 0, 10, 100) << 1.0
                                                        << QRectF(500, 0, 10, 50) << 2.0 << "Normalize Height";
        // A height of 0.05 is too small to scale against, so the other keeps the scale of 3 set
        // below.
        QTest::newRow("an item below the floor keeps its scale")
            << int(Qt::Key_Left) << QRectF(0, 0, 100, 200) << 1.0 << QRectF(0, 300, 100, 0.05) << 3.0
            << "Normalize Height";
        // A reference with zero height gives no ratio, so nothing changes and the other stays at
        // 3.
        QTest::newRow("a reference without height changes no scale")
            << int(Qt::Key_Left) << QRectF(0, 0, 100, 0) << 1.0 << QRectF(0, 300, 100, 100) << 3.0
            << "Normalize Height";
    }

    void normalize()
    {
        QFETCH(int, key);
        QFETCH(QRectF, reference);
        QFETCH(qreal, referenceScale);
        QFETCH(QRectF, other);
        QFETCH(qreal, expected);
        QFETCH(QString, text);
        CanvasScene scene;
        Box *otherBox = addBox(scene, other);
        otherBox->setScale(3);
        otherBox->setTransform(QTransform::fromScale(-1, 1)); // mirrored; its top stays where it is
        Box *referenceBox = addBox(scene, reference);
        referenceBox->setScale(referenceScale);
        const Placement otherStart = placementOf(otherBox);
        // The other box is selected first, so the reference is picked by its place and not by
        // selection order.
        selectInOrder(QList<QGraphicsItem *> { otherBox, referenceBox });

        QVERIFY(run(
            scene, &CanvasScene::normalizeSelection, key, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier));
        QVERIFY(near(otherBox->scale(), expected));
        QVERIFY(near(referenceBox->scale(), referenceScale));
        // Only the scale changes; the mirroring transform is kept as it was.
        QCOMPARE(otherBox->transform(), otherStart.transform);
        // The operation records one command, named after the kind of normalize that the arrow
        // picked.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), text);

        m_stack->undo();
        // The whole placement is compared, so any position change made to keep the top in place
        // must be undone as well.
        QVERIFY(placementOf(otherBox) == otherStart);
        QCOMPARE(referenceBox->scale(), referenceScale);
    }

    void distribute_data()
    {
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<QList<qreal>>("starts");
        QTest::addColumn<QList<qreal>>("expected");
        // Each case is run along both axes with the same numbers. Boxes are 100 long along the
        // axis, so starts 0, 124, 248 mean gaps of 24. The rows expect even gaps to grow (24 to
        // 30; 25 and 30 to 40), uneven gaps to take the smallest (10 and 40 to 10), and an overlap
        // to open to 10. The first box never moves.
        const QList<std::pair<const char *, std::pair<QList<qreal>, QList<qreal>>>> cases {
            { "even gaps of 24 become 30", { { 0, 124, 248 }, { 0, 130, 260 } } },
            { "even gaps of 30 become 40", { { 0, 130, 260 }, { 0, 140, 280 } } },
            { "even gaps of 25 become 40", { { 0, 125, 250 }, { 0, 140, 280 } } },
            { "gaps of 10 and 40 close to 10", { { 0, 110, 250 }, { 0, 110, 220 } } },
            { "an even overlap of 15 opens to 10", { { 0, 85, 170 }, { 0, 110, 220 } } },
            { "selected out of order", { { 248, 0, 124 }, { 260, 0, 130 } } },
            { "within the tolerance is even", { { 0, 123, 249 }, { 0, 130, 260 } } },
        };
        for (const auto &c : cases) {
            QTest::addRow("%s, horizontal", c.first) << false << c.second.first << c.second.second;
            QTest::addRow("%s, vertical", c.first) << true << c.second.first << c.second.second;
        }
    }

    void distribute()
    {
        QFETCH(bool, vertical);
        QFETCH(QList<qreal>, starts);
        QFETCH(QList<qreal>, expected);
        CanvasScene scene;
        QList<Box *> boxes;
        for (int i = 0; i < starts.size(); ++i) {
            // 100 along the axis; the other coordinate must not change.
            const QRectF rect = vertical ? QRectF(7 * i, starts.at(i), 60, 100) : QRectF(starts.at(i), 7 * i, 100, 60);
            boxes.append(addBox(scene, rect));
        }
        selectInOrder(boxes);
        QVERIFY(run(scene, &CanvasScene::distributeSelection, vertical ? Qt::Key_Down : Qt::Key_Right,
            Qt::ControlModifier | Qt::ShiftModifier));
        for (int i = 0; i < boxes.size(); ++i) {
            const QPointF pos = boxes.at(i)->pos();
            QCOMPARE(vertical ? pos.y() : pos.x(), expected.at(i));
            QCOMPARE(vertical ? pos.x() : pos.y(), qreal(7 * i));
        }
        // The command text names the axis, which is taken from the arrow: Down for vertical, Right
        // for horizontal.
        QCOMPARE(m_stack->text(0),
            vertical ? QStringLiteral("Breathing Distribute (V)") : QStringLiteral("Breathing Distribute (H)"));
    }

    void align_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QList<QRectF>>("rects");
        QTest::addColumn<QList<QPointF>>("expected");
        const QList<QRectF> rects { QRectF(50, 0, 100, 40), QRectF(10, 100, 60, 80), QRectF(30, 300, 200, 20) };
        // Left: the smallest left edge is 10, so every x becomes 10 and every y stays.
        QTest::newRow("left") << int(Qt::Key_Left) << rects << QList<QPointF> { { 10, 0 }, { 10, 100 }, { 10, 300 } };
        // Right: the largest right edge is 30 + 200 = 230, so x becomes 230 - 100 = 130, 230 - 60
        // = 170, and 30 for the widest box.
        QTest::newRow("right") << int(Qt::Key_Right) << rects
                               << QList<QPointF> { { 130, 0 }, { 170, 100 }, { 30, 300 } };
        QTest::newRow("up") << int(Qt::Key_Up) << rects << QList<QPointF> { { 50, 0 }, { 10, 0 }, { 30, 0 } };
        // Down: the lowest bottom is 300 + 20 = 320, so y becomes 320 - 40 = 280, 320 - 80 = 240,
        // and 300.
        QTest::newRow("down") << int(Qt::Key_Down) << rects << QList<QPointF> { { 50, 280 }, { 10, 240 }, { 30, 300 } };
    }

    void align()
    {
        QFETCH(int, key);
        QFETCH(QList<QRectF>, rects);
        QFETCH(QList<QPointF>, expected);
        CanvasScene scene;
        QList<Box *> boxes;
        for (const QRectF &rect : rects)
            boxes.append(addBox(scene, rect));
        selectInOrder(boxes);
        QVERIFY(run(scene, &CanvasScene::alignSelection, key, Qt::ControlModifier));
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(boxes.at(i)->pos(), expected.at(i));
        QCOMPARE(m_stack->text(0), QStringLiteral("Align Overlap"));
    }

    // A member of a group carries its placement in its transform (position 0,
    // a transform with a shift); under a turned group a board distance is not
    // a distance in the group. Both must still move by the board distance.
    void alignMovesAChildOfATurnedGroupByTheBoardDistance()
    {
        CanvasScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        Box *member = addBox(scene, QRectF(300, 200, 80, 40));
        Box *fellow = addBox(scene, QRectF(500, 200, 80, 40));
        group->addItem(member);
        group->addItem(fellow);
        // The turn and shift are set after the members join, so both members stand turned on the
        // board.
        group->setRotation(35);
        group->setPos(40, -20);
        Box *outside = addBox(scene, QRectF(-100, 600, 50, 50));

        // The starting rectangles are measured after the turn, as board rectangles.
        const QRectF memberStart = member->sceneBoundingRect();
        const QRectF fellowStart = fellow->sceneBoundingRect();
        selectInOrder(QList<QGraphicsItem *> { member, outside });
        QVERIFY(run(scene, &CanvasScene::alignSelection, Qt::Key_Left, Qt::ControlModifier));
        const QRectF memberEnd = member->sceneBoundingRect();
        // The outside box's left edge of -100 is the target. The member's board top and size must
        // not change, which only holds if the move is made in board terms.
        QVERIFY(near(memberEnd.left(), -100));
        QVERIFY(near(memberEnd.top(), memberStart.top()));
        QVERIFY(near(memberEnd.width(), memberStart.width()));
        // The fellow is not selected and must not move, even though it shares the group.
        QVERIFY(near(fellow->sceneBoundingRect().topLeft(), fellowStart.topLeft()));
        // The member is moved within its group, not taken out of it.
        QCOMPARE(member->parentItem(), group);
    }

    void stack_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<QList<qreal>>("starts");
        QTest::addColumn<QList<qreal>>("across");
        QTest::addColumn<QList<qreal>>("expected");
        const QList<qreal> starts { 300, 500, 700 };
        const QList<qreal> together { 0, 10, 20 };
        const QList<qreal> apart { 0, 100, 200 };
        // Boxes are 100 long with a gap of 20. Left keeps the anchor at the smallest left, 300,
        // then 300 + 120 = 420 and 540.
        QTest::newRow("left") << int(Qt::Key_Left) << starts << together << QList<qreal> { 300, 420, 540 };
        // Right anchors at the largest right edge, 800: the last box stays at 700, then 700 - 120
        // = 580 and 460.
        QTest::newRow("right") << int(Qt::Key_Right) << starts << together << QList<qreal> { 460, 580, 700 };
        QTest::newRow("up") << int(Qt::Key_Up) << starts << together << QList<qreal> { 300, 420, 540 };
        QTest::newRow("down") << int(Qt::Key_Down) << starts << together << QList<qreal> { 460, 580, 700 };
        // Across positions 0, 100 and 200 with a depth of 50 never overlap, so nothing bumps and
        // every box slides all the way to the anchor.
        QTest::newRow("left, apart across") << int(Qt::Key_Left) << starts << apart << QList<qreal> { 300, 300, 300 };
        QTest::newRow("down, apart across") << int(Qt::Key_Down) << starts << apart << QList<qreal> { 700, 700, 700 };
        // The third item bumps into the first, then into the second.
        QTest::newRow("bumps twice") << int(Qt::Key_Left) << QList<qreal> { 0, 150, 400 } << together
                                     << QList<qreal> { 0, 120, 240 };
    }

    void stack()
    {
        QFETCH(int, key);
        QFETCH(QList<qreal>, starts);
        QFETCH(QList<qreal>, across);
        QFETCH(QList<qreal>, expected);
        const bool vertical = key == Qt::Key_Up || key == Qt::Key_Down;
        CanvasScene scene;
        QList<Box *> boxes;
        for (int i = 0; i < starts.size(); ++i) {
            const QRectF rect
                = vertical ? QRectF(across.at(i), starts.at(i), 50, 100) : QRectF(starts.at(i), across.at(i), 100, 50);
            boxes.append(addBox(scene, rect));
        }
        // Selected from the far end: the order of placing comes from the edges.
        selectInOrder(QList<Box *>(boxes.rbegin(), boxes.rend()));
        QVERIFY(run(scene, &CanvasScene::stackSelection, key, Qt::ShiftModifier));
        for (int i = 0; i < boxes.size(); ++i) {
            const QPointF pos = boxes.at(i)->pos();
            QCOMPARE(vertical ? pos.y() : pos.x(), expected.at(i));
            // The cross coordinate must stay where it started.
            QCOMPARE(vertical ? pos.x() : pos.y(), across.at(i));
        }
        QCOMPARE(m_stack->text(0), vertical ? QStringLiteral("Stack Vertical") : QStringLiteral("Stack Horizontal"));
    }

    // After every bump the item is checked against the placed items again
    // from the first one placed: c first meets p and goes past it, where it
    // meets q (placed before q2) and goes past q, not past q2, which would
    // have left it closer to the anchor.
    void stackChecksThePlacedItemsInPlacingOrder()
    {
        CanvasScene scene;
        Box *p = addBox(scene, QRectF(0, 0, 50, 10));
        Box *q = addBox(scene, QRectF(1, 0, 100, 10));
        Box *q2 = addBox(scene, QRectF(2, 20, 160, 10));
        Box *c = addBox(scene, QRectF(3, 0, 10, 30));
        selectInOrder(QList<Box *> { c, q2, q, p });
        QVERIFY(run(scene, &CanvasScene::stackSelection, Qt::Key_Left, Qt::ShiftModifier));
        // Trace: p stays at 0 and spans 0..50. q shares p's band and goes to 70. q2 (y 20..30)
        // meets neither and stays at 0. c is 30 tall and meets p (to 70), then q (to 190). Going
        // past q2 first would have given 180.
        QCOMPARE(p->sceneBoundingRect().left(), 0.0);
        QCOMPARE(q->sceneBoundingRect().left(), 70.0);
        QCOMPARE(q2->sceneBoundingRect().left(), 0.0);
        QCOMPARE(c->sceneBoundingRect().left(), 190.0);
    }

    // Many items of mixed sizes: after a stack no two overlap, and every item
    // stands at the anchor or 20 units past an item it would otherwise hit.
    void stackLeavesNoOverlap_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("left") << int(Qt::Key_Left);
        QTest::newRow("right") << int(Qt::Key_Right);
        QTest::newRow("up") << int(Qt::Key_Up);
        QTest::newRow("down") << int(Qt::Key_Down);
    }

    void stackLeavesNoOverlap()
    {
        QFETCH(int, key);
        CanvasScene scene;
        // A fixed seed makes the 300 boxes the same on every run.
        QRandomGenerator random(4242);
        QList<Box *> boxes;
        for (int i = 0; i < 300; ++i) {
            const QRectF rect(
                random.bounded(4000.0), random.bounded(1500.0), 20 + random.bounded(180.0), 20 + random.bounded(180.0));
            boxes.append(addBox(scene, rect));
        }
        selectInOrder(boxes);
        QVERIFY(run(scene, &CanvasScene::stackSelection, key, Qt::ShiftModifier));

        const bool horizontal = key == Qt::Key_Left || key == Qt::Key_Right;
        const bool towardsLess = key == Qt::Key_Left || key == Qt::Key_Up;
        const auto nearEdge = [&](const QRectF &r) {
            if (horizontal)
                return towardsLess ? r.left() : r.right();
            return towardsLess ? r.top() : r.bottom();
        };
        const auto farEdge = [&](const QRectF &r) {
            if (horizontal)
                return towardsLess ? r.right() : r.left();
            return towardsLess ? r.bottom() : r.top();
        };
        QList<QRectF> rects;
        for (const Box *box : std::as_const(boxes))
            rects.append(box->sceneBoundingRect());
        // After the stack some box still stands at the anchor, so the extreme near edge found here
        // is that anchor.
        qreal anchor = nearEdge(rects.first());
        for (const QRectF &r : std::as_const(rects))
            anchor = towardsLess ? std::min(anchor, nearEdge(r)) : std::max(anchor, nearEdge(r));
        // For Left, a resting item's left is another's right + 20; for Right, its right is
        // another's left - 20, hence the negative gap.
        const qreal gap = towardsLess ? 20 : -20;
        for (int i = 0; i < rects.size(); ++i) {
            // Every item must either stand at the anchor or rest exactly one gap past some other
            // item; the same loop checks every pair for overlap.
            bool resting = near(nearEdge(rects.at(i)), anchor);
            for (int j = 0; j < rects.size(); ++j) {
                if (i == j)
                    continue;
                QVERIFY2(!overlap(rects.at(i), rects.at(j)), qPrintable(QStringLiteral("%1 and %2").arg(i).arg(j)));
                resting = resting || near(nearEdge(rects.at(i)), farEdge(rects.at(j)) + gap);
            }
            QVERIFY2(resting, qPrintable(QString::number(i)));
        }
    }

    // Five items of 100 x 100 give a row width of 500: four in the first row,
    // the fifth starts the second.
    void packFiveItems()
    {
        CanvasScene scene;
        QList<Box *> boxes;
        // Scattered, in reading order; the block starts at their top-left.
        const QList<QPointF> starts { { 50, 40 }, { 400, 60 }, { 900, 80 }, { 100, 500 }, { 700, 900 } };
        for (const QPointF &start : starts)
            boxes.append(addBox(scene, QRectF(start, QSizeF(100, 100))));
        selectInOrder(boxes);
        QVERIFY(run(scene, &CanvasScene::packSelection, Qt::Key_P, Qt::AltModifier));
        const QPointF origin(50, 40);
        // Trace: each box takes 100 plus a gap of 20, so x offsets are 0, 120, 240 and 360. The
        // fourth ends at 460, within 500, and the fifth would end at 580, so it starts the next
        // row 120 lower.
        const QList<QPointF> offsets { { 0, 0 }, { 120, 0 }, { 240, 0 }, { 360, 0 }, { 0, 120 } };
        for (int i = 0; i < boxes.size(); ++i)
            QCOMPARE(boxes.at(i)->pos(), origin + offsets.at(i));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Pack Items"));
    }

    void packTallestFirstAndByBoardSize()
    {
        CanvasScene scene;
        Box *small = addBox(scene, QRectF(0, 0, 100, 100));
        Box *scaled = addBox(scene, QRectF(300, 0, 100, 100));
        scaled->setScale(2); // 200 x 200 on the board: packed at that size
        Box *turned = addBox(scene, QRectF(700, 0, 100, 50));
        turned->setRotation(90); // 50 x 100 on the board, reaching left of its position
        selectInOrder(QList<QGraphicsItem *> { small, scaled, turned });
        // Alt+Shift+O is taken as a pack as well as Alt+P.
        QVERIFY(run(scene, &CanvasScene::packSelection, Qt::Key_O, Qt::AltModifier | Qt::ShiftModifier));
        // Bounds start at (0, 0); the tallest goes first.
        QVERIFY(near(scaled->sceneBoundingRect().topLeft(), QPointF(0, 0)));
        QVERIFY(near(small->sceneBoundingRect().topLeft(), QPointF(220, 0)));
        // Trace: the scaled box is 200 tall and goes first at 0. The small one follows at 200 + 20
        // = 220, then the turned one at 220 + 100 + 20 = 340. The turned box reaches left to 650,
        // so the bounds start at x 0.
        QVERIFY(near(turned->sceneBoundingRect().topLeft(), QPointF(340, 0)));
        QVERIFY(!overlap(scaled->sceneBoundingRect(), small->sceneBoundingRect()));
    }

    // A member of a turned, scaled group and a top-level item are packed by
    // their rectangles on the board, each moved within its own parent.
    void packMixesParents()
    {
        CanvasScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        Box *member = addBox(scene, QRectF(600, 400, 100, 100));
        Box *fellow = addBox(scene, QRectF(900, 400, 100, 100));
        group->addItem(member);
        group->addItem(fellow);
        group->setRotation(30);
        group->setScale(0.5);
        Box *box = addBox(scene, QRectF(-300, -200, 150, 150));
        selectInOrder(QList<QGraphicsItem *> { member, box });

        const QRectF memberStart = member->sceneBoundingRect();
        // The packed block starts at the top-left of the union of the two board rectangles.
        const QPointF origin(std::min(memberStart.left(), -300.0), std::min(memberStart.top(), -200.0));
        QVERIFY(run(scene, &CanvasScene::packSelection, Qt::Key_P, Qt::AltModifier));
        // The taller one first, then the other 20 units to its right.
        QVERIFY(near(box->sceneBoundingRect().topLeft(), origin));
        const QRectF memberEnd = member->sceneBoundingRect();
        QVERIFY(near(memberEnd.topLeft(), origin + QPointF(150 + 20, 0)));
        QVERIFY(near(memberEnd.width(), memberStart.width()));
        QCOMPARE(member->parentItem(), group);
    }

    void packWithNothingSelectedPacksTopLevelBoardItems()
    {
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap(96, 96)); // 100 x 100 with its margin
        image->setPos(2000, 2000);
        scene.addItem(image);
        auto *note = new NoteItem(QStringLiteral("a note"));
        note->setPos(-500, 300);
        scene.addItem(note);
        auto *group = new GroupItem();
        scene.addItem(group);
        Box *member = addBox(scene, QRectF(900, 900, 100, 100));
        group->addItem(member);
        auto *drawing = new DrawingItem();
        drawing->setPos(5000, 5000);
        scene.addItem(drawing);
        Box *box = addBox(scene, QRectF(7000, 7000, 10, 10)); // not a board item kind the pack takes

        // Members are not packed themselves; the member keeps its offset within the group.
        const QPointF memberOffset = member->scenePos() - group->scenePos();
        QVERIFY(run(scene, &CanvasScene::packSelection, Qt::Key_P, Qt::AltModifier));
        QCOMPARE(m_stack->count(), 1);
        // The drawing and the Box are not among the kinds taken when nothing is selected, so both
        // keep their places.
        QCOMPARE(drawing->pos(), QPointF(5000, 5000));
        QCOMPARE(box->pos(), QPointF(7000, 7000));
        QVERIFY(near(member->scenePos() - group->scenePos(), memberOffset));
        const QList<QGraphicsItem *> packed { image, note, group };
        for (QGraphicsItem *a : packed) {
            // The note, at -500, has the smallest left edge, so no packed item may end up left of
            // it.
            QVERIFY(a->sceneBoundingRect().left() >= -500 - 1e-6);
            for (QGraphicsItem *b : packed)
                QVERIFY(a == b || !overlap(a->sceneBoundingRect(), b->sceneBoundingRect()));
        }
    }

    // One group selected, alone or with one of its members: its members are
    // packed inside it and the frame fits them at once.
    void packOneGroupPacksItsMembers_data()
    {
        QTest::addColumn<bool>("withMember");
        QTest::newRow("the group") << false;
        QTest::newRow("the group and a member") << true;
    }

    void packOneGroupPacksItsMembers()
    {
        QFETCH(bool, withMember);
        CanvasScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        QList<Box *> members;
        for (const QPointF &start : { QPointF(100, 100), QPointF(800, 150), QPointF(300, 900) }) {
            members.append(addBox(scene, QRectF(start, QSizeF(100, 100))));
            group->addItem(members.last());
        }
        group->setSelected(true);
        if (withMember)
            members.at(1)->setSelected(true);
        QVERIFY(run(scene, &CanvasScene::packSelection, Qt::Key_P, Qt::AltModifier));
        // The group is the one candidate, so its members are packed from their top-left at (100,
        // 100): 100, 220 and 340, in a single row.
        const QList<QPointF> expected { { 100, 100 }, { 220, 100 }, { 340, 100 } };
        for (int i = 0; i < members.size(); ++i) {
            QVERIFY(near(members.at(i)->sceneBoundingRect().topLeft(), expected.at(i)));
            QCOMPARE(members.at(i)->parentItem(), group);
        }
        // Refitted: 20 units of padding around the packed row.
        const QRectF frame = group->mapRectToScene(group->frameRect());
        // Trace: 100 - 20 = 80 at the top-left; 340 + 100 + 20 = 460 and 100 + 100 + 20 = 220 at
        // the bottom-right.
        QVERIFY(near(frame.topLeft(), QPointF(80, 80)));
        QVERIFY(near(frame.bottomRight(), QPointF(460, 220)));
    }

    void packOfOneCandidateOnlyTakesTheKey()
    {
        CanvasScene scene;
        Box *only = addBox(scene, QRectF(10, 10, 50, 50));
        only->setSelected(true);
        QVERIFY(run(scene, &CanvasScene::packSelection, Qt::Key_P, Qt::AltModifier));
        // A single candidate takes the key but moves nothing and records no command.
        QCOMPARE(only->pos(), QPointF(10, 10));
        QCOMPARE(m_stack->count(), 0);
    }

    void fewerThanTwoItemsOrNoArrowLeaveTheKey()
    {
        CanvasScene scene;
        Box *one = addBox(scene, QRectF(10, 10, 50, 50));
        Box *two = addBox(scene, QRectF(300, 80, 50, 50));
        one->setSelected(true);
        // Pack is left out of this list because it takes a single selected item.
        const QList<Operation> operations { &CanvasScene::normalizeSelection, &CanvasScene::distributeSelection,
            &CanvasScene::alignSelection, &CanvasScene::stackSelection };
        for (Operation operation : operations) {
            QKeyEvent event(QEvent::KeyPress, Qt::Key_Left, Qt::ControlModifier);
            event.ignore();
            // With one item selected, an arrow key is still not taken.
            QVERIFY(!(scene.*operation)(&event));
            QVERIFY(!event.isAccepted());
        }
        two->setSelected(true);
        for (Operation operation : operations) {
            // With two selected, P is not an arrow, so none of these take it.
            QKeyEvent event(QEvent::KeyPress, Qt::Key_P, Qt::ControlModifier);
            event.ignore();
            QVERIFY(!(scene.*operation)(&event));
            // A null event is also refused.
            QVERIFY(!(scene.*operation)(nullptr));
        }
        QCOMPARE(m_stack->count(), 0);
        QCOMPARE(one->pos(), QPointF(10, 10));
    }

    // Links follow their ends and bubbles their targets: selected along, they
    // are neither moved nor counted.
    void linksAndBubblesAreLeftOut()
    {
        CanvasScene scene;
        Box *a = addBox(scene, QRectF(50, 0, 100, 100));
        Box *b = addBox(scene, QRectF(10, 300, 100, 100));
        auto *link = new LinkItem(a, b);
        scene.addItem(link);
        auto comment = std::make_shared<Comment>();
        comment->id = QStringLiteral("{c}");
        comment->targetId = QStringLiteral("BOARD");
        auto *bubble = new CommentBubble(comment);
        bubble->setPos(-400, 50);
        scene.addItem(bubble);

        selectInOrder(QList<QGraphicsItem *> { a, link, bubble });
        // Only a counts among a, the link and the bubble, which is fewer than two, so the key is
        // left.
        QVERIFY(!run(scene, &CanvasScene::alignSelection, Qt::Key_Left, Qt::ControlModifier));
        b->setSelected(true);
        const QPointF linkPos = link->pos();
        QVERIFY(run(scene, &CanvasScene::alignSelection, Qt::Key_Left, Qt::ControlModifier));
        // a takes b's left edge of 10; the link and the bubble stay where they were.
        QCOMPARE(a->pos(), QPointF(10, 0));
        QCOMPARE(bubble->pos(), QPointF(-400, 50));
        QCOMPARE(link->pos(), linkPos);
        // The command records states only for the two boxes, not for the link or the bubble.
        const auto *command = static_cast<const TransformCommand *>(m_stack->command(0));
        QCOMPARE(command->afterStates().size(), 2);
    }

    // A selected item whose parent is selected too follows the parent.
    void nestedItemsFollowTheirParent()
    {
        CanvasScene scene;
        Box *parent = addBox(scene, QRectF(200, 0, 100, 100));
        auto *child = new Box(QSizeF(20, 20), parent);
        child->setPos(10, 10);
        Box *other = addBox(scene, QRectF(0, 300, 100, 100));
        selectInOrder(QList<QGraphicsItem *> { child, parent, other });
        QVERIFY(run(scene, &CanvasScene::alignSelection, Qt::Key_Left, Qt::ControlModifier));
        // The parent aligns to the other's left edge of 0; the child is moved with it and not a
        // second time, so its local position is unchanged.
        QCOMPARE(parent->pos(), QPointF(0, 0));
        QCOMPARE(child->pos(), QPointF(10, 10));
    }

    void undoRestoresThePlacement_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("key");
        QTest::newRow("normalize") << 0 << int(Qt::Key_Up);
        QTest::newRow("distribute") << 1 << int(Qt::Key_Left);
        QTest::newRow("align") << 2 << int(Qt::Key_Down);
        QTest::newRow("stack") << 3 << int(Qt::Key_Right);
        QTest::newRow("pack") << 4 << int(Qt::Key_P);
    }

    void undoRestoresThePlacement()
    {
        QFETCH(int, operation);
        QFETCH(int, key);
        // Indexed by the row's "operation" value: 0 is normalize, up to 4 for pack.
        const QList<Operation> operations { &CanvasScene::normalizeSelection, &CanvasScene::distributeSelection,
            &CanvasScene::alignSelection, &CanvasScene::stackSelection, &CanvasScene::packSelection };
        CanvasScene scene;
        Box *a = addBox(scene, QRectF(0, 0, 100, 60));
        a->setRotation(20);
        a->setScale(1.5);
        // A sheared, mirrored extra transform on top of a turn and a scale, so undo must restore
        // every part of the placement.
        a->setTransform(QTransform(1, 0.3, 0, -1, 12, 4));
        Box *b = addBox(scene, QRectF(400, 30, 80, 80));
        b->setTransform(QTransform::fromScale(2, 0.5));
        Box *c = addBox(scene, QRectF(150, 500, 60, 120));
        c->setRotation(-45);
        const QList<Box *> boxes { a, b, c };
        QList<Placement> before;
        for (Box *box : boxes)
            before.append(placementOf(box));
        selectInOrder(boxes);

        // Every operation is called with Alt alone and is still expected to act.
        QVERIFY(run(scene, operations.at(operation), key, Qt::AltModifier));
        QList<Placement> after;
        for (Box *box : boxes)
            after.append(placementOf(box));
        // The operation must have changed something, or the undo check would prove nothing.
        QVERIFY(after != before);
        QCOMPARE(m_stack->count(), 1);
        m_stack->undo();
        for (int i = 0; i < boxes.size(); ++i)
            QVERIFY(placementOf(boxes.at(i)) == before.at(i));
        // Redo must reproduce the layout exactly as first computed.
        m_stack->redo();
        for (int i = 0; i < boxes.size(); ++i)
            QVERIFY(placementOf(boxes.at(i)) == after.at(i));
    }

    // Equal sort keys are settled by the items' places, so the selection
    // order does not change the layout.
    void theSameItemsGiveTheSameLayout_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<int>("key");
        QTest::newRow("distribute") << 1 << int(Qt::Key_Right);
        QTest::newRow("stack") << 3 << int(Qt::Key_Left);
        QTest::newRow("pack") << 4 << int(Qt::Key_P);
    }

    void theSameItemsGiveTheSameLayout()
    {
        QFETCH(int, operation);
        QFETCH(int, key);
        const QList<Operation> operations { &CanvasScene::normalizeSelection, &CanvasScene::distributeSelection,
            &CanvasScene::alignSelection, &CanvasScene::stackSelection, &CanvasScene::packSelection };
        // Equal sizes, and equal left edges in pairs.
        const QList<QRectF> rects { QRectF(0, 0, 100, 100), QRectF(0, 40, 100, 100), QRectF(300, 20, 100, 100),
            QRectF(300, 90, 100, 100), QRectF(600, 10, 100, 100) };
        // Each run builds a new scene with the same boxes, so only the selection order differs
        // between runs.
        const auto layoutFor = [&](const QList<int> &order) {
            CanvasScene scene;
            QList<Box *> boxes;
            for (const QRectF &rect : rects)
                boxes.append(addBox(scene, rect));
            for (int index : order)
                boxes.at(index)->setSelected(true);
            run(scene, operations.at(operation), key, Qt::ShiftModifier);
            QList<QPointF> positions;
            for (const Box *box : std::as_const(boxes))
                positions.append(box->pos());
            return positions;
        };
        const QList<QPointF> forward = layoutFor({ 0, 1, 2, 3, 4 });
        // Reversed, swapped in pairs and shuffled orders must all give the first layout.
        QCOMPARE(layoutFor({ 4, 3, 2, 1, 0 }), forward);
        QCOMPARE(layoutFor({ 1, 0, 3, 2, 4 }), forward);
        QCOMPARE(layoutFor({ 2, 4, 0, 3, 1 }), forward);
    }

    void withoutUndoStackTheChangeStays()
    {
        // With no global stack set, the change is still made, and nothing is recorded in the
        // test's stack.
        setGlobalUndoStack(nullptr);
        CanvasScene scene;
        Box *a = addBox(scene, QRectF(50, 0, 100, 100));
        Box *b = addBox(scene, QRectF(10, 300, 100, 100));
        selectInOrder(QList<QGraphicsItem *> { a, b });
        QVERIFY(run(scene, &CanvasScene::alignSelection, Qt::Key_Left, Qt::ControlModifier));
        QCOMPARE(a->pos(), QPointF(10, 0));
        QCOMPARE(m_stack->count(), 0);
    }

    void theGizmoFollows()
    {
        CanvasScene scene;
        Box *a = addBox(scene, QRectF(50, 0, 100, 100));
        Box *b = addBox(scene, QRectF(300, 300, 100, 100));
        selectInOrder(QList<QGraphicsItem *> { a, b });
        SelectionGizmo *gizmo = scene.selectionGizmo();
        QVERIFY(gizmo->isVisible());
        QVERIFY(run(scene, &CanvasScene::alignSelection, Qt::Key_Up, Qt::ControlModifier));
        // a moves up to 0 beside b; the union is (50, 0) to (400, 100), and the gizmo's frame must
        // match it exactly.
        QCOMPARE(gizmo->mapRectToScene(gizmo->frameRect()), QRectF(50, 0, 350, 100));
    }
};

VESK_TEST_MAIN(TestArrange)
#include "tst_Arrange.moc"
