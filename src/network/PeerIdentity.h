// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// Which device a handshake's remote static key belongs to. The static key is
// the X25519 (Montgomery) form of the peer's Ed25519 device key, and a device
// id depends only on the first 12 bytes of that Ed25519 key, which follow
// from the X25519 key u as the little-endian Edwards coordinate
// y = (u - 1) / (u + 1) modulo 2^255 - 19. The sign of x, the one bit of the
// Ed25519 key that u does not give, sits in its last byte and does not enter
// the id.
class PeerIdentity
{
public:
    // The 32-byte little-endian y of the key, its top (sign) bit clear. As
    // X25519 does, the top bit of u is ignored. Empty for a key that is not
    // 32 bytes and for u = -1, which has no Edwards form (u + 1 has no
    // inverse).
    static QByteArray edwardsY(const QByteArray &montgomeryKey);

    // The device id of the peer holding this static key; empty when the key
    // has no Edwards form.
    static QString deviceIdOfStaticKey(const QByteArray &montgomeryKey);

private:
    PeerIdentity() = delete;
};
