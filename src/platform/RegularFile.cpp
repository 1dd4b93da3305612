// SPDX-License-Identifier: MIT
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace RegularFile {

namespace {

// Always false, so callers can store a reason and return in one statement.
bool refuse(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return false;
}

} // namespace

bool open(QFile &file, const QString &path, QString *error, QIODevice::OpenMode flags)
{
    const QString notRegular = QStringLiteral("not a regular file");
#ifdef Q_OS_UNIX
    // Without blocking, and refused by the type of what was opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return refuse(error, qt_error_string(errno));
    // fstat looks at the descriptor, so the type checked is that of the object actually opened,
    // not of whatever the path names later.
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        // The message is taken before close, which may change errno.
        const QString why = qt_error_string(errno);
        ::close(fd);
        return refuse(error, why);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return refuse(error, notRegular);
    }
    // With AutoCloseHandle the QFile closes the descriptor when the file is closed.
    if (!file.open(fd, QIODevice::ReadOnly | flags, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(error, file.errorString());
    }
    return true;
#else
    // Without descriptors, the type is checked on the path before the open and, through
    // isSequential, on the opened file after it.
    if (QFileInfo::exists(path) && !QFileInfo(path).isFile())
        return refuse(error, notRegular);
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | flags))
        return refuse(error, file.errorString());
    if (file.isSequential()) {
        file.close();
        return refuse(error, notRegular);
    }
    return true;
#endif
}

QString openedPath(const QFile &file, const QString &path)
{
#ifdef Q_OS_LINUX
    // On Linux /proc/self/fd/N names the open descriptor itself; when it is absent, as without
    // /proc, the plain path is returned.
    const QString own = QStringLiteral("/proc/self/fd/%1").arg(file.handle());
    if (file.handle() >= 0 && QFileInfo::exists(own))
        return own;
#else
    Q_UNUSED(file);
#endif
    return path;
}

} // namespace RegularFile
