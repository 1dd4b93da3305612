// SPDX-License-Identifier: MIT
#include "network/NetworkManager.h"

#include "network/P2PCoordinator.h"
#include "network/PeerConnection.h"
#include "network/PlainAddress.h"
#include "network/STUNClient.h"
#include "platform/Logging.h"
#include "platform/SocketDescriptor.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sodium.h>

#include <utility>

NetworkManager::NetworkManager(const QString &deviceId, QObject *parent)
    : NetworkManager(deviceId, Options(), parent)
{
}

// The server, the announcer and the STUN client are children of this object and are deleted with
// it; the announcer gets its own part of the options.
NetworkManager::NetworkManager(const QString &deviceId, const Options &options, QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_server(new QTcpServer(this))
    , m_discovery(new MDNSDiscovery(deviceId, options.discovery, this))
    , m_stunClient(new STUNClient(this))
    , m_options(options)
{
    watchServer();
    // The retry timer is single-shot: each failed attempt in retryAccepting starts it again, so
    // retries keep coming every acceptRetryMs until one succeeds.
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(m_options.acceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &NetworkManager::retryAccepting);
    connect(m_discovery, &MDNSDiscovery::peerDiscovered, this, &NetworkManager::onPeerDiscovered);
}

NetworkManager::~NetworkManager() { stop(); }

bool NetworkManager::setKeyPair(const QByteArray &secretKey, const QByteArray &publicKey)
{
    // The old pair and signer go first, so any failure below leaves no key pair and unsigned
    // announcements.
    m_secretKey.clear();
    m_publicKey.clear();
    m_discovery->setSigner({});
    // An Ed25519 pair in libsodium is a 64-byte secret key and a 32-byte public key.
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // A libsodium secret key ends with its public key.
    if (sodium_memcmp(secretKey.constData() + crypto_sign_SEEDBYTES, publicKey.constData(), size_t(publicKey.size()))
        != 0)
        return false;
    // The secret is copied into guarded memory, and the caller's QByteArray still holds its own
    // copy.
    if (!m_secretKey.assign(secretKey))
        return false;
    m_publicKey = publicKey;
    // The signer is installed only after both keys have passed the checks above.
    m_discovery->setSigner(announcementSigner());
    return true;
}

QByteArray NetworkManager::sign(const QByteArray &message) const
{
    if (!hasKeyPair())
        return {};
    // The secret is readable only for the duration of this lambda; the detached signature is
    // crypto_sign_BYTES (64) bytes long.
    return m_secretKey.use([&](const QByteArray &secretKey) {
        QByteArray signature(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char *>(signature.data()), nullptr,
            reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
            reinterpret_cast<const unsigned char *>(secretKey.constData()));
        return signature;
    });
}

AnnouncementProof::Signer NetworkManager::announcementSigner() const
{
    if (!hasKeyPair())
        return {};
    // The QPointer lets a signer that outlives this manager return an empty signature instead of
    // calling into a deleted object.
    const QPointer<const NetworkManager> self(this);
    return AnnouncementProof::Signer { m_publicKey,
        [self](const QByteArray &message) { return self ? self->sign(message) : QByteArray(); } };
}

bool NetworkManager::isListening() const { return m_server->isListening(); }

quint16 NetworkManager::serverPort() const { return m_server->isListening() ? m_server->serverPort() : 0; }

bool NetworkManager::start(quint16 port)
{
    // A second start returns true and ignores the new port.
    if (m_server->isListening())
        return true;
    // The handshakes need the secret key, so no key pair means no listening.
    if (!hasKeyPair()) {
        qWarning() << "NetworkManager: no device key pair, not listening";
        return false;
    }
    if (!m_server->listen(m_options.listenAddress, port))
        return false;
    // The bound port is announced, which is the port the system chose when port is 0.
    m_discovery->start(m_server->serverPort());
    return true;
}

void NetworkManager::stop()
{
    m_discovery->stop();
    m_acceptRetry.stop();
    m_acceptFailing = false;
    m_server->close();
    // The list is copied and cleared, and each connection is disconnected before deleteLater, so
    // late closed signals cannot call forget on the lists being emptied.
    const QList<PeerConnection *> connections = m_connections;
    m_connections.clear();
    m_peers.clear();
    for (PeerConnection *connection : connections) {
        disconnect(connection, nullptr, this, nullptr);
        connection->deleteLater();
    }
    // The keys are cleared too, so a later start fails until setKeyPair is called again.
    m_secretKey.clear();
    m_publicKey.clear();
    m_discovery->setSigner({});
}

void NetworkManager::restartDiscovery()
{
    // This has an effect only while listening. It restarts an announcer that stop() or the setting
    // left idle.
    if (m_server->isListening())
        m_discovery->start(m_server->serverPort());
}

void NetworkManager::discoverPublicAddress()
{
    // The watcher is a child of this object, so if the manager goes first, the watcher goes with
    // it and the lambda never runs.
    auto *watcher = new QFutureWatcher<std::optional<STUNClient::MappedAddress>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const std::optional<STUNClient::MappedAddress> mapped = watcher->result();
        watcher->deleteLater();
        // No value means the lookup failed, and nothing is emitted.
        if (mapped)
            Q_EMIT publicIPDiscovered(mapped->address, mapped->port);
    });
    watcher->setFuture(m_stunClient->discoverPublicAddressAsync());
}

void NetworkManager::setTrustCheck(std::function<bool(const QString &)> check)
{
    m_trustCheck = std::move(check);
    // The new check applies to connections already open, not only to later ones.
    reviewTrust();
}

bool NetworkManager::isTrusted(const QString &deviceId) const
{
    // An empty id, or no check set, trusts nobody.
    return !deviceId.isEmpty() && m_trustCheck && m_trustCheck(deviceId);
}

void NetworkManager::setBoard(const QString &fileId)
{
    if (fileId == m_board)
        return;
    m_board = fileId;
    reviewTrust();
}

// The order of the checks decides the rank. Every outgoing connection is Outgoing. An incoming one
// that is not yet secure has proved nothing and is a Newcomer. For example, a secure incoming peer
// that is untrusted but names the current board is a Member.
NetworkManager::Rank NetworkManager::rankOf(const PeerConnection *connection) const
{
    if (!connection->isIncoming())
        return Rank::Outgoing;
    if (!connection->isSecure())
        return Rank::Newcomer;
    if (isTrusted(connection->remoteDeviceId()))
        return Rank::Trusted;
    if (!m_board.isEmpty() && connection->namedBoard() == m_board)
        return Rank::Member;
    return Rank::Stranger;
}

// Outgoing maps to None, so outgoing connections are never counted or dropped by makeRoom.
NetworkManager::Places NetworkManager::placesOf(Rank rank)
{
    switch (rank) {
    case Rank::Newcomer:
        return Places::Newcomers;
    case Rank::Stranger:
        return Places::Strangers;
    case Rank::Member:
    case Rank::Trusted:
        return Places::Members;
    case Rank::Outgoing:
        break;
    }
    return Places::None;
}

int NetworkManager::idleTimeoutFor(const PeerConnection *connection) const
{
    // Only strangers get an idle timeout; every other rank gets 0.
    return rankOf(connection) == Rank::Stranger ? m_options.strangerIdleTimeoutMs : 0;
}

void NetworkManager::reviewTrust()
{
    for (PeerConnection *connection : std::as_const(m_connections)) {
        const int timeout = idleTimeoutFor(connection);
        // Only secure connections are updated, so connections still in their handshake keep the
        // timeouts they already have.
        if (connection->isSecure() && connection->idleTimeout() != timeout)
            connection->setIdleTimeout(timeout);
    }
}

int NetworkManager::countIn(Places places, const QHostAddress *address, const PeerConnection *except) const
{
    int count = 0;
    for (const PeerConnection *connection : m_connections) {
        // Closed connections and except are not counted; a null address counts the whole class.
        count += connection != except && !connection->isClosed() && placesOf(rankOf(connection)) == places
                && (!address || connection->address() == *address)
            ? 1
            : 0;
    }
    return count;
}

PeerConnection *NetworkManager::longestIdle(
    Places places, const QHostAddress *address, const PeerConnection *except) const
{
    PeerConnection *oldest = nullptr;
    for (PeerConnection *connection : m_connections) {
        if (connection == except || connection->isClosed() || (address && connection->address() != *address))
            continue;
        const Rank rank = rankOf(connection);
        // Trusted peers share the Members places but are never chosen, so a class filled with
        // trusted peers leaves makeRoom with no victim.
        if (rank == Rank::Trusted || placesOf(rank) != places)
            continue;
        // The victim is the connection with the earliest lastActivity.
        if (!oldest || connection->lastActivity() < oldest->lastActivity())
            oldest = connection;
    }
    return oldest;
}

bool NetworkManager::makeRoom(Places places, const QHostAddress &address, const PeerConnection *except)
{
    int perAddress = 0;
    int total = 0;
    switch (places) {
    case Places::Newcomers:
        perAddress = m_options.maxIncomingPerAddress;
        total = m_options.maxIncomingConnections;
        break;
    case Places::Strangers:
        perAddress = m_options.maxStrangerPerAddress;
        total = m_options.maxStrangerConnections;
        break;
    case Places::Members:
        perAddress = m_options.maxMemberPerAddress;
        total = m_options.maxMemberConnections;
        break;
    case Places::None:
        return true;
    }
    // Ending a connection forgets it at once (its closed signal), so each
    // round frees a place.
    for (const QHostAddress *from : { &address, static_cast<const QHostAddress *>(nullptr) }) {
        const int limit = from ? perAddress : total;
        while (countIn(places, from, except) >= limit) {
            PeerConnection *victim = longestIdle(places, from, except);
            // No candidate is left (all remaining ones are trusted), so room cannot be made.
            if (!victim)
                return false;
            victim->drop();
        }
    }
    return true;
}

bool NetworkManager::admit(PeerConnection *connection)
{
    // Passing the connection as except keeps it from counting itself or becoming its own victim.
    if (!makeRoom(placesOf(rankOf(connection)), connection->address(), connection)) {
        qCDebug(lcVesk) << "NetworkManager: no room for another authenticated connection, ending the one with"
                        << connection->remoteDeviceId() << "at" << connection->address().toString();
        connection->drop();
        return false;
    }
    // The timeout follows the rank it was admitted with: strangers get strangerIdleTimeoutMs.
    connection->setIdleTimeout(idleTimeoutFor(connection));
    return true;
}

PeerConnection *NetworkManager::connectToPeer(
    const QHostAddress &address, quint16 port, const QString &deviceId, const QString &board)
{
    if (!P2PCoordinator::isDeviceId(deviceId)) {
        qWarning() << "NetworkManager: not connecting to" << address.toString() << "- no valid device id named";
        return nullptr;
    }
    // A null address, port 0 or no key pair returns null without a warning.
    if (address.isNull() || port == 0 || !hasKeyPair())
        return nullptr;
    auto *socket = new QTcpSocket(this);
    auto *connection = new PeerConnection(socket, this);
    connection->setEndpoint(address, port);
    connection->setExpectedDeviceId(deviceId);
    // An empty board falls back to the current one.
    connection->setBoard(board.isEmpty() ? m_board : board);
    connection->setHandshakeTimeout(m_options.handshakeTimeoutMs);
    // The connection is adopted before dialling, so its state and closed signals are already
    // watched.
    adopt(connection);
    // The handshake starts once the other end answers: a dial of an address
    // where nobody does costs a socket, not the work of the keys.
    connect(socket, &QTcpSocket::connected, connection, [this, connection] {
        const bool started = m_secretKey.use(
            [&](const QByteArray &secretKey) { return connection->startHandshake(secretKey, m_publicKey); });
        if (!started)
            connection->drop();
    });
    connection->dial();
    return connection;
}

void NetworkManager::watchServer()
{
    // One connection at a time, taken in a later turn: the server then stops
    // asking for more while one waits, instead of asking until the queue is
    // empty. That last, empty ask would leave the server a "try again" it
    // keeps, and it would then take running out of descriptors for the
    // same, asking again and again instead of reporting it.
    m_server->setMaxPendingConnections(1);
    connect(m_server, &QTcpServer::newConnection, this, &NetworkManager::onNewConnection, Qt::QueuedConnection);
    connect(m_server, &QTcpServer::acceptError, this, &NetworkManager::onAcceptError);
}

void NetworkManager::onAcceptError(QAbstractSocket::SocketError)
{
    // The server has stopped accepting; the connection it could not take
    // waits in the system's queue.
    if (!m_acceptFailing)
        qWarning() << "NetworkManager: cannot accept connections:" << m_server->errorString() << "- trying again every"
                   << m_options.acceptRetryMs << "ms";
    // The flag keeps repeated accept errors from logging again until a connection is taken.
    m_acceptFailing = true;
    m_acceptRetry.start();
}

void NetworkManager::retryAccepting()
{
    // After stop() the server is closed, so a pending retry does nothing.
    if (!m_server->isListening())
        return;
    // Resuming is not enough: a server keeps the first error it met and
    // reports it again after every later connection, stopping each time. A
    // new server takes the listening socket over instead, through a second
    // descriptor of it, so the connections waiting in its queue stay. That
    // descriptor is also the test of whether descriptors are back.
    const qintptr descriptor = SocketDescriptor::duplicate(m_server->socketDescriptor());
    // A negative descriptor means none could be had yet, and the attempt is repeated after
    // acceptRetryMs.
    if (descriptor < 0) {
        m_acceptRetry.start();
        return;
    }
    auto *server = new QTcpServer(this);
    if (!server->setSocketDescriptor(descriptor)) {
        // The duplicate is closed by hand here, and the server is deleted at once because nothing
        // has been connected to it yet.
        SocketDescriptor::close(descriptor);
        delete server;
        m_acceptRetry.start();
        return;
    }
    // The old server is disconnected so its late signals never reach this object. Closing it
    // closes only its own descriptor, and the new server's duplicate keeps the socket listening.
    QTcpServer *previous = std::exchange(m_server, server);
    disconnect(previous, nullptr, this, nullptr);
    previous->close();
    previous->deleteLater();
    // The new server gets the same limit of one pending connection and the same connections.
    watchServer();
}

void NetworkManager::onNewConnection()
{
    // A connection has arrived, so accepting works again and the next error will be logged.
    if (m_acceptFailing) {
        qCInfo(lcVesk) << "NetworkManager: accepting connections again";
        m_acceptFailing = false;
    }
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // Only newcomers give way to a newcomer: a socket that has proved
        // nothing ends no authenticated connection.
        if (!hasKeyPair() || !makeRoom(Places::Newcomers, plainAddress(socket->peerAddress()))) {
            qCDebug(lcVesk) << "NetworkManager: no room for a connection from" << socket->peerAddress().toString();
            // abort drops the socket at once without waiting for pending data.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new PeerConnection(socket, this);
        connection->setHandshakeTimeout(m_options.handshakeTimeoutMs);
        // The connection is adopted before acceptHandshake, so a state change during the handshake
        // already reaches onSecured.
        adopt(connection);
        const bool accepted = m_secretKey.use(
            [&](const QByteArray &secretKey) { return connection->acceptHandshake(secretKey, m_publicKey); });
        if (!accepted)
            forget(connection);
    }
}

void NetworkManager::adopt(PeerConnection *connection)
{
    m_connections.append(connection);
    // The lambdas capture the raw pointer; forget disconnects them before the connection is
    // deleted.
    connect(connection, &PeerConnection::stateChanged, this, [this, connection](PeerConnection::State state) {
        if (state == PeerConnection::Secure)
            onSecured(connection);
    });
    // A peer that names a board may change its rank.
    connect(connection, &PeerConnection::manifestReceived, this, [this, connection] {
        // Only secure incoming connections are re-ranked; admit may give the connection a new
        // timeout or drop it.
        if (connection->isIncoming() && connection->isSecure())
            admit(connection);
    });
    connect(connection, &PeerConnection::closed, this, [this, connection] { forget(connection); });
    // Emitted for both directions, before any handshake has finished.
    Q_EMIT connectionOpened(connection);
}

void NetworkManager::onSecured(PeerConnection *connection)
{
    // The board a joiner names comes with message 3, and is known by now.
    if (connection->isIncoming() && !admit(connection))
        return;
    m_peers.insert(connection->remoteDeviceId(), connection);
    qCDebug(lcVesk) << "NetworkManager: secure connection with" << connection->remoteDeviceId();
}

void NetworkManager::forget(PeerConnection *connection)
{
    // A connection that is not in the list was already forgotten, so a second call, for example
    // from its closed signal, does nothing.
    if (!m_connections.removeOne(connection))
        return;
    // The map is keyed by device id, so each entry pointing at this connection has to be found by
    // walking it.
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (it.value() == connection)
            it = m_peers.erase(it);
        else
            ++it;
    }
    disconnect(connection, nullptr, this, nullptr);
    connection->deleteLater();
}

void NetworkManager::onPeerDiscovered(const QString &deviceId, const QHostAddress &address, quint16 port)
{
    // The discovery report is passed on unchanged; deviceId holds the presence tag.
    Q_EMIT peerDiscovered(deviceId, address, port);
}
