// SPDX-License-Identifier: MIT
#include "network/MDNSDiscovery.h"

#include "network/DatagramReader.h"
#include "network/SendingAddress.h"
#include "settings/SettingsManager.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDateTime>
#include <QNetworkDatagram>

namespace {

// Written as a QDataStream byte array, this becomes a length of 4 followed by the four bytes, so a
// matching datagram begins with those 8 bytes.
const QByteArray PresenceMagic = QByteArrayLiteral("VESK");
// Marks a presence tag as Vesk's; every device uses the same 14 characters.
const QByteArray DiscoverySalt = QByteArrayLiteral("VeskPresence01");
// Sixteen hex characters are the first 8 bytes of the SHA-256 digest.
constexpr int PresenceTagSize = 16;

bool isTag(const QByteArray &tag)
{
    // Only exactly 16 lower-case hex characters pass, which is the form toHex writes. Upper-case
    // hex is refused.
    if (tag.size() != PresenceTagSize)
        return false;
    for (const char c : tag) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

} // namespace

MDNSDiscovery::MDNSDiscovery(const QString &deviceId, QObject *parent)
    : MDNSDiscovery(deviceId, Options(), parent)
{
}

// A null options.settings falls back to the process-wide store. The QPointer turns to null if that
// store is destroyed, and discoveryAllowed then reports false.
MDNSDiscovery::MDNSDiscovery(const QString &deviceId, const Options &options, QObject *parent)
    : QObject(parent)
    , m_deviceId(deviceId)
    , m_options(options)
    , m_settings(options.settings ? options.settings : SettingsManager::instance())
{
    connect(&m_timer, &QTimer::timeout, this, &MDNSDiscovery::broadcastPresence);
    connect(&m_socket, &QUdpSocket::readyRead, this, &MDNSDiscovery::onReadyRead);
    if (m_settings)
        connect(m_settings, &SettingsManager::settingsChanged, this, &MDNSDiscovery::onSettingsChanged);
}

MDNSDiscovery::~MDNSDiscovery() { close(); }

void MDNSDiscovery::start(quint16 port)
{
    m_port = port;
    m_started = true;
    // m_started stays true even while the setting is off, so onSettingsChanged can open the socket
    // later. When the socket is already bound, only m_port changes, and the next timed datagram
    // carries the new port.
    if (!isRunning() && discoveryAllowed())
        open();
}

void MDNSDiscovery::stop()
{
    m_started = false;
    close();
}

bool MDNSDiscovery::discoveryAllowed() const { return m_settings && m_settings->localDiscovery(); }

void MDNSDiscovery::onSettingsChanged()
{
    const bool allowed = discoveryAllowed();
    // Closing here keeps m_started, so turning the setting back on reopens a started announcer;
    // stop() is the only path in this file that clears m_started.
    if (!allowed && isRunning())
        close();
    else if (allowed && m_started && !isRunning())
        open();
}

void MDNSDiscovery::open()
{
    // With a shared, reusable address, other programs can listen on the mDNS port at the same
    // time. If the bind fails, the method returns before the timer starts, so isRunning stays
    // false.
    if (!m_socket.bind(m_options.bindAddress, m_options.bindPort,
            QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        return;
    // A unicast group, such as loopback in tests, is only sent to and is never joined.
    if (m_options.group.isMulticast())
        m_socket.joinMulticastGroup(m_options.group);
    m_timer.start(m_options.announceIntervalMs);
    // The first announcement goes out at once instead of after the first 30 s interval.
    broadcastPresence();
}

void MDNSDiscovery::close()
{
    m_timer.stop();
    // The group is left before m_socket.close(), while the socket is still bound. A socket that
    // never bound skips this step.
    if (isRunning() && m_options.group.isMulticast())
        m_socket.leaveMulticastGroup(m_options.group);
    m_socket.close();
}

QByteArray MDNSDiscovery::presenceTag(const QString &deviceId)
{
    // The device id's UTF-8 bytes plus the 14 salt characters are hashed. Of the 64 hex characters
    // of the digest, the first 16 are kept.
    const QByteArray digest = QCryptographicHash::hash(deviceId.toUtf8() + DiscoverySalt, QCryptographicHash::Sha256);
    return digest.toHex().left(PresenceTagSize);
}

QByteArray MDNSDiscovery::presenceDatagram(const QString &deviceId, quint16 port)
{
    QByteArray datagram;
    QDataStream out(&datagram, QIODevice::WriteOnly);
    // The result is 4+4 bytes for the magic, 4+16 for the tag and 2 for the port, which is the 30
    // bytes of PresenceDatagramSize.
    out << PresenceMagic << presenceTag(deviceId) << port;
    return datagram;
}

std::optional<MDNSDiscovery::Presence> MDNSDiscovery::parsePresenceDatagram(
    const QByteArray &datagram, qsizetype *fieldsEnd)
{
    // Anything over the limit is refused before any field is read.
    if (datagram.size() > MaxDatagramSize)
        return std::nullopt;
    DatagramReader in(datagram);
    QByteArray magic;
    Presence presence;
    // A magic longer than 4 bytes or a tag longer than 16 is refused by its length alone. A null
    // byte array (length 0xFFFFFFFF) reads as empty and then fails the comparison or isTag. The
    // port is read as a big-endian quint16.
    if (!in.bytes(PresenceMagic.size(), &magic) || magic != PresenceMagic || !in.bytes(PresenceTagSize, &presence.tag)
        || !isTag(presence.tag) || !in.number(&presence.port) || presence.port == 0)
        return std::nullopt;
    // Bytes after this position are not read here; when a signer is set, the proof sits there.
    if (fieldsEnd)
        *fieldsEnd = in.position();
    return presence;
}

void MDNSDiscovery::broadcastPresence()
{
    QByteArray datagram = presenceDatagram(m_deviceId, m_port);
    if (m_signer.isValid()) {
        // The proof is appended after the 30 fixed bytes. It covers the datagram with the current
        // time in milliseconds and the address the socket sends from.
        datagram = AnnouncementProof::append(datagram, m_signer, QDateTime::currentMSecsSinceEpoch(),
            sendingAddress(m_socket, m_options.group, m_options.groupPort));
    }
    m_socket.writeDatagram(datagram, m_options.group, m_options.groupPort);
}

void MDNSDiscovery::onReadyRead()
{
    // The own tag is computed once per turn rather than for each datagram.
    const QByteArray ownTag = presenceTag(m_deviceId);
    // The socket asks again in the next turn while datagrams are left.
    for (int read = 0; read < m_options.maxDatagramsPerTurn && m_socket.hasPendingDatagrams(); ++read) {
        // Reading one byte more than the limit takes an oversized datagram
        // off the socket (the rest of it is discarded) and tells it apart.
        const QNetworkDatagram datagram = m_socket.receiveDatagram(MaxDatagramSize + 1);
        // An invalid datagram means nothing could be read, so the turn ends and the rest waits for
        // the next readyRead.
        if (!datagram.isValid())
            break;
        const std::optional<Presence> presence = parsePresenceDatagram(datagram.data());
        // Our own announcements can come back through the group, and they are skipped here by
        // their tag.
        if (!presence || presence->tag == ownTag)
            continue;
        // The tag is all hex characters, so Latin-1 turns it into the same text.
        Q_EMIT peerDiscovered(QString::fromLatin1(presence->tag), datagram.senderAddress(), presence->port);
    }
}
