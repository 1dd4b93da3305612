// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

#include <QPointF>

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

    int typeId() const override { return 30; }
    QString typeName() const override { return QStringLiteral("ADD_COMMENT"); }

    // Adds the comment to the board's comment manager (which refuses an id it
    // already holds). An untitled thread root is titled "Thread " and the
    // manager's next thread number first, even when the add is then refused.
    // Always true on a board.
    bool apply(CanvasScene *scene) override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;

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
