// SPDX-License-Identifier: MIT
#include "project/BoardSnapshot.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/ResolveCommentOperation.h"
#include "items/DecodeQueue.h"
#include "items/GroupItem.h"
#include "items/HeldPicture.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/PictureRecipe.h"
#include "items/ReadLane.h"
#include "platform/Logging.h"
#include "platform/RegularFile.h"
#include "project/AddOperation.h"
#include "project/AssetManager.h"
#include "project/BoardArrival.h"
#include "project/ContainerCodec.h"
#include "project/LinkOperation.h"
#include "project/OperationManager.h"
#include "project/ProjectLimits.h"
#include "settings/DeviceIdentity.h"

#include <QBuffer>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsSvgItem>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QPointer>
#include <QReadWriteLock>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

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

// How much of a file a read takes at a time, telling the progress after each.
constexpr qint64 ReadChunk = qint64(1) << 20;

// Reads a whole file of at most limit bytes (0: any size). False when it is
// larger, or cannot be read completely.
bool readWholeFile(const QString &path, qint64 limit, QByteArray *bytes, FileWork::Progress *progress)
{
    QFile file;
    if (progress)
        progress->setCurrent(path);
    qint64 size = 0;
    {
        // Each call to the file system is judged by whether it returns.
        ReadLane::Call call(path);
        if (!RegularFile::open(file, path))
            return false;
        size = file.size();
    }
    if (limit > 0 && size > limit)
        return false;
    bytes->resize(size);
    for (qint64 done = 0; done < size;) {
        qint64 got = 0;
        {
            ReadLane::Call call(path);
            got = file.read(bytes->data() + done, qMin(ReadChunk, size - done));
        }
        if (got <= 0)
            return false;
        done += got;
        if (progress)
            progress->advance(got);
    }
    return file.error() == QFileDevice::NoError;
}

// Items a saved board does not keep, by type, as the user names them, in
// the order the save tells them.
constexpr int StillFetching = -1;
constexpr int OtherItem = 0;
struct LeftOutKind
{
    int type;
    const char *one;
    const char *many;
};
constexpr LeftOutKind LeftOutKinds[] = {
    { ItemType::Pdf, "PDF document", "PDF documents" },
    { ItemType::Drawing, "drawing", "drawings" },
    { QGraphicsSvgItem::Type, "SVG picture", "SVG pictures" },
    { ItemType::Palette, "colour palette", "colour palettes" },
    { StillFetching, "picture still being fetched", "pictures still being fetched" },
    { OtherItem, "other item", "other items" },
};

int leftOutKey(int type)
{
    for (const LeftOutKind &kind : LeftOutKinds) {
        if (kind.type == type)
            return type;
    }
    return OtherItem;
}

void warnTooLarge(const QString &id, qint64 size, qint64 limit)
{
    qWarning().noquote() << QStringLiteral("ArchiveManager: Cannot save image %1: its picture is larger than a "
                                           "container entry may be (%2 bytes, at most %3)")
                                .arg(id)
                                .arg(size)
                                .arg(limit);
}

} // namespace

// Where the bytes of one image come from: the places decided by take(),
// looked at by checkFiles(), carried out by storeFiles() and storePictures().
struct BoardSnapshot::ImagePlan
{
    // Looked at on the GUI thread only (takePictures, settle).
    QPointer<ImageItem> image;
    std::unique_ptr<AddOperation> record;
    // The record's line in the log.
    size_t line = 0;
    // How refused() names the image.
    QString name;
    QString imagePath;
    // The asset the image names, or empty.
    QString knownHash;
    QString knownFormat;
    // Those of the files that hold the named asset damaged (bytes that do
    // not match its hash): kept under its name when no file holds it whole.
    QStringList damagedFiles;
    // Nothing to store: the project holds the asset, or nothing holds it and
    // the record keeps naming it.
    bool settled = false;
    // Files that may hold the original bytes (those of a named asset are
    // checked against its hash), in the order they are tried; checkFiles
    // keeps those that are there.
    QStringList files;
    // The named asset's bytes, found in a container.
    QByteArray found;
    // Whether the image showed a picture when the snapshot was taken (for a
    // named asset: its own picture, not an error picture).
    bool hasPicture = false;
    // The picture as shown, for an image no file holds, encoded as PNG: the
    // picture itself while it is held, else how it is made again (made on
    // the save's own thread, as the picture memory let it go, or as the
    // picture of a placeholder will show once it arrives).
    QImage picture;
    PictureRecipe recipe;
    // The largest copy of the picture held, at the picture's size: what is
    // saved when the picture cannot be made again in full.
    QImage heldCopy;
    QSize heldSize;
    bool pictureTaken = false;
    // What the image's file outside the board was when its picture was read
    // from it: a file that changed since is not saved for it, nor is any
    // other bytes than those it held then (the copy kept aside holds them too).
    PictureRecipe::Source source;
    // Which of the files gave the bytes (storeFiles), and how storing went.
    int fromFile = -1;
    AssetManager::StoreResult stored;
    // Set by storing: the image learns this asset once the save holds.
    QString learnedHash;
    QString learnedFormat;
};

BoardSnapshot::BoardSnapshot() = default;
BoardSnapshot::BoardSnapshot(BoardSnapshot &&other) noexcept = default;
BoardSnapshot &BoardSnapshot::operator=(BoardSnapshot &&other) noexcept = default;
BoardSnapshot::~BoardSnapshot() = default;

bool BoardSnapshot::append(Operation &record, const QString &kind, const QString &id, const QGraphicsItem *item)
{
    record.sequence = int(m_lines.size()) + 1;
    const QString line = record.toLogLine();
    const qsizetype length = line.size();
    if (length > OperationManager::MaxLineLength) {
        m_refused.append(item ? nameOf(item, kind, id) : kind + QLatin1Char(' ') + id);
        qWarning().noquote() << QStringLiteral("ArchiveManager: Cannot save %1 %2: its record is longer than a log "
                                               "line may be (%3 characters, at most %4)")
                                    .arg(kind, id)
                                    .arg(length)
                                    .arg(OperationManager::MaxLineLength);
        return false;
    }
    m_lines.push_back(line.toUtf8());
    if (OperationManager::addsItem(record.typeName()))
        ++m_itemRecords;
    const auto *add = dynamic_cast<const AddOperation *>(&record);
    if (add && OperationManager::addsNote(record.typeName(), add->itemType))
        ++m_noteRecords;
    return true;
}

BoardSnapshot BoardSnapshot::take(
    CanvasScene *scene, const AssetManager &store, const Sources &sources, qint64 maxAssetSize)
{
    BoardSnapshot taken;
    taken.m_maxAssetSize = maxAssetSize;
    if (!scene)
        return taken;
    // A board still being opened is saved whole, never as far as it came.
    scene->completeBoard();
    taken.m_userId = DeviceIdentity::instance()->deviceId();

    // Topmost first, split into links and the rest; parents before children.
    QList<QGraphicsItem *> links;
    QList<QGraphicsItem *> others;
    const QList<QGraphicsItem *> all = scene->items(Qt::DescendingOrder);
    for (QGraphicsItem *item : all)
        (item->type() == ItemType::Link ? links : others).append(item);
    std::stable_sort(others.begin(), others.end(),
        [](const QGraphicsItem *a, const QGraphicsItem *b) { return ancestorCount(a) < ancestorCount(b); });

    for (QGraphicsItem *item : std::as_const(others)) {
        if (isBoardContent(item))
            taken.takeItem(item, store, sources);
    }
    taken.m_containers = sources.containers;
    for (QGraphicsItem *item : std::as_const(links))
        taken.takeLink(static_cast<LinkItem *>(item));
    if (CommentManager *comments = scene->commentManager())
        taken.takeComments(*comments);
    return taken;
}

QString BoardSnapshot::leftOut() const
{
    QStringList notKept;
    QString fetching;
    for (const LeftOutKind &kind : LeftOutKinds) {
        const auto found = m_leftOut.find(kind.type);
        if (found == m_leftOut.end() || found->second == 0)
            continue;
        const int count = found->second;
        const QString counted
            = QStringLiteral("%L1 %2").arg(count).arg(QLatin1String(count == 1 ? kind.one : kind.many));
        if (kind.type == StillFetching)
            fetching
                = counted + (count == 1 ? QStringLiteral(" is not in it yet") : QStringLiteral(" are not in it yet"));
        else
            notKept.append(counted);
    }
    QStringList told;
    if (!notKept.isEmpty()) {
        const QString last = notKept.takeLast();
        told.append(QStringLiteral("a board file does not keep its ")
            + (notKept.isEmpty() ? last : notKept.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last));
    }
    if (!fetching.isEmpty())
        told.append(fetching);
    return told.join(QStringLiteral("; "));
}

void BoardSnapshot::stamp(Operation &record) const
{
    record.timestamp = QDateTime::currentMSecsSinceEpoch();
    record.userId = m_userId;
    record.username = SaveUserName;
}

QString BoardSnapshot::nameOf(const QGraphicsItem *item, const QString &kind, const QString &id)
{
    // What the user sees of the item, so that it can be found on the board.
    QString shown;
    if (item->type() == ItemType::Note) {
        shown = static_cast<const NoteItem *>(item)->document()->toPlainText().left(200).simplified();
    } else if (item->type() == ItemType::Image) {
        shown = QFileInfo(static_cast<const ImageItem *>(item)->imagePath()).fileName();
    }
    if (shown.isEmpty())
        return kind + QLatin1Char(' ') + id;
    constexpr qsizetype Shown = 40;
    if (shown.size() > Shown)
        shown = shown.left(Shown - 1) + QChar(0x2026);
    return QStringLiteral("%1 \u201c%2\u201d (%3)").arg(kind, shown, id);
}

void BoardSnapshot::takeItem(QGraphicsItem *item, const AssetManager &store, const Sources &sources)
{
    QString id = item->data(ItemIdKey).toString();
    if (id.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithBraces);
        item->setData(ItemIdKey, id);
        // Comments pinned to it from now on find it by this id.
        if (auto *board = qobject_cast<CanvasScene *>(item->scene()))
            board->registerItem(id, item);
    }
    int kind = -1;
    QString kindName;
    switch (item->type()) {
    case ItemType::Note:
        kind = AddOperation::Note;
        kindName = QStringLiteral("note");
        break;
    case ItemType::Image:
        kind = AddOperation::Image;
        kindName = QStringLiteral("image");
        break;
    case ItemType::Group:
        kind = AddOperation::Group;
        kindName = QStringLiteral("group");
        break;
    default:
        // Not kept: the user hears so after the save (leftOut).
        ++m_leftOut[leftOutKey(item->type())];
        return;
    }

    auto record = std::make_unique<AddOperation>(id, kind, item->pos());
    record->id = id;
    record->scale = item->scale();
    record->rotation = item->rotation();
    record->transform = item->sceneTransform();
    record->hasTransform = true;
    if (QGraphicsItem *parent = item->parentItem())
        record->parentId = parent->data(ItemIdKey).toString();
    record->clipsChildren = item->flags().testFlag(QGraphicsItem::ItemClipsChildrenToShape);
    stamp(*record);

    ImagePlan plan;
    if (kind == AddOperation::Note) {
        const auto *note = static_cast<const NoteItem *>(item);
        // As it came while unchanged: a board saves as it opened.
        record->content = note->storedHtml();
        record->color = note->highlightColor();
        record->width = note->textWidth();
    } else if (kind == AddOperation::Group) {
        record->color = static_cast<const GroupItem *>(item)->color();
    } else {
        auto *image = static_cast<ImageItem *>(item);
        // A web image still being fetched has nothing to save yet; one whose
        // picture is still being decoded is saved from its file or asset,
        // as it will be once the picture is there. A picture that has
        // neither (a paste, a flipped one, or a file gone meanwhile) is made
        // as it will show on the save's own thread (takePicture), never
        // here: its file may not answer.
        if (image->isLoading() && !image->isPicturePending()) {
            qCDebug(lcVesk) << "ArchiveManager: Image still being fetched, not saved:" << id;
            ++m_leftOut[StillFetching];
            return;
        }
        record->width = image->boundingRect().width();
        plan.name = nameOf(item, kindName, id);
        planImage(image, *record, store, sources, &plan);
    }

    if (kind != AddOperation::Image) {
        append(*record, kindName, id, item);
        return;
    }
    // An image record's length is measured with the hash it may still get;
    // its line is written again once storeAssets has decided the hash.
    const bool hashToCome = record->assetHash.isEmpty();
    if (hashToCome)
        record->assetHash = QString(64, QLatin1Char('0'));
    if (!append(*record, kindName, id, item))
        return;
    if (hashToCome) {
        record->assetHash.clear();
        m_lines.back() = record->toLogLine().toUtf8();
    }
    plan.line = m_lines.size() - 1;
    plan.record = std::move(record);
    m_images.push_back(std::move(plan));
}

void BoardSnapshot::planImage(
    ImageItem *image, AddOperation &record, const AssetManager &store, const Sources &sources, ImagePlan *plan) const
{
    // Nothing here looks at a file: a file on a share that stopped answering
    // would hold the window. checkFiles looks, off the GUI thread.
    plan->image = image;
    plan->imagePath = image->imagePath();
    plan->knownHash = AssetManager::isValidHash(image->assetHash()) ? image->assetHash() : QString();
    plan->knownFormat = image->assetFormat();
    const QString &path = plan->imagePath;
    if (!path.isEmpty())
        plan->files.append(path);
    if (plan->knownHash.isEmpty()) {
        // New to the project: its file's bytes as they were read, else its
        // picture.
        plan->hasPicture = !image->pictureSize().isEmpty();
        if (const std::shared_ptr<HeldPicture> held = image->heldPicture(); held && !path.isEmpty()) {
            const PictureRecipe &recipe = held->recipe();
            if (recipe.source.path == path) {
                plan->source = recipe.source;
                if (recipe.kept && !recipe.source.lost)
                    plan->files.append(recipe.kept->path());
            }
        }
        if (plan->files.isEmpty())
            takePicture(image, plan);
        return;
    }
    record.assetHash = plan->knownHash;
    record.extension = plan->knownFormat;
    record.format = plan->knownFormat;
    record.mimeType = AssetManager::mimeTypeOf(plan->knownFormat);
    // When the project lacks the asset (a Save As, or the asset went
    // missing): the very bytes from wherever they still are, else the
    // picture shown.
    for (const AssetManager *other : sources.stores) {
        const QString file = other && other != &store ? other->assetPath(plan->knownHash) : QString();
        if (!file.isEmpty() && !plan->files.contains(file))
            plan->files.append(file);
        if (!file.isEmpty() && other->isDamaged(plan->knownHash))
            plan->damagedFiles.append(file);
    }
    plan->hasPicture = image->showsPicture() && !image->pictureSize().isEmpty();
}

void BoardSnapshot::checkFiles(const AssetManager &store, FileWork::Progress *progress)
{
    for (ImagePlan &plan : m_images) {
        if (progress && progress->isAbandoned())
            return;
        if (!plan.knownHash.isEmpty()) {
            if (progress) {
                progress->setCurrent(store.assetPath(plan.knownHash));
                progress->advance();
            }
            plan.settled = store.hasAsset(plan.knownHash);
            if (plan.settled)
                continue;
        }
        QStringList there;
        for (const QString &file : std::as_const(plan.files)) {
            if (progress) {
                progress->setCurrent(file);
                progress->advance();
            }
            if (!QFileInfo(file).isFile())
                continue;
            if (plan.source.isKnown() && file == plan.source.path && !plan.source.isUnchanged()) {
                qWarning() << "ArchiveManager: The file" << file
                           << "has changed since its picture was read; it is not saved for" << plan.record->targetId;
                continue;
            }
            there.append(file);
        }
        plan.files = there;
        // Decided from the files' sizes before anything is stored, so that
        // nothing is stored for a board the project cannot hold.
        if (m_maxAssetSize > 0 && !plan.files.isEmpty()) {
            const bool fits = std::any_of(plan.files.cbegin(), plan.files.cend(),
                [this](const QString &file) { return QFileInfo(file).size() <= m_maxAssetSize; });
            if (!fits) {
                warnTooLarge(plan.record->targetId, QFileInfo(plan.files.first()).size(), m_maxAssetSize);
                m_refused.append(plan.name);
            }
        }
    }
    searchContainers(m_containers, progress);
}

void BoardSnapshot::searchContainers(const QStringList &containers, FileWork::Progress *progress)
{
    // Images naming an asset that no file holds any more, by hash. The
    // project's own container keeps what its working copy lost; a project
    // the board came from, what its deleted working folder held.
    QHash<QString, QList<size_t>> wanted;
    for (size_t i = 0; i < m_images.size(); ++i) {
        const ImagePlan &plan = m_images[i];
        if (!plan.knownHash.isEmpty() && !plan.settled && plan.files.isEmpty())
            wanted[plan.knownHash].append(i);
    }
    for (const QString &container : containers) {
        if (wanted.isEmpty() || (progress && progress->isAbandoned()))
            break;
        if (progress)
            progress->setCurrent(container);
        if (!QFileInfo(container).isFile())
            continue;
        const QSet<QString> hashes(wanted.keyBegin(), wanted.keyEnd());
        const QHash<QString, QByteArray> found = ContainerCodec::readAssets(container, hashes, progress);
        for (auto it = found.cbegin(); it != found.cend(); ++it) {
            for (const size_t index : wanted.value(it.key()))
                m_images[index].found = it.value();
            wanted.remove(it.key());
        }
    }
    for (const QList<size_t> &indexes : std::as_const(wanted)) {
        for (const size_t index : indexes) {
            ImagePlan &plan = m_images[index];
            if (plan.hasPicture)
                continue;
            // Only an error picture is left: the record goes on naming the
            // asset, so that the picture comes back once the asset does.
            qWarning() << "ArchiveManager: Asset missing, keeping its hash:" << plan.knownHash << "for"
                       << plan.record->targetId;
            plan.settled = true;
        }
    }
}

void BoardSnapshot::takeLink(const LinkItem *link)
{
    if (!link->startItem() || !link->endItem())
        return;
    LinkOperation record;
    record.targetId = record.id;
    record.sourceNodeId = link->startItem()->data(ItemIdKey).toString();
    record.targetNodeId = link->endItem()->data(ItemIdKey).toString();
    if (record.sourceNodeId.isEmpty() || record.targetNodeId.isEmpty()) {
        qWarning() << "ArchiveManager: Skipping link with missing Node IDs";
        return;
    }
    record.color = link->color();
    record.width = link->lineWidth();
    stamp(record);
    append(record, QStringLiteral("link"), record.sourceNodeId + QStringLiteral(" -> ") + record.targetNodeId);
}

void BoardSnapshot::takeComments(const CommentManager &comments)
{
    QList<std::shared_ptr<Comment>> ordered = comments.allComments();
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto &a, const auto &b) {
        return a->depth != b->depth ? a->depth < b->depth : a->timestamp < b->timestamp;
    });
    for (const std::shared_ptr<Comment> &comment : std::as_const(ordered)) {
        AddCommentOperation add = AddCommentOperation::fromComment(*comment);
        append(add, QStringLiteral("comment"), comment->id);
        if (comment->resolved) {
            ResolveCommentOperation resolve;
            resolve.commentId = comment->id;
            resolve.resolved = true;
            resolve.timestamp = comment->resolvedAt;
            resolve.userId = comment->resolvedBy;
            append(resolve, QStringLiteral("comment"), comment->id);
        }
    }
    m_lastThreadIndex = comments.lastThreadIndex();
}

// Which of an image's files gave its bytes, and how storing them went.
struct BoardSnapshot::FileStored
{
    int file = -1; // index into the plan's files; -1 when none held the bytes
    AssetManager::StoreResult stored;
};

BoardSnapshot::FileStored BoardSnapshot::storeFromFiles(const QStringList &files, const QString &knownHash,
    const QStringList &damagedFiles, qint64 maxAssetSize, AssetManager *store,
    const std::function<void(const std::function<void()> &)> &storing, FileWork::Progress *progress)
{
    FileStored result;
    int damagedFile = -1;
    QByteArray damagedBytes;
    for (int i = 0; i < files.size(); ++i) {
        QByteArray bytes;
        if (!readWholeFile(files.at(i), maxAssetSize, &bytes, progress))
            continue;
        const QString hash = AssetManager::computeHash(bytes);
        if (!knownHash.isEmpty() && hash != knownHash) {
            if (damagedFile < 0 && damagedFiles.contains(files.at(i))) {
                damagedFile = i;
                damagedBytes = std::move(bytes);
            }
            continue;
        }
        storing([&]() {
            result.file = i;
            result.stored = store->storeAsset(bytes, hash);
        });
        return result;
    }
    // No file holds the asset whole: its damaged bytes are kept as they
    // are, under the name they were stored under.
    if (damagedFile >= 0) {
        storing([&]() {
            result.file = damagedFile;
            result.stored = store->storeAsset(damagedBytes, knownHash);
            if (result.stored.stored)
                store->setDamaged(knownHash);
        });
    }
    return result;
}

bool BoardSnapshot::adopt(ImagePlan &plan, const AssetManager::StoreResult &stored, const QString &extension,
    const QString &format, QStringList *written, QString *error)
{
    AddOperation &record = *plan.record;
    if (!stored.stored) {
        qWarning() << "ArchiveManager: Failed to store the picture of" << record.targetId << stored.error;
        if (error)
            *error = stored.error;
        return false;
    }
    if (stored.newlyWritten && !written->contains(stored.hash))
        written->append(stored.hash);
    if (stored.hash != plan.knownHash) {
        record.assetHash = stored.hash;
        record.extension = extension;
        record.format = format;
        record.mimeType = AssetManager::mimeTypeOf(format);
        plan.learnedHash = stored.hash;
        plan.learnedFormat = format;
        m_lines[plan.line] = record.toLogLine().toUtf8();
    }
    return true;
}

bool BoardSnapshot::storeImage(ImagePlan &plan, AssetManager *store, QStringList *written, QString *error)
{
    AddOperation &record = *plan.record;
    if (plan.fromFile >= 0) {
        if (!plan.knownHash.isEmpty())
            return adopt(plan, plan.stored, plan.knownFormat, plan.knownFormat, written, error);
        const QString extension = QFileInfo(plan.files.at(plan.fromFile)).suffix();
        return adopt(plan, plan.stored, extension, AssetManager::normalizedFormat(extension), written, error);
    }
    if (!plan.found.isEmpty())
        return adopt(plan, store->storeAsset(plan.found), plan.knownFormat, plan.knownFormat, written, error);

    QImage picture = plan.picture;
    if (picture.isNull() && !plan.recipe.isEmpty())
        picture = plan.recipe.make().image;
    if (picture.isNull() && !plan.heldCopy.isNull()) {
        // Nothing holds the picture whole any more: what is held is saved,
        // at the picture's size, rather than nothing.
        qWarning() << "ArchiveManager: The picture of" << record.targetId << "cannot be made again in full from"
                   << plan.recipe.files << "; it is saved from the smaller copy shown";
        picture = plan.heldCopy.size() == plan.heldSize || !plan.heldSize.isValid()
            ? plan.heldCopy
            : plan.heldCopy.scaled(plan.heldSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (!picture.isNull()) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        if (picture.save(&buffer, "PNG")) {
            qCDebug(lcVesk) << "ArchiveManager: Serialized in-memory pixmap for" << record.id;
            if (m_maxAssetSize > 0 && bytes.size() > m_maxAssetSize) {
                warnTooLarge(record.targetId, bytes.size(), m_maxAssetSize);
                if (error)
                    *error = QStringLiteral("a picture is larger than a container entry may be");
                return false;
            }
            if (!plan.knownHash.isEmpty())
                qWarning() << "ArchiveManager: Asset missing everywhere, saving the picture as shown instead of"
                           << plan.knownHash << "for" << record.targetId;
            return adopt(plan, store->storeAsset(bytes), QStringLiteral("png"), QStringLiteral("png"), written, error);
        }
    }
    if (plan.knownHash.isEmpty())
        qWarning() << "ArchiveManager: Failed to resolve image asset:" << plan.imagePath;
    else
        qWarning() << "ArchiveManager: Asset missing, keeping its hash:" << plan.knownHash << "for" << record.targetId;
    return true;
}

bool BoardSnapshot::storeFiles(AssetManager *store, QStringList *written, QString *error, FileWork::Progress *progress)
{
    // The files are read, hashed and stored on read threads of the save's
    // own (the images' own files are most of what a first save does), never
    // behind the pictures the board is still loading. A file that does not
    // answer (a share gone away) fails the save once no read has ended for
    // the bound's stall time; the read left behind stores nothing more.
    QList<size_t> fromFiles;
    for (size_t i = 0; i < m_images.size(); ++i) {
        if (!m_images[i].settled && !m_images[i].files.isEmpty())
            fromFiles.append(i);
    }
    struct Reads
    {
        QReadWriteLock lock;
        bool abandoned = false;
        std::vector<FileStored> stored;
        std::vector<bool> done;
    };
    auto reads = std::make_shared<Reads>();
    reads->stored.resize(size_t(fromFiles.size()));
    reads->done.resize(size_t(fromFiles.size()));
    QList<QStringList> files;
    QStringList knownHashes;
    QList<QStringList> damagedFiles;
    for (size_t index : std::as_const(fromFiles)) {
        files.append(m_images[index].files);
        // The bytes of a file outside the board are those it held when its
        // picture was read, or none.
        const ImagePlan &plan = m_images[index];
        knownHashes.append(plan.knownHash.isEmpty() ? plan.source.hash : plan.knownHash);
        damagedFiles.append(plan.damagedFiles);
    }
    const qint64 maxAssetSize = m_maxAssetSize;
    // Reads left behind may outlast the work that asked for them.
    const std::shared_ptr<FileWork::Progress> told = progress ? progress->shared_from_this() : nullptr;
    ReadLane lane(DecodeQueue::ReadThreads);
    lane.setJudgedByCalls(true);
    QString silent;
    const bool answered = lane.readEach(
        int(fromFiles.size()),
        [reads, files, knownHashes, damagedFiles, maxAssetSize, store, told](int index) {
            const auto storing = [&reads, &told](const std::function<void()> &step) {
                QReadLocker lock(&reads->lock);
                if (!reads->abandoned && !(told && told->isAbandoned()))
                    step();
            };
            FileStored result = storeFromFiles(files.at(index), knownHashes.at(index), damagedFiles.at(index),
                maxAssetSize, store, storing, told.get());
            QWriteLocker lock(&reads->lock);
            reads->stored[size_t(index)] = result;
            reads->done[size_t(index)] = true;
        },
        FileWork::bound().stallMs, &silent);

    QWriteLocker lock(&reads->lock);
    reads->abandoned = true;
    // What the reads stored is taken back by a save that fails, whichever
    // way it fails.
    for (size_t i = 0; i < reads->done.size(); ++i) {
        const FileStored &stored = reads->stored[i];
        if (stored.stored.newlyWritten && !written->contains(stored.stored.hash))
            written->append(stored.stored.hash);
    }
    if (!answered) {
        qWarning() << "ArchiveManager: A picture's file does not answer:" << silent;
        if (error)
            *error = doesNotAnswer(silent);
        return false;
    }
    for (qsizetype i = 0; i < fromFiles.size(); ++i) {
        ImagePlan &plan = m_images[fromFiles.at(i)];
        plan.fromFile = reads->stored.at(size_t(i)).file;
        plan.stored = reads->stored.at(size_t(i)).stored;
    }
    return true;
}

void BoardSnapshot::takePictures()
{
    for (ImagePlan &plan : m_images) {
        if (plan.settled || plan.fromFile >= 0 || !plan.found.isEmpty() || plan.pictureTaken)
            continue;
        plan.pictureTaken = true;
        ImageItem *image = plan.image;
        if (!image)
            continue;
        // A picture still on its way whose file could not be read (gone
        // since) is made on the save's thread, as it will show.
        const bool shows = !image->pictureSize().isEmpty()
            && (plan.knownHash.isEmpty() || image->showsPicture() || image->isPicturePending());
        if (shows)
            takePicture(image, &plan);
    }
}

void BoardSnapshot::takePicture(const ImageItem *image, ImagePlan *plan)
{
    plan->pictureTaken = true;
    if (image->isPicturePending()) {
        plan->recipe = image->pictureToCome();
        return;
    }
    plan->picture = image->pixmap().toImage();
    const std::shared_ptr<HeldPicture> held = image->heldPicture();
    if (plan->picture.isNull() && held) {
        plan->recipe = held->recipe();
        plan->heldCopy = held->largestHeld().pixmap.toImage();
        plan->heldSize = held->size();
    }
}

bool BoardSnapshot::storePictures(AssetManager *store, QStringList *written, QString *error)
{
    for (ImagePlan &plan : m_images) {
        if (plan.settled)
            continue;
        if (!storeImage(plan, store, written, error))
            return false;
    }
    return true;
}

QString BoardSnapshot::doesNotAnswer(const QString &file)
{
    return QStringLiteral("The file %1 does not answer (is it on a share that went away?)").arg(file);
}

bool BoardSnapshot::needsStoring() const
{
    return std::any_of(m_images.cbegin(), m_images.cend(), [](const ImagePlan &plan) { return !plan.settled; });
}

namespace {

// A record without the values that every save of the same board writes
// anew: the time of the save (ADD, LINK) and the record ids that are made
// for each save (LINK and comment records; an ADD's id is its item's).
QJsonObject lastingPart(QJsonObject record)
{
    const QString type = record.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("ADD")) {
        record.remove(QStringLiteral("timestamp"));
        // The extension is only a hint for a record without a format: a
        // picture saved from its file keeps the file's suffix there, and the
        // same picture saved again from the store its format.
        if (!record.value(QStringLiteral("format")).toString().isEmpty())
            record.remove(QStringLiteral("extension"));
        // With a transform the item is placed by it alone: its position and
        // scales, which a replayed item may split differently from the item
        // that was saved, change nothing.
        if (record.contains(QStringLiteral("hasTransform"))) {
            for (const char *key : { "x", "y", "scale", "sx", "sy" })
                record.remove(QLatin1String(key));
        }
    } else if (type == QLatin1String("LINK")) {
        record.remove(QStringLiteral("id"));
        record.remove(QStringLiteral("targetId"));
        record.remove(QStringLiteral("timestamp"));
    } else if (type == QLatin1String("ADD_COMMENT") || type == QLatin1String("RESOLVE_COMMENT")) {
        record.remove(QStringLiteral("id"));
    }
    return record;
}

bool sameRecord(const QByteArray &a, const QByteArray &b)
{
    if (a == b)
        return true;
    const QJsonDocument first = QJsonDocument::fromJson(a);
    const QJsonDocument second = QJsonDocument::fromJson(b);
    return first.isObject() && second.isObject() && lastingPart(first.object()) == lastingPart(second.object());
}

} // namespace

bool BoardSnapshot::sameRecordsAs(const QByteArray &log) const
{
    qsizetype start = 0;
    for (const QByteArray &line : m_lines) {
        const qsizetype end = log.indexOf('\n', start);
        if (end < 0)
            return false;
        qsizetype length = end - start;
        if (length > 0 && log.at(end - 1) == '\r')
            --length;
        if (!sameRecord(line, log.mid(start, length)))
            return false;
        start = end + 1;
    }
    return start == log.size();
}

QByteArray BoardSnapshot::logLines() const
{
    qsizetype size = 0;
    for (const QByteArray &line : m_lines)
        size += line.size() + 1;
    QByteArray lines;
    lines.reserve(size);
    for (const QByteArray &line : m_lines) {
        lines += line;
        lines += '\n';
    }
    return lines;
}

void BoardSnapshot::settle() const
{
    for (const ImagePlan &plan : m_images) {
        if (plan.image && !plan.learnedHash.isEmpty())
            plan.image->setAssetHash(plan.learnedHash, plan.learnedFormat);
    }
}

QHash<QString, QSize> BoardSnapshot::forecastPictures(
    const OperationManager::ParsedLog &log, const AssetManager &store, FileWork::Progress *progress)
{
    struct Asset
    {
        QString path;
        QString format;
    };
    QList<Asset> assets;
    QStringList hashes;
    QSet<QString> seen;
    // No further than the replay reads: the parsed log holds no more.
    for (const OperationManager::ParsedLog::Line &line : log.lines) {
        const auto *record = dynamic_cast<const AddOperation *>(line.operation.get());
        if (!record || line.typeName != QLatin1String("ADD") || record->itemType != AddOperation::Image)
            continue;
        // Each asset is looked for once, found or not.
        const QString &hash = record->assetHash;
        if (hash.isEmpty() || seen.contains(hash))
            continue;
        seen.insert(hash);
        if (!AssetManager::isValidHash(hash) || !store.hasAsset(hash))
            continue;
        const QString format = record->format.isEmpty() ? record->extension : record->format;
        hashes.append(hash);
        assets.append({ store.assetPath(hash), format });
    }
    // Headers only, on read threads of the open's own (never behind the
    // pictures the board is still loading): the pictures come later. Once
    // no header has come for the bound's stall time, the rest are left
    // without a forecast (they are read as their records are replayed).
    struct Sizes
    {
        QMutex mutex;
        std::vector<QSize> sizes;
    };
    auto sizes = std::make_shared<Sizes>();
    sizes->sizes.resize(size_t(assets.size()));
    const std::shared_ptr<FileWork::Progress> told = progress ? progress->shared_from_this() : nullptr;
    ReadLane lane(DecodeQueue::ReadThreads);
    lane.setJudgedByCalls(true);
    lane.readEach(
        int(assets.size()),
        [assets, sizes, told](int index) {
            const Asset &asset = assets.at(index);
            const QSize size = PictureReader::pictureSizeOf(asset.path, asset.format);
            if (told)
                told->advance();
            QMutexLocker lock(&sizes->mutex);
            sizes->sizes[size_t(index)] = size;
        },
        FileWork::bound().stallMs);
    QMutexLocker lock(&sizes->mutex);
    QHash<QString, QSize> forecast;
    for (qsizetype i = 0; i < hashes.size(); ++i) {
        if (sizes->sizes.at(size_t(i)).isValid())
            forecast.insert(hashes.at(i), sizes->sizes.at(size_t(i)));
    }
    return forecast;
}

bool BoardSnapshot::restore(CanvasScene *scene, OperationManager *log, const AssetManager &store,
    const std::function<void()> &beforeClear, int lastThreadIndex)
{
    std::optional<OperationManager::ParsedLog> parsed = OperationManager::parseLog(log->logPath());
    if (!parsed)
        return false;
    const QHash<QString, QSize> forecast = forecastPictures(*parsed, store);
    return restore(scene, log, std::move(*parsed), forecast, beforeClear, lastThreadIndex);
}

bool BoardSnapshot::restore(CanvasScene *scene, OperationManager *log, OperationManager::ParsedLog &&parsed,
    const QHash<QString, QSize> &forecast, const std::function<void()> &beforeClear, int lastThreadIndex)
{
    // The pictures' sizes were read before the board is touched; the replay
    // puts placeholders of those sizes on the board, whose pictures are
    // decoded on the thread pool and shown as they arrive.
    scene->setPictureForecast([&forecast](const QString &hash) { return forecast.value(hash); });
    const bool replayed = log->replay(scene, beforeClear, std::move(parsed));
    scene->setPictureForecast({});
    if (!replayed)
        return false;
    if (CommentManager *comments = scene->commentManager())
        comments->setLastThreadIndex(lastThreadIndex);
    return true;
}

void BoardSnapshot::restoreInTurns(CanvasScene *scene, OperationManager *log, OperationManager::ParsedLog &&parsed,
    const QHash<QString, QSize> &forecast, const std::function<void()> &beforeClear, int lastThreadIndex,
    std::function<void()> whenWhole)
{
    if (!scene || !log)
        return;
    // The forecast holds while the records arrive.
    scene->setPictureForecast([forecast](const QString &hash) { return forecast.value(hash); });
    std::unique_ptr<OperationManager::PartReplay> replay = log->startReplay(scene, beforeClear, std::move(parsed));
    QPointer<CanvasScene> board(scene);
    BoardArrival::start(scene, std::move(replay), [board, lastThreadIndex, whenWhole = std::move(whenWhole)] {
        if (!board)
            return;
        board->setPictureForecast({});
        if (CommentManager *comments = board->commentManager())
            comments->setLastThreadIndex(lastThreadIndex);
        if (whenWhole)
            whenWhole();
    });
}
