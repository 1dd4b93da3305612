// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as one received UDP datagram, to both readers of
// the local discovery: the multicast presence announcement and the broadcast
// discovery, and to the proof that may follow their fields (read, and
// checked as a trusted device's would be). Every input must end in a
// refused datagram or in a well-formed peer, without a sanitizer report, a
// leak or a crash; a peer read from a datagram, written again, must read
// back the same, and a name is never held past its bound.
#include "FuzzSupport.h"
#include "network/AnnouncementProof.h"
#include "network/AnnouncementVerifier.h"
#include "network/MDNSDiscovery.h"
#include "network/P2PCoordinator.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using FuzzSupport::fail;

namespace {

// The proof after the fields, when there is one: well-formed, and checked
// as the broadcast discovery checks a trusted device's.
void checkProof(const QByteArray &datagram, qsizetype fieldsEnd, const QString &named, quint16 port)
{
    const std::optional<AnnouncementProof> proof = AnnouncementProof::read(datagram, fieldsEnd);
    if (!proof)
        return;
    if (proof->publicKey.size() != 32 || proof->signature.size() != 64
        || (proof->address.size() != 4 && proof->address.size() != 16)
        || proof->announcement != datagram.left(fieldsEnd))
        fail("a proof of the wrong shape");
    static AnnouncementVerifier verifier(AnnouncementVerifier::Options {});
    const QHostAddress sender(QStringLiteral("192.168.1.20"));
    const bool proven = verifier.proves(named, port, *proof, sender, proof->timeMs);
    if (proven && (proof->deviceId() != named || !proof->isFrom(sender)))
        fail("a proof of another device or sender taken");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));

    qsizetype fieldsEnd = 0;
    if (const auto presence = MDNSDiscovery::parsePresenceDatagram(datagram, &fieldsEnd)) {
        if (datagram.size() > MDNSDiscovery::MaxDatagramSize)
            fail("a presence out of an oversized datagram");
        if (presence->tag.size() != 16 || presence->port == 0)
            fail("a presence without a tag and port");
        for (const char c : presence->tag) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                fail("a tag that is not lower-case hex");
        }
        if (fieldsEnd < MDNSDiscovery::PresenceDatagramSize || fieldsEnd > datagram.size())
            fail("presence fields that end out of place");
        checkProof(datagram, fieldsEnd, QString::fromLatin1(presence->tag), presence->port);
    }

    if (const auto peer = P2PCoordinator::parseDiscoveryDatagram(datagram, &fieldsEnd)) {
        if (!P2PCoordinator::isDeviceId(peer->id) || peer->port == 0)
            fail("a peer without a device id and port");
        if (peer->name.size() > P2PCoordinator::MaxNameLength)
            fail("a name past its bound");
        if (fieldsEnd <= 0 || fieldsEnd > datagram.size())
            fail("fields that end out of place");
        checkProof(datagram, fieldsEnd, peer->id, peer->port);
        const auto again = P2PCoordinator::parseDiscoveryDatagram(
            P2PCoordinator::discoveryDatagram(peer->id, peer->name, peer->port));
        if (!again || again->id != peer->id || again->name != peer->name || again->port != peer->port)
            fail("a peer that does not read back the same");
    }
    return 0;
}
