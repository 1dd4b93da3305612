// SPDX-License-Identifier: MIT
#include "network/NoiseSession.h"

#include "network/TransportCipher.h"

#include <QDebug>

#include <algorithm>

namespace {

// Hashed into h as its 33 bytes, without a terminating zero.
constexpr char ProtocolName[] = "Noise_XX_25519_ChaChaPoly_BLAKE2b";
// h, ck and k are all HashSize bytes, yet the code copies and keys them with KeySize, so the two
// sizes must stay equal.
constexpr int HashSize = 32;

// A view of the array's own bytes for libsodium, valid only while the array lives and is not
// changed.
const unsigned char *uchars(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

// Used only for public keys (ephemeral, static, remote), so the plain, unguarded copy it makes
// holds nothing secret.
QByteArray keyToBytes(const std::array<unsigned char, NoiseSession::KeySize> &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), int(key.size()));
}

// Copies KeySize bytes out of guarded memory into an ordinary array; the caller must hold the box
// open, as sendKey, receiveKey and handshakeHash do.
QByteArray guardedCopy(const unsigned char *bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), NoiseSession::KeySize);
}

// BLAKE2b with a 32-byte output over the concatenated parts, keyed when a key
// is given, into out; the hash state is the caller's (guarded) one.
void blake2b256(crypto_generichash_state *state, const unsigned char *key, unsigned char *out,
    std::initializer_list<std::pair<const unsigned char *, std::size_t>> parts)
{
    // Unkeyed when key is null (key length 0); the parts are fed in order, so mixHash's call
    // yields BLAKE2b(h || data).
    crypto_generichash_init(state, key, key ? NoiseSession::KeySize : 0, HashSize);
    for (const auto &[data, size] : parts)
        crypto_generichash_update(state, data, size);
    crypto_generichash_final(state, out, HashSize);
    // The state is wiped after every use so no intermediate hash of secret input stays in memory.
    sodium_memzero(state, sizeof *state);
}

// Whether libsodium accepts the key for key agreement: it refuses the points
// of small order, whose result would be all zeros whatever our secret.
bool isUsablePeerKey(const std::array<unsigned char, NoiseSession::KeySize> &publicKey)
{
    // Scalar and result sit in one guarded block, so neither the random secret nor the product
    // ever lands in ordinary memory.
    struct Probe
    {
        unsigned char scalar[NoiseSession::KeySize];
        unsigned char result[NoiseSession::KeySize];
    };
    // The probe's scalar is thrown away, but a secret all the same while it
    // lives.
    GuardedBox<Probe> probe;
    // A guarded allocation that fails refuses the key rather than accepting it unchecked.
    if (!probe.allocate())
        return false;
    const GuardedBox<Probe>::Open open(probe);
    randombytes_buf(probe->scalar, sizeof probe->scalar);
    // Multiplies a throwaway random scalar by the peer key; libsodium returns nonzero exactly when
    // the product is all zeros.
    return crypto_scalarmult(probe->result, probe->scalar, publicKey.data()) == 0;
}

} // namespace

NoiseSession::NoiseSession()
{
    // When this fails, m_sodiumReady stays false and initialize refuses, so the session can never
    // start a handshake.
    if (sodium_init() < 0)
        qCritical() << "Libsodium initialization failed!";
    else
        m_sodiumReady = true;
}

NoiseSession::~NoiseSession() = default;

bool NoiseSession::initialize(const QByteArray &secretKey, const QByteArray &publicKey)
{
    if (!m_sodiumReady || m_state != Fresh)
        return false;
    // Checks sizes only; the Ed25519 public key must be exactly crypto_sign_PUBLICKEYBYTES long.
    if (secretKey.size() < KeySize || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    Key staticPublic {};
    // Fails for bytes that are not a valid Ed25519 point, before any guarded memory is taken.
    if (crypto_sign_ed25519_pk_to_curve25519(staticPublic.data(), uchars(publicKey)) != 0)
        return false;
    GuardedBox<HandshakeSecrets> handshake;
    if (!handshake.allocate())
        return false;
    {
        const GuardedBox<HandshakeSecrets>::Open open(handshake);
        // Only the 32-byte seed at the start of the secret key is read; its
        // X25519 form is the Ed25519 signing scalar, so it goes straight to
        // guarded memory.
        crypto_sign_ed25519_sk_to_curve25519(handshake->staticSecret, uchars(secretKey));
        // The 33-byte name is longer than the 32-byte hash, so h starts as its hash rather than
        // the padded name.
        blake2b256(&handshake->hashState, nullptr, handshake->h,
            { { reinterpret_cast<const unsigned char *>(ProtocolName), sizeof ProtocolName - 1 } });
        std::copy_n(handshake->h, KeySize, handshake->ck);
        // k stays zero until the first mixKey replaces it.
    }
    // Nothing is kept before this point: any early return leaves the session uninitialized and
    // still Fresh.
    m_handshake = std::move(handshake);
    m_staticPublic = staticPublic;
    m_n = 0;
    m_initialized = true;
    return true;
}

// Runs one handshake step on a copy of the session and keeps the copy only when the step succeeds.
// A message that fails to verify therefore leaves the state, h, ck and the nonce untouched.
template <typename Step> bool NoiseSession::inDraft(Step step)
{
    if (!m_initialized || m_handshake.isEmpty())
        return false;
    // Work on a copy and keep it only when the whole step succeeded.
    NoiseSession next(*this);
    // Copying allocates a new guarded box; when none can be had, the copy has no handshake secrets
    // and the step is refused.
    if (next.m_handshake.isEmpty())
        return false; // no guarded memory for the copy
    bool ok = false;
    {
        const GuardedBox<HandshakeSecrets>::Open open(next.m_handshake);
        ok = step(next);
    }
    if (!ok)
        return false;
    // After the split only the transport keys are needed; from here on handshakeHash returns
    // empty.
    if (next.m_state == Complete)
        next.m_handshake.reset(); // the transport keys are split off
    *this = std::move(next);
    return true;
}

// The state picks the message: Fresh writes message 1 (which makes this side the initiator),
// ReadFirst writes message 2, ReadSecond writes message 3. Any other state returns empty.
QByteArray NoiseSession::writeMessage(const QByteArray &payload)
{
    QByteArray message;
    const bool written = inDraft([&](NoiseSession &next) {
        switch (m_state) {
        case Fresh:
            message = next.writeFirst(payload);
            break;
        case ReadFirst:
            message = next.writeSecond(payload);
            break;
        case ReadSecond:
            message = next.writeThird(payload);
            break;
        default:
            break;
        }
        // Every written message is non-empty (message 1 holds at least the 32-byte ephemeral key),
        // so empty always means failure.
        return !message.isEmpty();
    });
    return written ? message : QByteArray();
}

bool NoiseSession::readMessage(const QByteArray &message)
{
    // Fresh reads message 1 as responder; SentFirst and SentSecond read messages 2 and 3.
    return inDraft([&](NoiseSession &next) {
        switch (m_state) {
        case Fresh:
            return next.readFirst(message);
        case SentFirst:
            return next.readSecond(message);
        case SentSecond:
            return next.readThird(message);
        default:
            return false;
        }
    });
}

// Message 1 is the ephemeral public key followed by the payload in the clear, since no key is
// mixed yet. An empty payload gives exactly 32 bytes.
QByteArray NoiseSession::writeFirst(const QByteArray &payload)
{
    m_initiator = true;
    generateEphemeral();
    const QByteArray ephemeral = keyToBytes(m_ephemeralPublic);
    mixHash(ephemeral);
    mixHash(payload);
    m_state = SentFirst;
    return ephemeral + payload;
}

// Writes e, ee, s, es: the ephemeral key, then this side's static key and the payload, each
// encrypted with a tag. The layout is 32 + (32 + TagSize) + (payload + TagSize) bytes.
QByteArray NoiseSession::writeSecond(const QByteArray &payload)
{
    generateEphemeral();
    QByteArray message = keyToBytes(m_ephemeralPublic);
    mixHash(message);
    if (!mixKey(m_handshake->ephemeralSecret, m_re)) // ee
        return {};
    message += encryptAndHash(keyToBytes(m_staticPublic));
    // The responder's es is its static secret with the initiator's ephemeral key.
    if (!mixKey(m_handshake->staticSecret, m_re)) // es
        return {};
    message += encryptAndHash(payload);
    m_state = SentSecond;
    return message;
}

// Writes s, se: the encrypted static key, then the encrypted payload, then the split into
// transport keys.
QByteArray NoiseSession::writeThird(const QByteArray &payload)
{
    QByteArray message = encryptAndHash(keyToBytes(m_staticPublic));
    // The initiator's se is its static secret with the responder's ephemeral key.
    if (!mixKey(m_handshake->staticSecret, m_re)) // se
        return {};
    message += encryptAndHash(payload);
    if (!split())
        return {};
    m_state = Complete;
    return message;
}

bool NoiseSession::readFirst(const QByteArray &message)
{
    // Exactly 32 bytes is message 1 with an empty payload.
    if (message.size() < KeySize)
        return false;
    std::copy_n(uchars(message), KeySize, m_re.begin());
    // A small-order key would fail our first key agreement when message 2 is
    // written; refuse it here, where a refused message is expected.
    if (!isUsablePeerKey(m_re))
        return false;
    mixHash(message.left(KeySize));
    mixHash(message.mid(KeySize)); // also when empty
    m_state = ReadFirst;
    return true;
}

bool NoiseSession::readSecond(const QByteArray &message)
{
    // The encrypted static key ends at 32 + 32 + TagSize; even an empty payload carries its own
    // tag, hence the extra TagSize in the minimum.
    constexpr int StaticEnd = KeySize + KeySize + TagSize;
    if (message.size() < StaticEnd + TagSize)
        return false;
    std::copy_n(uchars(message), KeySize, m_re.begin());
    mixHash(message.left(KeySize));
    // On the initiator, ee pairs its ephemeral secret with the responder's ephemeral key just
    // read; a small-order key fails here.
    if (!mixKey(m_handshake->ephemeralSecret, m_re)) // ee
        return false;
    QByteArray remoteStatic;
    if (!decryptAndHash(message.mid(KeySize, KeySize + TagSize), &remoteStatic))
        return false;
    std::copy_n(uchars(remoteStatic), KeySize, m_rs.begin());
    m_hasRemoteStatic = true;
    // The initiator's es: its ephemeral secret with the responder's static key it has just
    // decrypted.
    if (!mixKey(m_handshake->ephemeralSecret, m_rs)) // es
        return false;
    QByteArray payload;
    // Decrypting the payload authenticates it against h, which covers everything received so far.
    if (!decryptAndHash(message.mid(StaticEnd), &payload))
        return false;
    m_state = ReadSecond;
    return true;
}

bool NoiseSession::readThird(const QByteArray &message)
{
    // Message 3 is the encrypted static key (32 + TagSize bytes) followed by the encrypted
    // payload.
    constexpr int StaticEnd = KeySize + TagSize;
    if (message.size() < StaticEnd + TagSize)
        return false;
    QByteArray remoteStatic;
    if (!decryptAndHash(message.left(StaticEnd), &remoteStatic))
        return false;
    std::copy_n(uchars(remoteStatic), KeySize, m_rs.begin());
    m_hasRemoteStatic = true;
    // The responder's se: its ephemeral secret with the initiator's static key.
    if (!mixKey(m_handshake->ephemeralSecret, m_rs)) // se
        return false;
    QByteArray payload;
    if (!decryptAndHash(message.mid(StaticEnd), &payload))
        return false;
    if (!split())
        return false;
    m_state = Complete;
    return true;
}

// h becomes BLAKE2b(h || data), binding every byte sent or received, in order, into the transcript
// hash.
void NoiseSession::mixHash(const QByteArray &data)
{
    HandshakeSecrets &secrets = *m_handshake;
    blake2b256(
        &secrets.hashState, nullptr, secrets.h, { { secrets.h, KeySize }, { uchars(data), std::size_t(data.size()) } });
}

bool NoiseSession::mixKey(const unsigned char *secret, const Key &publicKey)
{
    HandshakeSecrets &secrets = *m_handshake;
    // libsodium refuses a peer key whose result is all zeros (a small-order
    // point): such a key would let anyone know the "shared" secret.
    const bool agreed = crypto_scalarmult(secrets.shared, secret, publicKey.data()) == 0;
    if (agreed)
        mixKeyMaterial(secrets.shared);
    // The shared secret is wiped whether or not the agreement succeeded.
    sodium_memzero(secrets.shared, KeySize);
    return agreed;
}

// Derives two outputs from ck and the new material: temp = H keyed by ck over the input, new ck =
// H keyed by temp over 0x01, and k = H keyed by temp over ck || 0x02.
void NoiseSession::mixKeyMaterial(const unsigned char *inputKeyMaterial)
{
    HandshakeSecrets &secrets = *m_handshake;
    static const unsigned char One = 0x01;
    static const unsigned char Two = 0x02;
    blake2b256(&secrets.hashState, secrets.ck, secrets.temp, { { inputKeyMaterial, KeySize } });
    blake2b256(&secrets.hashState, secrets.temp, secrets.ck, { { &One, 1 } });
    blake2b256(&secrets.hashState, secrets.temp, secrets.k, { { secrets.ck, KeySize }, { &Two, 1 } });
    sodium_memzero(secrets.temp, KeySize);
    // Each new k starts its nonces again from zero.
    m_n = 0;
}

// A 12-byte IETF nonce: the low 32 bits of m_n, little-endian, in bytes 0 to 3, and zeros after.
// For example, m_n = 1 gives 01 00 00 00 followed by eight zero bytes.
QByteArray NoiseSession::nonce() const
{
    QByteArray nonce(crypto_aead_chacha20poly1305_IETF_NPUBBYTES, '\0');
    const quint32 counter = quint32(m_n);
    for (int i = 0; i < 4; ++i)
        nonce[i] = char((counter >> (8 * i)) & 0xFF);
    return nonce;
}

// Always encrypts, using h as associated data; it is called only after a mixKey, so k is set. The
// ciphertext, not the plaintext, is then hashed into h.
QByteArray NoiseSession::encryptAndHash(const QByteArray &plaintext)
{
    const HandshakeSecrets &secrets = *m_handshake;
    QByteArray ciphertext(plaintext.size() + TagSize, Qt::Uninitialized);
    unsigned long long length = 0;
    const QByteArray iv = nonce();
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(ciphertext.data()), &length,
        uchars(plaintext), quint64(plaintext.size()), secrets.h, KeySize, nullptr, uchars(iv), secrets.k);
    mixHash(ciphertext);
    ++m_n;
    return ciphertext;
}

bool NoiseSession::decryptAndHash(const QByteArray &ciphertext, QByteArray *plaintext)
{
    // A ciphertext shorter than one tag cannot be authentic.
    if (ciphertext.size() < TagSize)
        return false;
    const HandshakeSecrets &secrets = *m_handshake;
    QByteArray out(ciphertext.size() - TagSize, Qt::Uninitialized);
    unsigned long long length = 0;
    const QByteArray iv = nonce();
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(out.data()), &length, nullptr,
            uchars(ciphertext), quint64(ciphertext.size()), secrets.h, KeySize, uchars(iv), secrets.k)
        != 0)
        return false;
    // The ciphertext is hashed, as the writer hashed it, so both sides keep the same h.
    mixHash(ciphertext);
    ++m_n;
    *plaintext = out;
    return true;
}

// Derives the two transport keys from ck. The initiator sends with k1 and the responder receives
// with it, so each side's send key is the other's receive key.
bool NoiseSession::split()
{
    GuardedBox<TransportKeys> keys;
    if (!keys.allocate())
        return false;
    HandshakeSecrets &secrets = *m_handshake;
    static const unsigned char One = 0x01;
    static const unsigned char Two = 0x02;
    {
        const GuardedBox<TransportKeys>::Open open(keys);
        // k1 and k2 are written straight into the transport keys.
        unsigned char *k1 = m_initiator ? keys->send : keys->receive;
        unsigned char *k2 = m_initiator ? keys->receive : keys->send;
        // temp is ck-keyed BLAKE2b over nothing; k1 = H keyed by temp over 0x01, and k2 = H keyed
        // by temp over k1 || 0x02.
        blake2b256(&secrets.hashState, secrets.ck, secrets.temp, {});
        blake2b256(&secrets.hashState, secrets.temp, k1, { { &One, 1 } });
        blake2b256(&secrets.hashState, secrets.temp, k2, { { k1, KeySize }, { &Two, 1 } });
        sodium_memzero(secrets.temp, KeySize);
    }
    m_transport = std::move(keys);
    return true;
}

void NoiseSession::generateEphemeral()
{
    HandshakeSecrets &secrets = *m_handshake;
    // A secret preset by setNextEphemeralSecret is used once and then wiped; later ephemerals are
    // random again.
    if (secrets.hasNextEphemeralSecret) {
        std::copy_n(secrets.nextEphemeralSecret, KeySize, secrets.ephemeralSecret);
        sodium_memzero(secrets.nextEphemeralSecret, KeySize);
        secrets.hasNextEphemeralSecret = false;
    } else {
        randombytes_buf(secrets.ephemeralSecret, KeySize);
    }
    crypto_scalarmult_base(m_ephemeralPublic.data(), secrets.ephemeralSecret);
}

QByteArray NoiseSession::sendKey() const
{
    // Empty before the split and again once moveTransportKeysTo has handed the keys on.
    if (m_transport.isEmpty())
        return {};
    const GuardedBox<TransportKeys>::Open open(m_transport);
    return guardedCopy(m_transport->send);
}

QByteArray NoiseSession::receiveKey() const
{
    if (m_transport.isEmpty())
        return {};
    const GuardedBox<TransportKeys>::Open open(m_transport);
    return guardedCopy(m_transport->receive);
}

// Hands both transport keys to the cipher. On success the guarded keys are freed, so sendKey and
// receiveKey return empty afterwards; on failure they are kept and the call may be retried.
bool NoiseSession::moveTransportKeysTo(TransportCipher &cipher)
{
    if (m_state != Complete || m_transport.isEmpty())
        return false;
    bool installed = false;
    {
        const GuardedBox<TransportKeys>::Open open(m_transport);
        // Views of the guarded bytes, not copies.
        installed = cipher.setKeys(QByteArray::fromRawData(reinterpret_cast<const char *>(m_transport->send), KeySize),
            QByteArray::fromRawData(reinterpret_cast<const char *>(m_transport->receive), KeySize));
    }
    if (installed)
        m_transport.reset();
    return installed;
}

QByteArray NoiseSession::handshakeHash() const
{
    // The handshake box is reset when the handshake completes, so the hash is only available while
    // the handshake is still under way.
    if (m_handshake.isEmpty())
        return {};
    const GuardedBox<HandshakeSecrets>::Open open(m_handshake);
    return guardedCopy(m_handshake->h);
}

// Empty until message 2 (initiator) or message 3 (responder) has been decrypted.
QByteArray NoiseSession::remoteStaticKey() const { return m_hasRemoteStatic ? keyToBytes(m_rs) : QByteArray(); }

QByteArray NoiseSession::localStaticKey() const { return m_initialized ? keyToBytes(m_staticPublic) : QByteArray(); }

// Needs a 32-byte secret and an initialized session; the preset is consumed by the next ephemeral
// this side generates.
bool NoiseSession::setNextEphemeralSecret(const QByteArray &secret)
{
    if (secret.size() != KeySize || m_handshake.isEmpty())
        return false;
    const GuardedBox<HandshakeSecrets>::Open open(m_handshake);
    std::copy_n(uchars(secret), KeySize, m_handshake->nextEphemeralSecret);
    m_handshake->hasNextEphemeralSecret = true;
    return true;
}
