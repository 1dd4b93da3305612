// SPDX-License-Identifier: MIT
#include "comments/DeleteCommentCommand.h"

#include "canvas/CanvasScene.h"
#include "comments/DeleteCommentOperation.h"

DeleteCommentCommand::DeleteCommentCommand(CanvasScene *scene, const QString &commentId, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Delete Comment"), parent)
    , m_scene(scene)
    , m_commentId(commentId)
{
}

void DeleteCommentCommand::redo()
{
    if (!m_scene)
        return;
    // Taken now, not when the command was made: replies sent after an undo
    // of this command go with the thread, and come back with the next undo.
    m_removed = CommentThreadSnapshot::take(m_scene->commentManager(), m_commentId);
    DeleteCommentOperation remove;
    remove.commentId = m_commentId;
    remove.apply(m_scene);
}

void DeleteCommentCommand::undo()
{
    if (m_scene)
        m_removed.restore(m_scene->commentManager());
}
