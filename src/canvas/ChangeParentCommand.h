// SPDX-License-Identifier: MIT
#pragma once

#include <QGraphicsObject>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QTransform>
#include <QUndoCommand>

class QGraphicsItem;

// Attaches items to a new parent item, or with no parent detaches them to the
// top level ("Link Transformation"). Each item keeps its exact on-screen
// placement: its new transform is its scene transform times the inverse of
// the new parent's, with position (0, 0), rotation 0 and scale 1, computed
// once at construction. Undo gives every item back its former parent and
// local values.
//
// Left out at construction: links, comment bubbles, the gizmo, the new parent
// itself and every item that encloses the new parent (the parent chain would
// close into a loop, which Qt does not survive). A link or a bubble is never
// a parent: with one as the new parent the command changes nothing. Items and
// parents that have gone are skipped.
class ChangeParentCommand : public QUndoCommand
{
public:
    // One item's attachment: its parent and its placement under it.
    struct ParentState
    {
        ParentState() = default;
        // Takes pos, rotation, scale and transform from the item as it is now.
        ParentState(QGraphicsItem *item, QGraphicsItem *parent);

        QPointer<QGraphicsObject> item;
        QPointer<QGraphicsObject> parent; // null for top level (or once gone)
        bool hasParent = false; // whether this state has a parent at all
        QPointF pos;
        double rotation = 0.0;
        double scale = 1.0;
        QTransform transform;
    };

    ChangeParentCommand(const QList<QGraphicsItem *> &items, QGraphicsItem *newParent, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

    // Whether any item takes part (callers push nothing otherwise).
    bool isEmpty() const { return m_newStates.isEmpty(); }
    QList<ParentState> oldStates() const { return m_oldStates; }
    QList<ParentState> newStates() const { return m_newStates; }

private:
    static void applyStates(const QList<ParentState> &states);

    QList<ParentState> m_oldStates;
    QList<ParentState> m_newStates;
};
