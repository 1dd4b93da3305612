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

NetworkManager::NetworkManager(const QString &deviceId, const Options &options, QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_server(new QTcpServer(this))
    , m_discovery(new MDNSDiscovery(deviceId, options.discovery, this))
    , m_stunClient(new STUNClient(this))
    , m_options(options)
{
    watchServer();
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(m_options.acceptRetryMs);
    connect(&m_acceptRetry, &QTimer::timeout, this, &NetworkManager::retryAccepting);
    connect(m_discovery, &MDNSDiscovery::peerDiscovered, this, &NetworkManager::onPeerDiscovered);
}

NetworkManager::~NetworkManager() { stop(); }

bool NetworkManager::setKeyPair(const QByteArray &secretKey, const QByteArray &publicKey)
{
    m_secretKey.clear();
    m_publicKey.clear();
    m_discovery->setSigner({});
    if (secretKey.size() != crypto_sign_SECRETKEYBYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    // A libsodium secret key ends with its public key.
    if (sodium_memcmp(secretKey.constData() + crypto_sign_SEEDBYTES, publicKey.constData(), size_t(publicKey.size()))
        != 0)
        return false;
    if (!m_secretKey.assign(secretKey))
        return false;
    m_publicKey = publicKey;
    m_discovery->setSigner(announcementSigner());
    return true;
}

QByteArray NetworkManager::sign(const QByteArray &message) const
{
    if (!hasKeyPair())
        return {};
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
    const QPointer<const NetworkManager> self(this);
    return AnnouncementProof::Signer { m_publicKey,
        [self](const QByteArray &message) { return self ? self->sign(message) : QByteArray(); } };
}

bool NetworkManager::isListening() const { return m_server->isListening(); }

quint16 NetworkManager::serverPort() const { return m_server->isListening() ? m_server->serverPort() : 0; }

bool NetworkManager::start(quint16 port)
{
    if (m_server->isListening())
        return true;
    if (!hasKeyPair()) {
        qWarning() << "NetworkManager: no device key pair, not listening";
        return false;
    }
    if (!m_server->listen(m_options.listenAddress, port))
        return false;
    m_discovery->start(m_server->serverPort());
    return true;
}

void NetworkManager::stop()
{
    m_discovery->stop();
    m_acceptRetry.stop();
    m_acceptFailing = false;
    m_server->close();
    const QList<PeerConnection *> connections = m_connections;
    m_connections.clear();
    m_peers.clear();
    for (PeerConnection *connection : connections) {
        disconnect(connection, nullptr, this, nullptr);
        connection->deleteLater();
    }
    m_secretKey.clear();
    m_publicKey.clear();
    m_discovery->setSigner({});
}

void NetworkManager::restartDiscovery()
{
    if (m_server->isListening())
        m_discovery->start(m_server->serverPort());
}

void NetworkManager::discoverPublicAddress()
{
    auto *watcher = new QFutureWatcher<std::optional<STUNClient::MappedAddress>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        const std::optional<STUNClient::MappedAddress> mapped = watcher->result();
        watcher->deleteLater();
        if (mapped)
            Q_EMIT publicIPDiscovered(mapped->address, mapped->port);
    });
    watcher->setFuture(m_stunClient->discoverPublicAddressAsync());
}

void NetworkManager::setTrustCheck(std::function<bool(const QString &)> check)
{
    m_trustCheck = std::move(check);
    reviewTrust();
}

bool NetworkManager::isTrusted(const QString &deviceId) const
{
    return !deviceId.isEmpty() && m_trustCheck && m_trustCheck(deviceId);
}

int NetworkManager::idleTimeoutFor(const PeerConnection *connection) const
{
    return connection->isIncoming() && !isTrusted(connection->remoteDeviceId()) ? m_options.untrustedIdleTimeoutMs : 0;
}

void NetworkManager::reviewTrust()
{
    for (PeerConnection *connection : std::as_const(m_connections)) {
        const int timeout = idleTimeoutFor(connection);
        if (connection->isSecure() && connection->idleTimeout() != timeout)
            connection->setIdleTimeout(timeout);
    }
}

int NetworkManager::incomingCount(bool authenticated, const QHostAddress *address, const PeerConnection *except) const
{
    int count = 0;
    for (const PeerConnection *connection : m_connections) {
        count += connection != except && connection->isIncoming() && !connection->isClosed()
                && connection->isSecure() == authenticated && (!address || connection->address() == *address)
            ? 1
            : 0;
    }
    return count;
}

PeerConnection *NetworkManager::oldestEvictable(
    bool authenticated, const QHostAddress *address, const PeerConnection *except) const
{
    PeerConnection *oldest = nullptr;
    for (PeerConnection *connection : m_connections) {
        if (connection == except || !connection->isIncoming() || connection->isClosed()
            || connection->isSecure() != authenticated || (address && connection->address() != *address))
            continue;
        if (authenticated && isTrusted(connection->remoteDeviceId()))
            continue;
        if (!oldest || connection->lastActivity() < oldest->lastActivity())
            oldest = connection;
    }
    return oldest;
}

bool NetworkManager::makeRoomForNewcomer(const QHostAddress &address)
{
    // Ending a connection forgets it at once (its closed signal), so each
    // round frees a slot. Only newcomers give way: an authenticated
    // connection is never ended for a socket that has proved nothing.
    while (incomingCount(false, &address) >= m_options.maxIncomingPerAddress) {
        PeerConnection *victim = oldestEvictable(false, &address);
        if (!victim)
            return false;
        victim->drop();
    }
    while (incomingCount(false, nullptr) >= m_options.maxIncomingConnections) {
        PeerConnection *victim = oldestEvictable(false, nullptr);
        if (!victim)
            return false;
        victim->drop();
    }
    return true;
}

bool NetworkManager::makeRoomForAuthenticated(const PeerConnection *connection)
{
    const bool trusted = isTrusted(connection->remoteDeviceId());
    const QHostAddress address = connection->address();
    for (const QHostAddress *from : { &address, static_cast<const QHostAddress *>(nullptr) }) {
        const int limit = from ? m_options.maxAuthenticatedPerAddress : m_options.maxAuthenticatedConnections;
        while (incomingCount(true, from, connection) >= limit) {
            // Those already here keep their places against an untrusted
            // newcomer; a trusted one takes an untrusted peer's.
            PeerConnection *victim = trusted ? oldestEvictable(true, from, connection) : nullptr;
            if (!victim)
                return false;
            victim->drop();
        }
    }
    return true;
}

PeerConnection *NetworkManager::connectToPeer(const QHostAddress &address, quint16 port, const QString &deviceId)
{
    if (!P2PCoordinator::isDeviceId(deviceId)) {
        qWarning() << "NetworkManager: not connecting to" << address.toString() << "- no valid device id named";
        return nullptr;
    }
    if (address.isNull() || port == 0 || !hasKeyPair())
        return nullptr;
    auto *socket = new QTcpSocket(this);
    auto *connection = new PeerConnection(socket, this);
    connection->setEndpoint(address, port);
    connection->setExpectedDeviceId(deviceId);
    connection->setHandshakeTimeout(m_options.handshakeTimeoutMs);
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
    m_acceptFailing = true;
    m_acceptRetry.start();
}

void NetworkManager::retryAccepting()
{
    if (!m_server->isListening())
        return;
    // Resuming is not enough: a server keeps the first error it met and
    // reports it again after every later connection, stopping each time. A
    // new server takes the listening socket over instead, through a second
    // descriptor of it, so the connections waiting in its queue stay. That
    // descriptor is also the test of whether descriptors are back.
    const qintptr descriptor = SocketDescriptor::duplicate(m_server->socketDescriptor());
    if (descriptor < 0) {
        m_acceptRetry.start();
        return;
    }
    auto *server = new QTcpServer(this);
    if (!server->setSocketDescriptor(descriptor)) {
        SocketDescriptor::close(descriptor);
        delete server;
        m_acceptRetry.start();
        return;
    }
    QTcpServer *previous = std::exchange(m_server, server);
    disconnect(previous, nullptr, this, nullptr);
    previous->close();
    previous->deleteLater();
    watchServer();
}

void NetworkManager::onNewConnection()
{
    if (m_acceptFailing) {
        qCInfo(lcVesk) << "NetworkManager: accepting connections again";
        m_acceptFailing = false;
    }
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!hasKeyPair() || !makeRoomForNewcomer(plainAddress(socket->peerAddress()))) {
            qCDebug(lcVesk) << "NetworkManager: no room for a connection from" << socket->peerAddress().toString();
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new PeerConnection(socket, this);
        connection->setHandshakeTimeout(m_options.handshakeTimeoutMs);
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
    connect(connection, &PeerConnection::stateChanged, this, [this, connection](PeerConnection::State state) {
        if (state == PeerConnection::Secure)
            onSecured(connection);
    });
    connect(connection, &PeerConnection::closed, this, [this, connection] { forget(connection); });
    Q_EMIT connectionOpened(connection);
}

void NetworkManager::onSecured(PeerConnection *connection)
{
    if (connection->isIncoming() && !makeRoomForAuthenticated(connection)) {
        qCDebug(lcVesk) << "NetworkManager: no room for another authenticated connection, ending the one with"
                        << connection->remoteDeviceId() << "at" << connection->address().toString();
        connection->drop();
        return;
    }
    m_peers.insert(connection->remoteDeviceId(), connection);
    qCDebug(lcVesk) << "NetworkManager: secure connection with" << connection->remoteDeviceId();
    connection->setIdleTimeout(idleTimeoutFor(connection));
}

void NetworkManager::forget(PeerConnection *connection)
{
    if (!m_connections.removeOne(connection))
        return;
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
    Q_EMIT peerDiscovered(deviceId, address, port);
}
