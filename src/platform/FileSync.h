// SPDX-License-Identifier: MIT
#pragma once

class QFile;
class QString;

// Durable file writes: forcing written bytes to the storage device and making
// a rename survive a crash. On Windows this is FlushFileBuffers; here fsync.
namespace FileSync {

// Flushes Qt's buffer and forces the file's bytes to the device. On failure
// error (when given) says why, in the system's words.
bool flushToDisk(QFile &file, QString *error = nullptr);

// Makes renames inside the folder durable (a no-op where the system does it itself).
bool syncFolder(const QString &folder);

// Renames from over to as one step, replacing an existing file.
bool replaceFile(const QString &from, const QString &to);

} // namespace FileSync
