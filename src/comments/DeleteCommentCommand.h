// SPDX-License-Identifier: MIT
#pragma once

#include "comments/AddCommentOperation.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUndoCommand>

class CanvasScene;

// Deletes a comment thread ("Delete Comment"), undoably. Redo removes the
// comment with all its replies; undo brings the whole thread back as it was
// when the command was made: the comment and every reply below it under
// their ids, authors, times, texts, anchors, places and titles, the replies
// in their order, each with its resolved state.
class DeleteCommentCommand : public QUndoCommand
{
public:
    DeleteCommentCommand(CanvasScene *scene, const QString &commentId, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    // One comment of the thread: the record that adds it back, and its
    // resolution (not part of that record).
    struct Snapshot
    {
        AddCommentOperation add;
        bool resolved = false;
        QString resolvedBy;
        qint64 resolvedAt = 0;
    };

    QPointer<CanvasScene> m_scene;
    QString m_commentId;
    // Parents before their replies, so that applying them in order rebuilds
    // the same tree. Empty for a comment unknown at construction.
    QList<Snapshot> m_snapshot;
};
