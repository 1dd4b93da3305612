// SPDX-License-Identifier: MIT
#include "network/AnnouncementProof.h"

#include "network/DatagramReader.h"
#include "network/PlainAddress.h"
#include "settings/CryptoUtils.h"

#include <QDataStream>
#include <QtEndian>

namespace {

// Signatures of announcements can never pass for signatures of anything
// else the device key signs.
const QByteArray Domain = QByteArrayLiteral("Vesk announcement proof 1");

} // namespace

QByteArray AnnouncementProof::addressBytes(const QHostAddress &address)
{
    // plainAddress's result is what gets checked and encoded.
    const QHostAddress plain = plainAddress(address);
    if (!isConcreteAddress(plain))
        return {};
    if (plain.protocol() == QAbstractSocket::IPv4Protocol) {
        QByteArray bytes(4, '\0');
        qToBigEndian(plain.toIPv4Address(), bytes.data());
        return bytes;
    }
    // The scope (which interface) is the sender's own view; the receiver
    // sees its own.
    const Q_IPV6ADDR ipv6 = plain.toIPv6Address();
    // Only the 16 address bytes are kept, so the scope never enters the signed message.
    return QByteArray(reinterpret_cast<const char *>(ipv6.c), 16);
}

QByteArray AnnouncementProof::message(const QByteArray &announcement, qint64 timeMs, const QByteArray &address)
{
    QByteArray time(8, '\0');
    qToBigEndian(timeMs, time.data());
    // The signed message is the domain text, the announcement, an 8-byte time and the address
    // bytes, so append and signatureHolds must build it the same way.
    return Domain + announcement + time + address;
}

QByteArray AnnouncementProof::append(
    const QByteArray &announcement, const Signer &signer, qint64 timeMs, const QHostAddress &from)
{
    const QByteArray address = addressBytes(from);
    // Returning the announcement unchanged means the datagram is sent without a proof rather than
    // not at all.
    if (!signer.isValid() || address.isEmpty())
        return announcement;
    const QByteArray signature = signer.sign(message(announcement, timeMs, address));
    // read accepts only signatures of exactly this size, so one of another length would make the
    // proof unreadable; the datagram goes out unsigned instead.
    if (signature.size() != CryptoUtils::SignatureSize)
        return announcement;
    QByteArray datagram = announcement;
    // Append mode makes the stream write after the announcement's bytes instead of over them.
    QDataStream out(&datagram, QIODevice::WriteOnly | QIODevice::Append);
    out << Magic << signer.publicKey << timeMs << address << signature;
    return datagram;
}

std::optional<AnnouncementProof> AnnouncementProof::read(const QByteArray &datagram, qsizetype announcementSize)
{
    // At least one byte must follow the announcement; a size of zero, or one that covers the whole
    // datagram, means there is no proof.
    if (announcementSize <= 0 || announcementSize >= datagram.size())
        return std::nullopt;
    DatagramReader in(datagram, announcementSize);
    quint32 magic = 0;
    AnnouncementProof proof;
    // Each size is checked again after its read, so a key, address or signature of any other
    // length rejects the whole proof.
    if (!in.number(&magic) || magic != Magic || !in.bytes(CryptoUtils::PublicKeySize, &proof.publicKey)
        || proof.publicKey.size() != CryptoUtils::PublicKeySize || !in.number(&proof.timeMs)
        || !in.bytes(16, &proof.address) || (proof.address.size() != 4 && proof.address.size() != 16)
        || !in.bytes(CryptoUtils::SignatureSize, &proof.signature)
        || proof.signature.size() != CryptoUtils::SignatureSize)
        return std::nullopt;
    // The announcement is kept so that signatureHolds can rebuild the signed message.
    proof.announcement = datagram.left(announcementSize);
    return proof;
}

QString AnnouncementProof::deviceId() const { return CryptoUtils::deviceIdFromPublicKey(publicKey); }

bool AnnouncementProof::isFrom(const QHostAddress &sender) const
{
    // An empty address never matches, even though a sender that addressBytes cannot encode would
    // also give an empty result.
    return !address.isEmpty() && addressBytes(sender) == address;
}

bool AnnouncementProof::signatureHolds() const
{
    return CryptoUtils::verify(message(announcement, timeMs, address), signature, publicKey);
}
