// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// Keeps a file that could not be read out of the way without losing it, so
// that writing a fresh one never destroys what the user may still recover.
namespace DamagedFile {

// Renames the file to its own name plus ".damaged-" and the local time
// ("yyyyMMdd-HHmmss"), with "-2", "-3", ... when that name is taken. Returns
// the new path, or an empty text when the file could not be moved.
QString setAside(const QString &path);

} // namespace DamagedFile
