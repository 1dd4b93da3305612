// SPDX-License-Identifier: MIT
#include "platform/PrivateFolder.h"

#include "platform/Logging.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <unistd.h>

namespace {

// Shared by lockPath and removeLeftovers, which chops it off a lock file's path to find its
// folder.
const QString LockSuffix = QStringLiteral(".lock");

} // namespace

PrivateFolder::PrivateFolder(const QString &parent, const QString &prefix)
    : m_path(parent + QLatin1Char('/') + prefix + QUuid::createUuid().toString(QUuid::WithBraces))
{
    // The result is not checked. A parent that cannot be made shows up as mkdir failing below.
    QDir().mkpath(parent);
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Age alone never makes this lock stale, so a long-running copy keeps its lock however old the
    // file gets.
    m_lock->setStaleLockTime(0);
    // Does not wait. A failed lock is only warned about, and the folder is still made.
    if (!m_lock->tryLock(0))
        qWarning() << "PrivateFolder: Failed to lock folder:" << m_path;
    // Its content is the user's private data: only its owner may read it.
    m_valid = QDir().mkdir(m_path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Validity rests on mkdir alone, not on the lock.
    if (!m_valid)
        qWarning() << "PrivateFolder: Failed to create folder:" << m_path;
}

PrivateFolder::~PrivateFolder()
{
    // A folder this object could not make is not removed, so nothing else at that path is touched.
    if (m_valid)
        QDir(m_path).removeRecursively();
    // Only once the folder is gone: unlocking removes the lock file.
    m_lock.reset();
}

QString PrivateFolder::lockPath() const { return m_path + LockSuffix; }

QString PrivateFolder::cacheRoot()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    // mkpath also answers true when the folder already exists.
    if (!cache.isEmpty() && QDir().mkpath(cache))
        return cache;
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

int PrivateFolder::removeLeftovers(const QString &parent, const QString &prefix, qint64 unlockedAgeSeconds)
{
    if (parent.isEmpty() || prefix.isEmpty())
        return 0;
    // The prefix is escaped so its characters match literally. Group 1 captures ".lock" and is
    // empty for a folder's own name.
    const QRegularExpression ownName(QStringLiteral("^%1\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-"
                                                    "[0-9a-f]{12}\\}(\\.lock)?$")
                                         .arg(QRegularExpression::escape(prefix)));
    // Hidden and System make names starting with a dot and broken links show up too.
    const QFileInfoList found = QDir(parent).entryInfoList({ prefix + QStringLiteral("{*") },
        QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    const QDateTime unlockedCutoff = QDateTime::currentDateTime().addSecs(-unlockedAgeSeconds);
    int removed = 0;
    for (const QFileInfo &entry : found) {
        const QRegularExpressionMatch match = ownName.match(entry.fileName());
        // Only our own folders, and never through a link to somewhere else.
        if (!match.hasMatch() || entry.isSymLink() || entry.ownerId() != uint(::getuid()))
            continue;
        const bool isLock = match.capturedLength(1) > 0;
        // A lock name that is a folder, or a folder name that is a file, is left alone.
        if (isLock ? !entry.isFile() : !entry.isDir())
            continue;
        const QString folder = isLock ? entry.filePath().chopped(LockSuffix.size()) : entry.filePath();
        const QFileInfo folderInfo(folder);
        if (isLock && folderInfo.exists())
            continue; // dealt with through its folder
        // A folder without a lock file is kept while it is young. With unlockedAgeSeconds 3600,
        // one last changed ten minutes ago stays.
        if (!isLock && !QFileInfo::exists(folder + LockSuffix) && folderInfo.lastModified() > unlockedCutoff)
            continue;
        // Held by a running copy (this one included): not ours to remove.
        QLockFile lock(folder + LockSuffix);
        // tryLock succeeds when no lock file exists or its holder is no longer running. Otherwise
        // a live copy holds the lock.
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            continue;
        if (!isLock) {
            qCDebug(lcVesk) << "PrivateFolder: Removing folder left behind:" << folder;
            if (QDir(folder).removeRecursively())
                ++removed;
        }
        // Unlocking removes the lock file: that of a removed folder, an orphan lock, or one just
        // made for an unlocked folder.
        lock.unlock();
    }
    // Counts folders only. Orphan lock files removed are not included.
    return removed;
}
