// SPDX-License-Identifier: MIT
#include "items/MemoryBudget.h"

#include <algorithm>

MemoryBudget::MemoryBudget(qint64 capacity)
    : m_capacity(capacity)
{
}

// Gives 0, not a negative value, when the capacity was lowered below what is used.
qint64 MemoryBudget::available() const { return std::max<qint64>(0, m_capacity.load() - m_used.load()); }

bool MemoryBudget::tryReserve(qint64 bytes)
{
    // A negative request is refused and a request of 0 always succeeds.
    if (bytes <= 0)
        return bytes == 0;
    qint64 used = m_used.load();
    do {
        if (used + bytes > m_capacity.load())
            return false;
    } while (!m_used.compare_exchange_weak(used, used + bytes));
    return true;
}

void MemoryBudget::release(qint64 bytes)
{
    if (bytes > 0)
        m_used.fetch_sub(bytes);
}
