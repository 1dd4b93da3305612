// SPDX-License-Identifier: MIT
#include "network/NoiseSession.h"

#include <QDebug>

#include <sodium.h>

namespace {

// Hashed into h as its 33 bytes, without a terminating zero.
constexpr char ProtocolName[] = "Noise_XX_25519_ChaChaPoly_BLAKE2b";
constexpr int HashSize = 32;

const unsigned char *uchars(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

QByteArray keyToBytes(const std::array<unsigned char, NoiseSession::KeySize> &key)
{
    return QByteArray(reinterpret_cast<const char *>(key.data()), int(key.size()));
}

// BLAKE2b with a 32-byte output over the concatenated parts, keyed when a key
// is given.
QByteArray blake2b256(const QByteArray &key, std::initializer_list<QByteArray> parts)
{
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.isEmpty() ? nullptr : uchars(key), size_t(key.size()), HashSize);
    for (const QByteArray &part : parts)
        crypto_generichash_update(&state, uchars(part), quint64(part.size()));
    QByteArray out(HashSize, Qt::Uninitialized);
    crypto_generichash_final(&state, reinterpret_cast<unsigned char *>(out.data()), HashSize);
    return out;
}

// Whether libsodium accepts the key for key agreement: it refuses the points
// of small order, whose result would be all zeros whatever our secret.
bool isUsablePeerKey(const std::array<unsigned char, NoiseSession::KeySize> &publicKey)
{
    unsigned char scalar[NoiseSession::KeySize];
    unsigned char result[NoiseSession::KeySize];
    randombytes_buf(scalar, sizeof scalar);
    const bool usable = crypto_scalarmult(result, scalar, publicKey.data()) == 0;
    sodium_memzero(scalar, sizeof scalar);
    return usable;
}

} // namespace

NoiseSession::NoiseSession()
{
    if (sodium_init() < 0)
        qCritical() << "Libsodium initialization failed!";
    else
        m_sodiumReady = true;
}

NoiseSession::~NoiseSession() { wipe(); }

void NoiseSession::wipe()
{
    sodium_memzero(m_s.secret.data(), m_s.secret.size());
    sodium_memzero(m_e.secret.data(), m_e.secret.size());
}

bool NoiseSession::initialize(const QByteArray &secretKey, const QByteArray &publicKey)
{
    if (!m_sodiumReady || m_state != Fresh)
        return false;
    if (secretKey.size() < KeySize || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    KeyPair converted;
    if (crypto_sign_ed25519_pk_to_curve25519(converted.publicKey.data(), uchars(publicKey)) != 0)
        return false;
    // Only the 32-byte seed at the start of the secret key is read.
    crypto_sign_ed25519_sk_to_curve25519(converted.secret.data(), uchars(secretKey));
    m_s = converted;
    sodium_memzero(converted.secret.data(), converted.secret.size());

    m_h = blake2b256({}, { QByteArray(ProtocolName, int(sizeof ProtocolName) - 1) });
    m_ck = m_h;
    m_k = QByteArray(KeySize, '\0'); // replaced by the first mixKey before any use
    m_n = 0;
    m_initialized = true;
    return true;
}

QByteArray NoiseSession::writeMessage(const QByteArray &payload)
{
    if (!m_initialized)
        return {};
    // Work on a copy and keep it only when the whole message succeeded.
    NoiseSession next(*this);
    QByteArray message;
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
        return {};
    }
    if (!message.isEmpty())
        *this = next;
    return message;
}

bool NoiseSession::readMessage(const QByteArray &message)
{
    if (!m_initialized)
        return false;
    NoiseSession next(*this);
    bool ok = false;
    switch (m_state) {
    case Fresh:
        ok = next.readFirst(message);
        break;
    case SentFirst:
        ok = next.readSecond(message);
        break;
    case SentSecond:
        ok = next.readThird(message);
        break;
    default:
        return false;
    }
    if (ok)
        *this = next;
    return ok;
}

QByteArray NoiseSession::writeFirst(const QByteArray &payload)
{
    m_initiator = true;
    generateEphemeral();
    const QByteArray ephemeral = keyToBytes(m_e.publicKey);
    mixHash(ephemeral);
    mixHash(payload);
    m_state = SentFirst;
    return ephemeral + payload;
}

QByteArray NoiseSession::writeSecond(const QByteArray &payload)
{
    generateEphemeral();
    QByteArray message = keyToBytes(m_e.publicKey);
    mixHash(message);
    if (!mixKey(m_e.secret, m_re)) // ee
        return {};
    message += encryptAndHash(keyToBytes(m_s.publicKey));
    if (!mixKey(m_s.secret, m_re)) // es
        return {};
    message += encryptAndHash(payload);
    m_state = SentSecond;
    return message;
}

QByteArray NoiseSession::writeThird(const QByteArray &payload)
{
    QByteArray message = encryptAndHash(keyToBytes(m_s.publicKey));
    if (!mixKey(m_s.secret, m_re)) // se
        return {};
    message += encryptAndHash(payload);
    split();
    m_state = Complete;
    return message;
}

bool NoiseSession::readFirst(const QByteArray &message)
{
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
    constexpr int StaticEnd = KeySize + KeySize + TagSize;
    if (message.size() < StaticEnd + TagSize)
        return false;
    std::copy_n(uchars(message), KeySize, m_re.begin());
    mixHash(message.left(KeySize));
    if (!mixKey(m_e.secret, m_re)) // ee
        return false;
    QByteArray remoteStatic;
    if (!decryptAndHash(message.mid(KeySize, KeySize + TagSize), &remoteStatic))
        return false;
    std::copy_n(uchars(remoteStatic), KeySize, m_rs.begin());
    m_hasRemoteStatic = true;
    if (!mixKey(m_e.secret, m_rs)) // es
        return false;
    QByteArray payload;
    if (!decryptAndHash(message.mid(StaticEnd), &payload))
        return false;
    m_state = ReadSecond;
    return true;
}

bool NoiseSession::readThird(const QByteArray &message)
{
    constexpr int StaticEnd = KeySize + TagSize;
    if (message.size() < StaticEnd + TagSize)
        return false;
    QByteArray remoteStatic;
    if (!decryptAndHash(message.left(StaticEnd), &remoteStatic))
        return false;
    std::copy_n(uchars(remoteStatic), KeySize, m_rs.begin());
    m_hasRemoteStatic = true;
    if (!mixKey(m_e.secret, m_rs)) // se
        return false;
    QByteArray payload;
    if (!decryptAndHash(message.mid(StaticEnd), &payload))
        return false;
    split();
    m_state = Complete;
    return true;
}

void NoiseSession::mixHash(const QByteArray &data) { m_h = blake2b256({}, { m_h, data }); }

bool NoiseSession::mixKey(const Key &secret, const Key &publicKey)
{
    QByteArray shared(KeySize, Qt::Uninitialized);
    // libsodium refuses a peer key whose result is all zeros (a small-order
    // point): such a key would let anyone know the "shared" secret.
    if (crypto_scalarmult(reinterpret_cast<unsigned char *>(shared.data()), secret.data(), publicKey.data()) != 0)
        return false;
    mixKeyMaterial(shared);
    sodium_memzero(shared.data(), size_t(shared.size()));
    return true;
}

void NoiseSession::mixKeyMaterial(const QByteArray &inputKeyMaterial)
{
    const QByteArray temp = blake2b256(m_ck, { inputKeyMaterial });
    m_ck = blake2b256(temp, { QByteArray(1, '\x01') });
    m_k = blake2b256(temp, { m_ck, QByteArray(1, '\x02') });
    m_n = 0;
}

QByteArray NoiseSession::nonce() const
{
    QByteArray nonce(crypto_aead_chacha20poly1305_IETF_NPUBBYTES, '\0');
    const quint32 counter = quint32(m_n);
    for (int i = 0; i < 4; ++i)
        nonce[i] = char((counter >> (8 * i)) & 0xFF);
    return nonce;
}

QByteArray NoiseSession::encryptAndHash(const QByteArray &plaintext)
{
    QByteArray ciphertext(plaintext.size() + TagSize, Qt::Uninitialized);
    unsigned long long length = 0;
    const QByteArray iv = nonce();
    crypto_aead_chacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(ciphertext.data()), &length,
        uchars(plaintext), quint64(plaintext.size()), uchars(m_h), quint64(m_h.size()), nullptr, uchars(iv),
        uchars(m_k));
    mixHash(ciphertext);
    ++m_n;
    return ciphertext;
}

bool NoiseSession::decryptAndHash(const QByteArray &ciphertext, QByteArray *plaintext)
{
    if (ciphertext.size() < TagSize)
        return false;
    QByteArray out(ciphertext.size() - TagSize, Qt::Uninitialized);
    unsigned long long length = 0;
    const QByteArray iv = nonce();
    if (crypto_aead_chacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char *>(out.data()), &length, nullptr,
            uchars(ciphertext), quint64(ciphertext.size()), uchars(m_h), quint64(m_h.size()), uchars(iv), uchars(m_k))
        != 0)
        return false;
    mixHash(ciphertext);
    ++m_n;
    *plaintext = out;
    return true;
}

void NoiseSession::split()
{
    const QByteArray temp = blake2b256(m_ck, { QByteArray() });
    const QByteArray k1 = blake2b256(temp, { QByteArray(1, '\x01') });
    const QByteArray k2 = blake2b256(temp, { k1, QByteArray(1, '\x02') });
    m_sendKey = m_initiator ? k1 : k2;
    m_receiveKey = m_initiator ? k2 : k1;
}

void NoiseSession::generateEphemeral()
{
    if (m_nextEphemeralSecret.size() == KeySize) {
        std::copy_n(uchars(m_nextEphemeralSecret), KeySize, m_e.secret.begin());
        m_nextEphemeralSecret.clear();
    } else {
        randombytes_buf(m_e.secret.data(), m_e.secret.size());
    }
    crypto_scalarmult_base(m_e.publicKey.data(), m_e.secret.data());
}

QByteArray NoiseSession::remoteStaticKey() const { return m_hasRemoteStatic ? keyToBytes(m_rs) : QByteArray(); }

QByteArray NoiseSession::localStaticKey() const { return m_initialized ? keyToBytes(m_s.publicKey) : QByteArray(); }

bool NoiseSession::setNextEphemeralSecret(const QByteArray &secret)
{
    if (secret.size() != KeySize)
        return false;
    m_nextEphemeralSecret = secret;
    return true;
}
