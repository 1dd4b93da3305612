// SPDX-License-Identifier: MIT
#include "comments/ResolveCommentOperation.h"

#include "canvas/CanvasScene.h"
#include "comments/CommentManager.h"

#include <QJsonValue>

bool ResolveCommentOperation::apply(CanvasScene *scene)
{
    // Without a board or manager this fails just as a missing comment does, so a caller can tell
    // that nothing was changed.
    if (!scene || !scene->commentManager())
        return false;
    const std::shared_ptr<Comment> comment = scene->commentManager()->comment(commentId);
    if (!comment)
        return false;
    // Written in place through the manager's shared pointer, so every holder of that comment sees
    // the new state at once.
    comment->resolved = resolved;
    comment->resolvedBy = userId;
    comment->resolvedAt = timestamp;
    return true;
}

QJsonObject ResolveCommentOperation::toJson() const
{
    QJsonObject object = Operation::toJson();
    object.insert(QStringLiteral("commentId"), commentId);
    // resolvedBy and resolvedAt are not written under keys of their own; apply takes them from the
    // record's userId and timestamp.
    object.insert(QStringLiteral("resolved"), resolved);
    return object;
}

void ResolveCommentOperation::fromJson(const QJsonObject &object)
{
    Operation::fromJson(object);
    commentId = object.value(QStringLiteral("commentId")).toString();
    // A record without "resolved" reads as false, so applying it clears the flag.
    resolved = object.value(QStringLiteral("resolved")).toBool();
}
