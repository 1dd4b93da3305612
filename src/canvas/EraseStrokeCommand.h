// SPDX-License-Identifier: MIT
#pragma once

#include "canvas/ItemPlacement.h"

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointer>
#include <QUndoCommand>

class DrawingItem;
class QGraphicsScene;

// One eraser gesture ("Erase Stroke"): for every stroke it touched, the look
// before and after. The gesture has already applied the after states live, so
// the first redo finds them done; later redos apply them again and take the
// strokes that the gesture erased entirely off the board. Undo brings those
// back (under the parent they had, at their local placement) and restores
// every stroke's former look. The two lists pair up by index.
//
// While done, the command owns the strokes it took off the board and deletes
// them when destroyed in that state. Strokes that have gone are skipped.
class EraseStrokeCommand : public QUndoCommand
{
public:
    // One stroke's look (and, for putting it back, its place in the tree).
    struct StrokeState
    {
        QPointer<DrawingItem> item;
        QPainterPath path;
        bool filled = false;
        QColor color;
        double width = 0.0;
        bool arrow = false;
        bool fillShape = false;
        // After states: the gesture took the stroke off the board entirely.
        bool removed = false;
        // Where the stroke stood while on the board. Capture it while the
        // stroke is still there (the before state, at the first touch): a
        // stroke taken out of a group loses its parent.
        ItemPlacement placement;

        // The stroke's look and place now, with removed false.
        static StrokeState capture(DrawingItem *stroke);
    };

    EraseStrokeCommand(QGraphicsScene *scene, const QList<StrokeState> &before, const QList<StrokeState> &after,
        QUndoCommand *parent = nullptr);
    ~EraseStrokeCommand() override;

    void undo() override;
    void redo() override;

private:
    static void applyLook(const StrokeState &state);

    QPointer<QGraphicsScene> m_scene;
    QList<StrokeState> m_before;
    QList<StrokeState> m_after;
    bool m_done = false;
};
