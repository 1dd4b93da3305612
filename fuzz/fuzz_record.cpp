// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to a secure peer connection's record reading: as a
// record the peer really sent (the bytes are its message's text, encrypted
// under the peer's transport key and decrypted by this side's record
// cipher), then read as the connection reads a message. The raw bytes, as a
// record nobody encrypted, must be refused. Every input must end in an
// ignored message or in a sync manifest that reads back the same from its
// JSON, without a sanitizer report, a leak or a crash.
#include "FuzzPeers.h"
#include "FuzzSupport.h"

#include "network/PeerConnection.h"
#include "network/SyncProtocol.h"
#include "network/TransportCipher.h"

#include <QByteArray>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using FuzzSupport::fail;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    if (sodium_init() < 0)
        fail("no libsodium");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));

    // One connection for the whole run (guarded memory is slow to get): its
    // two counters go up together, one record per input.
    static TransportCipher peer;
    static TransportCipher local;
    if (!local.hasKeys()
        && (!peer.setKeys(FuzzPeers::peerSendKey(), FuzzPeers::peerReceiveKey())
            || !local.setKeys(FuzzPeers::peerReceiveKey(), FuzzPeers::peerSendKey())))
        fail("cannot set the transport keys");

    const quint64 counter = local.receiveNonce();
    QByteArray plaintext;
    if (local.decryptRecord(text, &plaintext) || local.receiveNonce() != counter)
        fail("a record nobody encrypted was taken");
    const QByteArray record = peer.encryptRecord(text);
    if (!local.decryptRecord(record, &plaintext) || plaintext != text || local.receiveNonce() != counter + 1)
        fail("the peer's record did not come through");

    const std::optional<SyncProtocol::SyncManifest> manifest = PeerConnection::manifestOfMessage(plaintext);
    if (manifest && SyncProtocol::SyncManifest::fromJson(manifest->toJson()) != *manifest)
        fail("a manifest that does not read back the same");
    return 0;
}
