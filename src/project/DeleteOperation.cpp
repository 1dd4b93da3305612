// SPDX-License-Identifier: MIT
#include "project/DeleteOperation.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"

DeleteOperation::DeleteOperation(const QString &targetId) { this->targetId = targetId; }

bool DeleteOperation::apply(CanvasScene *scene)
{
    if (!scene)
        return false;
    QGraphicsItem *item = scene->itemById(targetId);
    if (!item)
        return false;

    // The children go with the item: none of them may stay in the registry.
    QList<QGraphicsItem *> subtree { item };
    // Indexed loop because the list grows while it is walked: each appended child is visited in
    // turn, gathering descendants at every depth.
    for (qsizetype i = 0; i < subtree.size(); ++i)
        subtree.append(subtree.at(i)->childItems());
    for (QGraphicsItem *doomed : std::as_const(subtree)) {
        const QString id = doomed->data(ItemIdKey).toString();
        // An id whose registry entry points at some other item stays registered.
        if (scene->itemById(id) == doomed)
            scene->unregisterItem(id);
    }
    // targetId leaves the registry too, even when the item's stored id differs.
    scene->unregisterItem(targetId);

    if (item->scene())
        item->scene()->removeItem(item);
    // Deleting the item deletes its children as well, whose ids left the registry above.
    delete item;
    return true;
}
