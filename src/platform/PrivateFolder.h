// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <memory>

class QLockFile;

// A folder of this program's own that only its owner may read, named
// "<parent>/<prefix>{uuid}", held by the lock file "<folder>.lock" for as
// long as this object lives and removed with everything in it when it goes.
// A folder whose lock no running copy of the program holds any more (left
// behind by a crash or a kill) is removed by removeLeftovers, so that even a
// run that ended without cleaning up leaves nothing for good.
//
// Where such folders go: the per-user cache folder (cacheRoot), which costs
// disk, unlike a temporary folder that is often kept in memory (tmpfs).
//
// Any thread; one object is used by one thread at a time.
class PrivateFolder
{
public:
    // Makes the folder under parent (made with its parents when missing),
    // its lock taken before the folder exists, so that another copy of the
    // program never finds the folder of a running one without its lock. Check
    // isValid: the folder may not be makeable.
    PrivateFolder(const QString &parent, const QString &prefix);
    // Removes the folder with everything in it, then its lock.
    ~PrivateFolder();

    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    bool isValid() const { return m_valid; }
    QString path() const { return m_path; }
    // The lock file that holds the folder.
    QString lockPath() const;

    // The per-user cache folder of the program (QStandardPaths::CacheLocation),
    // made when missing; the temporary folder when there is none.
    static QString cacheRoot();

    // Removes the folders "<prefix>{uuid}" under parent, with their lock
    // files, that no running copy of the program holds: those with a lock
    // file nobody holds at once, those without one (made by a version that
    // made none) once nothing in them changed for unlockedAgeSeconds. Only
    // the user's own folders, never through a link. Lock files without
    // their folder go too. Returns how many folders were removed.
    static int removeLeftovers(const QString &parent, const QString &prefix, qint64 unlockedAgeSeconds);

private:
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_valid = false;
};
