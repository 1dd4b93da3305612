// SPDX-License-Identifier: MIT
#pragma once

#include <QMutex>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>

// Work on files that may not answer (a file or folder on a share that went
// away: a stat, an open or a read that never returns), run on a thread of
// its own while the GUI thread waits for it with its event loop running, so
// that the window paints and takes input meanwhile.
//
// One bound holds for the whole work, however many files it reads: it is
// given up once it has gone stallMs without progress, or once, after its
// first graceMs, it has moved fewer than minBytesPerSecond on average (a
// share that answers a little now and then). Several runs may share one
// bound (a Watch), so that a save made of two runs is bounded as one; the
// time between them (the GUI thread's own part) does not count.
//
// Work that is given up goes on until it returns by itself: it must own
// what it touches (std::shared_ptr), and it learns through its Progress
// that nobody waits for it any more; whatever it would still commit (a
// result handed over, a file put in place) goes through Progress::commit,
// which does nothing from then on.
class FileWork
{
public:
    struct Bound
    {
        int stallMs = 5000;
        int graceMs = 5000;
        qint64 minBytesPerSecond = qint64(1) << 20;
    };

    // Whether work that has run elapsedMs, the last sinceProgressMs of them
    // without progress, and moved bytes, is past the bound.
    static bool isPast(const Bound &bound, qint64 elapsedMs, qint64 sinceProgressMs, qint64 bytes);

    // Every advance counts as at least this many bytes towards the rate: a
    // file looked at (a stat, a small read) is work done too.
    static constexpr qint64 StepBytes = 64 * 1024;

    // What the work tells as it goes, and learns back. Thread-safe. Made by
    // run, which hands it to the work; reads the work starts of its own, which
    // may outlast it, keep it through shared_from_this.
    class Progress : public std::enable_shared_from_this<Progress>
    {
    public:
        Progress();
        // Bytes read or written (at least StepBytes a call).
        void advance(qint64 bytes = 0);
        qint64 bytes() const { return m_bytes.load(); }
        // Milliseconds on the monotonic clock at the last advance (or start).
        qint64 lastAdvanceMs() const { return m_lastAdvanceMs.load(); }
        // How long the work has run: until it returned, or until now.
        qint64 runningMs() const;

        // Runs step unless the work was given up meanwhile; the waiter
        // cannot give up while it runs. Whether it ran.
        bool commit(const std::function<void()> &step);
        bool isAbandoned() const;

        // What the work is busy with (a file's path), for the message when
        // it does not answer.
        void setCurrent(const QString &what);
        QString current() const;

        // The work has returned (called by run).
        void finish();
        // The waiter gives up, unless the work has returned already: false
        // then. The work commits nothing from now on.
        bool abandon();

    private:
        std::atomic<qint64> m_bytes { 0 };
        const qint64 m_startedMs;
        std::atomic<qint64> m_lastAdvanceMs;
        std::atomic<qint64> m_finishedMs { -1 };
        mutable QMutex m_mutex;
        QString m_current;
        bool m_abandoned = false;
        bool m_finished = false;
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
    };

    // Runs work on a thread of its own and waits until it returns or is
    // past the bound. On the GUI thread the wait runs the event loop; when
    // the application is told to quit meanwhile, the rest of the wait goes
    // on without it (a save asked for is finished when it can be), unless
    // the watch gives up then. Elsewhere the calling thread simply waits,
    // bounded the same way.
    static Outcome run(const std::function<void(Progress &)> &work);
    static Outcome run(const std::function<void(Progress &)> &work, Watch &watch);
    // The same, telling what the work was busy with when it was given up
    // (Progress::setCurrent); empty otherwise.
    static Outcome run(const std::function<void(Progress &)> &work, Watch &watch, QString *silent);

    // The bound of runs from now on (tests shorten it); the default back
    // when given a default Bound.
    static void setBound(const Bound &bound);
    static Bound bound();

    // How often the wait looks at the work's progress.
    static constexpr int CheckMs = 50;

    // Monotonic milliseconds, the clock of the bound.
    static qint64 nowMs();
};
