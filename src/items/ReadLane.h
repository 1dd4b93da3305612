// SPDX-License-Identifier: MIT
#pragma once

#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class QThread;
class QThreadPool;

// A few threads of their own that read files' bytes. A read that never
// returns (a file on a share that stopped answering) holds its own file and
// nothing else: once one of its calls to the file system (marked by Call)
// has not returned for the lane's stall time (StallMs) it is left behind,
// on a thread of its own beside the lane, and the reads waiting go on. A
// read is judged by its calls alone: time it spends computing, or in calls
// that return however slowly, never makes it stalled. It still ends as any read does whenever its file answers. The
// lane is never waited for without a bound either, neither by whoever waits
// for its reads (readEach gives up once no read has ended for a while) nor
// at its end (finish waits a moment at most, and a thread still held then is
// left to return by itself, or to go with the process).
//
// Threads left behind are few in the whole process (MaxLeftBehind): past
// that, a read that stalls keeps its place in its lane, and once every place
// of a lane is held so, the reads waiting in it and those asked for wait
// until a place comes free (a warning says why), and are read then.
//
// Stalls are judged per file system too: a file system (the mount a file
// lies on, told from its path alone) is stalled while a call to one of its
// files has not returned for the stall time. While one is, the reads asked
// for files on the others go first, and beside the lane's own places they
// have a few more (ReservePlaces) that no read on a stalled file system
// takes: a picture on a disk that answers is read at once however many
// files on a share that went away hold the lane, and the threads held stay
// bounded all the same. Once the stalled calls return, the reads for their
// file system go on as any.
//
// So a read must own what it touches: whatever it shares with its caller is
// shared through a std::shared_ptr, since the caller may have stopped
// waiting for it. Every read ends in one of two ways: it runs, or its failed
// function runs instead, when it throws or when the lane drops it unrun.
//
// Thread-safe.
class ReadLane
{
public:
    static constexpr int WindDownMs = 1000;
    // How long a read may hold its place in the lane before it is left
    // behind: far above what a file that answers takes for one read.
    static constexpr int StallMs = 500;
    // The threads left behind by all lanes together, at most.
    static constexpr int MaxLeftBehind = 64;
    // The places a lane keeps, beside its own, for reads of files on file
    // systems that answer while another has stalled.
    static constexpr int ReservePlaces = 2;

    explicit ReadLane(int threads);
    // Drops the reads still waiting (their failed functions run); does not
    // wait for those running. Threads whose reads have ended are waited for
    // while they wind down, WindDownMs at most.
    ~ReadLane();
    ReadLane(const ReadLane &) = delete;
    ReadLane &operator=(const ReadLane &) = delete;

    int threads() const { return m_threads; }

    // Whether the lane's reads mark their calls to the file system (Call)
    // and are judged by those alone; otherwise (the default) a read that
    // marks none is judged by how long it has run, its calls once it marks
    // one. Set before any read is asked for.
    void setJudgedByCalls(bool byCalls);

    // The stall time, in ms; a negative one leaves no read behind. Reads
    // running keep the time they started with.
    void setStallMs(int ms);
    int stallMs() const;

    // Runs job on one of the lane's threads as soon as one is free, in the
    // order asked for (save that reads for a file system found stalled let
    // the others go first); failed instead when it throws, or when the lane
    // has finished first. leftBehind runs (on another thread, while job
    // still runs) when the read is left behind: whatever the read holds that
    // others need can go then. file is the file the read is for, when known:
    // a read for a file on a file system that answers goes on while another
    // one is stalled.
    void read(std::function<void()> job, std::function<void()> failed = {}, std::function<void()> leftBehind = {},
        const QString &file = QString());
    // The same, before the reads waiting.
    void readFirst(std::function<void()> job, std::function<void()> failed = {});
    // The same for a read that reads no file (bytes in memory): it goes on
    // whatever file system is stalled.
    void readInMemory(std::function<void()> job, std::function<void()> failed = {});

    // Runs read(0) ... read(count - 1), and returns true once every one has
    // run or failed; false once a call of one of them has not returned for
    // stallMs (a file that does not answer), while the reads go on; the file
    // that call is for is told in stalledFile (when given). Any thread but
    // the lane's own.
    bool readEach(int count, const std::function<void(int index)> &read, int stallMs, QString *stalledFile = nullptr);
    // The clock stalls are measured on, in ms, by the lane and by readEach:
    // a steady clock, or one of the caller's (a test's, moved as it likes),
    // read from any thread. Set before any read is asked for.
    using Clock = std::function<qint64()>;
    void setClock(Clock clock);

    // Marks a call to the file system made by a read of a lane, for as long
    // as it lives: the read is stalled only while such a call has not
    // returned for the stall time. Calls nest; on a thread that runs no
    // read of a lane it does nothing.
    class Call
    {
    public:
        explicit Call(const QString &file);
        ~Call();
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;

    private:
        bool m_marked = false;
    };

    // Drops the reads waiting (their failed functions run), waits waitMs at
    // most for those running, and from then on fails every read asked for
    // at once. False when a read was still running.
    bool finish(int waitMs);

    // Reads running now that are left behind, in all lanes together.
    static int leftBehind();

    // Runs job, or failed instead when job throws (the failure logged);
    // and failed alone, guarded the same way. The decoding queue's jobs end
    // the same way as the reads.
    static void runOrFail(const std::function<void()> &job, const std::function<void()> &failed);
    static void reportFailure(const std::function<void()> &failed);

private:
    struct Task
    {
        std::function<void()> job;
        std::function<void()> failed;
        std::function<void()> leftBehind;
        // The readEach it belongs to (0: none).
        int batch = 0;
        // The file it reads, when told; or none at all (bytes in memory).
        QString file;
        bool inMemory = false;
        // The file system of file, once asked for.
        QString mount;
    };
    struct Running
    {
        int stallMs = StallMs;
        bool leftBehind = false;
        std::function<void()> onLeftBehind;
        int batch = 0;
        qint64 startedMs = 0;
        // Judged by its calls only (it marked one, or the lane says so).
        bool byCalls = false;
        // Calls of its own not returned yet, since when the first of them
        // runs, and the file it is for.
        int inCall = 0;
        qint64 callStartedMs = 0;
        QString callFile;
        // The call was found stalled, on this file system.
        bool callStalled = false;
        QString callMount;
        // It holds one of the places kept for file systems that answer.
        bool inReserve = false;
    };
    // What the threads share with the lane; it outlives a lane whose reads
    // still run.
    struct State
    {
        QMutex mutex;
        // Wakes the watch whenever reads start or end, or the lane finishes.
        QWaitCondition changed;
        QElapsedTimer steady;
        // The lane's clock (see setClock); the steady one when empty.
        Clock clock;
        // The watch waits with no bound: a call that starts wakes it.
        bool watchIdle = false;
        bool byCalls = false;
        int lastBatch = 0;
        std::deque<Task> waiting;
        std::list<Running> running;
        // Reads running in the lane's places (those not left behind), and
        // in those kept for file systems that answer.
        int inPlaces = 0;
        int inReserve = 0;
        // The file systems a call of a read running has not returned from
        // for the stall time.
        QStringList stalledMounts;
        int stallMs = StallMs;
        bool finished = false;
        // Every place is held by a read that stalled and none can be left
        // behind: reads wait until a place comes free.
        bool jammed = false;
        // The warning that says why reads wait was given for this jam.
        bool jamTold = false;
    };
    void queue(Task task, bool first);
    // The first read waiting that is for no file system found stalled
    // (-1: none); with known, only one whose file (or none) was told.
    static std::ptrdiff_t firstAnswering(State &state, bool known);
    // The lane's clock now; the state's mutex held.
    static qint64 now(const State &state);
    // Whether the read is in a call that has not returned for the stall
    // time (or, judged by its time, has run that long); and when it would
    // be (-1: never as it stands).
    static bool isStalled(const Running &read, qint64 now, int stallMs);
    static qint64 stallsAt(const Running &read, int stallMs);
    // The read this thread runs for a lane, and that lane's state.
    static thread_local Running *t_read;
    static thread_local State *t_state;
    // Starts what may start now; the state's mutex held.
    static void startWaiting(const std::shared_ptr<State> &state, QThreadPool *pool, int threads);
    // The watch: leaves stalled reads behind while the lane lives.
    static void watch(const std::shared_ptr<State> &state, QThreadPool *pool, int threads);
    // Under the state's mutex: leaves behind what has stalled, and returns
    // the ms until the next read would stall (-1: none to wait for). The
    // leftBehind functions of the reads left behind are moved to
    // leftBehind, to run once the mutex is let go.
    static int leaveStalledBehind(const std::shared_ptr<State> &state, QThreadPool *pool, int threads,
        std::vector<std::function<void()>> &leftBehind);
    // Warns, once while the lane stays jammed, that reads wait;
    // under the state's mutex.
    static void tellJammed(const std::shared_ptr<State> &state);
    void startWatch();

    const int m_threads;
    std::shared_ptr<State> m_state;
    // Never deleted while a read runs on it: then it is kept for good.
    QThreadPool *m_pool;
    QThread *m_watch = nullptr;
};
