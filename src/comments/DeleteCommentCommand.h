// SPDX-License-Identifier: MIT
#pragma once

#include "comments/AddCommentOperation.h"

#include <QPointer>
#include <QString>
#include <QUndoCommand>

class CanvasScene;

// Deletes a comment thread ("Delete Comment"), undoably. Redo removes the
// comment with all its replies; undo brings back the comment alone, as it was
// when the command was made (id, author, time, text, anchor, place, title):
// its replies stay deleted and a resolved state is not restored.
class DeleteCommentCommand : public QUndoCommand
{
public:
    DeleteCommentCommand(CanvasScene *scene, const QString &commentId, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    QPointer<CanvasScene> m_scene;
    QString m_commentId;
    AddCommentOperation m_snapshot;
};
