// SPDX-License-Identifier: MIT
#pragma once

#include "project/Operation.h"

#include <QColor>
#include <QPointF>
#include <QTransform>

// The record "ADD": an item exists, with its content and placement.
//
// JSON after the common keys, in this order: "itemType", "x", "y",
// "parentId", "assetHash", "extension", "format", "mimeType", "content",
// "color" ("#aarrggbb"; "" for no colour), "rotation",
// "isClipsChildrenToShape", "scale", "sx", "sy", "width"; then, only with a
// transform, "m11", "m12", "m21", "m22", "dx", "dy" and "hasTransform": true.
//
// Reading: a missing key reads as empty, false or 0; then a scale below
// 0.001 becomes 1, an sx or sy below 0.0001 becomes the scale, and the mere
// presence of "hasTransform" (whatever its value) makes the record carry the
// transform of the six affine keys.
class AddOperation : public Operation
{
public:
    enum ItemKind { Image = 0, Note = 1, Drawing = 2, Group = 3 };

    AddOperation() = default;
    AddOperation(const QString &targetId, int itemType, const QPointF &position);

    int typeId() const override { return 1; }
    QString typeName() const override { return QStringLiteral("ADD"); }

    // Makes the item under targetId, gives it its id, puts it in the tree and
    // places it; emits the scene's hierarchyModified. An id already on the
    // board is accepted without making anything. False for an unknown item
    // type, an image whose asset hash is not 64 lower-case hexadecimal digits
    // or whose asset cannot be found. An item whose parent is not on the
    // board is placed at the top level at its stored placement (warned).
    bool apply(CanvasScene *scene) override;
    QJsonObject toJson() const override;
    void fromJson(const QJsonObject &object) override;

    int itemType = 0;
    QPointF position; // used only without a transform
    QString parentId;
    QString assetHash; // images: the asset's SHA-256
    QString extension; // images: format hint when format is empty
    QString format; // images: format hint
    QString mimeType; // carried only
    QString content; // notes: rich text as HTML
    QColor color; // groups: background colour
    double rotation = 0.0;
    bool clipsChildren = false;
    double scale = 1.0; // read only as the fallback of sx and sy
    double sx = 1.0; // used only without a transform
    double sy = 1.0;
    double width = 1.0; // carried only
    QTransform transform; // the item's scene transform when saved
    bool hasTransform = false;
};
