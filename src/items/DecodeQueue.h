// SPDX-License-Identifier: MIT
#pragma once

#include "items/ReadLane.h"

#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <deque>
#include <functional>

// Pictures from outside (imported, pasted, downloaded), those of a board
// being opened and those embedded in notes are decoded on a thread pool of
// their own, and all those being decoded at once share one memory budget: a
// job starts only when its cost fits beside the jobs running, the rest wait
// in their order of arrival. A job that alone costs more than the whole
// budget runs alone. So eight small files that each claim a huge picture are
// decoded one after another instead of all at once.
//
// The pictures' files are read apart (read), on a few threads of their own
// (ReadLane) that take nothing of the budget: a read never waits behind the
// decodes, and a read that never returns (a file on a share that stopped
// answering) holds its own thread only: the decodes go on.
//
// Every job ends in one of two ways: it runs, or its failed function runs
// instead, when the job throws or when the queue drops it unrun because the
// application is ending. As the application object goes (finishAll), the
// jobs still waiting are dropped and the decodes running are waited for, so
// no decode outlives it; a read still running then is waited for a moment
// at most (ExitReadWaitMs): one that never returns does not hold the exit.
//
// Thread-safe; one queue for the process.
class DecodeQueue
{
public:
    static constexpr qint64 DefaultBudgetBytes = qint64(1024) * 1024 * 1024;
    // The threads kept for reads; more reads wait for one of them.
    static constexpr int ReadThreads = 4;
    // How long the end of the application waits for reads still running.
    static constexpr int ExitReadWaitMs = 100;

    static DecodeQueue &instance();

    // Runs job on the queue's thread pool once cost bytes fit in the budget;
    // failed instead when it throws, or when the application ends first.
    // The job must not wait for other jobs of this queue. The pool is not
    // Qt's global one: hundreds of decodes waiting there would hold back
    // what Qt itself runs on it while the GUI thread waits (painting).
    void run(qint64 cost, std::function<void()> job, std::function<void()> failed = {});
    // Runs job, which reads a file's bytes, on one of the read threads as
    // soon as one is free; failed as for run. The job must own what it
    // touches (see ReadLane).
    void read(std::function<void()> job, std::function<void()> failed = {});

    // Drops the jobs waiting (their failed functions run), waits for the
    // decodes running and ExitReadWaitMs at most for the reads, and from
    // then on fails every job asked for at once. Runs by itself as the
    // application object goes.
    void finishAll();

    // The budget, in bytes (at least 1). Jobs already running keep going.
    void setBudget(qint64 bytes);
    qint64 budget() const;
    // Bytes of the jobs running now, and the most ever running at once since
    // the last resetPeak.
    qint64 inFlight() const;
    qint64 peak() const;
    void resetPeak();
    // Decodes waiting for their turn.
    int waiting() const;

private:
    DecodeQueue();
    struct Task
    {
        qint64 cost;
        std::function<void()> job;
        std::function<void()> failed;
    };
    // Start what may start now; m_mutex held.
    void startFitting();
    // On a pool thread: the task, or its failed function when it throws.
    static void execute(Task &task);
    static void fail(Task &task);

    mutable QMutex m_mutex;
    qint64 m_budget = DefaultBudgetBytes;
    qint64 m_inFlight = 0;
    qint64 m_peak = 0;
    int m_running = 0;
    const int m_decodeThreads;
    bool m_finished = false;
    std::deque<Task> m_waiting;
    ReadLane m_reads { ReadThreads };
    // Last: it waits for the jobs running at exit while the rest still exists.
    QThreadPool m_pool;
};
