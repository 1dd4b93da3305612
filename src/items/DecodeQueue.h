// SPDX-License-Identifier: MIT
#pragma once

#include "items/ReadLane.h"

#include <QByteArray>
#include <QMutex>
#include <QReadWriteLock>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Pictures from outside (imported, pasted, downloaded), those of a board
// being opened and those embedded in notes are decoded on a thread pool of
// their own, and all those being read and decoded at once share one memory
// budget: a job is admitted only when its cost fits beside the jobs admitted
// before it, the rest wait in their order of arrival. A job that alone costs
// more than the whole budget is admitted alone. So eight small files that
// each claim a huge picture are decoded one after another instead of all at
// once.
//
// The pictures' files are read apart (read), on a few threads of their own
// (ReadLane) that never wait behind the decodes; a decode never reads a
// file. A read that never returns (a file on a share that stopped answering)
// holds its own file only: it is left behind, and the other reads and every
// decode go on. The bytes a file's decode needs are read once the load holds
// its share of the budget (admit), so that the bytes held between the read
// and the decode are counted in it too (decode runs the decode with that
// share).
//
// Every job ends in one of two ways: it runs, or its failed function runs
// instead, when the job throws or when the queue drops it unrun because the
// application is ending. As the application object goes (finishAll), the
// jobs still waiting are dropped and the decodes running (which hold no
// file) are waited for, so no decode outlives it; a read still running then
// is waited for a moment at most (ExitReadWaitMs): one that never returns
// does not hold the exit, and when it returns at last, what it would start
// fails at once (unlessFinished). The queue itself is never destroyed.
//
// Thread-safe; one queue for the process.
class DecodeQueue
{
public:
    static constexpr qint64 DefaultBudgetBytes = qint64(1024) * 1024 * 1024;
    // The threads kept for reads; more reads wait for one of them, or for
    // one that stalled to be left behind.
    static constexpr int ReadThreads = 4;
    // How long the end of the application waits for reads still running.
    static constexpr int ExitReadWaitMs = 100;

    // Bytes of the budget held from their admission until the last holder
    // lets go of them. Thread-safe.
    class Share
    {
    public:
        ~Share();
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;
        qint64 bytes() const { return m_bytes; }

    private:
        friend class DecodeQueue;
        Share(DecodeQueue *queue, qint64 bytes);
        DecodeQueue *m_queue;
        const qint64 m_bytes;
    };
    using Admitted = std::function<void(std::shared_ptr<Share> share)>;
    // A file's bytes as a read gives them: nothing when it could not read.
    using Bytes = std::optional<QByteArray>;

    static DecodeQueue &instance();

    // Runs job on the queue's thread pool once cost bytes fit in the budget;
    // failed instead when it throws, or when the application ends first.
    // The job must not wait for other jobs of this queue, nor read a file.
    // The pool is not Qt's global one: hundreds of decodes waiting there
    // would hold back what Qt itself runs on it while the GUI thread waits
    // (painting).
    void run(qint64 cost, std::function<void()> job, std::function<void()> failed = {});
    // Waits in the same order as run for cost bytes of the budget, then
    // hands them to admitted (on whichever thread freed them, or at once on
    // this one); failed instead when the application ends first. The bytes
    // go back once the share and every copy of it are gone.
    void admit(qint64 cost, Admitted admitted, std::function<void()> failed = {});
    // Runs job on the queue's thread pool with a share already held: it
    // waits for a thread, never for the budget; failed as for run.
    void decode(std::shared_ptr<Share> share, std::function<void()> job, std::function<void()> failed = {});
    // The bytes a decode needs, read within its share of the budget: once
    // cost bytes are admitted, read runs on a read thread, then decode on a
    // decode thread with what it read, the share held throughout (its cost
    // counts the bytes too). A read left behind (its file stopped answering)
    // gives the share back at once, and waits for one anew when its bytes
    // come at last. failed runs instead of what has not run when the work is
    // dropped (the application ends) or throws. file as for read.
    void readThenDecode(qint64 cost, std::function<Bytes()> read, std::function<void(Bytes bytes)> decode,
        std::function<void()> failed, const QString &file = QString());
    // Runs job, which reads a file's bytes, on one of the read threads as
    // soon as one is free; failed as for run. The job must own what it
    // touches (see ReadLane), and do what follows its read through
    // unlessFinished. leftBehind as for ReadLane::read: a read left behind
    // lets go of its share of the budget there. file is the file the job
    // reads, when known: it is read while files on another file system do
    // not answer (ReadLane::read).
    void read(std::function<void()> job, std::function<void()> failed = {}, std::function<void()> leftBehind = {},
        const QString &file = QString());
    // The same for a job that reads bytes in memory, no file.
    void readInMemory(std::function<void()> job, std::function<void()> failed = {});
    // The same before every read waiting: for a read that lets memory go
    // once it ends (the bytes of a picture's file kept aside).
    void readFirst(std::function<void()> job, std::function<void()> failed = {});
    // Runs work here and now unless the application has ended; false,
    // without running it, when it has. For what a read does once its file
    // answered (reading a header, queueing the decode): a read that returns
    // after the end began touches nothing that is gone. The end waits for
    // work running here, so it must neither read nor wait.
    bool unlessFinished(const std::function<void()> &work);

    // Drops the jobs waiting (their failed functions run), waits for the
    // decodes running and ExitReadWaitMs at most for the reads, and from
    // then on fails every job asked for at once. Runs by itself as the
    // application object goes.
    void finishAll();
    bool isFinished() const { return m_finished.load(); }

    // The budget, in bytes (at least 1). Jobs already admitted keep going.
    void setBudget(qint64 bytes);
    qint64 budget() const;
    // Bytes admitted now (being read, waiting for a thread or decoded), and
    // the most ever admitted at once since the last resetPeak.
    qint64 inFlight() const;
    qint64 peak() const;
    void resetPeak();
    // Jobs waiting for their share of the budget.
    int waiting() const;
    // The read threads' stall time (ReadLane::setStallMs).
    void setReadStallMs(int ms);
    int readStallMs() const;
    // The clock the read threads' stalls are measured on
    // (ReadLane::setClock); an empty one brings the steady clock back. Set
    // while no read runs.
    void setReadClock(ReadLane::Clock clock);

private:
    DecodeQueue();
    ~DecodeQueue() = delete;
    struct Pending
    {
        qint64 cost;
        Admitted admitted;
        std::function<void()> failed;
    };
    // The job (and what it holds) goes before its share, which is last.
    struct Ready
    {
        std::function<void()> job;
        std::function<void()> failed;
        std::shared_ptr<Share> share;
    };
    // Admits what fits now, in order; m_mutex held. The shares are handed
    // over by the caller once the mutex is let go (handOver).
    void admitFitting(std::deque<std::pair<Pending, std::shared_ptr<Share>>> &admitted);
    static void handOver(std::deque<std::pair<Pending, std::shared_ptr<Share>>> &admitted);
    // Starts the decodes that have a thread now; m_mutex held.
    void startReady();
    void giveBack(qint64 bytes);

    mutable QMutex m_mutex;
    // Held for reading by work after a read (unlessFinished), for writing
    // by the end as it sets m_finished.
    QReadWriteLock m_endLock { QReadWriteLock::Recursive };
    std::atomic<bool> m_finished { false };
    qint64 m_budget = DefaultBudgetBytes;
    qint64 m_inFlight = 0;
    qint64 m_peak = 0;
    int m_running = 0;
    const int m_decodeThreads;
    std::deque<Pending> m_waiting;
    std::deque<Ready> m_ready;
    ReadLane m_reads { ReadThreads };
    QThreadPool m_pool;
};
