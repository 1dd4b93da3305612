// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"

#include <QPointer>
#include <QUndoStack>

// Each test builds its own scene and undo stack, so no state carries over from one test to the
// next.
class TestAddRemoveItemCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each step: "add" / "remove" push a command for the item, "undo" and
    // "redo" move in the history, "other" pushes an unrelated command, "clear"
    // empties the history, "kill" destroys the item, "out" takes the item off
    // the board by hand. The item starts on the board unless the row says
    // "fresh" (built, never added).
    void sequences_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<bool>("alive");
        QTest::addColumn<bool>("onBoard");
        // This row is the base case the others vary: a pushed delete takes the item off the scene,
        // but the item stays alive while the command is in the history.
        QTest::newRow("delete") << "remove" << true << false;
        QTest::newRow("delete, undo") << "remove undo" << true << true;
        QTest::newRow("delete, undo, delete, undo keeps the item") << "remove undo remove undo" << true << true;
        QTest::newRow("delete, undo, delete keeps the item") << "remove undo remove" << true << false;
        // After remove, undo, remove, the newest command again holds the item off the board, so
        // clearing the history is expected to destroy it, as in the plain delete-then-clear row.
        QTest::newRow("delete, undo, delete, clear") << "remove undo remove clear" << false << false;
        QTest::newRow("delete, clear history") << "remove clear" << false << false;
        // Clearing while the item stands back on the board must leave it alone, because the
        // dropped commands no longer hold it off the board.
        QTest::newRow("delete, undo, clear history") << "remove undo clear" << true << true;
        QTest::newRow("delete, undo, other push") << "remove undo other" << true << true;
        QTest::newRow("add of a new item") << "fresh add" << true << true;
        QTest::newRow("undo of an add") << "fresh add undo" << true << false;
        // QUndoStack drops undone commands when a new one is pushed. The fresh item was never on
        // the board, so it is expected to go with the dropped add.
        QTest::newRow("undo of an add, then a new push deletes it") << "fresh add undo other" << false << false;
        QTest::newRow("add of an item already on the board") << "add" << true << true;
        QTest::newRow("undo of an add already on the board") << "add undo" << true << false;
        QTest::newRow("redo of an add already on the board") << "add undo redo" << true << true;
        // The second push puts the item back while the delete is still in the history. Clear then
        // drops a delete whose item is on the board, and that must not destroy it.
        QTest::newRow("an item put back by hand is not deleted") << "remove add clear" << true << true;
        // "out" takes the item off the scene without going through a command. The add never
        // removed it, so clear is expected to leave it alive.
        QTest::newRow("removed by hand, clear keeps it") << "add out clear" << true << false;
        // "kill" deletes the item while commands still refer to it. These rows expect undo, redo
        // and clear to run without it and nothing to come back.
        QTest::newRow("item destroyed while out: undo and redo do nothing")
            << "remove kill undo redo clear" << false << false;
        QTest::newRow("item destroyed on the board: undo and redo do nothing")
            << "add kill undo redo clear" << false << false;
    }

    void sequences()
    {
        QFETCH(QString, steps);
        QFETCH(bool, alive);
        QFETCH(bool, onBoard);

        // The stack is declared after the scene, so it is destroyed first and any commands left in
        // the history are deleted while the scene still exists.
        CanvasScene scene;
        QUndoStack stack;
        auto *image = new ImageItem(QPixmap(20, 20));
        // The QPointer turns null when the item is deleted, which is how "kill" and the alive
        // check are seen; it is also what the commands are given for the watched item.
        QPointer<ImageItem> watch(image);
        QStringList list = steps.split(QLatin1Char(' '));
        // "fresh" only marks the start state and is removed, so it never runs as a step.
        if (list.first() == QLatin1String("fresh"))
            list.removeFirst();
        else
            scene.addItem(image);
        // This item is on the board from the start, so "other" pushes an add for an item already
        // there without touching the watched item.
        auto *other = new ImageItem(QPixmap(5, 5));
        scene.addItem(other);

        for (const QString &step : std::as_const(list)) {
            if (step == QLatin1String("add"))
                stack.push(new AddRemoveItemCommand(&scene, watch, true, QStringLiteral("Add")));
            else if (step == QLatin1String("remove"))
                stack.push(new AddRemoveItemCommand(&scene, watch, false, QStringLiteral("Delete Item")));
            else if (step == QLatin1String("undo"))
                stack.undo();
            else if (step == QLatin1String("redo"))
                stack.redo();
            else if (step == QLatin1String("other"))
                stack.push(new AddRemoveItemCommand(&scene, other, true, QStringLiteral("Other")));
            else if (step == QLatin1String("clear"))
                stack.clear();
            else if (step == QLatin1String("kill"))
                delete watch.data();
            else if (step == QLatin1String("out"))
                scene.removeItem(watch);
        }
        QCOMPARE(!watch.isNull(), alive);
        QCOMPARE(watch && watch->scene() == &scene, onBoard);
        // An item that survived off the scene is deleted here so the test does not leak it.
        if (watch && !watch->scene())
            delete watch.data();
    }

    // Removing a child of a moved, turned group and undoing must put back its parent and its local
    // placement, and so the same board transform.
    void childComesBackIntoItsParent()
    {
        CanvasScene scene;
        QUndoStack stack;
        auto *group = new GroupItem();
        group->setPos(100, 50);
        group->setRotation(30);
        scene.addItem(group);
        auto *child = new ImageItem(QPixmap(40, 30));
        child->setParentItem(group);
        child->setPos(10, 20);
        child->setScale(1.5);
        child->setZValue(4);
        // Taken while the child sits in the group turned by 30 degrees, so it combines the group's
        // placement with the child's.
        const QTransform sceneTransform = child->sceneTransform();

        // Pushing runs the command's redo, so the child leaves the scene at once.
        stack.push(new AddRemoveItemCommand(&scene, child, false, QStringLiteral("Delete Item")));
        QVERIFY(!child->scene());
        stack.undo();
        QCOMPARE(child->parentItem(), group);
        QCOMPARE(child->pos(), QPointF(10, 20));
        QCOMPARE(child->scale(), 1.5);
        QCOMPARE(child->zValue(), 4.0);
        QCOMPARE(child->sceneTransform(), sceneTransform);
        stack.redo();
        QVERIFY(!child->scene());

        // The parent is gone meanwhile: back at the top level, where it stood.
        delete group;
        // Watched after the group is deleted, so the check after undo shows the child, then off
        // the scene, did not go down with its old parent.
        QPointer<ImageItem> watch(child);
        stack.undo();
        QVERIFY(watch);
        QCOMPARE(child->scene(), &scene);
        QCOMPARE(child->parentItem(), nullptr);
        // The child comes back with no parent, so its board placement is compared within a
        // tolerance rather than exactly: the scale-and-turn term m11, 1.5 times cos 30 (about
        // 1.299), and where its origin lands.
        QVERIFY(qFuzzyCompare(child->sceneTransform().m11(), sceneTransform.m11()));
        QVERIFY(QLineF(child->sceneTransform().map(QPointF(0, 0)), sceneTransform.map(QPointF(0, 0))).length() < 1e-9);
    }

    void sceneDestroyedFirst()
    {
        // Declared first here, so the stack and its command outlive the scene that is deleted
        // halfway through.
        QUndoStack stack;
        auto *scene = new CanvasScene();
        auto *image = new ImageItem(QPixmap(10, 10));
        scene->addItem(image);
        QPointer<ImageItem> watch(image);
        auto *command = new AddRemoveItemCommand(scene, image, false, QStringLiteral("Delete Item"));
        stack.push(command);
        // The pushed delete has already run its redo and holds the item off the board.
        QVERIFY(command->ownsItem());
        delete scene;
        QVERIFY(watch); // held by the command, not by the scene
        stack.undo(); // no scene: nothing
        QVERIFY(watch && !watch->scene());
        // Clearing deletes the command, and the item it held is destroyed with it.
        stack.clear();
        QVERIFY(!watch);
    }
};

VESK_TEST_MAIN(TestAddRemoveItemCommand)
#include "tst_AddRemoveItemCommand.moc"
