// SPDX-License-Identifier: MIT
#include "project/LinkOperation.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "platform/Logging.h"

#include <QDebug>
#include <QJsonValue>

// Both ends are looked up by id through the scene, so both items must already be registered (by
// earlier records, in a replay) before this record can apply.
bool LinkOperation::apply(CanvasScene *scene)
{
    if (!scene)
        return false;
    QGraphicsItem *start = scene->itemById(sourceNodeId);
    QGraphicsItem *end = scene->itemById(targetNodeId);
    // Either end missing fails the record without touching the board; a replay only warns about it
    // and goes on.
    if (!start || !end) {
        qWarning() << "LinkOperation: Failed to find source/target items for link" << sourceNodeId << "->"
                   << targetNodeId;
        qCDebug(lcVesk) << "LinkOperation: SourceItem found?" << (start != nullptr) << "TargetItem found?"
                        << (end != nullptr);
        return false;
    }
    qCDebug(lcVesk) << "LinkOperation: Creating link between" << sourceNodeId << "and" << targetNodeId;

    // The links of the start item only: walking the board for every link
    // made replaying a board of links quadratic.
    const QList<LinkItem *> fromStart = LinkItem::linksFrom(start);
    for (const LinkItem *link : fromStart) {
        // A link listed from the start item but lying in another scene, or already taken off this
        // one, does not count as a duplicate; only the direction start to end is checked, so B to
        // A is still added beside A to B.
        if (link->scene() == scene && link->endItem() == end) {
            qCDebug(lcVesk) << "LinkOperation: Link already exists, skipping.";
            return true;
        }
    }

    auto *link = new LinkItem(start, end);
    // An invalid colour keeps the link's own colour, while the width is always set.
    if (color.isValid())
        link->setColor(color);
    link->setLineWidth(width);
    scene->addItem(link);
    return true;
}

QJsonObject LinkOperation::toJson() const
{
    QJsonObject object = Operation::toJson();
    object.insert(QStringLiteral("sourceNodeId"), sourceNodeId);
    object.insert(QStringLiteral("targetNodeId"), targetNodeId);
    object.insert(QStringLiteral("color"), colorText(color));
    object.insert(QStringLiteral("width"), width);
    return object;
}

void LinkOperation::fromJson(const QJsonObject &object)
{
    Operation::fromJson(object);
    sourceNodeId = object.value(QStringLiteral("sourceNodeId")).toString();
    targetNodeId = object.value(QStringLiteral("targetNodeId")).toString();
    // An empty or unparsable string gives an invalid QColor, which apply then leaves unused.
    color = QColor::fromString(object.value(QStringLiteral("color")).toString());
    width = object.value(QStringLiteral("width")).toDouble();
    // A missing key reads 0 and so becomes 2; a width of 0.5 also becomes 2, while 1.0 stays 1.0.
    if (width < 1.0)
        width = 2.0;
}
