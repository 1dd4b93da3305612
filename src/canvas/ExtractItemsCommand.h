// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/ItemPlacement.h"

#include <QGraphicsObject>
#include <QList>
#include <QPointer>
#include <QUndoCommand>

class QGraphicsItem;
class QGraphicsScene;

// Takes items out of their groups or parent items to the top level ("Extract
// Items from Group"), each keeping its on-screen placement; undo puts each
// back under its former parent with the parent, transform, position,
// rotation and scale recorded at construction. Groups left or rejoined are
// refitted with every group around them. Links, comment bubbles and items
// that have gone are skipped; so is an item whose former parent has gone.
class ExtractItemsCommand : public QUndoCommand
{
public:
    ExtractItemsCommand(QGraphicsScene *scene, const QList<QGraphicsItem *> &items, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    struct Entry
    {
        QPointer<QGraphicsObject> item;
        ItemPlacement placement;
    };

    QPointer<QGraphicsScene> m_scene;
    QList<Entry> m_entries;
};
