// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPair>
#include <QQueue>

// Values by key, each stamped with the time it was last set, forgotten in
// the order set: those set before a cut-off, and the oldest whenever more
// than the capacity are held. For what a flood of datagrams would
// otherwise make grow without end: every operation takes the same small
// work however many are held.
template <typename Key, typename Value> class RecentTable
{
public:
    struct Entry
    {
        qint64 time = 0;
        Value value {};
        quint64 sequence = 0; // which setting of the key the order refers to
    };

    explicit RecentTable(int capacity)
        : m_capacity(qMax(1, capacity))
    {
    }

    // The key's entry; null when it is not held.
    const Entry *find(const Key &key) const
    {
        const auto found = m_entries.constFind(key);
        return found == m_entries.constEnd() ? nullptr : &*found;
    }

    void insert(const Key &key, qint64 time, const Value &value = {})
    {
        m_entries.insert(key, Entry { time, value, ++m_sequence });
        m_order.enqueue({ key, m_sequence });
        while (m_entries.size() > m_capacity || m_order.size() > 2 * m_capacity)
            forgetOldest();
    }

    // Forgets the key's entry when it was set at that time (and not since).
    void remove(const Key &key, qint64 time)
    {
        const auto found = m_entries.constFind(key);
        if (found != m_entries.constEnd() && found->time == time)
            m_entries.erase(found);
    }

    // Forgets the entries set before the cut-off.
    void forgetBefore(qint64 cutOff)
    {
        while (!m_order.isEmpty()) {
            const auto found = m_entries.constFind(m_order.head().first);
            // Removed, or set again since: the later setting has its own
            // place in the order.
            if (found == m_entries.constEnd() || found->sequence != m_order.head().second) {
                m_order.dequeue();
                continue;
            }
            if (found->time >= cutOff)
                return;
            forgetOldest();
        }
    }

    int size() const { return int(m_entries.size()); }

    void clear()
    {
        m_entries.clear();
        m_order.clear();
    }

private:
    void forgetOldest()
    {
        const QPair<Key, quint64> oldest = m_order.dequeue();
        const auto found = m_entries.constFind(oldest.first);
        if (found != m_entries.constEnd() && found->sequence == oldest.second)
            m_entries.erase(found);
    }

    QHash<Key, Entry> m_entries;
    // The settings of keys in the order made, superseded ones included.
    QQueue<QPair<Key, quint64>> m_order;
    quint64 m_sequence = 0;
    int m_capacity;
};
