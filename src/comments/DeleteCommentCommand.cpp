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
    m_snapshot = AddCommentOperation::fromComment(*comment);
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
    m_snapshot.adoptThreadTitle(m_scene);
}
