// SPDX-License-Identifier: MIT
#include "platform/FileSync.h"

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

bool syncFolder(const QString &folder)
{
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
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(from).toStdString()),
                            std::filesystem::path(QFile::encodeName(to).toStdString()), error);
    return !error;
}

} // namespace FileSync
