// SPDX-License-Identifier: MIT
#include "project/AddOperation.h"

#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "project/AssetManager.h"
#include "project/ProjectLimits.h"

#include <QDebug>
#include <QFileInfo>
#include <QJsonValue>
#include <QPointer>

namespace {

// How many levels deep the item lies: 1 at the top level.
int nestingDepth(const QGraphicsItem *item)
{
    int depth = 0;
    for (; item && depth <= ProjectLimits::MaxNestingDepth; item = item->parentItem())
        ++depth;
    return depth;
}

} // namespace

AddOperation::AddOperation(const QString &targetId, int itemType, const QPointF &position)
    : itemType(itemType)
    , position(position)
{
    this->targetId = targetId;
}

bool AddOperation::apply(CanvasScene *scene)
{
    if (!scene)
        return false;
    if (scene->itemById(targetId))
        return true;

    QGraphicsItem *item = nullptr;
    switch (itemType) {
    case Image: {
        // The hash names a file inside the project; anything but a hash could
        // point the resolver (and the next save's copy) at any file.
        if (!AssetManager::isValidHash(assetHash)) {
            qWarning() << "AddOperation: Invalid asset hash:" << assetHash;
            return false;
        }
        // The item remembers its asset, so that saving writes these bytes
        // back under this hash instead of re-encoding what it shows (a
        // duplicate made from the cache has no file of its own, and a
        // missing asset shows only an error picture).
        const QString formatWord = AssetManager::normalizedFormat(format.isEmpty() ? extension : format);
        const QPixmap cached = scene->lookupCachedPixmap(assetHash);
        if (!cached.isNull()) {
            auto *image = new ImageItem(cached);
            image->setAssetHash(assetHash, formatWord);
            item = image;
            break;
        }
        const QString path = scene->resolveAssetPath(assetHash);
        if (path.isEmpty()) {
            qWarning() << "AddOperation: Failed to resolve asset hash:" << assetHash;
            return false;
        }
        const QString formatHint = format.isEmpty() ? extension : format;
        // While a board is being opened its pictures are decoded on the
        // thread pool: the image stands on the board as a placeholder of the
        // picture's size until its picture arrives. Without a forecast the
        // file is read now.
        const QSize coming = scene->forecastPicture(assetHash);
        if (coming.isValid()) {
            auto *image = ImageItem::placeholder(path, coming, formatHint);
            image->setAssetHash(assetHash, formatWord);
            const QPointer<CanvasScene> board(scene);
            scene->pendingPictures()->expect(
                image, path, formatHint, assetHash, [board, hash = assetHash, path](ImageItem *arrived) {
                    // The item keeps its asset with its picture; one that no
                    // longer names it (flipped before the picture came) shows
                    // another picture, which the asset's duplicates must not get.
                    if (!arrived || arrived->assetHash() != hash)
                        return;
                    if (board && arrived->showsPicture() && QFileInfo(path).isFile())
                        board->storeCachedPixmap(hash, arrived->pixmap());
                });
            item = image;
            break;
        }
        // The error picture of a missing asset is not cached: it would stand
        // for the asset in every later duplicate, even once the file is back.
        // Its file is not tried either, and every such image shares one
        // picture: a log may name a missing asset a hundred thousand times.
        if (!QFileInfo(path).isFile()) {
            qWarning() << "AddOperation: Asset missing from the project:" << assetHash;
            auto *image = ImageItem::missingFile(path);
            image->setAssetHash(assetHash, formatWord);
            item = image;
            break;
        }
        auto *image = new ImageItem(path, formatHint);
        image->setAssetHash(assetHash, formatWord);
        scene->storeCachedPixmap(assetHash, image->pixmap());
        item = image;
        break;
    }
    case Note: {
        // Read and measured away from the GUI thread; it shows once in.
        item = NoteItem::received(content);
        break;
    }
    case Drawing:
        item = new DrawingItem();
        break;
    case Group: {
        auto *group = new GroupItem();
        group->setColor(color);
        item = group;
        break;
    }
    default:
        return false;
    }

    item->setData(ItemIdKey, targetId);
    scene->registerItem(targetId, item);

    QGraphicsItem *parent = nullptr;
    if (!parentId.isEmpty() && parentId != targetId) {
        parent = scene->itemById(parentId);
        if (!parent || parent->scene() != scene) {
            qWarning() << "AddOperation: Failed to find parent" << parentId << "for item" << targetId;
            parent = nullptr;
        } else if (nestingDepth(parent) >= ProjectLimits::MaxNestingDepth) {
            // A hostile chain of thousands of nested groups would make every
            // later item cost as much as the chain is deep (and Qt's own walks
            // down the tree recurse that deep): the item stays where it
            // is on screen, at the top level.
            qWarning() << "AddOperation: Nested deeper than" << ProjectLimits::MaxNestingDepth
                       << "levels, placed at the top level:" << targetId;
            parent = nullptr;
        }
    }
    if (!parent)
        scene->addItem(item);
    else if (parent->type() == ItemType::Group)
        static_cast<GroupItem *>(parent)->addItem(item);
    else
        item->setParentItem(parent);

    if (hasTransform) {
        QTransform local = transform;
        if (QGraphicsItem *current = item->parentItem())
            local = local * current->sceneTransform().inverted();
        item->setPos(local.dx(), local.dy());
        item->setRotation(rotation);
        item->setScale(1);
        QTransform spin;
        spin.rotate(rotation);
        const QTransform untranslated(
            local.m11(), local.m12(), local.m13(), local.m21(), local.m22(), local.m23(), 0, 0, local.m33());
        // Qt turns an item's points by its rotation before its transform
        // (local = R x transform x translation, row vectors), so the
        // rotation is taken off in front. (M x R^-1 would only be right when
        // M and R commute: not for a flipped, sheared or unevenly scaled item.)
        item->setTransform(spin.inverted() * untranslated);
    } else {
        item->setTransform(QTransform::fromScale(sx, sy));
        item->setRotation(rotation);
        item->setPos(position);
    }
    if (clipsChildren)
        item->setFlag(QGraphicsItem::ItemClipsChildrenToShape, true);
    if (parent && parent->type() == ItemType::Group)
        static_cast<GroupItem *>(parent)->updateBounds();

    Q_EMIT scene->hierarchyModified();
    return true;
}

QJsonObject AddOperation::toJson() const
{
    QJsonObject object = Operation::toJson();
    object.insert(QStringLiteral("itemType"), itemType);
    object.insert(QStringLiteral("x"), position.x());
    object.insert(QStringLiteral("y"), position.y());
    object.insert(QStringLiteral("parentId"), parentId);
    object.insert(QStringLiteral("assetHash"), assetHash);
    object.insert(QStringLiteral("extension"), extension);
    object.insert(QStringLiteral("format"), format);
    object.insert(QStringLiteral("mimeType"), mimeType);
    object.insert(QStringLiteral("content"), content);
    object.insert(QStringLiteral("color"), colorText(color));
    object.insert(QStringLiteral("rotation"), rotation);
    object.insert(QStringLiteral("isClipsChildrenToShape"), clipsChildren);
    object.insert(QStringLiteral("scale"), scale);
    object.insert(QStringLiteral("sx"), sx);
    object.insert(QStringLiteral("sy"), sy);
    object.insert(QStringLiteral("width"), width);
    if (hasTransform) {
        object.insert(QStringLiteral("m11"), transform.m11());
        object.insert(QStringLiteral("m12"), transform.m12());
        object.insert(QStringLiteral("m21"), transform.m21());
        object.insert(QStringLiteral("m22"), transform.m22());
        object.insert(QStringLiteral("dx"), transform.dx());
        object.insert(QStringLiteral("dy"), transform.dy());
        object.insert(QStringLiteral("hasTransform"), true);
    }
    return object;
}

void AddOperation::fromJson(const QJsonObject &object)
{
    Operation::fromJson(object);
    const auto number = [&object](const char *key) { return object.value(QLatin1String(key)).toDouble(); };
    const auto text = [&object](const char *key) { return object.value(QLatin1String(key)).toString(); };

    itemType = object.value(QStringLiteral("itemType")).toInt();
    position = QPointF(number("x"), number("y"));
    parentId = text("parentId");
    assetHash = text("assetHash");
    extension = text("extension");
    format = text("format");
    mimeType = text("mimeType");
    content = text("content");
    color = QColor::fromString(text("color"));
    rotation = number("rotation");
    clipsChildren = object.value(QStringLiteral("isClipsChildrenToShape")).toBool();
    scale = number("scale");
    sx = number("sx");
    sy = number("sy");
    width = number("width");

    if (scale < 0.001)
        scale = 1.0;
    if (sx < 0.0001)
        sx = scale;
    if (sy < 0.0001)
        sy = scale;

    hasTransform = object.contains(QStringLiteral("hasTransform"));
    transform = hasTransform
        ? QTransform(number("m11"), number("m12"), number("m21"), number("m22"), number("dx"), number("dy"))
        : QTransform();
}
