// SPDX-License-Identifier: MIT
#include "canvas/UngroupCommand.h"

#include "items/GroupItem.h"

#include <QGraphicsScene>

// With no group the member list stays empty, and undo and redo then return at once through their
// own checks of m_group.
UngroupCommand::UngroupCommand(QGraphicsScene *scene, GroupItem *group, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Ungroup Items"), parent)
    , m_scene(scene)
    , m_group(group)
{
    if (!group)
        return;
    // Only children that are QObjects are kept, since QPointer needs one; any other child is never
    // taken out and leaves the board with the group.
    const QList<QGraphicsItem *> children = group->childItems();
    for (QGraphicsItem *child : children) {
        if (QGraphicsObject *object = child->toGraphicsObject())
            m_children.append(object);
    }
}

UngroupCommand::~UngroupCommand()
{
    // Deletes only while redo holds the group off the board; once undo has put it back in a scene,
    // the command leaves it alone.
    if (m_ownsGroup && m_group && !m_group->scene())
        delete m_group.data();
}

void UngroupCommand::redo()
{
    if (!m_group || !m_group->scene())
        return;
    for (const QPointer<QGraphicsObject> &child : std::as_const(m_children)) {
        if (!child || child->parentItem() != m_group)
            continue;
        // The scene transform already folds in the group's and the member's position, rotation and
        // scale, so zeroing those and setting this transform keeps the member where it appears.
        const QTransform sceneTransform = child->sceneTransform();
        m_group->removeItem(child);
        child->setPos(0, 0);
        child->setTransform(sceneTransform);
        child->setRotation(0);
        child->setScale(1);
        child->setSelected(true);
    }
    // Taken while the group still has its parent and scene, which the removal below drops.
    m_groupPlacement = ItemPlacement::of(m_group);
    QGraphicsItem *outer = m_group->parentItem();
    m_group->scene()->removeItem(m_group);
    ItemPlacement::refitIfGroup(outer);
    m_ownsGroup = true;
}

void UngroupCommand::undo()
{
    // A group already on the board, or a scene that has gone, means nothing to do; this also makes
    // a second undo in a row harmless.
    if (!m_group || m_group->scene() || !m_scene)
        return;
    m_groupPlacement.restore(m_group, m_scene);
    m_ownsGroup = false;
    for (const QPointer<QGraphicsObject> &child : std::as_const(m_children)) {
        if (child)
            m_group->addItem(child);
    }
    m_group->setSelected(true);
}
