// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Which file system a path lies on, told from the path alone: nothing asks
// the file, or a folder on its way, which a share that stopped answering
// would hold. The process's mount table is read once, and again whenever
// the system says it changed (a share mounted or gone); a path lies on the
// mount whose mount point is its longest leading folder. Links on the way
// are taken as they are written, not followed. Thread-safe.
namespace MountTable {

// The mount point of the file system path lies on: "/" when the table tells
// nothing better (or cannot be read). A relative path is taken from the
// current folder.
QString mountOf(const QString &path);

// The mount points a mount table lists (in the layout of
// /proc/self/mountinfo), in its order.
QStringList mountPointsIn(const QByteArray &table);

// The longest of mountPoints that absolutePath lies within; "/" when none.
QString longestMountOf(const QStringList &mountPoints, const QString &absolutePath);

} // namespace MountTable
