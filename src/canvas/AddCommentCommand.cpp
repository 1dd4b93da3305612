// SPDX-License-Identifier: MIT
#include "canvas/AddCommentCommand.h"

#include "canvas/CanvasScene.h"
#include "comments/DeleteCommentOperation.h"

AddCommentCommand::AddCommentCommand(CanvasScene *scene, const AddCommentOperation &operation, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Add Comment"), parent)
    , m_scene(scene)
    , m_operation(operation)
{
}

void AddCommentCommand::redo()
{
    if (!m_scene)
        return;
    // Once an undo has taken a snapshot, redo restores it through the comment manager instead of
    // applying the add record again.
    if (m_removed)
        m_removed->restore(m_scene->commentManager());
    else
        m_operation.apply(m_scene);
}

void AddCommentCommand::undo()
{
    if (!m_scene)
        return;
    // The snapshot is taken before the delete below, while the thread and its replies still exist
    // to be captured.
    m_removed = CommentThreadSnapshot::take(m_scene->commentManager(), m_operation.commentId);
    DeleteCommentOperation remove;
    remove.commentId = m_operation.commentId;
    remove.apply(m_scene);
}
