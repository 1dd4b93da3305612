// SPDX-License-Identifier: MIT
#pragma once

#include <QIODevice>

class QFile;
class QString;

// Opening files that the program reads whole or seeks in, without trusting
// what lies at the path: a FIFO, a device or a folder there could block the
// open or never end.
namespace RegularFile {

// Opens the file read-only when it is a regular file (a link to one counts);
// false for anything else or when it cannot be opened, with the reason in
// error when given. The open itself never blocks, so a FIFO put there after
// any check cannot hold it. Flags may add to QIODevice::ReadOnly
// (QIODevice::Unbuffered, say).
bool open(QFile &file, const QString &path, QString *error = nullptr, QIODevice::OpenMode flags = {});

// A path that names the very file opened above (the same file, whatever has
// been put at its path since), for readers that take a path only: the
// descriptor's own where the system has one, the path itself elsewhere.
// Valid while the file stays open.
QString openedPath(const QFile &file, const QString &path);

} // namespace RegularFile
