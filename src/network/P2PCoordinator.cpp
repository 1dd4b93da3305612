// SPDX-License-Identifier: MIT
#include "network/P2PCoordinator.h"

#include "network/PlainAddress.h"
#include "platform/Logging.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTimer>
#include <QUdpSocket>

namespace {

P2PCoordinator *s_instance = nullptr;

} // namespace

P2PCoordinator *P2PCoordinator::instance()
{
    if (!s_instance) {
        s_instance = new P2PCoordinator(Options());
        // Sockets and timers must not outlive the event dispatcher.
        qAddPostRoutine([] {
            delete s_instance;
            s_instance = nullptr;
        });
    }
    return s_instance;
}

P2PCoordinator::P2PCoordinator(const Options &options, QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
    , m_announceTimer(new QTimer(this))
    , m_staleTimer(new QTimer(this))
    , m_options(options)
    , m_settings(options.settings ? options.settings : SettingsManager::instance())
{
    m_announceTimer->setInterval(m_options.announceIntervalMs);
    m_staleTimer->setInterval(m_options.sweepIntervalMs);
    connect(m_announceTimer, &QTimer::timeout, this, &P2PCoordinator::sendDiscoveryPacket);
    connect(m_staleTimer, &QTimer::timeout, this, &P2PCoordinator::cleanStalePeers);
    connect(m_socket, &QUdpSocket::readyRead, this, &P2PCoordinator::processDiscoveryDatagrams);
    if (m_settings)
        connect(m_settings, &SettingsManager::settingsChanged, this, &P2PCoordinator::onSettingsChanged);
}

P2PCoordinator::~P2PCoordinator()
{
    // Nobody is told of an end that comes with the coordinator itself.
    const QSignalBlocker silent(this);
    close();
}

bool P2PCoordinator::isRunning() const { return m_socket->state() != QAbstractSocket::UnconnectedState; }

quint16 P2PCoordinator::localPort() const { return isRunning() ? m_socket->localPort() : 0; }

void P2PCoordinator::start(quint16 tcpPort)
{
    m_tcpPort = tcpPort;
    m_started = true;
    if (!isRunning() && discoveryAllowed())
        open();
}

void P2PCoordinator::stop()
{
    m_started = false;
    close();
}

bool P2PCoordinator::discoveryAllowed() const { return m_settings && m_settings->localDiscovery(); }

void P2PCoordinator::onSettingsChanged()
{
    const bool allowed = discoveryAllowed();
    if (!allowed && isRunning())
        close();
    else if (allowed && m_started && !isRunning())
        open();
}

void P2PCoordinator::open()
{
    if (!m_socket->bind(m_options.bindAddress, m_options.bindPort,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qWarning() << "P2P Discovery failed to bind to port" << m_options.bindPort;
        return;
    }
    m_announceTimer->start();
    m_staleTimer->start();
    sendDiscoveryPacket();
    qCDebug(lcVesk) << "P2P Discovery started on port" << m_socket->localPort() << "Advertising TCP:" << m_tcpPort;
    Q_EMIT runningChanged(true);
}

void P2PCoordinator::close()
{
    const bool wasRunning = isRunning();
    m_announceTimer->stop();
    m_staleTimer->stop();
    m_socket->close();
    m_peers.clear();
    m_tableFullReported = false;
    if (wasRunning)
        Q_EMIT runningChanged(false);
}

QDateTime P2PCoordinator::now() const { return m_options.clock ? m_options.clock() : QDateTime::currentDateTime(); }

QString P2PCoordinator::localId() const
{
    return m_options.localId ? m_options.localId() : DeviceIdentity::instance()->deviceId();
}

QString P2PCoordinator::localName() const
{
    return m_options.localName ? m_options.localName() : IdentityManager::instance()->userName();
}

bool P2PCoordinator::isDeviceId(const QString &id)
{
    static const QRegularExpression pattern(QStringLiteral("^VESK-[A-Z2-7]{4}-[A-Z2-7]{4}-[A-Z2-7]{4}$"));
    return pattern.match(id).hasMatch();
}

QByteArray P2PCoordinator::discoveryDatagram(const QString &id, const QString &name, quint16 tcpPort)
{
    QByteArray datagram;
    QDataStream out(&datagram, QIODevice::WriteOnly);
    out << Magic << id << name << tcpPort;
    return datagram;
}

std::optional<PeerInfo> P2PCoordinator::parseDiscoveryDatagram(const QByteArray &datagram)
{
    QDataStream in(datagram);
    quint32 magic = 0;
    in >> magic;
    if (magic != Magic)
        return std::nullopt;
    PeerInfo peer;
    in >> peer.id >> peer.name >> peer.port;
    if (in.status() != QDataStream::Ok || !isDeviceId(peer.id) || peer.port == 0)
        return std::nullopt;
    return peer;
}

void P2PCoordinator::sendDiscoveryPacket()
{
    m_socket->writeDatagram(
        discoveryDatagram(localId(), localName(), m_tcpPort), m_options.broadcastAddress, m_options.broadcastPort);
}

void P2PCoordinator::processDiscoveryDatagrams()
{
    const QString ownId = localId();
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        if (!datagram.isValid())
            break;

        const std::optional<PeerInfo> parsed = parseDiscoveryDatagram(datagram.data());
        if (!parsed || parsed->id == ownId)
            continue;
        const QString &id = parsed->id;
        const QString &name = parsed->name;
        const quint16 port = parsed->port;

        const QHostAddress sender = plainAddress(datagram.senderAddress());
        const auto known
            = std::find_if(m_peers.begin(), m_peers.end(), [&id](const PeerInfo &peer) { return peer.id == id; });
        if (known != m_peers.end()) {
            known->name = name;
            known->lastSeen = now();
            known->address = sender;
            known->port = port;
            const PeerInfo heard = *known;
            Q_EMIT peerHeard(heard);
            continue;
        }
        if (m_peers.size() >= m_options.maxPeers && !makeRoomFor(id)) {
            if (!m_tableFullReported)
                qWarning() << "P2P Discovery: peer table full, ignoring new peers";
            m_tableFullReported = true;
            continue;
        }
        const PeerInfo peer { id, name, sender, port, now() };
        m_peers.append(peer);
        Q_EMIT peerDiscovered(peer);
        qCDebug(lcVesk) << "Peer discovered:" << name << "at" << sender.toString();
        Q_EMIT peerHeard(peer);
    }
}

bool P2PCoordinator::makeRoomFor(const QString &id)
{
    const auto leastRecent = [this](bool untrustedOnly) {
        int found = -1;
        for (int i = 0; i < m_peers.size(); ++i) {
            if (untrustedOnly && isTrusted(m_peers.at(i).id))
                continue;
            if (found < 0 || m_peers.at(i).lastSeen < m_peers.at(found).lastSeen)
                found = i;
        }
        return found;
    };
    int victim = leastRecent(true);
    if (victim < 0 && isTrusted(id))
        victim = leastRecent(false);
    if (victim < 0)
        return false;
    const QString lost = m_peers.takeAt(victim).id;
    Q_EMIT peerLost(lost);
    return true;
}

void P2PCoordinator::cleanStalePeers()
{
    const QDateTime cutOff = now().addMSecs(-qint64(m_options.silenceLimitMs));
    QList<PeerInfo> lost;
    QList<PeerInfo> kept;
    for (const PeerInfo &peer : std::as_const(m_peers))
        (peer.lastSeen < cutOff ? lost : kept).append(peer);
    m_peers = kept;
    if (m_peers.size() < m_options.maxPeers)
        m_tableFullReported = false;
    for (const PeerInfo &peer : std::as_const(lost)) {
        Q_EMIT peerLost(peer.id);
        qCDebug(lcVesk) << "Peer lost (timeout):" << peer.id;
    }
}
