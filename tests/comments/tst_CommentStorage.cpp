// SPDX-License-Identifier: MIT
// Comment threads through the whole board: threads of any depth deleted,
// undone, cleared, shown, saved and reopened; hostile parent links in a log;
// and the longest text a save can write.
#include "MessageCapture.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/DeleteCommentCommand.h"
#include "project/ArchiveManager.h"
#include "project/OperationManager.h"
#include "ui/CommentSidebar.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUndoStack>

#include <limits>

namespace {

const QString DeviceId = QStringLiteral("VESK-TEST-COMM-ENTS");

QString chainId(int i) { return QStringLiteral("{c%1}").arg(i, 8, 10, QLatin1Char('0')); }

AddCommentOperation commentRecord(const QString &id, const QString &parentId)
{
    AddCommentOperation add;
    add.commentId = id;
    add.parentId = parentId;
    add.targetId = QStringLiteral("BOARD");
    add.content = QStringLiteral("on ") + id;
    add.userId = QStringLiteral("author");
    add.username = QStringLiteral("Ann");
    add.timestamp = 1700000000000;
    return add;
}

// A thread whose every comment replies to the one before: depth - 1 levels
// of replies below the root.
void addChain(CanvasScene &scene, int depth)
{
    for (int i = 0; i < depth; ++i) {
        if (!commentRecord(chainId(i), i == 0 ? QString() : chainId(i - 1)).apply(&scene))
            QFAIL("a link of the chain was refused");
    }
}

// The comments of a board as sorted text: ids, parents, depths, replies.
QStringList treeText(const CanvasScene &scene)
{
    QStringList lines;
    const QList<std::shared_ptr<Comment>> all = scene.commentManager()->allComments();
    for (const std::shared_ptr<Comment> &c : all) {
        QStringList replies;
        for (const std::shared_ptr<Comment> &reply : std::as_const(c->replies))
            replies.append(reply->id);
        lines.append(QStringLiteral("%1 under '%2' (%3) depth %4 replies %5")
                         .arg(c->id, c->parentId, c->parent.lock() ? c->parent.lock()->id : QStringLiteral("none"))
                         .arg(c->depth)
                         .arg(replies.join(QLatin1Char(','))));
    }
    lines.sort();
    return lines;
}

QString lineOf(AddCommentOperation record, int sequence)
{
    record.sequence = sequence;
    return record.toLogLine();
}

} // namespace

class TestCommentStorage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Loads log two lines per record: not what these tests read.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    }

    void deepChains_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("20,000 deep") << 20000;
        QTest::newRow("100,000 deep") << 100000;
    }

    // A thread of any depth is shown, saved, reopened, deleted with its
    // replies, brought back by undo, cleared and freed, none of it one call
    // deeper per level.
    void deepChains()
    {
        QFETCH(int, depth);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("board"));
        std::weak_ptr<Comment> firstRoot;
        {
            CanvasScene scene;
            addChain(scene, depth);
            const std::shared_ptr<Comment> deepest = scene.commentManager()->comment(chainId(depth - 1));
            QVERIFY(deepest);
            QCOMPARE(deepest->depth, depth - 1);
            firstRoot = scene.commentManager()->comment(chainId(0));

            // Shown: every comment has its row, nested no deeper than the
            // sidebar nests, in the order of the chain.
            CommentSidebar sidebar;
            sidebar.setComments(scene.commentManager()->sortedRootComments());
            int rows = 0;
            int deepestLevel = 0;
            bool inOrder = true;
            for (QTreeWidgetItemIterator it(sidebar.tree()); *it; ++it) {
                inOrder = inOrder && (*it)->data(0, CommentSidebar::IdRole).toString() == chainId(rows);
                int level = 0;
                for (QTreeWidgetItem *walk = (*it)->parent(); walk; walk = walk->parent())
                    ++level;
                deepestLevel = qMax(deepestLevel, level);
                ++rows;
            }
            QCOMPARE(rows, depth);
            QVERIFY(inOrder);
            QCOMPARE(deepestLevel, int(CommentSidebar::MaxNestedDepth));
            sidebar.focusComment(chainId(depth - 1));
            QCOMPARE(sidebar.tree()->selectedItems().size(), 1);
            QCOMPARE(sidebar.tree()->selectedItems().first()->data(0, CommentSidebar::IdRole).toString(),
                chainId(depth - 1));

            ArchiveManager project(folder);
            QVERIFY(project.createProject(DeviceId));
            QVERIFY(project.saveScene(&scene));
        } // freed with its board

        QVERIFY(firstRoot.expired());
        CanvasScene reopened;
        QVERIFY(ArchiveManager(folder).loadScene(&reopened));
        CommentManager *manager = reopened.commentManager();
        QCOMPARE(manager->allComments().size(), depth);
        QCOMPARE(manager->comment(chainId(depth - 1))->depth, depth - 1);
        QCOMPARE(manager->comment(chainId(depth - 1))->parent.lock(), manager->comment(chainId(depth - 2)));

        QUndoStack stack;
        QSignalSpy removed(manager, &CommentManager::commentRemoved);
        stack.push(new DeleteCommentCommand(&reopened, chainId(0)));
        QVERIFY(manager->allComments().isEmpty());
        QCOMPARE(removed.size(), depth);
        QCOMPARE(removed.first().first().toString(), chainId(depth - 1));
        QCOMPARE(removed.last().first().toString(), chainId(0));
        removed.clear();
        stack.undo();
        QCOMPARE(manager->allComments().size(), depth);
        QCOMPARE(manager->comment(chainId(depth - 1))->depth, depth - 1);

        // Removing a reply deep down leaves the levels above it.
        manager->removeComment(chainId(depth / 2));
        QCOMPARE(manager->allComments().size(), depth / 2);
        QVERIFY(manager->comment(chainId(depth / 2 - 1))->replies.isEmpty());
        stack.redo(); // the deletion again: what is left of the thread goes
        QVERIFY(manager->allComments().isEmpty());
        stack.undo();

        const std::weak_ptr<Comment> deepest = manager->comment(chainId(depth - 1));
        manager->clear();
        QVERIFY(manager->allComments().isEmpty());
        QVERIFY(manager->sortedRootComments().isEmpty());
        // The bubble kept the root, and with it the thread, until the board
        // let it go.
        QVERIFY(!deepest.expired());
        reopened.clearBoard();
        QVERIFY(deepest.expired());
    }

    // A comment that is its own parent is refused on load, with a warning,
    // and a later save leaves it out; comments naming each other as parents
    // load as a tree (the first one arrives without its parent). Every record
    // is freed with the board.
    void parentCyclesOnLoad()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("board"));
        QVERIFY(ArchiveManager(folder).createProject(DeviceId));
        const AddCommentOperation records[] = {
            commentRecord(QStringLiteral("{root}"), QString()),
            commentRecord(QStringLiteral("{self}"), QStringLiteral("{self}")),
            commentRecord(QStringLiteral("{x}"), QStringLiteral("{y}")),
            commentRecord(QStringLiteral("{y}"), QStringLiteral("{x}")),
            commentRecord(QStringLiteral("{reply}"), QStringLiteral("{root}")),
            commentRecord(QStringLiteral("{under-self}"), QStringLiteral("{self}")),
        };
        QByteArray log;
        int sequence = 0;
        for (const AddCommentOperation &record : records)
            log += lineOf(record, ++sequence).toUtf8() + '\n';
        QFile file(folder + QStringLiteral("/operations.log"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(log);
        file.close();

        const QStringList expected = {
            "{reply} under '{root}' ({root}) depth 1 replies ",
            "{root} under '' (none) depth 0 replies {reply}",
            "{under-self} under '{self}' (none) depth 0 replies ",
            "{x} under '{y}' (none) depth 0 replies {y}",
            "{y} under '{x}' ({x}) depth 1 replies ",
        };
        std::weak_ptr<Comment> anyRecord;
        {
            CanvasScene scene;
            ArchiveManager archive(folder);
            {
                MessageCapture messages;
                QVERIFY(archive.loadScene(&scene));
                QVERIFY(messages.contains(QStringLiteral("replies to itself")));
                QCOMPARE(messages.warningCount(QStringLiteral("[REPLAY] FAILED to apply")), 1);
            }
            QCOMPARE(treeText(scene), expected);
            anyRecord = scene.commentManager()->comment(QStringLiteral("{x}"));

            // Saved and opened again: the same tree, and no record of the refused one.
            QVERIFY(archive.saveScene(&scene));
            QFile saved(folder + QStringLiteral("/operations.log"));
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QVERIFY(!saved.readAll().contains("\"commentId\":\"{self}\""));
            CanvasScene reopened;
            QVERIFY(ArchiveManager(folder).loadScene(&reopened));
            QCOMPARE(treeText(reopened), expected);
        }
        QVERIFY(anyRecord.expired());
    }

    // Text typed for a comment is checked against the line the save will
    // write: what passes the check is saved and read back whole; one more
    // character, or characters the record writes escaped, do not pass.
    void theTypedLimitIsTheSavesLimit()
    {
        CanvasScene scene;
        QVERIFY(commentRecord(QStringLiteral("{root}"), QString()).apply(&scene));
        AddCommentOperation reply = commentRecord(QStringLiteral("{long}"), QStringLiteral("{root}"));
        reply.content.clear();
        const int room = OperationManager::MaxLineLength - int(lineOf(reply, std::numeric_limits<int>::max()).size());
        reply.content = QString(room, QLatin1Char('x'));
        QVERIFY(reply.fitsInLogLine());
        AddCommentOperation tooLong = reply;
        tooLong.content += QLatin1Char('x');
        QVERIFY(!tooLong.fitsInLogLine());
        AddCommentOperation escaped = reply;
        escaped.content = QString(room / 5, QChar(1)); // each written as \u0001
        QVERIFY(!escaped.fitsInLogLine());

        QVERIFY(reply.apply(&scene));
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("board"));
        ArchiveManager project(folder);
        QVERIFY(project.createProject(DeviceId));
        QVERIFY(project.saveScene(&scene));
        CanvasScene reopened;
        QVERIFY(ArchiveManager(folder).loadScene(&reopened));
        const std::shared_ptr<Comment> back = reopened.commentManager()->comment(QStringLiteral("{long}"));
        QVERIFY(back);
        QCOMPARE(back->content.size(), room);
    }
};

VESK_TEST_MAIN(TestCommentStorage)
#include "tst_CommentStorage.moc"
