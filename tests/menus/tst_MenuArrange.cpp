// SPDX-License-Identifier: MIT
#include "BoardBox.h"
#include "MenuSearch.h"
#include "MessageCapture.h"
#include "TestUndoStack.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/SelectionWheel.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentBubble.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"

#include <QLineF>
#include <QMenu>
#include <QSignalSpy>
#include <QUndoStack>

#include <cmath>

namespace {

// Builds a Box the size of rect, places its top-left corner at rect's corner, sets its z and hands
// it to the scene, which owns it from then on; tests that delete a box themselves take it off the
// scene that way.
Box *addBox(QGraphicsScene &scene, const QRectF &rect, qreal z = 0)
{
    auto *box = new Box(rect.size());
    box->setPos(rect.topLeft());
    box->setZValue(z);
    scene.addItem(box);
    return box;
}

// Exact QCOMPARE fails on positions that pass through rotations and scaling, so those checks allow
// a difference below 1e-6.
bool near(qreal a, qreal b) { return std::abs(a - b) < 1e-6; }

// The items' ranks from their z values: the item at index i of the result
// is the one of rank i, when every z is 900 minus a distinct rank.
QList<int> ranksOf(const QList<QGraphicsItem *> &items)
{
    // Example: z values 900, 898, 899 give ranks 0, 2, 1, so order becomes {0, 2, 1}. Two items
    // with the same z leave a slot at -1, which makes the comparison fail.
    QList<int> order(items.size(), -1);
    for (int i = 0; i < items.size(); ++i) {
        const qreal rank = 900 - items.at(i)->zValue();
        // A z that is not a whole rank inside the list would index out of range, so the empty list
        // is returned and the caller's QCOMPARE fails instead.
        if (rank < 0 || rank >= items.size() || rank != std::floor(rank))
            return {};
        order[int(rank)] = i;
    }
    return order;
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies rows that the slot of
// the same name reads with QFETCH.
class TestMenuArrange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Five items whose z values are out of order (equal values settled by
    // the order they were added, the later on top): the operation ranks them
    // by what the board shows, moves the chosen ones and writes 900 down to
    // 896. The rows name the items by their rank before.
    void stacking_data()
    {
        // The operation word picks one of the four ContextMenuManager calls in stacking(); chosen
        // and ranking hold items by their rank before.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<int>>("chosen");
        QTest::addColumn<QList<int>>("ranking");
        // ranking lists, from top to bottom, the rank each item had before. Here items 1 and 3
        // rise above the rest in their old order, and 0, 2, 4 follow.
        QTest::newRow("to front: second and fourth") << "front" << QList<int> { 1, 3 } << QList<int> { 1, 3, 0, 2, 4 };
        QTest::newRow("to front: the top one") << "front" << QList<int> { 0 } << QList<int> { 0, 1, 2, 3, 4 };
        QTest::newRow("to back: second and fourth") << "back" << QList<int> { 1, 3 } << QList<int> { 0, 2, 4, 1, 3 };
        // Item 0 is already on top, yet the expected result still puts item 1 above it.
        QTest::newRow("forward: the two topmost swap")
            << "forward" << QList<int> { 0, 1 } << QList<int> { 1, 0, 2, 3, 4 };
        // Each chosen item trades places with the unchosen one just above it: 2 with 1, and 4 with
        // 3.
        QTest::newRow("forward: third and fifth") << "forward" << QList<int> { 2, 4 } << QList<int> { 0, 2, 1, 4, 3 };
        QTest::newRow("backward: the two lowest swap")
            << "backward" << QList<int> { 3, 4 } << QList<int> { 0, 1, 2, 4, 3 };
        QTest::newRow("backward: first and third") << "backward" << QList<int> { 0, 2 } << QList<int> { 1, 0, 3, 2, 4 };
    }

    void stacking()
    {
        QFETCH(QString, operation);
        QFETCH(QList<int>, chosen);
        QFETCH(QList<int>, ranking);
        CanvasScene scene;
        // Ranks 0 to 4: z 50; 20 added after 20; -1; -7.
        QList<QGraphicsItem *> items(5);
        // Boxes are added in an order unlike their ranks, so each rank comes from z and, for the
        // two at 20, from which was added later.
        items[4] = addBox(scene, QRectF(0, 0, 10, 10), -7);
        items[2] = addBox(scene, QRectF(0, 0, 10, 10), 20);
        items[1] = addBox(scene, QRectF(0, 0, 10, 10), 20);
        items[0] = addBox(scene, QRectF(0, 0, 10, 10), 50);
        items[3] = addBox(scene, QRectF(0, 0, 10, 10), -1);
        QList<QGraphicsItem *> list;
        for (int rank : chosen)
            list.append(items.at(rank));
        ContextMenuManager *manager = scene.contextMenuManager();
        // Every operation is expected to emit hierarchyModified exactly once, however many items
        // it moves.
        QSignalSpy hierarchy(&scene, &CanvasScene::hierarchyModified);

        if (operation == "front")
            manager->bringToFront(list);
        else if (operation == "back")
            manager->sendToBack(list);
        else if (operation == "forward")
            manager->bringForward(list);
        else
            manager->sendBackward(list);

        // ranksOf succeeds only if the five z values were rewritten to exactly 900 down to 896.
        QCOMPARE(ranksOf(items), ranking);
        QCOMPARE(hierarchy.size(), 1);
        // Saved boards keep no stacking order: nothing to ask about at close.
        QVERIFY(!scene.isModified());
        // The chosen items end up selected; the others as they were.
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items.at(i)->isSelected(), chosen.contains(i));
        // The tools stay above the board.
        QCOMPARE(scene.selectionGizmo()->zValue(), 10000.0);
        QCOMPARE(scene.selectionWheel()->zValue(), 9999.0);
        // The stacking operations ran with no global undo stack present.
        QVERIFY(!globalUndoStack());
    }

    // The shortcuts pass no list: the selection is moved. A list that is
    // empty while nothing is selected changes nothing but the first log line.
    void stackingTakesTheSelection()
    {
        CanvasScene scene;
        // Both boxes already hold the z values the ranking writes, 899 and 900, so any change
        // below comes from a reorder.
        Box *low = addBox(scene, QRectF(0, 0, 10, 10), 900 - 1);
        Box *high = addBox(scene, QRectF(0, 0, 10, 10), 900);
        ContextMenuManager *manager = scene.contextMenuManager();
        {
            MessageCapture log;
            // With nothing selected and no list, the log reports 0 items and both z values stay as
            // they were.
            manager->bringToFront();
            QCOMPARE(log.lines(), QStringList { QStringLiteral("ARRANGE: BringToFront called for 0 items.") });
        }
        QCOMPARE(high->zValue(), 900.0);
        QCOMPARE(low->zValue(), 899.0);

        low->setSelected(true);
        MessageCapture log;
        manager->bringToFront();
        QCOMPARE(low->zValue(), 900.0);
        QCOMPARE(high->zValue(), 899.0);
        // One call writes its "called for" line once, so a second pass over the items would show
        // up as a higher count.
        QCOMPARE(log.count(QStringLiteral("ARRANGE: BringToFront called for 1 items.")), 1);
        // Two boxes, the wheel is no part of the order.
        QCOMPARE(log.count(QStringLiteral("ARRANGE: Current scene has 2 top-level assets.")), 1);
        QCOMPARE(log.count(QStringLiteral("ARRANGE: Asset")), 1);
        // Rank 0 is written as z 900, the top of the ranking.
        QVERIFY(log.contains(QStringLiteral("pushed to Rank 0 (Z: 900 )")));

        // low stays selected, so each shortcut acts on it. With only two boxes, to back and
        // backward both leave it at 899, and to front and forward both put it at 900.
        manager->sendToBack();
        QCOMPARE(low->zValue(), 899.0);
        manager->bringForward();
        QCOMPARE(low->zValue(), 900.0);
        manager->sendBackward();
        QCOMPARE(low->zValue(), 899.0);
    }

    // A comment bubble takes a rank like any item; an image brought to the
    // front goes above it.
    void commentBubblesAreRanked()
    {
        CanvasScene scene;
        // The image starts at 899, below the bubble's 2000.
        auto *image = new ImageItem(QPixmap(20, 20));
        scene.addItem(image);
        image->setZValue(899);
        AddCommentOperation add;
        add.commentId = QStringLiteral("{c1}");
        add.targetId = QStringLiteral("BOARD");
        add.content = QStringLiteral("hello");
        add.position = QPointF(5, 5);
        // apply() on the scene must report success before the bubble can be looked up by its id.
        QVERIFY(add.apply(&scene));
        CommentBubble *bubble = scene.commentBubble(QStringLiteral("{c1}"));
        QVERIFY(bubble);
        QCOMPARE(bubble->zValue(), 2000.0);

        // The bubble is re-ranked with the other items instead of keeping 2000. It drops to 899,
        // under the image that was brought to the front.
        scene.contextMenuManager()->bringToFront({ image });
        QCOMPARE(image->zValue(), 900.0);
        QCOMPARE(bubble->zValue(), 899.0);
    }

    // Members of a group are ordered among the group's children; the board's
    // top level is ranked as always.
    void membersMoveAmongTheirSiblings()
    {
        CanvasScene scene;
        // At the top level the group (z 5) lies above the free box (z 3). Inside the group the
        // members get z 880, 879, 878, so ranks 0, 1, 2.
        Box *free = addBox(scene, QRectF(0, 0, 10, 10), 3);
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setZValue(5);
        QList<QGraphicsItem *> members;
        for (int i = 0; i < 3; ++i) {
            Box *member = addBox(scene, QRectF(20 * i, 0, 10, 10), 880 - i);
            group->addItem(member);
            members.append(member);
        }
        ContextMenuManager *manager = scene.contextMenuManager();

        // Member 0 goes below its siblings: {1, 2, 0}. The top level is still rewritten, so the
        // group takes 900 and the free box 899.
        manager->sendToBack({ members.at(0) });
        QCOMPARE(ranksOf(members), (QList<int> { 1, 2, 0 }));
        QCOMPARE(group->zValue(), 900.0);
        QCOMPARE(free->zValue(), 899.0);

        // Member 0 trades places with member 2 just above it, giving {1, 0, 2}.
        manager->bringForward({ members.at(0) });
        QCOMPARE(ranksOf(members), (QList<int> { 1, 0, 2 }));
        // Members 0 and 2 rise to the top in their old order, and member 1 is left last.
        manager->bringToFront({ members.at(0), members.at(2) });
        QCOMPARE(ranksOf(members), (QList<int> { 0, 2, 1 }));
        // The group itself and a member at once: each in its own order.
        manager->sendBackward({ group, members.at(1) });
        QCOMPARE(group->zValue(), 899.0);
        QCOMPARE(free->zValue(), 900.0);
        // The member was the lowest already.
        QCOMPARE(ranksOf(members), (QList<int> { 0, 2, 1 }));
    }

    // The submenu's entries act on the items it was built for, and skip
    // those that left the board since.
    void stackingSubmenu()
    {
        CanvasScene scene;
        // The boxes start ranked a, b, c from the top.
        Box *a = addBox(scene, QRectF(0, 0, 10, 10), 900);
        Box *b = addBox(scene, QRectF(0, 0, 10, 10), 899);
        Box *c = addBox(scene, QRectF(0, 0, 10, 10), 898);
        ContextMenuManager *manager = scene.contextMenuManager();
        QMenu parent;
        b->setSelected(true);
        c->setSelected(true);
        // The menu is built while b and c are selected. The selection then changes to a, and the
        // trigger still moves b and c, not a.
        QMenu *stacking = manager->createStackingOrderMenu(&parent);
        QCOMPARE(stacking->title(), QStringLiteral("Stacking Order"));
        scene.clearSelection();
        a->setSelected(true);
        findAction(stacking, QStringLiteral("Bring to Front"))->trigger();
        QCOMPARE(b->zValue(), 900.0);
        QCOMPARE(c->zValue(), 899.0);
        QCOMPARE(a->zValue(), 898.0);

        // With b and c gone, Send to Back finds nothing to move. a keeps 898 and no
        // hierarchyModified is emitted.
        delete b;
        delete c;
        QSignalSpy hierarchy(&scene, &CanvasScene::hierarchyModified);
        findAction(stacking, QStringLiteral("Send to Back"))->trigger();
        QCOMPARE(hierarchy.size(), 0);
        QCOMPARE(a->zValue(), 898.0);
    }

    // Align and distribute from the menus: the numbers of the board, one
    // undo step named after the mode, and the items' own transforms kept.
    void alignAndDistribute_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<QRectF>>("rects");
        QTest::addColumn<QList<QPointF>>("expected"); // top-left corners on the board afterwards
        // The three rects span x 10 to 260 and y 0 to 130.
        const QList<QRectF> three { QRectF(10, 0, 20, 10), QRectF(50, 40, 40, 20), QRectF(200, 100, 60, 30) };
        QTest::newRow("left") << "align"
                              << "left" << three << QList<QPointF> { { 10, 0 }, { 10, 40 }, { 10, 100 } };
        // The shared centre x is (10 + 260) / 2 = 135, so the widths 20, 40, 60 give left edges
        // 125, 115, 105.
        QTest::newRow("center") << "align"
                                << "center" << three << QList<QPointF> { { 125, 0 }, { 115, 40 }, { 105, 100 } };
        // Right edges meet at 260: 260 - 20 = 240, 260 - 40 = 220, 260 - 60 = 200.
        QTest::newRow("right") << "align"
                               << "right" << three << QList<QPointF> { { 240, 0 }, { 220, 40 }, { 200, 100 } };
        QTest::newRow("top") << "align"
                             << "top" << three << QList<QPointF> { { 10, 0 }, { 50, 0 }, { 200, 0 } };
        // The shared centre y is 65; heights 10, 20, 30 give tops 60, 55, 50.
        QTest::newRow("middle") << "align"
                                << "middle" << three << QList<QPointF> { { 10, 60 }, { 50, 55 }, { 200, 50 } };
        // Bottoms meet at 130, so tops are 130 minus each height.
        QTest::newRow("bottom") << "align"
                                << "bottom" << three << QList<QPointF> { { 10, 120 }, { 50, 110 }, { 200, 100 } };
        // Three items 100 wide, each on its own y, so only the x spacing changes.
        const auto row = [](qreal a, qreal b, qreal c) {
            return QList<QRectF> { QRectF(a, 0, 100, 10), QRectF(b, 30, 100, 10), QRectF(c, 60, 100, 10) };
        };
        // The first item stays put and each later one starts after the previous one plus the new
        // gap: 0, 100 + 60 = 160, 260 + 60 = 320.
        QTest::newRow("even gaps of 50 widen to 60")
            << "distribute"
            << "horizontal" << row(0, 150, 300) << QList<QPointF> { { 0, 0 }, { 160, 30 }, { 320, 60 } };
        // Uneven gaps are expected to become gaps of 10: 0, 110, 220.
        QTest::newRow("gaps of 30 and 70 close to 10")
            << "distribute"
            << "horizontal" << row(0, 130, 300) << QList<QPointF> { { 0, 0 }, { 110, 30 }, { 220, 60 } };
        QTest::newRow("even gaps of 24 become 30")
            << "distribute"
            << "horizontal" << row(0, 124, 248) << QList<QPointF> { { 0, 0 }, { 130, 30 }, { 260, 60 } };
        QTest::newRow("even gaps of 25 become 40")
            << "distribute"
            << "horizontal" << row(0, 125, 250) << QList<QPointF> { { 0, 0 }, { 140, 30 }, { 280, 60 } };
        QTest::newRow("an even overlap of 20 opens to 10")
            << "distribute"
            << "horizontal" << row(0, 80, 160) << QList<QPointF> { { 0, 0 }, { 110, 30 }, { 220, 60 } };
        // Items are spaced by where they lie, not by list order. The one at 0 stays, and the ones
        // at 150 and 300 move to 160 and 320.
        QTest::newRow("listed out of order")
            << "distribute"
            << "horizontal" << row(300, 0, 150) << QList<QPointF> { { 320, 0 }, { 0, 30 }, { 160, 60 } };
        QTest::newRow("two items: their gap of 33 becomes 40")
            << "distribute"
            << "horizontal" << QList<QRectF> { QRectF(0, 0, 100, 10), QRectF(133, 0, 100, 10) }
            << QList<QPointF> { { 0, 0 }, { 140, 0 } };
        QTest::newRow("vertical") << "distribute"
                                  << "vertical"
                                  << QList<QRectF> { QRectF(0, 0, 10, 100), QRectF(20, 150, 10, 100),
                                         QRectF(40, 300, 10, 100) }
                                  << QList<QPointF> { { 0, 0 }, { 20, 160 }, { 40, 320 } };
        // An unrecognised mode word spaces items vertically. The gaps of 30 and 70 become 10,
        // giving tops 0, 110, 220.
        QTest::newRow("any other word is vertical")
            << "distribute"
            << "sideways" << QList<QRectF> { QRectF(0, 0, 10, 100), QRectF(20, 130, 10, 100), QRectF(40, 300, 10, 100) }
            << QList<QPointF> { { 0, 0 }, { 20, 110 }, { 40, 220 } };
    }

    void alignAndDistribute()
    {
        QFETCH(QString, operation);
        QFETCH(QString, mode);
        QFETCH(QList<QRectF>, rects);
        QFETCH(QList<QPointF>, expected);
        TestUndoStack stack;
        CanvasScene scene;
        QList<QGraphicsItem *> items;
        for (const QRectF &rect : rects)
            items.append(addBox(scene, rect));
        // The first one mirrored in place: its transform is its own.
        items.first()->setTransform(QTransform(-1, 0, 0, 1, rects.first().width(), 0));
        QCOMPARE(items.first()->sceneBoundingRect(), rects.first());
        const QTransform mirror = items.first()->transform();
        QList<QPointF> starts;
        for (const QGraphicsItem *item : std::as_const(items))
            starts.append(item->pos());

        ContextMenuManager *manager = scene.contextMenuManager();
        if (operation == "align")
            manager->alignItems(items, mode);
        else
            manager->distributeItems(items, mode);

        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items.at(i)->sceneBoundingRect().topLeft(), expected.at(i));
        // All moves together form one step whose text is "Align " or "Distribute " followed by the
        // mode word.
        QCOMPARE(stack.count(), 1);
        QCOMPARE(
            stack.text(0), (operation == "align" ? QStringLiteral("Align ") : QStringLiteral("Distribute ")) + mode);
        QCOMPARE(items.first()->transform(), mirror);

        // Undo must bring back each start position, and redo must land every item on its expected
        // corner again.
        stack.undo();
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items.at(i)->pos(), starts.at(i));
        QCOMPARE(items.first()->transform(), mirror);
        stack.redo();
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(items.at(i)->sceneBoundingRect().topLeft(), expected.at(i));
    }

    // Nothing to do: fewer than two items, an unknown mode, items whose
    // ancestor is listed too (they follow it), links of tools.
    void alignNeedsTwoItems()
    {
        TestUndoStack stack;
        CanvasScene scene;
        Box *a = addBox(scene, QRectF(0, 0, 10, 10));
        Box *b = addBox(scene, QRectF(50, 50, 10, 10));
        auto *group = new GroupItem();
        scene.addItem(group);
        Box *member = addBox(scene, QRectF(300, 300, 10, 10));
        group->addItem(member);
        ContextMenuManager *manager = scene.contextMenuManager();

        // Each of these five calls is expected to do nothing and push no undo step.
        manager->alignItems({ a }, QStringLiteral("left"));
        manager->distributeItems({ a }, QStringLiteral("horizontal"));
        manager->alignItems({ a, b }, QStringLiteral("diagonal"));
        // The member's ancestor is listed too, so only the group counts and it has nothing to
        // align with.
        manager->alignItems({ group, member }, QStringLiteral("left"));
        // The gizmo is not counted, which leaves a single item.
        manager->alignItems({ a, scene.selectionGizmo() }, QStringLiteral("left"));
        QCOMPARE(stack.count(), 0);
        QCOMPARE(b->pos(), QPointF(50, 50));
        QCOMPARE(member->sceneBoundingRect().topLeft(), QPointF(300, 300));

        // The group carries its member along; the member is not moved twice.
        const QPointF groupBefore = group->sceneBoundingRect().topLeft();
        const QPointF memberBefore = member->sceneBoundingRect().topLeft();
        // The member is dropped because its group is listed. The group's left edge moves to a's,
        // and the member moves by the same amount.
        manager->alignItems({ a, group, member }, QStringLiteral("left"));
        QCOMPARE(stack.count(), 1);
        QCOMPARE(group->sceneBoundingRect().left(), a->sceneBoundingRect().left());
        QCOMPARE(
            member->sceneBoundingRect().topLeft() - memberBefore, group->sceneBoundingRect().topLeft() - groupBefore);
    }

    // An item inside a turned and scaled group moves by the distance on the
    // board, mapped into the group.
    void alignInsideATurnedParent_data()
    {
        QTest::addColumn<qreal>("rotation");
        QTest::addColumn<qreal>("scale");
        QTest::newRow("turned a quarter") << 90.0 << 1.0;
        QTest::newRow("scaled twice") << 0.0 << 2.0;
        QTest::newRow("turned and scaled") << 30.0 << 0.5;
    }

    void alignInsideATurnedParent()
    {
        QFETCH(qreal, rotation);
        QFETCH(qreal, scale);
        TestUndoStack stack;
        CanvasScene scene;
        // The free box is the leftmost item on the board, at x -200.
        Box *free = addBox(scene, QRectF(-200, -150, 30, 30));
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setPos(400, 300);
        // The member is placed by its board rect before it joins the group. The group is turned
        // and scaled afterwards, so the member's board rect changes.
        Box *member = addBox(scene, QRectF(450, 320, 40, 20));
        group->addItem(member);
        group->setRotation(rotation);
        group->setScale(scale);
        const QRectF memberBefore = member->sceneBoundingRect();
        const QPointF posBefore = member->pos();

        // The board distance of -200 minus the member's left edge is mapped into the group. The
        // member stays in the group, and its board top must not change.
        scene.contextMenuManager()->alignItems({ free, member }, QStringLiteral("left"));
        QVERIFY(near(member->sceneBoundingRect().left(), -200));
        QVERIFY(near(member->sceneBoundingRect().top(), memberBefore.top()));
        QCOMPARE(member->parentItem(), group);
        QCOMPARE(free->pos(), QPointF(-200, -150));

        // A second step moves the free box so that its bottom on the board matches the member's
        // bottom.
        scene.contextMenuManager()->alignItems({ free, member }, QStringLiteral("bottom"));
        QVERIFY(near(free->sceneBoundingRect().bottom(), member->sceneBoundingRect().bottom()));

        // Two undos reverse both steps, restoring both positions.
        stack.undo();
        stack.undo();
        QCOMPARE(member->pos(), posBefore);
        QCOMPARE(free->pos(), QPointF(-200, -150));
    }
};

VESK_TEST_MAIN(TestMenuArrange)
#include "tst_MenuArrange.moc"
