// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "PopupMenuPicker.h"
#include "VeskTest.h"
#include "WindowTestSupport.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"
#include "comments/ResolveCommentOperation.h"
#include "project/OperationManager.h"
#include "project/Vesk.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/CommentSidebar.h"
#include "ui/MainWindow.h"
#include "ui/ShortcutNotification.h"

#include <QContextMenuEvent>
#include <QDateTime>
#include <QGraphicsSceneContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUndoStack>

#include <functional>
#include <memory>

namespace {

AddCommentOperation record(const QString &id, const QString &parentId, qint64 timestamp = 1000)
{
    AddCommentOperation add;
    add.commentId = id;
    add.parentId = parentId;
    add.targetId = QStringLiteral("BOARD");
    add.content = QStringLiteral("text of ") + id;
    add.userId = QStringLiteral("author");
    add.username = QStringLiteral("Ann");
    add.timestamp = timestamp;
    return add;
}

void addComment(CanvasScene *scene, AddCommentOperation add) { QVERIFY(add.apply(scene)); }

void resolve(CanvasScene *scene, const QString &id)
{
    ResolveCommentOperation resolve;
    resolve.commentId = id;
    resolve.resolved = true;
    resolve.userId = QStringLiteral("author");
    resolve.timestamp = 5;
    QVERIFY(resolve.apply(scene));
}

// The rows of the tree in order, indented two spaces a level; "[+]" marks a
// row with children that is not expanded, "*" a row drawn gray.
QStringList rowsText(const QTreeWidget *tree)
{
    QStringList lines;
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(tree)); *it; ++it) {
        const QTreeWidgetItem *row = *it;
        int level = 0;
        for (const QTreeWidgetItem *walk = row->parent(); walk; walk = walk->parent())
            ++level;
        QString line = QString(2 * level, QLatin1Char(' ')) + row->text(0);
        if (row->childCount() > 0 && !row->isExpanded())
            line += QStringLiteral(" [+]");
        if (row->foreground(0).color() == QColor(Qt::gray))
            line += QStringLiteral(" *");
        lines.append(line);
    }
    return lines;
}

QTreeWidgetItem *rowOf(const QTreeWidget *tree, const QString &id)
{
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(tree)); *it; ++it) {
        if ((*it)->data(0, CommentSidebar::IdRole).toString() == id)
            return *it;
    }
    return nullptr;
}

int bubbleCount(const QGraphicsScene *scene)
{
    int count = 0;
    const QList<QGraphicsItem *> items = scene->items();
    for (const QGraphicsItem *item : items)
        count += item->type() == ItemType::CommentBubble ? 1 : 0;
    return count;
}

QPointF viewCentre(const CanvasView *view) { return view->mapToScene(view->viewport()->rect().center()); }

// Everything of the board's comments that a save stores: the thread counter,
// then each thread oldest first with its replies below it in their order,
// each comment with its author, time, text, anchor, place, collapsed and
// resolved state.
QStringList describeComments(const CommentManager *manager)
{
    QStringList lines { QStringLiteral("threads counted: %1").arg(manager->lastThreadIndex()) };
    const std::function<void(const std::shared_ptr<Comment> &, int)> add
        = [&lines, &add](const std::shared_ptr<Comment> &c, int level) {
              lines.append(QString(2 * level, QLatin1Char(' '))
                  + QStringLiteral("%1 \"%2\" by %3 (%4) at %5: %6 | %7 (%8,%9) (%10,%11) collapsed %12 resolved %13 "
                                   "%14 %15")
                        .arg(c->id, c->threadTitle, c->authorName, c->authorId)
                        .arg(c->timestamp)
                        .arg(c->content, c->targetId)
                        .arg(c->position.x())
                        .arg(c->position.y())
                        .arg(c->offset.x())
                        .arg(c->offset.y())
                        .arg(c->collapsed)
                        .arg(c->resolved)
                        .arg(c->resolvedBy)
                        .arg(c->resolvedAt));
              for (const std::shared_ptr<Comment> &reply : c->replies)
                  add(reply, level + 1);
          };
    for (const std::shared_ptr<Comment> &root : manager->sortedRootComments())
        add(root, 0);
    return lines;
}

// Waits until the clock has moved past the time stamp, so that comments made
// one after the other have times in their order.
bool clockPassed(qint64 timestamp)
{
    return QTest::qWaitFor([timestamp] { return QDateTime::currentMSecsSinceEpoch() > timestamp; });
}

} // namespace

class TestCommentSidebar : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainWindow> m_window;

    MainWindow *showWindow()
    {
        m_window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qWarning("the window did not become active");
        return m_window.get();
    }

    // Shows the sidebar as a click on the thread's bubble does.
    CommentSidebar *openOn(const QString &id)
    {
        Q_EMIT m_window->scene()->commentSelected(id);
        return m_window->commentSidebar();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-SIDE-BAR2"));
        WindowTestSupport::nameTheUser();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void cleanup()
    {
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
        QCOMPARE(globalUndoStack(), nullptr);
    }

    // Threads oldest first, each with every reply below its parent, the
    // whole tree expanded; titles for threads ("Thread" without one),
    // "author: text" for replies, resolved rows marked and gray. Replies
    // nest a limited number of levels; deeper ones follow at the last level.
    void listsThreadsOldestFirstWithEveryReply()
    {
        CanvasScene scene;
        AddCommentOperation newest = record(QStringLiteral("{n}"), QString(), 300);
        newest.threadTitle = QStringLiteral("Newest");
        addComment(&scene, newest);
        addComment(&scene, record(QStringLiteral("{o}"), QString(), 100)); // titled "Thread 1"
        AddCommentOperation middle = record(QStringLiteral("{m}"), QString(), 200);
        middle.threadTitle = QStringLiteral("Middle");
        addComment(&scene, middle);
        resolve(&scene, QStringLiteral("{m}"));
        addComment(&scene, record(QStringLiteral("{o1}"), QStringLiteral("{o}")));
        addComment(&scene, record(QStringLiteral("{o1a}"), QStringLiteral("{o1}")));
        addComment(&scene, record(QStringLiteral("{o2}"), QStringLiteral("{o}")));
        resolve(&scene, QStringLiteral("{o2}"));
        addComment(&scene, record(QStringLiteral("{orphan}"), QStringLiteral("{gone}"), 400));
        scene.commentManager()->comment(QStringLiteral("{o}"))->threadTitle = QStringLiteral("Oldest");
        for (int i = 1; i <= 10; ++i) {
            addComment(&scene,
                record(QStringLiteral("{n%1}").arg(i),
                    i == 1 ? QStringLiteral("{n}") : QStringLiteral("{n%1}").arg(i - 1)));
        }

        CommentSidebar sidebar;
        QCOMPARE(sidebar.width(), 300);
        sidebar.setComments(scene.commentManager()->sortedRootComments());
        QStringList expected = {
            "Oldest",
            "  Ann: text of {o1}",
            "    Ann: text of {o1a}",
            "  \u2713 Ann: text of {o2} *",
            "\u2713 Middle *",
            "Newest",
        };
        // The chain below "Newest": nested eight levels, the rest beside the eighth.
        for (int i = 1; i <= 10; ++i)
            expected.append(QString(2 * qMin(i, 8), QLatin1Char(' ')) + QStringLiteral("Ann: text of {n%1}").arg(i));
        expected.append(QStringLiteral("Thread"));
        QCOMPARE(rowsText(sidebar.tree()), expected);

        const QTreeWidgetItem *thread = rowOf(sidebar.tree(), QStringLiteral("{o}"));
        const QTreeWidgetItem *reply = rowOf(sidebar.tree(), QStringLiteral("{o1}"));
        QVERIFY(thread->flags().testFlag(Qt::ItemIsEditable));
        QVERIFY(!reply->flags().testFlag(Qt::ItemIsEditable));

        // A refill keeps the current comment; focusing selects and reveals.
        sidebar.focusComment(QStringLiteral("{o1a}"));
        sidebar.setComments(scene.commentManager()->sortedRootComments());
        QCOMPARE(sidebar.currentCommentId(), QStringLiteral("{o1a}"));
        QVERIFY(sidebar.tree()->selectedItems().isEmpty());
        sidebar.focusComment(QStringLiteral("{n10}"));
        QCOMPARE(sidebar.tree()->selectedItems(), QList<QTreeWidgetItem *> { rowOf(sidebar.tree(), "{n10}") });
        sidebar.focusComment(QStringLiteral("{unknown}"));
        QVERIFY(sidebar.tree()->selectedItems().isEmpty());
        QCOMPARE(sidebar.currentCommentId(), QStringLiteral("{unknown}"));
    }

    void sendTakesTrimmedText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<QString>("sent"); // empty: nothing sent
        QTest::addColumn<QString>("leftInBox");
        QTest::newRow("spaces and line breaks only") << " \n\t \n"
                                                     << false << ""
                                                     << " \n\t \n";
        QTest::newRow("text with space around it") << "  a reply\n"
                                                   << false << "a reply"
                                                   << "";
        QTest::newRow("text the receiver refuses") << "too much" << true << "too much"
                                                   << "too much";
    }

    void sendTakesTrimmedText()
    {
        QFETCH(QString, typed);
        QFETCH(bool, refuse);
        QFETCH(QString, sent);
        QFETCH(QString, leftInBox);
        CommentSidebar sidebar;
        sidebar.focusComment(QStringLiteral("{picked}"));
        QSignalSpy replies(&sidebar, &CommentSidebar::replyRequested);
        connect(&sidebar, &CommentSidebar::replyRequested, &sidebar, [&sidebar, refuse] {
            if (refuse)
                sidebar.refuseReply();
        });
        sidebar.input()->setPlainText(typed);
        sidebar.sendButton()->click();
        if (sent.isEmpty()) {
            QCOMPARE(replies.size(), 0);
        } else {
            QCOMPARE(replies.size(), 1);
            QCOMPARE(replies.first(), (QVariantList { QStringLiteral("{picked}"), sent }));
        }
        QCOMPARE(sidebar.input()->toPlainText(), leftInBox);
    }

    // A change of look (the look keys set the window's style sheet) lays a
    // list of every thread out again; a hidden list waits until it shows,
    // and then shows every row in the new look.
    void hiddenListTakesAChangeOfLookWhenItShows()
    {
        CommentSidebar sidebar;
        sidebar.resize(CommentSidebar::PanelWidth, 400);
        QList<std::shared_ptr<Comment>> roots;
        for (int i = 0; i < 200; ++i) {
            auto root = std::make_shared<Comment>();
            root->id = QStringLiteral("{t%1}").arg(i);
            root->threadTitle = QStringLiteral("Title %1").arg(i);
            roots.append(root);
        }
        sidebar.setComments(roots);
        QTreeWidget *tree = sidebar.tree();
        QCoreApplication::processEvents();
        // A row's height is what the last layout of the rows measured.
        const int before = tree->visualItemRect(tree->topLevelItem(1)).height();
        QVERIFY(before > 0 && before != 41);
        const QString saved = qApp->styleSheet();
        qApp->setStyleSheet(QStringLiteral("QTreeView::item { height: 41px; }"));
        QCoreApplication::processEvents();
        QCOMPARE(tree->visualItemRect(tree->topLevelItem(1)).height(), before);

        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QCOMPARE(tree->visualItemRect(tree->topLevelItem(1)).height(), 41);
        QCOMPARE(tree->visualItemRect(tree->topLevelItem(150)).top(), 150 * 41 - tree->verticalScrollBar()->value());
        qApp->setStyleSheet(saved);
    }

    // Comments arriving in bulk (as when a board loads) refill the list once,
    // on the next turn of the event loop; no refill marks the board
    // modified. Opening a thread from the board refills at once, shows the
    // sidebar docked at the right and focuses the thread.
    void refilledOncePerTurnAndNeverModifies()
    {
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        CommentSidebar *sidebar = window->commentSidebar();
        QVERIFY(sidebar);
        QVERIFY(!sidebar->isVisible());
        QSignalSpy refills(sidebar->tree()->model(), &QAbstractItemModel::modelReset);
        scene->setModified(false);

        for (int i = 0; i < 30; ++i) {
            AddCommentOperation thread = record(QStringLiteral("{t%1}").arg(i), QString(), 1000 + i);
            thread.threadTitle = QStringLiteral("Title %1").arg(i);
            addComment(scene, thread);
            addComment(scene, record(QStringLiteral("{t%1-r}").arg(i), thread.commentId));
        }
        QCOMPARE(refills.size(), 0);
        QTRY_COMPARE(sidebar->tree()->topLevelItemCount(), 30);
        QCoreApplication::processEvents();
        QCOMPARE(refills.size(), 1);
        QVERIFY(!scene->isModified());

        openOn(QStringLiteral("{t7}"));
        QCOMPARE(refills.size(), 2);
        QVERIFY(sidebar->isVisible());
        QCOMPARE(sidebar->geometry(), MainWindow::commentSidebarGeometry(window->size()));
        QCOMPARE(sidebar->currentCommentId(), QStringLiteral("{t7}"));
        QCOMPARE(sidebar->tree()->selectedItems(), QList<QTreeWidgetItem *> { rowOf(sidebar->tree(), "{t7}") });
        QCOMPARE(rowOf(sidebar->tree(), QStringLiteral("{t7}"))->text(0), QStringLiteral("Title 7"));
        QCOMPARE(scene->commentManager()->comment(QStringLiteral("{t7}"))->threadTitle, QStringLiteral("Title 7"));
        QVERIFY(!scene->isModified());

        // The close button hides it.
        QPushButton *close = nullptr;
        for (QPushButton *button : sidebar->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("\u00d7"))
                close = button;
        }
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!sidebar->isVisible());
    }

    void renamingAThread_data()
    {
        QTest::addColumn<bool>("resolved");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("modified");
        QTest::addColumn<QString>("rowText");
        QTest::newRow("a new title") << false << "Moodboard" << true << "Moodboard";
        QTest::newRow("a new title for a resolved thread") << true << "Moodboard" << true << "\u2713 Moodboard";
        QTest::newRow("the same title") << false << "Sketches" << false << "Sketches";
        QTest::newRow("the same title of a resolved thread") << true << "Sketches" << false << "\u2713 Sketches";
    }

    // A double click edits a thread's title (the bare title, without the
    // resolved mark); a different title is stored and marks the board
    // modified. Reply rows open no editor.
    void renamingAThread()
    {
        QFETCH(bool, resolved);
        QFETCH(QString, typed);
        QFETCH(bool, modified);
        QFETCH(QString, rowText);
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        AddCommentOperation thread = record(QStringLiteral("{t}"), QString());
        thread.threadTitle = QStringLiteral("Sketches");
        addComment(scene, thread);
        addComment(scene, record(QStringLiteral("{r}"), QStringLiteral("{t}")));
        if (resolved)
            resolve(scene, QStringLiteral("{t}"));
        CommentSidebar *sidebar = openOn(QStringLiteral("{t}"));
        scene->setModified(false);

        QTreeWidget *tree = sidebar->tree();
        const auto doubleClick = [tree](const QString &id) {
            const QPoint at = tree->visualItemRect(rowOf(tree, id)).center();
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        };
        doubleClick(QStringLiteral("{t}"));
        QLineEdit *editor = nullptr;
        QTRY_VERIFY((editor = tree->viewport()->findChild<QLineEdit *>()) && editor->isVisible());
        QCOMPARE(editor->text(), QStringLiteral("Sketches"));
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();

        QCOMPARE(scene->commentManager()->comment(QStringLiteral("{t}"))->threadTitle, typed);
        QCOMPARE(scene->isModified(), modified);
        QCOMPARE(rowOf(tree, QStringLiteral("{t}"))->text(0), rowText);

        QTRY_VERIFY(
            !tree->viewport()->findChild<QLineEdit *>() || !tree->viewport()->findChild<QLineEdit *>()->isVisible());
        doubleClick(QStringLiteral("{r}"));
        QCoreApplication::processEvents();
        QLineEdit *replyEditor = tree->viewport()->findChild<QLineEdit *>();
        QVERIFY(!replyEditor || !replyEditor->isVisible());
    }

    // Text longer than a save can write is refused where it is typed, with a
    // message: a reply stays in the box, a title goes back to the old one.
    void overLongTextIsRefused()
    {
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        AddCommentOperation thread = record(QStringLiteral("{t}"), QString());
        thread.threadTitle = QStringLiteral("Sketches");
        addComment(scene, thread);
        CommentSidebar *sidebar = openOn(QStringLiteral("{t}"));
        scene->setModified(false);
        ShortcutNotification *notice = window->view()->shortcutNotification();

        // Many short lines: a box lays them out quickly.
        QString huge;
        while (huge.size() <= OperationManager::MaxLineLength)
            huge += QString(99, QLatin1Char('x')) + QLatin1Char('\n');
        huge.chop(1);
        sidebar->input()->setPlainText(huge);
        QTest::mouseClick(sidebar->sendButton(), Qt::LeftButton);
        QCOMPARE(scene->commentManager()->allComments().size(), 1);
        QVERIFY(sidebar->input()->toPlainText() == huge);
        QCOMPARE(notice->message(), QStringLiteral("Reply too long to save: shorten it and send again"));
        QVERIFY(!scene->isModified());

        // Shortened, it goes.
        sidebar->input()->setPlainText(QStringLiteral("short"));
        QTest::mouseClick(sidebar->sendButton(), Qt::LeftButton);
        QCOMPARE(scene->commentManager()->comment(QStringLiteral("{t}"))->replies.size(), 1);
        QVERIFY(sidebar->input()->toPlainText().isEmpty());
        scene->setModified(false);

        // A title (the editor's commits arrive so, see renamingAThread).
        Q_EMIT sidebar->threadTitleChanged(QStringLiteral("{t}"), huge);
        QCOMPARE(scene->commentManager()->comment(QStringLiteral("{t}"))->threadTitle, QStringLiteral("Sketches"));
        QCOMPARE(notice->message(), QStringLiteral("Title too long to save: the thread keeps its title"));
        QVERIFY(!scene->isModified());
        QCoreApplication::processEvents();
        QCOMPARE(rowOf(sidebar->tree(), QStringLiteral("{t}"))->text(0), QStringLiteral("Sketches"));
    }

    // "Delete Entire Thread" on a reply row deletes the whole thread: every
    // comment of it, its bubble, and the board is marked modified. "SEND"
    // with the deleted thread still picked starts a new thread instead of
    // leaving a reply without a parent.
    void deleteFromAReplyRow()
    {
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        addComment(scene, record(QStringLiteral("{t}"), QString(), 100));
        addComment(scene, record(QStringLiteral("{r1}"), QStringLiteral("{t}")));
        addComment(scene, record(QStringLiteral("{r1a}"), QStringLiteral("{r1}")));
        addComment(scene, record(QStringLiteral("{other}"), QString(), 200));
        CommentSidebar *sidebar = openOn(QStringLiteral("{t}"));
        QCOMPARE(bubbleCount(scene), 2);
        scene->setModified(false);

        QTreeWidget *tree = sidebar->tree();
        const QPoint at = tree->visualItemRect(rowOf(tree, QStringLiteral("{r1a}"))).center();
        PopupMenuPicker picker(QStringLiteral("Delete Entire Thread"));
        QContextMenuEvent request(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree->viewport(), &request);
        QCOMPARE(picker.menus, 1);
        QCOMPARE(picker.entries, QStringList { "Delete Entire Thread" });

        CommentManager *manager = scene->commentManager();
        QCOMPARE(manager->allComments().size(), 1);
        QVERIFY(manager->comment(QStringLiteral("{other}")));
        QVERIFY(scene->isModified());
        QVERIFY(!scene->commentBubble(QStringLiteral("{t}")));
        QTRY_COMPARE(bubbleCount(scene), 1);
        QTRY_COMPARE(rowsText(tree), QStringList { "Thread 2" });

        QCOMPARE(sidebar->currentCommentId(), QStringLiteral("{t}"));
        sidebar->input()->setPlainText(QStringLiteral("a new start"));
        QTest::mouseClick(sidebar->sendButton(), Qt::LeftButton);
        QCOMPARE(manager->sortedRootComments().size(), 2);
        const std::shared_ptr<Comment> fresh = manager->sortedRootComments().last();
        QCOMPARE(fresh->content, QStringLiteral("a new start"));
        QVERIFY(fresh->parentId.isEmpty());
        QCOMPARE(fresh->threadTitle, QStringLiteral("Thread 3"));
        QCOMPARE(fresh->authorId, IdentityManager::instance()->userId());
        QVERIFY(scene->commentBubble(fresh->id));
        QCOMPARE(scene->commentBubble(fresh->id)->pos(), QPointF(0, 0));

        // Picked, a thread takes replies pinned where the thread is.
        AddCommentOperation pinned = record(QStringLiteral("{pinned}"), QString());
        pinned.position = QPointF(40, 60);
        addComment(scene, pinned);
        sidebar->focusComment(QStringLiteral("{pinned}"));
        sidebar->input()->setPlainText(QStringLiteral("reply"));
        QTest::mouseClick(sidebar->sendButton(), Qt::LeftButton);
        const QList<std::shared_ptr<Comment>> replies = manager->comment(QStringLiteral("{pinned}"))->replies;
        QCOMPARE(replies.size(), 1);
        QCOMPARE(replies.first()->position, QPointF(40, 60));
        QCOMPARE(replies.first()->targetId, QStringLiteral("BOARD"));
    }

    // Undo and redo never change the board's comments beyond the edit they
    // undo or redo, whatever was done to them directly: a thread brought
    // back comes back with the replies sent to it, its new title and the
    // resolved states; a thread deleted from the sidebar stays deleted; a
    // thread whose deletion is undone comes back with what it had when it
    // was deleted. Each edit is undone and redone twice (and redone and
    // undone, where the history has a redo), then saved and reopened.
    void undoAndRedoKeepEveryCommentEdit_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("new thread") << QStringList { "thread" };
        QTest::newRow("reply") << QStringList { "reply" };
        QTest::newRow("rename") << QStringList { "rename" };
        QTest::newRow("rename to nothing") << QStringList { "untitle" };
        QTest::newRow("resolve") << QStringList { "resolve" };
        QTest::newRow("delete from the bubble") << QStringList { "bubble delete" };
        QTest::newRow("delete from the sidebar") << QStringList { "sidebar delete" };
        QTest::newRow("reply to a thread whose deletion was undone")
            << QStringList { "bubble delete", "undo", "reply" };
        QTest::newRow("rename a thread brought back by redo") << QStringList { "undo", "redo", "rename", "resolve" };
    }

    void undoAndRedoKeepEveryCommentEdit()
    {
        QFETCH(QStringList, steps);
        const QString project = m_dir->filePath(QStringLiteral("board.Vesk"));
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        CommentManager *manager = scene->commentManager();
        QUndoStack *stack = globalUndoStack();
        QVERIFY(stack);
        CommentSidebar *sidebar = window->commentSidebar();

        // A saved board with a thread (Alt+C) and a reply sent to it.
        qint64 last = 0;
        scene->createCommentAt(QPointF(120, 80));
        QCOMPARE(manager->sortedRootComments().size(), 1);
        const QString thread = manager->sortedRootComments().first()->id;
        const auto reply = [&](const QString &text) {
            QVERIFY(clockPassed(last));
            sidebar->focusComment(thread);
            sidebar->input()->setPlainText(text);
            sidebar->sendButton()->click();
            QVERIFY(manager->comment(thread) && !manager->comment(thread)->replies.isEmpty());
            last = manager->comment(thread)->replies.last()->timestamp;
        };
        last = manager->comment(thread)->timestamp;
        reply(QStringLiteral("First answer"));
        if (QTest::currentTestFailed())
            return;
        const QString firstReply = manager->comment(thread)->replies.first()->id;
        QVERIFY(window->core()->createProject(project) && window->core()->saveProject());

        for (const QString &step : std::as_const(steps)) {
            if (step == QLatin1String("thread")) {
                QVERIFY(clockPassed(last));
                scene->createCommentAt(QPointF(-300, 40));
                last = QDateTime::currentMSecsSinceEpoch();
            } else if (step == QLatin1String("reply")) {
                reply(QStringLiteral("Reply kept?"));
            } else if (step == QLatin1String("rename")) {
                Q_EMIT sidebar->threadTitleChanged(thread, QStringLiteral("Moodboard"));
            } else if (step == QLatin1String("untitle")) {
                Q_EMIT sidebar->threadTitleChanged(thread, QString());
            } else if (step == QLatin1String("resolve")) {
                // No control resolves yet: resolutions come with a board's log.
                ResolveCommentOperation resolve;
                resolve.commentId = firstReply;
                resolve.resolved = true;
                resolve.userId = QStringLiteral("someone");
                resolve.timestamp = 777;
                QVERIFY(resolve.apply(scene));
            } else if (step == QLatin1String("bubble delete")) {
                CommentBubble *bubble = scene->commentBubble(thread);
                QVERIFY(bubble);
                PopupMenuPicker picker(QStringLiteral("Delete Entire Thread"));
                QGraphicsSceneContextMenuEvent request(QEvent::GraphicsSceneContextMenu);
                request.setScenePos(bubble->scenePos());
                request.setScreenPos(QPoint(100, 100));
                request.setReason(QGraphicsSceneContextMenuEvent::Mouse);
                QApplication::sendEvent(scene, &request);
                QCOMPARE(picker.menus, 1);
                QVERIFY(!manager->comment(thread));
            } else if (step == QLatin1String("sidebar delete")) {
                Q_EMIT scene->commentSelected(thread);
                QTreeWidget *tree = sidebar->tree();
                const QPoint at = tree->visualItemRect(rowOf(tree, firstReply)).center();
                PopupMenuPicker picker(QStringLiteral("Delete Entire Thread"));
                QContextMenuEvent request(QContextMenuEvent::Mouse, at, tree->viewport()->mapToGlobal(at));
                QApplication::sendEvent(tree->viewport(), &request);
                QCOMPARE(picker.menus, 1);
                QVERIFY(!manager->comment(thread));
            } else if (step == QLatin1String("undo")) {
                stack->undo();
            } else if (step == QLatin1String("redo")) {
                stack->redo();
            }
            if (QTest::currentTestFailed())
                return;
        }

        const QStringList edited = describeComments(manager);
        // What a save right after the edit stores, read back.
        const auto savedAndReopened = [&]() {
            if (!window->core()->saveProject())
                return QStringList { QStringLiteral("the save failed") };
            CanvasScene reopened;
            Vesk reader;
            reader.setScene(&reopened);
            if (!reader.openProject(project))
                return QStringList { QStringLiteral("the board does not open") };
            return describeComments(reopened.commentManager());
        };
        const QStringList savedAfterEdit = savedAndReopened();
        // An untitled thread is given a title when its board is opened.
        if (!steps.contains(QStringLiteral("untitle")))
            QCOMPARE(savedAfterEdit, edited);
        // The sidebar as it shows the board once a thread is looked at: an
        // edit that reached the board without the sidebar (a title set, a
        // resolution applied) is not shown before.
        if (!manager->sortedRootComments().isEmpty())
            Q_EMIT scene->commentSelected(manager->sortedRootComments().first()->id);
        QCoreApplication::processEvents();
        const QStringList rows = rowsText(sidebar->tree());
        const int bubbles = bubbleCount(scene);
        QCOMPARE(bubbles, manager->sortedRootComments().size());
        const auto sameAsEdited = [&](const char *after) {
            QCoreApplication::processEvents();
            if (describeComments(manager) != edited)
                qWarning().noquote() << after << "\n"
                                     << describeComments(manager).join('\n') << "\ninstead of\n"
                                     << edited.join('\n');
            QCOMPARE(describeComments(manager), edited);
            QCOMPARE(rowsText(sidebar->tree()), rows);
            QTRY_COMPARE(bubbleCount(scene), bubbles);
        };
        for (int round = 0; round < 2; ++round) {
            QVERIFY(stack->canUndo());
            stack->undo();
            stack->redo();
            sameAsEdited("undo, redo");
            if (QTest::currentTestFailed())
                return;
            if (stack->canRedo()) {
                stack->redo();
                stack->undo();
                sameAsEdited("redo, undo");
                if (QTest::currentTestFailed())
                    return;
            }
        }

        QCOMPARE(savedAndReopened(), savedAfterEdit);
    }

    // A click on a thread row centres the view on the thread's bubble and
    // selects it; a reply row, or a thread without a bubble, moves nothing
    // but becomes the comment replied to.
    void clickingARowJumpsToTheBubble()
    {
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        CanvasView *view = window->view();
        AddCommentOperation far = record(QStringLiteral("{far}"), QString(), 100);
        far.position = QPointF(3000, -2000);
        addComment(scene, far);
        addComment(scene, record(QStringLiteral("{reply}"), QStringLiteral("{far}")));
        addComment(scene, record(QStringLiteral("{orphan}"), QStringLiteral("{gone}"), 200));
        CommentSidebar *sidebar = openOn(QStringLiteral("{far}"));
        QTreeWidget *tree = sidebar->tree();
        const auto click = [tree](const QString &id) {
            QTest::mouseClick(
                tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(rowOf(tree, id)).center());
        };

        view->centerOn(0, 0);
        click(QStringLiteral("{far}"));
        CommentBubble *bubble = scene->commentBubble(QStringLiteral("{far}"));
        QVERIFY(QLineF(viewCentre(view), bubble->pos()).length() < 20);
        QCOMPARE(scene->selectedItems(), QList<QGraphicsItem *> { bubble });

        view->centerOn(0, 0);
        const QPointF before = viewCentre(view);
        for (const QString &id : { QStringLiteral("{reply}"), QStringLiteral("{orphan}") }) {
            click(id);
            QCOMPARE(viewCentre(view), before);
            QCOMPARE(sidebar->currentCommentId(), id);
        }
    }

    // A thread started on the board gives the reply box the keyboard: what
    // is typed next is the thread's text, not the board's shortcuts (q, w,
    // e and r change the mode). Picking a thread that was there already
    // leaves the keyboard where it is.
    void startingAThreadGivesTheReplyBoxTheKeyboard()
    {
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        CanvasView *view = window->view();
        addComment(scene, record(QStringLiteral("{old}"), QString(), 100));
        QCoreApplication::processEvents(); // a click on its bubble comes later
        view->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), view);
        openOn(QStringLiteral("{old}"));
        QCOMPARE(QApplication::focusWidget(), view);

        const int modeBefore = scene->transformMode();
        scene->createCommentAt(QPointF(120, 80));
        QTextEdit *input = window->commentSidebar()->input();
        QVERIFY(window->commentSidebar()->isVisible());
        QTRY_COMPARE(QApplication::focusWidget(), input);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("qwer"));
        QCOMPARE(input->toPlainText(), QStringLiteral("qwer"));
        QCOMPARE(scene->transformMode(), modeBefore);
    }

    // Opening another board empties the list and forgets the picked thread:
    // "SEND" then starts a thread on the new board.
    void openingAnotherBoardClearsIt()
    {
        const QString photo = m_dir->filePath(QStringLiteral("photo.jpg"));
        QVERIFY(Fixture::writeFile(photo, Fixture::jpegBytes(3)));
        const QString first = m_dir->filePath(QStringLiteral("first.vesk"));
        const QString second = m_dir->filePath(QStringLiteral("second.vesk"));
        {
            CanvasScene scene;
            Fixture::buildBoard(scene, photo);
            Vesk core;
            core.setScene(&scene);
            QVERIFY(core.createProject(first) && core.saveProject());
        }
        {
            CanvasScene scene;
            Vesk core;
            core.setScene(&scene);
            QVERIFY(core.createProject(second) && core.saveProject());
        }

        MainWindow *window = showWindow();
        window->loadFile(first);
        CommentSidebar *sidebar = openOn(QStringLiteral("{c0000000-0000-0000-0000-000000000003}"));
        QCOMPARE(rowsText(sidebar->tree()), (QStringList { "Thread 1", "  \u2713 Bo: Yes, it is. *", "Palette" }));
        QVERIFY(!window->scene()->isModified());

        window->loadFile(second);
        QVERIFY(rowsText(sidebar->tree()).isEmpty());
        QVERIFY(sidebar->currentCommentId().isEmpty());
        QCoreApplication::processEvents();
        QVERIFY(rowsText(sidebar->tree()).isEmpty());
        QVERIFY(!window->scene()->isModified());

        sidebar->input()->setPlainText(QStringLiteral("first words here"));
        QTest::mouseClick(sidebar->sendButton(), Qt::LeftButton);
        const QList<std::shared_ptr<Comment>> all = window->scene()->commentManager()->allComments();
        QCOMPARE(all.size(), 1);
        QVERIFY(all.first()->parentId.isEmpty());
        QVERIFY(window->scene()->commentBubble(all.first()->id));
        QTRY_COMPARE(rowsText(sidebar->tree()).size(), 1);
    }
};

VESK_TEST_MAIN(TestCommentSidebar)
#include "tst_CommentSidebar.moc"
