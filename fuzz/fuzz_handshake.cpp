// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to one side of the handshake as the bytes its peer
// sends, cut into messages as a peer connection cuts them (32, 96 and 64
// bytes), followed by the peer's first record. The first byte picks the
// side: an even byte makes this device the responder (it reads messages 1
// and 3), an odd one the initiator (it writes message 1 and reads message
// 2). Both devices' keys, this side's ephemeral key included, are fixed, so
// that the seeds are handshakes that complete.
//
// A rejected message must leave the session exactly as it was; a completed
// handshake must name a peer device, hand its keys to the record cipher and
// wipe the handshake's secrets. No input may cause a sanitizer report, a
// leak or a crash.
#include "FuzzPeers.h"
#include "FuzzSupport.h"

#include "network/NoiseSession.h"
#include "network/PeerConnection.h"
#include "network/PeerIdentity.h"
#include "network/TransportCipher.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using FuzzSupport::fail;

// Hands the next message of the peer to the session; checks that a refusal
// changed nothing.
bool readNext(NoiseSession &session, QByteArray &bytes, int size)
{
    if (bytes.size() < size)
        return false;
    const QByteArray message = bytes.left(size);
    bytes.remove(0, size);
    const quint32 state = session.state();
    const QByteArray hash = session.handshakeHash();
    const QByteArray remote = session.remoteStaticKey();
    if (session.readMessage(message))
        return true;
    if (session.state() != state || session.handshakeHash() != hash || session.remoteStaticKey() != remote)
        fail("a refused message changed the session");
    return false;
}

// Writes this side's next message, as the connection does after reading
// one; false (the connection fails) when the session cannot write it, for
// instance against a peer key that gives no shared secret.
bool writeNext(NoiseSession &session, int size)
{
    const quint32 state = session.state();
    const QByteArray message = session.writeMessage(QByteArray());
    if (message.isEmpty()) {
        if (session.state() != state)
            fail("a message not written changed the session");
        return false;
    }
    if (message.size() != size)
        fail("a handshake message of the wrong size");
    return true;
}

// What a connection does once its handshake is complete: the peer's device,
// the keys to the record cipher, then the first record.
void finish(NoiseSession &session, const QByteArray &rest)
{
    if (!session.isComplete())
        fail("the handshake should be complete");
    if (session.holdsHandshakeSecrets())
        fail("a complete handshake kept its secrets");
    if (PeerIdentity::deviceIdOfStaticKey(session.remoteStaticKey()).isEmpty())
        return; // no device: the connection fails here
    TransportCipher cipher;
    if (!session.moveTransportKeysTo(cipher) || session.holdsTransportKeys() || !cipher.hasKeys())
        fail("the transport keys did not move to the record cipher");
    if (rest.isEmpty())
        return;
    QByteArray plaintext;
    if (cipher.decryptRecord(rest, &plaintext))
        PeerConnection::manifestOfMessage(plaintext);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    if (sodium_init() < 0)
        fail("no libsodium");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool initiator = (data[0] & 1) == FuzzPeers::Initiator;
    QByteArray bytes(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));

    NoiseSession session;
    if (initiator) {
        if (!FuzzPeers::startInitiator(&session))
            fail("cannot start the initiator");
        if (session.writeMessage(QByteArray()).size() != PeerConnection::FirstMessageSize)
            fail("message 1 has the wrong size");
        if (!readNext(session, bytes, PeerConnection::SecondMessageSize))
            return 0;
        // The connection checks the responder's device here, before message 3.
        if (PeerIdentity::deviceIdOfStaticKey(session.remoteStaticKey()).isEmpty())
            return 0;
        if (!writeNext(session, PeerConnection::ThirdMessageSize))
            return 0;
    } else {
        if (!FuzzPeers::startResponder(&session))
            fail("cannot start the responder");
        if (!readNext(session, bytes, PeerConnection::FirstMessageSize))
            return 0;
        if (!writeNext(session, PeerConnection::SecondMessageSize))
            return 0;
        if (!readNext(session, bytes, PeerConnection::ThirdMessageSize))
            return 0;
    }
    finish(session, bytes);
    return 0;
}
