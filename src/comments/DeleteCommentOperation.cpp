// SPDX-License-Identifier: MIT
#include "comments/DeleteCommentOperation.h"

#include "canvas/CanvasScene.h"
#include "comments/CommentManager.h"

#include <QJsonValue>

// False without a board or its comment manager; otherwise removal is handed to the manager, whose
// own result is not checked here.
bool DeleteCommentOperation::apply(CanvasScene *scene)
{
    if (!scene || !scene->commentManager())
        return false;
    scene->commentManager()->removeComment(commentId);
    return true;
}

QJsonObject DeleteCommentOperation::toJson() const
{
    QJsonObject object = Operation::toJson();
    // Only the id is added to the common keys; fromJson reads the same key back.
    object.insert(QStringLiteral("commentId"), commentId);
    return object;
}

void DeleteCommentOperation::fromJson(const QJsonObject &object)
{
    Operation::fromJson(object);
    // A missing or non-string "commentId" reads as an empty id.
    commentId = object.value(QStringLiteral("commentId")).toString();
}
