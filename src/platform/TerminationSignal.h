// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGTERM (a session that logs out, a service manager, a plain kill)
// into a Qt signal: from construction on, each SIGTERM the process receives
// emits received() on the thread this object lives on, by its event loop,
// instead of ending the process on the spot. The signal handler only writes
// a byte into a pipe (all a handler may safely do); a socket notifier reads
// it. Destruction puts back the handling there was before.
//
// One at a time in a process; made on the GUI thread.
class TerminationSignal : public QObject
{
    Q_OBJECT

public:
    explicit TerminationSignal(QObject *parent = nullptr);
    ~TerminationSignal() override;

    // Whether SIGTERM is caught (the pipe and the handler could be set up).
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void received();

private:
    void onReadable();

    QSocketNotifier *m_notifier = nullptr;
    bool m_active = false;
};
