// SPDX-License-Identifier: MIT
#include "MessageCapture.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/DeleteCommentCommand.h"
#include "comments/DeleteCommentOperation.h"
#include "comments/ResolveCommentOperation.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QUndoStack>
#include <QUuid>

#include <utility>

namespace {

// Builds a fully filled add record anchored to the board, with a fixed author and a timestamp of
// 1000. The content is derived from the id, so each comment's text is distinct. The title stays
// empty unless one is given.
AddCommentOperation addRecord(const QString &id, const QString &parentId = QString(), const QString &title = QString())
{
    AddCommentOperation add;
    add.commentId = id;
    add.targetId = QStringLiteral("BOARD");
    add.parentId = parentId;
    add.threadTitle = title;
    add.userId = QStringLiteral("author");
    add.username = QStringLiteral("Ann Example");
    add.timestamp = 1000;
    add.content = QStringLiteral("text of ") + id;
    return add;
}

} // namespace

class TestCommentOperations : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // "targetId" carries the comment's anchor, over the common key; a read
    // fills both; "threadTitle" is written only when there is one.
    void addCommentKeys()
    {
        AddCommentOperation add = addRecord(QStringLiteral("{c}"));
        // The base Operation's targetId and the record's own targetId are separate fields. Giving
        // them different values shows which one reaches the JSON.
        add.Operation::targetId = QStringLiteral("{ignored}");
        add.targetId = QStringLiteral("{item}");
        add.position = QPointF(3, 4);
        add.offset = QPointF(-5, 6);
        // Position is written as "x"/"y" and offset as "relX"/"relY". An empty parentId is still
        // written, and "collapsed" is written even when it is false.
        QJsonObject json = add.toJson();
        QCOMPARE(json.value("type").toString(), QStringLiteral("ADD_COMMENT"));
        QCOMPARE(json.value("targetId").toString(), QStringLiteral("{item}"));
        QCOMPARE(json.value("x").toDouble(), 3.0);
        QCOMPARE(json.value("relX").toDouble(), -5.0);
        QCOMPARE(json.value("parentId").toString(), QString());
        QVERIFY(json.contains("collapsed"));
        QVERIFY(!json.contains("threadTitle"));
        add.threadTitle = QStringLiteral("Layout");
        QCOMPARE(add.toJson().value("threadTitle").toString(), QStringLiteral("Layout"));

        AddCommentOperation read;
        read.fromJson(json);
        QCOMPARE(read.targetId, QStringLiteral("{item}"));
        QCOMPARE(static_cast<const Operation &>(read).targetId, QStringLiteral("{item}"));
        QCOMPARE(read.offset, QPointF(-5, 6));
        QVERIFY(read.threadTitle.isEmpty());

        // Missing and mistyped keys read as empty, zero or false.
        read.fromJson(QJsonObject { { "commentId", 7 }, { "collapsed", "yes" } });
        // A number under "commentId" and a string under "collapsed" are not coerced. A position
        // with no keys reads as the origin.
        QVERIFY(read.commentId.isEmpty());
        QVERIFY(!read.collapsed);
        QCOMPARE(read.position, QPointF());

        ResolveCommentOperation resolve;
        // "resolved" defaults to false when absent, and is written back as an explicit false.
        resolve.fromJson(QJsonObject { { "commentId", "{c}" } });
        QVERIFY(!resolve.resolved);
        QCOMPARE(resolve.toJson().value("resolved"), QJsonValue(false));
        DeleteCommentOperation remove;
        // A default delete record already carries a parseable UUID as its own id, while the
        // comment it targets stays empty.
        QVERIFY(!QUuid::fromString(remove.id).isNull());
        QVERIFY(remove.commentId.isEmpty());
    }

    void addCommentApply()
    {
        CanvasScene scene;
        // The scene creates its own CommentManager, so comments applied to the scene land there.
        CommentManager *manager = scene.commentManager();
        QSignalSpy added(manager, &CommentManager::commentAdded);

        AddCommentOperation root = addRecord(QStringLiteral("{root}"));
        root.collapsed = true;
        // An untitled root draws a number from the counter and becomes "Thread 1", with collapsed
        // carried over from the record. The record's threadTitle stays empty, so the generated
        // title goes only onto the comment.
        QVERIFY(root.apply(&scene));
        const std::shared_ptr<Comment> comment = manager->comment(QStringLiteral("{root}"));
        QVERIFY(comment);
        QCOMPARE(comment->threadTitle, QStringLiteral("Thread 1"));
        QCOMPARE(comment->authorId, QStringLiteral("author"));
        QCOMPARE(comment->authorName, QStringLiteral("Ann Example"));
        QCOMPARE(comment->timestamp, Q_INT64_C(1000));
        QCOMPARE(comment->targetId, QStringLiteral("BOARD"));
        QVERIFY(comment->collapsed);
        QVERIFY(!comment->resolved);
        QVERIFY(root.threadTitle.isEmpty());

        // The same untitled root again: one comment, two thread numbers used.
        QVERIFY(root.apply(&scene));
        // apply still returns true for the duplicate, so a repeated record does not count as a
        // failure.
        QCOMPARE(added.count(), 1);
        QCOMPARE(manager->lastThreadIndex(), 2);

        // A reply gets no title, even when its parent is missing.
        QVERIFY(addRecord(QStringLiteral("{reply}"), QStringLiteral("{root}")).apply(&scene));
        // The orphan's parent id names no comment, yet apply succeeds and draws no number: the
        // counter stays at 2.
        QVERIFY(addRecord(QStringLiteral("{orphan}"), QStringLiteral("{nowhere}")).apply(&scene));
        QVERIFY(manager->comment(QStringLiteral("{reply}"))->threadTitle.isEmpty());
        QVERIFY(manager->comment(QStringLiteral("{orphan}"))->threadTitle.isEmpty());
        QCOMPARE(manager->lastThreadIndex(), 2);

        // A titled root keeps its title and uses no number.
        QVERIFY(addRecord(QStringLiteral("{titled}"), QString(), QStringLiteral("Colours")).apply(&scene));
        // The title is kept verbatim.
        QCOMPARE(manager->comment(QStringLiteral("{titled}"))->threadTitle, QStringLiteral("Colours"));
        QCOMPARE(manager->lastThreadIndex(), 2);

        // A comment that replies to itself is refused, and the record fails.
        added.clear();
        // The spy is emptied to count only the self-reply attempt. messages collects what is
        // logged while it is in scope.
        MessageCapture messages;
        QVERIFY(!addRecord(QStringLiteral("{self}"), QStringLiteral("{self}")).apply(&scene));
        QVERIFY(!manager->comment(QStringLiteral("{self}")));
        QCOMPARE(added.count(), 0);
        QVERIFY(messages.contains(QStringLiteral("replies to itself")));
    }

    void resolveAndDeleteApply()
    {
        CanvasScene scene;
        CommentManager *manager = scene.commentManager();
        QVERIFY(addRecord(QStringLiteral("{c}")).apply(&scene));
        QVERIFY(addRecord(QStringLiteral("{r}"), QStringLiteral("{c}")).apply(&scene));

        ResolveCommentOperation resolve;
        // The resolver's userId becomes resolvedBy, and its timestamp becomes resolvedAt.
        resolve.commentId = QStringLiteral("{r}");
        resolve.resolved = true;
        resolve.userId = QStringLiteral("resolver");
        resolve.timestamp = 5000;
        QVERIFY(resolve.apply(&scene));
        const std::shared_ptr<Comment> reply = manager->comment(QStringLiteral("{r}"));
        QVERIFY(reply->resolved);
        QCOMPARE(reply->resolvedBy, QStringLiteral("resolver"));
        QCOMPARE(reply->resolvedAt, Q_INT64_C(5000));

        // Clearing the flag still records who and when.
        resolve.resolved = false;
        // Un-resolving overwrites resolvedBy and resolvedAt with the new user and time instead of
        // clearing them.
        resolve.userId = QStringLiteral("second");
        resolve.timestamp = 6000;
        QVERIFY(resolve.apply(&scene));
        QVERIFY(!reply->resolved);
        QCOMPARE(reply->resolvedBy, QStringLiteral("second"));
        QCOMPARE(reply->resolvedAt, Q_INT64_C(6000));

        // A missing comment: false, nothing changes.
        ResolveCommentOperation missing;
        // Unlike a delete, resolving an unknown comment returns false, and no comment is created.
        missing.commentId = QStringLiteral("{none}");
        missing.resolved = true;
        QVERIFY(!missing.apply(&scene));
        QVERIFY(!manager->comment(QStringLiteral("{none}")));

        QSignalSpy removed(manager, &CommentManager::commentRemoved);
        DeleteCommentOperation remove;
        // Deleting an unknown id returns true and emits nothing. Deleting {c} emits twice, once
        // for it and once for its reply. A null scene makes apply fail.
        remove.commentId = QStringLiteral("{none}");
        QVERIFY(remove.apply(&scene));
        QCOMPARE(removed.count(), 0);
        remove.commentId = QStringLiteral("{c}");
        QVERIFY(remove.apply(&scene));
        QCOMPARE(removed.count(), 2);
        QVERIFY(manager->allComments().isEmpty());
        QVERIFY(!remove.apply(nullptr));
    }

    // Undo of a thread deletion brings back the whole thread: every reply in
    // its place and order, each with its own author, text and resolution.
    void deleteCommentCommand()
    {
        // The thread has three levels, r1a under r1 under c, plus r2. Each reply has its own
        // author name. The root is resolved by direct assignment and r1a through a resolve record,
        // so the undo is checked against state no add record carries.
        CanvasScene scene;
        QUndoStack stack;
        CommentManager *manager = scene.commentManager();
        AddCommentOperation root = addRecord(QStringLiteral("{c}"));
        root.position = QPointF(40, 50);
        root.offset = QPointF(1, 2);
        QVERIFY(root.apply(&scene));
        const std::pair<const char *, const char *> replies[]
            = { { "{r1}", "{c}" }, { "{r1a}", "{r1}" }, { "{r2}", "{c}" } };
        for (const auto &[id, parent] : replies) {
            AddCommentOperation reply = addRecord(QLatin1String(id), QLatin1String(parent));
            reply.username = QStringLiteral("Author of ") + QLatin1String(id);
            QVERIFY(reply.apply(&scene));
        }
        manager->comment(QStringLiteral("{c}"))->resolved = true;
        ResolveCommentOperation resolve;
        resolve.commentId = QStringLiteral("{r1a}");
        resolve.resolved = true;
        resolve.userId = QStringLiteral("resolver");
        resolve.timestamp = 4242;
        QVERIFY(resolve.apply(&scene));
        const auto describe = [manager] {
            QStringList lines;
            // commentAndReplies yields the root and its whole thread. Comparing the lines against
            // "before" therefore checks their order as well as every field and depth.
            for (const std::shared_ptr<Comment> &c : manager->commentAndReplies(QStringLiteral("{c}")))
                lines.append(QStringLiteral("%1 under %2 depth %3 by %4: %5 resolved %6 %7 %8")
                                 .arg(c->id, c->parentId)
                                 .arg(c->depth)
                                 .arg(c->authorName, c->content)
                                 .arg(c->resolved)
                                 .arg(c->resolvedBy)
                                 .arg(c->resolvedAt));
            return lines;
        };
        const QStringList before = describe();
        QCOMPARE(before.size(), 4);

        auto *command = new DeleteCommentCommand(&scene, QStringLiteral("{c}"));
        QCOMPARE(command->text(), QStringLiteral("Delete Comment"));
        // Pushing runs the command's redo, which removes the whole thread.
        stack.push(command);
        QVERIFY(manager->allComments().isEmpty());

        // Two undo and redo rounds show that a redo does not lose what a later undo needs. Each
        // restore keeps "Thread 1" without drawing a number, so the counter is still 1 afterwards.
        for (int round = 0; round < 2; ++round) {
            stack.undo();
            const std::shared_ptr<Comment> back = manager->comment(QStringLiteral("{c}"));
            QVERIFY(back);
            QCOMPARE(back->threadTitle, QStringLiteral("Thread 1"));
            QCOMPARE(back->authorName, QStringLiteral("Ann Example"));
            QCOMPARE(back->timestamp, Q_INT64_C(1000));
            QCOMPARE(back->position, QPointF(40, 50));
            QCOMPARE(back->offset, QPointF(1, 2));
            QCOMPARE(describe(), before);
            QCOMPARE(manager->sortedRootComments().size(), 1);
            stack.redo();
            QVERIFY(manager->allComments().isEmpty());
        }
        QCOMPARE(manager->lastThreadIndex(), 1);

        // A thread whose title was emptied comes back untitled, using up no
        // thread number.
        QVERIFY(addRecord(QStringLiteral("{u}")).apply(&scene));
        // {u} drew number 2 when it was applied. Its title is then cleared, so the restore has no
        // title to bring back.
        manager->comment(QStringLiteral("{u}"))->threadTitle.clear();
        stack.push(new DeleteCommentCommand(&scene, QStringLiteral("{u}")));
        for (int round = 0; round < 2; ++round) {
            stack.undo();
            QCOMPARE(manager->comment(QStringLiteral("{u}"))->threadTitle, QString());
            stack.redo();
        }
        QCOMPARE(manager->lastThreadIndex(), 2);

        // An unknown id: redo removes nothing, undo brings nothing.
        stack.push(new DeleteCommentCommand(&scene, QStringLiteral("{nothing}")));
        // Pushing runs the redo, and the undo after it must create nothing, not even a comment
        // under an empty id.
        stack.undo();
        QVERIFY(!manager->comment(QStringLiteral("{nothing}")));
        QVERIFY(!manager->comment(QString()));
    }
};

VESK_TEST_MAIN(TestCommentOperations)
#include "tst_CommentOperations.moc"
