// SPDX-License-Identifier: MIT
#include "comments/DeleteCommentCommand.h"

#include "canvas/CanvasScene.h"
#include "comments/CommentManager.h"
#include "comments/DeleteCommentOperation.h"
#include "comments/ResolveCommentOperation.h"

DeleteCommentCommand::DeleteCommentCommand(CanvasScene *scene, const QString &commentId, QUndoCommand *parent)
    : QUndoCommand(QStringLiteral("Delete Comment"), parent)
    , m_scene(scene)
    , m_commentId(commentId)
{
    if (!scene || !scene->commentManager())
        return;
    const QList<std::shared_ptr<Comment>> thread = scene->commentManager()->commentAndReplies(commentId);
    m_snapshot.reserve(thread.size());
    for (const std::shared_ptr<Comment> &comment : thread)
        m_snapshot.append(Snapshot {
            AddCommentOperation::fromComment(*comment), comment->resolved, comment->resolvedBy, comment->resolvedAt });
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
    if (!m_scene || m_snapshot.isEmpty())
        return;
    for (Snapshot &comment : m_snapshot) {
        comment.add.apply(m_scene);
        if (comment.resolved) {
            ResolveCommentOperation resolve;
            resolve.commentId = comment.add.commentId;
            resolve.resolved = true;
            resolve.userId = comment.resolvedBy;
            resolve.timestamp = comment.resolvedAt;
            resolve.apply(m_scene);
        }
    }
    // A thread without a title is titled by the first undo; later ones keep that title.
    m_snapshot.first().add.adoptThreadTitle(m_scene);
}
