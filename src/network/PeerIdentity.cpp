// SPDX-License-Identifier: MIT
#include "network/PeerIdentity.h"

#include "settings/CryptoUtils.h"

#include <array>
#include <cstdint>

namespace {

// An element of the field of 2^255 - 19 in sixteen 16-bit limbs held in
// 64-bit integers, so that products and sums never overflow before a carry.
using FieldElement = std::array<std::int64_t, 16>;

void feCarry(FieldElement &o)
{
    for (int i = 0; i < 16; ++i) {
        o[i] += (std::int64_t(1) << 16);
        const std::int64_t c = o[i] >> 16;
        if (i < 15)
            o[i + 1] += c - 1;
        else
            o[0] += 38 * (c - 1);
        o[i] -= c * (std::int64_t(1) << 16);
    }
}

FieldElement feAdd(const FieldElement &a, const FieldElement &b)
{
    FieldElement o;
    for (int i = 0; i < 16; ++i)
        o[i] = a[i] + b[i];
    return o;
}

FieldElement feSubtract(const FieldElement &a, const FieldElement &b)
{
    FieldElement o;
    for (int i = 0; i < 16; ++i)
        o[i] = a[i] - b[i];
    return o;
}

FieldElement feMultiply(const FieldElement &a, const FieldElement &b)
{
    std::array<std::int64_t, 31> t {};
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j)
            t[i + j] += a[i] * b[j];
    }
    // 2^256 = 38 modulo 2^255 - 19.
    for (int i = 0; i < 15; ++i)
        t[i] += 38 * t[i + 16];
    FieldElement o;
    for (int i = 0; i < 16; ++i)
        o[i] = t[i];
    feCarry(o);
    feCarry(o);
    return o;
}

// a^(p - 2) = 1 / a for a non-zero a; zero stays zero.
FieldElement feInvert(const FieldElement &a)
{
    FieldElement c = a;
    // p - 2 = 2^255 - 21: every bit set from 254 down to 0 except bits 2 and 4.
    for (int bit = 253; bit >= 0; --bit) {
        c = feMultiply(c, c);
        if (bit != 2 && bit != 4)
            c = feMultiply(c, a);
    }
    return c;
}

FieldElement feUnpack(const unsigned char *bytes)
{
    FieldElement o;
    for (int i = 0; i < 16; ++i)
        o[i] = std::int64_t(bytes[2 * i]) + (std::int64_t(bytes[2 * i + 1]) << 8);
    o[15] &= 0x7fff; // the top bit is not part of u
    return o;
}

// The canonical little-endian bytes of a, fully reduced below p.
std::array<unsigned char, 32> fePack(const FieldElement &a)
{
    FieldElement t = a;
    feCarry(t);
    feCarry(t);
    feCarry(t);
    for (int pass = 0; pass < 2; ++pass) {
        FieldElement m;
        m[0] = t[0] - 0xffed;
        for (int i = 1; i < 15; ++i) {
            m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
            m[i - 1] &= 0xffff;
        }
        m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
        const bool borrow = ((m[15] >> 16) & 1) != 0;
        m[14] &= 0xffff;
        if (!borrow)
            t = m; // t was at least p: keep t - p
    }
    std::array<unsigned char, 32> out {};
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<unsigned char>(t[i] & 0xff);
        out[2 * i + 1] = static_cast<unsigned char>((t[i] >> 8) & 0xff);
    }
    return out;
}

bool feIsZero(const FieldElement &a)
{
    const std::array<unsigned char, 32> bytes = fePack(a);
    unsigned char any = 0;
    for (const unsigned char b : bytes)
        any |= b;
    return any == 0;
}

} // namespace

QByteArray PeerIdentity::edwardsY(const QByteArray &montgomeryKey)
{
    if (montgomeryKey.size() != 32)
        return {};
    const FieldElement one { 1 };
    const FieldElement u = feUnpack(reinterpret_cast<const unsigned char *>(montgomeryKey.constData()));
    const FieldElement denominator = feAdd(u, one);
    if (feIsZero(denominator))
        return {};
    const std::array<unsigned char, 32> y = fePack(feMultiply(feSubtract(u, one), feInvert(denominator)));
    return QByteArray(reinterpret_cast<const char *>(y.data()), int(y.size()));
}

QString PeerIdentity::deviceIdOfStaticKey(const QByteArray &montgomeryKey)
{
    const QByteArray y = edwardsY(montgomeryKey);
    if (y.isEmpty())
        return {};
    return CryptoUtils::deviceIdFromPublicKey(y);
}
