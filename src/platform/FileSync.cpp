// SPDX-License-Identifier: MIT
#include "platform/FileSync.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <filesystem>
#include <system_error>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace FileSync {

bool flushToDisk(QFile &file, QString *error)
{
    // Qt's flush only hands its buffer to the kernel, and fsync on the same descriptor then forces
    // the kernel's copy to the device. Both are needed, in this order, or bytes still in Qt's
    // buffer would be missed.
    if (!file.flush()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (::fsync(file.handle()) != 0) {
        if (error)
            *error = qt_error_string(errno);
        return false;
    }
    return true;
}

bool writeAll(QFileDevice &file, const char *data, qint64 size, QString *error)
{
    const auto fail = [&file, error] {
        if (error)
            *error = file.errorString();
        return false;
    };
    while (size > 0) {
        const qint64 written = file.write(data, size);
        // A write returning 0 or -1 took nothing, so looping again would spin forever; errorString
        // then gives the reason.
        if (written <= 0)
            return fail();
        data += written;
        size -= written;
    }
    // A flush that wrote part of the buffer fails without a reason: flush
    // again while that makes progress, until the system gives its own.
    qint64 left = file.bytesToWrite();
    while (!file.flush()) {
        const qint64 now = file.bytesToWrite();
        // Trace: 1000 bytes buffered, a failing flush leaves 400, so left becomes 400 and it tries
        // again. If the next failing flush still leaves 400, or 0, the loop stops with the error.
        if (now == 0 || now >= left)
            return fail();
        left = now;
    }
    return true;
}

bool writeAll(QFileDevice &file, const QByteArray &bytes, QString *error)
{
    return writeAll(file, bytes.constData(), bytes.size(), error);
}

bool writeAll(
    QFileDevice &file, const char *data, qint64 size, QString *error, const std::function<void(qint64 bytes)> &answered)
{
    while (size > 0) {
        // Example: 600 KiB goes in calls of 256, 256 and 88 KiB, and answered hears each part only
        // after it was written.
        const qint64 part = qMin(size, CallBytes);
        if (!writeAll(file, data, part, error))
            return false;
        if (answered)
            answered(part);
        data += part;
        size -= part;
    }
    return true;
}

bool syncFolder(const QString &folder)
{
    // O_DIRECTORY makes open refuse anything but a folder. fsync on the folder's own descriptor
    // writes its entries, which is what keeps a rename inside it.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    // The error_code overload reports failure in error instead of throwing.
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
        std::filesystem::path(QFile::encodeName(to).toStdString()), error);
    return !error;
}

} // namespace FileSync
