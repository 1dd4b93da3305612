// SPDX-License-Identifier: MIT
#include "platform/TerminationSignal.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe the handler writes into: [0] read by the notifier, [1] written.
int s_pipe[2] = { -1, -1 };
// The SIGTERM handling in force before the constructor, which the destructor puts back.
struct sigaction s_previous;

void onTerminate(int)
{
    // write may change errno while the interrupted code depends on it, so the handler restores it
    // before returning.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost.
    [[maybe_unused]] const ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignal::TerminationSignal(QObject *parent)
    : QObject(parent)
{
    // The pipe belongs to the whole process: while one object holds it, a second gets no notifier
    // and no handler and stays inactive.
    if (s_pipe[0] >= 0) {
        qWarning() << "TerminationSignal: SIGTERM is caught already";
        return;
    }
    // Both ends are non-blocking: the handler never stalls on a full pipe, and the drain loop in
    // onReadable stops at an empty one instead of blocking the event loop.
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "TerminationSignal: Cannot make a pipe; SIGTERM ends the program on the spot";
        s_pipe[0] = s_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignal::onReadable);

    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls the signal interrupted instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, &s_previous) != 0) {
        qWarning() << "TerminationSignal: Cannot catch SIGTERM; it ends the program on the spot";
        return;
    }
    m_active = true;
}

TerminationSignal::~TerminationSignal()
{
    if (m_active)
        ::sigaction(SIGTERM, &s_previous, nullptr);
    if (m_notifier) {
        delete m_notifier;
        ::close(s_pipe[0]);
        ::close(s_pipe[1]);
        s_pipe[0] = s_pipe[1] = -1;
    }
}

void TerminationSignal::onReadable()
{
    char bytes[64];
    bool any = false;
    while (::read(s_pipe[0], bytes, sizeof bytes) > 0)
        any = true;
    if (any)
        Q_EMIT received();
}
