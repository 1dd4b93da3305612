// SPDX-License-Identifier: MIT
#include "canvas/AddRemoveItemCommand.h"

#include <QGraphicsObject>
#include <QGraphicsScene>

AddRemoveItemCommand::AddRemoveItemCommand(
    QGraphicsScene *scene, QGraphicsItem *item, bool isAdd, const QString &text, QUndoCommand *parent)
    : QUndoCommand(text, parent)
    , m_scene(scene)
    , m_item(item ? item->toGraphicsObject() : nullptr)
    , m_isAdd(isAdd)
{
}

AddRemoveItemCommand::~AddRemoveItemCommand()
{
    // Delete only what this command took out: an item that somebody else has
    // put back on a board, or never left it, is not ours.
    if (m_owned && m_item && !m_item->scene())
        delete m_item.data();
}

QGraphicsObject *AddRemoveItemCommand::item() const { return m_item.data(); }

void AddRemoveItemCommand::redo()
{
    if (m_isAdd)
        putOnBoard();
    else
        takeOffBoard();
}

void AddRemoveItemCommand::undo()
{
    if (m_isAdd)
        takeOffBoard();
    else
        putOnBoard();
}

void AddRemoveItemCommand::putOnBoard()
{
    if (!m_scene || !m_item || m_item->scene())
        return;
    if (m_hadParent && m_parent && m_parent->scene() == m_scene) {
        // Back under its parent at its old local placement.
        m_item->setParentItem(m_parent);
        m_item->setPos(m_pos);
        m_item->setRotation(m_rotation);
        m_item->setScale(m_scale);
        m_item->setTransform(m_transform);
        m_item->setZValue(m_z);
    } else {
        m_scene->addItem(m_item);
        if (m_hadParent) {
            // The parent is gone: stay where it was on screen, at the top level.
            m_item->setPos(0, 0);
            m_item->setRotation(0);
            m_item->setScale(1);
            m_item->setTransform(m_sceneTransform);
        }
    }
    m_hadParent = false;
    m_parent = nullptr;
    m_owned = false;
}

void AddRemoveItemCommand::takeOffBoard()
{
    if (!m_scene || !m_item || m_item->scene() != m_scene)
        return;
    QGraphicsItem *parent = m_item->parentItem();
    m_hadParent = parent != nullptr;
    m_parent = parent ? parent->toGraphicsObject() : nullptr;
    m_pos = m_item->pos();
    m_rotation = m_item->rotation();
    m_scale = m_item->scale();
    m_transform = m_item->transform();
    m_sceneTransform = m_item->sceneTransform();
    m_z = m_item->zValue();
    m_scene->removeItem(m_item);
    m_owned = true;
}
