// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPointer>
#include <QUndoCommand>

class LinkItem;

// Swaps start and end of every link ("Reverse Links"); undo swaps them back.
// A link that has deleted itself (an end went) is skipped.
class ReverseLinksCommand : public QUndoCommand
{
public:
    explicit ReverseLinksCommand(const QList<LinkItem *> &links, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void reverseAll();

    QList<QPointer<LinkItem>> m_links;
};
