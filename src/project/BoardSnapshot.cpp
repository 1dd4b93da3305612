// SPDX-License-Identifier: MIT
#include "project/BoardSnapshot.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/ResolveCommentOperation.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "project/AddOperation.h"
#include "project/AssetManager.h"
#include "project/LinkOperation.h"
#include "project/OperationManager.h"
#include "settings/DeviceIdentity.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsSvgItem>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace {

const QString SaveUserName = QStringLiteral("LocalUser");

// Items that stand on the board as its content (those the view counts), as
// opposed to the gizmo, its handles, the selection wheel and comment bubbles.
// Only these are given ids: an id makes an item a link end and a comment
// target, which the gizmo or a bubble must never become.
bool isBoardContent(const QGraphicsItem *item)
{
    const int type = item->type();
    return (type > QGraphicsItem::UserType && type < ItemType::SelectionGizmo && type != ItemType::Link)
        || type == QGraphicsSvgItem::Type;
}

int ancestorCount(const QGraphicsItem *item)
{
    int count = 0;
    for (const QGraphicsItem *parent = item->parentItem(); parent; parent = parent->parentItem())
        ++count;
    return count;
}

// Reads a whole file, refusing one above the limit (0: no limit) without
// reading it. False when it cannot be read completely.
bool readWholeFile(const QString &path, qint64 limit, QByteArray *bytes, bool *tooLarge)
{
    *tooLarge = false;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    if (limit > 0 && size > limit) {
        *tooLarge = true;
        return false;
    }
    *bytes = file.readAll();
    return bytes->size() == size && file.error() == QFileDevice::NoError;
}

// Collects the snapshot's lines, numbering the records 1, 2, 3 ... in line
// order. A record whose line the log's reader would skip is refused and
// takes no number.
class SnapshotLines
{
public:
    bool append(Operation &record)
    {
        record.sequence = m_sequence + 1;
        const QString line = record.toLogLine();
        if (line.size() > OperationManager::MaxLineLength)
            return false;
        ++m_sequence;
        m_lines += line.toUtf8();
        m_lines += '\n';
        return true;
    }

    const QByteArray &lines() const { return m_lines; }

private:
    QByteArray m_lines;
    int m_sequence = 0;
};

} // namespace

BoardSnapshot::AssetOutcome BoardSnapshot::fillImageAsset(
    ImageItem *image, AddOperation &record, const Sources &sources)
{
    AssetManager *const store = sources.store;
    const qint64 limit = sources.maxAssetSize;
    const auto refuseTooLarge = [&](qint64 size) {
        qWarning() << "ArchiveManager: Image too large for a container entry, not saved:" << record.targetId << "("
                   << size << "bytes )";
        return AssetOutcome::Refused;
    };

    const QString known = image->assetHash();
    if (AssetManager::isValidHash(known)) {
        record.assetHash = known;
        record.extension = image->assetFormat();
        record.format = image->assetFormat();
        record.mimeType = AssetManager::mimeTypeOf(record.format);
        if (store->hasAsset(known))
            return AssetOutcome::Written;
        // Not in this project yet (a Save As): copy the very bytes of the
        // asset from the image's file or from the project the board came from.
        QStringList files;
        if (!image->imagePath().isEmpty())
            files.append(image->imagePath());
        for (const AssetManager *other : sources.otherStores) {
            if (other && other != store)
                files.append(other->assetPath(known));
        }
        for (const QString &source : std::as_const(files)) {
            QByteArray bytes;
            bool tooLarge = false;
            if (!readWholeFile(source, limit, &bytes, &tooLarge)) {
                if (tooLarge)
                    return refuseTooLarge(QFileInfo(source).size());
                continue;
            }
            if (AssetManager::computeHash(bytes) != known)
                continue;
            return store->storeAsset(bytes).stored ? AssetOutcome::Written : AssetOutcome::Failed;
        }
        // Missing before this save: the record keeps naming it, so that the
        // picture comes back once the asset does, and nothing is lost.
        qWarning() << "ArchiveManager: Asset missing, keeping its hash:" << known << "for" << record.targetId;
        return AssetOutcome::Written;
    }

    QByteArray bytes;
    QString extension;
    QString format;
    bool haveBytes = false;
    const QString path = image->imagePath();
    if (!path.isEmpty()) {
        bool tooLarge = false;
        haveBytes = readWholeFile(path, limit, &bytes, &tooLarge);
        if (tooLarge)
            return refuseTooLarge(QFileInfo(path).size());
        if (haveBytes)
            extension = QFileInfo(path).suffix();
    }
    if (!haveBytes && !image->pixmap().isNull()) {
        bytes.clear();
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        haveBytes = image->pixmap().save(&buffer, "PNG");
        extension = QStringLiteral("png");
        format = QStringLiteral("png");
        qDebug() << "ArchiveManager: Serialized in-memory pixmap for" << record.id;
    }
    if (!haveBytes) {
        qWarning() << "ArchiveManager: Failed to resolve image asset:" << path;
        return AssetOutcome::Written;
    }
    if (limit > 0 && bytes.size() > limit)
        return refuseTooLarge(bytes.size());

    const AssetManager::StoreResult stored = store->storeAsset(bytes);
    if (!stored.stored)
        return AssetOutcome::Failed;
    if (format.isEmpty())
        format = extension;
    format = AssetManager::normalizedFormat(format);
    record.assetHash = stored.hash;
    record.extension = extension;
    record.format = format;
    record.mimeType = AssetManager::mimeTypeOf(format);
    // From now on the image is saved by this hash: no second read or encode.
    image->setAssetHash(stored.hash, format);
    return AssetOutcome::Written;
}

BoardSnapshot BoardSnapshot::take(CanvasScene *scene, const Sources &sources)
{
    BoardSnapshot taken;

    const QString userId = DeviceIdentity::instance()->deviceId();
    const auto stamp = [&](Operation &record) {
        record.timestamp = QDateTime::currentMSecsSinceEpoch();
        record.userId = userId;
        record.username = SaveUserName;
    };
    SnapshotLines snapshot;

    // Topmost first, split into links and the rest; parents before children.
    QList<QGraphicsItem *> links;
    QList<QGraphicsItem *> others;
    const QList<QGraphicsItem *> all = scene->items(Qt::DescendingOrder);
    for (QGraphicsItem *item : all)
        (item->type() == ItemType::Link ? links : others).append(item);
    std::stable_sort(others.begin(), others.end(),
        [](const QGraphicsItem *a, const QGraphicsItem *b) { return ancestorCount(a) < ancestorCount(b); });

    for (QGraphicsItem *item : std::as_const(others)) {
        if (!isBoardContent(item))
            continue;
        QString id = item->data(ItemIdKey).toString();
        if (id.isEmpty()) {
            id = QUuid::createUuid().toString(QUuid::WithBraces);
            item->setData(ItemIdKey, id);
        }

        int kind = -1;
        if (item->type() == ItemType::Note)
            kind = AddOperation::Note;
        else if (item->type() == ItemType::Image)
            kind = AddOperation::Image;
        else if (item->type() == ItemType::Group)
            kind = AddOperation::Group;
        if (kind < 0)
            continue;

        AddOperation record(id, kind, item->pos());
        record.id = id;
        record.scale = item->scale();
        record.rotation = item->rotation();
        record.transform = item->sceneTransform();
        record.hasTransform = true;
        if (kind == AddOperation::Note) {
            auto *note = static_cast<NoteItem *>(item);
            record.content = note->toHtml();
            record.color = note->highlightColor();
            record.width = note->textWidth();
        } else if (kind == AddOperation::Image) {
            auto *image = static_cast<ImageItem *>(item);
            if (image->isLoading()) {
                qDebug() << "ArchiveManager: Image still being fetched, not saved:" << id;
                continue;
            }
            record.width = image->boundingRect().width();
            const AssetOutcome outcome = fillImageAsset(image, record, sources);
            if (outcome == AssetOutcome::Failed) {
                taken.m_failed = true;
                return taken;
            }
            if (outcome == AssetOutcome::Refused) {
                taken.m_complete = false;
                continue;
            }
        } else {
            record.color = static_cast<GroupItem *>(item)->color();
        }
        if (QGraphicsItem *parent = item->parentItem())
            record.parentId = parent->data(ItemIdKey).toString();
        record.clipsChildren = item->flags().testFlag(QGraphicsItem::ItemClipsChildrenToShape);
        stamp(record);
        if (!snapshot.append(record)) {
            qWarning() << "ArchiveManager: Item too large for one log line, not saved:" << id
                       << (kind == AddOperation::Note ? "(a note of" : "(") << record.content.size() << "characters )";
            taken.m_complete = false;
        }
    }

    for (QGraphicsItem *item : std::as_const(links)) {
        auto *link = static_cast<LinkItem *>(item);
        if (!link->startItem() || !link->endItem())
            continue;
        LinkOperation record;
        record.targetId = record.id;
        record.sourceNodeId = link->startItem()->data(ItemIdKey).toString();
        record.targetNodeId = link->endItem()->data(ItemIdKey).toString();
        if (record.sourceNodeId.isEmpty() || record.targetNodeId.isEmpty()) {
            qWarning() << "ArchiveManager: Skipping link with missing Node IDs";
            continue;
        }
        record.color = link->color();
        record.width = link->lineWidth();
        stamp(record);
        snapshot.append(record); // a few short fields: always fits
    }

    CommentManager *comments = scene->commentManager();
    if (comments) {
        QList<std::shared_ptr<Comment>> ordered = comments->allComments();
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
            return a->depth != b->depth ? a->depth < b->depth : a->timestamp < b->timestamp;
        });
        QSet<QString> leftOut;
        for (const std::shared_ptr<Comment> &comment : std::as_const(ordered)) {
            if (!comment->parentId.isEmpty() && leftOut.contains(comment->parentId)) {
                // Without its parent a reply would come back as a thread of its own.
                leftOut.insert(comment->id);
                continue;
            }
            AddCommentOperation add = AddCommentOperation::fromComment(*comment);
            if (!snapshot.append(add)) {
                leftOut.insert(comment->id);
                qWarning() << "ArchiveManager: Comment too large for one log line, not saved:" << comment->id;
                taken.m_complete = false;
                continue;
            }
            if (comment->resolved) {
                ResolveCommentOperation resolve;
                resolve.commentId = comment->id;
                resolve.resolved = true;
                resolve.timestamp = comment->resolvedAt;
                resolve.userId = comment->resolvedBy;
                snapshot.append(resolve);
            }
        }
    }

    if (comments)
        taken.m_lastThreadIndex = comments->lastThreadIndex();
    taken.m_lines = snapshot.lines();
    return taken;
}

bool BoardSnapshot::restore(
    CanvasScene *scene, OperationManager *log, const std::function<void()> &beforeClear, int lastThreadIndex)
{
    if (!log->replay(scene, beforeClear))
        return false;
    if (CommentManager *comments = scene->commentManager())
        comments->setLastThreadIndex(lastThreadIndex);
    return true;
}
