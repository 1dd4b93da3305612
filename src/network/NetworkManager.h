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
// Nobody can crowd the others out. Incoming connections are held by rank,
// and each rank has places of its own, bounded in total and per remote
// address:
// - newcomers, still in their handshake (or silent);
// - strangers, authenticated but known for nothing else: anyone can make a
//   key and complete the handshake. They are ended after an idle time-out;
// - members, authenticated peers whose manifest named the open board
//   (setBoard): they were given its share link, which carries the board's
//   file id, and an outgoing connection opened for a board names it right
//   after the handshake;
// - trusted peers (see setTrustCheck), who share the members' places.
// A connection that finds its rank's places full takes the place of the
// one of its own rank that has shown no sign of life the longest, from its
// own address first; never one of another rank, and never a trusted one.
// A trusted or member connection that finds only trusted ones in its way
// is ended itself. So strangers, however many sockets they open, only ever
// end strangers: a device that joined this one (which does not trust it)
// keeps its connection, and a new stranger's handshake still completes
// beside the idle ones. Outgoing connections, which the user or the trust
// list asked for, are never counted against these limits. A connection
// takes its rank when its handshake completes (a manifest that came with
// message 3 is read by then) and again whenever its peer names a board; a
// changed trust list or board changes the time-outs of those already held,
// and their places are made good as the next ones come.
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
        // The places of each rank of incoming connections, in total and
        // for one address: newcomers (still in their handshake), strangers,
        // and members and trusted peers together.
        int maxIncomingConnections = 32;
        int maxIncomingPerAddress = 8;
        int maxStrangerConnections = 8;
        int maxStrangerPerAddress = 4;
        int maxMemberConnections = 32;
        int maxMemberPerAddress = 8;
        // How long a stranger's connection may go without a record.
        int strangerIdleTimeoutMs = 120000;
        // How soon the server tries again after it could not accept.
        int acceptRetryMs = 1000;
    };

    // What an incoming connection is held as (an outgoing one is held as
    // none of them).
    enum class Rank {
        Outgoing,
        Newcomer,
        Stranger,
        Member,
        Trusted,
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

    // Opens a connection to the device expected at the address and port,
    // for the board (its file id; empty: the open board, see setBoard),
    // which the connection names once secure; the handshake starts (message
    // 1 is written) once the socket connects, and the handshake time-out
    // counts from now. Null, nothing opened, for an empty or malformed
    // device id, an address or port that cannot be used, or no key pair. A connection that fails at once (no route to
    // the address) comes back already closed, its end reason telling why.
    // The connection is the manager's; it is deleted when it ends.
    PeerConnection *connectToPeer(
        const QHostAddress &address, quint16 port, const QString &deviceId, const QString &board = QString());

    // The open board (project file id); empty for none. Peers that name it
    // are members; connections opened from now on name it.
    void setBoard(const QString &fileId);
    QString board() const { return m_board; }
    Rank rankOf(const PeerConnection *connection) const;

    // Which devices are trusted (their incoming connections are neither
    // timed out when idle nor ended for others); none while unset.
    void setTrustCheck(std::function<bool(const QString &deviceId)> check);
    bool isTrusted(const QString &deviceId) const;
    // Applies a changed trust list (or board) to the connections already
    // secure: their idle time-outs.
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
    // The places a rank of connections shares.
    enum class Places {
        None,
        Newcomers,
        Strangers,
        Members,
    };
    static Places placesOf(Rank rank);
    // Ends connections holding the places until one more from the address
    // fits their limits, the connection left out; false when none may end
    // for it.
    bool makeRoom(Places places, const QHostAddress &address, const PeerConnection *except = nullptr);
    // Whether the secure incoming connection may stay in its rank, now
    // that it has taken it; it is ended when it may not.
    bool admit(PeerConnection *connection);
    // The connections holding the places (from the address, when one is
    // given), the connection left out.
    int countIn(Places places, const QHostAddress *address, const PeerConnection *except) const;
    // The connection holding the places that has shown no sign of life the
    // longest (from the address, when one is given); never a trusted one,
    // nor the connection left out; null when none.
    PeerConnection *longestIdle(Places places, const QHostAddress *address, const PeerConnection *except) const;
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
    QString m_board;
    QTimer m_acceptRetry;
    bool m_acceptFailing = false;
};
