// SPDX-License-Identifier: MIT
#include "network/TrustedPeerConnector.h"

#include "network/NetworkManager.h"
#include "network/P2PCoordinator.h"
#include "network/PeerConnection.h"
#include "platform/Logging.h"
#include "settings/SettingsManager.h"

#include <QDebug>

#include <algorithm>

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

    // The checks outlive nothing: a connector that has gone trusts nobody
    // and knows of no connection.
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
        m_discovery->setConnectedCheck([self](const QString &deviceId) { return self && self->isConnected(deviceId); });
        connect(m_discovery, &P2PCoordinator::peerHeard, this, &TrustedPeerConnector::onPeerHeard);
    }
    if (m_settings)
        connect(m_settings, &SettingsManager::trustListChanged, this, &TrustedPeerConnector::onTrustListChanged);
}

TrustedPeerConnector::~TrustedPeerConnector() = default;

qint64 TrustedPeerConnector::now() const { return m_options.clock ? m_options.clock() : m_clock.elapsed(); }

bool TrustedPeerConnector::isTrusted(const QString &deviceId) const
{
    return !deviceId.isEmpty() && m_trusted.contains(deviceId);
}

void TrustedPeerConnector::setBoard(const QString &fileId)
{
    if (fileId == m_board)
        return;
    m_board = fileId;
    readTrustList();
    tryHeardPeers();
}

void TrustedPeerConnector::onTrustListChanged(const QString &fileId)
{
    if (fileId != m_board)
        return;
    readTrustList();
    tryHeardPeers();
}

void TrustedPeerConnector::readTrustList()
{
    m_trusted.clear();
    if (m_settings && !m_board.isEmpty()) {
        const QStringList peers = m_settings->trustedPeers(m_board);
        m_trusted = QSet<QString>(peers.cbegin(), peers.cend());
    }
    if (m_network)
        m_network->reviewTrust();
    if (m_discovery)
        m_discovery->reviewTrust();
}

void TrustedPeerConnector::tryHeardPeers()
{
    if (!m_discovery || m_trusted.isEmpty())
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
    const QString endpoint = endpointKey(address, port);
    pruneDials();
    if (isUnderWay(endpoint))
        return nullptr;
    forgetOldAttempts();
    const auto last = m_attempts.constFind(endpoint);
    if (last != m_attempts.constEnd() && now() - *last < m_options.retryIntervalMs)
        return nullptr;
    if (!makeRoomFor(deviceId))
        return nullptr;
    PeerConnection *connection = m_network->connectToPeer(address, port, deviceId);
    if (!connection)
        return nullptr;
    qCDebug(lcVesk) << "TrustedPeerConnector: connecting to" << deviceId << "at" << address.toString() << port;
    const qint64 at = now();
    m_attempts.insert(endpoint, at);
    m_attemptOrder.enqueue({ endpoint, at });
    if (!connection->isClosed())
        m_dials.append(Dial { deviceId, endpoint, connection });
    return connection;
}

int TrustedPeerConnector::dialsUnderWay(const QString &deviceId)
{
    pruneDials();
    if (deviceId.isEmpty())
        return int(m_dials.size());
    return int(std::count_if(
        m_dials.cbegin(), m_dials.cend(), [&deviceId](const Dial &dial) { return dial.deviceId == deviceId; }));
}

void TrustedPeerConnector::pruneDials()
{
    m_dials.removeIf([](const Dial &dial) {
        return !dial.connection || dial.connection->isClosed() || dial.connection->isSecure();
    });
}

bool TrustedPeerConnector::isUnderWay(const QString &endpoint) const
{
    return std::any_of(
        m_dials.cbegin(), m_dials.cend(), [&endpoint](const Dial &dial) { return dial.endpoint == endpoint; });
}

int TrustedPeerConnector::deviceShare() const
{
    const int devices = qMax(1, int(m_trusted.size()));
    return qMax(1, qMin(m_options.maxDialsPerDevice, m_options.maxDials / devices));
}

int TrustedPeerConnector::victimOf(const QString &deviceId) const
{
    for (int i = 0; i < m_dials.size(); ++i) {
        if (m_dials.at(i).deviceId == deviceId)
            return i;
    }
    return -1;
}

bool TrustedPeerConnector::makeRoomFor(const QString &deviceId)
{
    // The dials are pruned: every one is under way. Ending one forgets it
    // at once.
    const auto end = [this](int index) {
        const QPointer<PeerConnection> connection = m_dials.takeAt(index).connection;
        qCDebug(lcVesk) << "TrustedPeerConnector: giving up the dial of" << connection->expectedDeviceId() << "at"
                        << connection->address().toString() << connection->port() << "for a newer one";
        connection->drop();
    };
    QHash<QString, int> counts;
    for (const Dial &dial : std::as_const(m_dials))
        ++counts[dial.deviceId];
    int own = counts.value(deviceId);
    for (; own >= deviceShare(); --own) {
        const int victim = victimOf(deviceId);
        if (victim < 0)
            return false;
        end(victim);
    }
    counts[deviceId] = own;
    while (m_dials.size() >= m_options.maxDials) {
        // Full with other devices' dials: the device holding the most gives
        // way, when it holds more than this one (its share has shrunk since,
        // or it is trusted no longer).
        QString busiest;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.key() != deviceId && (busiest.isEmpty() || it.value() > counts.value(busiest)))
                busiest = it.key();
        }
        if (busiest.isEmpty() || counts.value(busiest) <= own)
            return false;
        end(victimOf(busiest));
        --counts[busiest];
    }
    return true;
}

void TrustedPeerConnector::forgetOldAttempts()
{
    // Never more than this many remembered: a flood of addresses forgets
    // its oldest sooner, never the dials under way (those hold their
    // address back by themselves).
    constexpr int MaxRemembered = 4096;
    const qint64 cutOff = now() - m_options.retryIntervalMs;
    while (!m_attemptOrder.isEmpty()
        && (m_attemptOrder.head().second <= cutOff || m_attemptOrder.size() > MaxRemembered)) {
        const QPair<QString, qint64> oldest = m_attemptOrder.dequeue();
        // A later dial of the same address keeps its own time.
        const auto last = m_attempts.constFind(oldest.first);
        if (last != m_attempts.constEnd() && *last == oldest.second)
            m_attempts.erase(last);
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
        if (const std::optional<PeerInfo> heard = m_discovery->peer(deviceId)) {
            redial.address = heard->address;
            redial.port = heard->port;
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
