// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

// The record "DELETE_COMMENT": a comment's removal with all its replies.
// JSON after the common keys: "commentId". The log's replay does not build
// it (saved boards are snapshots); the comment commands and the sidebar
// apply it directly.
class DeleteCommentOperation : public Operation
{
public:
    DeleteCommentOperation() = default;

    int typeId() const override { return 32; }
    QString typeName() const override { return QStringLiteral("DELETE_COMMENT"); }

    // Removes the comment and everything below it; true on a board, also when
    // no comment has that id.
    bool apply(CanvasScene *scene) override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;

    QString commentId;
};
