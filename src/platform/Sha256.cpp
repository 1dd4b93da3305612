// SPDX-License-Identifier: MIT
#include "platform/Sha256.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Set only for x86-64 builds by GCC or Clang, whose cpuid.h and target attribute the fast path
// uses; other builds get the stubs below.
#define VESK_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

#if defined(VESK_SHA_EXTENSIONS)

// Loaded four at a time, one group per loop step, with an aligned load that needs this 16-byte
// alignment.
alignas(16) const quint32 RoundConstants[64] = { 0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
    0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7,
    0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85,
    0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c,
    0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
    0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2 };

// True only when all three instruction sets used below are present; a processor without CPUID leaf
// 7 counts as lacking them.
bool processorHasShaExtensions()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const bool ssse3 = ecx & (1u << 9);
    const bool sse41 = ecx & (1u << 19);
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    const bool sha = ebx & (1u << 29);
    return ssse3 && sse41 && sha;
}

// Compresses whole 64-byte blocks into the state. The instructions work on
// the state as the two halves ABEF and CDGH, and on the message four words
// at a time: each group of four rounds also extends the message schedule
// for the groups to come.
__attribute__((target("sha,sse4.1,ssse3"))) void compressWithShaExtensions(
    quint32 state[8], const uchar *data, qsizetype blocks)
{
    // Reverses the four bytes of each 32-bit lane, so the big-endian message words load as
    // numbers.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // state holds A..H in order; the shuffles regroup it into the ABEF and CDGH halves the rounds
    // instruction works on, and the end of the function undoes this.
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1); // CDAB
    state1 = _mm_shuffle_epi32(state1, 0x1B); // EFGH
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8); // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0); // CDGH

    for (; blocks > 0; --blocks, data += 64) {
        // Each block's rounds start from the current state, and their result is added back onto it
        // after the 64 rounds.
        const __m128i abefSaved = state0;
        const __m128i cdghSaved = state1;
        __m128i words[4];
#pragma GCC unroll 16
        // Sixteen groups of four rounds make 64; words[group % 4] holds the current group's four
        // message words, in a ring of four.
        for (int group = 0; group < 16; ++group) {
            if (group < 4) {
                words[group]
                    = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * group)), byteSwap);
            }
            __m128i message = _mm_add_epi32(
                words[group % 4], _mm_load_si128(reinterpret_cast<const __m128i *>(&RoundConstants[4 * group])));
            // Each rnds2 runs two rounds on the low two words of message; the shuffle below brings
            // up the other two for the second call.
            state1 = _mm_sha256rnds2_epu32(state1, state0, message);
            // Finishes the next group's words while this one runs: group 3 completes words 4 to 7,
            // and group 14 the last, words 60 to 63.
            if (group >= 3 && group < 15) {
                __m128i &next = words[(group + 1) % 4];
                next = _mm_add_epi32(next, _mm_alignr_epi8(words[group % 4], words[(group + 3) % 4], 4));
                next = _mm_sha256msg2_epu32(next, words[group % 4]);
            }
            message = _mm_shuffle_epi32(message, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, message);
            // msg1 starts the words three groups ahead; group 12 is the last, as it prepares group
            // 15.
            if (group >= 1 && group < 13) {
                __m128i &earlier = words[(group + 3) % 4];
                earlier = _mm_sha256msg1_epu32(earlier, words[group % 4]);
            }
        }
        state0 = _mm_add_epi32(state0, abefSaved);
        state1 = _mm_add_epi32(state1, cdghSaved);
    }

    // Puts the halves back into A..H order so later blocks and result read state as plain words.
    tmp = _mm_shuffle_epi32(state0, 0x1B); // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1); // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0); // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8); // ABEF
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(&state[4]), state1);
}

#else

// Without the instructions the constructor always picks the portable engine, so this stub is never
// called.
bool processorHasShaExtensions() { return false; }

void compressWithShaExtensions(quint32 *, const uchar *, qsizetype) { }

#endif

const quint32 InitialState[8]
    = { 0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19 };

} // namespace

bool Sha256::hasShaExtensions()
{
    // Checked once per process; a function-local static is initialized only once, even when
    // several threads call this first.
    static const bool has = processorHasShaExtensions();
    return has;
}

Sha256::Engine Sha256::bestEngine() { return hasShaExtensions() ? Engine::ShaExtensions : Engine::Portable; }

// A request for the fast path falls back to the portable one when the processor lacks it, so
// callers may always ask for ShaExtensions.
Sha256::Sha256(Engine engine)
    : m_engine(engine == Engine::ShaExtensions && hasShaExtensions() ? Engine::ShaExtensions : Engine::Portable)
{
    if (m_engine == Engine::Portable)
        m_portable = std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256);
    else
        std::memcpy(m_state, InitialState, sizeof(m_state));
}

Sha256::~Sha256() = default;

void Sha256::addData(QByteArrayView bytes)
{
    if (m_portable) {
        m_portable->addData(bytes);
        return;
    }
    const auto *data = reinterpret_cast<const uchar *>(bytes.data());
    qsizetype size = bytes.size();
    // Counts every byte added, including the padding that result passes in.
    m_length += quint64(size);
    // A partial block from an earlier call is filled first. Example: 40 bytes waiting plus 30 new
    // fill it with 24, compress it, and leave 6 for below.
    if (m_blockUsed > 0) {
        const qsizetype taken = std::min<qsizetype>(size, 64 - m_blockUsed);
        std::memcpy(m_block + m_blockUsed, data, size_t(taken));
        m_blockUsed += int(taken);
        data += taken;
        size -= taken;
        if (m_blockUsed < 64)
            return;
        compressWithShaExtensions(m_state, m_block, 1);
        m_blockUsed = 0;
    }
    // Whole blocks are compressed straight from the caller's bytes; only a remainder under 64
    // bytes is kept in m_block.
    const qsizetype whole = size / 64;
    if (whole > 0)
        compressWithShaExtensions(m_state, data, whole);
    data += whole * 64;
    size -= whole * 64;
    if (size > 0) {
        std::memcpy(m_block, data, size_t(size));
        m_blockUsed = int(size);
    }
}

QByteArray Sha256::result()
{
    if (m_portable)
        return m_portable->result();
    // The message, a one bit, zeros up to 56 bytes into a block, then its
    // length in bits, big-endian.
    const quint64 bits = m_length * 8;
    // bits is read before addData below counts the tail into m_length; the zero-initialized rest
    // of the array supplies the zero bytes.
    uchar tail[72] = { 0x80 };
    // Makes the tail end on a block boundary: with 3 bytes waiting, 52 zeros give 3 + 1 + 52 + 8 =
    // 64; with 60 waiting, 59 zeros reach 128. The longest tail, 72 bytes, comes from 56 waiting.
    const int zeros = (m_blockUsed < 56 ? 56 : 120) - m_blockUsed - 1;
    for (int i = 0; i < 8; ++i)
        tail[1 + zeros + i] = uchar(bits >> (56 - 8 * i));
    addData(QByteArrayView(reinterpret_cast<const char *>(tail), 1 + zeros + 8));
    QByteArray digest(32, Qt::Uninitialized);
    // Each state word is written most significant byte first, 32 bytes in all.
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = char(m_state[i] >> (24 - 8 * b));
    }
    return digest;
}

QByteArray Sha256::hash(QByteArrayView bytes, Engine engine)
{
    Sha256 sha(engine);
    sha.addData(bytes);
    return sha.result();
}
