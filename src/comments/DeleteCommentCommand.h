// SPDX-License-Identifier: MIT
#pragma once

#include "comments/CommentThreadSnapshot.h"

#include <QPointer>
#include <QString>
#include <QUndoCommand>

class CanvasScene;

// Deletes a comment thread ("Delete Comment"), undoably. Redo removes the
// comment with all its replies; undo brings back the whole thread as redo
// found it: the comment and every reply below it (replies sent, titles
// changed, comments resolved since the command was made included) under
// their ids, authors, times, texts, anchors, places and titles, the replies
// in their order, each with its resolved state (see CommentThreadSnapshot).
class DeleteCommentCommand : public QUndoCommand
{
public:
    DeleteCommentCommand(CanvasScene *scene, const QString &commentId, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    QPointer<CanvasScene> m_scene;
    QString m_commentId;
    // What the last redo removed; empty when it found no such comment.
    CommentThreadSnapshot m_removed;
};
