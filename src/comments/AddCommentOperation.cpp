// SPDX-License-Identifier: MIT
#include "comments/AddCommentOperation.h"

#include "canvas/CanvasScene.h"
#include "comments/CommentManager.h"
#include "project/OperationManager.h"

#include <QJsonValue>

#include <limits>

AddCommentOperation AddCommentOperation::fromComment(const Comment &comment)
{
    AddCommentOperation add;
    add.commentId = comment.id;
    add.targetId = comment.targetId; // the record's own anchor field, not the base one
    add.parentId = comment.parentId;
    add.content = comment.content;
    add.position = comment.position;
    add.offset = comment.offset;
    add.collapsed = comment.collapsed;
    add.threadTitle = comment.threadTitle;
    add.timestamp = comment.timestamp;
    add.userId = comment.authorId;
    add.username = comment.authorName;
    return add;
}

bool AddCommentOperation::apply(CanvasScene *scene)
{
    // No board or no comment manager: the record fails.
    if (!scene || !scene->commentManager())
        return false;
    CommentManager *manager = scene->commentManager();
    auto comment = std::make_shared<Comment>();
    comment->id = commentId;
    comment->authorId = userId;
    comment->authorName = username;
    comment->timestamp = timestamp;
    comment->content = content;
    comment->threadTitle = threadTitle;
    comment->targetId = targetId;
    comment->parentId = parentId;
    comment->position = position;
    comment->offset = offset;
    comment->collapsed = collapsed;
    // Only an untitled thread root gets a title, and the counter rises before addComment runs, so
    // a refused add still uses up a number: with the last index at 4 the title is "Thread 5" and
    // the next thread gets 6.
    if (parentId.isEmpty() && threadTitle.isEmpty())
        comment->threadTitle = QStringLiteral("Thread ") + QString::number(manager->nextThreadIndex());
    const bool added = manager->addComment(comment);
    // A known id keeps the first comment, as meant; a comment that replies to
    // itself is the one refusal that makes the record fail.
    return added || parentId.isEmpty() || parentId != commentId;
}

bool AddCommentOperation::fitsInLogLine() const
{
    // The save numbers the record: measure it with the longest number.
    AddCommentOperation longest = *this;
    // The largest int, 2147483647, has ten digits, so a record that fits with it fits with any
    // sequence number the save can give.
    longest.sequence = std::numeric_limits<int>::max();
    return longest.toLogLine().size() <= OperationManager::MaxLineLength;
}

QJsonObject AddCommentOperation::toJson() const
{
    // The common keys go in first; the "targetId" insert below overwrites the common key with the
    // comment's anchor.
    QJsonObject object = Operation::toJson();
    object.insert(QStringLiteral("commentId"), commentId);
    object.insert(QStringLiteral("targetId"), targetId);
    object.insert(QStringLiteral("parentId"), parentId);
    object.insert(QStringLiteral("content"), content);
    object.insert(QStringLiteral("x"), position.x());
    object.insert(QStringLiteral("y"), position.y());
    object.insert(QStringLiteral("relX"), offset.x());
    object.insert(QStringLiteral("relY"), offset.y());
    object.insert(QStringLiteral("collapsed"), collapsed);
    // Left out when empty; fromJson reads a missing key as an empty string, so an empty title
    // comes back as it was.
    if (!threadTitle.isEmpty())
        object.insert(QStringLiteral("threadTitle"), threadTitle);
    return object;
}

void AddCommentOperation::fromJson(const QJsonObject &object)
{
    // The common fields are read first; the record's own fields below are then filled from the
    // same object.
    Operation::fromJson(object);
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };
    // A missing or non-numeric key reads as 0 here, a missing text key as an empty string and a
    // missing "collapsed" as false.
    const auto number = [&object](const char *key) { return object.value(QLatin1String(key)).toDouble(); };
    commentId = text("commentId");
    targetId = text("targetId");
    parentId = text("parentId");
    content = text("content");
    position = QPointF(number("x"), number("y"));
    offset = QPointF(number("relX"), number("relY"));
    collapsed = object.value(QStringLiteral("collapsed")).toBool();
    threadTitle = text("threadTitle");
}
