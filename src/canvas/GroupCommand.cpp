// SPDX-License-Identifier: MIT
#include "canvas/GroupCommand.h"

#include "items/GroupItem.h"

#include <QGraphicsScene>

#include <algorithm>

GroupCommand::GroupCommand(
    QGraphicsScene *scene, const QList<QGraphicsItem *> &items, QUndoCommand *parent, GroupItem *existingGroup)
    : QUndoCommand(QStringLiteral("Group Items"), parent)
    , m_scene(scene)
    , m_existing(existingGroup != nullptr)
{
    // Each item is listed at most once, so it is added and restored once; for an existing group,
    // its current children and items that would form a cycle with it are also left out.
    for (QGraphicsItem *item : items) {
        if (!ItemPlacement::isArrangeable(item) || item == existingGroup)
            continue;
        if (existingGroup
            && (item->parentItem() == existingGroup || ItemPlacement::wouldCreateCycle(item, existingGroup)))
            continue;
        QGraphicsObject *object = item->toGraphicsObject();
        const bool listed = std::any_of(
            m_items.cbegin(), m_items.cend(), [object](const QPointer<QGraphicsObject> &p) { return p == object; });
        if (!listed)
            m_items.append(object);
    }

    if (existingGroup) {
        m_group = existingGroup;
        return;
    }
    auto *group = new GroupItem();
    if (m_items.isEmpty()) {
        // 9999 caps the search: members at 3 and 5 give a group at 2.99, just below its lowest
        // member, while members all above 9999 still give 9998.99.
        group->setZValue(-0.01);
    } else {
        qreal lowest = 9999;
        for (const QPointer<QGraphicsObject> &item : std::as_const(m_items))
            lowest = qMin(lowest, item->zValue());
        group->setZValue(lowest - 0.01);
    }
    m_group = group;
    m_ownsGroup = true;
}

GroupCommand::~GroupCommand()
{
    // m_ownsGroup is only ever set for a group this command made, so a group passed in by the
    // caller is never deleted here.
    if (m_ownsGroup && m_group && !m_group->scene())
        delete m_group.data();
}

GroupItem *GroupCommand::group() const { return m_group.data(); }

void GroupCommand::redo()
{
    if (!m_group)
        return;
    // After an undo took the new group off the board, redo adds it back; from then on the scene
    // holds it, not the command.
    if (!m_group->scene()) {
        if (!m_scene)
            return;
        m_scene->addItem(m_group);
    }
    m_ownsGroup = false;

    // Placements are captured again on every redo, so undo returns each item to where it stood
    // just before the matching redo; a gone item still gets an entry, which keeps m_before paired
    // with m_items by index.
    m_before.clear();
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
        m_before.append(ItemPlacement::of(item));
        if (item && !ItemPlacement::wouldCreateCycle(item, m_group))
            m_group->addItem(item);
    }
    m_group->setSelected(true);
}

void GroupCommand::undo()
{
    if (!m_group)
        return;
    // Backwards, so that an item that was inside another listed item returns
    // under it after that one is back in place.
    for (qsizetype i = qMin(m_items.size(), m_before.size()) - 1; i >= 0; --i) {
        QGraphicsObject *item = m_items.at(i);
        if (item && item->parentItem() == m_group)
            m_before.at(i).restore(item, m_scene ? m_scene.data() : m_group->scene());
    }
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
        if (item && item->scene())
            item->setSelected(true);
    }

    // An existing group stays on the board and only refits to the members it has left; a new group
    // leaves the scene, and the command owns it again.
    if (m_existing) {
        m_group->updateBounds();
    } else if (QGraphicsScene *scene = m_group->scene()) {
        scene->removeItem(m_group);
        m_ownsGroup = true;
    }
}
