// SPDX-License-Identifier: MIT
#include "items/DownloadedFiles.h"

#include <QFile>
#include <QHash>

namespace {

QHash<QString, int> &claims()
{
    // Path to the number of items showing that file; an entry at 0 was added but no item has
    // claimed it yet, or every item has released it.
    static QHash<QString, int> byPath;
    return byPath;
}

void remove(const QString &path)
{
    // Dropping the entry as well as the file makes later claim calls on this path return false.
    claims().remove(path);
    QFile::remove(path);
}

} // namespace

void DownloadedFiles::add(const QString &path)
{
    // Adding a path that is already present resets its count to 0.
    if (!path.isEmpty())
        claims().insert(path, 0);
}

bool DownloadedFiles::contains(const QString &path) { return claims().contains(path); }

bool DownloadedFiles::claim(const QString &path)
{
    const auto found = claims().find(path);
    if (found == claims().end())
        return false;
    ++found.value();
    return true;
}

void DownloadedFiles::release(const QString &path)
{
    const auto found = claims().find(path);
    // Releasing an unknown path does nothing.
    if (found != claims().end() && --found.value() <= 0)
        remove(path);
}

void DownloadedFiles::dropIfUnclaimed(const QString &path)
{
    const auto found = claims().constFind(path);
    // A file that any item still claims stays on disk.
    if (found != claims().cend() && found.value() <= 0)
        remove(path);
}
