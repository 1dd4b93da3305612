// SPDX-License-Identifier: MIT
#include "canvas/ExtractItemsCommand.h"

#include <QGraphicsScene>

ExtractItemsCommand::ExtractItemsCommand(
    QGraphicsScene *scene, const QList<QGraphicsItem *> &items, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Extract Items from Group"), parent)
    , m_scene(scene)
{
    // Only arrangeable items are kept, and each placement is taken now, so every undo restores the
    // state from construction rather than from the latest redo.
    for (QGraphicsItem *item : items) {
        if (ItemPlacement::isArrangeable(item))
            m_entries.append({ item->toGraphicsObject(), ItemPlacement::of(item) });
    }
}

void ExtractItemsCommand::redo()
{
    for (const Entry &entry : std::as_const(m_entries)) {
        // Items already at the top level are left as they are.
        if (entry.item && entry.item->parentItem())
            ItemPlacement::reparentKeepingPlacement(entry.item, nullptr);
    }
}

void ExtractItemsCommand::undo()
{
    for (const Entry &entry : std::as_const(m_entries)) {
        const ItemPlacement &placement = entry.placement;
        // An item that started at the top level, or whose former parent has gone, stays where redo
        // put it.
        if (!entry.item || !placement.hadParent || !placement.parent)
            continue;
        if (ItemPlacement::wouldCreateCycle(entry.item, placement.parent))
            continue;
        placement.restore(entry.item, m_scene);
    }
}
