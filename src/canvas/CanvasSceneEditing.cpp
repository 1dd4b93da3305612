// SPDX-License-Identifier: MIT
// The board's editing operations on the selection: grouping, ungrouping and
// extracting, parent links, arrow links, new notes and comment threads,
// deleting and "Optimize Scale". Each pushes one command on the global undo
// stack (whose push makes the change), or makes the change directly when no
// stack exists; the operation, not the command, emits hierarchyModified.

#include "canvas/AddCommentCommand.h"
#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/ChangeParentCommand.h"
#include "canvas/ExtractItemsCommand.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/GroupCommand.h"
#include "canvas/ItemPlacement.h"
#include "canvas/LinkCommand.h"
#include "canvas/UngroupCommand.h"
#include "comments/AddCommentOperation.h"
#include "comments/DeleteCommentCommand.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "items/TransformCommand.h"
#include "platform/Logging.h"
#include "settings/IdentityManager.h"

#include <QDebug>
#include <QGraphicsView>
#include <QUndoCommand>
#include <QUndoStack>
#include <QUuid>

#include <algorithm>

namespace {

// Flash colours for a new parent, its new children, and items cut loose from their parent;
// parentLinkSelection and unlinkParentSelection pass them to flashItem after the command has run.
const QColor ParentFlashColor(66, 133, 244);
const QColor ChildFlashColor(13, 71, 161);
const QColor DetachFlashColor(144, 238, 144);

// Both tests accept null and report false for it, so callers need no separate null check.
bool isLink(const QGraphicsItem *item) { return item && item->type() == ItemType::Link; }

bool isGroup(const QGraphicsItem *item) { return item && item->type() == ItemType::Group; }

} // namespace

void CanvasScene::extractSelectionFromGroups()
{
    // Only selected items that already have a parent and that ItemPlacement::isArrangeable accepts
    // are extracted; top-level items have nothing to come out of.
    QList<QGraphicsItem *> items;
    const QList<QGraphicsItem *> selected = selectedItems();
    for (QGraphicsItem *item : selected) {
        if (item->parentItem() && ItemPlacement::isArrangeable(item))
            items.append(item);
    }
    // With nothing to extract, no command is pushed and hierarchyModified is not emitted.
    if (items.isEmpty())
        return;

    pushOrApply(new ExtractItemsCommand(this, items));
    updateSelectionGizmo();
    Q_EMIT hierarchyModified();
}

void CanvasScene::ungroupSelection()
{
    // Only selected groups are ungrouped; other selected items are ignored, and with no group
    // selected nothing happens.
    QList<GroupItem *> groups;
    const QList<QGraphicsItem *> selected = selectedItems();
    for (QGraphicsItem *item : selected) {
        if (isGroup(item))
            groups.append(static_cast<GroupItem *>(item));
    }
    if (groups.isEmpty())
        return;

    if (QUndoStack *stack = globalUndoStack()) {
        // One UngroupCommand per group inside a single "Ungroup" macro, so one undo restores every
        // group at once.
        stack->beginMacro(QStringLiteral("Ungroup"));
        for (GroupItem *group : std::as_const(groups))
            stack->push(new UngroupCommand(this, group));
        stack->endMacro();
    } else {
        qWarning() << "[CanvasScene] Undo stack unavailable. Using fallback ungroup logic.";
        for (GroupItem *group : std::as_const(groups)) {
            // The list is copied first because reparenting each child removes it from
            // group->childItems() during the loop.
            const QList<QGraphicsItem *> children = group->childItems();
            for (QGraphicsItem *child : children) {
                // The child's full scene transform becomes its own transform, and pos, rotation
                // and scale are reset so nothing is applied twice; a child shown at scale 2
                // through a scaled group keeps that size on screen after leaving it.
                const QTransform sceneTransform = child->sceneTransform();
                child->setParentItem(nullptr);
                child->setTransform(sceneTransform);
                child->setPos(0, 0);
                child->setRotation(0);
                child->setScale(1);
                child->setSelected(true);
            }
            // The outer parent is read before the group leaves the scene; if it is a group, it is
            // refitted because it has just lost a member.
            QGraphicsItem *outer = group->parentItem();
            removeItem(group);
            ItemPlacement::refitIfGroup(outer);
            // The children were reparented above, so deleting the group (which deletes its child
            // items) no longer takes them with it.
            delete group;
        }
    }
    updateSelectionGizmo();
    Q_EMIT hierarchyModified();
    Q_EMIT notificationRequested(QStringLiteral("Selection Ungrouped"));
}

void CanvasScene::parentLinkSelection()
{
    // Links and bubbles can neither be attached nor take children.
    QList<QGraphicsItem *> items;
    // selectionOrder decides roles: the first arrangeable item selected becomes the parent.
    // Selecting A, then B, then C attaches B and C to A.
    const QList<QGraphicsObject *> order = selectionOrder();
    for (QGraphicsObject *item : order) {
        if (ItemPlacement::isArrangeable(item))
            items.append(item);
    }
    // At least one parent and one child are needed.
    if (items.size() < 2)
        return;

    QGraphicsItem *parent = items.takeFirst();
    // Items already under the parent are dropped, and so is any item that
    // ItemPlacement::wouldCreateCycle reports for this parent.
    items.erase(std::remove_if(items.begin(), items.end(),
                    [parent](QGraphicsItem *item) {
                        return item->parentItem() == parent || ItemPlacement::wouldCreateCycle(item, parent);
                    }),
        items.end());
    if (items.isEmpty())
        return;

    pushOrApply(new ChangeParentCommand(items, parent));
    updateSelectionGizmo();
    Q_EMIT hierarchyModified();
    Q_EMIT notificationRequested(QStringLiteral("Parent Link Created"));
    flashItem(parent, ParentFlashColor);
    for (QGraphicsItem *item : std::as_const(items))
        flashItem(item, ChildFlashColor);
}

void CanvasScene::unlinkParentSelection()
{
    QList<QGraphicsItem *> items;
    const QList<QGraphicsItem *> selected = selectedItems();
    for (QGraphicsItem *item : selected) {
        // The selection gizmo is never reparented.
        if (item == m_gizmo)
            continue;
        // A selected item with a parent is detached; contains() keeps an item from being listed
        // twice when it is reached both as a selection and as a child.
        if (item->parentItem() && !items.contains(item) && ItemPlacement::isArrangeable(item))
            items.append(item);
        // The direct arrangeable children of each selected item are freed as well, so selecting
        // only a parent detaches its children.
        const QList<QGraphicsItem *> children = item->childItems();
        for (QGraphicsItem *child : children) {
            if (!items.contains(child) && ItemPlacement::isArrangeable(child))
                items.append(child);
        }
    }
    if (items.isEmpty())
        return;

    // A null parent sends every listed item to the top level.
    pushOrApply(new ChangeParentCommand(items, nullptr));
    updateSelectionGizmo();
    Q_EMIT hierarchyModified();
    Q_EMIT notificationRequested(QStringLiteral("Parent Link Removed"));
    for (QGraphicsItem *item : std::as_const(items))
        flashItem(item, DetachFlashColor);
}

bool CanvasScene::linkSelection(bool chain)
{
    QList<QGraphicsItem *> items;
    const QList<QGraphicsObject *> order = selectionOrder();
    for (QGraphicsObject *item : order) {
        // Links and the gizmo cannot be endpoints. Unlike the parent operations, this filter does
        // not use isArrangeable.
        if (!isLink(item) && item != m_gizmo)
            items.append(item);
    }
    // Returning false lets the caller skip its notification when there is nothing to link.
    if (items.size() < 2)
        return false;

    qCDebug(lcVesk) << "Linking" << items.size() << "items (Chain:" << chain << ")";
    QList<LinkItem *> links;
    // n endpoints give n - 1 links. A chain over A, B, C gives A→B and B→C; a hub gives A→B and
    // A→C, all from the first item selected.
    for (qsizetype i = 1; i < items.size(); ++i)
        links.append(new LinkItem(chain ? items.at(i - 1) : items.first(), items.at(i)));

    pushOrApply(new LinkCommand(this, links));
    return true;
}

void CanvasScene::groupSelection()
{
    QList<QGraphicsItem *> selected;
    const QList<QGraphicsItem *> all = selectedItems();
    for (QGraphicsItem *item : all) {
        if (ItemPlacement::isArrangeable(item))
            selected.append(item);
    }
    if (selected.isEmpty())
        return;

    // The selection is split into groups and everything else; lastGroup is used only when exactly
    // one group was found.
    int groupCount = 0;
    GroupItem *lastGroup = nullptr;
    QList<QGraphicsItem *> others;
    for (QGraphicsItem *item : std::as_const(selected)) {
        if (isGroup(item)) {
            ++groupCount;
            lastGroup = static_cast<GroupItem *>(item);
        } else {
            others.append(item);
        }
    }

    QUndoStack *stack = globalUndoStack();
    // Exactly one group with other items means the others join that group. Any other mix wraps
    // every arrangeable selected item in a new group: G with N1 and N2 adds both notes to G, but
    // G1, G2 and N1 give a new group holding all three.
    const bool addToExisting = groupCount == 1 && !others.isEmpty();
    if (addToExisting) {
        // Members already in the group stay as they are, and the group cannot
        // take an item that encloses it.
        others.erase(std::remove_if(others.begin(), others.end(),
                         [lastGroup](QGraphicsItem *item) {
                             return item->parentItem() == lastGroup || ItemPlacement::wouldCreateCycle(item, lastGroup);
                         }),
            others.end());
        // If every candidate was already a member or would form a cycle, nothing changes and no
        // signal is emitted.
        if (others.isEmpty())
            return;
        if (stack) {
            stack->push(new GroupCommand(this, others, nullptr, lastGroup));
        } else {
            for (QGraphicsItem *item : std::as_const(others))
                lastGroup->addItem(item);
            lastGroup->setSelected(true);
        }
    } else if (stack) {
        stack->push(new GroupCommand(this, selected));
    } else {
        auto *group = new GroupItem();
        addItem(group);
        for (QGraphicsItem *item : std::as_const(selected))
            group->addItem(item);
        group->setSelected(true);
    }

    updateSelectionGizmo();
    Q_EMIT hierarchyModified();
    Q_EMIT notificationRequested(addToExisting ? QStringLiteral("Added to Group") : QStringLiteral("Group Created"));
}

void CanvasScene::addNote(const QPointF &scenePos, const QString &text)
{
    // A note cannot be created while drawing, so draw mode is left first.
    if (m_drawMode)
        setDrawMode(false);

    // Signals are connected before the add command runs, so the note is wired up from the moment
    // it is on the board.
    auto *note = new NoteItem(QString());
    connectNoteSignals(note);
    note->setPos(scenePos);
    pushOrApply(new AddRemoveItemCommand(this, note, true, QStringLiteral("Create Note")));

    note->setZValue(BoardZ::below(topLevelItemCount()));

    // The text shows at about the same size on screen at any zoom.
    const QList<QGraphicsView *> sceneViews = views();
    // m11 is the view's horizontal scale. A missing view, or a zero or negative scale, counts as
    // zoom 1.
    double zoom = sceneViews.isEmpty() ? 1.0 : sceneViews.first()->transform().m11();
    if (zoom <= 0)
        zoom = 1.0;
    // At zoom 1 the factor is 400/250 = 1.6, giving size round(19.2) = 19; at zoom 2 it is 0.8,
    // giving 10; at zoom 0.01 the factor is capped at 50, giving 600, which is cut to 500; at zoom
    // 100 it floors at 0.1, giving 1, which is raised to 6.
    const double factor = qBound(0.1, 400.0 / (250.0 * zoom), 50.0);
    const int size = qBound(6, qRound(factor * 12), 500);
    // Pasted text passes the bounds of every paste, in the size it shows in.
    if (!text.isEmpty())
        note->setPastedText(text, size);
    note->setFontSize(size);
    note->setScale(1);

    clearSelection();
    note->setSelected(true);
    // An empty note opens straight into editing, while a pasted note is only selected.
    if (text.isEmpty())
        note->enterEditMode();
    Q_EMIT hierarchyModified();
}

void CanvasScene::createCommentAt(const QPointF &scenePos)
{
    QString target = QStringLiteral("BOARD");
    QPointF offset(0, 0);
    // Only the topmost item at the point is checked, using scene coordinates. If it has no
    // ItemIdKey data, the comment attaches to the board even when an item below it has an id.
    if (QGraphicsItem *item = itemAt(scenePos, QTransform())) {
        const QVariant id = item->data(ItemIdKey);
        if (id.isValid()) {
            target = id.toString();
            // The offset is measured from the item's scene position, so it is relative to the item
            // rather than the board.
            offset = scenePos - item->scenePos();
        }
    }

    AddCommentOperation operation;
    operation.commentId = QUuid::createUuid().toString(QUuid::WithBraces);
    operation.targetId = target;
    const IdentityManager *identity = IdentityManager::instance();
    operation.userId = identity->userId();
    operation.username = identity->userName();
    qCDebug(lcVesk) << "Creating Comment - Identity Username:" << operation.username << "UserId:" << operation.userId;
    if (operation.username.isEmpty()) {
        // A missing user name becomes "User " followed by the first four characters of the user
        // id.
        operation.username = QStringLiteral("User ") + operation.userId.left(4);
        qCDebug(lcVesk) << "Username empty. Falling back to:" << operation.username;
    }
    operation.content = QStringLiteral("New Thread...");
    operation.position = scenePos;
    operation.offset = offset;
    operation.collapsed = false;

    pushOrApply(new AddCommentCommand(this, operation));
    // Emitted after the command with the freshly generated id, so listeners receive the id of the
    // new thread.
    Q_EMIT commentSelected(operation.commentId);
}

void CanvasScene::deleteCommentThread(const QString &commentId)
{
    pushOrApply(new DeleteCommentCommand(this, commentId));
}

void CanvasScene::deleteSelection()
{
    const QList<QGraphicsItem *> selected = selectedItems();
    if (selected.isEmpty())
        return;
    deleteItems(selected);
}

void CanvasScene::deleteItems(const QList<QGraphicsItem *> &items)
{
    // Null items, the gizmo, items from another scene and locked images are skipped; locked notes
    // and groups are not filtered out here.
    QList<QGraphicsItem *> doomed;
    for (QGraphicsItem *item : items) {
        if (!item || item == m_gizmo || item->scene() != this)
            continue;
        if (item->type() == ItemType::Image && static_cast<ImageItem *>(item)->isLocked())
            continue;
        doomed.append(item);
    }
    // An item whose ancestor goes too goes with that ancestor: deleting it on
    // its own as well would take it out of the ancestor for good.
    const QList<QGraphicsItem *> roots = ItemPlacement::withoutNested(doomed);

    // Without an undo stack the macro is applied and dropped at once, and
    // each removal then deletes the item it took off the board (the id
    // registry forgets deleted items by itself).
    if (!roots.isEmpty()) {
        auto *macro = new QUndoCommand(QStringLiteral("Delete Items"));
        for (QGraphicsItem *item : std::as_const(roots))
            new AddRemoveItemCommand(this, item, false, QStringLiteral("Delete Item"), macro);
        pushOrApply(macro);
    }
    // Emitted even when nothing qualified for deletion.
    Q_EMIT hierarchyModified();
}

void CanvasScene::optimizeScale()
{
    // Works on the selection without the gizmo; when that is empty, it works on every top-level
    // arrangeable item.
    QList<QGraphicsItem *> targets = selectedItems();
    targets.removeAll(m_gizmo);
    if (targets.isEmpty()) {
        const QList<QGraphicsItem *> all = items();
        for (QGraphicsItem *item : all) {
            if (!item->parentItem() && ItemPlacement::isArrangeable(item))
                targets.append(item);
        }
    }
    if (targets.isEmpty())
        return;

    QList<TransformCommand::ItemState> before;
    QList<TransformCommand::ItemState> after;
    for (QGraphicsItem *item : std::as_const(targets)) {
        before.append(TransformCommand::capture(item));
        // Each after-state is a fresh capture with only scale set to 1; an item at scale 2.5 goes
        // back to 1 and keeps its other captured fields.
        TransformCommand::ItemState reset = TransformCommand::capture(item);
        reset.scale = 1.0;
        after.append(reset);
    }
    pushOrApply(new TransformCommand(before, after, QStringLiteral("Optimize Scale")));
    updateSelectionGizmo();
}
