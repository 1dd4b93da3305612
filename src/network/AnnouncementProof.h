// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <functional>
#include <optional>

// The proof a device appends to its discovery datagrams (the broadcast
// announcement and the multicast presence), after the fields every reader
// knows. Those readers take their fields in order and ignore whatever
// follows, so a peer that knows nothing of the proof reads the datagram as
// before. Written with QDataStream (big-endian), like the fields before it:
//
//   quint32     0x56534947 ("VSIG")
//   QByteArray  the device's Ed25519 public key (32 bytes); the device id
//               derives from it
//   qint64      when the datagram was sent: milliseconds since the epoch,
//               by the device's own clock
//   QByteArray  the address the device sends the datagram from, as it
//               knows it: 4 bytes (IPv4) or 16 (IPv6), in network order
//   QByteArray  the Ed25519 signature (64 bytes) of the text
//               "Vesk announcement proof 1", the datagram's bytes before
//               the proof (the port among them), the time (8 bytes,
//               big-endian) and the address bytes
//
// A proof thus holds for one device, one announcement (its port), one
// sender address and one moment of the device's clock: a copy sent from
// another address fails, one sent after a later proof of the device fails
// (the receiver keeps the time of the device's last proof, whatever its own
// clock says), and a copy sent again from the same address soon after says
// only what the device said itself.
class AnnouncementProof
{
public:
    static constexpr quint32 Magic = 0x56534947;

    // What signs: the device's public key and its signing function (the
    // secret key stays with whoever holds it). A signer without a key or a
    // function signs nothing.
    struct Signer
    {
        QByteArray publicKey;
        std::function<QByteArray(const QByteArray &message)> sign;

        bool isValid() const { return publicKey.size() == 32 && sign; }
    };

    // The announcement followed by its proof for the time and the sender
    // address; the announcement alone when the signer cannot sign or the
    // address is not a concrete one.
    static QByteArray append(
        const QByteArray &announcement, const Signer &signer, qint64 timeMs, const QHostAddress &from);

    // The proof after the first announcementSize bytes of the datagram; no
    // value when none follows them or it is malformed (a key, address or
    // signature of another size). Nothing is checked beyond the layout.
    static std::optional<AnnouncementProof> read(const QByteArray &datagram, qsizetype announcementSize);

    // The address as the proof holds it; empty for a null address or one
    // that stands for any.
    static QByteArray addressBytes(const QHostAddress &address);

    // The cheap checks, each a few comparisons.
    // The device whose key this is ("VESK-..." from the key).
    QString deviceId() const;
    // Whether the datagram came from the address the proof was made for.
    bool isFrom(const QHostAddress &sender) const;
    // The costly one: whether the signature holds (an Ed25519 verification).
    bool signatureHolds() const;

    QByteArray announcement; // the datagram's bytes before the proof
    QByteArray publicKey;
    qint64 timeMs = 0;
    QByteArray address;
    QByteArray signature;

private:
    static QByteArray message(const QByteArray &announcement, qint64 timeMs, const QByteArray &address);
};
