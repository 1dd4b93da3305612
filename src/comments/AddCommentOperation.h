// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

#include <QPointF>

struct Comment;

// The record "ADD_COMMENT": one comment (a thread root or a reply). The
// author is the record's userId and username, the comment's time its
// timestamp.
//
// JSON after the common keys: "commentId", "targetId" (the comment's anchor,
// written over the common key of the same name), "parentId", "content", "x",
// "y", "relX", "relY", "collapsed" and, only when not empty, "threadTitle".
// Reading fills both the common targetId and the anchor from "targetId".
// Copyable by value; a copy carries every field.
class AddCommentOperation : public Operation
{
public:
    AddCommentOperation() = default;

    // The record that brings the comment back as it is: its id, author,
    // time, content, anchor, parent, placement, collapsed state and thread
    // title. Resolution is a record of its own and not carried.
    static AddCommentOperation fromComment(const Comment &comment);

    int typeId() const override { return 30; }
    QString typeName() const override { return QStringLiteral("ADD_COMMENT"); }

    // Adds the comment to the board's comment manager (which refuses an id it
    // already holds). An untitled thread root is titled "Thread " and the
    // manager's next thread number first, even when the add is then refused.
    // True on a board, unless the comment names itself as its parent (the
    // manager refuses it).
    bool apply(CanvasScene *scene) override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;

    // Whether a save can write this record: its log line, numbered, is no
    // longer than a log line may be. Text typed for a comment is checked
    // with it before it reaches the board.
    bool fitsInLogLine() const;

    QString commentId;
    // The comment's anchor: "BOARD" or an item id. Hides the common targetId,
    // which the record does not use.
    QString targetId;
    QString parentId; // empty for a thread root
    QString content;
    QPointF position; // board position of the thread's marker
    QPointF offset; // marker position minus the target item's scene position
    bool collapsed = false;
    QString threadTitle;
};
