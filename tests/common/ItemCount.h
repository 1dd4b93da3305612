// SPDX-License-Identifier: MIT
#pragma once

#include <QGraphicsItem>
#include <QGraphicsScene>

// How many items of the scene, at any depth, are of the given type.
inline int countOfType(const QGraphicsScene *scene, int type)
{
    int count = 0;
    const QList<QGraphicsItem *> items = scene->items();
    for (const QGraphicsItem *item : items)
        count += item->type() == type ? 1 : 0;
    return count;
}
