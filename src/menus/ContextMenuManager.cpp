// SPDX-License-Identifier: MIT
#include "menus/ContextMenuManager.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/BoardHitTest.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"

#include <QAction>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeySequence>
#include <QMenu>
#include <QPainterPath>
#include <QUndoStack>

ContextMenuManager::ContextMenuManager(QGraphicsScene *scene, QObject *parent)
    : QObject(parent)
    , m_scene(scene)
{
}

ContextMenuManager::~ContextMenuManager() = default;

void ContextMenuManager::showContextMenu(const QPoint &globalPos)
{
    if (!m_scene)
        return;
    QList<QGraphicsItem *> selection = m_scene->selectedItems();

    QPointF scenePos;
    const QList<QGraphicsView *> views = m_scene->views();
    if (!views.isEmpty()) {
        QGraphicsView *view = views.first();
        scenePos = view->mapToScene(view->mapFromGlobal(globalPos));
    }

    QMenu *menu = nullptr;
    // Looks through the gizmo: it covers the selection it frames.
    QGraphicsItem *hit = BoardHitTest::itemAt(m_scene, scenePos);
    if (!hit) {
        menu = createCanvasMenu();
    } else {
        QGraphicsItem *target = nullptr;
        for (QGraphicsItem *walk = hit; walk; walk = walk->parentItem()) {
            if (walk->isSelected()) {
                target = walk;
                break;
            }
        }
        if (!target) {
            m_scene->clearSelection();
            hit->setSelected(true);
            selection = m_scene->selectedItems();
        }
        if (selection.size() > 1) {
            menu = createMultiSelectionMenu(selection);
        } else if (selection.size() == 1) {
            QGraphicsItem *item = selection.first();
            switch (item->type()) {
            case ItemType::Image:
                menu = createImageMenu(static_cast<ImageItem *>(item));
                break;
            case ItemType::Note:
                menu = createNoteMenu(static_cast<NoteItem *>(item));
                break;
            case ItemType::Drawing:
                menu = createDrawingMenu(static_cast<DrawingItem *>(item));
                break;
            case ItemType::Group:
                menu = createGroupMenu(static_cast<GroupItem *>(item), globalPos);
                break;
            default:
                break;
            }
        }
    }
    if (menu) {
        menu->exec(globalPos);
        menu->deleteLater();
    }
}

QMenu *ContextMenuManager::createMultiSelectionMenu(const QList<QGraphicsItem *> &selection)
{
    auto *menu = new QMenu();
    QAction *remove = menu->addAction(QStringLiteral("Delete Selection"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    connect(remove, &QAction::triggered, this, [this, selection]() {
        for (QGraphicsItem *item : selection)
            deleteItem(item);
    });
    if (auto *board = qobject_cast<CanvasScene *>(m_scene)) {
        menu->addSeparator();
        connect(
            menu->addAction(QStringLiteral("Mask Selection")), &QAction::triggered, board, &CanvasScene::clipToShape);
        connect(
            menu->addAction(QStringLiteral("Unmask Selection")), &QAction::triggered, board, &CanvasScene::releaseClip);
    }
    return menu;
}

QMenu *ContextMenuManager::createImageMenu(ImageItem *image, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    addItemActions(menu, image, QStringLiteral("Delete"), QStringLiteral("Duplicate"));
    menu->addSeparator();

    const bool locked = image->isLocked();
    QAction *lock = menu->addAction(locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"));
    lock->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    connect(lock, &QAction::triggered, this, [this, image, locked]() { setItemLocked(image, !locked); });
    connect(menu->addAction(QStringLiteral("Reset Size")), &QAction::triggered, image, &ImageItem::resetSize);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("Flip Horizontal")), &QAction::triggered, image, &ImageItem::flipHorizontal);
    connect(menu->addAction(QStringLiteral("Flip Vertical")), &QAction::triggered, image, &ImageItem::flipVertical);
    menu->addSeparator();

    createOpacityMenu(image, menu);
    QAction *smooth = menu->addAction(QStringLiteral("Smooth Sampling"));
    smooth->setCheckable(true);
    smooth->setChecked(image->isSmoothSampling());
    connect(smooth, &QAction::triggered, image, [image]() { image->toggleSmoothSampling(); });
    menu->addSeparator();

    QAction *crop = menu->addAction(QStringLiteral("Crop"));
    crop->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+C")));
    connect(crop, &QAction::triggered, image, [image]() { image->setCropMode(!image->isCropMode()); });
    connect(menu->addAction(QStringLiteral("Reset Crop")), &QAction::triggered, image, [image]() {
        image->setCropMode(false);
        image->setCropRect(QRectF(0, 0, 1, 1));
    });
    return menu;
}

QMenu *ContextMenuManager::createNoteMenu(NoteItem *note, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    addItemActions(menu, note, QStringLiteral("Delete"), QStringLiteral("Duplicate"));
    menu->addSeparator();
    QMenu *appearance = menu->addMenu(QStringLiteral("Appearance"));
    createOpacityMenu(note, appearance);
    return menu;
}

QMenu *ContextMenuManager::createDrawingMenu(DrawingItem *drawing)
{
    auto *menu = new QMenu();
    addItemActions(menu, drawing, QStringLiteral("Delete"), QStringLiteral("Duplicate"));
    return menu;
}

QMenu *ContextMenuManager::createGroupMenu(GroupItem *group, const QPoint &globalPos)
{
    auto *menu = new QMenu();
    connect(menu->addAction(QStringLiteral("Background Color...")), &QAction::triggered, this,
        [this, group, globalPos]() { Q_EMIT groupColorRequested(group, globalPos); });
    menu->addSeparator();
    addItemActions(menu, group, QStringLiteral("Delete Group"), QStringLiteral("Duplicate Group"));
    return menu;
}

void ContextMenuManager::addItemActions(
    QMenu *menu, QGraphicsItem *item, const QString &deleteText, const QString &duplicateText)
{
    QAction *remove = menu->addAction(deleteText);
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    connect(remove, &QAction::triggered, this, [this, item]() { deleteItem(item); });
    connect(menu->addAction(duplicateText), &QAction::triggered, this, [this, item]() { duplicateItem(item); });
}

QMenu *ContextMenuManager::createCanvasMenu()
{
    auto *menu = new QMenu();
    QAction *selectAll = menu->addAction(QStringLiteral("Select All Assets"));
    selectAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    connect(selectAll, &QAction::triggered, this, [this]() {
        if (!m_scene)
            return;
        QPainterPath area;
        area.addRect(m_scene->sceneRect());
        m_scene->setSelectionArea(area, Qt::ReplaceSelection, Qt::IntersectsItemShape, QTransform());
    });
    return menu;
}

QMenu *ContextMenuManager::createOpacityMenu(QGraphicsItem *item, QMenu *parent)
{
    QMenu *menu = parent->addMenu(QStringLiteral("Set Opacity"));
    const std::pair<const char *, qreal> levels[]
        = { { "100%", 1.0 }, { "75%", 0.75 }, { "50%", 0.5 }, { "25%", 0.25 } };
    for (const auto &[text, opacity] : levels) {
        const qreal value = opacity;
        connect(menu->addAction(QString::fromLatin1(text)), &QAction::triggered, this,
            [item, value]() { item->setOpacity(value); });
    }
    return menu;
}

void ContextMenuManager::deleteItem(QGraphicsItem *item)
{
    if (!item || !m_scene)
        return;
    if (QUndoStack *stack = globalUndoStack()) {
        stack->push(new AddRemoveItemCommand(m_scene, item, false, QStringLiteral("Delete Item")));
    } else {
        m_scene->removeItem(item);
        delete item;
    }
    if (auto *board = qobject_cast<CanvasScene *>(m_scene))
        Q_EMIT board->hierarchyModified();
}

void ContextMenuManager::duplicateItem(QGraphicsItem *item)
{
    if (!item || !m_scene)
        return;
    auto *board = qobject_cast<CanvasScene *>(m_scene);
    QGraphicsItem *copy = nullptr;
    if (item->type() == ItemType::Image) {
        copy = static_cast<ImageItem *>(item)->clone();
    } else if (item->type() == ItemType::Note) {
        NoteItem *note = static_cast<NoteItem *>(item)->clone();
        if (board)
            board->connectNoteSignals(note);
        copy = note;
    } else {
        return;
    }

    copy->setPos(item->pos() + QPointF(20, 20));
    copy->setZValue(BoardZ::below(CanvasScene::topLevelItemCount(m_scene)));

    pushOrApply(new AddRemoveItemCommand(m_scene, copy, true, QStringLiteral("Duplicate Item")));
    if (board)
        Q_EMIT board->hierarchyModified();
}

void ContextMenuManager::setItemLocked(QGraphicsItem *item, bool locked)
{
    if (item && item->type() == ItemType::Image)
        static_cast<ImageItem *>(item)->setLocked(locked);
}
