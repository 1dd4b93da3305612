// SPDX-License-Identifier: MIT
#include "canvas/LinkCommand.h"

#include "items/LinkItem.h"

#include <QGraphicsScene>

LinkCommand::LinkCommand(QGraphicsScene *scene, const QList<LinkItem *> &links, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Link Assets"), parent)
    , m_scene(scene)
{
    // Null entries are dropped, so a null pointer in the list later can only mean the link has
    // been deleted.
    for (LinkItem *link : links) {
        if (link)
            m_links.append(link);
    }
}

LinkCommand::~LinkCommand()
{
    // While the links are on the board the scene owns them; when the command owns them, a link
    // already back in some scene is still left alone.
    if (!m_ownsLinks)
        return;
    for (const QPointer<LinkItem> &link : std::as_const(m_links)) {
        if (link && !link->scene())
            delete link.data();
    }
}

void LinkCommand::redo()
{
    if (!m_scene)
        return;
    for (const QPointer<LinkItem> &link : std::as_const(m_links)) {
        if (link && !link->scene())
            m_scene->addItem(link);
    }
    // After the first redo the links belong to the scene until the next undo.
    m_ownsLinks = false;
}

void LinkCommand::undo()
{
    if (!m_scene)
        return;
    for (const QPointer<LinkItem> &link : std::as_const(m_links)) {
        // A link that has been moved to another scene is left there.
        if (link && link->scene() == m_scene)
            m_scene->removeItem(link);
    }
    m_ownsLinks = true;
}
