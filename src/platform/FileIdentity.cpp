// SPDX-License-Identifier: MIT
#include "platform/FileIdentity.h"

#include <QFile>
#include <QString>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

FileIdentity FileIdentity::of(const QString &path)
{
    FileIdentity identity;
#ifdef Q_OS_UNIX
    struct stat info;
    // An empty path or a failed stat leaves the identity invalid. stat follows symbolic links, so
    // a link and the file it leads to get the same device and number.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return identity;
    identity.m_device = quint64(info.st_dev);
    identity.m_number = quint64(info.st_ino);
    identity.m_valid = true;
#else
    Q_UNUSED(path);
#endif
    return identity;
}
