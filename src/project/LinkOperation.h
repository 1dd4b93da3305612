// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

#include <QColor>

// The record "LINK": an arrow from one item to another. JSON after the common
// keys: "sourceNodeId", "targetNodeId", "color" ("#aarrggbb"; "" for no
// colour) and "width"; a width below 1 (or missing) reads as 2.
class LinkOperation : public Operation
{
public:
    LinkOperation() = default;

    int typeId() const override { return 6; }
    QString typeName() const override { return QStringLiteral("LINK"); }

    // Adds the link between the two registered items, unless a link with the
    // same start and end (in that direction) is on the board already, which
    // counts as success. False when either end is missing. The link gets no
    // id and is not registered.
    bool apply(CanvasScene *scene) override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;

    QString sourceNodeId;
    QString targetNodeId;
    QColor color;
    double width = 2.0;
};
