// SPDX-License-Identifier: MIT
#include "project/FileWork.h"

#include "items/ReadLane.h"
#include "platform/ThreadActivity.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>

namespace {

QMutex boundMutex;
FileWork::Bound currentBound;
std::atomic<FileWork::Clock> clockInUse { nullptr };

qint64 monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

// The GUI thread's wait under way: whether the user cancelled it. GUI
// thread only.
bool *guiWaitCancelled = nullptr;

bool onGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

void FileWork::setClock(Clock clock) { clockInUse = clock; }

qint64 FileWork::nowMs()
{
    const Clock clock = clockInUse.load();
    return clock ? clock() : monotonicMs();
}

bool FileWork::isPast(const Bound &bound, qint64 sinceAnswerMs) { return sinceAnswerMs >= bound.stallMs; }

QThreadPool *FileWork::pool()
{
    // Never deleted: at the end of the process a thread may still wait for
    // a file that does not answer, and a pool's destructor would wait too.
    static QThreadPool *shared = [] {
        auto *made = new QThreadPool;
        made->setMaxThreadCount(MaxThreads);
        made->setObjectName(QStringLiteral("FileWork"));
        return made;
    }();
    return shared;
}

FileWork::Progress::Progress()
    : m_startedMs(nowMs())
    , m_lastAdvanceMs(m_startedMs)
{
}

qint64 FileWork::Progress::runningMs() const
{
    const qint64 finished = m_finishedMs.load();
    return (finished >= 0 ? finished : nowMs()) - m_startedMs;
}

qint64 FileWork::Progress::silentMs() const
{
    const qint64 now = nowMs();
    if (m_computing.load() > 0 || isCommitting())
        return 0;
    return qMax<qint64>(0, now - m_lastAdvanceMs.load());
}

void FileWork::Progress::lookAtWorker()
{
    // On a clock of the test's own, time is the test's: only answers and
    // computing count.
    if (clockInUse.load())
        return;
    const ThreadActivity::Sample seen = ThreadActivity::sample(m_worker.load());
    if (!seen.known)
        return;
    const bool ranSince = m_workerSeen && seen.ranNs != m_workerRanNs;
    m_workerSeen = true;
    m_workerRanNs = seen.ranNs;
    // A worker that computes, or waits for a processor on a busy machine,
    // is not held by a file.
    if (seen.runnable || ranSince)
        m_lastAdvanceMs = nowMs();
}

void FileWork::Progress::advance(qint64 bytes)
{
    m_bytes += qMax(bytes, StepBytes);
    m_lastAdvanceMs = nowMs();
}

bool FileWork::Progress::commit(const std::function<void()> &step)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_abandoned)
            return false;
        m_committing = true;
    }
    // Without the lock: the waiter must never wait for a file to learn
    // whether the work commits.
    step();
    QMutexLocker lock(&m_mutex);
    m_committing = false;
    m_committed = true;
    m_lastAdvanceMs = nowMs();
    return true;
}

bool FileWork::Progress::isCommitting() const
{
    QMutexLocker lock(&m_mutex);
    return m_committing || m_committed;
}

bool FileWork::Progress::isAbandoned() const
{
    QMutexLocker lock(&m_mutex);
    return m_abandoned;
}

void FileWork::Progress::setCurrent(const QString &what)
{
    QMutexLocker lock(&m_mutex);
    m_current = what;
}

QString FileWork::Progress::current() const
{
    QMutexLocker lock(&m_mutex);
    return m_current;
}

void FileWork::Progress::finish()
{
    QMutexLocker lock(&m_mutex);
    m_finished = true;
    m_finishedMs = nowMs();
}

bool FileWork::Progress::abandon()
{
    QMutexLocker lock(&m_mutex);
    if (m_finished || m_committing || m_committed)
        return false;
    m_abandoned = true;
    return true;
}

FileWork::Computing::Computing(Progress *progress)
    : m_progress(progress)
{
    if (m_progress)
        ++m_progress->m_computing;
}

FileWork::Computing::~Computing()
{
    if (!m_progress)
        return;
    // The end of computing counts as an answer: the silence starts now.
    m_progress->m_lastAdvanceMs = nowMs();
    --m_progress->m_computing;
}

FileWork::Watch::Watch()
    : Watch(FileWork::bound())
{
}

FileWork::Watch::Watch(const Bound &bound)
    : m_bound(bound)
{
}

void FileWork::setBound(const Bound &bound)
{
    QMutexLocker lock(&boundMutex);
    currentBound = bound;
}

FileWork::Bound FileWork::bound()
{
    QMutexLocker lock(&boundMutex);
    return currentBound;
}

bool FileWork::isWaiting() { return guiWaitCancelled != nullptr; }

void FileWork::cancelWaiting()
{
    if (guiWaitCancelled)
        *guiWaitCancelled = true;
}

QString FileWork::busyMessage()
{
    return QStringLiteral("The program is still waiting for a file: try again once that has ended.");
}

FileWork::Outcome FileWork::run(const std::function<void(Progress &)> &work)
{
    Watch watch;
    return run(work, watch);
}

FileWork::Outcome FileWork::run(const std::function<void(Progress &)> &work, Watch &watch)
{
    return run(work, watch, nullptr);
}

FileWork::Outcome FileWork::run(const std::function<void(Progress &)> &work, Watch &watch, QString *silent)
{
    const bool gui = onGuiThread();
    // One wait of the GUI thread at a time: a second one would run inside
    // the first, and whatever the user does in that one inside it again.
    if (gui && isWaiting()) {
        qWarning() << "FileWork: Refused, the GUI thread already waits for a file";
        return Outcome::Busy;
    }

    // What the work's thread shares with the wait; it outlives a wait that
    // gave up.
    struct Shared
    {
        std::shared_ptr<Progress> progress = std::make_shared<Progress>();
        QMutex mutex;
        QWaitCondition ended;
        bool done = false;
        // The wait's event loop, while it runs; GUI thread only.
        QEventLoop *loop = nullptr;
    };
    auto shared = std::make_shared<Shared>();
    const auto finish = [](const std::shared_ptr<Shared> &shared) {
        shared->progress->finish();
        {
            QMutexLocker lock(&shared->mutex);
            shared->done = true;
            shared->ended.wakeAll();
        }
        if (QCoreApplication *application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                application,
                [shared] {
                    if (shared->loop)
                        shared->loop->quit();
                },
                Qt::QueuedConnection);
        }
    };
    const auto isDone = [&shared] {
        QMutexLocker lock(&shared->mutex);
        return shared->done;
    };
    const auto isPastBound = [&shared, &watch] {
        shared->progress->lookAtWorker();
        return isPast(watch.bound(), shared->progress->silentMs());
    };
    const auto tell = [&shared, &watch] {
        if (watch.onProgress)
            watch.onProgress(watch.earlierBytes() + shared->progress->bytes());
    };

    // A work given a thread of its own waits only for the processor until
    // it begins (a busy machine): no silence. One that finds every thread
    // held waits for files that do not answer, and is as silent as they are.
    auto waitsForProcessor = std::make_shared<std::atomic<bool>>(true);
    const auto job = [shared, work, finish, waitsForProcessor] {
        Progress &progress = *shared->progress;
        progress.m_worker = ThreadActivity::currentThread();
        if (waitsForProcessor->load()) {
            progress.m_lastAdvanceMs = nowMs();
            --progress.m_computing;
        }
        // Given up while it waited for a thread: nobody wants it any more.
        if (progress.isAbandoned()) {
            finish(shared);
            return;
        }
        ReadLane::runOrFail([&] { work(progress); }, {});
        finish(shared);
    };
    ++shared->progress->m_computing;
    if (!pool()->tryStart(job)) {
        --shared->progress->m_computing;
        *waitsForProcessor = false;
        pool()->start(job);
    }

    bool cancelled = false;
    bool eventLoop = gui;
    const auto ends = [&] {
        return isDone() || isPastBound() || (cancelled && !shared->progress->isCommitting())
            || (!eventLoop && watch.givesUpWhenQuitting());
    };
    for (;;) {
        if (eventLoop && !isDone()) {
            QEventLoop loop;
            QTimer check;
            check.setInterval(CheckMs);
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                tell();
                if (ends())
                    loop.quit();
            });
            shared->loop = &loop;
            guiWaitCancelled = &cancelled;
            check.start();
            // Returns at once when the application is quitting: the rest of
            // the wait is then without the event loop.
            loop.exec();
            guiWaitCancelled = nullptr;
            shared->loop = nullptr;
            if (!isDone() && !isPastBound() && !cancelled)
                eventLoop = false;
        } else {
            QMutexLocker lock(&shared->mutex);
            while (!shared->done) {
                lock.unlock();
                if (ends()) {
                    lock.relock();
                    break;
                }
                lock.relock();
                if (!shared->done)
                    shared->ended.wait(&shared->mutex, CheckMs);
            }
        }
        tell();
        if (isDone())
            break;
        Progress &progress = *shared->progress;
        if (cancelled && progress.abandon()) {
            watch.add(progress.runningMs(), progress.bytes());
            qWarning() << "FileWork: Cancelled at" << progress.current();
            return Outcome::Cancelled;
        }
        if (!eventLoop && watch.givesUpWhenQuitting() && !isPastBound() && progress.abandon()) {
            watch.add(progress.runningMs(), progress.bytes());
            return Outcome::Quitting;
        }
        if (isPastBound()) {
            const qint64 quietMs = progress.silentMs();
            if (progress.abandon()) {
                watch.add(progress.runningMs(), progress.bytes());
                const QString current = progress.current();
                qWarning().noquote() << QStringLiteral("FileWork: Given up after %1 ms, the last %2 ms without an "
                                                       "answer, %3 bytes moved, at %4")
                                            .arg(watch.earlierMs())
                                            .arg(quietMs)
                                            .arg(watch.earlierBytes())
                                            .arg(current);
                if (silent)
                    *silent = current;
                return Outcome::NoAnswer;
            }
        }
        // The work returned meanwhile, or puts its result in place: that is
        // waited for, and reported as it ends.
        if (!eventLoop) {
            QMutexLocker lock(&shared->mutex);
            if (!shared->done)
                shared->ended.wait(&shared->mutex, CheckMs);
        }
    }
    const Progress &progress = *shared->progress;
    watch.add(progress.runningMs(), progress.bytes());
    return Outcome::Done;
}
