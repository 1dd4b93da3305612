// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <functional>

class QByteArray;
class QFile;
class QFileDevice;
class QString;

// Durable file writes: forcing written bytes to the storage device and making
// a rename survive a crash. On Windows this is FlushFileBuffers; here fsync.
namespace FileSync {

// Flushes Qt's buffer and forces the file's bytes to the device. On failure
// error (when given) says why, in the system's words.
bool flushToDisk(QFile &file, QString *error = nullptr);

// Writes every byte and flushes Qt's buffer. The system may take only part
// of a write (a full disk takes what still fits) without saying why: the
// rest is then written again until it is taken or refused, so a failure
// comes with the system's reason ("No space left on device"), put in error
// when given.
bool writeAll(QFileDevice &file, const char *data, qint64 size, QString *error = nullptr);
bool writeAll(QFileDevice &file, const QByteArray &bytes, QString *error = nullptr);

// The most one write hands the system at a time where the caller counts the
// answers: a medium that takes 300 KB/s returns each such call within a
// second, where a call of megabytes would go silent for as long as the
// whole block takes.
constexpr qint64 CallBytes = 256 * 1024;
// The same, in calls of at most CallBytes, telling answered the bytes of
// each call once it has returned.
bool writeAll(QFileDevice &file, const char *data, qint64 size, QString *error,
    const std::function<void(qint64 bytes)> &answered);

// Makes renames inside the folder durable (a no-op where the system does it itself).
bool syncFolder(const QString &folder);

// Renames from over to as one step, replacing an existing file.
bool replaceFile(const QString &from, const QString &to);

} // namespace FileSync
