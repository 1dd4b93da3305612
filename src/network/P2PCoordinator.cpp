// SPDX-License-Identifier: MIT
#include "network/P2PCoordinator.h"

#include "network/DatagramReader.h"
#include "network/PlainAddress.h"
#include "network/SendingAddress.h"
#include "platform/Logging.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QNetworkDatagram>
#include <QSignalBlocker>
#include <QTimer>
#include <QUdpSocket>

namespace {

// Null until the first call to instance, and again once the application's post routine has deleted
// the coordinator.
P2PCoordinator *s_instance = nullptr;

// The text cut to at most MaxNameLength characters, never inside a pair of
// surrogates.
QString boundedName(QString text)
{
    // Text within the bound comes back unchanged. Example: a 70-character name whose 64th
    // character is a high surrogate is cut to 63 characters, so the pair at 64-65 goes whole
    // instead of leaving half of it.
    if (text.size() <= P2PCoordinator::MaxNameLength)
        return text;
    qsizetype length = P2PCoordinator::MaxNameLength;
    // The last kept character would be the first half of a pair, so it is dropped with its partner
    // and the result holds MaxNameLength - 1 characters.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    // A copy of its own size: the long text's room is not kept.
    return QString(text.constData(), length);
}

} // namespace

P2PCoordinator *P2PCoordinator::instance()
{
    if (!s_instance) {
        // Made with default Options, so the settings, the device id, the user name and the clock
        // all come from the process-wide sources.
        s_instance = new P2PCoordinator(Options());
        // Sockets and timers must not outlive the event dispatcher.
        qAddPostRoutine([] {
            // A post routine runs as the QCoreApplication goes; the destructor closes the socket
            // there with its signals blocked.
            delete s_instance;
            s_instance = nullptr;
        });
    }
    return s_instance;
}

// The socket and both timers are children of this object and go with it. The timers get their
// intervals here but run only from open.
P2PCoordinator::P2PCoordinator(const Options &options, QObject *parent)
    : QObject(parent)
    , m_socket(new QUdpSocket(this))
    , m_announceTimer(new QTimer(this))
    , m_staleTimer(new QTimer(this))
    , m_options(options)
    , m_settings(options.settings ? options.settings : SettingsManager::instance())
    , m_verifier(AnnouncementVerifier::Options { options.announceIntervalMs, options.maxProofChecksPerSecond })
{
    m_announceTimer->setInterval(m_options.announceIntervalMs);
    m_staleTimer->setInterval(m_options.sweepIntervalMs);
    connect(m_announceTimer, &QTimer::timeout, this, &P2PCoordinator::sendDiscoveryPacket);
    connect(m_staleTimer, &QTimer::timeout, this, &P2PCoordinator::cleanStalePeers);
    connect(m_socket, &QUdpSocket::readyRead, this, &P2PCoordinator::processDiscoveryDatagrams);
    // Without a settings store, discoveryAllowed is always false and the coordinator never opens.
    if (m_settings)
        connect(m_settings, &SettingsManager::settingsChanged, this, &P2PCoordinator::onSettingsChanged);
}

P2PCoordinator::~P2PCoordinator()
{
    // Nobody is told of an end that comes with the coordinator itself.
    const QSignalBlocker silent(this);
    // close stops the timers, closes the socket and clears the table; the blocker keeps
    // runningChanged(false) from going out.
    close();
}

// Every socket state except unconnected counts as running; close brings the socket back to
// unconnected.
bool P2PCoordinator::isRunning() const { return m_socket->state() != QAbstractSocket::UnconnectedState; }

quint16 P2PCoordinator::localPort() const { return isRunning() ? m_socket->localPort() : 0; }

void P2PCoordinator::start(quint16 tcpPort)
{
    // While running, only this changes: the next announcement carries the new port.
    m_tcpPort = tcpPort;
    // m_started keeps the wish to run, so that onSettingsChanged can open once discovery is turned
    // on.
    m_started = true;
    if (!isRunning() && discoveryAllowed())
        open();
}

void P2PCoordinator::stop()
{
    // Cleared so that a later settings change does not open the coordinator again.
    m_started = false;
    close();
}

bool P2PCoordinator::discoveryAllowed() const { return m_settings && m_settings->localDiscovery(); }

void P2PCoordinator::onSettingsChanged()
{
    // Only two changes act: discovery turned off while running closes, and discovery allowed for a
    // started, idle coordinator opens; every other settings change does nothing here.
    const bool allowed = discoveryAllowed();
    if (!allowed && isRunning())
        close();
    else if (allowed && m_started && !isRunning())
        open();
}

void P2PCoordinator::open()
{
    // ShareAddress and ReuseAddressHint let more than one socket on the host bind the same
    // discovery port. A failed bind leaves m_started set, so the next settingsChanged while
    // discovery is allowed tries the bind again; runningChanged is not emitted.
    if (!m_socket->bind(m_options.bindAddress, m_options.bindPort,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qWarning() << "P2P Discovery failed to bind to port" << m_options.bindPort;
        return;
    }
    m_announceTimer->start();
    m_staleTimer->start();
    // Sent at once, so peers hear of this device without waiting a whole announce interval.
    sendDiscoveryPacket();
    qCDebug(lcVesk) << "P2P Discovery started on port" << m_socket->localPort() << "Advertising TCP:" << m_tcpPort;
    Q_EMIT runningChanged(true);
}

void P2PCoordinator::close()
{
    // Read before the socket closes, so runningChanged(false) goes out only when the coordinator
    // really was running; closing an idle one is silent.
    const bool wasRunning = isRunning();
    m_announceTimer->stop();
    m_staleTimer->stop();
    m_socket->close();
    m_peers.clear();
    // The full-table warning may be logged again after the next fill.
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
    // "VESK-" and three groups of four base32 characters (A-Z, 2-7), by hand:
    // it runs for every datagram.
    static const QString prefix = QStringLiteral("VESK-");
    // Example: "VESK-ABCD-2345-WXYZ" is 5 + 3 × 4 + 2 = 19 characters.
    if (id.size() != 19 || !id.startsWith(prefix))
        return false;
    for (qsizetype i = prefix.size(); i < id.size(); ++i) {
        const char16_t c = id.at(i).unicode();
        // Counting from the end of the prefix, offsets 4 and 9 must be dashes; every other offset
        // must be A-Z or 2-7.
        const bool separator = (i - prefix.size()) % 5 == 4;
        if (separator ? c != u'-' : !((c >= u'A' && c <= u'Z') || (c >= u'2' && c <= u'7')))
            return false;
    }
    return true;
}

QByteArray P2PCoordinator::discoveryDatagram(const QString &id, const QString &name, quint16 tcpPort)
{
    QByteArray datagram;
    QDataStream out(&datagram, QIODevice::WriteOnly);
    // The name is bounded on writing as well as on reading.
    out << Magic << id << boundedName(name) << tcpPort;
    return datagram;
}

std::optional<PeerInfo> P2PCoordinator::parseDiscoveryDatagram(const QByteArray &datagram, qsizetype *fieldsEnd)
{
    DatagramReader in(datagram);
    quint32 magic = 0;
    PeerInfo peer;
    // An id is 19 characters; however long a name a peer sends, no more
    // than its bound is kept.
    if (!in.number(&magic) || magic != Magic || !in.string(19, DatagramReader::Overlong::Refused, &peer.id)
        || !isDeviceId(peer.id) || !in.string(MaxNameLength, DatagramReader::Overlong::Cut, &peer.name)
        || !in.number(&peer.port) || peer.port == 0)
        return std::nullopt;
    // The reader's position after the port, where AnnouncementProof::read starts.
    if (fieldsEnd)
        *fieldsEnd = in.position();
    return peer;
}

void P2PCoordinator::sendDiscoveryPacket()
{
    QByteArray datagram = discoveryDatagram(localId(), localName(), m_tcpPort);
    if (m_signer.isValid()) {
        // The proof is made over the datagram, the current time in milliseconds and the address
        // this socket sends from towards the broadcast target.
        datagram = AnnouncementProof::append(datagram, m_signer, now().toMSecsSinceEpoch(),
            sendingAddress(*m_socket, m_options.broadcastAddress, m_options.broadcastPort));
    }
    // The result of writeDatagram is not checked; the timer sends again on its next tick.
    m_socket->writeDatagram(datagram, m_options.broadcastAddress, m_options.broadcastPort);
}

void P2PCoordinator::processDiscoveryDatagrams()
{
    // With nothing queued, the id and the clock are not read at all.
    if (!m_socket->hasPendingDatagrams())
        return;
    // Read once for the turn: the clock (the local time's zone is looked up
    // afresh each time it is turned into a number) and the own id cost more
    // than a datagram.
    const QString ownId = localId();
    const QDateTime time = now();
    const qint64 timeMs = time.toMSecsSinceEpoch();
    // The socket asks again in the next turn while datagrams are left.
    for (int handled = 0; handled < m_options.maxDatagramsPerTurn && m_socket->hasPendingDatagrams(); ++handled) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        // An invalid datagram stops the turn; the rest wait for the next readyRead.
        if (!datagram.isValid())
            break;
        handleDatagram(datagram.data(), datagram.senderAddress(), ownId, time, timeMs);
    }
}

void P2PCoordinator::handleDatagram(const QByteArray &datagram, const QHostAddress &senderAddress, const QString &ownId,
    const QDateTime &now, qint64 nowMs)
{
    qsizetype fieldsEnd = 0;
    std::optional<PeerInfo> parsed = parseDiscoveryDatagram(datagram, &fieldsEnd);
    // This device's own broadcast, which it hears too, and datagrams of connected devices end
    // here, before any trust or proof work.
    if (!parsed || parsed->id == ownId || isConnected(parsed->id))
        return;
    PeerInfo &peer = *parsed;
    // The table keeps the address the datagram came from, not one the peer states.
    peer.address = plainAddress(senderAddress);
    peer.lastSeen = now;
    const bool trusted = isTrusted(peer.id);
    bool proven = false;
    // Only trusted ids have their proof read and verified, so datagrams naming untrusted devices
    // never cost a signature check.
    if (trusted) {
        const std::optional<AnnouncementProof> proof = AnnouncementProof::read(datagram, fieldsEnd);
        proven = proof && m_verifier.proves(peer.id, peer.port, *proof, peer.address, nowMs);
    }
    // A true result means the table already held the id: only peerHeard goes out, not
    // peerDiscovered.
    if (m_peers.hear(peer, trusted)) {
        Q_EMIT peerHeard(peer, proven);
        return;
    }
    if (m_peers.size() >= m_options.maxPeers) {
        const QString lost = m_peers.evictFor(trusted);
        // An empty id means no place can be given; the warning is logged once until a sweep leaves
        // room or close resets the flag.
        if (lost.isEmpty()) {
            if (!m_tableFullReported)
                qWarning() << "P2P Discovery: peer table full, ignoring new peers";
            m_tableFullReported = true;
            return;
        }
        // Listeners hear of the evicted peer before the newcomer is discovered.
        Q_EMIT peerLost(lost);
    }
    m_peers.add(peer, trusted);
    Q_EMIT peerDiscovered(peer);
    qCDebug(lcVesk) << "Peer discovered:" << peer.name << "at" << peer.address.toString();
    // The first datagram of a new peer thus brings peerDiscovered followed by peerHeard.
    Q_EMIT peerHeard(peer, proven);
}

std::optional<PeerInfo> P2PCoordinator::peer(const QString &id) const
{
    const PeerInfo *found = m_peers.find(id);
    return found ? std::optional<PeerInfo>(*found) : std::nullopt;
}

void P2PCoordinator::setTrustCheck(std::function<bool(const QString &)> check)
{
    m_trustCheck = std::move(check);
    reviewTrust();
}

void P2PCoordinator::reviewTrust() { m_peers.reviewTrust(m_trustCheck); }

void P2PCoordinator::cleanStalePeers()
{
    // Example: with the default 30000 ms limit at 12:00:30, peers last seen before 12:00:00 are
    // taken out.
    const QDateTime cutOff = now().addMSecs(-qint64(m_options.silenceLimitMs));
    // A device connected with this one is not silent: its datagrams are
    // only left unread.
    const QList<PeerInfo> lost = m_peers.takeSilentSince(cutOff, m_connectedCheck);
    // Once a sweep leaves room, a later full table is reported again.
    if (m_peers.size() < m_options.maxPeers)
        m_tableFullReported = false;
    for (const PeerInfo &peer : lost) {
        Q_EMIT peerLost(peer.id);
        qCDebug(lcVesk) << "Peer lost (timeout):" << peer.id;
    }
}
