// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

#include <cstddef>

// A secret held in libsodium's guarded memory (sodium_malloc): guard pages on
// both sides, locked out of swap, left out of core dumps, and no access at
// all except inside use(). Wiped and freed by clear() and at destruction.
// Never copied. GUI thread only.
class GuardedSecret
{
public:
    GuardedSecret() = default;
    ~GuardedSecret();
    GuardedSecret(const GuardedSecret &) = delete;
    GuardedSecret &operator=(const GuardedSecret &) = delete;

    // Replaces the secret with a copy of the bytes; false (and empty) when
    // the bytes are empty or guarded memory cannot be had. The caller wipes
    // its own copy.
    bool assign(const char *data, std::size_t size);
    bool assign(const QByteArray &bytes) { return assign(bytes.constData(), std::size_t(bytes.size())); }
    void clear();

    bool isEmpty() const { return m_data == nullptr; }
    std::size_t size() const { return m_size; }

    // Calls f with a read-only view of the secret (a QByteArray over the
    // guarded bytes, not a copy; it must not outlive the call) and returns
    // what f returns. f must not keep or copy the view beyond what it needs.
    template <typename F> auto use(F &&f) const
    {
        setReadable(true);
        struct Relock
        {
            const GuardedSecret *secret;
            ~Relock() { secret->setReadable(false); }
        } relock { this };
        return f(view());
    }

private:
    QByteArray view() const;
    void setReadable(bool readable) const;

    void *m_data = nullptr;
    std::size_t m_size = 0;
};
