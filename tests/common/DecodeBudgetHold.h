// SPDX-License-Identifier: MIT
#pragma once

// Holds the whole decoding budget (DecodeQueue) until released or gone, so
// that the decodes asked for meanwhile wait in the queue: a test can then see
// what happens before any picture is decoded.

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

} // namespace Fixture
