// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class Vesk;

// Ends the program as a quit ends it when the system asks it to end
// (SIGTERM, TerminationSignal): the question about unsaved changes is
// answered without a dialog. A board with a file to save into has its
// unsaved changes saved (Save); a board that was never saved has nowhere to
// go without asking for a file name, so its changes are lost, and the log
// says so (Discard). A save under way is waited for first, by looking again
// every interval with the event loop running (never a nested one), so that
// the board it saves is not cut off.
//
// quit closes the program with the given answer to the question; it is
// called once per request, once no save is under way. A request while one
// waits adds nothing.
//
// GUI thread only.
class TerminationQuit : public QObject
{
    Q_OBJECT

public:
    enum class Answer { Save, Discard };

    static constexpr int DefaultIntervalMs = 50;

    TerminationQuit(Vesk *core, std::function<void(Answer)> quit, QObject *parent = nullptr);

    // How often a save under way is looked at again.
    void setInterval(int ms) { m_retry.setInterval(ms); }

    // The answer the question gets for the board as it is now.
    Answer answerNow() const;
    // Whether a request waits for a save under way.
    bool isWaiting() const { return m_retry.isActive(); }

public Q_SLOTS:
    void request();

private:
    void tryNow();

    QPointer<Vesk> m_core;
    std::function<void(Answer)> m_quit;
    QTimer m_retry;
};
