// SPDX-License-Identifier: MIT
#include "platform/HeapPages.h"

#include <climits>
#include <cstdlib>

#include <unistd.h>
#if defined(__GLIBC__)
#include <sys/auxv.h>
#endif

namespace {

const char *const TunablesVariable = "GLIBC_TUNABLES";
// Set only across the start again: the tunables the program was given,
// after a '=' ("=value"), or "-" when it was given none. Its presence also
// ends the starting: the C library drops tunables it will not take (from a
// program with raised privileges, say), and the request may not be seen
// again.
const char *const GivenVariable = "VESK_GIVEN_GLIBC_TUNABLES";
const QByteArray HugePagesTunable = QByteArrayLiteral("glibc.malloc.hugetlb");

void restoreTunables(const char *given)
{
    if (given && given[0] == '=')
        ::setenv(TunablesVariable, given + 1, 1);
    else
        ::unsetenv(TunablesVariable);
}

} // namespace

QByteArray HeapPages::tunablesAskingForHugePages(const QByteArray &current)
{
    if (current.contains(HugePagesTunable))
        return current;
    const QByteArray request = HugePagesTunable + "=1";
    return current.isEmpty() ? request : current + ':' + request;
}

void HeapPages::askForHugePages(char **argv)
{
#if defined(__GLIBC__)
    if (const char *given = std::getenv(GivenVariable)) {
        restoreTunables(given);
        ::unsetenv(GivenVariable);
        return;
    }
    // With raised privileges the tunables are not for this program to set;
    // without a loader base the program was started through the loader by
    // hand, and the file below is the loader, not the program.
    if (!argv || !argv[0] || ::getauxval(AT_SECURE) != 0 || ::getauxval(AT_BASE) == 0)
        return;
    const char *value = std::getenv(TunablesVariable);
    const QByteArray current = value ? QByteArray(value) : QByteArray();
    const QByteArray wanted = tunablesAskingForHugePages(current);
    if (wanted == current)
        return;
    // The program's file by its own name, so that the process keeps its
    // name (as /proc/self/exe it would be called "exe").
    char file[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", file, sizeof(file) - 1);
    if (length <= 0)
        return;
    file[length] = '\0';
    const QByteArray given = value ? '=' + current : QByteArray("-");
    if (::setenv(GivenVariable, given.constData(), 1) != 0)
        return;
    if (::setenv(TunablesVariable, wanted.constData(), 1) == 0)
        ::execv(file, argv);
    // Not started again: the program runs as it is, and the environment it
    // hands on stays as it was.
    restoreTunables(given.constData());
    ::unsetenv(GivenVariable);
#else
    Q_UNUSED(argv);
#endif
}
