// SPDX-License-Identifier: MIT
#include "settings/CryptoUtils.h"

#include <QDebug>

#include <sodium.h>

bool CryptoUtils::init()
{
    // sodium_init returns 0 on a first start, 1 when libsodium was already started and -1 only on
    // failure, so only a negative result counts as an error.
    if (sodium_init() < 0) {
        qCritical() << "CryptoUtils: libsodium initialization failed!";
        return false;
    }
    return true;
}

CryptoUtils::KeyPair CryptoUtils::generateKeyPair()
{
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // Both halves come from libsodium's random source; only the secret half needs wiping
    // afterwards.
    crypto_sign_keypair(publicKey, secretKey);

    KeyPair pair;
    pair.publicKey = QByteArray(reinterpret_cast<const char *>(publicKey), sizeof publicKey);
    pair.privateKey = QByteArray(reinterpret_cast<const char *>(secretKey), sizeof secretKey);
    // The stack copy would otherwise outlive the call in freed stack memory.
    sodium_memzero(secretKey, sizeof secretKey);
    return pair;
}

QByteArray CryptoUtils::sign(const QByteArray &message, const QByteArray &privateKey)
{
    if (privateKey.size() != PrivateKeySize) {
        qWarning() << "CryptoUtils: Invalid private key size for signing";
        return {};
    }
    // Sized up front because a detached Ed25519 signature is always 64 bytes, which is also why
    // the length out-parameter is passed as null.
    QByteArray signature(SignatureSize, Qt::Uninitialized);
    crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
        reinterpret_cast<const unsigned char *>(message.constData()), static_cast<unsigned long long>(message.size()),
        reinterpret_cast<const unsigned char *>(privateKey.constData()));
    return signature;
}

bool CryptoUtils::verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey)
{
    // Checking sizes first keeps libsodium from reading past the end of a short buffer.
    if (signature.size() != SignatureSize || publicKey.size() != PublicKeySize)
        return false;
    // libsodium returns 0 only when the signature matches the message under this public key.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char *>(signature.constData()),
               reinterpret_cast<const unsigned char *>(message.constData()),
               static_cast<unsigned long long>(message.size()),
               reinterpret_cast<const unsigned char *>(publicKey.constData()))
        == 0;
}

QString CryptoUtils::deviceIdFromPublicKey(const QByteArray &publicKey)
{
    if (publicKey.isEmpty())
        return QStringLiteral("VESK-INVALID");
    // Twelve bytes plus the eight leading zero bits make 104 bits, which is 20 base32 characters;
    // the first 12 are kept and split into three groups of four.
    const QString encoded = base32Encode(publicKey.left(12)).left(12).toUpper();
    return QStringLiteral("VESK-") + encoded.mid(0, 4) + QLatin1Char('-') + encoded.mid(4, 4) + QLatin1Char('-')
        + encoded.mid(8, 4);
}

QString CryptoUtils::base32Encode(const QByteArray &data)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    QString out;
    if (data.isEmpty())
        return out;
    // Room for one character per five bits of input plus the leading eight; for one byte that is
    // (8 + 8) / 5 = 3.
    out.reserve((8 + 8 * data.size()) / 5);
    // Starting with eight pending zero bits is part of the id format.
    quint32 buffer = 0;
    int pending = 8;
    for (const char byte : data) {
        buffer = (buffer << 8) | static_cast<quint8>(byte);
        pending += 8;
        // A character is taken whenever five or more bits are pending, so at most four bits remain
        // between bytes and the 32-bit buffer only loses bits already emitted. For one byte,
        // pending goes to 16, then 11 (a character from the zero bits), then 6, and stops with six
        // bits unused.
        while (pending >= 5) {
            pending -= 5;
            out.append(QLatin1Char(alphabet[(buffer >> pending) & 0x1F]));
        }
    }
    return out;
}
