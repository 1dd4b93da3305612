// SPDX-License-Identifier: MIT
#pragma once

#include "network/AnnouncementProof.h"
#include "network/GuardedSecret.h"
#include "network/MDNSDiscovery.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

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
// that end (failure, handshake time-out, disconnection) are deleted.
//
// Nobody can crowd the others out. Incoming connections come in two
// kinds, each with its own bounds, in total and per remote address:
// - newcomers, still in their handshake (or silent): a new socket that
//   finds no room ends the newcomer that came longest ago, from its own
//   address first. Newcomers only ever make room among themselves.
// - authenticated ones, whose handshake has finished and proved their
//   device: never ended to make room for a newcomer. One that completes
//   its handshake and finds no room is ended itself, unless its peer is
//   trusted (see setTrustCheck): it then takes the place of the
//   authenticated connection of an untrusted peer that has shown no sign of
//   life the longest (a trusted peer is known only from message 3 on).
//   One with an untrusted peer is ended after an idle time-out.
// So a device that joined this one (and is not trusted here) keeps its
// connection however many sockets strangers open. Outgoing connections,
// which the user or the trust list asked for, are never counted against
// these limits.
//
// The manager also signs this device's discovery announcements (see
// announcementSigner) with the key pair it holds; the secret key never
// leaves it.
//
// When the server cannot accept a connection (the process is out of file
// descriptors, say), it stops accepting; the manager tries again every
// acceptRetryMs until descriptors are back, and the waiting connections
// are then taken. GUI thread only.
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
        // Incoming connections still in their handshake held at once, in
        // total and from one address.
        int maxIncomingConnections = 32;
        int maxIncomingPerAddress = 8;
        // Authenticated incoming connections held at once, in total and
        // from one address.
        int maxAuthenticatedConnections = 32;
        int maxAuthenticatedPerAddress = 8;
        // How long a secure incoming connection with an untrusted peer may
        // go without a record.
        int untrustedIdleTimeoutMs = 120000;
        // How soon the server tries again after it could not accept.
        int acceptRetryMs = 1000;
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
    // Signs announcements with the device key for as long as the manager
    // holds it (afterwards it signs nothing). The multicast announcement
    // uses it from setKeyPair on; the broadcast discovery is handed it.
    AnnouncementProof::Signer announcementSigner() const;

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

    // Opens a connection to the device expected at the address and port;
    // the handshake starts (message 1 is written) once the socket connects,
    // and the handshake time-out counts from now. Null, nothing opened, for
    // an empty or malformed device id, an address or port that cannot be
    // used, or no key pair. A connection that fails at once (no route to
    // the address) comes back already closed, its end reason telling why.
    // The connection is the manager's; it is deleted when it ends.
    PeerConnection *connectToPeer(const QHostAddress &address, quint16 port, const QString &deviceId);

    // Which devices are trusted (their incoming connections are neither
    // timed out when idle nor ended for newcomers); none while unset.
    void setTrustCheck(std::function<bool(const QString &deviceId)> check);
    bool isTrusted(const QString &deviceId) const;
    // Applies a changed trust list to the connections already secure.
    void reviewTrust();
    void setHandshakeTimeout(int milliseconds) { m_options.handshakeTimeoutMs = milliseconds; }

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
    void onAcceptError(QAbstractSocket::SocketError error);
    void onPeerDiscovered(const QString &deviceId, const QHostAddress &address, quint16 port);

private:
    void watchServer();
    // Takes the listening socket over into a new server once a descriptor
    // can be had again; tries later otherwise.
    void retryAccepting();
    void adopt(PeerConnection *connection);
    void forget(PeerConnection *connection);
    void onSecured(PeerConnection *connection);
    int idleTimeoutFor(const PeerConnection *connection) const;
    // Ends newcomers until one more from the address fits their limits.
    bool makeRoomForNewcomer(const QHostAddress &address);
    // Whether the connection, just authenticated, may stay: ends the
    // connection of an untrusted peer for a trusted one when there is no
    // room; false when there is none for it.
    bool makeRoomForAuthenticated(const PeerConnection *connection);
    // The incoming connections of the kind held (from the address, when one
    // is given), the connection left out.
    int incomingCount(bool authenticated, const QHostAddress *address, const PeerConnection *except = nullptr) const;
    // The newcomer, or the authenticated connection of an untrusted peer,
    // that has shown no sign of life the longest (from the address, when
    // one is given); null when none.
    PeerConnection *oldestEvictable(
        bool authenticated, const QHostAddress *address, const PeerConnection *except = nullptr) const;
    QByteArray sign(const QByteArray &message) const;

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
    std::function<bool(const QString &)> m_trustCheck;
    QTimer m_acceptRetry;
    bool m_acceptFailing = false;
};
