// SPDX-License-Identifier: MIT
#pragma once

#include "network/GuardedMemory.h"

#include <QtGlobal>

#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

// A plain record of secrets (arrays of bytes and the like) living in guarded
// memory (GuardedMemory): empty until allocate, wiped and freed by reset and
// at destruction. Its bytes can be reached only while an Open of the box
// lives; opens nest, and the last one to end locks the block again.
// A copy is a new guarded block with the same bytes (empty when none could
// be had); a move hands the block over. Neither may happen while the box is
// open. GUI thread only.
template <typename T> class GuardedBox
{
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
        "a guarded record holds plain bytes only");

public:
    GuardedBox() = default;
    ~GuardedBox() { reset(); }

    GuardedBox(const GuardedBox &other) { copyFrom(other); }
    GuardedBox &operator=(const GuardedBox &other)
    {
        if (this != &other) {
            reset();
            copyFrom(other);
        }
        return *this;
    }
    GuardedBox(GuardedBox &&other) noexcept
        : m_block(std::exchange(other.m_block, nullptr))
    {
        Q_ASSERT(other.m_opens == 0);
    }
    GuardedBox &operator=(GuardedBox &&other) noexcept
    {
        if (this != &other) {
            Q_ASSERT(m_opens == 0 && other.m_opens == 0);
            reset();
            m_block = std::exchange(other.m_block, nullptr);
        }
        return *this;
    }

    // A new record, all zeros, in place of any held before. False, and
    // empty, when no guarded memory can be had.
    bool allocate()
    {
        reset();
        void *memory = GuardedMemory::allocate(sizeof(T));
        if (!memory)
            return false;
        // The record's fields need their alignment.
        if (reinterpret_cast<std::uintptr_t>(memory) % alignof(T) != 0) {
            GuardedMemory::release(memory, sizeof(T));
            return false;
        }
        GuardedMemory::allowReadWrite(memory);
        m_block = new (memory) T {};
        GuardedMemory::forbidAccess(memory);
        return true;
    }

    // Wipes and frees the record.
    void reset()
    {
        Q_ASSERT(m_opens == 0);
        GuardedMemory::release(m_block, sizeof(T));
        m_block = nullptr;
    }

    bool isEmpty() const { return m_block == nullptr; }

    // Access to the record while it lives.
    class Open
    {
    public:
        explicit Open(const GuardedBox &box)
            : m_box(box)
        {
            if (m_box.m_opens++ == 0)
                GuardedMemory::allowReadWrite(m_box.m_block);
        }
        ~Open()
        {
            if (--m_box.m_opens == 0)
                GuardedMemory::forbidAccess(m_box.m_block);
        }
        Open(const Open &) = delete;
        Open &operator=(const Open &) = delete;

    private:
        const GuardedBox &m_box;
    };

    // The record; only while an Open of this box lives, and never when empty.
    T &operator*() const
    {
        Q_ASSERT(m_block && m_opens > 0);
        return *m_block;
    }
    T *operator->() const { return &**this; }

private:
    void copyFrom(const GuardedBox &other)
    {
        if (other.isEmpty() || !allocate())
            return;
        const Open from(other);
        const Open to(*this);
        *m_block = *other.m_block;
    }

    T *m_block = nullptr;
    mutable int m_opens = 0;
};
