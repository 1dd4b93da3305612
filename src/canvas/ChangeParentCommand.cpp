// SPDX-License-Identifier: MIT
#include "canvas/ChangeParentCommand.h"

#include "canvas/ItemPlacement.h"

#include <QGraphicsScene>

#include <algorithm>

// Both pointers go through toGraphicsObject, so a parent that is no QGraphicsObject leaves
// hasParent true with a null parent, and applyStates then skips this state.
ChangeParentCommand::ParentState::ParentState(QGraphicsItem *item, QGraphicsItem *parent)
    : item(item ? item->toGraphicsObject() : nullptr)
    , parent(parent ? parent->toGraphicsObject() : nullptr)
    , hasParent(parent != nullptr)
{
    if (!item)
        return;
    pos = item->pos();
    rotation = item->rotation();
    scale = item->scale();
    transform = item->transform();
}

ChangeParentCommand::ChangeParentCommand(
    const QList<QGraphicsItem *> &items, QGraphicsItem *newParent, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Link Transformation"), parent)
{
    // With a new parent that cannot be arranged both lists stay empty, so isEmpty() tells the
    // caller to push nothing.
    if (newParent && !ItemPlacement::isArrangeable(newParent))
        return;
    const QTransform parentScene = newParent ? newParent->sceneTransform() : QTransform();
    for (QGraphicsItem *item : items) {
        if (!ItemPlacement::isArrangeable(item) || ItemPlacement::wouldCreateCycle(item, newParent))
            continue;
        // An item listed twice is recorded once; the check compares the object pointers that
        // ParentState stores.
        const bool listed = std::any_of(m_oldStates.cbegin(), m_oldStates.cend(),
            [item](const ParentState &state) { return state.item == item->toGraphicsObject(); });
        if (listed)
            continue;
        m_oldStates.append(ParentState(item, item->parentItem()));
        ParentState next(item, newParent);
        // Worked example: the item's scene transform is translate(100, 50) and the new parent's is
        // translate(40, 10); the stored transform is translate(60, 40) with pos zeroed, and under
        // the parent it maps back to (100, 50), so the item does not move on screen.
        next.transform = item->sceneTransform() * parentScene.inverted();
        next.pos = QPointF(0, 0);
        next.rotation = 0;
        next.scale = 1;
        m_newStates.append(next);
    }
}

void ChangeParentCommand::undo() { applyStates(m_oldStates); }

void ChangeParentCommand::redo() { applyStates(m_newStates); }

void ChangeParentCommand::applyStates(const QList<ParentState> &states)
{
    for (const ParentState &state : states) {
        QGraphicsObject *item = state.item;
        if (!item)
            continue;
        // A parent that has gone, or one that now lies below the item, cannot
        // take it: the item stays where it is.
        if (state.hasParent && (!state.parent || ItemPlacement::wouldCreateCycle(item, state.parent)))
            continue;
        QGraphicsItem *oldParent = item->parentItem();
        QGraphicsScene *scene = item->scene();
        item->setParentItem(state.parent);
        // Detaching can leave the item outside the scene it was in; it is added back so it stays
        // on the board.
        if (!state.parent && scene && item->scene() != scene)
            scene->addItem(item);
        item->setTransform(state.transform);
        item->setPos(state.pos);
        item->setRotation(state.rotation);
        item->setScale(state.scale);
        // The former parent is refitted only when the parent actually changed, while the target
        // parent is refitted on every apply.
        if (oldParent != state.parent.data())
            ItemPlacement::refitIfGroup(oldParent);
        ItemPlacement::refitIfGroup(state.parent);
    }
}
