// SPDX-License-Identifier: MIT
#include "comments/CommentManager.h"

#include <algorithm>

CommentManager::CommentManager(QGraphicsScene *scene, QObject *parent)
    : QObject(parent)
    , m_scene(scene)
{
}

void CommentManager::addComment(const std::shared_ptr<Comment> &comment)
{
    if (!comment || m_comments.contains(comment->id))
        return;
    m_comments.insert(comment->id, comment);
    if (comment->parentId.isEmpty()) {
        m_roots.append(comment);
    } else if (const std::shared_ptr<Comment> parent = m_comments.value(comment->parentId)) {
        parent->replies.append(comment);
        comment->parent = parent;
        comment->depth = parent->depth + 1;
    } else {
        // The parent has not arrived (or is gone): the reply stands alone.
        m_roots.append(comment);
    }
    Q_EMIT commentAdded(comment->id);
}

void CommentManager::removeComment(const QString &id)
{
    const std::shared_ptr<Comment> comment = m_comments.value(id);
    if (!comment)
        return;

    QStringList replyIds;
    for (const std::shared_ptr<Comment> &reply : std::as_const(comment->replies))
        replyIds.append(reply->id);
    for (const QString &replyId : std::as_const(replyIds))
        removeComment(replyId);

    const auto sameId = [&id](const std::shared_ptr<Comment> &c) { return c->id == id; };
    if (const std::shared_ptr<Comment> parent = comment->parent.lock()) {
        const auto it = std::find_if(parent->replies.begin(), parent->replies.end(), sameId);
        if (it != parent->replies.end())
            parent->replies.erase(it);
    } else {
        const auto it = std::find_if(m_roots.begin(), m_roots.end(), sameId);
        if (it != m_roots.end())
            m_roots.erase(it);
    }
    m_comments.remove(id);
    Q_EMIT commentRemoved(id);
}

std::shared_ptr<Comment> CommentManager::comment(const QString &id) const { return m_comments.value(id); }

QList<std::shared_ptr<Comment>> CommentManager::allComments() const { return m_comments.values(); }

QList<std::shared_ptr<Comment>> CommentManager::sortedRootComments() const
{
    QList<std::shared_ptr<Comment>> sorted = m_roots;
    std::sort(sorted.begin(), sorted.end(), [](const std::shared_ptr<Comment> &a, const std::shared_ptr<Comment> &b) {
        return a->timestamp < b->timestamp;
    });
    return sorted;
}

void CommentManager::clear()
{
    m_comments.clear();
    m_roots.clear();
}

int CommentManager::nextThreadIndex() { return ++m_lastThreadIndex; }

int CommentManager::lastThreadIndex() const { return m_lastThreadIndex; }

void CommentManager::setLastThreadIndex(int index) { m_lastThreadIndex = index; }
