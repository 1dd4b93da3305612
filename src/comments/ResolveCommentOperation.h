// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

// The record "RESOLVE_COMMENT": a comment's resolved state, set by the
// record's userId at its timestamp. JSON after the common keys: "commentId",
// "resolved".
class ResolveCommentOperation : public Operation
{
public:
    ResolveCommentOperation() = default;

    int typeId() const override { return 31; }
    QString typeName() const override { return QStringLiteral("RESOLVE_COMMENT"); }

    // Sets resolved, resolvedBy (userId) and resolvedAt (timestamp) in place,
    // without a signal, also when clearing the flag. False, changing nothing,
    // when the board holds no comment of that id.
    bool apply(CanvasScene *scene) override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;

    QString commentId;
    bool resolved = false;
};
