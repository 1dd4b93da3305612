// SPDX-License-Identifier: MIT
#include "canvas/AddRemoveItemCommand.h"

#include "items/ItemTypes.h"
#include "items/LinkItem.h"

#include <QGraphicsObject>
#include <QGraphicsScene>
#include <QSet>

namespace {

void collectWithDescendants(const QGraphicsItem *item, QSet<const QGraphicsItem *> &into)
{
    into.insert(item);
    const QList<QGraphicsItem *> children = item->childItems();
    for (const QGraphicsItem *child : children)
        collectWithDescendants(child, into);
}

} // namespace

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
    if (m_owned) {
        for (const QPointer<LinkItem> &link : std::as_const(m_links)) {
            if (link && !link->scene())
                delete link.data();
        }
    }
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
    if (m_placement.recorded) {
        // Back under its parent at its old local placement; when the parent
        // has gone, at the top level where it was on screen.
        m_placement.restore(m_item, m_scene);
        m_item->setZValue(m_z);
    } else {
        m_scene->addItem(m_item);
    }
    for (const QPointer<LinkItem> &link : std::as_const(m_links)) {
        if (!link || link->scene())
            continue;
        // A link whose other end has gone meanwhile has nothing to join.
        if (link->startItem() && link->endItem())
            m_scene->addItem(link);
        else
            delete link.data();
    }
    m_links.clear();
    m_placement = ItemPlacement();
    m_owned = false;
}

void AddRemoveItemCommand::takeOffBoard()
{
    if (!m_scene || !m_item || m_item->scene() != m_scene)
        return;
    m_placement = ItemPlacement::of(m_item);
    m_z = m_item->zValue();
    QSet<const QGraphicsItem *> leaving;
    collectWithDescendants(m_item, leaving);
    m_links.clear();
    const QList<QGraphicsItem *> all = m_scene->items();
    for (QGraphicsItem *item : all) {
        if (item->type() != ItemType::Link || leaving.contains(item))
            continue;
        auto *link = static_cast<LinkItem *>(item);
        if (leaving.contains(link->startItem()) || leaving.contains(link->endItem()))
            m_links.append(link);
    }
    for (const QPointer<LinkItem> &link : std::as_const(m_links))
        m_scene->removeItem(link);
    m_scene->removeItem(m_item);
    m_owned = true;
}
