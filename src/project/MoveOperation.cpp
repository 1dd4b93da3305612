// SPDX-License-Identifier: MIT
#include "project/MoveOperation.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"

#include <QJsonValue>

MoveOperation::MoveOperation(const QString &targetId, const QPointF &fromPos, const QPointF &toPos, double fromRotation,
    double toRotation, double fromScale, double toScale)
    : fromPos(fromPos)
    , toPos(toPos)
    , fromRotation(fromRotation)
    , toRotation(toRotation)
    , fromScale(fromScale)
    , toScale(toScale)
{
    // targetId is a base-class member, so it cannot go in this initialiser list and is assigned in
    // the body.
    this->targetId = targetId;
}

bool MoveOperation::apply(CanvasScene *scene)
{
    // Items without an id (the gizmo, links, bubbles) would all match an empty one.
    if (!scene || targetId.isEmpty())
        return false;
    // Every item is scanned, topmost first, comparing the id stored under ItemIdKey, so when an id
    // is duplicated only the topmost match moves; the cost grows with the board's item count.
    const QList<QGraphicsItem *> all = scene->items(Qt::DescendingOrder);
    for (QGraphicsItem *item : all) {
        if (item->data(ItemIdKey).toString() != targetId)
            continue;
        // Only the to-values are applied; the from-values are kept in the record and written to
        // JSON but not used here.
        item->setPos(toPos);
        item->setRotation(toRotation);
        item->setScale(toScale);
        return true;
    }
    return false;
}

QJsonObject MoveOperation::toJson() const
{
    QJsonObject object = Operation::toJson();
    object.insert(QStringLiteral("fromX"), fromPos.x());
    object.insert(QStringLiteral("fromY"), fromPos.y());
    object.insert(QStringLiteral("toX"), toPos.x());
    object.insert(QStringLiteral("toY"), toPos.y());
    object.insert(QStringLiteral("fromRot"), fromRotation);
    object.insert(QStringLiteral("toRot"), toRotation);
    object.insert(QStringLiteral("fromScale"), fromScale);
    object.insert(QStringLiteral("toScale"), toScale);
    return object;
}

void MoveOperation::fromJson(const QJsonObject &object)
{
    Operation::fromJson(object);
    const auto number = [&object](const char *key) { return object.value(QLatin1String(key)).toDouble(); };
    fromPos = QPointF(number("fromX"), number("fromY"));
    toPos = QPointF(number("toX"), number("toY"));
    fromRotation = number("fromRot");
    toRotation = number("toRot");
    fromScale = number("fromScale");
    toScale = number("toScale");
}
