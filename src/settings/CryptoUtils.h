// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Ed25519 signatures over libsodium and the device-id encoding. All static;
// call init() once before the other functions (it may be called again).
class CryptoUtils
{
public:
    struct KeyPair
    {
        QByteArray publicKey; // 32 bytes
        QByteArray privateKey; // 64 bytes: libsodium's secret key (seed followed by the public key)
    };

    static constexpr int PublicKeySize = 32;
    static constexpr int PrivateKeySize = 64;
    static constexpr int SignatureSize = 64;

    // Starts libsodium. True also when it was already started; false (with a
    // critical message) only when libsodium reports failure.
    static bool init();

    static KeyPair generateKeyPair();

    // A 64-byte detached signature, or empty (with a warning) when the private
    // key is not 64 bytes. The key is only read, never copied.
    static QByteArray sign(const QByteArray &message, const QByteArray &privateKey);

    // False for a signature that is not 64 bytes or a public key that is not
    // 32 bytes; such input never reaches libsodium.
    static bool verify(const QByteArray &message, const QByteArray &signature, const QByteArray &publicKey);

    // "VESK-XXXX-XXXX-XXXX" from the first 12 bytes of the key (fewer when the
    // key is shorter); "VESK-INVALID" for an empty key. The encoding's leading
    // zero bits make every id start with "VESK-A".
    static QString deviceIdFromPublicKey(const QByteArray &publicKey);

    // The device-id flavour of base32: the RFC 4648 alphabet over the input
    // preceded by eight zero bits, the trailing partial character dropped, no
    // padding. Ids already handed out depend on this exact form.
    static QString base32Encode(const QByteArray &data);
};
