// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"

#include <QGraphicsView>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>

namespace {

ImageItem *addImage(QGraphicsScene &scene, QRectF rect)
{
    auto *item = new ImageItem(QPixmap(rect.size().toSize()));
    item->setPos(rect.topLeft());
    scene.addItem(item);
    return item;
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts.append(action->text());
    }
    return texts;
}

} // namespace

class TestContextMenuManager : public QObject
{
    Q_OBJECT

private:
    // Runs a right-click at the scene point and returns the entries of the
    // menu that opened (empty when none did).
    QStringList rightClick(QGraphicsView &view, QPointF scenePos)
    {
        auto *board = static_cast<CanvasScene *>(view.scene());
        QStringList seen;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, &closer, [&]() {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                seen = actionTexts(menu);
                menu->close();
            }
        });
        closer.start();
        board->contextMenuManager()->showContextMenu(view.viewport()->mapToGlobal(view.mapFromScene(scenePos)));
        closer.stop();
        QApplication::processEvents();
        return seen;
    }

private Q_SLOTS:
    void duplicateImage_data()
    {
        QTest::addColumn<bool>("withStack");
        QTest::newRow("with an undo stack") << true;
        QTest::newRow("without one") << false;
    }

    void duplicateImage()
    {
        QFETCH(bool, withStack);
        TestUndoStack stack;
        if (!withStack)
            setGlobalUndoStack(nullptr);
        CanvasScene scene;
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        auto *image = addImage(scene, QRectF(100, 50, 80, 60));
        image->setCropRect(QRectF(0, 0, 0.5, 0.5));
        addImage(scene, QRectF(500, 500, 10, 10));
        const int before = scene.items().size();

        scene.contextMenuManager()->duplicateItem(image);
        QCOMPARE(scene.items().size(), before + 1);
        QCOMPARE(modified.size(), 1);
        ImageItem *copy = nullptr;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Image && item->pos() == QPointF(120, 70))
                copy = static_cast<ImageItem *>(item);
        }
        QVERIFY(copy);
        QCOMPARE(copy->pixmap().cacheKey(), image->pixmap().cacheKey());
        QCOMPARE(copy->cropRect(), QRectF(0, 0, 0.5, 0.5));
        QVERIFY(!copy->isSelected());
        // Top-level items before the copy: two images and the wheel.
        QCOMPARE(copy->zValue(), 900.0 - 3);

        if (withStack) {
            QCOMPARE(stack.count(), 1);
            QCOMPARE(stack.text(0), QStringLiteral("Duplicate Item"));
            QPointer<ImageItem> watch(copy);
            stack.undo();
            QVERIFY(!watch->scene());
            stack.clear();
            QVERIFY(!watch);
        }
    }

    void duplicateOtherKinds()
    {
        TestUndoStack stack;
        CanvasScene scene;
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        auto *note = new NoteItem(QStringLiteral("remember the milk"));
        note->setScale(2);
        note->setRotation(15);
        note->setPos(10, 10);
        scene.addItem(note);
        auto *drawing = new DrawingItem();
        scene.addItem(drawing);

        scene.contextMenuManager()->duplicateItem(nullptr);
        scene.contextMenuManager()->duplicateItem(drawing);
        QCOMPARE(stack.count(), 0);
        QCOMPARE(modified.size(), 0);

        scene.contextMenuManager()->duplicateItem(note);
        QCOMPARE(stack.count(), 1);
        NoteItem *copy = nullptr;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Note && item != note)
                copy = static_cast<NoteItem *>(item);
        }
        QVERIFY(copy);
        QCOMPARE(copy->toPlainText(), QStringLiteral("remember the milk"));
        QCOMPARE(copy->scale(), 2.0);
        QCOMPARE(copy->rotation(), 15.0);
        QCOMPARE(copy->pos(), QPointF(30, 30));
        // The copy's edit mode is wired to the gizmo: editing it hides the frame.
        copy->setSelected(true);
        QVERIFY(scene.selectionGizmo()->isVisible());
        copy->enterEditMode();
        QVERIFY(!scene.selectionGizmo()->isVisible());
    }

    void deleteItem()
    {
        TestUndoStack stack;
        CanvasScene scene;
        auto *image = addImage(scene, QRectF(0, 0, 10, 10));
        QPointer<ImageItem> watch(image);
        scene.contextMenuManager()->deleteItem(image);
        QVERIFY(watch && !watch->scene());
        stack.undo();
        QCOMPARE(watch->scene(), &scene);

        setGlobalUndoStack(nullptr);
        scene.contextMenuManager()->deleteItem(image);
        QVERIFY(!watch);
    }

    void dispatch()
    {
        CanvasScene scene;
        QGraphicsView view(&scene);
        view.resize(800, 600);
        view.setSceneRect(0, 0, 780, 580);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *a = addImage(scene, QRectF(50, 50, 100, 100));
        auto *b = addImage(scene, QRectF(300, 50, 100, 100));
        auto *c = addImage(scene, QRectF(50, 300, 100, 100));
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setPos(500, 300);
        auto *member = new ImageItem(QPixmap(50, 50));
        member->setParentItem(group);
        member->setFlag(QGraphicsItem::ItemIsSelectable, false);

        // Empty board: the board's menu, the selection untouched.
        a->setSelected(true);
        b->setSelected(true);
        QCOMPARE(rightClick(view, QPointF(700, 550)), QStringList { "Select All Assets" });
        QCOMPARE(scene.selectedItems().size(), 2);

        // An unselected item while others are selected: it alone, its menu.
        scene.selectionGizmo()->hide();
        const QStringList imageMenu = rightClick(view, c->sceneBoundingRect().center());
        QCOMPARE(scene.selectedItems(), QList<QGraphicsItem *> { c });
        QVERIFY(imageMenu.contains(QStringLiteral("Flip Horizontal")));
        QVERIFY(imageMenu.contains(QStringLiteral("Lock")));

        // A child of the selected group: the selection stays, the group's menu.
        scene.clearSelection();
        group->setSelected(true);
        const QStringList groupMenu = rightClick(view, member->sceneBoundingRect().center());
        QCOMPARE(scene.selectedItems(), QList<QGraphicsItem *> { group });
        QVERIFY(groupMenu.contains(QStringLiteral("Delete Group")));

        // The gizmo lies on top of the selection: it is looked through, so
        // the selection stays and its menu opens.
        scene.clearSelection();
        a->setSelected(true);
        QVERIFY(scene.selectionGizmo()->isVisible());
        QVERIFY(rightClick(view, a->sceneBoundingRect().center()).contains(QStringLiteral("Flip Horizontal")));
        QCOMPARE(scene.selectedItems(), QList<QGraphicsItem *> { a });
        b->setSelected(true);
        QVERIFY(scene.selectionGizmo()->isVisible());
        QCOMPARE(rightClick(view, a->sceneBoundingRect().center()),
            (QStringList { "Delete Selection", "Mask Selection", "Unmask Selection" }));
        QCOMPARE(scene.selectedItems().size(), 2);
    }
};

VESK_TEST_MAIN(TestContextMenuManager)
#include "tst_ContextMenuManager.moc"
