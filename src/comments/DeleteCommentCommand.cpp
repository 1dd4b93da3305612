// SPDX-License-Identifier: MIT
#include "comments/DeleteCommentCommand.h"

#include "canvas/CanvasScene.h"
#include "comments/CommentManager.h"
#include "comments/DeleteCommentOperation.h"

DeleteCommentCommand::DeleteCommentCommand(CanvasScene *scene, const QString &commentId, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Delete Comment"), parent)
    , m_scene(scene)
    , m_commentId(commentId)
{
    const std::shared_ptr<Comment> comment
        = scene && scene->commentManager() ? scene->commentManager()->comment(commentId) : nullptr;
    if (!comment)
        return;
    m_snapshot.commentId = comment->id;
    m_snapshot.userId = comment->authorId;
    m_snapshot.username = comment->authorName;
    m_snapshot.timestamp = comment->timestamp;
    m_snapshot.content = comment->content;
    m_snapshot.targetId = comment->targetId;
    m_snapshot.parentId = comment->parentId;
    m_snapshot.position = comment->position;
    m_snapshot.offset = comment->offset;
    m_snapshot.collapsed = comment->collapsed;
    m_snapshot.threadTitle = comment->threadTitle;
}

void DeleteCommentCommand::redo()
{
    if (!m_scene)
        return;
    DeleteCommentOperation remove;
    remove.commentId = m_commentId;
    remove.apply(m_scene);
}

void DeleteCommentCommand::undo()
{
    // A comment unknown at construction has nothing to bring back.
    if (!m_scene || m_snapshot.commentId.isEmpty())
        return;
    m_snapshot.apply(m_scene);
    // A thread without a title is titled by the first undo; later ones keep that title.
    if (m_snapshot.threadTitle.isEmpty() && m_snapshot.parentId.isEmpty()) {
        if (const std::shared_ptr<Comment> comment = m_scene->commentManager()->comment(m_commentId))
            m_snapshot.threadTitle = comment->threadTitle;
    }
}
