// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <memory>

class QCryptographicHash;

// SHA-256 of bytes, at the speed of the processor's SHA instructions where it
// has them (x86-64 SHA extensions: about five times the portable code), else
// through QCryptographicHash. Both give the same digest; a save hashes every
// picture it stores, so on a board of photos the hash is a good part of
// what a save costs beyond moving the bytes.
//
// Feed the bytes with addData in any number of pieces, then take result()
// once. Not thread-safe; each thread hashes with an object of its own.
class Sha256
{
public:
    enum class Engine {
        Portable, // QCryptographicHash
        ShaExtensions, // the processor's SHA instructions
    };

    // The fastest engine this processor runs.
    static Engine bestEngine();
    static bool hasShaExtensions();

    // An engine the processor does not have gives the portable one.
    explicit Sha256(Engine engine = bestEngine());
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    Engine engine() const { return m_engine; }
    void addData(QByteArrayView bytes);
    // The 32 bytes of the digest of all the bytes added.
    QByteArray result();

    static QByteArray hash(QByteArrayView bytes, Engine engine = bestEngine());

private:
    Engine m_engine;
    std::unique_ptr<QCryptographicHash> m_portable;
    quint32 m_state[8] = {};
    uchar m_block[64] = {};
    int m_blockUsed = 0;
    quint64 m_length = 0;
};
