// SPDX-License-Identifier: MIT
#include "canvas/ReverseLinksCommand.h"

#include "items/LinkItem.h"

ReverseLinksCommand::ReverseLinksCommand(const QList<LinkItem *> &links, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Reverse Links"), parent)
{
    // Null entries are dropped; a null pointer later means the link deleted itself.
    for (LinkItem *link : links) {
        if (link)
            m_links.append(link);
    }
}

// Reversing is its own inverse, so undo and redo both do the same swap, and two swaps bring every
// link back.
void ReverseLinksCommand::undo() { reverseAll(); }

void ReverseLinksCommand::redo() { reverseAll(); }

void ReverseLinksCommand::reverseAll()
{
    for (const QPointer<LinkItem> &link : std::as_const(m_links)) {
        if (link)
            link->reverse();
    }
}
