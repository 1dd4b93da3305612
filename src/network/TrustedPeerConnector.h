// SPDX-License-Identifier: MIT
#pragma once

#include "network/PeerInfo.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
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
// The connector also tells the network manager and the discovery which
// devices are trusted (for their limits). GUI thread only.
class TrustedPeerConnector : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        int retryIntervalMs = 5000;
        int maxRedials = 6;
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

private:
    struct Redial
    {
        QHostAddress address;
        quint16 port = 0;
        int tries = 0;
    };
    struct Attempt
    {
        qint64 at = 0;
        QPointer<PeerConnection> connection;
    };

    void onPeerHeard(const PeerInfo &peer);
    void onConnectionOpened(PeerConnection *connection);
    void onConnectionClosed(PeerConnection *connection);
    void onTrustListChanged(const QString &fileId);
    void tryHeardPeers();
    void redialDue();
    bool isConnected(const QString &deviceId) const;
    // Forgets the dials that no longer hold an address back.
    void forgetOldAttempts();
    qint64 now() const;

    QPointer<NetworkManager> m_network;
    QPointer<P2PCoordinator> m_discovery;
    QPointer<SettingsManager> m_settings;
    Options m_options;
    QString m_board;
    QElapsedTimer m_clock;
    // The last dial of every address and port ("address|port").
    QHash<QString, Attempt> m_attempts;
    // Dropped trusted devices to dial again, by device id.
    QHash<QString, Redial> m_redials;
    QTimer m_redialTimer;
};
