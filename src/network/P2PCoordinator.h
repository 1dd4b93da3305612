// SPDX-License-Identifier: MIT
#pragma once

#include "network/AnnouncementProof.h"
#include "network/AnnouncementVerifier.h"
#include "network/PeerInfo.h"
#include "network/PeerTable.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class QUdpSocket;
class SettingsManager;

// The local-network broadcast discovery: announces this device (its device
// id and the user's name) and the network manager's TCP port every 5 s,
// keeps the peers it hears in the order first heard, drops those silent for
// 30 s (swept every 15 s) and reports new and lost peers. The application
// core connects the peers that the open project's trust list names; the
// trust list holds device ids, which is why the datagram carries one.
//
// Datagram, written with QDataStream (big-endian):
//   quint32  0x5032504D ("P2PM")
//   QString  device id of the sender ("VESK-XXXX-XXXX-XXXX")
//   QString  its user's name, at most MaxNameLength characters
//   quint16  its TCP port
// followed by the proof of the device (AnnouncementProof) once a signer is
// set (see setSigner). A name past its bound is cut there when read: none
// is held longer. Datagrams with another magic, a truncated body, an id
// that is not a device id, port 0 or this device's own id are dropped, and
// so are those naming a device this one is connected with (see
// setConnectedCheck): the connection knows better where that device is. The
// table holds at most maxPeers peers.
//
// The proof of a trusted device is checked (AnnouncementVerifier: cheap
// checks first, then at most maxProofChecksPerSecond signatures), and
// peerHeard tells whether the datagram proved the device where it came
// from. Proofs naming untrusted devices are never checked.
//
// A flood of made-up devices must not keep a trusted one out (see
// setTrustCheck): when the table is full, a newcomer takes the place of the
// untrusted peer heard least recently; a trusted newcomer takes the place of
// the peer heard least recently when only trusted ones are left, and an
// untrusted one then waits for a sweep to make room.
//
// A flood must not hold the GUI thread either: each datagram costs the same
// small work whatever the table holds, and at most maxDatagramsPerTurn are
// read in one turn of the event loop. The rest wait in the socket's own
// bounded buffer for the next turn, and what does not fit there is dropped
// by the system.
//
// Announcing and listening follow the local discovery setting: while it is
// off, start binds and sends nothing, and turning it off stops a running
// coordinator (forgetting its peers); turning it on again resumes a started
// one. GUI thread only.
class P2PCoordinator : public QObject
{
    Q_OBJECT

public:
    // Where the coordinator listens and sends, its timing and whom it
    // announces; tests aim it at loopback and drive the clock.
    struct Options
    {
        QHostAddress bindAddress { QHostAddress::Any };
        quint16 bindPort = 45458; // 0: any free port
        QHostAddress broadcastAddress { QHostAddress::Broadcast };
        quint16 broadcastPort = 45458;
        int announceIntervalMs = 5000;
        int sweepIntervalMs = 15000;
        int silenceLimitMs = 30000;
        int maxPeers = 256;
        int maxDatagramsPerTurn = 64;
        // How many proofs' signatures are checked a second at most.
        int maxProofChecksPerSecond = 1000;
        // Null members take the system clock, this device's id and the
        // profile's user name, and the process-wide settings store.
        std::function<QDateTime()> clock;
        std::function<QString()> localId;
        std::function<QString()> localName;
        SettingsManager *settings = nullptr;
    };

    static constexpr quint32 Magic = 0x5032504D;
    static constexpr int MaxNameLength = 64;

    // The process-wide coordinator, made with the default options on first
    // use; it stops and goes with the application object.
    static P2PCoordinator *instance();

    explicit P2PCoordinator(const Options &options, QObject *parent = nullptr);
    ~P2PCoordinator() override;

    // Advertises the TCP port from now on. Unless already running, binds the
    // discovery port, sends one datagram at once and then announces and
    // sweeps on the intervals. A failed bind logs a warning and leaves the
    // coordinator idle. While running only the advertised port changes.
    void start(quint16 tcpPort);
    // Stops announcing and listening and forgets every peer.
    void stop();

    bool isRunning() const;
    quint16 tcpPort() const { return m_tcpPort; }
    // The UDP port the socket is bound to; 0 while not running.
    quint16 localPort() const;
    // The peers heard, in the order first heard.
    QList<PeerInfo> peers() const { return m_peers.peers(); }
    // The table's entry for the device; no value when it is not there.
    std::optional<PeerInfo> peer(const QString &id) const;

    // Which device ids are trusted; none while unset. The check must be
    // cheap: it runs for every datagram. Call reviewTrust when its answers
    // change.
    void setTrustCheck(std::function<bool(const QString &id)> check);
    void reviewTrust();
    // Which devices this one is connected with; none while unset.
    void setConnectedCheck(std::function<bool(const QString &id)> check) { m_connectedCheck = std::move(check); }
    // Signs this device's announcements from now on (each with the address
    // it leaves from); an invalid signer: announcements go without a proof.
    // The signer's key must be the one of the local id.
    void setSigner(const AnnouncementProof::Signer &signer) { m_signer = signer; }
    const AnnouncementVerifier &verifier() const { return m_verifier; }

    // The datagram's fields, the name cut to MaxNameLength characters.
    static QByteArray discoveryDatagram(const QString &id, const QString &name, quint16 tcpPort);
    // Reads one received datagram into a peer's id, name and port (no
    // address, no time); no value for another magic, a truncated body, an
    // id that is not a device id or port 0. A name past MaxNameLength is cut
    // there. Whether the id is this device's own is the caller's check.
    // fieldsEnd, when given, receives where the fields end (and a proof may
    // begin).
    static std::optional<PeerInfo> parseDiscoveryDatagram(const QByteArray &datagram, qsizetype *fieldsEnd = nullptr);
    // "VESK-" and three groups of four base32 characters.
    static bool isDeviceId(const QString &id);

Q_SIGNALS:
    // A peer not in the table (again after it was dropped for silence).
    void peerDiscovered(const PeerInfo &peer);
    // Every datagram of a peer, the first one included, once the table holds
    // what it says (the address and port it came with), and whether it
    // proved the device there (only trusted devices' are checked).
    void peerHeard(const PeerInfo &peer, bool proven);
    // A peer left the table: silent too long, or its place went to a newcomer.
    void peerLost(const QString &peerId);
    // Announcing and listening began (true) or ended (false).
    void runningChanged(bool running);

private Q_SLOTS:
    void processDiscoveryDatagrams();
    void sendDiscoveryPacket();
    void cleanStalePeers();

private:
    bool discoveryAllowed() const;
    bool isTrusted(const QString &id) const { return m_trustCheck && m_trustCheck(id); }
    bool isConnected(const QString &id) const { return m_connectedCheck && m_connectedCheck(id); }
    void handleDatagram(const QByteArray &datagram, const QHostAddress &sender, const QString &ownId,
        const QDateTime &now, qint64 nowMs);
    void open();
    void close();
    void onSettingsChanged();
    QDateTime now() const;
    QString localId() const;
    QString localName() const;

    QUdpSocket *m_socket;
    QTimer *m_announceTimer;
    QTimer *m_staleTimer;
    PeerTable m_peers;
    quint16 m_tcpPort = 0;

    Options m_options;
    QPointer<SettingsManager> m_settings;
    bool m_started = false;
    bool m_tableFullReported = false;
    std::function<bool(const QString &)> m_trustCheck;
    std::function<bool(const QString &)> m_connectedCheck;
    AnnouncementProof::Signer m_signer;
    AnnouncementVerifier m_verifier;
};
