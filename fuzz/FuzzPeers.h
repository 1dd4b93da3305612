// SPDX-License-Identifier: MIT
#pragma once
// The two devices of the handshake and record targets, and the seed
// generator that writes valid inputs for them. Every key is fixed, the
// ephemeral ones too, so that a handshake written by the generator is read
// back byte for byte by the target.
#include "network/NoiseSession.h"
#include "network/TransportCipher.h"

#include <QByteArray>

#include <sodium.h>

namespace FuzzPeers {

// The input's first byte: which side this device plays (its low bit).
enum Role : char { Responder = 0, Initiator = 1 };

struct KeyPair
{
    QByteArray secretKey; // 64 bytes, libsodium's Ed25519 secret key
    QByteArray publicKey; // 32 bytes
};

inline KeyPair keyPair(char seedByte)
{
    unsigned char seed[crypto_sign_SEEDBYTES];
    for (unsigned i = 0; i < sizeof seed; ++i)
        seed[i] = static_cast<unsigned char>(seedByte + i);
    KeyPair pair;
    pair.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    pair.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    crypto_sign_seed_keypair(reinterpret_cast<unsigned char *>(pair.publicKey.data()),
        reinterpret_cast<unsigned char *>(pair.secretKey.data()), seed);
    return pair;
}

// The device that dials and the device that answers.
inline KeyPair initiatorKeys() { return keyPair(0x11); }
inline KeyPair responderKeys() { return keyPair(0x51); }

// A session of the given device whose next ephemeral key is fixed.
inline bool startSession(NoiseSession *session, const KeyPair &keys, char ephemeralByte)
{
    return session->initialize(keys.secretKey, keys.publicKey)
        && session->setNextEphemeralSecret(QByteArray(NoiseSession::KeySize, ephemeralByte));
}
inline bool startInitiator(NoiseSession *session) { return startSession(session, initiatorKeys(), 0x21); }
inline bool startResponder(NoiseSession *session) { return startSession(session, responderKeys(), 0x61); }

// Fixed transport keys for the record target: the peer sends under the
// first, this device receives under it.
inline QByteArray peerSendKey() { return QByteArray(TransportCipher::KeySize, '\x33'); }
inline QByteArray peerReceiveKey() { return QByteArray(TransportCipher::KeySize, '\x44'); }

} // namespace FuzzPeers
