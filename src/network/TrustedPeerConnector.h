// SPDX-License-Identifier: MIT
#pragma once

#include "network/PeerInfo.h"
#include "network/PeerWhereabouts.h"
#include "network/RecentTable.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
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
// handshake (the peer check after message 2). A secure connection with a
// trusted device that ends is dialled again where the device proved to be
// (the address an outgoing connection dialled, or that of an incoming one
// with the port the device announced from there), every retry interval, up
// to maxRedials tries, until it is connected again.
//
// One address and port is dialled at most once per retry interval (give or
// take a quarter of one: the announcing side's timer is coarse), and never
// while a connection to it is still being made.
//
// Anyone on the network can announce a trusted device's id from made-up
// addresses, and a dial of an address where nobody answers holds a socket
// until the handshake times out. Dials under way therefore have a budget:
// maxDials in all, shared out among the trusted devices, and at most
// maxDialsPerDevice of them for one device. Which dial gives way to a new
// one follows the standing of the addresses (PeerWhereabouts): one where
// the device proved itself by its announcement's proof, then one where it
// has connected from, then one it keeps announcing from at its own pace, is
// dialled before any other and gives way to no address of a lower
// standing. Among equals, a dial gives way only once it has had dialGraceMs
// to finish its handshake, the device's own oldest first, then that of the
// device holding the most when it holds more than the new one's. Forgers
// cannot prove the device: its first proven announcement is dialled however
// many made-up addresses name it, at whatever pace. Without a proof (a peer
// that sends none), a flood of one-off made-up addresses still neither ends
// the real one's dial before it can answer, nor keeps the real one from
// being dialled: by its second announcement at the latest it stands above
// them. A dial ended for the budget is no try of its address. Floods naming
// other devices never take a device's place either.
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
        // How long a dial may take to answer before a newer one of no higher
        // standing may end it: a handshake over a slow network, with a lost
        // packet sent again, fits well within it.
        int dialGraceMs = 3000;
        // The pace at which devices announce themselves.
        int announceIntervalMs = 5000;
        // Announcements remembered to tell their pace (PeerWhereabouts).
        int maxSightings = 65536;
        // Milliseconds of a monotonic clock; null: the system's.
        std::function<qint64()> clock;
        // The store of the trust lists; null: the process-wide one.
        SettingsManager *settings = nullptr;
    };

    TrustedPeerConnector(
        NetworkManager *network, P2PCoordinator *discovery, const Options &options, QObject *parent = nullptr);
    ~TrustedPeerConnector() override;

    // The board (project file id) whose trust list is followed; empty for
    // none, which trusts nobody. It is the network manager's open board
    // too. Tries the trusted devices already heard.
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
    using Standing = PeerWhereabouts::Standing;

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
        Standing standing = Standing::Unknown;
        qint64 startedAt = 0;
        QPointer<PeerConnection> connection;
    };

    void onPeerHeard(const PeerInfo &peer, bool proven);
    void onConnectionOpened(PeerConnection *connection);
    void onConnectionClosed(PeerConnection *connection);
    void onTrustListChanged(const QString &fileId);
    void readTrustList();
    void tryHeardPeers();
    void redialDue();
    bool isConnected(const QString &deviceId) const;
    // Notes where a trusted device proved itself in the connection.
    void noteProven(const PeerConnection *connection);
    // Forgets the dials that have ended or become secure.
    void pruneDials();
    // Whether a dial of the endpoint is under way; it then stands as high as
    // the endpoint does now (dialled when first heard, proven since).
    bool raiseUnderWay(const QString &endpoint, Standing standing);
    // Ends dials until one more of the device's, of the standing, fits the
    // budget; false when none may end for it.
    bool makeRoomFor(const QString &deviceId, Standing standing);
    // Ends the dial for the budget; its address counts as not tried.
    void endForBudget(int index);
    // The dials one device may have under way.
    int deviceShare() const;
    // The shortest time between two dials of one address and port.
    qint64 minimumDialGap() const;
    qint64 now() const;

    QPointer<NetworkManager> m_network;
    QPointer<P2PCoordinator> m_discovery;
    QPointer<SettingsManager> m_settings;
    Options m_options;
    QString m_board;
    QElapsedTimer m_clock;
    QSet<QString> m_trusted;
    PeerWhereabouts m_whereabouts;
    // The dials under way, oldest first.
    QList<Dial> m_dials;
    // The time of the last dial of every address and port ("address|port")
    // dialled within the retry interval.
    RecentTable<QString, bool> m_attempts;
    // Dropped trusted devices to dial again, by device id.
    QHash<QString, Redial> m_redials;
    QTimer m_redialTimer;
};
