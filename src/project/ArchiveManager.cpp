// SPDX-License-Identifier: MIT
#include "project/ArchiveManager.h"

#include "canvas/CanvasScene.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "comments/ResolveCommentOperation.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "platform/FileSync.h"
#include "project/AddOperation.h"
#include "project/AssetManager.h"
#include "project/LinkOperation.h"
#include "project/OperationManager.h"
#include "settings/AtomicFile.h"
#include "settings/DeviceIdentity.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsSvgItem>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

const QString Magic = QStringLiteral("VESK-V1");
constexpr QDataStream::Version StreamVersion = QDataStream::Qt_6_0;
constexpr quint32 NullLength = 0xFFFFFFFFu;
// Entry names are short relative paths; a longer name is damage, not a name.
constexpr quint32 MaxNameBytes = 8192;
constexpr qint64 CopyChunk = 1 << 20;

const QString ManifestName = QStringLiteral("manifest.json");
const QString LogName = QStringLiteral("operations.log");
const QString ThumbnailName = QStringLiteral("thumbnail.png");
const QString AssetsPrefix = QStringLiteral("assets/");

// The limits a writer must keep so that its container unpacks whole.
const ArchiveManager::UnpackLimits WriterLimits;

// The hash an entry under "assets/" must carry: "assets/xx/yy/<hash>" with
// xx and yy its first four digits; empty when the name is not of that form.
QString assetHashOfEntry(const QString &name)
{
    const QString relative = name.mid(AssetsPrefix.size());
    const QString hash = relative.section(QLatin1Char('/'), -1);
    if (!AssetManager::isValidHash(hash) || AssetManager::relativePath(hash) != relative)
        return QString();
    return hash;
}

struct Entry
{
    QString name;
    QString target; // cleaned absolute path inside the output folder
    QString assetHash; // expected SHA-256 of the data, for entries under "assets/"
    qint64 offset = 0; // of the data in the container
    qint64 size = 0;
};

// Reads a 32-bit length field; false when the data ends before it.
bool readLength(QDataStream &in, quint32 *length)
{
    in >> *length;
    return in.status() == QDataStream::Ok;
}

// Copies one entry's bytes from the container into a temporary file beside
// its target and renames it into place, checking an asset's hash first.
// Returns false only for a failure to write; a hash mismatch skips the entry.
bool writeEntry(QFile &container, const Entry &entry)
{
    const QString folder = QFileInfo(entry.target).absolutePath();
    if (!QDir().mkpath(folder)) {
        qWarning() << "ArchiveManager: Failed to create folder for entry:" << entry.name;
        return false;
    }
    const QString tempPath = folder + QStringLiteral("/.tmp_") + QUuid::createUuid().toString(QUuid::WithBraces);
    QFile temp(tempPath);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qWarning() << "ArchiveManager: Failed to write entry:" << entry.name << temp.errorString();
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    bool ok = container.seek(entry.offset);
    QByteArray chunk;
    for (qint64 left = entry.size; ok && left > 0;) {
        chunk = container.read(qMin(left, CopyChunk));
        ok = !chunk.isEmpty() && temp.write(chunk) == chunk.size();
        if (!entry.assetHash.isEmpty())
            hash.addData(chunk);
        left -= chunk.size();
    }
    ok = ok && temp.flush();
    temp.close();
    if (!ok || temp.error() != QFileDevice::NoError) {
        qWarning() << "ArchiveManager: Failed to write entry:" << entry.name << temp.errorString();
        QFile::remove(tempPath);
        return false;
    }
    if (!entry.assetHash.isEmpty() && QString::fromLatin1(hash.result().toHex()) != entry.assetHash) {
        qWarning() << "ArchiveManager: Asset does not match its hash, skipping:" << entry.name;
        QFile::remove(tempPath);
        return true;
    }
    if (!FileSync::replaceFile(tempPath, entry.target)) {
        qWarning() << "ArchiveManager: Failed to write entry:" << entry.name;
        QFile::remove(tempPath);
        return false;
    }
    return true;
}

// Writes one entry whose data is the whole content of a file, read in chunks.
bool writeFileEntry(QDataStream &out, const QString &name, const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "ArchiveManager: Failed to read file for packing:" << path << file.errorString();
        return false;
    }
    const qint64 size = file.size();
    if (size > WriterLimits.maxEntrySize) {
        qWarning() << "ArchiveManager: File too large to pack:" << path << "(" << size << "bytes )";
        return false;
    }
    out << name << quint32(size);
    QByteArray chunk;
    qint64 left = size;
    while (left > 0) {
        chunk = file.read(qMin(left, CopyChunk));
        if (chunk.isEmpty())
            break;
        out.writeRawData(chunk.constData(), int(chunk.size()));
        left -= chunk.size();
    }
    if (left != 0 || !file.atEnd()) {
        qWarning() << "ArchiveManager: File changed or failed while packing:" << path;
        return false;
    }
    return true;
}

} // namespace

ArchiveManager::ArchiveManager(const QString &path, QObject *parent)
    : QObject(parent)
{
    if (!QFileInfo(path).isDir() && path.endsWith(QStringLiteral(".vesk"), Qt::CaseInsensitive)) {
        m_containerPath = path;
        m_workingDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + QStringLiteral("/Vesk_")
            + QUuid::createUuid().toString(QUuid::WithBraces);
    } else {
        m_workingDir = path;
    }
    makeWorkingDir();
    m_assetManager = std::make_unique<AssetManager>(assetsPath());
    m_operationManager = std::make_unique<OperationManager>(operationsLogPath());
}

ArchiveManager::~ArchiveManager()
{
    if (isContainerProject() && !m_workingDir.isEmpty())
        QDir(m_workingDir).removeRecursively();
}

bool ArchiveManager::makeWorkingDir() const
{
    if (QFileInfo(m_workingDir).isDir())
        return true;
    if (!isContainerProject())
        return QDir().mkpath(m_workingDir);
    // The unpacked board is the user's private data: only its owner may read it.
    QDir().mkpath(QFileInfo(m_workingDir).absolutePath());
    return QDir().mkdir(m_workingDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString ArchiveManager::manifestPath() const { return m_workingDir + QLatin1Char('/') + ManifestName; }

QString ArchiveManager::operationsLogPath() const { return m_workingDir + QLatin1Char('/') + LogName; }

QString ArchiveManager::assetsPath() const { return m_workingDir + QStringLiteral("/assets"); }

bool ArchiveManager::loadManifest()
{
    if (isContainerProject() && !unpackContainer(m_containerPath, m_workingDir))
        return false;
    return readManifest();
}

bool ArchiveManager::readManifest()
{
    QFile file(manifestPath());
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "ArchiveManager: Failed to open manifest:" << manifestPath();
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        qWarning() << "ArchiveManager: Manifest is not a JSON object:" << manifestPath();
        return false;
    }
    m_metadata = ProjectMetadata::fromJson(document.object());
    return true;
}

bool ArchiveManager::writeManifestFile()
{
    m_metadata.touch();
    QString error;
    if (!AtomicFile::write(
            manifestPath(), QJsonDocument(m_metadata.toJson()).toJson(QJsonDocument::Indented), &error)) {
        qWarning() << "ArchiveManager: Failed to write manifest:" << manifestPath() << error;
        return false;
    }
    return true;
}

bool ArchiveManager::saveManifest()
{
    if (!writeManifestFile())
        return false;
    if (!isContainerProject())
        return true;
    return packContainer(m_workingDir, m_containerPath);
}

bool ArchiveManager::createProject() { return createProject(DeviceIdentity::instance()->deviceId()); }

bool ArchiveManager::createProject(const QString &creatorDeviceId, bool writeContainer)
{
    if (!makeWorkingDir() || !QDir().mkpath(assetsPath()))
        return false;
    m_metadata.initializeNew(creatorDeviceId);
    return writeContainer ? saveManifest() : writeManifestFile();
}

bool ArchiveManager::unpackContainer(const QString &containerPath, const QString &outputDir)
{
    return unpackContainer(containerPath, outputDir, UnpackLimits());
}

bool ArchiveManager::unpackContainer(const QString &containerPath, const QString &outputDir, const UnpackLimits &limits)
{
    QFile container(containerPath);
    if (!container.open(QIODevice::ReadOnly)) {
        qWarning() << "ArchiveManager: Failed to open container:" << containerPath << container.errorString();
        return false;
    }
    if (container.isSequential()) {
        qWarning() << "ArchiveManager: Container is not a regular file:" << containerPath;
        return false;
    }
    const qint64 fileSize = container.size();
    QDataStream in(&container);
    in.setVersion(StreamVersion);

    const auto damaged = [&](const char *what) {
        qWarning() << "ArchiveManager: Damaged container:" << containerPath << "-" << what;
        return false;
    };

    // The magic, read by hand so that a bogus length allocates nothing.
    quint32 magicLength = 0;
    QByteArray magic;
    if (readLength(in, &magicLength) && magicLength == quint32(Magic.size() * 2))
        magic = container.read(magicLength);
    bool isContainer = magic.size() == Magic.size() * 2;
    for (int i = 0; isContainer && i < Magic.size(); ++i)
        isContainer = qFromBigEndian<quint16>(magic.constData() + 2 * i) == Magic.at(i).unicode();
    if (!isContainer) {
        qWarning() << "ArchiveManager: Not a Vesk container:" << containerPath;
        return false;
    }

    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return damaged("no entry count");
    if (count < 0 || count > limits.maxEntryCount) {
        qWarning() << "ArchiveManager: Invalid entry count:" << count << "in" << containerPath;
        return false;
    }

    // First pass: walk every entry by its lengths without reading any data,
    // so that nothing is written from a container that turns out damaged.
    const QString root = QDir::cleanPath(QDir(outputDir).absolutePath());
    const QString rootPrefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    std::vector<Entry> entries;
    qint64 total = 0;
    for (qint32 i = 0; i < count; ++i) {
        quint32 nameLength = 0;
        if (!readLength(in, &nameLength))
            return damaged("ends before an entry name");
        QString name;
        if (nameLength != NullLength) {
            if (nameLength % 2 != 0 || nameLength > MaxNameBytes)
                return damaged("invalid entry name length");
            if (fileSize - container.pos() < qint64(nameLength))
                return damaged("ends inside an entry name");
            const QByteArray bytes = container.read(nameLength);
            if (bytes.size() != qsizetype(nameLength))
                return damaged("ends inside an entry name");
            name.resize(nameLength / 2);
            for (quint32 c = 0; c < nameLength / 2; ++c)
                name[c] = QChar(qFromBigEndian<quint16>(bytes.constData() + 2 * c));
        }
        quint32 dataLength = 0;
        if (!readLength(in, &dataLength))
            return damaged("ends before an entry's data");
        const qint64 size = dataLength == NullLength ? 0 : qint64(dataLength);
        const qint64 offset = container.pos();
        if (fileSize - offset < size)
            return damaged("ends inside an entry's data");
        if (!container.seek(offset + size))
            return damaged("cannot be read");

        if (size > limits.maxEntrySize) {
            qWarning() << "ArchiveManager: Asset too large, skipping:" << name << "(" << size << "bytes )";
            continue;
        }
        if (name.isEmpty())
            continue;
        if (name.contains(QStringLiteral("..")) || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char(':'))
            || name.startsWith(QLatin1Char('\\'))) {
            qWarning() << "ArchiveManager: SECURITY VIOLATION - Blocked path traversal attempt:" << name;
            continue;
        }
        const QString target = QDir::cleanPath(QDir(root).absoluteFilePath(name));
        if (!target.startsWith(rootPrefix) || target.size() == rootPrefix.size()) {
            qWarning() << "ArchiveManager: SECURITY VIOLATION - Path escapes container:" << name;
            continue;
        }
        QString assetHash;
        if (name.startsWith(AssetsPrefix)) {
            assetHash = assetHashOfEntry(name);
            if (assetHash.isEmpty()) {
                qWarning() << "ArchiveManager: Not an asset path, skipping:" << name;
                continue;
            }
        }
        total += size;
        if (total > limits.maxTotalSize) {
            qWarning() << "ArchiveManager: Container unpacks to more than" << limits.maxTotalSize
                       << "bytes, refused:" << containerPath;
            return false;
        }
        entries.push_back(Entry { name, target, assetHash, offset, size });
    }
    if (container.pos() != fileSize)
        qWarning() << "ArchiveManager: Ignoring" << (fileSize - container.pos()) << "bytes after the last entry of"
                   << containerPath;

    // Second pass: write what passed.
    if (!QDir().mkpath(root)) {
        qWarning() << "ArchiveManager: Failed to create folder:" << root;
        return false;
    }
    for (const Entry &entry : entries) {
        if (!writeEntry(container, entry))
            return false;
    }
    return true;
}

bool ArchiveManager::packContainer(const QString &sourceDir, const QString &containerPath)
{
    const QString source = QDir(sourceDir).absolutePath();
    struct Item
    {
        QString name;
        QString path;
        bool present;
    };
    std::vector<Item> items;
    for (const QString &name : { ManifestName, LogName })
        items.push_back(
            { name, source + QLatin1Char('/') + name, QFileInfo::exists(source + QLatin1Char('/') + name) });
    if (QFileInfo(source + QLatin1Char('/') + ThumbnailName).isFile())
        items.push_back({ ThumbnailName, source + QLatin1Char('/') + ThumbnailName, true });

    const QDir assets(source + QStringLiteral("/assets"));
    QStringList assetFiles;
    if (assets.exists()) {
        QDirIterator walk(assets.absolutePath(), QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            assetFiles.append(assets.relativeFilePath(walk.next()));
        // A fixed order makes equal folders give equal containers.
        assetFiles.sort();
    }
    for (const QString &relative : std::as_const(assetFiles))
        items.push_back({ AssetsPrefix + relative, assets.absoluteFilePath(relative), true });

    // Refuse what unpacking would drop, rather than write a container that
    // silently loses part of the board when it is opened again.
    qint64 total = 0;
    for (const Item &item : items) {
        const qint64 size = item.present ? QFileInfo(item.path).size() : 0;
        if (size > WriterLimits.maxEntrySize) {
            qWarning() << "ArchiveManager: File too large to pack:" << item.path << "(" << size << "bytes )";
            return false;
        }
        total += size;
    }
    if (qint64(items.size()) > WriterLimits.maxEntryCount || total > WriterLimits.maxTotalSize) {
        qWarning() << "ArchiveManager: Project too large to pack:" << source;
        return false;
    }

    QSaveFile file(containerPath);
    if (!file.open(QIODevice::WriteOnly)) {
        qWarning() << "ArchiveManager: Failed to open container for writing:" << containerPath << file.errorString();
        return false;
    }
    QDataStream out(&file);
    out.setVersion(StreamVersion);
    out << Magic << qint32(items.size());
    for (const Item &item : items) {
        if (!item.present) {
            out << item.name << QByteArray();
            continue;
        }
        if (!writeFileEntry(out, item.name, item.path)) {
            file.cancelWriting();
            return false;
        }
    }
    // The last small writes wait in the file's buffer, and commit() does not
    // notice when flushing them fails: flush first and check.
    if (out.status() != QDataStream::Ok || !file.flush() || !file.commit()) {
        qWarning() << "ArchiveManager: Failed to write container:" << containerPath << file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

void ArchiveManager::installStoreHooks(CanvasScene *scene) const
{
    // Guarded: the scene may outlive this archive (the core replaces archives
    // on every open and create), and then the hooks find nothing.
    const QPointer<AssetManager> store(m_assetManager.get());
    scene->setAssetPathResolver([store](const QString &hash) { return store ? store->assetPath(hash) : QString(); });
    scene->setPixmapProvider([store](const QString &hash) { return store ? store->cachedPixmap(hash) : QPixmap(); });
    scene->setPixmapCacheWriter([store](const QString &hash, const QPixmap &pixmap) {
        if (store)
            store->cachePixmap(hash, pixmap);
    });
}

bool ArchiveManager::loadScene(CanvasScene *scene)
{
    if (!scene)
        return false;
    qDebug() << "[LOAD] Beginning scene load...";
    if (isContainerProject()) {
        qDebug() << "[LOAD] Unpacking container:" << m_containerPath;
        if (!unpackContainer(m_containerPath, m_workingDir)) {
            qWarning() << "[LOAD] Unpack FAILED";
            return false;
        }
    }
    // The container was unpacked just above: read the manifest without
    // unpacking it a second time.
    qDebug() << "[LOAD] Opening manifest...";
    if (!readManifest()) {
        qWarning() << "[LOAD] Manifest open FAILED";
        return false;
    }
    qDebug() << "[LOAD] Replaying operation log...";
    // The hooks are installed only once the log is open, right before the
    // board is cleared: a failed load leaves the scene's hooks as they were.
    if (!m_operationManager->replay(scene, [this, scene] { installStoreHooks(scene); })) {
        qWarning() << "[LOAD] Operation log open FAILED:" << operationsLogPath();
        return false;
    }
    if (CommentManager *comments = scene->commentManager())
        comments->setLastThreadIndex(m_metadata.lastThreadIndex);
    return true;
}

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

ArchiveManager::AssetOutcome ArchiveManager::fillImageAsset(
    ImageItem *image, AddOperation &record, const SaveOptions &options) const
{
    // A container entry above the unpack limit would be dropped on the next
    // open; a folder project has no such limit.
    const qint64 limit = isContainerProject() ? WriterLimits.maxEntrySize : 0;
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
        if (m_assetManager->hasAsset(known))
            return AssetOutcome::Written;
        // Not in this project yet (a Save As): copy the very bytes of the
        // asset from the image's file or from the project the board came from.
        QStringList sources;
        if (!image->imagePath().isEmpty())
            sources.append(image->imagePath());
        for (const AssetManager *store : options.otherStores) {
            if (store && store != m_assetManager.get())
                sources.append(store->assetPath(known));
        }
        for (const QString &source : std::as_const(sources)) {
            QByteArray bytes;
            bool tooLarge = false;
            if (!readWholeFile(source, limit, &bytes, &tooLarge)) {
                if (tooLarge)
                    return refuseTooLarge(QFileInfo(source).size());
                continue;
            }
            if (AssetManager::computeHash(bytes) != known)
                continue;
            return m_assetManager->storeAsset(bytes).stored ? AssetOutcome::Written : AssetOutcome::Failed;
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

    const AssetManager::StoreResult stored = m_assetManager->storeAsset(bytes);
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

bool ArchiveManager::saveScene(CanvasScene *scene) { return saveScene(scene, SaveOptions()); }

bool ArchiveManager::saveScene(CanvasScene *scene, const SaveOptions &options)
{
    if (!scene)
        return false;

    const QString userId = DeviceIdentity::instance()->deviceId();
    const auto stamp = [&](Operation &record) {
        record.timestamp = QDateTime::currentMSecsSinceEpoch();
        record.userId = userId;
        record.username = SaveUserName;
    };
    const auto failed = [&](const char *what) {
        qWarning() << "ArchiveManager: Save FAILED (" << what << "), the previous project files are kept:"
                   << (isContainerProject() ? m_containerPath : m_workingDir);
        return false;
    };

    SnapshotLines snapshot;
    bool complete = true;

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
            // Comments pinned to it from now on find it by this id.
            scene->registerItem(id, item);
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
            const AssetOutcome outcome = fillImageAsset(image, record, options);
            if (outcome == AssetOutcome::Failed)
                return failed("an asset could not be stored");
            if (outcome == AssetOutcome::Refused) {
                complete = false;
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
            complete = false;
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
                complete = false;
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

    if (!m_operationManager->writeSnapshot(snapshot.lines()))
        return failed("the operation log could not be written");
    if (comments)
        m_metadata.lastThreadIndex = comments->lastThreadIndex();
    if (!saveManifest())
        return false;
    return complete;
}
