// SPDX-License-Identifier: MIT
// Asks for its heap in huge pages as the program does, first thing in main,
// and writes what the test checks, one "key value" line each: every start
// of main with the tunables it was started with ("start <pid> <tunables>",
// so a start again shows as a second line with the same process), the
// tunables it hands on, its process name, its arguments, and a line read
// from its standard input.
#include "platform/HeapPages.h"

#include <QByteArray>
#include <QFile>

#include <cstdlib>
#include <iostream>
#include <string>

#include <unistd.h>

namespace {

void say(const QByteArray &key, const QByteArray &value)
{
    const QByteArray line = key + ' ' + value + '\n';
    // Unbuffered: a start again must not lose or repeat what was said.
    if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) != line.size())
        std::_Exit(3);
}

QByteArray readProcFile(const char *name)
{
    QFile file(QString::fromLatin1(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

int main(int argc, char *argv[])
{
    const char *startedWith = std::getenv("GLIBC_TUNABLES");
    say("start", QByteArray::number(qint64(::getpid())) + ' ' + (startedWith ? startedWith : "(none)"));
    HeapPages::askForHugePages(argv);

    const char *handsOn = std::getenv("GLIBC_TUNABLES");
    say("hands-on", handsOn ? QByteArray(handsOn) : QByteArray("(none)"));
    const char *marker = std::getenv("VESK_GIVEN_GLIBC_TUNABLES");
    say("marker", marker ? QByteArray(marker) : QByteArray("(none)"));
    say("name", readProcFile("/proc/self/comm").trimmed());
    for (int i = 1; i < argc; ++i)
        say("arg", '[' + QByteArray(argv[i]) + ']');
    std::string line;
    std::getline(std::cin, line);
    say("input", QByteArray::fromStdString(line));
    return 0;
}
