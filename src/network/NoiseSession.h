// SPDX-License-Identifier: MIT
#pragma once

#include "network/GuardedBox.h"

#include <QByteArray>

#include <sodium.h>

#include <array>

class TransportCipher;

// One side of the three-message handshake that opens every peer connection:
// it authenticates both device keys and yields two 32-byte transport keys,
// one per direction. Held by value inside a peer connection, which hands it
// each received handshake message and writes whatever it returns; it never
// touches a socket.
//
// The pattern is Noise XX ("Noise_XX_25519_ChaChaPoly_BLAKE2b": X25519,
// ChaCha20-Poly1305 IETF, BLAKE2b), built the way every Vesk peer builds it,
// which is not the published framework's construction, so a stock Noise
// library does not interoperate:
//   - every hash is BLAKE2b with a 32-byte output;
//   - h starts as the hash of the 33-byte protocol name; no prologue;
//   - key derivation is keyed BLAKE2b (see mixKey and split), not HKDF;
//   - the 12-byte nonce holds the counter's low 32 bits little-endian in
//     bytes 0-3 and zeros in bytes 4-11.
// Every byte of it is wire protocol: changing any step cuts this device off
// from every other one.
//
// Messages (with the empty payloads that connections send: 32, 96, 64 bytes):
//   1  initiator -> responder  e.public(32) || payload in the clear
//   2  responder -> initiator  e.public(32) || enc(s.public)(48) || enc(payload)(16+)
//   3  initiator -> responder  enc(s.public)(48) || enc(payload)(16+)
//
// A message that cannot be read or written (too short, failed
// authentication, a key that gives an all-zero shared secret, a state that
// does not take it) changes nothing at all: the session is as it was before
// the call.
//
// Every secret lives in guarded memory (GuardedBox): the static and
// ephemeral X25519 secrets, the hash, chaining and cipher keys and every
// intermediate value of the handshake from initialize until split, which
// wipes them; the two transport keys from split until they are handed to
// the connection's record cipher (moveTransportKeysTo) or the session goes.
// GUI thread only; one session per connection, never reused.
class NoiseSession
{
public:
    // Handshake states.
    enum State : quint32 {
        Fresh = 0, // writing makes this side the initiator, reading the responder
        SentFirst = 1, // initiator: message 1 written, waiting for message 2
        ReadFirst = 2, // responder: message 1 read, message 2 to write
        SentSecond = 3, // responder: message 2 written, waiting for message 3
        ReadSecond = 4, // initiator: message 2 read, message 3 to write
        Complete = 7, // both transport keys set
    };

    static constexpr int KeySize = 32;
    static constexpr int TagSize = 16;

    // Starts libsodium; when that fails (logged at the critical level) the
    // session refuses to initialise.
    NoiseSession();
    ~NoiseSession();

    // A copy holds its own guarded copies of the secrets.
    NoiseSession(const NoiseSession &) = default;
    NoiseSession &operator=(const NoiseSession &) = default;
    NoiseSession(NoiseSession &&) = default;
    NoiseSession &operator=(NoiseSession &&) = default;

    // Turns the device's Ed25519 key pair (the 64-byte libsodium secret key,
    // at least its 32-byte seed, and the 32-byte public key) into this side's
    // static X25519 pair and sets the initial hash and chaining key. Call
    // once, before the first message; false (nothing changed) for a secret
    // key under 32 bytes, a public key that is not 32 bytes or not a valid
    // Ed25519 point, or after the handshake has begun.
    bool initialize(const QByteArray &secretKey, const QByteArray &publicKey);

    // The next handshake message of this side; empty, with nothing changed,
    // before initialize and in the states that write nothing (1, 3, 7).
    QByteArray writeMessage(const QByteArray &payload);

    // Consumes the peer's next handshake message; false, with nothing
    // changed, before initialize, in the states that read nothing (2, 4, 7),
    // for a message too short for its state, or one that fails to decrypt.
    bool readMessage(const QByteArray &message);

    bool isComplete() const { return m_state == Complete; }
    quint32 state() const { return m_state; }
    bool isInitiator() const { return m_initiator; }

    // Transport keys: records this side sends and receives. Empty until the
    // handshake is complete and after they were handed over; one side's
    // sendKey is the other's receiveKey. These are copies out of guarded
    // memory, for checks: a connection hands the keys to its record cipher
    // with moveTransportKeysTo.
    QByteArray sendKey() const;
    QByteArray receiveKey() const;

    // Installs both transport keys in the cipher (from guarded memory to
    // guarded memory) and wipes them here. False, nothing changed, before
    // the handshake is complete or once the keys have been handed over.
    bool moveTransportKeysTo(TransportCipher &cipher);

    // Whether the handshake's own secrets are held: from initialize until
    // split wipes them.
    bool holdsHandshakeSecrets() const { return !m_handshake.isEmpty(); }
    // Whether the transport keys are held: from split until they are handed over.
    bool holdsTransportKeys() const { return !m_transport.isEmpty(); }

    // The peer's static X25519 public key (its Ed25519 device key converted),
    // learned from message 2 or 3; empty until then. A connection checks it
    // against the device it meant to reach.
    QByteArray remoteStaticKey() const;
    // This side's static X25519 public key; empty before initialize.
    QByteArray localStaticKey() const;
    // The handshake hash h (a copy); empty before initialize and after split.
    QByteArray handshakeHash() const;

    // Fixes the secret of the next ephemeral key (32 bytes) in place of
    // random bytes, so that a handshake can be replayed against known
    // values. False, nothing changed, for any other length or before
    // initialize.
    bool setNextEphemeralSecret(const QByteArray &secret);

private:
    using Key = std::array<unsigned char, KeySize>;

    // The handshake's secrets, with room for the intermediate values, so
    // that none of them passes through ordinary memory.
    struct HandshakeSecrets
    {
        crypto_generichash_state hashState;
        unsigned char h[KeySize];
        unsigned char ck[KeySize];
        unsigned char k[KeySize];
        unsigned char staticSecret[KeySize];
        unsigned char ephemeralSecret[KeySize];
        unsigned char nextEphemeralSecret[KeySize];
        unsigned char shared[KeySize];
        unsigned char temp[KeySize];
        bool hasNextEphemeralSecret;
    };
    struct TransportKeys
    {
        unsigned char send[KeySize];
        unsigned char receive[KeySize];
    };

    // Runs the step on a copy of this session, with its handshake secrets
    // open, and takes the copy over when the step returns true (wiping the
    // handshake secrets once the handshake is complete); false, nothing
    // changed, otherwise.
    template <typename Step> bool inDraft(Step step);

    QByteArray writeFirst(const QByteArray &payload);
    QByteArray writeSecond(const QByteArray &payload);
    QByteArray writeThird(const QByteArray &payload);
    bool readFirst(const QByteArray &message);
    bool readSecond(const QByteArray &message);
    bool readThird(const QByteArray &message);

    // The steps below work on the open handshake secrets.
    void mixHash(const QByteArray &data);
    // False when the X25519 result is all zeros (a small-order peer key).
    bool mixKey(const unsigned char *secret, const Key &publicKey);
    void mixKeyMaterial(const unsigned char *inputKeyMaterial);
    QByteArray nonce() const;
    QByteArray encryptAndHash(const QByteArray &plaintext);
    bool decryptAndHash(const QByteArray &ciphertext, QByteArray *plaintext);
    // False when no guarded memory can be had for the transport keys.
    bool split();
    void generateEphemeral();

    quint32 m_state = Fresh;
    bool m_initiator = false;
    quint64 m_n = 0;
    Key m_staticPublic {};
    Key m_ephemeralPublic {};
    Key m_rs {};
    Key m_re {};
    GuardedBox<HandshakeSecrets> m_handshake;
    GuardedBox<TransportKeys> m_transport;

    bool m_sodiumReady = false;
    bool m_initialized = false;
    bool m_hasRemoteStatic = false;
};
