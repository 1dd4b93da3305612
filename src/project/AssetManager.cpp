// SPDX-License-Identifier: MIT
#include "project/AssetManager.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// Forces the written bytes of an open file to the storage device, so that a
// crash after the rename can never leave a short file under a hash name.
bool syncFile(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()))) != 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// Makes a rename inside the folder durable. Windows has no such call and
// makes renames durable on its own.
bool syncFolder(const QString &folder)
{
#ifdef Q_OS_WIN
    Q_UNUSED(folder);
    return true;
#else
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

// Replaces an existing file as one step (a rewritten asset whose size was wrong).
bool replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
        std::filesystem::path(QFile::encodeName(to).toStdString()), error);
    return !error;
}

} // namespace

AssetManager::AssetManager(const QString &rootPath, QObject *parent)
    : QObject(parent)
    , m_rootPath(rootPath)
{
    QDir().mkpath(m_rootPath);
}

AssetManager::~AssetManager() = default;

AssetManager::StoreResult AssetManager::storeAsset(const QByteArray &bytes)
{
    StoreResult result;
    result.hash = computeHash(bytes);
    const QString finalPath = assetPath(result.hash);

    // An existing file is the asset unless its size shows an interrupted or
    // damaged write; such a file is replaced, since it would otherwise stand
    // for its hash for good.
    const QFileInfo existing(finalPath);
    if (existing.isFile() && existing.size() == bytes.size())
        return result;

    const QString folder = existing.absolutePath();
    QDir().mkpath(folder);
    const QString tempPath = folder + QStringLiteral("/.tmp_") + QUuid::createUuid().toString(QUuid::WithBraces);

    QFile temp(tempPath);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qWarning() << "AssetManager: Failed to open temp file for writing:" << tempPath;
        return result;
    }
    const bool written = temp.write(bytes) == bytes.size() && syncFile(temp);
    temp.close();
    if (!written || temp.error() != QFileDevice::NoError) {
        qWarning() << "AssetManager: Failed to write temp file:" << tempPath << temp.errorString();
        QFile::remove(tempPath);
        return result;
    }

    if (!replaceFile(tempPath, finalPath)) {
        qWarning() << "AssetManager: Failed to rename temp file to final path:" << finalPath;
        QFile::remove(tempPath);
        return result;
    }
    if (!syncFolder(folder))
        qWarning() << "AssetManager: Failed to sync asset folder:" << folder;
    result.newlyWritten = true;
    return result;
}

QString AssetManager::computeHash(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool AssetManager::isValidHash(const QString &hash)
{
    if (hash.size() != 64)
        return false;
    for (const QChar c : hash) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

QString AssetManager::relativePath(const QString &hash)
{
    if (!isValidHash(hash))
        return QString();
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

bool AssetManager::ensureDirectory(const QString &path) { return QDir().mkpath(path); }

QPixmap AssetManager::cachedPixmap(const QString &hash) const { return m_pixmapCache.value(hash); }

void AssetManager::cachePixmap(const QString &hash, const QPixmap &pixmap)
{
    if (!isValidHash(hash) || pixmap.isNull())
        return;
    if (m_pixmapCache.size() > PixmapCacheLimit)
        m_pixmapCache.clear();
    m_pixmapCache.insert(hash, pixmap);
}

void AssetManager::clearCache() { m_pixmapCache.clear(); }
