// SPDX-License-Identifier: MIT
#include "project/AssetManager.h"

#include "platform/FileSync.h"
#include "platform/Sha256.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

AssetManager::AssetManager(const QString &rootPath, QObject *parent)
    : AssetManager(rootPath, RootFolder::Create, parent)
{
}

AssetManager::AssetManager(const QString &rootPath, RootFolder root, QObject *parent)
    : AssetManager(rootPath, root, Durability::Synced, parent)
{
}

// Both shorter constructors end here: the root is made at once unless CreateWhenStoring is given,
// and stores are Synced unless Unsynced is given. The result of mkpath is dropped, so a root that
// cannot be made only shows up when a store fails.
AssetManager::AssetManager(const QString &rootPath, RootFolder root, Durability durability, QObject *parent)
    : QObject(parent)
    , m_rootPath(rootPath)
    , m_durability(durability)
{
    if (root == RootFolder::Create)
        QDir().mkpath(m_rootPath);
}

AssetManager::~AssetManager() = default;

AssetManager::StoreResult AssetManager::storeAsset(const QByteArray &bytes)
{
    // Hashes the bytes first; the two-argument form takes the given hash as it is and checks it
    // only when the asset is marked damaged.
    return storeAsset(bytes, computeHash(bytes));
}

AssetManager::StoreResult AssetManager::storeAsset(const QByteArray &bytes, const QString &hash)
{
    StoreResult result;
    result.hash = hash;
    const QString finalPath = assetPath(result.hash);
    // assetPath is empty for anything but 64 lower-case hex digits, so a malformed hash never
    // becomes a path.
    if (finalPath.isEmpty()) {
        result.error = QStringLiteral("not an asset hash");
        return result;
    }

    // An existing file is the asset unless its size shows an interrupted or
    // damaged write; such a file is replaced, since it would otherwise stand
    // for its hash for good.
    const QFileInfo existing(finalPath);
    // The true bytes of a damaged asset mend it. Taking them back after a
    // failed save would lose the asset, so they do not count as new.
    const bool mends = isDamaged(hash) && computeHash(bytes) == hash;
    // Equal size counts as already stored, and the bytes are not compared. For example, an
    // existing 1024-byte file and 1024 new bytes return stored without writing, while a 512-byte
    // leftover is overwritten.
    if (existing.isFile() && existing.size() == bytes.size() && !mends) {
        result.stored = true;
        return result;
    }

    const QString folder = existing.absolutePath();
    // mkpath also makes the root and its parents, which is how CreateWhenStoring gets its root.
    QDir().mkpath(folder);
    // The temporary file sits in the asset's own folder, and its unique name lets several threads
    // store the same bytes at once without sharing a file.
    const QString tempPath = folder + QStringLiteral("/.tmp_") + QUuid::createUuid().toString(QUuid::WithBraces);

    const bool synced = m_durability == Durability::Synced;
    QFile temp(tempPath);
    // NewOnly refuses a name that already exists instead of writing into it.
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        qWarning() << "AssetManager: Failed to open temp file for writing:" << tempPath << temp.errorString();
        result.error = temp.errorString();
        return result;
    }
    QString syncError;
    const bool written
        = FileSync::writeAll(temp, bytes, &syncError) && (!synced || FileSync::flushToDisk(temp, &syncError));
    temp.close();
    // Errors can surface on close, so they are checked after it; a message from FileSync takes
    // precedence over the file's own.
    if (!written || temp.error() != QFileDevice::NoError) {
        result.error = syncError.isEmpty() ? temp.errorString() : syncError;
        qWarning() << "AssetManager: Failed to write temp file:" << tempPath << result.error;
        QFile::remove(tempPath);
        return result;
    }

    // A failed rename removes the temporary file, so no .tmp_ file is left behind.
    if (!FileSync::replaceFile(tempPath, finalPath)) {
        qWarning() << "AssetManager: Failed to rename temp file to final path:" << finalPath;
        result.error = QStringLiteral("cannot rename into the asset store");
        QFile::remove(tempPath);
        return result;
    }
    // Syncing the folder keeps the rename itself; a failure only warns, because the file is
    // already in place.
    if (synced && !FileSync::syncFolder(folder))
        qWarning() << "AssetManager: Failed to sync asset folder:" << folder;
    if (mends) {
        QMutexLocker lock(&m_damagedMutex);
        m_damaged.remove(hash);
    }
    // A mended asset is not reported as newly written, so a failed save's takeback cannot delete
    // it.
    result.newlyWritten = !mends;
    result.stored = true;
    return result;
}

void AssetManager::setDamaged(const QString &hash)
{
    if (!isValidHash(hash))
        return;
    QMutexLocker lock(&m_damagedMutex);
    m_damaged.insert(hash);
}

bool AssetManager::isDamaged(const QString &hash) const
{
    QMutexLocker lock(&m_damagedMutex);
    return m_damaged.contains(hash);
}

QStringList AssetManager::damagedAssets() const
{
    QMutexLocker lock(&m_damagedMutex);
    // The set is copied under the lock and sorted, so callers get a stable order.
    QStringList hashes(m_damaged.cbegin(), m_damaged.cend());
    hashes.sort();
    return hashes;
}

QString AssetManager::computeHash(const QByteArray &bytes) { return QString::fromLatin1(Sha256::hash(bytes).toHex()); }

QString AssetManager::normalizedFormat(const QString &format)
{
    const QString word = format.toLower();
    // For example, "JPG" becomes "jpeg" and "PNG" becomes "png".
    return word == QLatin1String("jpg") ? QStringLiteral("jpeg") : word;
}

// Matches exactly, so "JPG" that is not normalized first gives application/octet-stream.
QString AssetManager::mimeTypeOf(const QString &format)
{
    if (format == QLatin1String("png"))
        return QStringLiteral("image/png");
    if (format == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (format == QLatin1String("gif"))
        return QStringLiteral("image/gif");
    if (format == QLatin1String("psd"))
        return QStringLiteral("image/vnd.adobe.photoshop");
    return QStringLiteral("application/octet-stream");
}

bool AssetManager::isValidHash(const QString &hash)
{
    if (hash.size() != 64)
        return false;
    for (const QChar c : hash) {
        const char16_t u = c.unicode();
        // Upper-case digits are refused, and no '/' or '.' can pass, which keeps every path below
        // the root.
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QString AssetManager::relativePath(const QString &hash)
{
    if (!isValidHash(hash))
        return QString();
    // For example, "ab12…" gives "ab/12/ab12…".
    return QStringLiteral("%1/%2/%3").arg(hash.left(2), hash.mid(2, 2), hash);
}

QString AssetManager::assetPath(const QString &hash) const
{
    const QString relative = relativePath(hash);
    return relative.isEmpty() ? QString() : m_rootPath + QLatin1Char('/') + relative;
}

bool AssetManager::hasAsset(const QString &hash) const
{
    const QString path = assetPath(hash);
    return !path.isEmpty() && QFileInfo(path).isFile();
}

void AssetManager::removeAsset(const QString &hash)
{
    const QString path = assetPath(hash);
    // When the file cannot be removed, its folders are left alone.
    if (path.isEmpty() || !QFile::remove(path))
        return;
    // The two fan-out folders go too when nothing else is left in them.
    QDir folder = QFileInfo(path).dir();
    // Level 0 is the yy folder and level 1 is xx; the loop stops at the first folder that still
    // holds something, so the root itself is never removed.
    for (int level = 0; level < 2 && folder.isEmpty(); ++level) {
        const QString name = folder.dirName();
        if (!folder.cdUp() || !folder.rmdir(name))
            break;
    }
}

bool AssetManager::ensureDirectory(const QString &path) { return QDir().mkpath(path); }

QPixmap AssetManager::cachedPixmap(const QString &hash) const { return m_pixmapCache.value(hash); }

void AssetManager::cachePixmap(const QString &hash, const QPixmap &pixmap)
{
    if (!isValidHash(hash) || pixmap.isNull())
        return;
    // Pixels are counted at 4 bytes each, so 1000×1000 counts as 4,000,000 bytes.
    const auto bytesOf = [](const QPixmap &held) { return qint64(held.width()) * held.height() * 4; };
    // The entry being replaced is taken out and its bytes subtracted first, so a replacement is
    // not counted twice.
    const QPixmap replaced = m_pixmapCache.take(hash);
    m_pixmapCacheBytes -= replaced.isNull() ? 0 : bytesOf(replaced);
    // The whole cache is dropped, not the oldest entries. For example, with 60 MiB held, a new 8
    // MiB picture would reach 68 MiB, which is over the 64 MiB allowance, so everything goes
    // first.
    if (m_pixmapCache.size() > PixmapCacheLimit || m_pixmapCacheBytes + bytesOf(pixmap) > PixmapCacheBytes)
        clearCache();
    // A picture larger than the whole allowance is not kept at all.
    if (bytesOf(pixmap) > PixmapCacheBytes)
        return;
    m_pixmapCache.insert(hash, pixmap);
    m_pixmapCacheBytes += bytesOf(pixmap);
}

void AssetManager::clearCache()
{
    // The byte count is reset together with the entries, so the two stay in step.
    m_pixmapCache.clear();
    m_pixmapCacheBytes = 0;
}
