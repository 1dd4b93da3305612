// SPDX-License-Identifier: MIT
#include "items/DecodeQueue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QThread>

#include <algorithm>
#include <utility>

DecodeQueue &DecodeQueue::instance()
{
    static DecodeQueue queue;
    return queue;
}

DecodeQueue::DecodeQueue()
    : m_decodeThreads(std::max(1, QThread::idealThreadCount()))
{
    m_pool.setMaxThreadCount(m_decodeThreads);
    // The pool itself is a static of this function's, destroyed long after
    // the application object: its work ends before that object goes.
    qAddPostRoutine([]() { DecodeQueue::instance().finishAll(); });
}

void DecodeQueue::run(qint64 cost, std::function<void()> job, std::function<void()> failed)
{
    Task task { std::max<qint64>(cost, 1), std::move(job), std::move(failed) };
    {
        QMutexLocker lock(&m_mutex);
        if (!m_finished) {
            m_waiting.push_back(std::move(task));
            startFitting();
            return;
        }
    }
    // The application has ended: nothing runs any more.
    fail(task);
}

void DecodeQueue::read(std::function<void()> job, std::function<void()> failed)
{
    m_reads.read(std::move(job), std::move(failed));
}

void DecodeQueue::startFitting()
{
    // In order of arrival: a big job at the front holds back the small ones
    // behind it, so it is never starved.
    while (!m_finished && !m_waiting.empty() && m_running < m_decodeThreads) {
        const qint64 cost = m_waiting.front().cost;
        if (m_running > 0 && m_inFlight + cost > m_budget)
            return;
        Task task = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_running;
        m_inFlight += cost;
        m_peak = std::max(m_peak, m_inFlight);
        m_pool.start([this, cost, task = std::move(task)]() mutable {
            execute(task);
            task = Task();
            QMutexLocker lock(&m_mutex);
            --m_running;
            m_inFlight -= cost;
            startFitting();
        });
    }
}

void DecodeQueue::execute(Task &task) { ReadLane::runOrFail(task.job, task.failed); }

void DecodeQueue::fail(Task &task) { ReadLane::reportFailure(task.failed); }

void DecodeQueue::finishAll()
{
    std::deque<Task> dropped;
    {
        QMutexLocker lock(&m_mutex);
        m_finished = true;
        dropped = std::exchange(m_waiting, {});
    }
    for (Task &task : dropped)
        fail(task);
    dropped.clear();
    // A read that never returns is left behind: it owns what it touches.
    m_reads.finish(ExitReadWaitMs);
    m_pool.waitForDone();
}

void DecodeQueue::setBudget(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_budget = std::max<qint64>(bytes, 1);
    startFitting();
}

qint64 DecodeQueue::budget() const
{
    QMutexLocker lock(&m_mutex);
    return m_budget;
}

qint64 DecodeQueue::inFlight() const
{
    QMutexLocker lock(&m_mutex);
    return m_inFlight;
}

qint64 DecodeQueue::peak() const
{
    QMutexLocker lock(&m_mutex);
    return m_peak;
}

void DecodeQueue::resetPeak()
{
    QMutexLocker lock(&m_mutex);
    m_peak = m_inFlight;
}

int DecodeQueue::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_waiting.size());
}
