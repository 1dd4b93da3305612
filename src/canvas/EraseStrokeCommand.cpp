// SPDX-License-Identifier: MIT
#include "canvas/EraseStrokeCommand.h"

#include "items/DrawingItem.h"

#include <QGraphicsScene>

// A null stroke gives a state with no item, which redo and undo skip; otherwise its look and
// placement are copied as they are now.
EraseStrokeCommand::StrokeState EraseStrokeCommand::StrokeState::capture(DrawingItem *stroke)
{
    StrokeState state;
    state.item = stroke;
    if (!stroke)
        return state;
    state.path = stroke->path();
    state.filled = stroke->isFilled();
    state.color = stroke->color();
    state.width = stroke->penWidth();
    state.arrow = stroke->hasArrow();
    state.fillShape = stroke->fillShape();
    state.placement = ItemPlacement::of(stroke);
    return state;
}

EraseStrokeCommand::EraseStrokeCommand(
    QGraphicsScene *scene, const QList<StrokeState> &before, const QList<StrokeState> &after, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Erase Stroke"), parent)
    , m_scene(scene)
    , m_before(before)
    , m_after(after)
{
}

// After redo, removed strokes that sit in no scene are deleted here; after undo m_done is false
// and nothing is deleted.
EraseStrokeCommand::~EraseStrokeCommand()
{
    if (!m_done)
        return;
    for (const StrokeState &state : std::as_const(m_after)) {
        if (state.removed && state.item && !state.item->scene())
            delete state.item.data();
    }
}

void EraseStrokeCommand::applyLook(const StrokeState &state)
{
    state.item->applyStroke(state.path, state.filled, state.color, state.width, state.arrow, state.fillShape);
}

void EraseStrokeCommand::redo()
{
    for (const StrokeState &state : std::as_const(m_after)) {
        if (!state.item)
            continue;
        applyLook(state);
        if (state.removed) {
            // The parent is taken before removal so that the group the stroke sat in can be
            // refitted without it.
            QGraphicsItem *parent = state.item->parentItem();
            if (QGraphicsScene *scene = state.item->scene())
                scene->removeItem(state.item);
            ItemPlacement::refitIfGroup(parent);
        }
    }
    m_done = true;
}

void EraseStrokeCommand::undo()
{
    // Undo pairs before and after entries by index, so both lists must name the strokes in the
    // same order; surplus entries in the longer list are ignored.
    const qsizetype count = qMin(m_before.size(), m_after.size());
    for (qsizetype i = 0; i < count; ++i) {
        const StrokeState &before = m_before.at(i);
        if (!before.item)
            continue;
        // Only a stroke this command removed and that is still off the board goes back: through
        // its recorded placement when one was captured, otherwise straight into the scene.
        if (m_after.at(i).removed && !before.item->scene() && m_scene) {
            if (before.placement.recorded)
                before.placement.restore(before.item, m_scene);
            else
                m_scene->addItem(before.item);
        }
        applyLook(before);
    }
    m_done = false;
}
