// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/ItemPlacement.h"

#include <QGraphicsObject>
#include <QList>
#include <QPointer>
#include <QUndoCommand>

class GroupItem;
class QGraphicsItem;
class QGraphicsScene;

// Puts items into a group ("Group Items"): a new group made by the command,
// or an existing one. Every item keeps its on-screen placement; undo puts
// each back under the parent it had, with the local placement it had.
//
// Left out at construction: links, comment bubbles, the gizmo, the group
// itself, items that enclose the group (a member may not contain its group)
// and items that already belong to it. Items that have gone are skipped.
//
// A new group gets z = (smallest z of the items, searched from 9999) - 0.01,
// or -0.01 without items; it enters the scene at the first redo. The command
// owns the new group while its own undo holds it off the board and deletes
// it when destroyed in that state (also before the first redo).
class GroupCommand : public QUndoCommand
{
public:
    GroupCommand(QGraphicsScene *scene, const QList<QGraphicsItem *> &items, QUndoCommand *parent = nullptr,
        GroupItem *existingGroup = nullptr);
    ~GroupCommand() override;

    void undo() override;
    void redo() override;

    GroupItem *group() const;

private:
    QPointer<QGraphicsScene> m_scene;
    QList<QPointer<QGraphicsObject>> m_items;
    // Where each item stood before the last redo, by index.
    QList<ItemPlacement> m_before;
    QPointer<GroupItem> m_group;
    bool m_existing;
    bool m_ownsGroup = false;
};
