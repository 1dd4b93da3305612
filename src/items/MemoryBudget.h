// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <atomic>

// An allowance of memory that many owners draw from together, so that the
// pictures a board makes for itself (page renders, note pictures) stay within
// one bound however many items ask. An owner reserves before it keeps the
// bytes and releases exactly what it reserved when it drops them.
// Thread-safe.
class MemoryBudget
{
public:
    explicit MemoryBudget(qint64 capacity);
    MemoryBudget(const MemoryBudget &) = delete;
    MemoryBudget &operator=(const MemoryBudget &) = delete;

    qint64 capacity() const { return m_capacity.load(); }
    // A smaller capacity takes nothing back from the owners; it only refuses
    // what would pass it.
    void setCapacity(qint64 bytes) { m_capacity.store(bytes); }
    qint64 used() const { return m_used.load(); }
    qint64 available() const;

    // Takes the bytes when they fit; all or nothing.
    bool tryReserve(qint64 bytes);
    void release(qint64 bytes);

private:
    std::atomic<qint64> m_capacity;
    std::atomic<qint64> m_used { 0 };
};
