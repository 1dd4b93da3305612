// SPDX-License-Identifier: MIT
#include "network/TrustedPeerConnector.h"

#include "network/NetworkManager.h"
#include "network/P2PCoordinator.h"
#include "network/PeerConnection.h"
#include "platform/Logging.h"
#include "settings/SettingsManager.h"

#include <QDebug>

namespace {

QString endpointKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + QLatin1Char('|') + QString::number(port);
}

} // namespace

TrustedPeerConnector::TrustedPeerConnector(
    NetworkManager *network, P2PCoordinator *discovery, const Options &options, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_discovery(discovery)
    , m_settings(options.settings ? options.settings : SettingsManager::instance())
    , m_options(options)
{
    m_clock.start();
    // A little over the interval: a timer may fire early (a coarse one by
    // up to 5%), and the address it dials must be free again by then.
    m_redialTimer.setInterval(m_options.retryIntervalMs + m_options.retryIntervalMs / 10 + 1);
    connect(&m_redialTimer, &QTimer::timeout, this, &TrustedPeerConnector::redialDue);

    // The checks outlive nothing: a connector that has gone trusts nobody.
    const QPointer<TrustedPeerConnector> self(this);
    const auto trusted = [self](const QString &deviceId) { return self && self->isTrusted(deviceId); };
    if (m_network) {
        m_network->setTrustCheck(trusted);
        connect(m_network, &NetworkManager::connectionOpened, this, &TrustedPeerConnector::onConnectionOpened);
        for (PeerConnection *connection : m_network->connections())
            onConnectionOpened(connection);
    }
    if (m_discovery) {
        m_discovery->setTrustCheck(trusted);
        connect(m_discovery, &P2PCoordinator::peerHeard, this, &TrustedPeerConnector::onPeerHeard);
    }
    if (m_settings)
        connect(m_settings, &SettingsManager::trustListChanged, this, &TrustedPeerConnector::onTrustListChanged);
}

TrustedPeerConnector::~TrustedPeerConnector() = default;

qint64 TrustedPeerConnector::now() const { return m_options.clock ? m_options.clock() : m_clock.elapsed(); }

bool TrustedPeerConnector::isTrusted(const QString &deviceId) const
{
    return m_settings && !m_board.isEmpty() && !deviceId.isEmpty() && m_settings->isTrusted(m_board, deviceId);
}

void TrustedPeerConnector::setBoard(const QString &fileId)
{
    if (fileId == m_board)
        return;
    m_board = fileId;
    if (m_network)
        m_network->reviewTrust();
    tryHeardPeers();
}

void TrustedPeerConnector::onTrustListChanged(const QString &fileId)
{
    if (fileId != m_board)
        return;
    if (m_network)
        m_network->reviewTrust();
    tryHeardPeers();
}

void TrustedPeerConnector::tryHeardPeers()
{
    if (!m_discovery)
        return;
    const QList<PeerInfo> peers = m_discovery->peers();
    for (const PeerInfo &peer : peers)
        dial(peer.id, peer.address, peer.port);
}

void TrustedPeerConnector::onPeerHeard(const PeerInfo &peer) { dial(peer.id, peer.address, peer.port); }

bool TrustedPeerConnector::isConnected(const QString &deviceId) const
{
    const PeerConnection *connection = m_network ? m_network->peer(deviceId) : nullptr;
    return connection && connection->isSecure();
}

PeerConnection *TrustedPeerConnector::dial(const QString &deviceId, const QHostAddress &address, quint16 port)
{
    if (!m_network || !isTrusted(deviceId) || isConnected(deviceId))
        return nullptr;
    const QString key = endpointKey(address, port);
    const auto known = m_attempts.constFind(key);
    if (known != m_attempts.constEnd()) {
        const bool underWay = known->connection && !known->connection->isClosed();
        if (underWay || now() - known->at < m_options.retryIntervalMs)
            return nullptr;
    }
    PeerConnection *connection = m_network->connectToPeer(address, port, deviceId);
    if (!connection)
        return nullptr;
    qCDebug(lcVesk) << "TrustedPeerConnector: connecting to" << deviceId << "at" << address.toString() << port;
    forgetOldAttempts();
    m_attempts.insert(key, Attempt { now(), connection });
    return connection;
}

void TrustedPeerConnector::forgetOldAttempts()
{
    const qint64 cutOff = now() - m_options.retryIntervalMs;
    for (auto it = m_attempts.begin(); it != m_attempts.end();) {
        const bool underWay = it->connection && !it->connection->isClosed();
        if (!underWay && it->at <= cutOff)
            it = m_attempts.erase(it);
        else
            ++it;
    }
}

void TrustedPeerConnector::onConnectionOpened(PeerConnection *connection)
{
    connect(connection, &PeerConnection::closed, this, [this, connection] { onConnectionClosed(connection); });
}

void TrustedPeerConnector::onConnectionClosed(PeerConnection *connection)
{
    // Only a connection that proved its device and then went is dialled
    // again; one that never got that far is tried by the next announcement.
    const QString deviceId = connection->remoteDeviceId();
    if (deviceId.isEmpty() || !isTrusted(deviceId) || isConnected(deviceId))
        return;
    Redial redial;
    if (!connection->isIncoming()) {
        redial.address = connection->address();
        redial.port = connection->port();
    } else if (m_discovery) {
        const QList<PeerInfo> peers = m_discovery->peers();
        for (const PeerInfo &peer : peers) {
            if (peer.id == deviceId) {
                redial.address = peer.address;
                redial.port = peer.port;
            }
        }
    }
    if (redial.address.isNull() || redial.port == 0)
        return;
    qCDebug(lcVesk) << "TrustedPeerConnector: connection with" << deviceId << "ended, dialling again";
    m_redials.insert(deviceId, redial);
    // Not from inside the closing connection's signal.
    QTimer::singleShot(0, this, &TrustedPeerConnector::redialDue);
    if (!m_redialTimer.isActive())
        m_redialTimer.start();
}

void TrustedPeerConnector::redialDue()
{
    for (auto it = m_redials.begin(); it != m_redials.end();) {
        if (!isTrusted(it.key()) || isConnected(it.key()) || it->tries >= m_options.maxRedials) {
            it = m_redials.erase(it);
            continue;
        }
        if (dial(it.key(), it->address, it->port))
            ++it->tries;
        ++it;
    }
    if (m_redials.isEmpty())
        m_redialTimer.stop();
}
