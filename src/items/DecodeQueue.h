// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <deque>
#include <functional>

// Pictures from outside (imported, pasted, downloaded), those of a board
// being opened and those embedded in notes are decoded on a thread pool of
// their own, and all those
// being decoded at once share one memory
// budget: a job starts only when its cost fits beside the jobs running, the
// rest wait in their order of arrival. A job that alone costs more than the
// whole budget runs alone. So eight small files that each claim a huge
// picture are decoded one after another instead of all at once.
//
// Thread-safe; one queue for the process.
class DecodeQueue
{
public:
    static constexpr qint64 DefaultBudgetBytes = qint64(1024) * 1024 * 1024;

    static DecodeQueue &instance();

    // Runs job on the queue's thread pool once cost bytes fit in the budget.
    // The job must not wait for other jobs of this queue. The pool is not
    // Qt's global one: hundreds of decodes waiting there would hold back
    // what Qt itself runs on it while the GUI thread waits (painting).
    void run(qint64 cost, std::function<void()> job);

    // The budget, in bytes (at least 1). Jobs already running keep going.
    void setBudget(qint64 bytes);
    qint64 budget() const;
    // Bytes of the jobs running now, and the most ever running at once since
    // the last resetPeak.
    qint64 inFlight() const;
    qint64 peak() const;
    void resetPeak();
    int waiting() const;

    // What decoding a picture file is expected to hold in memory at most:
    // the full-size picture its header claims (and what the reader keeps
    // beside it), bounded by what the image reader would allocate at all.
    // Reads the file's header only.
    static qint64 costOf(const QString &path, const QString &formatHint);
    // The same for pictures encoded in memory (a pasted PNG, say).
    static qint64 costOfBytes(const QByteArray &bytes);

private:
    DecodeQueue() = default;
    struct Waiting
    {
        qint64 cost;
        std::function<void()> job;
    };
    // Starts the jobs at the front that fit; m_mutex held.
    void startFitting();
    void start(qint64 cost, std::function<void()> job);
    void finished(qint64 cost);

    mutable QMutex m_mutex;
    qint64 m_budget = DefaultBudgetBytes;
    qint64 m_inFlight = 0;
    qint64 m_peak = 0;
    int m_running = 0;
    std::deque<Waiting> m_waiting;
    // Last: it waits for the jobs running at exit while the rest still exists.
    QThreadPool m_pool;
};
