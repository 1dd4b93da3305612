// SPDX-License-Identifier: MIT
#include "menus/ContextMenuManager.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/BoardHitTest.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/BoardItemClone.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "menus/ContextMenuHost.h"

#include <QAction>
#include <QCursor>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsView>
#include <QKeySequence>
#include <QMenu>
#include <QMetaMethod>
#include <QPointer>
#include <QUndoStack>

namespace {

// The menu's guarded copy of a list of items; items that are no graphics
// objects cannot be guarded and are left out (every board item is one).
QList<QPointer<QGraphicsObject>> guardedItems(const QList<QGraphicsItem *> &items)
{
    QList<QPointer<QGraphicsObject>> guarded;
    for (QGraphicsItem *item : items) {
        // A null entry and a non-object item both give no guard, so the result can be shorter than
        // the input while keeping the input's order.
        if (QGraphicsObject *object = item ? item->toGraphicsObject() : nullptr)
            guarded.append(object);
    }
    return guarded;
}

} // namespace

ContextMenuManager::ContextMenuManager(QGraphicsScene *scene, QObject *parent)
    : QObject(parent)
    , m_scene(scene)
{
}

ContextMenuManager::~ContextMenuManager() = default;

// This is null when the scene is not a CanvasScene. Every entry that calls a CanvasScene operation
// checks this first or is not offered.
CanvasScene *ContextMenuManager::canvasScene() const { return qobject_cast<CanvasScene *>(m_scene); }

// Global screen positions are mapped through this view. With no view, the callers keep a default
// scene position of (0, 0).
QGraphicsView *ContextMenuManager::firstView() const
{
    if (!m_scene)
        return nullptr;
    const QList<QGraphicsView *> views = m_scene->views();
    return views.isEmpty() ? nullptr : views.first();
}

bool ContextMenuManager::isOnBoard(const QGraphicsItem *item) const
{
    // An item that is still alive but has been taken off this scene fails the test, for example
    // one held by an undo command after a delete.
    return item && m_scene && item->scene() == m_scene;
}

template <typename Item, typename Run> void ContextMenuManager::onTriggered(QAction *action, Item *item, Run run)
{
    // The item is the connection's context, so a deleted item drops the
    // connection; the guard also covers an item alive in an undo command.
    QPointer<Item> guard(item);
    // run sees the item only while it is alive and still on this scene. Otherwise the click does
    // nothing.
    connect(action, &QAction::triggered, item, [this, guard, run]() {
        if (guard && isOnBoard(guard.data()))
            run(guard.data());
    });
}

void ContextMenuManager::onTriggeredScene(QAction *action, void (CanvasScene::*operation)())
{
    // Scene operations act on the scene's selection at the moment of the click, not on the items
    // the menu was built for. Without a CanvasScene the action stays unconnected and does nothing.
    if (CanvasScene *board = canvasScene())
        connect(action, &QAction::triggered, board, operation);
}

QAction *ContextMenuManager::addAction(QMenu *menu, const QString &text, const QString &shortcut)
{
    QAction *action = menu->addAction(text);
    // The shortcut is set on the action, so the menu shows it next to the text. An empty string
    // sets none.
    if (!shortcut.isEmpty())
        action->setShortcut(QKeySequence(shortcut));
    return action;
}

void ContextMenuManager::showContextMenu(const QPoint &globalPos)
{
    if (!m_scene)
        return;
    // The selection can be replaced below when the click lands outside it, so it is read again in
    // that case.
    QList<QGraphicsItem *> selection = m_scene->selectedItems();

    QPointF scenePos;
    if (QGraphicsView *view = firstView())
        scenePos = view->mapToScene(view->mapFromGlobal(globalPos));

    QMenu *menu = nullptr;
    // Looks through the gizmo: it covers the selection it frames.
    QGraphicsItem *hit = BoardHitTest::itemAt(m_scene, scenePos);
    // An empty spot on the board gets the canvas menu, whatever is selected.
    if (!hit) {
        menu = createCanvasMenu();
    } else {
        QGraphicsItem *target = nullptr;
        // The walk goes up through the parents. A right click on a child inside a selected group
        // keeps the current selection instead of selecting the child alone.
        for (QGraphicsItem *walk = hit; walk; walk = walk->parentItem()) {
            if (walk->isSelected()) {
                target = walk;
                break;
            }
        }
        // If neither the hit item nor any of its ancestors is selected, the hit item becomes the
        // only selection. For example, with A and B selected, a click on C leaves only C selected.
        // If C cannot be selected, the selection ends up empty and no menu opens.
        if (!target) {
            m_scene->clearSelection();
            hit->setSelected(true);
            selection = m_scene->selectedItems();
        }
        // A click on one member of a larger selection gives the menu for the whole selection.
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
            // A document gets no menu object here: it shows its own during the synchronous send,
            // so menu stays null.
            case ItemType::Pdf:
                runPdfMenu(item, globalPos);
                break;
            default:
                break;
            }
        }
    }
    // exec blocks until the menu closes, so the chosen action has already run when it returns.
    // deleteLater then frees the menu together with its actions.
    if (menu) {
        menu->exec(globalPos);
        menu->deleteLater();
    }
}

void ContextMenuManager::runPdfMenu(QGraphicsItem *pdf, const QPoint &globalPos)
{
    // A document carries its own menu (explode, delete): the same request the
    // scene would deliver for a right press on it.
    QGraphicsSceneContextMenuEvent request(QEvent::GraphicsSceneContextMenu);
    request.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    request.setScreenPos(globalPos);
    QPointF scenePos;
    if (QGraphicsView *view = firstView())
        scenePos = view->mapToScene(view->mapFromGlobal(globalPos));
    request.setScenePos(scenePos);
    // The event carries the position three ways: on screen, on the scene, and in the item's own
    // coordinates, which is what an item's handler reads.
    request.setPos(pdf->mapFromScene(scenePos));
    m_scene->sendEvent(pdf, &request);
}

QMenu *ContextMenuManager::createMultiSelectionMenu(const QList<QGraphicsItem *> &selection)
{
    auto *menu = new QMenu();
    // The items are guarded when the menu is built. Entries that use this list later act on
    // exactly those items, minus any deleted or removed meanwhile.
    const QList<QPointer<QGraphicsObject>> items = guardedItems(selection);
    QAction *remove = addAction(menu, QStringLiteral("Delete Selection"), QKeySequence(Qt::Key_Delete).toString());
    connect(remove, &QAction::triggered, this, [this, items]() {
        // The outermost items go, each with what it holds, as one step.
        const QList<QGraphicsItem *> live = itemsOnBoard(items);
        if (CanvasScene *board = canvasScene(); board && !live.isEmpty())
            board->deleteItems(live);
    });
    menu->addSeparator();
    // Align and distribute go inside the stacking submenu. Align needs at least two items and
    // distribute at least three, since gaps only exist between three or more.
    QMenu *stacking = createStackingOrderMenu(menu, selection);
    if (selection.size() >= 2) {
        stacking->addSeparator();
        createAlignMenu(stacking, selection);
    }
    if (selection.size() >= 3)
        createDistributeMenu(stacking, selection);

    // All entries below call CanvasScene operations. Without one, the menu ends after stacking and
    // has no export entries.
    if (!canvasScene())
        return menu;
    bool anyParent = false;
    bool anyClips = false;
    // Unlink and remove entries appear only if some selected item has a parent. Unmask appears
    // only if some item clips its children.
    for (const QGraphicsItem *item : selection) {
        anyParent = anyParent || item->parentItem();
        anyClips = anyClips || item->flags().testFlag(QGraphicsItem::ItemClipsChildrenToShape);
    }
    menu->addSeparator();
    // Grouping uses the captured items. The link, unlink, extract, mask and unmask entries instead
    // use whatever the scene has selected when clicked.
    connect(addAction(menu, QStringLiteral("Group Selection"), QStringLiteral("Ctrl+G")), &QAction::triggered, this,
        [this, items]() { groupSelection(itemsOnBoard(items)); });
    onTriggeredScene(addAction(menu, QStringLiteral("Link Transformation"), QStringLiteral("Alt+L")),
        &CanvasScene::parentLinkSelection);
    if (anyParent) {
        onTriggeredScene(addAction(menu, QStringLiteral("Unlink Transformation"), QStringLiteral("Alt+U")),
            &CanvasScene::unlinkParentSelection);
        onTriggeredScene(addAction(menu, QStringLiteral("Remove from Group"), QStringLiteral("Ctrl+Shift+G")),
            &CanvasScene::extractSelectionFromGroups);
    }
    if (selection.size() >= 2)
        onTriggeredScene(addAction(menu, QStringLiteral("Mask Selection")), &CanvasScene::clipToShape);
    if (anyClips)
        onTriggeredScene(addAction(menu, QStringLiteral("Unmask Selection")), &CanvasScene::releaseClip);
    // The export submenu is added only while a host is set.
    addExportMenu(menu);
    return menu;
}

QMenu *ContextMenuManager::createImageMenu(ImageItem *image, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    onTriggered(addAction(menu, QStringLiteral("Delete"), QKeySequence(Qt::Key_Delete).toString()), image,
        [this](ImageItem *item) { deleteItem(item); });
    onTriggered(addAction(menu, QStringLiteral("Duplicate")), image, [this](ImageItem *item) { duplicateItem(item); });
    // An image inside a parent also gets the unlink and extract entries, which act on the scene's
    // selection.
    if (image->parentItem() && canvasScene()) {
        onTriggeredScene(addAction(menu, QStringLiteral("Unlink Transformation"), QStringLiteral("Alt+U")),
            &CanvasScene::unlinkParentSelection);
        onTriggeredScene(addAction(menu, QStringLiteral("Remove from Group"), QStringLiteral("Ctrl+Shift+G")),
            &CanvasScene::extractSelectionFromGroups);
    }
    menu->addSeparator();

    // The lock state is read when the menu is built. The entry sets the opposite of that state
    // rather than reading the item again when clicked.
    const bool locked = image->isLocked();
    onTriggered(addAction(menu, locked ? QStringLiteral("Unlock") : QStringLiteral("Lock"), QStringLiteral("Ctrl+L")),
        image, [this, locked](ImageItem *item) { setItemLocked(item, !locked); });
    onTriggered(addAction(menu, QStringLiteral("Reset Size")), image, [](ImageItem *item) { item->resetSize(); });
    menu->addSeparator();
    onTriggered(
        addAction(menu, QStringLiteral("Flip Horizontal")), image, [](ImageItem *item) { item->flipHorizontal(); });
    onTriggered(addAction(menu, QStringLiteral("Flip Vertical")), image, [](ImageItem *item) { item->flipVertical(); });
    menu->addSeparator();

    createStackingOrderMenu(menu, stackingItemsFor(image));
    createOpacityMenu(image, menu);
    // The check mark shows the state when the menu opened. The click toggles the item instead of
    // applying the checked value.
    QAction *smooth = addAction(menu, QStringLiteral("Smooth Sampling"));
    smooth->setCheckable(true);
    smooth->setChecked(image->isSmoothSampling());
    onTriggered(smooth, image, [](ImageItem *item) { item->toggleSmoothSampling(); });
    menu->addSeparator();

    onTriggered(addAction(menu, QStringLiteral("Crop"), QStringLiteral("Ctrl+Alt+Shift+C")), image,
        [](ImageItem *item) { item->setCropMode(!item->isCropMode()); });
    // Crop mode is left before the crop rectangle is reset to (0, 0, 1, 1).
    onTriggered(addAction(menu, QStringLiteral("Reset Crop")), image, [](ImageItem *item) {
        item->setCropMode(false);
        item->setCropRect(QRectF(0, 0, 1, 1));
    });
    menu->addSeparator();
    onTriggered(addAction(menu, QStringLiteral("Generate Color Palette")), image,
        [this](ImageItem *item) { generateColorPalette(item); });
    addExportMenu(menu);
    return menu;
}

QMenu *ContextMenuManager::createNoteMenu(NoteItem *note, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    onTriggered(addAction(menu, QStringLiteral("Edit Text"), QKeySequence(Qt::Key_Return).toString()), note,
        [](NoteItem *item) { item->enterEditMode(); });
    onTriggered(addAction(menu, QStringLiteral("Delete"), QKeySequence(Qt::Key_Delete).toString()), note,
        [this](NoteItem *item) { deleteItem(item); });
    onTriggered(addAction(menu, QStringLiteral("Duplicate")), note, [this](NoteItem *item) { duplicateItem(item); });
    // A note in a parent gets only the extract entry, not the unlink entry an image gets.
    if (note->parentItem() && canvasScene()) {
        menu->addSeparator();
        onTriggeredScene(addAction(menu, QStringLiteral("Remove from Group"), QStringLiteral("Ctrl+Shift+G")),
            &CanvasScene::extractSelectionFromGroups);
    }
    menu->addSeparator();
    createStackingOrderMenu(menu, stackingItemsFor(note));
    // For notes, opacity sits one level deeper, under Appearance.
    QMenu *appearance = menu->addMenu(QStringLiteral("Appearance"));
    createOpacityMenu(note, appearance);
    addExportMenu(menu);
    return menu;
}

QMenu *ContextMenuManager::createDrawingMenu(DrawingItem *drawing)
{
    auto *menu = new QMenu();
    onTriggered(addAction(menu, QStringLiteral("Delete"), QKeySequence(Qt::Key_Delete).toString()), drawing,
        [this](DrawingItem *item) { deleteItem(item); });
    onTriggered(
        addAction(menu, QStringLiteral("Duplicate")), drawing, [this](DrawingItem *item) { duplicateItem(item); });
    menu->addSeparator();
    createStackingOrderMenu(menu, stackingItemsFor(drawing));
    addExportMenu(menu);
    return menu;
}

QMenu *ContextMenuManager::createGroupMenu(GroupItem *group, const QPoint &globalPos)
{
    auto *menu = new QMenu();
    // Only while someone (the window's colour picker) answers the request.
    if (isSignalConnected(QMetaMethod::fromSignal(&ContextMenuManager::groupColorRequested))) {
        onTriggered(addAction(menu, QStringLiteral("Background Color...")), group,
            [this, globalPos](GroupItem *item) { Q_EMIT groupColorRequested(item, globalPos); });
    }
    // The group argument is ignored; ungrouping works on the scene's selection. showContextMenu
    // has already made that selection include the group.
    onTriggered(addAction(menu, QStringLiteral("Ungroup Container"), QStringLiteral("Ctrl+Shift+G")), group,
        [this](GroupItem *item) { ungroupContainer(item); });
    menu->addSeparator();
    onTriggered(addAction(menu, QStringLiteral("Delete Group"), QKeySequence(Qt::Key_Delete).toString()), group,
        [this](GroupItem *item) { deleteItem(item); });
    onTriggered(
        addAction(menu, QStringLiteral("Duplicate Group")), group, [this](GroupItem *item) { duplicateItem(item); });
    menu->addSeparator();
    createStackingOrderMenu(menu, stackingItemsFor(group));
    addExportMenu(menu);
    return menu;
}

QMenu *ContextMenuManager::createOpacityMenu(QGraphicsItem *item, QMenu *parent)
{
    QMenu *menu = parent->addMenu(QStringLiteral("Set Opacity"));
    QGraphicsObject *object = item ? item->toGraphicsObject() : nullptr;
    // A null item or a non-object item gets an empty submenu.
    if (!object)
        return menu;
    const std::pair<const char *, qreal> levels[]
        = { { "100%", 1.0 }, { "75%", 0.75 }, { "50%", 0.5 }, { "25%", 0.25 } };
    for (const auto &[text, opacity] : levels) {
        // Each action captures its own level. For example, the "25%" entry sets the opacity to
        // 0.25.
        const qreal value = opacity;
        onTriggered(menu->addAction(QString::fromLatin1(text)), object,
            [value](QGraphicsObject *target) { target->setOpacity(value); });
    }
    return menu;
}

QList<QGraphicsItem *> ContextMenuManager::stackingItemsFor(QGraphicsItem *item) const
{
    // The dispatcher's road selects the item first; an item's own menu (a
    // locked image cannot be selected) may come for an item outside the
    // selection, and then its stacking entries move that item.
    if (item->isSelected())
        return selectionNow();
    return { item };
}

QList<QGraphicsItem *> ContextMenuManager::selectionNow() const
{
    return m_scene ? m_scene->selectedItems() : QList<QGraphicsItem *>();
}

QMenu *ContextMenuManager::createStackingOrderMenu(QMenu *parent, const QList<QGraphicsItem *> &items)
{
    QMenu *menu = parent->addMenu(QStringLiteral("Stacking Order"));
    // An empty list falls back to the selection at the time the menu is built, not at the time of
    // the click.
    const QList<QPointer<QGraphicsObject>> chosen = guardedItems(items.isEmpty() ? selectionNow() : items);
    const std::pair<const char *, const char *> entries[] = { { "Bring to Front", "Ctrl+Shift+]" },
        { "Bring Forward", "Ctrl+]" }, { "Send Backward", "Ctrl+[" }, { "Send to Back", "Ctrl+Shift+[" } };
    // moves is matched to entries by index, so both arrays must keep the same order and the count
    // of 4.
    const StackMove moves[] = { StackMove::ToFront, StackMove::Forward, StackMove::Backward, StackMove::ToBack };
    for (int i = 0; i < 4; ++i) {
        const StackMove move = moves[i];
        QAction *action
            = addAction(menu, QString::fromLatin1(entries[i].first), QString::fromLatin1(entries[i].second));
        connect(action, &QAction::triggered, this, [this, chosen, move]() {
            // Items gone since the menu opened drop out; with none left the
            // operation would take the selection instead.
            const QList<QGraphicsItem *> live = itemsOnBoard(chosen);
            // If every chosen item has gone, nothing happens. For example, with A and B chosen and
            // both deleted, live is empty and chosen is not. Only a menu built with nothing chosen
            // passes an empty list on to restack.
            if (!live.isEmpty() || chosen.isEmpty())
                restack(live, move);
        });
    }
    return menu;
}

QMenu *ContextMenuManager::createAlignMenu(QMenu *parent, const QList<QGraphicsItem *> &items)
{
    QMenu *menu = parent->addMenu(QStringLiteral("Align Selection"));
    const QList<QPointer<QGraphicsObject>> chosen = guardedItems(items.isEmpty() ? selectionNow() : items);
    const std::pair<const char *, const char *> entries[]
        = { { "Align Left", "left" }, { "Align Center", "center" }, { "Align Right", "right" }, { nullptr, nullptr },
              { "Align Top", "top" }, { "Align Middle", "middle" }, { "Align Bottom", "bottom" } };
    // A null text marks a separator between the horizontal and vertical groups.
    for (const auto &[text, mode] : entries) {
        if (!text) {
            menu->addSeparator();
            continue;
        }
        // Each action captures its own mode word, which is passed to alignItems unchanged, for
        // example "left" or "middle".
        const QString word = QString::fromLatin1(mode);
        connect(addAction(menu, QString::fromLatin1(text)), &QAction::triggered, this,
            [this, chosen, word]() { alignItems(itemsOnBoard(chosen), word); });
    }
    return menu;
}

QMenu *ContextMenuManager::createDistributeMenu(QMenu *parent, const QList<QGraphicsItem *> &items)
{
    QMenu *menu = parent->addMenu(QStringLiteral("Distribute Gaps"));
    // Each entry passes the items still on the board to distributeItems, together with its
    // direction word.
    const QList<QPointer<QGraphicsObject>> chosen = guardedItems(items.isEmpty() ? selectionNow() : items);
    connect(addAction(menu, QStringLiteral("Distribute Horizontally")), &QAction::triggered, this,
        [this, chosen]() { distributeItems(itemsOnBoard(chosen), QStringLiteral("horizontal")); });
    connect(addAction(menu, QStringLiteral("Distribute Vertically")), &QAction::triggered, this,
        [this, chosen]() { distributeItems(itemsOnBoard(chosen), QStringLiteral("vertical")); });
    return menu;
}

QMenu *ContextMenuManager::createExportMenu(QMenu *parent)
{
    QMenu *menu = parent->addMenu(QStringLiteral("Export"));
    // Export All is always enabled. Export Selected is enabled only if the selection when the menu
    // opened holds at least one image.
    connect(addAction(menu, QStringLiteral("Export All Images...")), &QAction::triggered, this,
        [this]() { exportImages(false); });
    QAction *selected = addAction(menu, QStringLiteral("Export Selected Images..."));
    bool anyImage = false;
    const QList<QGraphicsItem *> selection = selectionNow();
    for (const QGraphicsItem *item : selection)
        anyImage = anyImage || item->type() == ItemType::Image;
    selected->setEnabled(anyImage);
    // When clicked, the entry only passes true; it does not check the selection again.
    connect(selected, &QAction::triggered, this, [this]() { exportImages(true); });
    return menu;
}

void ContextMenuManager::addExportMenu(QMenu *menu)
{
    if (!m_host)
        return;
    menu->addSeparator();
    createExportMenu(menu);
}

QList<QGraphicsItem *> ContextMenuManager::itemsOnBoard(const QList<QPointer<QGraphicsObject>> &items) const
{
    QList<QGraphicsItem *> live;
    for (const QPointer<QGraphicsObject> &item : items) {
        // Guards to deleted objects and items removed from this scene are dropped, and the order
        // is kept.
        if (item && isOnBoard(item.data()))
            live.append(item.data());
    }
    return live;
}

void ContextMenuManager::deleteItem(QGraphicsItem *item)
{
    if (!item || !m_scene)
        return;
    // With an undo stack, the deletion is pushed as an undoable removal. Without one, the item is
    // removed and destroyed at once and cannot be brought back.
    if (QUndoStack *stack = globalUndoStack()) {
        stack->push(new AddRemoveItemCommand(m_scene, item, false, QStringLiteral("Delete Item")));
    } else {
        m_scene->removeItem(item);
        delete item;
    }
    // Both branches tell the board its hierarchy changed.
    if (CanvasScene *board = canvasScene())
        Q_EMIT board->hierarchyModified();
}

void ContextMenuManager::duplicateItem(QGraphicsItem *item)
{
    if (!item || !m_scene)
        return;
    CanvasScene *board = canvasScene();
    NoteItem *noteCopy = nullptr;
    // The clone function may fail and return null, in which case nothing is added. noteCopy is
    // filled only when the copy is a note, whose signals the board then connects.
    QGraphicsObject *copy = cloneBoardItem(item, &noteCopy);
    if (!copy)
        return;
    if (board && noteCopy)
        board->connectNoteSignals(noteCopy);

    // The copy goes to the top level: it starts where the item stands on the
    // board, not at the item's place inside its parent.
    if (const QGraphicsItem *parent = item->parentItem()) {
        const QTransform parentToScene = parent->sceneTransform();
        // A parent that only translates maps the item's position onto the scene. For example, a
        // parent at (100, 50) and an item at (10, 10) give (110, 60), which the offset below turns
        // into (130, 80).
        if (parentToScene.type() <= QTransform::TxTranslate) {
            copy->setPos(parentToScene.map(item->pos()));
        } else {
            // A turned or scaled parent's share of the look goes into the
            // copy's own transform.
            copy->setPos(0, 0);
            copy->setRotation(0);
            copy->setScale(1);
            // The item's full scene transform already holds its own and its parents' position,
            // rotation and scale. Position, rotation and scale are reset first so they do not
            // apply twice.
            copy->setTransform(item->sceneTransform());
        }
    }
    // The 20-unit offset in each direction keeps the copy from covering the original exactly.
    copy->setPos(copy->pos() + QPointF(20, 20));
    // The z value is derived from the number of top-level items on the board.
    copy->setZValue(BoardZ::below(CanvasScene::topLevelItemCount(m_scene)));

    pushOrApply(new AddRemoveItemCommand(m_scene, copy, true, QStringLiteral("Duplicate Item")));
    if (board)
        Q_EMIT board->hierarchyModified();
}

void ContextMenuManager::setItemLocked(QGraphicsItem *item, bool locked)
{
    // Only images have a lock; any other item is ignored.
    if (item && item->type() == ItemType::Image)
        static_cast<ImageItem *>(item)->setLocked(locked);
}

void ContextMenuManager::ungroupContainer(GroupItem *group)
{
    Q_UNUSED(group);
    if (CanvasScene *board = canvasScene())
        board->ungroupSelection();
}

void ContextMenuManager::groupSelection(const QList<QGraphicsItem *> &items)
{
    CanvasScene *board = canvasScene();
    if (!board || items.isEmpty())
        return;
    // The scene groups its selection: make it the listed items.
    QList<QGraphicsItem *> selected = board->selectedItems();
    // The selection is replaced only if it differs from the list as a set. For example, a
    // selection of {A, B, C} with items {A, B} differs in size, so A and B alone become selected.
    bool same = selected.size() == items.size();
    for (QGraphicsItem *item : items)
        same = same && selected.contains(item);
    if (!same) {
        board->clearSelection();
        for (QGraphicsItem *item : items)
            item->setSelected(true);
    }
    // The scene groups its current selection, so it must be set first.
    board->groupSelection();
}

void ContextMenuManager::selectAll()
{
    if (!m_scene)
        return;
    // Every selectable item shown, whatever its shape: a note still being
    // measured (just opened, or just come from a peer) has none yet.
    QList<QGraphicsItem *> all;
    // This includes child items as well as top-level ones, so any selectable, visible child is
    // also selected.
    const QList<QGraphicsItem *> items = m_scene->items();
    for (QGraphicsItem *item : items) {
        if ((item->flags() & QGraphicsItem::ItemIsSelectable) && item->isVisible())
            all.append(item);
    }
    // A CanvasScene replaces the selection in a single call. A plain scene is cleared and then
    // selected item by item.
    if (CanvasScene *board = canvasScene()) {
        board->selectOnly(all);
        return;
    }
    m_scene->clearSelection();
    for (QGraphicsItem *item : std::as_const(all))
        item->setSelected(true);
}

void ContextMenuManager::addNoteAtCursor()
{
    CanvasScene *board = canvasScene();
    QGraphicsView *view = firstView();
    if (!board || !view)
        return;
    // The note is placed at the pointer's current position in the first view, with empty text. It
    // needs both a view and a CanvasScene.
    board->addNote(view->mapToScene(view->mapFromGlobal(QCursor::pos())), QString());
}
