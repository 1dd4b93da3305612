// SPDX-License-Identifier: MIT
#include "network/TransportCipher.h"

#include <sodium.h>

#include <algorithm>

// These sizes are fixed at compile time, so a key, tag or nonce of another length fails to build
// instead of being misread by libsodium.
static_assert(crypto_aead_chacha20poly1305_IETF_KEYBYTES == TransportCipher::KeySize);
static_assert(crypto_aead_chacha20poly1305_IETF_ABYTES == TransportCipher::TagSize);
static_assert(crypto_aead_chacha20poly1305_IETF_NPUBBYTES == TransportCipher::NonceSize);

void TransportCipher::clear() { m_keys.reset(); }

bool TransportCipher::setKeys(const QByteArray &sendKey, const QByteArray &receiveKey)
{
    if (sendKey.size() != KeySize || receiveKey.size() != KeySize)
        return false;
    // The keys are built in a separate box and moved in only once both are copied, so a failed
    // allocation leaves the previous keys and counters in place.
    GuardedBox<Keys> keys;
    if (!keys.allocate())
        return false;
    {
        const GuardedBox<Keys>::Open open(keys);
        std::copy_n(reinterpret_cast<const unsigned char *>(sendKey.constData()), KeySize, keys->send);
        std::copy_n(reinterpret_cast<const unsigned char *>(receiveKey.constData()), KeySize, keys->receive);
    }
    m_keys = std::move(keys);
    // Each new pair of keys starts both counters at zero, so both peers must set their keys before
    // the first record in either direction.
    m_sendNonce = 0;
    m_receiveNonce = 0;
    return true;
}

QByteArray TransportCipher::nonce(quint64 counter)
{
    // The counter fills the first 8 bytes, least significant first, and the last 4 stay zero:
    // counter 258 gives 02 01 followed by ten zero bytes.
    QByteArray iv(NonceSize, '\0');
    for (int i = 0; i < 8; ++i)
        iv[i] = char((counter >> (8 * i)) & 0xFF);
    return iv;
}

QByteArray TransportCipher::encryptRecord(const QByteArray &plaintext)
{
    if (!hasKeys())
        return {};
    // The record is the ciphertext, the same length as the plaintext, followed by the tag; no
    // additional data is authenticated.
    QByteArray record(plaintext.size() + TagSize, Qt::Uninitialized);
    unsigned long long length = 0;
    const QByteArray iv = nonce(m_sendNonce);
    {
        const GuardedBox<Keys>::Open open(m_keys);
        crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(record.data()), &length,
            reinterpret_cast<const unsigned char *>(plaintext.constData()), quint64(plaintext.size()), nullptr, 0,
            nullptr, reinterpret_cast<const unsigned char *>(iv.constData()), m_keys->send);
    }
    // The counter moves once per record, so both sides must encrypt and decrypt records in the
    // same order for the nonces to match.
    ++m_sendNonce;
    return record;
}

bool TransportCipher::decryptRecord(const QByteArray &record, QByteArray *plaintext)
{
    // Without keys libsodium would read a key that is not there.
    if (!hasKeys() || record.size() < TagSize)
        return false;
    // Any record of at least TagSize bytes is accepted here; a record of exactly TagSize bytes
    // holds an empty plaintext.
    QByteArray out(record.size() - TagSize, Qt::Uninitialized);
    unsigned long long length = 0;
    const QByteArray iv = nonce(m_receiveNonce);
    {
        const GuardedBox<Keys>::Open open(m_keys);
        if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(out.data()), &length, nullptr,
                reinterpret_cast<const unsigned char *>(record.constData()), quint64(record.size()), nullptr, 0,
                reinterpret_cast<const unsigned char *>(iv.constData()), m_keys->receive)
            != 0)
            return false;
    }
    // Only a record that authenticates advances the counter and writes the output; on failure the
    // plaintext is left untouched and the same nonce is expected next.
    ++m_receiveNonce;
    *plaintext = out;
    return true;
}

QByteArray TransportCipher::sendKey() const
{
    if (!hasKeys())
        return {};
    const GuardedBox<Keys>::Open open(m_keys);
    // Returns a copy of the key bytes taken while the box is open; without keys the result is
    // empty.
    return QByteArray(reinterpret_cast<const char *>(m_keys->send), KeySize);
}

QByteArray TransportCipher::receiveKey() const
{
    if (!hasKeys())
        return {};
    const GuardedBox<Keys>::Open open(m_keys);
    return QByteArray(reinterpret_cast<const char *>(m_keys->receive), KeySize);
}
