// SPDX-License-Identifier: MIT
#include "canvas/ItemPlacement.h"

#include "items/GroupItem.h"
#include "items/ItemTypes.h"

#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QSet>

namespace {

// The selection wheel has no type number of its own; it is told apart by
// its class name.
bool isSelectionWheel(const QGraphicsItem *item)
{
    const QGraphicsObject *object = item->toGraphicsObject();
    return object && object->inherits("SelectionWheel");
}

} // namespace

// A null item gives a placement with recorded false and the defaults: no parent, position (0, 0),
// rotation 0, scale 1 and identity transforms. A parent that is not a QGraphicsObject leaves
// parent null but hadParent true, so restore treats it like a parent that has gone.
ItemPlacement ItemPlacement::of(const QGraphicsItem *item)
{
    ItemPlacement placement;
    if (!item)
        return placement;
    QGraphicsItem *parent = item->parentItem();
    placement.hadParent = parent != nullptr;
    placement.parent = parent ? parent->toGraphicsObject() : nullptr;
    placement.pos = item->pos();
    placement.rotation = item->rotation();
    placement.scale = item->scale();
    placement.transform = item->transform();
    // Kept so that restore can still put the item at the same spot on screen once its recorded
    // parent no longer exists.
    placement.sceneTransform = item->sceneTransform();
    placement.recorded = true;
    return placement;
}

void ItemPlacement::restore(QGraphicsItem *item, QGraphicsScene *scene) const
{
    if (!item)
        return;
    QGraphicsItem *oldParent = item->parentItem();
    QGraphicsItem *target = parent.data();
    // The recorded parent is used only if it is still alive, still in a scene, in the requested
    // scene when one is given, and would not close a loop; otherwise the item becomes top level.
    const bool underParent = hadParent && target && target->scene() && (!scene || target->scene() == scene)
        && !wouldCreateCycle(item, target);
    if (underParent) {
        // The parent is set first so that the local values below are read relative to it.
        item->setParentItem(target);
        item->setTransform(transform);
        item->setPos(pos);
        item->setRotation(rotation);
        item->setScale(scale);
    } else {
        item->setParentItem(nullptr);
        // Added only when it is not already in that scene; a null scene leaves the item wherever
        // it is.
        if (scene && item->scene() != scene)
            scene->addItem(item);
        if (hadParent) {
            // The parent is gone: keep the place it had on screen.
            item->setTransform(sceneTransform);
            // The scene transform already holds the old position, turn and scale, so these are
            // reset to neutral; keeping them would apply them twice. For example, an item at (10,
            // 0) under a parent at (100, 0) gets a translation of (110, 0) at position (0, 0).
            item->setPos(0, 0);
            item->setRotation(0);
            item->setScale(1);
        } else {
            // A top-level item's local values were already its scene values, so they are put back
            // as they were.
            item->setTransform(transform);
            item->setPos(pos);
            item->setRotation(rotation);
            item->setScale(scale);
        }
    }
    // The group the item left is refitted only if the parent really changed. The current parent is
    // refitted in every case, even when it is the same one.
    if (oldParent && oldParent != item->parentItem())
        refitIfGroup(oldParent);
    refitIfGroup(item->parentItem());
}

bool ItemPlacement::reparentKeepingPlacement(QGraphicsItem *item, QGraphicsItem *newParent)
{
    if (!item || wouldCreateCycle(item, newParent))
        return false;
    QGraphicsItem *oldParent = item->parentItem();
    // Both transforms are read before setParentItem, while they still describe the old placement.
    const QTransform sceneTransform = item->sceneTransform();
    const QTransform parentTransform = newParent ? newParent->sceneTransform() : QTransform();
    item->setParentItem(newParent);
    item->setPos(0, 0);
    // A child's scene transform is its local transform times its parent's scene transform, so this
    // local transform keeps the scene transform unchanged. For example, an item translated by
    // (110, 0) in the scene under a new parent at (100, 0) gets a translation of (10, 0).
    item->setTransform(sceneTransform * parentTransform.inverted());
    item->setRotation(0);
    item->setScale(1);
    if (oldParent != newParent)
        refitIfGroup(oldParent);
    refitIfGroup(newParent);
    return true;
}

bool ItemPlacement::wouldCreateCycle(const QGraphicsItem *item, const QGraphicsItem *newParent)
{
    // The walk goes up from the new parent; a null new parent never closes a loop. The walk ends
    // because the tree has no loop, which is the rule this check keeps.
    for (const QGraphicsItem *walk = newParent; walk; walk = walk->parentItem()) {
        if (walk == item)
            return true;
    }
    return false;
}

bool ItemPlacement::isArrangeable(const QGraphicsItem *item)
{
    // Only QGraphicsObjects qualify, since the callers keep the items as
    // QPointer<QGraphicsObject>.
    if (!item || !item->toGraphicsObject())
        return false;
    switch (item->type()) {
    case ItemType::Link:
    case ItemType::CommentBubble:
    case ItemType::SelectionGizmo:
        return false;
    default:
        return !isSelectionWheel(item);
    }
}

// Each item must be non-null. For example, a group and its child both listed give only the group;
// the child alone stays. An item listed twice stays twice, because the walk starts at its parent.
QList<QGraphicsItem *> ItemPlacement::withoutNested(const QList<QGraphicsItem *> &items)
{
    QSet<const QGraphicsItem *> listed;
    listed.reserve(items.size());
    for (const QGraphicsItem *item : items)
        listed.insert(item);
    QList<QGraphicsItem *> roots;
    for (QGraphicsItem *item : items) {
        bool nested = false;
        for (const QGraphicsItem *walk = item->parentItem(); walk && !nested; walk = walk->parentItem())
            nested = listed.contains(walk);
        if (!nested)
            roots.append(item);
    }
    return roots;
}

void ItemPlacement::moveOnBoard(QGraphicsItem *item, const QPointF &delta)
{
    if (!item)
        return;
    const QGraphicsItem *parent = item->parentItem();
    if (!parent) {
        // A top-level item's position is already in scene units.
        item->setPos(item->pos() + delta);
        return;
    }
    const QTransform toScene = parent->sceneTransform();
    bool invertible = false;
    const QTransform fromScene = toScene.inverted(&invertible);
    // The position is mapped into the scene, moved there and mapped back. Under a parent scaled by
    // 2, a move of (10, 0) changes the local position by (5, 0).
    if (invertible)
        item->setPos(fromScene.map(toScene.map(item->pos()) + delta));
}

void ItemPlacement::refitIfGroup(QGraphicsItem *item)
{
    // The static_cast relies on every item of the Group type number being a GroupItem.
    if (item && item->type() == ItemType::Group)
        static_cast<GroupItem *>(item)->updateBounds();
}
