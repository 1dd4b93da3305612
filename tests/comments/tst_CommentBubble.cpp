// SPDX-License-Identifier: MIT
#include "PopupMenuPicker.h"
#include "TestUndoStack.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"
#include "comments/ResolveCommentOperation.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"

#include <QGraphicsSceneContextMenuEvent>
#include <QMouseEvent>
#include <QUndoStack>

#include <memory>

namespace {

AddCommentOperation commentRecord(const QString &id, const QString &parentId, const QString &targetId)
{
    AddCommentOperation add;
    add.commentId = id;
    add.parentId = parentId;
    add.targetId = targetId;
    add.content = QStringLiteral("about ") + id;
    add.userId = QStringLiteral("author");
    add.username = QStringLiteral("Ann Example");
    add.position = QPointF(-500, -400);
    return add;
}

// A thread on the board at (0, 0): a root "{t}" with a reply "{r1}", which
// has a resolved reply "{r1a}", and a second reply "{r2}".
void addThread(CanvasScene &scene)
{
    AddCommentOperation root = commentRecord(QStringLiteral("{t}"), QString(), QStringLiteral("BOARD"));
    root.position = QPointF(0, 0);
    QVERIFY(root.apply(&scene));
    QVERIFY(commentRecord(QStringLiteral("{r1}"), QStringLiteral("{t}"), QStringLiteral("BOARD")).apply(&scene));
    QVERIFY(commentRecord(QStringLiteral("{r1a}"), QStringLiteral("{r1}"), QStringLiteral("BOARD")).apply(&scene));
    QVERIFY(commentRecord(QStringLiteral("{r2}"), QStringLiteral("{t}"), QStringLiteral("BOARD")).apply(&scene));
    ResolveCommentOperation resolve;
    resolve.commentId = QStringLiteral("{r1a}");
    resolve.resolved = true;
    resolve.userId = QStringLiteral("resolver");
    resolve.timestamp = 77;
    QVERIFY(resolve.apply(&scene));
}

// The thread as text, parents before replies, with what undo must bring back.
QStringList threadText(const CanvasScene &scene)
{
    QStringList lines;
    const QList<std::shared_ptr<Comment>> thread = scene.commentManager()->commentAndReplies(QStringLiteral("{t}"));
    for (const std::shared_ptr<Comment> &c : thread)
        lines.append(QStringLiteral("%1 under %2 depth %3 '%4' resolved %5 by %6 at %7")
                         .arg(c->id, c->parentId)
                         .arg(c->depth)
                         .arg(c->content)
                         .arg(c->resolved)
                         .arg(c->resolvedBy)
                         .arg(c->resolvedAt));
    return lines;
}

void openMenuAt(CanvasScene &scene, const QPointF &scenePos)
{
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScenePos(scenePos);
    event.setScreenPos(QPoint(100, 100));
    event.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    QApplication::sendEvent(&scene, &event);
}

} // namespace

class TestCommentBubble : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A bubble pinned to an item stands at the item's place plus its offset
    // and stays there when the item, or any group it is in, moves, scales or
    // turns; after the item changes groups it follows the new ones only.
    void followsTheItemAndEveryItemAboveIt()
    {
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap(100, 80));
        scene.addItem(image);
        image->setPos(100, 100);
        image->setData(ItemIdKey, QStringLiteral("{img}"));
        scene.registerItem(QStringLiteral("{img}"), image);
        auto *group = new GroupItem();
        scene.addItem(group);
        group->addItem(image);

        AddCommentOperation thread = commentRecord(QStringLiteral("{t}"), QString(), QStringLiteral("{img}"));
        thread.offset = QPointF(10, 5);
        QVERIFY(thread.apply(&scene));
        CommentBubble *bubble = scene.commentBubble(QStringLiteral("{t}"));
        QVERIFY(bubble);
        const auto onImage = [&] { return image->scenePos() + QPointF(10, 5); };
        QCOMPARE(bubble->pos(), onImage());

        image->setPos(image->pos() + QPointF(30, 0));
        QCOMPARE(bubble->pos(), onImage());
        group->setPos(group->pos() + QPointF(0, 70));
        QCOMPARE(bubble->pos(), onImage());
        group->setScale(2);
        QCOMPARE(bubble->pos(), onImage());
        group->setRotation(30);
        QCOMPARE(bubble->pos(), onImage());

        group->removeItem(image);
        QCOMPARE(bubble->pos(), onImage());
        const QPointF ungrouped = bubble->pos();
        group->setPos(group->pos() + QPointF(500, 0));
        QCOMPARE(bubble->pos(), ungrouped);
        image->setPos(image->pos() + QPointF(-20, 15));
        QCOMPARE(bubble->pos(), onImage());

        auto *other = new GroupItem();
        scene.addItem(other);
        other->addItem(image);
        other->setPos(other->pos() + QPointF(0, 40));
        QCOMPARE(bubble->pos(), onImage());

        // An item taken off the board (the registry still knows it): the
        // bubble stands at the thread's board position, and a drag of the
        // bubble stores no offset.
        other->removeItem(image);
        scene.removeItem(image);
        const std::unique_ptr<ImageItem> removed(image);
        bubble->updatePosition();
        QCOMPARE(bubble->pos(), QPointF(-500, -400));
        QVERIFY(!bubble->targetItem());
    }

    void menuDeletesTheWholeThread_data()
    {
        QTest::addColumn<bool>("withStack");
        QTest::addColumn<QString>("choice");
        QTest::newRow("chosen, with an undo stack") << true << "Delete Entire Thread";
        QTest::newRow("chosen, without one") << false << "Delete Entire Thread";
        QTest::newRow("menu closed") << true << "";
    }

    // The bubble's one entry deletes the thread with every reply; with an
    // undo stack that is one step whose undo brings back every reply in its
    // order with its resolved state, and whose redo deletes them again.
    void menuDeletesTheWholeThread()
    {
        QFETCH(bool, withStack);
        QFETCH(QString, choice);
        TestUndoStack stack;
        if (!withStack)
            setGlobalUndoStack(nullptr);
        CanvasScene scene;
        addThread(scene);
        const QStringList before = threadText(scene);
        QCOMPARE(before.size(), 4);

        PopupMenuPicker picker(choice);
        openMenuAt(scene, QPointF(0, 0));
        QCOMPARE(picker.menus, 1);
        QCOMPARE(picker.entries, QStringList { "Delete Entire Thread" });

        if (choice.isEmpty()) {
            QCOMPARE(threadText(scene), before);
            QCOMPARE(stack.count(), 0);
            return;
        }
        QVERIFY(scene.commentManager()->allComments().isEmpty());
        if (!withStack) {
            QCOMPARE(stack.count(), 0);
            return;
        }
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.text(0), QStringLiteral("Delete Comment"));
        for (int round = 0; round < 2; ++round) {
            stack.undo();
            QCOMPARE(threadText(scene), before);
            QVERIFY(scene.commentBubble(QStringLiteral("{t}")));
            stack.redo();
            QVERIFY(scene.commentManager()->allComments().isEmpty());
        }
    }

    // A right click on a bubble in the board view opens the bubble's menu,
    // and only that one.
    void rightClickInTheViewOpensTheBubblesMenu()
    {
        TestUndoStack stack;
        QWidget window;
        auto *scene = new CanvasScene(&window);
        auto *view = new CanvasView(&window);
        view->setGeometry(0, 0, 800, 600);
        window.resize(800, 600);
        view->setCanvasScene(scene);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        addThread(*scene);
        view->setTransform(QTransform());
        view->centerOn(0, 0);

        QWidget *port = view->viewport();
        const QPoint on = view->mapFromScene(QPointF(0, 0));
        const auto send = [port, on](QEvent::Type type, Qt::MouseButtons buttons) {
            QMouseEvent event(
                type, QPointF(on), QPointF(port->mapToGlobal(on)), Qt::RightButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(port, &event);
        };
        PopupMenuPicker picker(QStringLiteral("Delete Entire Thread"));
        send(QEvent::MouseButtonPress, Qt::RightButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
        QCOMPARE(picker.menus, 1);
        QCOMPARE(picker.entries, QStringList { "Delete Entire Thread" });
        QVERIFY(scene->commentManager()->allComments().isEmpty());
        QCOMPARE(stack.count(), 1);
    }
};

VESK_TEST_MAIN(TestCommentBubble)
#include "tst_CommentBubble.moc"
