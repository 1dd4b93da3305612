// SPDX-License-Identifier: MIT
#pragma once

#include <QGraphicsObject>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QTransform>
#include <QUndoCommand>

class QGraphicsItem;

// The one undo command for changes of item placement (gizmo drags, arrange
// operations, "Optimize Scale", align and distribute). It replays one of two
// recorded lists of placements and computes nothing; it owns no item.
// Consecutive commands are never merged.
//
// The caller records the placements before the change, gives the items their
// new values (or decides them), records the after list and pushes: push runs
// redo(), which sets the after list again.
class TransformCommand : public QUndoCommand
{
public:
    struct ItemState
    {
        ItemState(QGraphicsItem *item, const QPointF &pos, double rotation, double scale, const QTransform &transform);

        QPointer<QGraphicsObject> item; // null once destroyed, or when not a QGraphicsObject
        QPointF pos;
        double rotation = 0.0;
        double scale = 1.0;
        QTransform transform;
    };

    // The item's current placement.
    static ItemState capture(QGraphicsItem *item);

    TransformCommand(const QList<ItemState> &before, const QList<ItemState> &after, const QString &text,
        QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

    const QList<ItemState> &beforeStates() const { return m_before; }
    const QList<ItemState> &afterStates() const { return m_after; }

private:
    static void apply(const QList<ItemState> &states);

    QList<ItemState> m_before;
    QList<ItemState> m_after;
};
