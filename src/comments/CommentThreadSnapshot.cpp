// SPDX-License-Identifier: MIT
#include "comments/CommentThreadSnapshot.h"

#include "comments/CommentManager.h"

#include <memory>

CommentThreadSnapshot CommentThreadSnapshot::take(const CommentManager *manager, const QString &commentId)
{
    CommentThreadSnapshot snapshot;
    if (!manager)
        return snapshot;
    // Parents come before their replies, so restore adds each parent before its replies and the
    // tree links up again.
    const QList<std::shared_ptr<Comment>> thread = manager->commentAndReplies(commentId);
    snapshot.m_comments.reserve(thread.size());
    for (const std::shared_ptr<Comment> &comment : thread) {
        // The copy drops its links and depth; addComment sets parent, replies and depth again when
        // the snapshot is restored.
        Comment copy = *comment;
        copy.parent.reset();
        copy.replies.clear();
        copy.depth = 0;
        snapshot.m_comments.append(std::move(copy));
    }
    return snapshot;
}

void CommentThreadSnapshot::restore(CommentManager *manager) const
{
    if (!manager)
        return;
    // The manager refuses ids it already holds, so comments still present keep their current
    // state.
    for (const Comment &comment : m_comments)
        manager->addComment(std::make_shared<Comment>(comment));
}
