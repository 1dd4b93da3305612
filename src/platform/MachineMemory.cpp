// SPDX-License-Identifier: MIT
#include "platform/MachineMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace {

// A version 1 group without a limit states the largest page-aligned number;
// anything from an exbibyte up is taken for that.
constexpr qint64 NoLimitFrom = qint64(1) << 60;

QByteArray readSmallFile(const QString &path)
{
    // The files of /proc and /sys are small and answer at once.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    // At most 64 KiB is read. A file that cannot be opened gives empty bytes, which parseLimit
    // turns into 0, meaning no bound.
    return file.read(64 * 1024);
}

// The smaller of two bounds, 0 standing for none.
qint64 tighter(qint64 a, qint64 b)
{
    // Example: tighter(0, 8 GiB) is 8 GiB, and tighter(16 GiB, 8 GiB) is 8 GiB.
    if (a <= 0)
        return b;
    if (b <= 0)
        return a;
    return std::min(a, b);
}

qint64 resourceLimit(int resource)
{
    struct rlimit limit
    {
    };
    // An unlimited limit, or one that cannot be read, counts as no bound.
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    // A limit beyond qint64's range would turn negative when cast, so it counts as none as well.
    if (limit.rlim_cur >= rlim_t(std::numeric_limits<qint64>::max()))
        return 0;
    return qint64(limit.rlim_cur);
}

qint64 physicalBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    // Number of pages times page size; 0 when sysconf cannot tell either.
    return qint64(pages) * qint64(pageSize);
}

} // namespace

qint64 MachineMemory::parseLimit(const QByteArray &text)
{
    bool ok = false;
    // trimmed drops the trailing newline. "max" does not parse, so ok stays false and the result
    // is 0.
    const qint64 bytes = text.trimmed().toLongLong(&ok);
    if (!ok || bytes <= 0 || bytes >= NoLimitFrom)
        return 0;
    return bytes;
}

QString MachineMemory::groupPath(const QByteArray &procCgroup, const QString &controller)
{
    const QList<QByteArray> lines = procCgroup.split('\n');
    for (const QByteArray &line : lines) {
        // hierarchy-id:controllers:path; the path may hold colons itself.
        const qsizetype first = line.indexOf(':');
        // Example: "4:memory:/user.slice" gives first 1 and second 8, so controllers is "memory"
        // and path is "/user.slice".
        const qsizetype second = first < 0 ? -1 : line.indexOf(':', first + 1);
        if (second < 0)
            continue;
        const QByteArray controllers = line.mid(first + 1, second - first - 1);
        const QString path = QString::fromUtf8(line.mid(second + 1));
        if (controller.isEmpty()) {
            // The version 2 line has hierarchy 0 and an empty controller list: "0::/path".
            if (line.startsWith("0:") && controllers.isEmpty())
                return path;
            continue;
        }
        const QList<QByteArray> names = controllers.split(',');
        // A version 1 line may name several controllers, as in "3:cpu,cpuacct:/x", so each name is
        // compared whole.
        if (names.contains(controller.toUtf8()))
            return path;
    }
    return QString();
}

qint64 MachineMemory::groupLimit(const QString &root, const QString &group, const QString &limitFile)
{
    // An empty or relative group gives 0 (no bound), so the walk below never climbs from a path
    // that is not absolute.
    if (group.isEmpty() || !group.startsWith(QLatin1Char('/')))
        return 0;
    // The group's own limit and those of the groups above it all hold.
    qint64 limit = 0;
    QString path = group;
    while (true) {
        const QString folder = path == QLatin1String("/") ? root : root + path;
        limit = tighter(limit, parseLimit(readSmallFile(folder + QLatin1Char('/') + limitFile)));
        if (path == QLatin1String("/"))
            break;
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // Trace for "/a/b": reads root/a/b, then root/a (slash at 2), then root itself once slash
        // is 0 and path becomes "/", then stops.
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
    return limit;
}

qint64 MachineMemory::usableBytes()
{
    qint64 usable = physicalBytes();
    const QByteArray groups = readSmallFile(QStringLiteral("/proc/self/cgroup"));
    // Version 2 sits at /sys/fs/cgroup, or at /sys/fs/cgroup/unified in the hybrid layout. Reads
    // from the one that is absent come back empty and bound nothing, so asking both is harmless.
    usable = tighter(usable,
        groupLimit(QStringLiteral("/sys/fs/cgroup"), groupPath(groups, QString()), QStringLiteral("memory.max")));
    usable = tighter(usable,
        groupLimit(
            QStringLiteral("/sys/fs/cgroup/unified"), groupPath(groups, QString()), QStringLiteral("memory.max")));
    usable = tighter(usable,
        groupLimit(QStringLiteral("/sys/fs/cgroup/memory"), groupPath(groups, QStringLiteral("memory")),
            QStringLiteral("memory.limit_in_bytes")));
    // The address-space and data limits bound the heap as well.
    usable = tighter(usable, resourceLimit(RLIMIT_AS));
    usable = tighter(usable, resourceLimit(RLIMIT_DATA));
    return usable;
}
