// SPDX-License-Identifier: MIT
#include "network/PeerConnection.h"

#include "network/PeerIdentity.h"
#include "network/PlainAddress.h"
#include "platform/Logging.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>

#include <sodium.h>

namespace {

void wipeBytes(QByteArray &bytes)
{
    // Zeroes the bytes only when this QByteArray is their sole holder; shared data is left for its
    // other holders, and clear drops this reference either way.
    if (!bytes.isEmpty() && bytes.isDetached())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

// Hands out the order of signs of life; GUI thread only.
quint64 nextActivity()
{
    // A plain static is enough on one thread; each call returns a larger number, starting at 1, so
    // comparing two connections' m_lastActivity tells which showed life later.
    static quint64 counter = 0;
    return ++counter;
}

} // namespace

PeerConnection::PeerConnection(QTcpSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    // A record is what one read delivers; the buffer never holds more.
    m_socket->setReadBufferSize(MaxRecordSize);
    // A socket that is not connected yet has no peer address; a dialling caller supplies one with
    // setEndpoint before dial.
    m_address = plainAddress(m_socket->peerAddress());
    m_port = m_socket->peerPort();
    m_lastActivity = nextActivity();
    m_handshakeTimer.setSingleShot(true);
    m_handshakeTimer.setInterval(DefaultHandshakeTimeoutMs);
    // Started by dial or by either handshake call and stopped by completeHandshake; when it fires,
    // the connection ends without a link.
    connect(&m_handshakeTimer, &QTimer::timeout, this, [this] {
        qCDebug(lcVesk) << "PeerConnection: handshake timed out with" << m_address.toString();
        end(NoLink, EndReason::TimedOut);
    });
    // Runs only while the connection is secure and an idle timeout is set; markActive restarts it
    // on each sign of life.
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, [this] {
        qCDebug(lcVesk) << "PeerConnection: idle connection with" << m_remoteDeviceId << "closed";
        end(NoLink, EndReason::Idle);
    });
    // Lets onSocketError tell a peer that was reached and lost from one never reached.
    m_wasConnected = m_socket->state() == QAbstractSocket::ConnectedState;
    // A socket connected before it is wrapped is one the server accepted.
    m_incoming = m_wasConnected;
    connect(m_socket, &QTcpSocket::connected, this, [this] { m_wasConnected = true; });
    connect(m_socket, &QTcpSocket::readyRead, this, &PeerConnection::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &PeerConnection::onDisconnected);
    // A peer that cannot be reached, or a connection reset, ends the
    // connection as a disconnection does.
    connect(m_socket, &QTcpSocket::errorOccurred, this, &PeerConnection::onSocketError);
}

void PeerConnection::setEndpoint(const QHostAddress &address, quint16 port)
{
    m_address = plainAddress(address);
    m_port = port;
}

void PeerConnection::setIdleTimeout(int milliseconds)
{
    // Negative values count as 0, which turns idle closing off.
    m_idleTimeoutMs = qMax(0, milliseconds);
    if (m_idleTimeoutMs == 0 || m_closed) {
        m_idleTimer.stop();
        return;
    }
    m_idleTimer.setInterval(m_idleTimeoutMs);
    // Before the connection is secure only the interval is stored; markActive starts the timer
    // once completeHandshake makes it secure.
    if (isSecure())
        m_idleTimer.start();
}

void PeerConnection::markActive()
{
    m_lastActivity = nextActivity();
    if (m_idleTimeoutMs > 0 && isSecure())
        m_idleTimer.start();
}

PeerConnection::~PeerConnection()
{
    // The socket goes with this object; nothing of it may call back.
    disconnect(m_socket, nullptr, this, nullptr);
    // m_pending may hold a record's bytes and the first message holds decrypted plaintext; both
    // are wiped.
    wipeBytes(m_pending);
    wipeFirstMessage();
}

void PeerConnection::wipeFirstMessage()
{
    if (m_firstMessage)
        wipeBytes(*m_firstMessage);
    m_firstMessage.reset();
}

void PeerConnection::dial()
{
    // After close the socket is aborted; a closed connection cannot dial again.
    if (m_closed)
        return;
    // Started before connecting, so the time to connect counts against the handshake timeout.
    m_handshakeTimer.start();
    // The socket's errors are watched from construction: one raised inside
    // this call ends the connection at once.
    m_socket->connectToHost(m_address, m_port, QIODevice::ReadWrite);
}

bool PeerConnection::startHandshake(const QByteArray &secretKey, const QByteArray &publicKey)
{
    if (m_closed || m_state != NoLink)
        return false;
    // The initiator has to name the device it wants: after message 2 the responder's static key is
    // checked against it.
    if (m_expectedDeviceId.isEmpty()) {
        qWarning() << "PeerConnection: refusing a connection that names no device";
        return false;
    }
    if (!m_noise.initialize(secretKey, publicKey))
        return false;
    setState(Handshaking);
    // A dial's time runs from the dial.
    if (!m_handshakeTimer.isActive())
        m_handshakeTimer.start();
    // Writing from the Fresh state makes this side the initiator; message 1 has an empty payload.
    m_socket->write(m_noise.writeMessage(QByteArray()));
    return true;
}

bool PeerConnection::acceptHandshake(const QByteArray &secretKey, const QByteArray &publicKey)
{
    if (m_closed || m_state != NoLink)
        return false;
    if (!m_noise.initialize(secretKey, publicKey))
        return false;
    m_incoming = true;
    setState(Handshaking);
    m_handshakeTimer.start();
    // Message 1 may have arrived with the connection.
    if (m_socket->bytesAvailable() > 0)
        onReadyRead();
    return true;
}

void PeerConnection::setState(State state)
{
    // An unchanged state emits nothing.
    if (m_state == state)
        return;
    m_state = state;
    Q_EMIT stateChanged(state);
}

int PeerConnection::nextHandshakeMessageSize() const
{
    // The size of the peer's next message in each state where this side waits for one; 0 in every
    // other state stops handleHandshakeBytes.
    switch (m_noise.state()) {
    case NoiseSession::Fresh:
        return FirstMessageSize;
    case NoiseSession::SentFirst:
        return SecondMessageSize;
    case NoiseSession::SentSecond:
        return ThirdMessageSize;
    default:
        return 0;
    }
}

void PeerConnection::onReadyRead()
{
    if (m_closed)
        return;
    switch (m_state) {
    case Handshaking:
        // Handshake messages can arrive split over reads or joined in one, so bytes collect until
        // a whole message is there.
        m_pending += m_socket->readAll();
        handleHandshakeBytes();
        break;
    case Secure:
    case ManifestReceived:
        // In the secure states, all the bytes of one read are taken as a single record.
        handleMessage(m_socket->readAll());
        break;
    default:
        m_socket->readAll(); // nothing to do with it
        break;
    }
}

void PeerConnection::handleHandshakeBytes()
{
    // Handling a message emits signals whose slots may delete this object, so the pointer is
    // checked before each pass.
    const QPointer<PeerConnection> alive(this);
    while (alive && !m_closed && m_state == Handshaking) {
        const int size = nextHandshakeMessageSize();
        // Example: a responder in the Fresh state with 20 bytes pending waits; with 32 or more it
        // takes the first 32 as message 1.
        if (size == 0 || m_pending.size() < size)
            return;
        QByteArray message = m_pending.left(size);
        m_pending.remove(0, size);
        // A rejected message has already ended the connection.
        if (!handleHandshakeMessage(message))
            return;
    }
    // Bytes after the last handshake message are the peer's first record.
    if (alive && !m_closed && m_state >= Secure && !m_pending.isEmpty()) {
        const QByteArray record = m_pending;
        m_pending.clear();
        handleMessage(record);
    }
}

bool PeerConnection::handleHandshakeMessage(const QByteArray &message)
{
    // A rejected message leaves the session as it was, but the connection fails all the same.
    if (!m_noise.readMessage(message)) {
        qCDebug(lcVesk) << "PeerConnection: handshake message rejected from" << m_address.toString();
        fail();
        return false;
    }
    if (m_noise.isComplete()) {
        // The responder after message 3.
        if (!completeHandshake())
            return false;
        const QPointer<PeerConnection> alive(this);
        // The responder's first record, sent before any record it received with message 3 is
        // handled.
        sendMessage(QJsonDocument(QJsonObject { { QStringLiteral("type"), 1 } }).toJson(QJsonDocument::Indented));
        if (!alive || m_closed)
            return false;
        // The record that came with message 3, decrypted in completeHandshake, is handled only
        // now, so manifestReceived follows both stateChanged(Secure) and the reply above.
        if (m_firstMessage) {
            QByteArray first = std::move(*m_firstMessage);
            m_firstMessage.reset();
            handlePlaintext(first);
        }
        // False when a slot deleted this object.
        return alive;
    }
    // The initiator after message 2 knows the responder's static key: it
    // must be the device this connection was opened for, before message 3
    // shows ours.
    if (m_noise.isInitiator() && !expectedPeerAnswered()) {
        // Checked before writing message 3, which carries this side's encrypted static key, so a
        // wrong device never gets it.
        fail(EndReason::WrongDevice);
        return false;
    }
    // Message 2 for the responder after reading message 1; message 3 for the initiator after
    // reading message 2.
    const QByteArray reply = m_noise.writeMessage(QByteArray());
    if (reply.isEmpty()) {
        fail();
        return false;
    }
    m_socket->write(reply);
    if (m_noise.isComplete())
        return completeHandshake(); // the initiator after message 3
    return true;
}

bool PeerConnection::expectedPeerAnswered()
{
    // An empty id, from a key that maps to no device id, never matches.
    const QString answered = PeerIdentity::deviceIdOfStaticKey(m_noise.remoteStaticKey());
    if (!answered.isEmpty() && answered == m_expectedDeviceId)
        return true;
    qWarning() << "PeerConnection: the peer at" << m_address.toString() << "is not" << m_expectedDeviceId
               << "- connection closed";
    return false;
}

bool PeerConnection::completeHandshake()
{
    const QString remote = PeerIdentity::deviceIdOfStaticKey(m_noise.remoteStaticKey());
    // The responder takes any device with a valid id; the initiator must have reached the one it
    // named.
    if (remote.isEmpty() || (m_noise.isInitiator() && remote != m_expectedDeviceId)) {
        fail(EndReason::WrongDevice);
        return false;
    }
    // The keys go from the handshake's guarded memory to the cipher's.
    if (!m_noise.moveTransportKeysTo(m_transport)) {
        fail();
        return false;
    }
    m_remoteDeviceId = remote;
    // The responder reads the record that came with message 3 before it
    // tells that the connection is secure: a joiner's manifest comes there,
    // and what the connection is held as depends on the board it names.
    if (!m_noise.isInitiator() && !m_pending.isEmpty()) {
        QByteArray plaintext;
        // Everything pending after message 3 is decrypted as one record.
        const bool read = m_transport.decryptRecord(m_pending, &plaintext);
        wipeBytes(m_pending);
        if (!read) {
            qCDebug(lcVesk) << "PeerConnection: record rejected from" << m_remoteDeviceId;
            fail();
            return false;
        }
        if (const std::optional<SyncProtocol::SyncManifest> manifest = manifestOfMessage(plaintext))
            m_namedBoard = boardNamedBy(*manifest);
        // Kept until handleHandshakeMessage has sent its reply.
        m_firstMessage = std::move(plaintext);
    }
    m_handshakeTimer.stop();
    const QPointer<PeerConnection> alive(this);
    setState(Secure);
    // A stateChanged slot may delete or close this connection.
    if (!alive || m_closed)
        return false;
    // Starts the idle timer now that the connection is secure.
    markActive();
    // The initiator after message 3: the board it came for, right behind it.
    if (m_noise.isInitiator() && !m_board.isEmpty()) {
        SyncProtocol::SyncManifest manifest;
        // A manifest with only the board's id set.
        manifest.fileId = m_board;
        sendMessage(manifestMessage(manifest));
    }
    return true;
}

void PeerConnection::handleMessage(const QByteArray &record)
{
    QByteArray plaintext;
    if (!m_transport.decryptRecord(record, &plaintext)) {
        qCDebug(lcVesk) << "PeerConnection: record rejected from" << m_remoteDeviceId;
        // Any record that fails to decrypt ends the connection as failed.
        fail();
        return;
    }
    handlePlaintext(plaintext);
}

QString PeerConnection::boardNamedBy(const SyncProtocol::SyncManifest &manifest)
{
    // Example: an id one character over MaxBoardIdLength gives an empty string, naming no board.
    return manifest.fileId.size() <= MaxBoardIdLength ? manifest.fileId : QString();
}

void PeerConnection::handlePlaintext(QByteArray &plaintext)
{
    // Every readable record counts as activity, manifest or not.
    markActive();
    const std::optional<SyncProtocol::SyncManifest> manifest = manifestOfMessage(plaintext);
    // The plaintext is wiped as soon as it is parsed; only the parsed manifest is kept.
    wipeBytes(plaintext);
    if (!manifest)
        return;
    m_namedBoard = boardNamedBy(*manifest);
    const QPointer<PeerConnection> alive(this);
    // A slot may delete or close this connection; the state changes only while it is still open.
    Q_EMIT manifestReceived(*manifest);
    if (alive && !m_closed)
        setState(ManifestReceived);
}

std::optional<SyncProtocol::SyncManifest> PeerConnection::manifestOfMessage(const QByteArray &json)
{
    // Text that is not valid JSON gives a null document, which is not an object.
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject message = document.object();
    // A missing or non-numeric type reads as 0 and is not a manifest.
    if (message.value(QStringLiteral("type")).toInt(0) != 2)
        return std::nullopt;
    return SyncProtocol::SyncManifest::fromJson(message.value(QStringLiteral("manifest")).toObject());
}

QByteArray PeerConnection::manifestMessage(const SyncProtocol::SyncManifest &manifest)
{
    const QJsonObject message { { QStringLiteral("type"), 2 }, { QStringLiteral("manifest"), manifest.toJson() } };
    // Compact JSON, unlike the indented type-1 record.
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

void PeerConnection::sendMessage(const QByteArray &json)
{
    // Outside the secure states or without keys the message is dropped silently.
    if (m_closed || (m_state != Secure && m_state != ManifestReceived) || !m_transport.hasKeys())
        return;
    m_socket->write(m_transport.encryptRecord(json));
}

void PeerConnection::drop() { end(NoLink, EndReason::Dropped); }

void PeerConnection::onDisconnected() { end(NoLink, EndReason::Disconnected); }

void PeerConnection::onSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        end(NoLink, EndReason::Refused);
        break;
    case QAbstractSocket::RemoteHostClosedError:
        end(NoLink, EndReason::Disconnected);
        break;
    case QAbstractSocket::HostNotFoundError:
    case QAbstractSocket::NetworkError:
    case QAbstractSocket::SocketAccessError:
    case QAbstractSocket::UnsupportedSocketOperationError:
    case QAbstractSocket::SocketTimeoutError:
        // The same errors mean unreachable before the socket ever connected and disconnected
        // after.
        end(NoLink, m_wasConnected ? EndReason::Disconnected : EndReason::Unreachable);
        break;
    default:
        end(NoLink, EndReason::Disconnected);
        break;
    }
}

void PeerConnection::fail(EndReason reason) { end(Failed, reason); }

void PeerConnection::end(State state, EndReason reason)
{
    // The first end wins; later ones are ignored.
    if (m_closed)
        return;
    // Told before the state changes, so that listeners of the change know it.
    m_endReason = reason;
    // stateChanged slots may close the connection; close then does nothing here.
    setState(state);
    close(reason);
}

void PeerConnection::close(EndReason reason)
{
    if (m_closed)
        return;
    m_closed = true;
    // A reason already set by end is kept.
    if (m_endReason == EndReason::None)
        m_endReason = reason;
    m_handshakeTimer.stop();
    m_idleTimer.stop();
    wipeBytes(m_pending);
    wipeFirstMessage();
    // The transport keys go with the connection.
    m_transport.clear();
    // Disconnected before abort, so the signals abort raises do not come back into end.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    // Emitted last, once every timer, buffer and key has been cleared.
    Q_EMIT closed();
}
