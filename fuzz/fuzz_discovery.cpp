// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as one received UDP datagram, to both readers of
// the local discovery: the multicast presence announcement and the broadcast
// discovery. Every input must end in a refused datagram or in a well-formed
// peer, without a sanitizer report, a leak or a crash; a peer read from a
// datagram, written again, must read back the same.
#include "FuzzSupport.h"
#include "network/MDNSDiscovery.h"
#include "network/P2PCoordinator.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using FuzzSupport::fail;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto presence = MDNSDiscovery::parsePresenceDatagram(datagram)) {
        if (datagram.size() > MDNSDiscovery::MaxDatagramSize)
            fail("a presence out of an oversized datagram");
        if (presence->tag.size() != 16 || presence->port == 0)
            fail("a presence without a tag and port");
        for (const char c : presence->tag) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                fail("a tag that is not lower-case hex");
        }
    }

    if (const auto peer = P2PCoordinator::parseDiscoveryDatagram(datagram)) {
        if (!P2PCoordinator::isDeviceId(peer->id) || peer->port == 0)
            fail("a peer without a device id and port");
        const auto again = P2PCoordinator::parseDiscoveryDatagram(
            P2PCoordinator::discoveryDatagram(peer->id, peer->name, peer->port));
        if (!again || again->id != peer->id || again->name != peer->name || again->port != peer->port)
            fail("a peer that does not read back the same");
    }
    return 0;
}
