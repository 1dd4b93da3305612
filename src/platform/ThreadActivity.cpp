// SPDX-License-Identifier: MIT
#include "platform/ThreadActivity.h"

#include <QByteArray>
#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>

namespace ThreadActivity {

namespace {

QByteArray readSmall(const QByteArray &path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.read(512);
}

} // namespace

qint64 currentThread() { return qint64(::syscall(SYS_gettid)); }

Sample sample(qint64 thread)
{
    Sample seen;
    if (thread <= 0)
        return seen;
    const QByteArray task = "/proc/self/task/" + QByteArray::number(thread);
    // The state follows the name, which is in parentheses and may hold any
    // character: it is the first field after the last ')'.
    const QByteArray stat = readSmall(task + "/stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= stat.size())
        return seen;
    seen.runnable = stat.at(nameEnd + 2) == 'R';
    // "time on a processor, time waiting for one, slices", in nanoseconds.
    const QList<QByteArray> times = readSmall(task + "/schedstat").trimmed().split(' ');
    if (times.size() >= 2) {
        bool ran = false;
        bool waited = false;
        const quint64 onProcessor = times.at(0).toULongLong(&ran);
        const quint64 waiting = times.at(1).toULongLong(&waited);
        if (ran && waited)
            seen.ranNs = onProcessor + waiting;
    } else {
        // Without scheduler statistics: user and system time, in ticks.
        const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
        if (fields.size() > 12)
            seen.ranNs = fields.at(11).toULongLong() + fields.at(12).toULongLong();
    }
    seen.known = true;
    return seen;
}

} // namespace ThreadActivity
