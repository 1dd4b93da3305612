// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/ItemPlacement.h"

#include <QGraphicsObject>
#include <QList>
#include <QPointer>
#include <QUndoCommand>

class GroupItem;
class QGraphicsScene;

// Dissolves one group ("Ungroup Items"): its members (as they are at
// construction) become top-level items at their on-screen places and are
// selected, and the group leaves the board. Undo puts the group back where it
// stood (under its own parent, if it had one), takes the members back in,
// each at its on-screen place, and selects the group.
//
// The command owns the group while its redo holds it off the board and
// deletes it when destroyed in that state. Members that have gone are
// skipped, and a group that has gone makes undo and redo do nothing.
class UngroupCommand : public QUndoCommand
{
public:
    UngroupCommand(QGraphicsScene *scene, GroupItem *group, QUndoCommand *parent = nullptr);
    ~UngroupCommand() override;

    void undo() override;
    void redo() override;

private:
    QPointer<QGraphicsScene> m_scene;
    QPointer<GroupItem> m_group;
    QList<QPointer<QGraphicsObject>> m_children;
    // The group's own place in the tree when redo took it off the board.
    ItemPlacement m_groupPlacement;
    bool m_ownsGroup = false;
};
