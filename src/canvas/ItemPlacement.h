// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QTransform>

class QGraphicsItem;
class QGraphicsObject;
class QGraphicsScene;

// Where an item stands in the board's tree: its parent item and its local
// placement under that parent. The undo commands that move items into and
// out of parents record it before a change and put it back on undo, and they
// share the rules below on which items may take part at all.
struct ItemPlacement
{
    QPointer<QGraphicsObject> parent; // null for top level, or once the parent is gone
    bool hadParent = false; // whether there was a parent when recorded
    QPointF pos;
    qreal rotation = 0.0;
    qreal scale = 1.0;
    QTransform transform;
    QTransform sceneTransform;
    bool recorded = false; // false for a placement never taken from an item

    // The item's parent and placement now.
    static ItemPlacement of(const QGraphicsItem *item);

    // Puts the item back under the recorded parent with the recorded local
    // values, in the given scene. When the recorded parent has gone, or has
    // left that scene, or would close a loop, the item becomes top level at
    // the recorded on-screen placement instead. Enclosing groups are refitted.
    void restore(QGraphicsItem *item, QGraphicsScene *scene) const;

    // Moves the item under a new parent (null: top level) so that it stays
    // exactly where it is on screen: its transform becomes its scene
    // transform times the inverse of the new parent's, with position (0, 0),
    // rotation 0 and scale 1. The groups it leaves and joins are refitted.
    // Refused (false, nothing changed) when the new parent is the item itself
    // or one of its descendants.
    static bool reparentKeepingPlacement(QGraphicsItem *item, QGraphicsItem *newParent);

    // Whether making the item a child of the parent would close a loop in the
    // parent chain (the parent is the item or lies below it). Qt hangs on such
    // a loop.
    static bool wouldCreateCycle(const QGraphicsItem *item, const QGraphicsItem *newParent);

    // Whether the item can be grouped, locked or attached to a parent: links
    // follow their ends and bubbles follow their threads, and neither the
    // selection gizmo nor the selection wheel is board content.
    static bool isArrangeable(const QGraphicsItem *item);

    // The items none of whose ancestors is among the items, in their order:
    // an ancestor carries the items below it.
    static QList<QGraphicsItem *> withoutNested(const QList<QGraphicsItem *> &items);

    // Moves the item by a distance on the board (scene units), whatever its
    // parent's turn and scale and whatever translation its own transform
    // carries: the distance is mapped into the parent. An item under a
    // parent that cannot be inverted (scaled to nothing) stays.
    static void moveOnBoard(QGraphicsItem *item, const QPointF &delta);

    // Refits the item when it is a group (which refits every enclosing group).
    static void refitIfGroup(QGraphicsItem *item);
};
