// SPDX-License-Identifier: MIT
#pragma once

// Holds the whole decoding budget (DecodeQueue) until released or gone, so
// that the decodes asked for meanwhile wait in the queue: a test can then see
// what happens before any picture is decoded. Or holds the queue's reads, or
// sets the budget for a while.

#include "items/DecodeQueue.h"

#include <QSemaphore>

#include <functional>
#include <memory>

namespace Fixture {

// Jobs of the decoding queue that keep their threads until released or
// gone; started by the classes below.
class QueueHold
{
public:
    ~QueueHold() { release(); }
    QueueHold(const QueueHold &) = delete;
    QueueHold &operator=(const QueueHold &) = delete;

    void release()
    {
        if (!m_released) {
            m_released = true;
            m_gate->release(m_jobs);
        }
    }

protected:
    // Starts jobs jobs, each through start, and returns once all of them
    // have begun.
    QueueHold(int jobs, const std::function<void(std::function<void()>)> &start)
        : m_jobs(jobs)
    {
        auto holding = std::make_shared<QSemaphore>();
        for (int i = 0; i < jobs; ++i) {
            start([holding, gate = m_gate]() {
                holding->release();
                gate->acquire();
            });
        }
        holding->acquire(jobs);
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    int m_jobs = 0;
    bool m_released = false;
};

// Holds the whole decoding budget: the decodes asked for meanwhile wait.
class DecodeBudgetHold : public QueueHold
{
public:
    DecodeBudgetHold()
        : QueueHold(1, [](std::function<void()> job) {
            DecodeQueue::instance().run(DecodeQueue::instance().budget(), std::move(job));
        })
    {
    }
};

// Leaves no read of the queue behind until the object goes, however long
// it runs; the stall time is back then.
class ReadStallOff
{
public:
    ReadStallOff()
        : m_stallMs(DecodeQueue::instance().readStallMs())
    {
        DecodeQueue::instance().setReadStallMs(-1);
    }
    ~ReadStallOff() { DecodeQueue::instance().setReadStallMs(m_stallMs); }
    ReadStallOff(const ReadStallOff &) = delete;
    ReadStallOff &operator=(const ReadStallOff &) = delete;

private:
    const int m_stallMs;
};

// Holds every thread the queue reads files on: the reads asked for
// meanwhile (the headers of an import's pictures, say) wait, so a test can
// see what happens before an import stands on the board. The reads held are
// never left behind (as reads that stalled would be).
class ReadLaneHold : private ReadStallOff, public QueueHold
{
public:
    ReadLaneHold()
        : ReadStallOff()
        , QueueHold(
              DecodeQueue::ReadThreads, [](std::function<void()> job) { DecodeQueue::instance().read(std::move(job)); })
    {
    }
};

// Sets the decoding budget, and starts counting its peak anew, until the
// object goes; the default budget is back then.
class DecodeBudgetScope
{
public:
    explicit DecodeBudgetScope(qint64 bytes)
    {
        DecodeQueue::instance().setBudget(bytes);
        DecodeQueue::instance().resetPeak();
    }
    ~DecodeBudgetScope() { DecodeQueue::instance().setBudget(DecodeQueue::DefaultBudgetBytes); }
    DecodeBudgetScope(const DecodeBudgetScope &) = delete;
    DecodeBudgetScope &operator=(const DecodeBudgetScope &) = delete;
};

} // namespace Fixture
