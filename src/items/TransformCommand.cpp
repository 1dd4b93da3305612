// SPDX-License-Identifier: MIT
#include "items/TransformCommand.h"

#include <QGraphicsItem>

// A null item, or one that is not a QGraphicsObject, gets a null guard, so apply() skips that
// entry on undo and redo alike.
TransformCommand::ItemState::ItemState(
    QGraphicsItem *item, const QPointF &pos, double rotation, double scale, const QTransform &transform)
    : item(item ? item->toGraphicsObject() : nullptr)
    , pos(pos)
    , rotation(rotation)
    , scale(scale)
    , transform(transform)
{
}

TransformCommand::ItemState TransformCommand::capture(QGraphicsItem *item)
{
    // The item must not be null, because all four values are read from it directly.
    return ItemState(item, item->pos(), item->rotation(), item->scale(), item->transform());
}

TransformCommand::TransformCommand(
    const QList<ItemState> &before, const QList<ItemState> &after, const QString &text, QUndoCommand *parent)
    : QUndoCommand(text, parent)
    , m_before(before)
    , m_after(after)
{
}

void TransformCommand::undo() { apply(m_before); }

void TransformCommand::redo() { apply(m_after); }

void TransformCommand::apply(const QList<ItemState> &states)
{
    // Entries are restored in list order, and an item destroyed since it was recorded is skipped.
    // For each item, position, rotation and scale are set before the transform.
    for (const ItemState &state : states) {
        QGraphicsObject *item = state.item.data();
        if (!item)
            continue;
        item->setPos(state.pos);
        item->setRotation(state.rotation);
        item->setScale(state.scale);
        // The stored transform replaces the item's own.
        item->setTransform(state.transform, false);
    }
}
