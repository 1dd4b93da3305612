// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/ItemPlacement.h"

#include <QList>
#include <QPointer>
#include <QUndoCommand>

class LinkItem;
class QGraphicsItem;
class QGraphicsObject;
class QGraphicsScene;

// Puts one item on the board (add) or takes it off (remove), undoably.
// Ownership: an item in a scene belongs to the scene; the command owns its
// item only while the command itself has taken it out (a remove that is done,
// an add that is undone), and deletes it when destroyed in that state. Scene
// and item are guarded: once either is gone, undo and redo do nothing.
// A removed child item (a group member, a parent-linked item) returns to its
// parent at its old local placement. Taking an item off the board also takes
// off the links that end at it or at one of its children (a link without an
// end would remove itself for good), and putting it back returns them; the
// command owns such links while they are off the board.
class AddRemoveItemCommand : public QUndoCommand
{
public:
    AddRemoveItemCommand(
        QGraphicsScene *scene, QGraphicsItem *item, bool isAdd, const QString &text, QUndoCommand *parent = nullptr);
    ~AddRemoveItemCommand() override;

    void undo() override;
    void redo() override;

    QGraphicsObject *item() const;
    bool isAdd() const { return m_isAdd; }
    // Whether the command holds its item out of every scene right now.
    bool ownsItem() const { return m_owned; }

private:
    void putOnBoard();
    void takeOffBoard();

    QPointer<QGraphicsScene> m_scene;
    QPointer<QGraphicsObject> m_item;
    bool m_isAdd;
    bool m_owned = false;

    // Where a removed item stood, to put it back there; not recorded while
    // the item is on the board.
    ItemPlacement m_placement;
    qreal m_z = 0;
    // The links taken off the board with the item.
    QList<QPointer<LinkItem>> m_links;
};
