// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

class QThreadPool;

// Work on files that may not answer (a file or folder on a share that went
// away: a stat, an open or a read that never returns), run on a thread of
// the shared file-work pool while the GUI thread waits for it with its event
// loop running, so that the window paints and takes input meanwhile.
//
// Work is given up only when the file system stops answering: when the work
// has gone the bound's stallMs without an answer from it (Progress::advance
// after each call that returned). Slow answers are answers, however few
// bytes they move; time the work spends computing (Progress::Computing) or
// putting its result in place (Progress::commit) is never silence, nor is
// time its thread is seen running or waiting for a processor (a busy
// machine), marked or not: only a thread held in a call is silent. Several
// runs may share one bound (a Watch), so that a save made of two runs is
// bounded as one; the time between them (the GUI thread's own part) does
// not count.
//
// The GUI thread waits for one work at a time: a run asked for on it while
// it waits for another (an action taken from inside that wait, a key
// pressed again) is refused (Outcome::Busy) without running, rather than
// waiting inside the wait. The user may cancel the GUI thread's wait
// (cancelWaiting) until the work puts its result in place.
//
// Work that is given up goes on until it returns by itself: it must own
// what it touches (std::shared_ptr), and it learns through its Progress
// that nobody waits for it any more; whatever it would still commit (a
// result handed over, a file put in place) goes through Progress::commit,
// which does nothing from then on. The pool's threads are few (MaxThreads):
// work that finds them all held by files that do not answer waits for one
// without progress, and is given up as they are.
class FileWork
{
public:
    struct Bound
    {
        // How long a call to the file system may go without returning.
        int stallMs = 5000;
    };

    // Whether work whose last answer came sinceAnswerMs ago is past the bound.
    static bool isPast(const Bound &bound, qint64 sinceAnswerMs);

    // Every advance counts as at least this many bytes: a file looked at (a
    // stat, a small read) is work done too.
    static constexpr qint64 StepBytes = 64 * 1024;

    // What the work tells as it goes, and learns back. Thread-safe. Made by
    // run, which hands it to the work; reads the work starts of its own, which
    // may outlast it, keep it through shared_from_this.
    class Progress : public std::enable_shared_from_this<Progress>
    {
    public:
        Progress();
        // A call to the file system returned, having moved bytes (at least
        // StepBytes a call).
        void advance(qint64 bytes = 0);
        qint64 bytes() const { return m_bytes.load(); }
        // Milliseconds on FileWork's clock at the last answer (or start).
        qint64 lastAdvanceMs() const { return m_lastAdvanceMs.load(); }
        // How long the work has run: until it returned, or until now.
        qint64 runningMs() const;
        // How long the work has waited for the file system by now: 0 while
        // it computes or commits.
        qint64 silentMs() const;

        // Runs step unless the work was given up meanwhile. From the moment
        // it starts the work is past the point of no return: it can be
        // neither given up nor cancelled, its time is no silence, and it is
        // waited for until it returns, to be reported as it ended (what it
        // put in place is there). No lock is held while step runs. Whether
        // it ran.
        bool commit(const std::function<void()> &step);
        // Whether a commit has started.
        bool isCommitting() const;
        bool isAbandoned() const;

        // What the work is busy with (a file's path), for the message when
        // it does not answer.
        void setCurrent(const QString &what);
        QString current() const;

        // The waiter looks at the work's thread: one that ran or waited for a
        // processor since the last look, or does now, answered. Only on
        // FileWork's own clock; the waiting thread only.
        void lookAtWorker();

        // The work has returned (called by run).
        void finish();
        // The waiter gives up, unless the work has returned already or has
        // started to commit: false then. The work commits nothing from now on.
        bool abandon();

    private:
        friend class FileWork;
        std::atomic<qint64> m_bytes { 0 };
        const qint64 m_startedMs;
        std::atomic<qint64> m_lastAdvanceMs;
        std::atomic<qint64> m_finishedMs { -1 };
        std::atomic<int> m_computing { 0 };
        std::atomic<qint64> m_worker { 0 };
        quint64 m_workerRanNs = 0;
        bool m_workerSeen = false;
        mutable QMutex m_mutex;
        QString m_current;
        bool m_abandoned = false;
        bool m_finished = false;
        bool m_committing = false;
        bool m_committed = false;
    };

    // While one lives, the work computes and waits for no file: the time
    // counts as progress, and its end as an answer. Nests; a null progress
    // is allowed (work that nobody bounds).
    class Computing
    {
    public:
        explicit Computing(Progress *progress);
        ~Computing();
        Computing(const Computing &) = delete;
        Computing &operator=(const Computing &) = delete;

    private:
        Progress *m_progress;
    };

    // The bound of runs that count as one.
    class Watch
    {
    public:
        Watch();
        explicit Watch(const Bound &bound);
        const Bound &bound() const { return m_bound; }
        // The time the runs before the one under way took, and the bytes
        // they moved.
        qint64 earlierMs() const { return m_earlierMs; }
        qint64 earlierBytes() const { return m_earlierBytes; }
        void add(qint64 ms, qint64 bytes)
        {
            m_earlierMs += ms;
            m_earlierBytes += bytes;
        }
        // Work nobody needs once the application quits (an open) is given up
        // then, instead of being waited for.
        void giveUpWhenQuitting() { m_giveUpWhenQuitting = true; }
        bool givesUpWhenQuitting() const { return m_giveUpWhenQuitting; }
        // Told, on the waiting thread, the bytes all runs of the watch have
        // moved so far, now and then while a run waits.
        std::function<void(qint64 bytes)> onProgress;

    private:
        Bound m_bound;
        qint64 m_earlierMs = 0;
        qint64 m_earlierBytes = 0;
        bool m_giveUpWhenQuitting = false;
    };

    enum class Outcome {
        Done, // the work returned
        NoAnswer, // past the bound: given up
        Quitting, // given up as the application quits (giveUpWhenQuitting)
        Cancelled, // given up by the user (cancelWaiting)
        Busy, // refused unrun: the GUI thread waits for another work
    };

    // Runs work on a thread of the pool and waits until it returns or is
    // given up. On the GUI thread the wait runs the event loop; when the
    // application is told to quit meanwhile, the rest of the wait goes on
    // without it (a save asked for is finished when it can be), unless the
    // watch gives up then. Elsewhere the calling thread simply waits,
    // bounded the same way.
    static Outcome run(const std::function<void(Progress &)> &work);
    static Outcome run(const std::function<void(Progress &)> &work, Watch &watch);
    // The same, telling what the work was busy with when it was given up
    // (Progress::setCurrent); empty otherwise.
    static Outcome run(const std::function<void(Progress &)> &work, Watch &watch, QString *silent);

    // Whether the GUI thread waits for a work now. GUI thread.
    static bool isWaiting();
    // Gives up the work the GUI thread waits for, unless it commits; the
    // wait then ends with Outcome::Cancelled. GUI thread.
    static void cancelWaiting();
    // Why a run or an action was refused while the GUI thread waited, in
    // words for the user.
    static QString busyMessage();

    // The bound of runs from now on (tests shorten it); the default back
    // when given a default Bound.
    static void setBound(const Bound &bound);
    static Bound bound();

    // How often the wait looks at the work's progress, in real time.
    static constexpr int CheckMs = 50;
    // The threads of the shared pool, at most.
    static constexpr int MaxThreads = 16;
    static QThreadPool *pool();

    // Milliseconds on the bound's clock: a monotonic one, or one a test sets
    // (null gives the monotonic one back). Any thread.
    using Clock = qint64 (*)();
    static void setClock(Clock clock);
    static qint64 nowMs();
};
