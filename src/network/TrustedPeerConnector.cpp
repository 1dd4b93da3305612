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
    , m_whereabouts(PeerWhereabouts::Options { options.announceIntervalMs, options.maxSightings })
    // Never more remembered: a flood of addresses forgets its oldest
    // sooner, never the dials under way (those hold their address back by
    // themselves).
    , m_attempts(4096)
{
    m_clock.start();
    m_redialTimer.setInterval(m_options.retryIntervalMs);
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
    // Peers that name the board are members there; dials name it.
    if (m_network)
        m_network->setBoard(fileId);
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
    m_whereabouts.forgetConnected([this](const QString &deviceId) { return isTrusted(deviceId); });
    if (m_network) {
        m_network->reviewTrust();
        // A device trusted once connected (as a join trusts its host).
        for (const PeerConnection *connection : m_network->connections()) {
            if (connection->isSecure())
                noteProven(connection);
        }
    }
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

void TrustedPeerConnector::onPeerHeard(const PeerInfo &peer, bool proven)
{
    if (!isTrusted(peer.id) || isConnected(peer.id))
        return;
    m_whereabouts.hear(peer.id, peer.address, peer.port, now(), proven);
    dial(peer.id, peer.address, peer.port);
}

bool TrustedPeerConnector::isConnected(const QString &deviceId) const
{
    const PeerConnection *connection = m_network ? m_network->peer(deviceId) : nullptr;
    return connection && connection->isSecure();
}

void TrustedPeerConnector::noteProven(const PeerConnection *connection)
{
    const QString deviceId = connection->remoteDeviceId();
    if (!isTrusted(deviceId))
        return;
    const qint64 at = now();
    if (!connection->isIncoming()) {
        m_whereabouts.connected(deviceId, connection->address(), connection->port(), at);
        return;
    }
    // Where the device listens at the address it came from: the port last
    // announced from there, or the one the discovery holds for it when
    // that came from there.
    if (m_whereabouts.connected(deviceId, connection->address(), 0, at) || !m_discovery)
        return;
    const std::optional<PeerInfo> heard = m_discovery->peer(deviceId);
    if (heard && heard->address == connection->address())
        m_whereabouts.connected(deviceId, connection->address(), heard->port, at);
}

qint64 TrustedPeerConnector::minimumDialGap() const
{
    return m_options.retryIntervalMs - m_options.retryIntervalMs / 4;
}

PeerConnection *TrustedPeerConnector::dial(const QString &deviceId, const QHostAddress &address, quint16 port)
{
    if (!m_network || !isTrusted(deviceId) || isConnected(deviceId))
        return nullptr;
    const QString endpoint = endpointKey(address, port);
    pruneDials();
    const qint64 at = now();
    const Standing standing = m_whereabouts.standing(deviceId, address, port, at);
    if (raiseUnderWay(endpoint, standing))
        return nullptr;
    m_attempts.forgetBefore(at - minimumDialGap() + 1);
    if (m_attempts.find(endpoint))
        return nullptr;
    if (!makeRoomFor(deviceId, standing))
        return nullptr;
    PeerConnection *connection = m_network->connectToPeer(address, port, deviceId);
    if (!connection)
        return nullptr;
    qCDebug(lcVesk) << "TrustedPeerConnector: connecting to" << deviceId << "at" << address.toString() << port;
    m_attempts.insert(endpoint, at);
    if (!connection->isClosed())
        m_dials.append(Dial { deviceId, endpoint, standing, at, connection });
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

bool TrustedPeerConnector::raiseUnderWay(const QString &endpoint, Standing standing)
{
    for (Dial &dial : m_dials) {
        if (dial.endpoint == endpoint) {
            dial.standing = std::max(dial.standing, standing);
            return true;
        }
    }
    return false;
}

int TrustedPeerConnector::deviceShare() const
{
    const int devices = qMax(1, int(m_trusted.size()));
    return qMax(1, qMin(m_options.maxDialsPerDevice, m_options.maxDials / devices));
}

bool TrustedPeerConnector::makeRoomFor(const QString &deviceId, Standing standing)
{
    // The dials are pruned: every one is under way. Ending one forgets it
    // at once.
    const qint64 at = now();
    const auto mayEnd = [&](const Dial &dial) {
        return dial.standing < standing || (dial.standing == standing && at - dial.startedAt >= m_options.dialGraceMs);
    };
    QHash<QString, int> counts;
    for (const Dial &dial : std::as_const(m_dials))
        ++counts[dial.deviceId];
    int own = counts.value(deviceId);
    // Over the device's share: its own dial of the lowest standing gives
    // way, the one that has waited longest among those.
    for (; own >= deviceShare(); --own) {
        int victim = -1;
        for (int i = 0; i < m_dials.size(); ++i) {
            const Dial &dial = m_dials.at(i);
            if (dial.deviceId == deviceId && mayEnd(dial)
                && (victim < 0 || dial.standing < m_dials.at(victim).standing))
                victim = i;
        }
        if (victim < 0)
            return false;
        endForBudget(victim);
    }
    // Full with other devices' dials: one of a lower standing gives way,
    // whoever holds it; one of the same standing only when its device holds
    // more than this one (its share has shrunk since, or it is trusted no
    // longer). The lowest standing first, then the device holding the most,
    // then the dial that has waited longest.
    while (m_dials.size() >= m_options.maxDials) {
        int victim = -1;
        for (int i = 0; i < m_dials.size(); ++i) {
            const Dial &dial = m_dials.at(i);
            const int held = counts.value(dial.deviceId);
            if (dial.deviceId == deviceId || !mayEnd(dial) || (dial.standing == standing && held <= own))
                continue;
            const Dial *best = victim < 0 ? nullptr : &m_dials.at(victim);
            if (!best || dial.standing < best->standing
                || (dial.standing == best->standing && held > counts.value(best->deviceId)))
                victim = i;
        }
        if (victim < 0)
            return false;
        --counts[m_dials.at(victim).deviceId];
        endForBudget(victim);
    }
    return true;
}

void TrustedPeerConnector::endForBudget(int index)
{
    const Dial dial = m_dials.takeAt(index);
    // Not a try of the address: its next announcement may dial it again,
    // and a redial gets its try back.
    m_attempts.remove(dial.endpoint, dial.startedAt);
    const auto redial = m_redials.find(dial.deviceId);
    if (redial != m_redials.end() && redial->tries > 0 && endpointKey(redial->address, redial->port) == dial.endpoint)
        --redial->tries;
    if (!dial.connection)
        return;
    qCDebug(lcVesk) << "TrustedPeerConnector: giving up the dial of" << dial.deviceId << "at"
                    << dial.connection->address().toString() << dial.connection->port() << "for a newer one";
    dial.connection->drop();
}

void TrustedPeerConnector::onConnectionOpened(PeerConnection *connection)
{
    connect(connection, &PeerConnection::stateChanged, this, [this, connection](PeerConnection::State state) {
        if (state == PeerConnection::Secure)
            noteProven(connection);
    });
    connect(connection, &PeerConnection::closed, this, [this, connection] { onConnectionClosed(connection); });
}

void TrustedPeerConnector::onConnectionClosed(PeerConnection *connection)
{
    // Only a connection that proved its device and then went is dialled
    // again; one that never got that far is tried by the next announcement.
    const QString deviceId = connection->remoteDeviceId();
    if (deviceId.isEmpty()) {
        // A dial that found nobody, or somebody else, where the device once
        // was: the device has moved on (a new port, say), and its old place
        // must not keep the new one out. One this side gave up is no sign.
        if (!connection->isIncoming() && connection->endReason() != PeerConnection::EndReason::Dropped)
            m_whereabouts.lost(connection->expectedDeviceId(), connection->address(), connection->port());
        return;
    }
    if (!isTrusted(deviceId) || isConnected(deviceId))
        return;
    // Where the device proved to be, never where it was last announced:
    // anyone can announce it from anywhere.
    Redial redial;
    redial.address = connection->address();
    redial.port = connection->isIncoming() ? m_whereabouts.connectedPort(deviceId, redial.address) : connection->port();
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
