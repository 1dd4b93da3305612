// SPDX-License-Identifier: MIT
// Comment threads through the whole board: threads of any depth deleted,
// undone, cleared, shown, saved and reopened; hostile parent links in a log;
// and the longest text a save can write.
#include "DeepCommentChain.h"
#include "MessageCapture.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "project/ArchiveManager.h"
#include "project/OperationManager.h"

#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <limits>

namespace {

const QString DeviceId = QStringLiteral("VESK-TEST-COMM-ENTS");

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

    // A thread of any depth is shown, saved, reopened, deleted with its
    // replies, brought back by undo, cleared and freed (a hundred thousand
    // deep: tst_DeepCommentChain).
    void twentyThousandDeep() { DeepCommentChain::check(20000); }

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
