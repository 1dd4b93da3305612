// SPDX-License-Identifier: MIT
#include "network/BloomFilter.h"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

quint32 littleEndianWord(const unsigned char *bytes)
{
    // Assembling the word byte by byte gives the same value on every host, whatever its byte
    // order, so bit positions agree between machines.
    return quint32(bytes[0]) | quint32(bytes[1]) << 8 | quint32(bytes[2]) << 16 | quint32(bytes[3]) << 24;
}

} // namespace

BloomFilter::BloomFilter(quint64 expectedItems, double falsePositiveRate)
{
    // A filter with no items or a rate outside (0, 1) is left empty: it holds no bits and contains
    // nothing.
    if (expectedItems == 0 || !(falsePositiveRate > 0.0 && falsePositiveRate < 1.0))
        return;
    const double n = double(expectedItems);
    const double ln2 = std::log(2.0);
    // This is the usual optimum: for 1000 items at 0.01, 1000 × 4.605 / 0.4805 rounds up to 9586
    // bits.
    const double bits = std::ceil(n * -std::log(falsePositiveRate) / (ln2 * ln2));
    // Past this the byte array could not hold the bits; such a filter is
    // never asked for, and an empty one is the safe answer.
    if (!(bits >= 1.0) || bits > double(std::numeric_limits<qsizetype>::max() / 16))
        return;
    m_bitCount = quint64(bits);
    // The hash count is round(bits / n × ln 2): 9586 / 1000 × 0.693 gives 7; at least one is
    // always used.
    m_hashCount = quint64(std::max(1.0, std::round(double(m_bitCount) / n * ln2)));
    // The bits are rounded up to whole bytes: (9586 + 7) / 8 gives 1199.
    m_bits = QByteArray(qsizetype((m_bitCount + 7) / 8), '\0');
}

template <typename Visit> void BloomFilter::forEachPosition(const QString &item, Visit visit) const
{
    // sodium_init is idempotent and thread-safe; it only picks the fastest
    // BLAKE2b code, whose digests equal the portable one's.
    static const bool sodiumReady = sodium_init() >= 0;
    Q_UNUSED(sodiumReady);
    const QByteArray utf8 = item.toUtf8();
    unsigned char digest[crypto_generichash_BYTES_MIN];
    // The item is hashed as UTF-8 with an unkeyed BLAKE2b digest of the minimum size, and two
    // 32-bit words of it are taken.
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(utf8.constData()),
        quint64(utf8.size()), nullptr, 0);
    const quint64 h1 = littleEndianWord(digest);
    const quint64 h2 = littleEndianWord(digest + 4);
    // Double hashing: the i-th position is h1 + i·h2 modulo the bit count; a visitor that returns
    // false ends the walk early.
    for (quint64 i = 0; i < m_hashCount; ++i) {
        if (!visit((h1 + i * h2) % m_bitCount))
            return;
    }
}

void BloomFilter::add(const QString &item)
{
    if (m_bitCount == 0)
        return;
    char *bytes = m_bits.data();
    forEachPosition(item, [bytes](quint64 position) {
        // Position p sets bit p % 8 of byte p / 8; for example, position 13 sets bit 5 of byte 1.
        bytes[position / 8] = char(quint8(bytes[position / 8]) | (1u << (position % 8)));
        return true;
    });
}

bool BloomFilter::contains(const QString &item) const
{
    // A filter loaded by fromByteArray after a rejected construction still has a hash count of
    // zero, so it answers false instead of vacuously true.
    if (m_bitCount == 0 || m_hashCount == 0)
        return false;
    const char *bytes = m_bits.constData();
    bool all = true;
    forEachPosition(item, [bytes, &all](quint64 position) {
        // The walk stops at the first clear bit, leaving all false.
        all = (quint8(bytes[position / 8]) >> (position % 8)) & 1u;
        return all;
    });
    return all;
}

void BloomFilter::fromByteArray(const QByteArray &bytes)
{
    // The hash count stays as the constructor set it, so the bytes must come from a filter with
    // the same count and size for positions to agree.
    m_bits = bytes;
    m_bitCount = quint64(bytes.size()) * 8;
}
