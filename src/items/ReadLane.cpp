// SPDX-License-Identifier: MIT
#include "items/ReadLane.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace {

// Pools whose threads still read when their lane went: they stay reachable
// here until the process ends (their threads may still need them).
void keepForGood(QThreadPool *pool)
{
    static QMutex mutex;
    static auto *kept = new std::vector<QThreadPool *>;
    QMutexLocker lock(&mutex);
    kept->push_back(pool);
}

} // namespace

ReadLane::ReadLane(int threads)
    : m_threads(std::max(1, threads))
    , m_state(std::make_shared<State>())
    , m_pool(new QThreadPool)
{
    m_pool->setMaxThreadCount(m_threads);
}

ReadLane::~ReadLane()
{
    bool done = finish(0);
    if (!done) {
        // Threads whose reads have all ended only wind down: they are
        // waited for, a moment at most. A read still running keeps the
        // pool for good.
        bool reading = false;
        {
            QMutexLocker lock(&m_state->mutex);
            reading = m_state->running > 0;
        }
        done = !reading && m_pool->waitForDone(WindDownMs);
    }
    if (done)
        delete m_pool;
    else
        keepForGood(m_pool);
}

void ReadLane::read(std::function<void()> job, std::function<void()> failed)
{
    Task task { std::move(job), std::move(failed) };
    {
        QMutexLocker lock(&m_state->mutex);
        if (!m_state->finished) {
            m_state->waiting.push_back(std::move(task));
            startWaiting(m_state, m_pool, m_threads);
            return;
        }
    }
    reportFailure(task.failed);
}

void ReadLane::startWaiting(const std::shared_ptr<State> &state, QThreadPool *pool, int threads)
{
    while (!state->finished && !state->waiting.empty() && state->running < threads) {
        Task task = std::move(state->waiting.front());
        state->waiting.pop_front();
        ++state->running;
        pool->start([state, pool, threads, task = std::move(task)]() mutable {
            runOrFail(task.job, task.failed);
            {
                QMutexLocker lock(&state->mutex);
                --state->running;
                startWaiting(state, pool, threads);
            }
            // What the read held goes once it no longer counts as running:
            // its thread only winds down from here.
            task = Task();
        });
    }
}

bool ReadLane::readEach(int count, const std::function<void(int)> &read, int stallMs)
{
    if (count <= 0)
        return true;
    auto ended = std::make_shared<QSemaphore>();
    for (int index = 0; index < count; ++index) {
        this->read(
            [ended, read, index]() {
                read(index);
                ended->release();
            },
            [ended]() { ended->release(); });
    }
    // Each read that ends gives the others stallMs more.
    for (int left = count; left > 0; --left) {
        if (!ended->tryAcquire(1, stallMs))
            return false;
    }
    return true;
}

bool ReadLane::finish(int waitMs)
{
    std::deque<Task> dropped;
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->finished = true;
        dropped = std::exchange(m_state->waiting, {});
    }
    for (Task &task : dropped)
        reportFailure(task.failed);
    dropped.clear();
    return m_pool->waitForDone(waitMs);
}

void ReadLane::runOrFail(const std::function<void()> &job, const std::function<void()> &failed)
{
    try {
        job();
        return;
    } catch (const std::exception &error) {
        qWarning() << "DecodeQueue: a job failed:" << error.what();
    } catch (...) {
        qWarning() << "DecodeQueue: a job failed";
    }
    reportFailure(failed);
}

void ReadLane::reportFailure(const std::function<void()> &failed)
{
    if (!failed)
        return;
    try {
        failed();
    } catch (const std::exception &error) {
        qWarning() << "DecodeQueue: reporting a failed job failed:" << error.what();
    } catch (...) {
        qWarning() << "DecodeQueue: reporting a failed job failed";
    }
}
