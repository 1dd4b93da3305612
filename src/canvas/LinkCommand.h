// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPointer>
#include <QUndoCommand>

class LinkItem;
class QGraphicsScene;

// Puts new links on the board ("Link Assets"); undo takes them off again.
// The links are handed over with the command, which owns them while they are
// off the board (before the first redo and after an undo) and deletes them
// when destroyed in that state. A link that has deleted itself (an end went)
// is skipped.
class LinkCommand : public QUndoCommand
{
public:
    LinkCommand(QGraphicsScene *scene, const QList<LinkItem *> &links, QUndoCommand *parent = nullptr);
    ~LinkCommand() override;

    void undo() override;
    void redo() override;

private:
    QPointer<QGraphicsScene> m_scene;
    QList<QPointer<LinkItem>> m_links;
    bool m_ownsLinks = true;
};
