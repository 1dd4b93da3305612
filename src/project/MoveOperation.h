// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

#include <QPointF>

// The record "MOVE": an item's placement (position, rotation, scale), from
// and to. JSON after the common keys: "fromX", "fromY", "toX", "toY",
// "fromRot", "toRot", "fromScale", "toScale"; every one reads 0 when missing,
// the scales included. Nothing in the program writes it; logs may hold it.
class MoveOperation : public Operation
{
public:
    MoveOperation() = default;
    MoveOperation(const QString &targetId, const QPointF &fromPos, const QPointF &toPos, double fromRotation,
        double toRotation, double fromScale, double toScale);

    int typeId() const override { return 2; }
    QString typeName() const override { return QStringLiteral("MOVE"); }

    // Gives the topmost item whose id is targetId the to-values; false when
    // there is none (an empty id names no item).
    bool apply(CanvasScene *scene) override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;

    QPointF fromPos;
    QPointF toPos;
    double fromRotation = 0.0;
    double toRotation = 0.0;
    double fromScale = 1.0;
    double toScale = 1.0;
};
