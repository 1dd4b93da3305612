// SPDX-License-Identifier: MIT
#include "project/FileWork.h"

#include "items/ReadLane.h"

#include <QCoreApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

namespace {

QMutex boundMutex;
FileWork::Bound currentBound;

} // namespace

qint64 FileWork::nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed();
}

bool FileWork::isPast(const Bound &bound, qint64 elapsedMs, qint64 sinceProgressMs, qint64 bytes)
{
    if (sinceProgressMs >= bound.stallMs)
        return true;
    if (elapsedMs <= bound.graceMs || bound.minBytesPerSecond <= 0)
        return false;
    // After its grace the work must have moved the rate's bytes for every
    // second past it.
    return bytes < (elapsedMs - bound.graceMs) * bound.minBytesPerSecond / 1000;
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

void FileWork::Progress::advance(qint64 bytes)
{
    m_bytes += qMax(bytes, StepBytes);
    m_lastAdvanceMs = nowMs();
}

bool FileWork::Progress::commit(const std::function<void()> &step)
{
    QMutexLocker lock(&m_mutex);
    if (m_abandoned)
        return false;
    step();
    return true;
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
    if (m_finished)
        return false;
    m_abandoned = true;
    return true;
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
        const Progress &progress = *shared->progress;
        return isPast(watch.bound(), watch.earlierMs() + progress.runningMs(), nowMs() - progress.lastAdvanceMs(),
            watch.earlierBytes() + progress.bytes());
    };

    // A thread of its own: a read that never returns holds it and nothing else.
    ReadLane lane(1);
    lane.read(
        [shared, work, finish] {
            work(*shared->progress);
            finish(shared);
        },
        [shared, finish] { finish(shared); });

    QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread() && !isDone()) {
        QEventLoop loop;
        QTimer check;
        check.setInterval(CheckMs);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (isDone() || isPastBound())
                loop.quit();
        });
        shared->loop = &loop;
        check.start();
        // Returns at once when the application is quitting: the rest of the
        // wait is then without the event loop.
        loop.exec();
        shared->loop = nullptr;
        if (watch.givesUpWhenQuitting() && !isDone() && !isPastBound() && shared->progress->abandon()) {
            watch.add(shared->progress->runningMs(), shared->progress->bytes());
            return Outcome::Quitting;
        }
    }
    {
        QMutexLocker lock(&shared->mutex);
        while (!shared->done) {
            lock.unlock();
            if (isPastBound())
                break;
            lock.relock();
            if (!shared->done)
                shared->ended.wait(&shared->mutex, CheckMs);
        }
    }
    const Progress &progress = *shared->progress;
    watch.add(progress.runningMs(), progress.bytes());
    if (!isDone() && shared->progress->abandon()) {
        const QString current = progress.current();
        qWarning().noquote() << QStringLiteral("FileWork: Given up after %1 ms, the last %2 ms without progress, "
                                               "%3 bytes moved, at %4")
                                    .arg(watch.earlierMs())
                                    .arg(nowMs() - progress.lastAdvanceMs())
                                    .arg(watch.earlierBytes())
                                    .arg(current);
        if (silent)
            *silent = current;
        return Outcome::NoAnswer;
    }
    return Outcome::Done;
}
