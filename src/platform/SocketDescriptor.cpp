// SPDX-License-Identifier: MIT
#include "platform/SocketDescriptor.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace SocketDescriptor {

qintptr duplicate(qintptr socket)
{
#ifdef Q_OS_UNIX
    // F_DUPFD_CLOEXEC sets close-on-exec in the same call that duplicates, and fcntl answers -1
    // when the process has no descriptor left.
    return ::fcntl(int(socket), F_DUPFD_CLOEXEC, 0);
#else
    Q_UNUSED(socket);
    return -1;
#endif
}

void close(qintptr descriptor)
{
#ifdef Q_OS_UNIX
    ::close(int(descriptor));
#else
    Q_UNUSED(descriptor);
#endif
}

} // namespace SocketDescriptor
