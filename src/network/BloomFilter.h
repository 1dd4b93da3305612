// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// A compact set of strings (operation ids) that peers exchange to tell which
// records they lack: no false negatives, a chosen rate of false positives.
//
// Bit positions come from a fixed hash, so every process on every machine
// sets the same bits for the same string: h1 and h2 are the first and the
// second 32-bit little-endian words of the 16-byte BLAKE2b digest (unkeyed)
// of the string's UTF-8 bytes, and the k positions are (h1 + i * h2) mod m for
// i = 0 .. k - 1 in unsigned 64-bit arithmetic. Bit b is bit (b mod 8),
// counted from the least significant, of byte b / 8.
//
// A filter without bits (no items expected, a rate outside (0, 1), or empty
// bytes given to fromByteArray) contains nothing and ignores add.
class BloomFilter
{
public:
    // m = ceil(n * -ln p / (ln 2)^2) bits in ceil(m / 8) zero bytes and
    // k = round(m / n * ln 2) positions per item, at least 1.
    BloomFilter(quint64 expectedItems, double falsePositiveRate);

    void add(const QString &item);
    bool contains(const QString &item) const;

    // The bit array's bytes.
    QByteArray toByteArray() const { return m_bits; }

    // Takes over the bytes as the bit array; m becomes 8 times their number,
    // k stays as constructed.
    void fromByteArray(const QByteArray &bytes);

    quint64 bitCount() const { return m_bitCount; }
    quint64 hashCount() const { return m_hashCount; }

private:
    template <typename Visit> void forEachPosition(const QString &item, Visit visit) const;

    QByteArray m_bits;
    quint64 m_hashCount = 0;
    quint64 m_bitCount = 0;
};
