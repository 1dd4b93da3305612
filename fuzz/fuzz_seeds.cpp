// SPDX-License-Identifier: MIT
// Writes the seed corpora of the network targets, a handful of valid inputs
// each, into fuzz/corpus/<target> under the folder given:
//   fuzz/fuzz_seeds <folder>   (scripts/fuzz.sh seeds fuzz/corpus)
// The handshake seeds are handshakes between the fixed devices of
// FuzzPeers.h: run it again when those keys or the handshake change.
#include "FuzzPeers.h"

#include "network/AnnouncementProof.h"
#include "network/MDNSDiscovery.h"
#include "network/NoiseSession.h"
#include "network/P2PCoordinator.h"
#include "network/STUNClient.h"
#include "network/ShareLink.h"
#include "network/SyncProtocol.h"
#include "network/TransportCipher.h"
#include "settings/CryptoUtils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>

namespace {

// Set by main from its one argument before any writer runs; each target's seeds go into this
// folder joined with the target's name.
QString root;

// Ends the whole run with status 1 after the message, so a failure in one writer leaves later
// seeds unwritten.
void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_seeds: %s\n", what);
    std::exit(1);
}

// The folder is made on every call, which also succeeds when it already exists; Truncate makes a
// second run replace a seed rather than append to it.
void write(const QString &target, const QString &name, const QByteArray &bytes)
{
    const QString folder = root + QLatin1Char('/') + target;
    QFile file(folder + QLatin1Char('/') + name);
    if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(bytes) != bytes.size())
        fail("cannot write a seed");
}

// Most significant byte first, as STUN fields are laid out: 0x0101 becomes the bytes 01 01.
QByteArray be16(quint16 value)
{
    QByteArray bytes(2, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

// The length field holds the value's unpadded size, and zero bytes then pad the attribute to a
// multiple of 4: the 9-byte "vesk seed" gets length 9 and 3 pad bytes, 16 bytes in all.
QByteArray attribute(quint16 type, const QByteArray &value)
{
    QByteArray bytes = be16(type) + be16(quint16(value.size())) + value;
    while (bytes.size() % 4)
        bytes.append('\0');
    return bytes;
}

// A 20-byte header (Binding success type 0x0101, the padded attributes' length, the magic cookie,
// the 12-byte transaction id), then the attributes.
QByteArray stunResponse(const QByteArray &transactionId, const QByteArray &attributes)
{
    return be16(0x0101) + be16(quint16(attributes.size())) + be32(STUNClient::MagicCookie) + transactionId + attributes;
}

void writeStun()
{
    // 24 hex digits give the 12 bytes the header needs; the stun target takes its expected id from
    // bytes 8-19 of its input, so these seeds match.
    const QByteArray id = QByteArray::fromHex("b7e7a701bc34d686fa87dfae");
    // For XOR-MAPPED-ADDRESS the port is XOR-ed with the cookie's high 16 bits and an IPv4 address
    // with the whole cookie.
    const quint32 cookie = STUNClient::MagicCookie;
    // 203.0.113.7:40000, XOR-MAPPED-ADDRESS and MAPPED-ADDRESS.
    const QByteArray xorV4
        = attribute(0x0020, be16(0x0001) + be16(quint16(40000 ^ (cookie >> 16))) + be32(0xCB007107u ^ cookie));
    // MAPPED-ADDRESS carries the same port and address unmasked, with family 0x0001 for IPv4.
    const QByteArray plainV4 = attribute(0x0001, be16(0x0001) + be16(40000) + be32(0xCB007107u));
    // 2001:db8::7, port 3478, XOR-ed with the cookie and the transaction id.
    QByteArray v6 = QByteArray::fromHex("20010db8000000000000000000000007");
    // The cookie's 4 bytes followed by the 12-byte id make 16 mask bytes, one for each byte of the
    // IPv6 address.
    const QByteArray mask = be32(cookie) + id;
    for (int i = 0; i < 16; ++i)
        v6[i] = char(v6.at(i) ^ mask.at(i));
    // Family 0x0002 marks IPv6; the port is masked with the cookie alone, as for IPv4.
    const QByteArray xorV6 = attribute(0x0020, be16(0x0002) + be16(quint16(3478 ^ (cookie >> 16))) + v6);
    const QByteArray software = attribute(0x8022, QByteArrayLiteral("vesk seed"));

    write(QStringLiteral("stun"), QStringLiteral("xor-ipv4.bin"), stunResponse(id, xorV4));
    write(QStringLiteral("stun"), QStringLiteral("xor-ipv6.bin"), stunResponse(id, software + xorV6));
    write(QStringLiteral("stun"), QStringLiteral("mapped-ipv4.bin"), stunResponse(id, plainV4));
    // Puts an attribute ahead of the addresses and both address kinds in one answer.
    write(QStringLiteral("stun"), QStringLiteral("both.bin"), stunResponse(id, software + plainV4 + xorV4));
}

void writeShareLinks()
{
    // The target reads links at 1800000000 seconds.
    const qint64 now = 1800000000;
    const QString fileId = QStringLiteral("{2f1b9c1e-5d4a-4c3b-9e2f-7a6b5c4d3e2f}");
    const QString device = QStringLiteral("VESK-ABCD-EFGH-2345");
    // Dated 60 seconds before the target's clock; the IPv6 link below is dated 200 seconds after
    // it, uses a scoped address and port 1 and ends in a newline; the expired one is 90000 seconds
    // old.
    write(QStringLiteral("sharelink"), QStringLiteral("ipv4.txt"),
        ShareLink::encode(fileId, device, QStringLiteral("192.168.1.20"), 45000, now - 60).toUtf8());
    write(QStringLiteral("sharelink"), QStringLiteral("ipv6.txt"),
        ShareLink::encode(fileId, device, QStringLiteral("fe80::1%eth0"), 1, now + 200).toUtf8() + '\n');
    write(QStringLiteral("sharelink"), QStringLiteral("expired.txt"),
        ShareLink::encode(fileId, device, QStringLiteral("10.0.0.1"), 65535, now - 90000).toUtf8());
    // The bare payload, which the target also reads as a link's JSON.
    QJsonObject payload;
    // QJsonObject keeps its keys sorted, so the compact text written below is the same on every
    // run.
    payload.insert(QStringLiteral("fid"), fileId);
    payload.insert(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    payload.insert(QStringLiteral("pid"), device);
    payload.insert(QStringLiteral("port"), 8080);
    payload.insert(QStringLiteral("ts"), now);
    write(QStringLiteral("sharelink"), QStringLiteral("payload.json"),
        QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

void writeDiscovery()
{
    write(QStringLiteral("discovery"), QStringLiteral("presence.bin"),
        MDNSDiscovery::presenceDatagram(QStringLiteral("VESK-ABCD-EFGH-2345"), 45000));
    write(QStringLiteral("discovery"), QStringLiteral("broadcast.bin"),
        P2PCoordinator::discoveryDatagram(QStringLiteral("VESK-ABCD-EFGH-2345"), QStringLiteral("Ada"), 45000));
    // A display name with non-ASCII letters and a four-byte UTF-8 character, and port 1.
    write(QStringLiteral("discovery"), QStringLiteral("broadcast-unicode.bin"),
        P2PCoordinator::discoveryDatagram(
            QStringLiteral("VESK-WXYZ-2345-ABCD"), QString::fromUtf8("Zo\u00eb \xf0\x9f\x8e\xa8"), 1));
    // Proven by the fixed responder device of FuzzPeers.h, at a fixed time
    // (signatures are deterministic), for an IPv4 and an IPv6 sender.
    const FuzzPeers::KeyPair keys = FuzzPeers::responderKeys();
    // Signs with libsodium's detached signature under the responder's secret key; the lambda holds
    // keys by reference, which stays valid since the signer is used only inside this function.
    const AnnouncementProof::Signer signer { keys.publicKey,
        [&keys](const QByteArray &message) {
            QByteArray signature(crypto_sign_BYTES, '\0');
            crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
                reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
                reinterpret_cast<const unsigned char *>(keys.secretKey.constData()));
            return signature;
        } };
    // The announced id is derived from the same public key that signs, so the proof and the
    // datagram name one device.
    const QString id = CryptoUtils::deviceIdFromPublicKey(keys.publicKey);
    constexpr qint64 Time = 1714564800000; // 2024-05-01 12:00 UTC
    write(QStringLiteral("discovery"), QStringLiteral("presence-proven.bin"),
        AnnouncementProof::append(
            MDNSDiscovery::presenceDatagram(id, 45000), signer, Time, QHostAddress(QStringLiteral("192.168.1.20"))));
    write(QStringLiteral("discovery"), QStringLiteral("broadcast-proven.bin"),
        AnnouncementProof::append(P2PCoordinator::discoveryDatagram(id, QStringLiteral("Ada"), 45000), signer, Time,
            QHostAddress(QStringLiteral("fd00::20"))));
}

// Message type 2 carrying a filled manifest; it serves both as a plain record seed and as the
// record sent after a handshake.
QByteArray manifestMessage()
{
    SyncProtocol::SyncManifest manifest;
    manifest.fileId = QStringLiteral("{2f1b9c1e-5d4a-4c3b-9e2f-7a6b5c4d3e2f}");
    manifest.maxSeq = 42;
    manifest.bloom = QByteArray::fromHex("0102040810204080ff00");
    manifest.assets = { QStringLiteral("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"),
        QStringLiteral("60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752") };
    const QJsonObject message { { QStringLiteral("type"), 2 }, { QStringLiteral("manifest"), manifest.toJson() } };
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

QByteArray greeting()
{
    // Indented, unlike the other messages, so the corpus holds JSON with whitespace too.
    return QJsonDocument(QJsonObject { { QStringLiteral("type"), 1 } }).toJson(QJsonDocument::Indented);
}

void writeRecords()
{
    write(QStringLiteral("record"), QStringLiteral("greeting.json"), greeting());
    write(QStringLiteral("record"), QStringLiteral("manifest.json"), manifestMessage());
    // Type 2 with no manifest; the next seed gives the type and every manifest field values of the
    // wrong JSON type.
    write(QStringLiteral("record"), QStringLiteral("manifest-empty.json"), QByteArrayLiteral("{\"type\":2}"));
    write(QStringLiteral("record"), QStringLiteral("manifest-odd.json"),
        QByteArrayLiteral("{\"type\":2.0,\"manifest\":{\"fileId\":7,\"maxSeq\":\"x\",\"bloom\":\"*AQ=\","
                          "\"assets\":[null,\"a\",{}]}}"));
}

// Each block runs a full handshake between the two fixed devices and keeps only what the other
// side sent.
void writeHandshakes()
{
    // This device as the responder: messages 1 and 3 of the initiator, then
    // its first record.
    {
        NoiseSession initiator;
        NoiseSession responder;
        if (!FuzzPeers::startInitiator(&initiator) || !FuzzPeers::startResponder(&responder))
            fail("cannot start the sessions");
        const QByteArray first = initiator.writeMessage(QByteArray());
        if (!responder.readMessage(first))
            fail("message 1 refused");
        const QByteArray second = responder.writeMessage(QByteArray());
        if (!initiator.readMessage(second))
            fail("message 2 refused");
        const QByteArray third = initiator.writeMessage(QByteArray());
        if (!responder.readMessage(third) || !initiator.isComplete() || !responder.isComplete())
            fail("message 3 refused");
        // Takes the initiator's keys, so its records are ones the initiator sends and the
        // responder can read.
        TransportCipher cipher;
        if (!initiator.moveTransportKeysTo(cipher))
            fail("no transport keys");
        // One role byte, then messages 1 and 3 back to back; the manifest seed adds one encrypted
        // record after them.
        const QByteArray start = QByteArray(1, FuzzPeers::Responder) + first + third;
        write(QStringLiteral("handshake"), QStringLiteral("responder.bin"), start);
        write(QStringLiteral("handshake"), QStringLiteral("responder-manifest.bin"),
            start + cipher.encryptRecord(manifestMessage()));
    }
    // This device as the initiator: message 2 of the responder, then its
    // greeting.
    {
        NoiseSession initiator;
        NoiseSession responder;
        if (!FuzzPeers::startInitiator(&initiator) || !FuzzPeers::startResponder(&responder))
            fail("cannot start the sessions");
        if (!responder.readMessage(initiator.writeMessage(QByteArray())))
            fail("message 1 refused");
        const QByteArray second = responder.writeMessage(QByteArray());
        // Message 3 is written and checked non-empty but left out of the seed, which holds only
        // message 2.
        if (!initiator.readMessage(second) || initiator.writeMessage(QByteArray()).isEmpty())
            fail("message 2 refused");
        const QByteArray start = QByteArray(1, FuzzPeers::Initiator) + second;
        write(QStringLiteral("handshake"), QStringLiteral("initiator.bin"), start);
        // The responder sends its greeting under the initiator's receive key.
        TransportCipher cipher;
        // Send and receive keys swapped against the initiator's own, so this cipher writes as the
        // responder does.
        if (!cipher.setKeys(initiator.receiveKey(), initiator.sendKey()))
            fail("no transport keys");
        write(QStringLiteral("handshake"), QStringLiteral("initiator-greeting.bin"),
            start + cipher.encryptRecord(greeting()));
    }
}

} // namespace

// Takes exactly one argument, the corpus root; anything else fails with the usage line.
int main(int argc, char **argv)
{
    if (argc != 2)
        fail("usage: fuzz_seeds <folder>");
    root = QString::fromLocal8Bit(argv[1]);
    // Needed before any signing or Noise session below; a negative result means libsodium cannot
    // be used.
    if (sodium_init() < 0)
        fail("no libsodium");
    // Each writer stands alone; the first one that fails ends the run, leaving the seeds written
    // so far.
    writeStun();
    writeShareLinks();
    writeDiscovery();
    writeRecords();
    writeHandshakes();
    return 0;
}
