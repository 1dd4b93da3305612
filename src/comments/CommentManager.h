// SPDX-License-Identifier: MIT
#pragma once

#include "comments/Comment.h"

#include <QMap>
#include <QObject>

#include <memory>

class QGraphicsScene;

// The comment threads of one board, as a tree: every comment by id, the
// thread roots in the order they arrived, replies below their parents.
// Comments come and go only through the comment operations (applied by undo
// commands and by the log's replay); the board's bubbles and the sidebar
// follow the signals. GUI thread only.
class CommentManager : public QObject
{
    Q_OBJECT

public:
    CommentManager(QGraphicsScene *scene, QObject *parent);

    // Inserts the comment and returns whether it did; a null pointer, an id
    // already held (the first comment with an id wins) and a comment that
    // names itself as its parent (a warning) are refused. A reply whose
    // parent is unknown becomes a root and stays one, so the comments always
    // form a tree. Emits commentAdded.
    bool addComment(const std::shared_ptr<Comment> &comment);
    // Removes the comment and everything below it, emitting commentRemoved for
    // each in post-order (a reply's replies before the reply, the root last).
    // Works in a loop, whatever the depth of the replies.
    void removeComment(const QString &id);

    // Null when no comment has that id.
    std::shared_ptr<Comment> comment(const QString &id) const;
    // Every comment, roots and replies, in ascending order of id.
    QList<std::shared_ptr<Comment>> allComments() const;
    // The thread roots, oldest time stamp first.
    QList<std::shared_ptr<Comment>> sortedRootComments() const;
    // The comment and everything below it, each parent before its replies
    // and the replies in their order; empty when no comment has that id.
    QList<std::shared_ptr<Comment>> commentAndReplies(const QString &id) const;

    // Forgets every comment without a signal; the thread counter stays.
    void clear();

    // Raises the thread counter and returns it: the first thread is number 1.
    int nextThreadIndex();
    int lastThreadIndex() const;
    void setLastThreadIndex(int index);

    QGraphicsScene *scene() const { return m_scene; }

Q_SIGNALS:
    void commentAdded(const QString &id);
    void commentRemoved(const QString &id);
    // Declared for in-place changes of a comment; nothing emits it yet.
    void commentUpdated(const QString &id);

private:
    QGraphicsScene *m_scene;
    QMap<QString, std::shared_ptr<Comment>> m_comments;
    QList<std::shared_ptr<Comment>> m_roots;
    int m_lastThreadIndex = 0;
};
