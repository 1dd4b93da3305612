// SPDX-License-Identifier: MIT
#pragma once

#include "network/PeerInfo.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QQueue>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

class NetworkManager;
class P2PCoordinator;
class PeerConnection;
class SettingsManager;

// Connects this device to the devices that the open board's trust list
// names, and keeps them connected.
//
// A trusted device is dialled wherever it is heard (every announcement of
// the broadcast discovery, not only its first) while no authenticated
// connection with it is alive; the discovery table's trusted devices are
// tried when a board is set and when the board's trust list gains a device.
// A spoofed announcement naming a trusted device therefore costs one failed
// handshake (the peer check after message 2), and the real device's next
// announcement connects it. A secure connection with a trusted device that
// ends is dialled again at the address it had (an outgoing one's, or the
// address the device was last heard at), every retry interval, up to
// maxRedials tries, until it is connected again.
//
// One address and port is dialled at most once per retry interval, and
// never while a connection to it is still being made.
//
// Anyone on the network can announce a trusted device's id from made-up
// addresses, and a dial of an address where nobody answers holds a socket
// until the handshake times out. Dials under way therefore have a budget:
// maxDials in all, shared out among the trusted devices, and at most
// maxDialsPerDevice of them for one device. Made-up addresses for one
// device thus take nothing from another's share. Within its share, a
// device's newest address is always tried: it takes the place of the
// device's dial that has waited longest. The device's real address is
// therefore dialled whenever the device announces itself, however many
// made-up ones come before it, and has the time of share - 1 further
// announcements to prove itself (on a local network a handshake takes a
// few milliseconds).
//
// The board's trust list is kept in memory, read again when it changes:
// announcements arrive by the thousand, and each one asks. The connector
// tells the network manager and the discovery which devices are trusted
// (for their limits) and which are connected (the discovery ignores what
// is announced for those). GUI thread only.
class TrustedPeerConnector : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int retryIntervalMs = 5000;
        int maxRedials = 6;
        // Dials under way at once, in all and for one device.
        int maxDials = 16;
        int maxDialsPerDevice = 4;
        // Milliseconds of a monotonic clock; null: the system's.
        std::function<qint64()> clock;
        // The store of the trust lists; null: the process-wide one.
        SettingsManager *settings = nullptr;
    };

    TrustedPeerConnector(
        NetworkManager *network, P2PCoordinator *discovery, const Options &options, QObject *parent = nullptr);
    ~TrustedPeerConnector() override;

    // The board (project file id) whose trust list is followed; empty for
    // none, which trusts nobody. Tries the trusted devices already heard.
    void setBoard(const QString &fileId);
    QString board() const { return m_board; }
    bool isTrusted(const QString &deviceId) const;

    // Dials the device at the address and port when it is trusted and the
    // rules above allow; the connection made, or null.
    PeerConnection *dial(const QString &deviceId, const QHostAddress &address, quint16 port);

    // Dropped devices still to be dialled again.
    int redialsPending() const { return int(m_redials.size()); }
    // Dials under way, in all or for one device.
    int dialsUnderWay(const QString &deviceId = QString());

private:
    struct Redial
    {
        QHostAddress address;
        quint16 port = 0;
        int tries = 0;
    };
    struct Dial
    {
        QString deviceId;
        QString endpoint;
        QPointer<PeerConnection> connection;
    };

    void onPeerHeard(const PeerInfo &peer);
    void onConnectionOpened(PeerConnection *connection);
    void onConnectionClosed(PeerConnection *connection);
    void onTrustListChanged(const QString &fileId);
    void readTrustList();
    void tryHeardPeers();
    void redialDue();
    bool isConnected(const QString &deviceId) const;
    // Forgets the dials that have ended or become secure.
    void pruneDials();
    bool isUnderWay(const QString &endpoint) const;
    // Ends dials until one more of the device's fits the budget; false
    // when none may end for it.
    bool makeRoomFor(const QString &deviceId);
    // The dials one device may have under way.
    int deviceShare() const;
    // The device's dial that has waited longest; -1 for none.
    int victimOf(const QString &deviceId) const;
    // Forgets the dials older than the retry interval.
    void forgetOldAttempts();
    qint64 now() const;

    QPointer<NetworkManager> m_network;
    QPointer<P2PCoordinator> m_discovery;
    QPointer<SettingsManager> m_settings;
    Options m_options;
    QString m_board;
    QElapsedTimer m_clock;
    QSet<QString> m_trusted;
    // The dials under way, oldest first.
    QList<Dial> m_dials;
    // The time of the last dial of every address and port ("address|port")
    // dialled within the retry interval, and the same dials in the order
    // made, for forgetting them.
    QHash<QString, qint64> m_attempts;
    QQueue<QPair<QString, qint64>> m_attemptOrder;
    // Dropped trusted devices to dial again, by device id.
    QHash<QString, Redial> m_redials;
    QTimer m_redialTimer;
};
