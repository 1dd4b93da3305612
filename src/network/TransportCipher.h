// SPDX-License-Identifier: MIT
#pragma once

#include "network/GuardedBox.h"

#include <QByteArray>

// The record cipher of a peer connection once its handshake is complete: one
// 32-byte key per direction and a counter of the records sent and received.
//
// A record is the ChaCha20-Poly1305 (IETF) encryption of one message's JSON
// text, ciphertext followed by the 16-byte tag, with no associated data. Its
// 12-byte nonce is the direction's counter as 8 bytes little-endian followed
// by 4 zero bytes. Every byte of it is wire protocol.
//
// Without keys nothing is encrypted and every record is rejected. The keys
// live in guarded memory (GuardedBox) and are wiped by clear and when the
// cipher goes.
class TransportCipher
{
public:
    static constexpr int KeySize = 32;
    static constexpr int TagSize = 16;
    static constexpr int NonceSize = 12;

    TransportCipher() = default;
    ~TransportCipher() = default;
    TransportCipher(const TransportCipher &) = delete;
    TransportCipher &operator=(const TransportCipher &) = delete;

    // Installs both keys (copied into guarded memory) and sets both counters
    // to 0; false, changing nothing, when either key is not exactly 32 bytes
    // or no guarded memory can be had.
    bool setKeys(const QByteArray &sendKey, const QByteArray &receiveKey);
    bool hasKeys() const { return !m_keys.isEmpty(); }
    // Wipes both keys: nothing is encrypted or accepted any more.
    void clear();

    // The record of the plaintext under the send key and counter, which then
    // goes up by one; empty, nothing counted, without keys.
    QByteArray encryptRecord(const QByteArray &plaintext);

    // The plaintext of a record under the receive key and counter, which then
    // goes up by one. Rejected (false, counter unchanged) without keys, for a
    // record under 16 bytes and for one that fails authentication.
    bool decryptRecord(const QByteArray &record, QByteArray *plaintext);

    // Copies of the keys out of guarded memory, for checks; empty without keys.
    QByteArray sendKey() const;
    QByteArray receiveKey() const;
    quint64 sendNonce() const { return m_sendNonce; }
    quint64 receiveNonce() const { return m_receiveNonce; }

    // The nonce of the record with this counter.
    static QByteArray nonce(quint64 counter);

private:
    struct Keys
    {
        unsigned char send[KeySize];
        unsigned char receive[KeySize];
    };

    GuardedBox<Keys> m_keys;
    quint64 m_sendNonce = 0;
    quint64 m_receiveNonce = 0;
};
