// SPDX-License-Identifier: MIT
#pragma once

#include "network/GuardedSecret.h"
#include "network/MDNSDiscovery.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class PeerConnection;
class QTcpServer;
class STUNClient;

// This device's end of the peer network: a TCP server on a port the
// operating system picks, the multicast presence announcement of that port,
// a STUN client, and a PeerConnection around every TCP socket, incoming or
// outgoing.
//
// The manager holds the device's key pair, handed to it before start (the
// secret key in guarded memory, wiped and freed at stop) and used for every
// handshake. Outgoing connections name the device they must reach; incoming
// ones are accepted from any peer that completes the handshake. Connections
// that end (failure, handshake time-out, disconnection) are deleted; at most
// maxPendingHandshakes handshakes run at once, and further incoming sockets
// are closed at once. GUI thread only.
class NetworkManager : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // Where the server listens; tests use loopback.
        QHostAddress listenAddress { QHostAddress::Any };
        MDNSDiscovery::Options discovery;
        int handshakeTimeoutMs = 10000;
        int maxPendingHandshakes = 32;
    };

    NetworkManager(const QString &deviceId, QObject *parent = nullptr);
    NetworkManager(const QString &deviceId, const Options &options, QObject *parent = nullptr);
    ~NetworkManager() override;

    // The device's Ed25519 key pair: the 64-byte libsodium secret key (which
    // ends with its public key) and the 32-byte public key. False, keeping
    // no key, for sizes that do not fit or a secret key of another public
    // key. The caller wipes its copy of the secret key.
    bool setKeyPair(const QByteArray &secretKey, const QByteArray &publicKey);
    bool hasKeyPair() const { return !m_secretKey.isEmpty(); }
    QByteArray publicKey() const { return m_publicKey; }

    // Listens on the port (0: one the system picks) and announces it on the
    // local network. False, changing nothing, without a key pair or when the
    // port cannot be bound; true at once when already listening.
    bool start(quint16 port);
    // Stops the announcement and the server, ends every connection and wipes
    // the key pair.
    void stop();
    bool isListening() const;
    // The listening port; 0 before a successful start.
    quint16 serverPort() const;

    // Opens a connection to the device expected at the address and port and
    // starts the handshake (message 1 leaves once the socket connects).
    // Null, nothing opened, for an empty or malformed device id, an address
    // or port that cannot be used, no key pair, or too many handshakes
    // running. The connection is the manager's; it is deleted when it ends.
    PeerConnection *connectToPeer(const QHostAddress &address, quint16 port, const QString &deviceId);

    // Starts the multicast announcement again with the listening port.
    void restartDiscovery();
    // Asks the STUN servers on the global thread pool; publicIPDiscovered
    // follows when one answers.
    void discoverPublicAddress();

    QString deviceId() const { return m_deviceId; }
    // Every connection alive, in the order made.
    QList<PeerConnection *> connections() const { return m_connections; }
    // The secure connection with the device, the latest when several; null
    // when none.
    PeerConnection *peer(const QString &deviceId) const { return m_peers.value(deviceId); }
    MDNSDiscovery *discovery() const { return m_discovery; }
    STUNClient *stunClient() const { return m_stunClient; }

Q_SIGNALS:
    // A presence announcement of another device (the discovery's signal).
    void peerDiscovered(const QString &deviceId, const QHostAddress &address, quint16 port);
    void publicIPDiscovered(const QHostAddress &ip, quint16 port);
    // A connection was made, incoming or outgoing, before its handshake
    // starts.
    void connectionOpened(PeerConnection *connection);

private Q_SLOTS:
    void onNewConnection();
    void onPeerDiscovered(const QString &deviceId, const QHostAddress &address, quint16 port);

private:
    void adopt(PeerConnection *connection);
    void forget(PeerConnection *connection);
    int pendingHandshakes() const;

    QString m_deviceId;
    QTcpServer *m_server;
    MDNSDiscovery *m_discovery;
    STUNClient *m_stunClient;
    // The secure connections by the device they proved to be.
    QHash<QString, PeerConnection *> m_peers;
    GuardedSecret m_secretKey;
    QByteArray m_publicKey;

    Options m_options;
    QList<PeerConnection *> m_connections;
};
