// SPDX-License-Identifier: MIT
#pragma once

// Holds the whole decoding budget (DecodeQueue) until released or gone, so
// that the decodes asked for meanwhile wait in the queue: a test can then see
// what happens before any picture is decoded. Or holds the queue's reads, or
// sets the budget for a while.

#include "items/DecodeQueue.h"

#include <QSemaphore>

#include <memory>

namespace Fixture {

class DecodeBudgetHold
{
public:
    DecodeBudgetHold()
    {
        auto holding = std::make_shared<QSemaphore>();
        DecodeQueue::instance().run(DecodeQueue::instance().budget(), [holding, gate = m_gate]() {
            holding->release();
            gate->acquire();
        });
        holding->acquire();
    }
    ~DecodeBudgetHold() { release(); }
    DecodeBudgetHold(const DecodeBudgetHold &) = delete;
    DecodeBudgetHold &operator=(const DecodeBudgetHold &) = delete;

    void release()
    {
        if (!m_released) {
            m_released = true;
            m_gate->release();
        }
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    bool m_released = false;
};

// Holds every thread the decoding queue reads files on until released or
// gone, so that the reads asked for meanwhile (the headers of an import's
// pictures, say) wait: a test can then see what happens before an import
// stands on the board.
class ReadLaneHold
{
public:
    ReadLaneHold()
    {
        auto holding = std::make_shared<QSemaphore>();
        for (int i = 0; i < DecodeQueue::ReadThreads; ++i) {
            DecodeQueue::instance().read([holding, gate = m_gate]() {
                holding->release();
                gate->acquire();
            });
        }
        holding->acquire(DecodeQueue::ReadThreads);
    }
    ~ReadLaneHold() { release(); }
    ReadLaneHold(const ReadLaneHold &) = delete;
    ReadLaneHold &operator=(const ReadLaneHold &) = delete;

    void release()
    {
        if (!m_released) {
            m_released = true;
            m_gate->release(DecodeQueue::ReadThreads);
        }
    }

private:
    std::shared_ptr<QSemaphore> m_gate = std::make_shared<QSemaphore>();
    bool m_released = false;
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
