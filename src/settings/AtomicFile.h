// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Whole-file writes that never leave a truncated file behind: the bytes go to a
// temporary file beside the target, are flushed to the disk and then renamed
// over the target. On any failure the previous file stays as it was.
namespace AtomicFile {

// Returns false (and sets errorString when given) when the file could not be
// written completely; the target is then unchanged.
bool write(const QString &path, const QByteArray &data, QString *errorString = nullptr);

} // namespace AtomicFile
