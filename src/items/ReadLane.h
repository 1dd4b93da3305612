// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>

#include <deque>
#include <functional>
#include <memory>

class QThreadPool;

// A few threads of their own that read files' bytes. A read that never
// returns (a file on a share that stopped answering) holds its own thread
// and nothing else: the lane is never waited for without a bound, neither
// by whoever waits for its reads (readEach gives up once no read has ended
// for a while) nor at its end (finish waits a moment at most, and a thread
// still held then is left to return by itself, or to go with the process).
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

    explicit ReadLane(int threads);
    // Drops the reads still waiting (their failed functions run); does not
    // wait for those running. Threads whose reads have ended are waited for
    // while they wind down, WindDownMs at most.
    ~ReadLane();
    ReadLane(const ReadLane &) = delete;
    ReadLane &operator=(const ReadLane &) = delete;

    int threads() const { return m_threads; }

    // Runs job on one of the lane's threads as soon as one is free, in the
    // order asked for; failed instead when it throws, or when the lane has
    // finished first.
    void read(std::function<void()> job, std::function<void()> failed = {});

    // Runs read(0) ... read(count - 1), and returns true once every one has
    // run or failed; false once no read has ended for stallMs (a file that
    // does not answer), while the reads go on. Any thread but the lane's own.
    bool readEach(int count, const std::function<void(int index)> &read, int stallMs);

    // Drops the reads waiting (their failed functions run), waits waitMs at
    // most for those running, and from then on fails every read asked for
    // at once. False when a read was still running.
    bool finish(int waitMs);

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
    };
    // What the threads share with the lane; it outlives a lane whose reads
    // still run.
    struct State
    {
        QMutex mutex;
        std::deque<Task> waiting;
        int running = 0;
        bool finished = false;
    };
    static void startWaiting(const std::shared_ptr<State> &state, QThreadPool *pool, int threads);

    const int m_threads;
    std::shared_ptr<State> m_state;
    // Never deleted while a read runs on it: then it is kept for good.
    QThreadPool *m_pool;
};
