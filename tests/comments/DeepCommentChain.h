// SPDX-License-Identifier: MIT
#pragma once

// One long chain of replies taken through the whole board: shown in the
// sidebar, saved, reopened, deleted with its replies, brought back by undo,
// cleared and freed. Shared by the tests that run it at different depths
// (each depth in a program of its own, for the time it takes under the
// sanitizers).

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/DeleteCommentCommand.h"
#include "project/ArchiveManager.h"
#include "ui/CommentSidebar.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUndoStack>

#include <memory>

namespace DeepCommentChain {

inline QString chainId(int i) { return QStringLiteral("{c%1}").arg(i, 8, 10, QLatin1Char('0')); }

// A thread whose every comment replies to the one before: depth - 1 levels
// of replies below the root.
inline void addChain(CanvasScene &scene, int depth)
{
    for (int i = 0; i < depth; ++i) {
        AddCommentOperation add;
        add.commentId = chainId(i);
        add.parentId = i == 0 ? QString() : chainId(i - 1);
        add.targetId = QStringLiteral("BOARD");
        add.content = QStringLiteral("on ") + add.commentId;
        add.userId = QStringLiteral("author");
        add.username = QStringLiteral("Ann");
        add.timestamp = 1700000000000;
        if (!add.apply(&scene))
            QFAIL("a link of the chain was refused");
    }
}

// None of it may take one call deeper per level: under the sanitizers a
// chain of this depth would exhaust the stack.
inline void check(int depth)
{
    const QString deviceId = QStringLiteral("VESK-TEST-DEEP-CHAI");
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("board"));
    std::weak_ptr<Comment> firstRoot;
    {
        CanvasScene scene;
        addChain(scene, depth);
        if (QTest::currentTestFailed())
            return;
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
        QCOMPARE(
            sidebar.tree()->selectedItems().first()->data(0, CommentSidebar::IdRole).toString(), chainId(depth - 1));

        ArchiveManager project(folder);
        QVERIFY(project.createProject(deviceId));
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
    stack.undo(); // and comes back as the deletion found it
    QCOMPARE(manager->allComments().size(), depth / 2);
    QVERIFY(!manager->comment(chainId(depth / 2)));

    const std::weak_ptr<Comment> deepest = manager->comment(chainId(depth / 2 - 1));
    manager->clear();
    QVERIFY(manager->allComments().isEmpty());
    QVERIFY(manager->sortedRootComments().isEmpty());
    // The bubble kept the root, and with it the thread, until the board
    // let it go.
    QVERIFY(!deepest.expired());
    reopened.clearBoard();
    QVERIFY(deepest.expired());
}

} // namespace DeepCommentChain
