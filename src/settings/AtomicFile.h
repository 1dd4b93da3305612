// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Whole-file writes that never leave a truncated file behind: the bytes go to a
// temporary file beside the target, are flushed to the disk and then renamed
// over the target. On any failure the previous file stays as it was.
namespace AtomicFile {

// Who may read the written file.
enum class Access {
    // A new file follows the process's file-creation mask; a replaced one
    // keeps its permissions.
    Default,
    // Read and write for the owner only (mode 0600), also when replacing a
    // file that others could read: for files that are the user's business.
    OwnerOnly,
};

// Returns false (and sets errorString when given) when the file could not be
// written completely; the target is then unchanged.
bool write(
    const QString &path, const QByteArray &data, QString *errorString = nullptr, Access access = Access::Default);

// The same, written a step (StepBytes) at a time, telling each step's bytes
// once the system took them: a slow disk is seen to take them.
constexpr qint64 StepBytes = qint64(1) << 20;
bool write(const QString &path, const QByteArray &data, QString *errorString, Access access,
    const std::function<void(qint64 bytes)> &wrote);

} // namespace AtomicFile
