// SPDX-License-Identifier: MIT
#include "settings/AtomicFile.h"

#include "platform/FileSync.h"

#include <QSaveFile>

namespace AtomicFile {

bool write(const QString &path, const QByteArray &data, QString *errorString, Access access)
{
    return write(path, data, errorString, access, {});
}

bool write(const QString &path, const QByteArray &data, QString *errorString, Access access,
    const std::function<void(qint64 bytes)> &wrote)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (errorString)
            *errorString = file.errorString();
        return false;
    }
    // Set on the temporary file before any byte is written, so the content
    // is never readable by others, not even for a moment.
    if (access == Access::OwnerOnly && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (errorString)
            *errorString = file.errorString();
        file.cancelWriting();
        return false;
    }
    // Small writes wait in the file's buffer, and commit() does not notice
    // when flushing them fails (a full disk): flush first and check. A full
    // disk may take part of a write without a reason; writeAll gets it.
    const qint64 step = wrote ? StepBytes : qMax<qint64>(data.size(), 1);
    for (qint64 at = 0; at < data.size(); at += step) {
        const qint64 size = qMin(step, data.size() - at);
        if (!FileSync::writeAll(file, data.constData() + at, size, errorString)) {
            file.cancelWriting();
            return false;
        }
        if (wrote)
            wrote(size);
    }
    if (data.isEmpty() && !FileSync::writeAll(file, data, errorString)) {
        file.cancelWriting();
        return false;
    }
    // commit() syncs to the disk and renames over the target.
    if (!file.commit()) {
        if (errorString)
            *errorString = file.errorString();
        return false;
    }
    return true;
}

} // namespace AtomicFile
