// SPDX-License-Identifier: MIT
#include "comments/CommentManager.h"

#include <QDebug>

#include <algorithm>
#include <vector>

CommentManager::CommentManager(QGraphicsScene *scene, QObject *parent)
    : QObject(parent)
    , m_scene(scene)
{
}

bool CommentManager::addComment(const std::shared_ptr<Comment> &comment)
{
    if (!comment || m_comments.contains(comment->id))
        return false;
    if (!comment->parentId.isEmpty() && comment->parentId == comment->id) {
        // It would hold itself among its own replies and never be freed.
        qWarning() << "CommentManager: Refused a comment that replies to itself:" << comment->id;
        return false;
    }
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
    return true;
}

void CommentManager::removeComment(const QString &id)
{
    const std::shared_ptr<Comment> top = m_comments.value(id);
    if (!top)
        return;

    // The order of removal, found first: every comment after its replies,
    // the replies in their order, the comment itself last.
    struct Step
    {
        std::shared_ptr<Comment> comment;
        qsizetype nextReply = 0;
    };
    QList<std::shared_ptr<Comment>> order;
    std::vector<Step> walk { Step { top } };
    while (!walk.empty()) {
        Step &step = walk.back();
        if (step.nextReply < step.comment->replies.size()) {
            std::shared_ptr<Comment> reply = step.comment->replies.at(step.nextReply++);
            walk.push_back(Step { std::move(reply) }); // step is not used after this
        } else {
            order.append(std::move(step.comment));
            walk.pop_back();
        }
    }

    for (const std::shared_ptr<Comment> &comment : std::as_const(order)) {
        // A listener may have removed it already.
        if (m_comments.value(comment->id) != comment)
            continue;
        const auto same = [&comment](const std::shared_ptr<Comment> &c) { return c == comment; };
        if (const std::shared_ptr<Comment> parent = comment->parent.lock()) {
            // Replies go in their order, so this is the first one left.
            const auto it = std::find_if(parent->replies.begin(), parent->replies.end(), same);
            if (it != parent->replies.end())
                parent->replies.erase(it);
        } else {
            const auto it = std::find_if(m_roots.begin(), m_roots.end(), same);
            if (it != m_roots.end())
                m_roots.erase(it);
        }
        m_comments.remove(comment->id);
        Q_EMIT commentRemoved(comment->id);
    }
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

QList<std::shared_ptr<Comment>> CommentManager::commentAndReplies(const QString &id) const
{
    QList<std::shared_ptr<Comment>> thread;
    const std::shared_ptr<Comment> top = m_comments.value(id);
    if (!top)
        return thread;
    std::vector<std::shared_ptr<Comment>> pending { top };
    while (!pending.empty()) {
        std::shared_ptr<Comment> next = std::move(pending.back());
        pending.pop_back();
        // Pushed last reply first, so that they come off in their order.
        for (auto reply = next->replies.crbegin(); reply != next->replies.crend(); ++reply)
            pending.push_back(*reply);
        thread.append(std::move(next));
    }
    return thread;
}

void CommentManager::clear()
{
    m_comments.clear();
    m_roots.clear();
}

int CommentManager::nextThreadIndex() { return ++m_lastThreadIndex; }

int CommentManager::lastThreadIndex() const { return m_lastThreadIndex; }

void CommentManager::setLastThreadIndex(int index) { m_lastThreadIndex = index; }
