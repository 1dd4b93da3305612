// SPDX-License-Identifier: MIT
#pragma once

#include "comments/Comment.h"

#include <QList>
#include <QString>

class CommentManager;

// A comment with everything below it, copied as it stands, so that an undo
// command that takes it off the board can put back exactly what it took:
// every comment under its id with its author, time, text, anchor, place,
// collapsed state, title (an empty one stays empty) and resolution, each
// reply below its parent in its order. Putting it back uses up no thread
// numbers. A value; the copies share nothing with the board.
class CommentThreadSnapshot
{
public:
    CommentThreadSnapshot() = default;

    // The comment and its replies as the manager holds them now; empty when
    // it holds no such comment.
    static CommentThreadSnapshot take(const CommentManager *manager, const QString &commentId);

    bool isEmpty() const { return m_comments.isEmpty(); }

    // Adds the comments back to the manager, parents before their replies
    // (each emits commentAdded). A comment whose id the manager holds again
    // is left as the manager has it.
    void restore(CommentManager *manager) const;

private:
    // Parents before their replies, the replies in their order; without the
    // links of the tree, which the manager makes again.
    QList<Comment> m_comments;
};
