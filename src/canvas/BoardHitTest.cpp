// SPDX-License-Identifier: MIT
#include "canvas/BoardHitTest.h"

#include "items/ItemTypes.h"

#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsView>

bool BoardHitTest::isGizmoPart(const QGraphicsItem *item)
{
    // Walks up the parent chain, so anything parented to the gizmo, such as a handle, counts as
    // part of it.
    for (const QGraphicsItem *walk = item; walk; walk = walk->parentItem()) {
        if (walk->type() == ItemType::SelectionGizmo)
            return true;
    }
    return false;
}

QGraphicsItem *BoardHitTest::firstBoardItem(const QList<QGraphicsItem *> &items)
{
    // Keeps the list's order; returns nullptr when the list is empty or every item in it is a
    // gizmo part.
    for (QGraphicsItem *item : items) {
        if (!isGizmoPart(item))
            return item;
    }
    return nullptr;
}

QGraphicsItem *BoardHitTest::itemAt(const QGraphicsView *view, const QPoint &viewportPos)
{
    return view ? firstBoardItem(view->items(viewportPos)) : nullptr;
}

QGraphicsItem *BoardHitTest::itemAt(
    const QGraphicsScene *scene, const QPointF &scenePos, const QTransform &deviceTransform)
{
    if (!scene)
        return nullptr;
    // Tests against item shapes, topmost first; the device transform lets items that ignore
    // transformations be found where they appear on screen.
    return firstBoardItem(scene->items(scenePos, Qt::IntersectsItemShape, Qt::DescendingOrder, deviceTransform));
}
