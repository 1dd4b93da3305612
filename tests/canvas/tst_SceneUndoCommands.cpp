// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TransformCompare.h"

#include "canvas/AddCommentCommand.h"
#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/ChangeGroupColorCommand.h"
#include "canvas/ChangeParentCommand.h"
#include "canvas/CropCommand.h"
#include "canvas/EraseStrokeCommand.h"
#include "canvas/ExtractItemsCommand.h"
#include "canvas/GroupCommand.h"
#include "canvas/LinkCommand.h"
#include "canvas/LockCommand.h"
#include "canvas/ReverseLinksCommand.h"
#include "canvas/UngroupCommand.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"

#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QUndoStack>

#include <functional>

namespace {

// Builds a 40 by 30 image item and adds it to the scene before placing it, so the position,
// rotation and scale are its own top-level values in scene coordinates; callers that nest it later
// do so with the placement already set.
ImageItem *image(QGraphicsScene &scene, const QPointF &pos, qreal rotation = 0, qreal scale = 1)
{
    auto *item = new ImageItem(QPixmap(40, 30));
    scene.addItem(item);
    item->setPos(pos);
    item->setRotation(rotation);
    item->setScale(scale);
    return item;
}

// A board of named items: a group G moved, turned 30 degrees and scaled
// 1.5, holding images A and B and an inner group I (turned 10 degrees) that
// holds image C; top-level images D and E with placements of their own.
struct Board
{
    // The scene is declared before the map, so it is built first and destroyed last; the map's
    // QPointers are gone before the scene deletes the items it still holds.
    CanvasScene scene;
    // QPointer entries turn null once an item is deleted, for example by a command cleaning up
    // what it took off the board; snapshot and operator[] then see null instead of a dangling
    // pointer.
    QMap<QString, QPointer<QGraphicsObject>> items;

    Board()
    {
        // The nesting is built first and the groups are turned, moved and scaled afterwards, so
        // each member's scene placement includes every enclosing group's transform. For C this
        // means its own -20 degrees, then I's 10 degrees, then G's 30 degrees and 1.5 scale.
        auto *g = new GroupItem();
        scene.addItem(g);
        auto *a = image(scene, QPointF(10, 10), 5, 1.2);
        auto *b = image(scene, QPointF(80, 40));
        auto *i = new GroupItem();
        scene.addItem(i);
        auto *c = image(scene, QPointF(30, 120), -20, 0.8);
        i->addItem(c);
        i->setRotation(10);
        g->addItem(a);
        g->addItem(b);
        g->addItem(i);
        g->setPos(200, 100);
        g->setRotation(30);
        g->setScale(1.5);
        auto *d = image(scene, QPointF(-300, 50), 45, 2);
        auto *e = image(scene, QPointF(-100, -200), 0, 0.5);
        // D and E get high, distinct z values, so the top-level items have a stacking order of
        // their own apart from the group members at the default z.
        d->setZValue(900);
        e->setZValue(899);
        items = { { "G", g }, { "A", a }, { "B", b }, { "I", i }, { "C", c }, { "D", d }, { "E", e } };
    }

    // Returns null both for an unknown name and for an item that has been deleted, because
    // QMap::value yields a default-constructed QPointer.
    QGraphicsObject *operator[](const char *name) const { return items.value(QLatin1String(name)); }

    // A record of one item at one moment: its direct parent, its full scene transform, and whether
    // it is on any scene at all.
    struct State
    {
        QGraphicsItem *parent = nullptr;
        QTransform sceneTransform;
        bool onBoard = false;
    };

    // Deleted items are left out of the map. Items that only left the scene stay in it with
    // onBoard false, so difference can tell "removed" apart from "moved".
    QMap<QString, State> snapshot() const
    {
        QMap<QString, State> states;
        for (auto it = items.cbegin(); it != items.cend(); ++it) {
            if (it.value())
                states.insert(
                    it.key(), { it.value()->parentItem(), it.value()->sceneTransform(), bool(it.value()->scene()) });
        }
        return states;
    }
};

// Compares parents and on-screen placement of every item that is on the board in both.
QString difference(const QMap<QString, Board::State> &actual, const QMap<QString, Board::State> &expected)
{
    // Only the keys of expected are checked. A key missing from actual reads as a default State
    // with onBoard false, so a deleted item counts as "off the board". The first mismatch is
    // returned as text so QCOMPARE against an empty string prints which item failed and how.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        const Board::State now = actual.value(it.key());
        if (now.onBoard != it->onBoard)
            return it.key() + QStringLiteral(": on board differs");
        // Parent and placement of an item off the board are not compared, because neither is
        // visible there.
        if (!now.onBoard)
            continue;
        if (now.parent != it->parent)
            return it.key() + QStringLiteral(": parent differs");
        // Scene transforms go through nearlyEqual rather than ==, because undo and redo recompute
        // local transforms from rotated and scaled parents and pick up rounding error.
        if (!nearlyEqual(now.sceneTransform, it->sceneTransform))
            return it.key() + QStringLiteral(": placement differs");
    }
    return QString();
}

// An unknown or deleted name adds a null pointer instead of being skipped, so the list always has
// one entry per name and keeps their order.
QList<QGraphicsItem *> list(const Board &board, const QStringList &names)
{
    QList<QGraphicsItem *> result;
    for (const QString &name : names)
        result.append(board.items.value(name));
    return result;
}

// A look for a stroke.
void paintStroke(DrawingItem *stroke, const QColor &color)
{
    // Sets the colour before drawing an L-shaped polyline in local coordinates: right 60 to the
    // corner at (60, 0), then down 40. eraseUndoneAndRedone aims its eraser at that corner.
    stroke->setColor(color);
    stroke->addPoint(QPointF(0, 0));
    stroke->addPoint(QPointF(60, 0));
    stroke->addPoint(QPointF(60, 40));
}

} // namespace

// Each test builds its own scene and QUndoStack. Commands act on push, because QUndoStack::push
// calls redo, and the stack deletes them on clear, on destruction, or when a later push discards
// undone commands.
class TestSceneUndoCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Every command that moves items into or out of parents leaves every item
    // where it is on screen; undo gives back every parent and placement, and
    // redo repeats the first result exactly.
    void placementRoundTrip_data()
    {
        // Selects which command is built in placementRoundTrip; the other columns are read against
        // it.
        QTest::addColumn<QString>("command");
        // Names of Board items handed to the command, in this order; ungroup rows name the group's
        // members instead.
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("newParent"); // expected parent of the named items after redo ("" top level, "new")
        // A and C come from two different nesting levels and D and E from the top level, so the
        // new group must absorb four different parent transforms.
        QTest::newRow("group into a new group") << "group" << QStringList { "D", "E", "A", "C" } << "new";
        QTest::newRow("group into the turned group") << "groupExisting" << QStringList { "D", "E", "C" } << "G";
        QTest::newRow("extract from nested groups") << "extract" << QStringList { "C", "A", "D" } << "";
        QTest::newRow("ungroup") << "ungroup" << QStringList { "A", "B", "I" } << "";
        QTest::newRow("ungroup the inner group") << "ungroupInner" << QStringList { "C" } << "";
        // A is an image, not a group, so this row checks that an ordinary item can serve as a
        // parent.
        QTest::newRow("parent link to a member") << "parent" << QStringList { "D", "E", "C" } << "A";
        QTest::newRow("parent link to the group") << "parentGroup" << QStringList { "D", "C" } << "G";
        QTest::newRow("detach") << "detach" << QStringList { "A", "C", "I" } << "";
    }

    // The test takes the state before the push, runs the command through push, and then checks the
    // named items' new parent and that nothing moved on screen. It then undoes and redoes twice,
    // comparing against the first two snapshots.
    void placementRoundTrip()
    {
        QFETCH(QString, command);
        QFETCH(QStringList, names);
        QFETCH(QString, newParent);

        Board board;
        QUndoStack stack;
        // Taken before any command is made, because GroupCommand builds its group in the
        // constructor.
        const auto before = board.snapshot();
        const QList<QGraphicsItem *> items = list(board, names);
        // Only the "group" row creates a group that the Board does not know, so its pointer is
        // kept for the expected parent; every other row leaves it null and never uses it.
        GroupCommand *group = nullptr;
        if (command == QLatin1String("group")) {
            group = new GroupCommand(&board.scene, items);
            stack.push(group);
        } else if (command == QLatin1String("groupExisting")) {
            stack.push(new GroupCommand(&board.scene, items, nullptr, static_cast<GroupItem *>(board["G"])));
        } else if (command == QLatin1String("extract")) {
            stack.push(new ExtractItemsCommand(&board.scene, items));
        } else if (command == QLatin1String("ungroup")) {
            stack.push(new UngroupCommand(&board.scene, static_cast<GroupItem *>(board["G"])));
        } else if (command == QLatin1String("ungroupInner")) {
            stack.push(new UngroupCommand(&board.scene, static_cast<GroupItem *>(board["I"])));
        } else if (command == QLatin1String("parent")) {
            stack.push(new ChangeParentCommand(items, board["A"]));
        } else if (command == QLatin1String("parentGroup")) {
            stack.push(new ChangeParentCommand(items, board["G"]));
        } else if (command == QLatin1String("detach")) {
            stack.push(new ChangeParentCommand(items, nullptr));
        }
        // Any command string not handled above pushes nothing, so a count of one also catches a
        // typo in the data rows.
        QCOMPARE(stack.count(), 1);

        auto afterRedo = board.snapshot();
        // For "new" the parent is the command's own group. Otherwise the name is looked up, and ""
        // finds no entry and yields null, which is what parentItem() returns for a top-level item.
        QGraphicsItem *expectedParent = newParent == QLatin1String("new") ? static_cast<QGraphicsItem *>(group->group())
                                                                          : board.items.value(newParent);
        for (const QString &name : std::as_const(names)) {
            QVERIFY2(afterRedo.value(name).parent == expectedParent, qPrintable(name));
            // Nothing moved on screen.
            QVERIFY2(
                nearlyEqual(afterRedo.value(name).sceneTransform, before.value(name).sceneTransform), qPrintable(name));
        }
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (afterRedo.value(it.key()).onBoard)
                QVERIFY2(
                    nearlyEqual(afterRedo.value(it.key()).sceneTransform, it->sceneTransform), qPrintable(it.key()));
        }

        // Going around twice checks that redo after undo reproduces the first result, not merely a
        // result of its own.
        stack.undo();
        QCOMPARE(difference(board.snapshot(), before), QString());
        stack.redo();
        QCOMPARE(difference(board.snapshot(), afterRedo), QString());
        stack.undo();
        QCOMPARE(difference(board.snapshot(), before), QString());
        stack.redo();
        QCOMPARE(difference(board.snapshot(), afterRedo), QString());
    }

    // The ungrouped group returns where it stood, inside its own parent.
    void ungroupOfANestedGroupKeepsItInside()
    {
        Board board;
        QUndoStack stack;
        stack.push(new UngroupCommand(&board.scene, static_cast<GroupItem *>(board["I"])));
        // After ungrouping, the empty group is off the board and its former member C becomes the
        // selection.
        QVERIFY(!board["I"]->scene());
        QVERIFY(board["C"]->isSelected());
        stack.undo();
        // After undo the nesting is back as before, and the selection moves back to the group.
        QCOMPARE(board["I"]->parentItem(), board["G"]);
        QCOMPARE(board["C"]->parentItem(), board["I"]);
        QVERIFY(board["I"]->isSelected());
    }

    // The expected z is 0.01 below the lowest z among the items, so the new group sits beneath all
    // of them. With no items the lowest is taken as 0, giving -0.01.
    void newGroupZ_data()
    {
        QTest::addColumn<QList<qreal>>("zs");
        QTest::addColumn<qreal>("expected");
        QTest::newRow("900, 899, 898") << QList<qreal> { 900, 899, 898 } << 897.99;
        // The order of the values does not matter. The lowest of 5, -3 and 12 is -3, so the result
        // is -3.01.
        QTest::newRow("unordered") << QList<qreal> { 5, -3, 12 } << -3.01;
        QTest::newRow("none") << QList<qreal>() << -0.01;
    }

    void newGroupZ()
    {
        QFETCH(QList<qreal>, zs);
        QFETCH(qreal, expected);
        CanvasScene scene;
        QList<QGraphicsItem *> items;
        for (qreal z : zs) {
            items.append(image(scene, QPointF()));
            items.last()->setZValue(z);
        }
        // The command is only constructed, never pushed, yet it already holds a group with its z
        // set, and that group is not on any scene until redo.
        GroupCommand command(&scene, items);
        QCOMPARE(command.group()->zValue(), expected);
        QVERIFY(!command.group()->scene());
        // An existing group keeps its z.
        auto *existing = new GroupItem();
        scene.addItem(existing);
        existing->setZValue(42);
        // Constructed with an existing target group and never executed; the target's own z of 42
        // must not be replaced by the 0.01-below rule.
        GroupCommand join(&scene, items, nullptr, existing);
        QCOMPARE(existing->zValue(), 42.0);
    }

    // Mend: each command deletes only what its own undo or redo took off the
    // board, and only while that is still off every board.
    // Steps: "push" the command, "undo", "redo", "other" (an unrelated push),
    // "clear" the history, "out" takes the object off the board by hand,
    // "back" puts it on the board by hand.
    void ownership_data()
    {
        // Which command creates, or takes hold of, the watched object.
        QTest::addColumn<QString>("command");
        // Space-separated step words, applied left to right by ownership.
        QTest::addColumn<QString>("steps");
        // Whether the watched object still exists after all the steps.
        QTest::addColumn<bool>("alive");
        QTest::newRow("new group, done, cleared") << "group"
                                                  << "push clear" << true;
        QTest::newRow("new group, undone, cleared") << "group"
                                                    << "push undo clear" << false;
        // Pushing any command after an undo makes QUndoStack delete the undone commands, and with
        // them the group that the undo took off the board.
        QTest::newRow("new group, undone, other push") << "group"
                                                       << "push undo other" << false;
        QTest::newRow("new group, undone, redone, cleared") << "group"
                                                            << "push undo redo clear" << true;
        QTest::newRow("new group taken off by hand, cleared") << "group"
                                                              << "push out clear" << true;
        QTest::newRow("undone new group put back by hand") << "group"
                                                           << "push undo back clear" << true;
        // The existing group never leaves the board when items join it, so no step gives the
        // command a reason to delete it.
        QTest::newRow("existing group, undone, cleared") << "groupExisting"
                                                         << "push undo clear" << true;
        // After redo the ungrouped group is off the board and owned by the command, so clearing
        // the history deletes it.
        QTest::newRow("ungroup, done, cleared") << "ungroup"
                                                << "push clear" << false;
        QTest::newRow("ungroup, undone, cleared") << "ungroup"
                                                  << "push undo clear" << true;
        QTest::newRow("ungrouped group put back by hand") << "ungroup"
                                                          << "push back clear" << true;
        QTest::newRow("links, done, cleared") << "link"
                                              << "push clear" << true;
        QTest::newRow("links, undone, cleared") << "link"
                                                << "push undo clear" << false;
        QTest::newRow("links, undone, other push") << "link"
                                                   << "push undo other" << false;
        QTest::newRow("links taken off by hand, cleared") << "link"
                                                          << "push out clear" << true;
        // The stroke left the board during the gesture and redo keeps it off, so the cleared
        // command deletes it.
        QTest::newRow("erase, done, cleared") << "erase"
                                              << "push clear" << false;
        QTest::newRow("erase, undone, cleared") << "erase"
                                                << "push undo clear" << true;
        QTest::newRow("erase, undone, redone, cleared") << "erase"
                                                        << "push undo redo clear" << false;
        QTest::newRow("erased stroke put back by hand") << "erase"
                                                        << "push back clear" << true;
    }

    // The watched object is held in a QPointer, so its deletion by a command shows up as null. The
    // steps are replayed against the stack, and the test then checks both the outcome and that the
    // ordinary items a and b survive.
    void ownership()
    {
        QFETCH(QString, command);
        QFETCH(QString, steps);
        QFETCH(bool, alive);

        CanvasScene scene;
        QUndoStack stack;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(300, 0));
        auto *existing = new GroupItem();
        scene.addItem(existing);
        // The existing group gets one member, so ungrouping it has something to move out.
        existing->addItem(image(scene, QPointF(-200, 0)));
        auto *stroke = new DrawingItem();
        paintStroke(stroke, Qt::red);
        scene.addItem(stroke);

        // For "group" and "link" the object only exists once make runs at the "push" step, so it
        // is assigned inside the lambda. The other commands act on an object that exists
        // beforehand.
        QPointer<QGraphicsObject> watched;
        std::function<QUndoCommand *()> make;
        if (command == QLatin1String("group")) {
            make = [&] {
                auto *group = new GroupCommand(&scene, { a, b });
                watched = group->group();
                return group;
            };
        } else if (command == QLatin1String("groupExisting")) {
            watched = existing;
            make = [&] { return new GroupCommand(&scene, { a, b }, nullptr, existing); };
        } else if (command == QLatin1String("ungroup")) {
            watched = existing;
            make = [&] { return new UngroupCommand(&scene, existing); };
        } else if (command == QLatin1String("link")) {
            make = [&] {
                // The link is created off the board; it reaches the board only through the
                // command's redo.
                auto *link = new LinkItem(a, b);
                watched = link;
                return new LinkCommand(&scene, { link });
            };
        } else if (command == QLatin1String("erase")) {
            watched = stroke;
            // Follows the live order: the before state is captured on the board, the stroke is
            // removed, and the after state is captured off the board and marked as removed. Only
            // then is the command built and pushed.
            make = [&] {
                // The gesture erased the stroke entirely, live.
                EraseStrokeCommand::StrokeState before = EraseStrokeCommand::StrokeState::capture(stroke);
                scene.removeItem(stroke);
                EraseStrokeCommand::StrokeState after = EraseStrokeCommand::StrokeState::capture(stroke);
                after.removed = true;
                return new EraseStrokeCommand(&scene, { before }, { after });
            };
        }

        // Words that match no step below are ignored.
        const QStringList list = steps.split(QLatin1Char(' '));
        for (const QString &step : list) {
            if (step == QLatin1String("push"))
                stack.push(make());
            else if (step == QLatin1String("undo"))
                stack.undo();
            else if (step == QLatin1String("redo"))
                stack.redo();
            else if (step == QLatin1String("other"))
                stack.push(new ChangeGroupColorCommand(existing, Qt::red, Qt::blue));
            else if (step == QLatin1String("clear"))
                stack.clear();
            else if (step == QLatin1String("out") && watched)
                scene.removeItem(watched);
            else if (step == QLatin1String("back") && watched && !watched->scene())
                scene.addItem(watched);
        }
        QCOMPARE(bool(watched), alive);
        // Removing a group by hand also takes its children a and b off the scene, so the check is
        // skipped for any row with "out".
        if (!steps.contains(QLatin1String("out")))
            QVERIFY(a->scene() && b->scene());
        // What the test took off the board by hand is the test's to delete.
        if (watched && !watched->scene())
            delete watched.data();
    }

    // Objects that die while a command holds them are skipped, under the sanitizers.
    void goneObjectsAreSkipped()
    {
        // Seven different commands hold pointers to the same few items. Some of those items are
        // then deleted between undo and redo, and each command must skip what is gone.
        CanvasScene scene;
        QUndoStack stack;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(100, 0));
        auto *c = image(scene, QPointF(200, 0));
        auto *p = image(scene, QPointF(300, 0));
        auto *q = image(scene, QPointF(400, 0));
        auto *group = new GroupItem();
        scene.addItem(group);
        group->addItem(c);
        auto *link = new LinkItem(a, b);

        stack.push(new LinkCommand(&scene, { link }));
        stack.push(new LockCommand({ a, b, c, q }, true));
        stack.push(new ChangeParentCommand({ q }, p));
        stack.push(new ExtractItemsCommand(&scene, { c }));
        stack.push(new ChangeGroupColorCommand(group, Qt::red, Qt::green));
        stack.push(new CropCommand(a, QRectF(0, 0, 1, 1), QPointF(0, 0), QRectF(0.1, 0.1, 0.5, 0.5), QPointF(5, 5)));
        stack.push(new ReverseLinksCommand({ link }));
        // All seven commands stayed on the stack separately, so each is undone and redone on its
        // own below.
        QCOMPARE(stack.count(), 7);

        // Back to the start, then a link end, the new parent and the group
        // (with c inside) go for good.
        while (stack.canUndo())
            stack.undo();
        // These are checked before deleting anything, to confirm that full undo restored the
        // starting state.
        QVERIFY(!q->parentItem());
        QCOMPARE(c->parentItem(), group);
        // a is an end of the link and the target of the lock and crop commands, p is the new
        // parent of q, and deleting group also deletes c as its child.
        delete a;
        delete p;
        delete group;

        while (stack.canRedo())
            stack.redo();
        // Redo of the parent change finds p gone and leaves q at the top level.
        QVERIFY(!q->parentItem());
        // The lock still applies to the items that survive, even though a and c from the same
        // command are gone.
        QVERIFY(b->isLocked() && q->isLocked());
        // The link lost an end: it leaves at the next advance.
        scene.advance();
        // Deferred deletes are flushed, so a link that scheduled its own removal during advance is
        // really gone before the scene's items are listed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QGraphicsItem *item : scene.items())
            QVERIFY(item->type() != ItemType::Link);
        // Further full undo and redo passes make sure the commands keep skipping the dead link,
        // not only on the first replay.
        while (stack.canUndo())
            stack.undo();
        while (stack.canRedo())
            stack.redo();
        while (stack.canUndo())
            stack.undo();
        QVERIFY(!b->isLocked());
        // Clearing deletes every command; b and q were never taken off the board, so no command
        // may delete them.
        stack.clear();
        QCOMPARE(b->scene(), &scene);
        QCOMPARE(q->scene(), &scene);
    }

    // Mend: links and bubbles are not locked, grouped or attached, and never
    // take children.
    void linksAndBubblesStayOut()
    {
        CanvasScene scene;
        QUndoStack stack;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(100, 0));
        auto *link = new LinkItem(a, b);
        scene.addItem(link);
        // The bubble needs a comment with an id; "{c}" is an arbitrary value that nothing else in
        // this test reads.
        auto comment = std::make_shared<Comment>();
        comment->id = QStringLiteral("{c}");
        auto *bubble = new CommentBubble(comment);
        scene.addItem(bubble);

        // Only the image joins the new group; the link and the bubble are dropped from the item
        // list and keep no parent.
        auto *group = new GroupCommand(&scene, { a, link, bubble });
        stack.push(group);
        QCOMPARE(a->parentItem(), group->group());
        QVERIFY(!link->parentItem());
        QVERIFY(!bubble->parentItem());
        stack.undo();

        // b is the only item that takes a as its parent.
        stack.push(new ChangeParentCommand({ link, bubble, b }, a));
        QVERIFY(!link->parentItem() && !bubble->parentItem());
        QCOMPARE(b->parentItem(), a);
        stack.undo();

        // A link cannot serve as a parent, so the command is left with nothing to do. It is still
        // pushed, to check that running it changes nothing.
        auto *toLink = new ChangeParentCommand({ a, b }, link);
        QVERIFY(toLink->isEmpty());
        stack.push(toLink);
        auto *toBubble = new ChangeParentCommand({ a, b }, bubble);
        QVERIFY(toBubble->isEmpty());
        stack.push(toBubble);
        QVERIFY(!a->parentItem() && !b->parentItem());

        // Locking a shows in its flags elsewhere; here the link keeps ItemIsSelectable and the
        // bubble keeps ItemIsMovable, showing that neither was locked.
        stack.push(new LockCommand({ a, link, bubble }, true));
        QVERIFY(a->isLocked());
        QVERIFY(link->flags() & QGraphicsItem::ItemIsSelectable);
        QVERIFY(bubble->flags() & QGraphicsItem::ItemIsMovable);
    }

    // Mend: a parent chain never closes into a loop (Qt would hang on it).
    void cyclesAreRefused()
    {
        // The chain is outer, then inner, then leaf. Each item in the command below would close
        // that chain into a loop if it were parented to leaf.
        CanvasScene scene;
        QUndoStack stack;
        auto *outer = new GroupItem();
        scene.addItem(outer);
        auto *inner = new GroupItem();
        scene.addItem(inner);
        auto *leaf = image(scene, QPointF(10, 10));
        inner->addItem(leaf);
        outer->addItem(inner);

        // outer under its own grandchild, and leaf under itself.
        auto *change = new ChangeParentCommand({ outer, leaf, inner }, leaf);
        stack.push(change);
        QVERIFY(!outer->parentItem());
        QCOMPARE(inner->parentItem(), outer);
        QCOMPARE(leaf->parentItem(), inner);
        QVERIFY(change->isEmpty());

        // A group cannot take the group that encloses it.
        auto *join = new GroupCommand(&scene, { outer }, nullptr, inner);
        stack.push(join);
        QVERIFY(!outer->parentItem());
        stack.undo();
        QVERIFY(!outer->parentItem());
        QCOMPARE(inner->parentItem(), outer);

        // A former parent that has come to lie below the item is not taken
        // back on undo.
        auto *x = image(scene, QPointF(50, 50));
        auto *y = image(scene, QPointF(90, 50));
        y->setParentItem(x);
        stack.push(new ChangeParentCommand({ y }, nullptr));
        QVERIFY(!y->parentItem());
        x->setParentItem(y);
        stack.undo();
        QVERIFY(!y->parentItem());
        QCOMPARE(x->parentItem(), y);
    }

    // Mend: undo of a grouping puts every item back under its former parent at
    // its former placement; items already in the target group stay in it.
    void groupUndoRestoresFormerParents()
    {
        Board board;
        QUndoStack stack;
        auto *g = static_cast<GroupItem *>(board["G"]);
        // C's local rotation and transform are recorded because moving it into the turned and
        // scaled G recomputes them; undo must return the exact values, not values derived back
        // from G.
        const QPointF aPos = board["A"]->pos();
        const qreal cRotation = board["C"]->rotation();
        const QTransform cTransform = board["C"]->transform();

        // A is in G already; C sits in the inner group I.
        stack.push(new GroupCommand(&board.scene, { board["A"], board["C"], board["D"] }, nullptr, g));
        QCOMPARE(board["A"]->parentItem(), g);
        QCOMPARE(board["C"]->parentItem(), g);
        stack.undo();
        QCOMPARE(board["A"]->parentItem(), g);
        QCOMPARE(board["A"]->pos(), aPos);
        QCOMPARE(board["C"]->parentItem(), board["I"]);
        QCOMPARE(board["C"]->rotation(), cRotation);
        QVERIFY(nearlyEqual(board["C"]->transform(), cTransform));
        // D came from the top level and returns there, selected.
        QVERIFY(!board["D"]->parentItem());
        QVERIFY(board["D"]->isSelected());
    }

    void lockUndoSetsTheOppositeState()
    {
        CanvasScene scene;
        QUndoStack stack;
        auto *a = image(scene, QPointF());
        auto *note = new NoteItem(QStringLiteral("n"));
        scene.addItem(note);
        auto *group = new GroupItem();
        scene.addItem(group);
        // Only a starts locked, so the undo check below shows that undo locks every item, note and
        // group included, rather than restoring each item's earlier state.
        a->setLocked(true);

        auto *unlock = new LockCommand({ a, note, group }, false);
        QCOMPARE(unlock->text(), QStringLiteral("Unlock Items"));
        stack.push(unlock);
        QVERIFY(!a->isLocked() && !note->isLocked() && !group->isLocked());
        // Unlocking gives back ItemIsMovable, and locking clears ItemIsSelectable, as checked
        // after the undo.
        QVERIFY(a->flags() & QGraphicsItem::ItemIsMovable);
        stack.undo();
        QVERIFY(a->isLocked() && note->isLocked() && group->isLocked());
        QVERIFY(!(a->flags() & QGraphicsItem::ItemIsSelectable));
        // The text depends on the lock direction, even with an empty item list.
        QCOMPARE(LockCommand({}, true).text(), QStringLiteral("Lock Items"));
    }

    void simpleCommands()
    {
        CanvasScene scene;
        QUndoStack stack;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(200, 0));
        auto *group = new GroupItem();
        scene.addItem(group);
        auto *link = new LinkItem(a, b);
        scene.addItem(link);

        // The old and new colours are both passed in; push applies the second and undo applies the
        // first.
        auto *color = new ChangeGroupColorCommand(group, QColor(1, 1, 1), QColor(2, 2, 2));
        QCOMPARE(color->text(), QStringLiteral("Change Group Color"));
        stack.push(color);
        QCOMPARE(group->color(), QColor(2, 2, 2));
        stack.undo();
        QCOMPARE(group->color(), QColor(1, 1, 1));

        auto *reverse = new ReverseLinksCommand({ link });
        QCOMPARE(reverse->text(), QStringLiteral("Reverse Links"));
        stack.push(reverse);
        // Reversing swaps the link's ends, so b becomes the start and undo makes a the start
        // again.
        QCOMPARE(link->startItem(), b);
        stack.undo();
        QCOMPARE(link->startItem(), a);

        a->setCropRect(QRectF(0, 0, 1, 1));
        // The arguments are the old crop rect and position, then the new ones; push applies the
        // new pair and undo applies the old pair.
        auto *crop
            = new CropCommand(a, QRectF(0, 0, 1, 1), QPointF(0, 0), QRectF(0.25, 0.5, 0.5, 0.5), QPointF(10, 15));
        QCOMPARE(crop->text(), QStringLiteral("Crop Image"));
        stack.push(crop);
        QCOMPARE(a->cropRect(), QRectF(0.25, 0.5, 0.5, 0.5));
        QCOMPARE(a->pos(), QPointF(10, 15));
        stack.undo();
        QCOMPARE(a->cropRect(), QRectF(0, 0, 1, 1));
        QCOMPARE(a->pos(), QPointF(0, 0));

        // These commands are built only to read their texts and are deleted without ever being
        // pushed or run.
        const QList<QPair<QUndoCommand *, QString>> texts {
            { new GroupCommand(&scene, {}), QStringLiteral("Group Items") },
            { new ExtractItemsCommand(&scene, {}), QStringLiteral("Extract Items from Group") },
            { new UngroupCommand(&scene, group), QStringLiteral("Ungroup Items") },
            { new ChangeParentCommand({}, nullptr), QStringLiteral("Link Transformation") },
            { new LinkCommand(&scene, {}), QStringLiteral("Link Assets") },
            { new AddCommentCommand(&scene, AddCommentOperation()), QStringLiteral("Add Comment") },
            { new EraseStrokeCommand(&scene, {}, {}), QStringLiteral("Erase Stroke") },
        };
        for (const auto &entry : texts) {
            QCOMPARE(entry.first->text(), entry.second);
            delete entry.first;
        }
        // Deleting an UngroupCommand that was never run must leave the group it names on the
        // board.
        QVERIFY(group->scene());
    }

    // Mend: a stroke erased away inside a group comes back into the group at
    // its local placement; a partly erased one gets its former look back.
    void eraseUndoneAndRedone()
    {
        CanvasScene scene;
        QUndoStack stack;
        auto *group = new GroupItem();
        scene.addItem(group);
        auto *gone = new DrawingItem();
        paintStroke(gone, Qt::red);
        scene.addItem(gone);
        // gone is placed before it joins the group. The group is then moved, turned and scaled, so
        // gone's scene transform differs from its local one, and undo must rebuild both.
        gone->setPos(40, 20);
        group->addItem(gone);
        group->setPos(100, 100);
        group->setRotation(30);
        group->setScale(1.5);
        auto *cut = new DrawingItem();
        paintStroke(cut, Qt::blue);
        scene.addItem(cut);
        cut->setPos(500, 0);

        // Saved so undo can be checked against the on-screen placement, not just the local values.
        const QTransform goneScene = gone->sceneTransform();
        const QPainterPath cutPath = cut->path();
        const auto goneBefore = EraseStrokeCommand::StrokeState::capture(gone);
        const auto cutBefore = EraseStrokeCommand::StrokeState::capture(cut);

        // The gesture: gone is erased entirely, cut in part.
        scene.removeItem(gone);
        // Removing the stroke from the scene also drops its parent, so only the captured before
        // state can bring it back into the group.
        QVERIFY(!gone->parentItem());
        QPainterPath eraser;
        // A circle of radius 12 around the stroke's corner, mapped to scene coordinates: the
        // corner at local (60, 0) with the stroke at (500, 0) gives the centre (560, 0).
        eraser.addEllipse(cut->mapToScene(QPointF(60, 0)), 12, 12);
        QVERIFY(!cut->erase(eraser));
        auto goneAfter = EraseStrokeCommand::StrokeState::capture(gone);
        goneAfter.removed = true;
        const auto cutAfter = EraseStrokeCommand::StrokeState::capture(cut);
        // The partly erased stroke now has a filled shape, and undo must clear that flag again
        // along with restoring the path.
        QVERIFY(cutAfter.filled);

        stack.push(new EraseStrokeCommand(&scene, { goneBefore, cutBefore }, { goneAfter, cutAfter }));
        QVERIFY(!gone->scene());
        QVERIFY(cut->isFilled());

        // Two rounds check that redo after undo repeats both effects, not just the first time.
        for (int round = 0; round < 2; ++round) {
            stack.undo();
            QCOMPARE(gone->scene(), &scene);
            QCOMPARE(gone->parentItem(), group);
            QVERIFY(nearlyEqual(gone->sceneTransform(), goneScene));
            QCOMPARE(gone->color(), QColor(Qt::red));
            QVERIFY(!cut->isFilled());
            QCOMPARE(cut->path(), cutPath);
            stack.redo();
            QVERIFY(!gone->scene());
            QVERIFY(cut->isFilled());
            QCOMPARE(cut->path(), cutAfter.path);
            QVERIFY(group->scene());
        }

        // A before state made without a place (by hand) puts the stroke back at the top level.
        EraseStrokeCommand::StrokeState bare;
        bare.item = gone;
        bare.color = Qt::green;
        bare.width = 2;
        EraseStrokeCommand::StrokeState bareAfter = bare;
        bareAfter.removed = true;
        stack.push(new EraseStrokeCommand(&scene, { bare }, { bareAfter }));
        stack.undo();
        QCOMPARE(gone->scene(), &scene);
        QVERIFY(!gone->parentItem());
        QCOMPARE(gone->color(), QColor(Qt::green));
    }

    // Mend: the thread keeps the title of its first add through undo and redo.
    void addCommentKeepsItsTitle()
    {
        CanvasScene scene;
        QUndoStack stack;
        CommentManager *manager = scene.commentManager();
        // Counts removals so the test can see that undoing the first comment also removes the
        // reply made outside the stack.
        QSignalSpy removed(manager, &CommentManager::commentRemoved);

        AddCommentOperation first;
        first.commentId = QStringLiteral("{first}");
        first.targetId = QStringLiteral("BOARD");
        first.userId = QStringLiteral("u1");
        first.username = QStringLiteral("Ann");
        first.position = QPointF(10, 20);
        stack.push(new AddCommentCommand(&scene, first));
        // The first untitled thread is numbered 1.
        QCOMPARE(manager->comment(QStringLiteral("{first}"))->threadTitle, QStringLiteral("Thread 1"));

        // A reply, applied directly as the sidebar does.
        AddCommentOperation reply;
        reply.commentId = QStringLiteral("{reply}");
        reply.parentId = QStringLiteral("{first}");
        // The reply is applied straight to the scene without a command, so only the undo of its
        // parent comment can remove it.
        QVERIFY(reply.apply(&scene));

        stack.undo();
        QVERIFY(!manager->comment(QStringLiteral("{first}")));
        QVERIFY(!manager->comment(QStringLiteral("{reply}")));
        // One removal for the first comment and one for its reply.
        QCOMPARE(removed.count(), 2);
        // Redo, undo and redo again must reuse the title from the first add, not number the thread
        // afresh each time.
        stack.redo();
        stack.undo();
        stack.redo();
        const std::shared_ptr<Comment> back = manager->comment(QStringLiteral("{first}"));
        QVERIFY(back);
        QCOMPARE(back->threadTitle, QStringLiteral("Thread 1"));
        QCOMPARE(back->authorName, QStringLiteral("Ann"));
        QCOMPARE(back->position, QPointF(10, 20));

        AddCommentOperation second = first;
        second.commentId = QStringLiteral("{second}");
        stack.push(new AddCommentCommand(&scene, second));
        // A new untitled thread takes the next number after the first thread.
        QCOMPARE(manager->comment(QStringLiteral("{second}"))->threadTitle, QStringLiteral("Thread 2"));

        // A titled thread keeps its own title.
        AddCommentOperation titled = first;
        titled.commentId = QStringLiteral("{titled}");
        titled.threadTitle = QStringLiteral("Colours");
        stack.push(new AddCommentCommand(&scene, titled));
        stack.undo();
        stack.redo();
        QCOMPARE(manager->comment(QStringLiteral("{titled}"))->threadTitle, QStringLiteral("Colours"));
        // The redos of the first comment and the titled thread consumed no numbers, so the last
        // index is still 2.
        QCOMPARE(manager->lastThreadIndex(), 2);
    }
};

// Declares this test's entry point; the moc include that follows is needed because the Q_OBJECT
// class is declared in this source file rather than in a header.
VESK_TEST_MAIN(TestSceneUndoCommands)
#include "tst_SceneUndoCommands.moc"
