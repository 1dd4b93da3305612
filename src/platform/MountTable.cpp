// SPDX-License-Identifier: MIT
#include "platform/MountTable.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace MountTable {

namespace {

// The table of the process's own mount namespace.
constexpr char TablePath[] = "/proc/self/mountinfo";

// A mount point as the table writes it: space, tab, newline and backslash
// as three octal digits after a backslash.
QString unescaped(const QByteArray &field)
{
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const auto isOctal = [&field](qsizetype at) { return field.at(at) >= '0' && field.at(at) <= '7'; };
        if (field.at(i) == '\\' && i + 3 < field.size() && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            bytes.append(
                char(((field.at(i + 1) - '0') << 6) | ((field.at(i + 2) - '0') << 3) | (field.at(i + 3) - '0')));
            i += 3;
        } else {
            bytes.append(field.at(i));
        }
    }
    return QFile::decodeName(bytes);
}

// The table as read last, and a descriptor on it that tells when it changed
// since (the system marks it for poll as soon as a mount comes or goes).
struct Table
{
    QMutex mutex;
    int watched = -1;
    QStringList mountPoints;
};

Table &table()
{
    static Table *kept = new Table;
    return *kept;
}

QByteArray readAll(int descriptor)
{
    QByteArray bytes;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(descriptor, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        bytes.append(chunk, qsizetype(got));
    }
}

// Reads the table anew when it is not read yet or has changed since; the
// table's mutex held.
void refresh(Table &kept)
{
    if (kept.watched >= 0) {
        pollfd watch { kept.watched, POLLPRI, 0 };
        if (::poll(&watch, 1, 0) <= 0 || (watch.revents & (POLLPRI | POLLERR)) == 0)
            return;
        ::close(kept.watched);
        kept.watched = -1;
    }
    // A fresh descriptor is marked by changes made after it was opened: one
    // that comes while it is read is seen at the next look.
    const int descriptor = ::open(TablePath, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        kept.mountPoints.clear();
        return;
    }
    kept.mountPoints = mountPointsIn(readAll(descriptor));
    kept.watched = descriptor;
}

} // namespace

QStringList mountPointsIn(const QByteArray &table)
{
    // "id parent major:minor root mount-point options ...": the fifth field.
    QStringList points;
    for (const QByteArray &line : table.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() >= 5 && fields.at(4).startsWith('/'))
            points.append(unescaped(fields.at(4)));
    }
    return points;
}

QString longestMountOf(const QStringList &mountPoints, const QString &absolutePath)
{
    QString longest = QStringLiteral("/");
    for (const QString &point : mountPoints) {
        const QString folder = point.endsWith(QLatin1Char('/')) ? point : point + QLatin1Char('/');
        const bool within = absolutePath == point || absolutePath.startsWith(folder);
        if (within && point.size() > longest.size())
            longest = point;
    }
    return longest;
}

QString mountOf(const QString &path)
{
    // Made whole and plain by its text alone: ".." taken off as written.
    const QString absolute
        = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    Table &kept = table();
    QMutexLocker lock(&kept.mutex);
    refresh(kept);
    return longestMountOf(kept.mountPoints, absolute);
}

} // namespace MountTable
