// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"

#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QSignalSpy>

namespace {

// Builds a board-anchored comment from only an id, a parent id and a timestamp; every other field
// keeps its default, so content stays empty unless a case sets it.
std::shared_ptr<Comment> makeComment(const QString &id, const QString &parentId = QString(), qint64 timestamp = 0)
{
    auto comment = std::make_shared<Comment>();
    comment->id = id;
    comment->parentId = parentId;
    comment->timestamp = timestamp;
    comment->targetId = QStringLiteral("BOARD");
    return comment;
}

// Reduces comments to their ids, so a comparison also checks order, such as replies in the order
// they were added.
QStringList ids(const QList<std::shared_ptr<Comment>> &comments)
{
    QStringList result;
    for (const auto &comment : comments)
        result.append(comment->id);
    return result;
}

} // namespace

class TestCommentManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void treeAndSignals()
    {
        QGraphicsScene scene;
        CommentManager manager(&scene, &scene);
        QSignalSpy added(&manager, &CommentManager::commentAdded);
        QSignalSpy removed(&manager, &CommentManager::commentRemoved);

        // A null comment raises no signal. Of the five calls only the four real comments count,
        // which gives four emissions.
        manager.addComment(nullptr);
        manager.addComment(makeComment(QStringLiteral("C")));
        manager.addComment(makeComment(QStringLiteral("R1"), QStringLiteral("C")));
        manager.addComment(makeComment(QStringLiteral("R1a"), QStringLiteral("R1")));
        manager.addComment(makeComment(QStringLiteral("R2"), QStringLiteral("C")));
        QCOMPARE(added.size(), 4);

        // A second comment under an existing id is dropped. It raises no signal, and the stored
        // "C" keeps its empty content instead of taking "second".
        auto duplicate = makeComment(QStringLiteral("C"));
        duplicate->content = QStringLiteral("second");
        manager.addComment(duplicate);
        QCOMPARE(added.size(), 4);
        QVERIFY(manager.comment(QStringLiteral("C"))->content.isEmpty());

        // R1a hangs under R1, which hangs under C, so its depth is 2 and its weak parent locks to
        // R1. C's replies list holds only its direct children, R1 and R2, in the order they were
        // added.
        QCOMPARE(manager.comment(QStringLiteral("R1a"))->depth, 2);
        QCOMPARE(manager.comment(QStringLiteral("R1a"))->parent.lock(), manager.comment(QStringLiteral("R1")));
        QCOMPARE(ids(manager.comment(QStringLiteral("C"))->replies), (QStringList { "R1", "R2" }));
        QCOMPARE(ids(manager.allComments()), (QStringList { "C", "R1", "R1a", "R2" }));
        // An unknown id returns null.
        QCOMPARE(manager.comment(QStringLiteral("nope")), nullptr);

        // Removing a reply leaves its siblings and parent in place.
        manager.removeComment(QStringLiteral("R1a"));
        // R1 is left with no replies. The next line puts R1a back so that the cascade below has a
        // grandchild to remove.
        QCOMPARE(ids(manager.comment(QStringLiteral("R1"))->replies), QStringList());
        manager.addComment(makeComment(QStringLiteral("R1a"), QStringLiteral("R1")));
        // The spy is emptied so that it counts only the removals caused by deleting the root.
        removed.clear();

        // Deleting the root emits one commentRemoved per comment in the thread. Within each branch
        // the deepest comment goes first and the root goes last: R1a, R1, R2, then C.
        manager.removeComment(QStringLiteral("C"));
        QStringList order;
        for (const QList<QVariant> &signal : std::as_const(removed))
            order.append(signal.first().toString());
        QCOMPARE(order, (QStringList { "R1a", "R1", "R2", "C" }));
        QVERIFY(manager.allComments().isEmpty());
        QVERIFY(manager.sortedRootComments().isEmpty());
        // Removing an id that is already gone emits nothing, so the count stays at four.
        manager.removeComment(QStringLiteral("C"));
        QCOMPARE(removed.size(), 4);
    }

    void orphanReplyStaysARoot()
    {
        QGraphicsScene scene;
        CommentManager manager(&scene, &scene);
        // The reply arrives before its parent and is not linked when the parent comes later. It
        // stays at depth 0 with an expired parent and is listed among the roots, while root's
        // replies stays empty.
        manager.addComment(makeComment(QStringLiteral("reply"), QStringLiteral("root"), 5));
        manager.addComment(makeComment(QStringLiteral("root"), QString(), 1));
        const auto reply = manager.comment(QStringLiteral("reply"));
        QCOMPARE(reply->depth, 0);
        QVERIFY(reply->parent.expired());
        // The later-added root comes first. Here it also has the smaller timestamp (1 against 5).
        QCOMPARE(ids(manager.sortedRootComments()), (QStringList { "root", "reply" }));
        QVERIFY(manager.comment(QStringLiteral("root"))->replies.isEmpty());
        manager.removeComment(QStringLiteral("reply"));
        QCOMPARE(ids(manager.sortedRootComments()), QStringList { "root" });
    }

    void clearKeepsTheThreadCounter()
    {
        QGraphicsScene scene;
        CommentManager manager(&scene, &scene);
        QSignalSpy added(&manager, &CommentManager::commentAdded);
        QSignalSpy removed(&manager, &CommentManager::commentRemoved);
        // nextThreadIndex advances the counter on every call: 1, then 2.
        QCOMPARE(manager.nextThreadIndex(), 1);
        QCOMPARE(manager.nextThreadIndex(), 2);
        manager.addComment(makeComment(QStringLiteral("a")));
        // clear empties the manager without emitting commentRemoved, even though "a" was present.
        // The counter survives, so the next number is 3.
        manager.clear();
        QCOMPARE(removed.size(), 0);
        QVERIFY(manager.allComments().isEmpty());
        QCOMPARE(manager.nextThreadIndex(), 3);
        manager.setLastThreadIndex(10);
        // lastThreadIndex reports the last number handed out, so after setting 10 the next call
        // returns 11.
        QCOMPARE(manager.lastThreadIndex(), 10);
        QCOMPARE(manager.nextThreadIndex(), 11);
    }

    void sortedNewestAddedFirst()
    {
        QGraphicsScene scene;
        CommentManager manager(&scene, &scene);
        // The comments are added in descending timestamp order, 300, 200, 100. The expected a, b,
        // c fits both newest-added-first and ascending timestamp, so this case cannot tell the two
        // apart.
        manager.addComment(makeComment(QStringLiteral("c"), QString(), 300));
        manager.addComment(makeComment(QStringLiteral("b"), QString(), 200));
        manager.addComment(makeComment(QStringLiteral("a"), QString(), 100));
        QCOMPARE(ids(manager.sortedRootComments()), (QStringList { "a", "b", "c" }));
    }

    void bubbleInitials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initials");
        QTest::newRow("two words") << "ada lovelace"
                                   << "AL";
        QTest::newRow("two spaces between") << "ada  lovelace"
                                            << "AL";
        QTest::newRow("three words") << "jean paul sartre"
                                     << "JS";
        QTest::newRow("one word") << "grace"
                                  << "GR";
        QTest::newRow("one letter") << "x"
                                    << "X";
        QTest::newRow("empty") << ""
                               << "??";
        QTest::newRow("spaces only") << "   "
                                     << "??";
        QTest::newRow("leading space") << " bob"
                                       << "BO";
    }

    void bubbleInitials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initials);
        QCOMPARE(CommentBubble::initialsForName(name), initials);
    }

    void bubbleColourAndClicks()
    {
        // Two comments with different ids but the same author get the same colour. The colour
        // therefore does not vary with the comment id.
        auto first = makeComment(QStringLiteral("{1}"));
        first->authorId = QStringLiteral("author-1");
        auto second = makeComment(QStringLiteral("{2}"));
        second->authorId = QStringLiteral("author-1");
        CommentBubble a(first);
        CommentBubble b(second);
        QCOMPARE(a.color(), b.color());
        // hslHue returns -1 for an achromatic colour, so this range also rules out grey.
        QVERIFY(a.color().hslHue() >= 0 && a.color().hslHue() < 360);
        QCOMPARE(a.type(), QGraphicsItem::UserType + 101);
        QCOMPARE(a.zValue(), 2000.0);
        // A 40 by 40 square centred on the bubble's origin.
        QCOMPARE(a.boundingRect(), QRectF(-20, -20, 40, 40));

        QGraphicsScene scene;
        // Once added, the scene owns this heap item and deletes it.
        auto *bubble = new CommentBubble(first);
        scene.addItem(bubble);
        bubble->updatePosition();
        QSignalSpy clicked(bubble, &CommentBubble::clicked);
        // Sends a press, a single move and a release through the scene. The button-down scene
        // position is set on each event so that the default item drag can work out the offset from
        // the press point.
        auto drag = [&](QPointF from, QPointF to) {
            QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
            press.setScenePos(from);
            press.setButton(Qt::LeftButton);
            press.setButtons(Qt::LeftButton);
            press.setButtonDownScenePos(Qt::LeftButton, from);
            QApplication::sendEvent(&scene, &press);
            QGraphicsSceneMouseEvent move(QEvent::GraphicsSceneMouseMove);
            move.setScenePos(to);
            move.setLastScenePos(from);
            move.setButtons(Qt::LeftButton);
            move.setButtonDownScenePos(Qt::LeftButton, from);
            QApplication::sendEvent(&scene, &move);
            QGraphicsSceneMouseEvent release(QEvent::GraphicsSceneMouseRelease);
            release.setScenePos(to);
            release.setButton(Qt::LeftButton);
            release.setButtonDownScenePos(Qt::LeftButton, from);
            QApplication::sendEvent(&scene, &release);
        };
        // A 2.9 pixel move still counts as a click and emits the comment's id. The bubble still
        // moves, and its comment's position follows.
        drag(QPointF(0, 0), QPointF(2.9, 0));
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.first().first().toString(), QStringLiteral("{1}"));
        QCOMPARE(first->position, bubble->pos()); // the new place is stored
        const QPointF before = bubble->pos();
        // A 3 pixel drag emits no click, so the click threshold lies between 2.9 and 3. The bubble
        // moves and its comment's stored position still follows.
        drag(before, before + QPointF(0, 3));
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(first->position, bubble->pos());
        QVERIFY(bubble->pos() != before);
    }
};

VESK_TEST_MAIN(TestCommentManager)
#include "tst_CommentManager.moc"
