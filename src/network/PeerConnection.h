// SPDX-License-Identifier: MIT
#pragma once

#include "network/NoiseSession.h"
#include "network/SyncProtocol.h"
#include "network/TransportCipher.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QTcpSocket;

// One TCP connection to a peer: the three-message handshake over the socket
// (as responder for incoming sockets, as initiator for outgoing ones), then
// encrypted records, each carrying one JSON message.
//
// Framing: nothing on the wire marks where a message ends. The handshake
// messages have fixed lengths (32, 96 and 64 bytes, for the empty payloads
// every peer sends), so received bytes are gathered until the next message
// is whole, and bytes beyond it are kept for what follows. After the
// handshake a record is what one read delivers, at most MaxRecordSize bytes;
// the responder reads one that came with message 3 before it tells that the
// connection is secure (it may name a board), and handles it after that.
//
// An outgoing connection names the device it means to reach: the peer's
// static key is checked right after message 2, before this side reveals its
// own in message 3; any other device fails the connection. Any rejected
// handshake message or record, a peer that does not finish the handshake in
// time, a secure connection left idle past its idle time-out (when one is
// set), a lost socket and drop() end the connection for good: the socket is
// closed, the transport keys are wiped, endReason() tells why, and closed()
// is emitted once (the network manager then deletes the connection).
//
// Messages: {"type": 1} is sent once by the responder when its handshake
// completes and otherwise ignored; {"type": 2, "manifest": {...}} carries a
// sync manifest. An outgoing connection opened for a board (setBoard) sends
// one, naming the board, as its first record: the other end can tell from
// it that this peer was given the board's link. GUI thread only.
class PeerConnection : public QObject
{
    Q_OBJECT

public:
    enum State {
        NoLink = 0, // initial, and after the socket disconnected
        Handshaking = 2,
        Secure = 3, // transport keys installed, records flow
        ManifestReceived = 4,
        Failed = 6, // a handshake message or a record was rejected
    };
    Q_ENUM(State)

    static constexpr int FirstMessageSize = 32;
    static constexpr int SecondMessageSize = 96;
    static constexpr int ThirdMessageSize = 64;
    static constexpr qint64 MaxRecordSize = 4 * 1024 * 1024;
    static constexpr int DefaultHandshakeTimeoutMs = 10000;
    // A board's file id is far shorter; a longer one names no board.
    static constexpr int MaxBoardIdLength = 128;

    // Why a connection ended.
    enum class EndReason {
        None, // still open
        Refused, // nothing listens at the address and port
        Unreachable, // the address cannot be reached
        TimedOut, // the handshake did not finish in time
        WrongDevice, // the peer is not the device the connection named
        Rejected, // a handshake message or a record was rejected
        Disconnected, // the peer closed the connection, or it was lost
        Idle, // nothing was received within the idle time-out
        Dropped, // ended by this side (drop)
    };
    Q_ENUM(EndReason)

    // Takes the socket over (it becomes a child of the connection).
    explicit PeerConnection(QTcpSocket *socket, QObject *parent = nullptr);
    ~PeerConnection() override;

    // The device an outgoing connection must reach; set before startHandshake.
    void setExpectedDeviceId(const QString &deviceId) { m_expectedDeviceId = deviceId; }
    QString expectedDeviceId() const { return m_expectedDeviceId; }
    // The board (project file id) an outgoing connection is opened for; set
    // before startHandshake. Once secure, the connection sends a manifest
    // naming it as its first record (and nothing else of the board: the
    // manifest's other fields stay empty). Empty: none is sent.
    void setBoard(const QString &fileId) { m_board = fileId; }
    QString board() const { return m_board; }
    // The board the peer's latest manifest named; empty until one names
    // one.
    QString namedBoard() const { return m_namedBoard; }

    // How long the handshake may take before the connection is given up.
    void setHandshakeTimeout(int milliseconds) { m_handshakeTimer.setInterval(milliseconds); }
    // How long a secure connection may go without receiving a record before
    // it is ended; 0 (the default) for no limit. Counts from this call and
    // from every record received.
    void setIdleTimeout(int milliseconds);
    int idleTimeout() const { return m_idleTimeoutMs; }

    // Where the peer is: the address and port an outgoing connection dials
    // (set before startHandshake), or the remote end of an incoming socket.
    // IPv4 peers of a dual-stack server are given as plain IPv4 addresses.
    void setEndpoint(const QHostAddress &address, quint16 port);
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }

    // Outgoing: connects the socket to the endpoint set. The time this
    // takes counts against the handshake time-out. An address that cannot
    // even be tried (no route) ends the connection before this returns.
    void dial();

    // Initiator: writes message 1. False, nothing written and the state left
    // at 0, without an expected device or a usable key pair.
    bool startHandshake(const QByteArray &secretKey, const QByteArray &publicKey);
    // Responder: waits for message 1. False, the state left at 0, without a
    // usable key pair; received data is then ignored.
    bool acceptHandshake(const QByteArray &secretKey, const QByteArray &publicKey);

    // Encrypts the JSON text into one record and writes it in one write;
    // nothing before the connection is secure or after it has ended.
    void sendMessage(const QByteArray &json);

    // Ends the connection from this side (state 0, EndReason::Dropped).
    void drop();

    // Reads the JSON text of one decrypted record: the manifest of a
    // {"type": 2} message (an empty one when it carries none); no value for
    // text that is not a JSON object and for every other type.
    static std::optional<SyncProtocol::SyncManifest> manifestOfMessage(const QByteArray &json);
    // The JSON text of a {"type": 2} message carrying the manifest.
    static QByteArray manifestMessage(const SyncProtocol::SyncManifest &manifest);

    State state() const { return m_state; }
    bool isClosed() const { return m_closed; }
    EndReason endReason() const { return m_endReason; }
    bool isInitiator() const { return m_noise.isInitiator(); }
    // Accepted from the server (a socket already connected when wrapped, or
    // acceptHandshake), as opposed to dialled.
    bool isIncoming() const { return m_incoming; }
    bool isSecure() const { return !m_closed && (m_state == Secure || m_state == ManifestReceived); }
    // Orders connections by their last sign of life (made, secured, a
    // record received): a smaller value is older. Handshake bytes do not
    // count.
    quint64 lastActivity() const { return m_lastActivity; }
    // The device the peer proved to be; empty until the handshake completes.
    QString remoteDeviceId() const { return m_remoteDeviceId; }
    QTcpSocket *socket() const { return m_socket; }
    // Received handshake bytes waiting for the rest of their message.
    int bufferedHandshakeBytes() const { return int(m_pending.size()); }
    const TransportCipher &transport() const { return m_transport; }

Q_SIGNALS:
    void stateChanged(PeerConnection::State newState);
    void manifestReceived(const SyncProtocol::SyncManifest &manifest);
    // The connection has ended (failure, time-out or disconnection); emitted once.
    void closed();

private Q_SLOTS:
    void onReadyRead();
    void onDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);

private:
    void setState(State state);
    void handleHandshakeBytes();
    bool handleHandshakeMessage(const QByteArray &message);
    void handleMessage(const QByteArray &record);
    // One decrypted message; its text is wiped.
    void handlePlaintext(QByteArray &plaintext);
    static QString boardNamedBy(const SyncProtocol::SyncManifest &manifest);
    void wipeFirstMessage();
    bool completeHandshake();
    bool expectedPeerAnswered();
    int nextHandshakeMessageSize() const;
    void fail(EndReason reason = EndReason::Rejected);
    void end(State state, EndReason reason);
    void close(EndReason reason);
    void markActive();

    QTcpSocket *m_socket;
    NoiseSession m_noise;
    TransportCipher m_transport;
    State m_state = NoLink;
    QString m_expectedDeviceId;
    QString m_remoteDeviceId;
    QString m_board;
    QString m_namedBoard;
    QByteArray m_pending; // handshake bytes not yet a whole message
    // The responder's first record, when it came with message 3: read
    // before the connection is secure, handled once the welcome is out.
    std::optional<QByteArray> m_firstMessage;
    QTimer m_handshakeTimer;
    QTimer m_idleTimer;
    int m_idleTimeoutMs = 0;
    QHostAddress m_address;
    quint16 m_port = 0;
    quint64 m_lastActivity = 0;
    bool m_incoming = false;
    bool m_wasConnected = false;
    bool m_closed = false;
    EndReason m_endReason = EndReason::None;
};

Q_DECLARE_METATYPE(PeerConnection::State)
