// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The user's own small files in the application data folder (settings.json,
// profile.json, identity.json), read whole at start-up. A file that is no
// regular file, or larger than any such file can honestly be, is damaged: it
// is refused without being read, so that neither a huge file nor a FIFO or a
// device in its place can hold the start or fill the memory.
namespace UserFile {

// The largest user file that is read. Real ones stay far below: ten recent
// paths, the trust lists of hundreds of boards or a profile take some KiB.
// 4 MiB still parses in a few milliseconds on the GUI thread.
constexpr qint64 MaxBytes = 4 * 1024 * 1024;

enum class Status {
    // Nothing at the path (a first run), or a folder.
    Missing,
    // Something is there that must not be read: kept aside by the caller.
    Damaged,
    Read,
};

struct Contents
{
    Status status = Status::Missing;
    // The whole file, when read.
    QByteArray bytes;
    // Why the file is damaged.
    QString error;
};

// Reads the whole file when it is a regular file of at most MaxBytes. The
// size is checked on the opened file, and no more than MaxBytes + 1 bytes are
// ever read, whatever the file claimed.
Contents read(const QString &path);

} // namespace UserFile
