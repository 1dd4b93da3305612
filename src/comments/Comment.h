// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QPointF>
#include <QString>

#include <memory>

// One comment of a board's discussion: a thread root (empty parentId) or a
// reply. Always created with std::make_shared and shared between the comment
// manager, the thread's bubble on the board and the sidebar; the bubble and
// the sidebar read and write the fields in place.
//
// A comment owns its replies; releasing the last holder of a thread frees
// the whole thread in a loop, however long its chain of replies.
struct Comment
{
    Comment() = default;
    Comment(const Comment &) = default;
    Comment(Comment &&) = default;
    Comment &operator=(const Comment &) = default;
    Comment &operator=(Comment &&) = default;
    ~Comment();

    QString id; // braced QUuid text
    QString authorId;
    QString authorName;
    QString threadTitle;
    qint64 timestamp = 0; // ms since the Unix epoch
    QString content; // plain text
    QString targetId; // "BOARD" or the id (item data 257) of the item it is pinned to
    QString parentId; // empty for a thread root
    QPointF position; // board position of the thread's marker (also the fallback)
    QPointF offset; // marker position minus the target item's scene position
    bool collapsed = false;
    bool resolved = false;
    QString resolvedBy;
    qint64 resolvedAt = 0;
    std::weak_ptr<Comment> parent; // empty for roots and orphans
    QList<std::shared_ptr<Comment>> replies; // in the order they were added
    int depth = 0; // 0 for a root
};
