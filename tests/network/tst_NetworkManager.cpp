// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "LoopbackUdp.h"
#include "MessageCapture.h"
#include "PeerTestSupport.h"

#include "network/GuardedMemory.h"
#include "network/MDNSDiscovery.h"
#include "network/NetworkManager.h"
#include "network/PeerConnection.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

QList<int> statesOf(const QSignalSpy &spy)
{
    QList<int> states;
    for (const QList<QVariant> &call : spy)
        states.append(call.at(0).value<PeerConnection::State>());
    return states;
}

// Records the states of every connection a manager opens, from the first.
class ConnectionLog : public QObject
{
public:
    explicit ConnectionLog(NetworkManager *manager)
    {
        connect(manager, &NetworkManager::connectionOpened, this, [this](PeerConnection *connection) {
            const int index = int(states.size());
            states.append(QList<int>());
            connections.append(connection);
            connect(connection, &PeerConnection::stateChanged, this,
                [this, index](PeerConnection::State state) { states[index].append(state); });
            connect(connection, &PeerConnection::closed, this, [this, index, connection] {
                ++closedCount[index];
                endReasons[index] = connection->endReason();
            });
            closedCount.append(0);
            endReasons.append(PeerConnection::EndReason::None);
        });
    }

    QList<QList<int>> states;
    QList<int> closedCount;
    QList<PeerConnection::EndReason> endReasons;
    QList<QPointer<PeerConnection>> connections;
};

// Takes every file descriptor this process may still open, as a process
// crowded by sockets would be, until freed or gone: the limit of open files
// is lowered a little above those open now and the rest are filled.
class DescriptorsExhausted
{
public:
    DescriptorsExhausted()
    {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowestFree = ::dup(STDERR_FILENO);
        ::close(lowestFree);
        rlimit lowered = m_saved;
        lowered.rlim_cur = rlim_t(lowestFree) + 16;
        setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd = ::dup(STDERR_FILENO); fd >= 0; fd = ::dup(STDERR_FILENO))
            m_taken.push_back(fd);
    }
    ~DescriptorsExhausted()
    {
        free();
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    DescriptorsExhausted(const DescriptorsExhausted &) = delete;
    DescriptorsExhausted &operator=(const DescriptorsExhausted &) = delete;

    bool isFull() const
    {
        const int fd = ::dup(STDERR_FILENO);
        if (fd < 0)
            return errno == EMFILE;
        ::close(fd);
        return false;
    }
    void free()
    {
        for (const int fd : m_taken)
            ::close(fd);
        m_taken.clear();
    }

private:
    rlimit m_saved {};
    std::vector<int> m_taken;
};

const QList<int> Established { PeerConnection::Handshaking, PeerConnection::Secure };
const QByteArray Welcome("{\n    \"type\": 1\n}\n");
const QString Board = QStringLiteral("5b0e3a4c-9f3e-4a51-8c7e-2d6f1b9a0c11");

// Completes the handshake with the manager from the address, as the peer's
// device, naming the board in a manifest right behind message 3 when one is
// given (as a dial for a board does); whether the manager's welcome came.
bool authenticate(RawPeer &peer, quint16 port, const QHostAddress &from, const QString &board = QString())
{
    if (!peer.connectTo(port, from))
        return false;
    const QByteArray third = peer.initiateUpToThird();
    if (third.isEmpty())
        return false;
    peer.write(board.isEmpty() ? third : third + peer.record(manifestMessage(board, 0)));
    return peer.nextMessage() == Welcome;
}

// Strangers' authenticated connections (each a key of its own), made one
// after another from five addresses of the block and then left idle.
bool strangersConnect(std::vector<std::unique_ptr<RawPeer>> &strangers, quint16 port, int count, int block)
{
    for (int i = 0; i < count; ++i) {
        strangers.push_back(std::make_unique<RawPeer>(TestDevice::make()));
        if (!authenticate(*strangers.back(), port, loopbackHost(block, i % 5)))
            return false;
    }
    return true;
}

// The manager's incoming connections of the rank (from the address, when
// one is given).
int heldAs(const NetworkManager &manager, NetworkManager::Rank rank, const QHostAddress &from = QHostAddress())
{
    const QList<PeerConnection *> connections = manager.connections();
    return int(std::count_if(connections.cbegin(), connections.cend(), [&](const PeerConnection *connection) {
        return manager.rankOf(connection) == rank && (from.isNull() || connection->address() == from);
    }));
}

} // namespace

class NetworkManagerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(CryptoUtils::init());
        qRegisterMetaType<PeerConnection::State>();
        qRegisterMetaType<SyncProtocol::SyncManifest>();
    }

    void startNeedsKeysListensOnceAndAnnouncesThePort()
    {
        const TestDevice device = TestDevice::make();
        const TestDevice other = TestDevice::make();
        UdpProbe announcements;
        NetworkManager::Options options;
        options.listenAddress = QHostAddress(QHostAddress::LocalHost);
        options.discovery.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.discovery.bindPort = 0;
        options.discovery.group = QHostAddress(QHostAddress::LocalHost);
        options.discovery.groupPort = announcements.port();
        NetworkManager manager(device.id, options);

        QVERIFY(!manager.start(0));
        QCOMPARE(manager.serverPort(), quint16(0));
        QVERIFY(!manager.discovery()->isRunning());

        // A secret key that is not this public key's, and malformed sizes.
        QVERIFY(!manager.setKeyPair(other.keys.privateKey, device.keys.publicKey));
        QVERIFY(!manager.setKeyPair(device.keys.privateKey.left(32), device.keys.publicKey));
        QVERIFY(!manager.setKeyPair(device.keys.privateKey, device.keys.publicKey + "x"));
        QVERIFY(!manager.hasKeyPair());
        QVERIFY(manager.setKeyPair(device.keys.privateKey, device.keys.publicKey));

        QVERIFY(manager.start(0));
        const quint16 port = manager.serverPort();
        QVERIFY(port != 0);
        QVERIFY(manager.start(0));
        QCOMPARE(manager.serverPort(), port);
        QTRY_VERIFY(!announcements.received.isEmpty());
        // The presence's fields, then the device's proof, signed with the
        // key the manager holds.
        const QByteArray fields = MDNSDiscovery::presenceDatagram(device.id, port);
        const QByteArray datagram = announcements.received.first();
        QCOMPARE(datagram.left(fields.size()), fields);
        const std::optional<AnnouncementProof> proof = AnnouncementProof::read(datagram, fields.size());
        QVERIFY(proof);
        QCOMPARE(proof->publicKey, device.keys.publicKey);
        QVERIFY(proof->signatureHolds());
        const AnnouncementProof::Signer signer = manager.announcementSigner();
        QVERIFY(signer.isValid());
        QVERIFY(CryptoUtils::verify("message", signer.sign("message"), device.keys.publicKey));

        manager.stop();
        QVERIFY(!manager.isListening());
        QVERIFY(!manager.hasKeyPair());
        QVERIFY(!manager.start(0));
        // With the key gone, nothing is signed any more.
        QVERIFY(signer.sign("message").isEmpty());
        QVERIFY(!manager.announcementSigner().isValid());
    }

    // Two devices: the initiator names the responder's device id; both pass
    // 0 -> 2 -> 3 and the initiator's first record is the responder's
    // {"type": 1}, which leaves it secure.
    void twoManagersConnect()
    {
        const TestDevice alice = TestDevice::make();
        const TestDevice bob = TestDevice::make();
        auto a = makeManager(alice);
        auto b = makeManager(bob);
        QVERIFY(a && b);
        QVERIFY(a->start(0) && b->start(0));
        ConnectionLog aLog(a.get());
        ConnectionLog bLog(b.get());
        const int guardedBefore = GuardedMemory::liveBlocks();

        PeerConnection *outgoing = a->connectToPeer(QHostAddress(QHostAddress::LocalHost), b->serverPort(), bob.id);
        QVERIFY(outgoing);
        QTRY_COMPARE(bLog.states.size(), 1);
        QTRY_COMPARE(bLog.states.at(0), Established);
        QTRY_COMPARE(outgoing->transport().receiveNonce(), quint64(1));
        QCOMPARE(aLog.states.at(0), Established);
        QCOMPARE(outgoing->state(), PeerConnection::Secure);

        PeerConnection *incoming = bLog.connections.at(0);
        QCOMPARE(outgoing->remoteDeviceId(), bob.id);
        QCOMPARE(incoming->remoteDeviceId(), alice.id);
        QCOMPARE(a->peer(bob.id), outgoing);
        QCOMPARE(b->peer(alice.id), incoming);
        QCOMPARE(outgoing->transport().sendKey(), incoming->transport().receiveKey());
        QCOMPARE(outgoing->transport().receiveKey(), incoming->transport().sendKey());

        // Records flow both ways after the welcome.
        QSignalSpy manifests(incoming, &PeerConnection::manifestReceived);
        outgoing->sendMessage(manifestMessage(QStringLiteral("board"), 7));
        QTRY_COMPARE(manifests.size(), 1);
        QCOMPARE(manifests.at(0).at(0).value<SyncProtocol::SyncManifest>().maxSeq, 7);
        QCOMPARE(incoming->state(), PeerConnection::ManifestReceived);

        // Once secure, only the transport keys remain of the handshakes, one
        // guarded block per end; they are wiped as each end closes.
        QCOMPARE(GuardedMemory::liveBlocks(), guardedBefore + 2);
        PeerConnection::EndReason incomingEnd = PeerConnection::EndReason::None;
        connect(incoming, &PeerConnection::closed, this, [&] { incomingEnd = incoming->endReason(); });
        outgoing->drop();
        QCOMPARE(outgoing->endReason(), PeerConnection::EndReason::Dropped);
        QVERIFY(!outgoing->transport().hasKeys());
        QCOMPARE(GuardedMemory::liveBlocks(), guardedBefore + 1);
        QTRY_COMPARE(GuardedMemory::liveBlocks(), guardedBefore);
        QCOMPARE(incomingEnd, PeerConnection::EndReason::Disconnected);
    }

    // What travels, byte for byte: message 1 split over two reads, message 3
    // and a record in one read, the welcome's exact text, manifests.
    void framingAcrossReads()
    {
        const TestDevice host = TestDevice::make();
        const TestDevice guest = TestDevice::make();
        auto manager = makeManager(host);
        QVERIFY(manager && manager->start(0));
        ConnectionLog log(manager.get());

        RawPeer peer(guest);
        QVERIFY(peer.connectTo(manager->serverPort()));
        QTRY_COMPARE(log.connections.size(), 1);
        PeerConnection *connection = log.connections.at(0);

        const QByteArray first = peer.noise().writeMessage(QByteArray());
        QCOMPARE(first.size(), PeerConnection::FirstMessageSize);
        peer.write(first.left(16));
        QTRY_COMPARE(connection->bufferedHandshakeBytes(), 16);
        QCOMPARE(connection->state(), PeerConnection::Handshaking);
        peer.write(first.mid(16));
        QVERIFY(peer.noise().readMessage(peer.take(PeerConnection::SecondMessageSize)));
        const QByteArray third = peer.noise().writeMessage(QByteArray());
        QCOMPARE(third.size(), PeerConnection::ThirdMessageSize);

        TransportCipher cipher;
        QVERIFY(cipher.setKeys(peer.noise().sendKey(), peer.noise().receiveKey()));
        QSignalSpy manifests(connection, &PeerConnection::manifestReceived);
        peer.write(third + cipher.encryptRecord(manifestMessage(QStringLiteral("one"), 1)));
        QTRY_COMPARE(manifests.size(), 1);
        QCOMPARE(manifests.at(0).at(0).value<SyncProtocol::SyncManifest>().fileId, QStringLiteral("one"));
        QCOMPARE(connection->state(), PeerConnection::ManifestReceived);
        QCOMPARE(connection->remoteDeviceId(), guest.id);

        // The welcome, in its exact indented form.
        QByteArray welcome;
        QTRY_VERIFY(!peer.received().isEmpty());
        QVERIFY(cipher.decryptRecord(peer.received(), &welcome));
        QCOMPARE(welcome, QByteArray("{\n    \"type\": 1\n}\n"));

        // A second manifest is announced again; other messages change nothing.
        QSignalSpy states(connection, &PeerConnection::stateChanged);
        peer.write(cipher.encryptRecord(manifestMessage(QStringLiteral("two"), 2)));
        QTRY_COMPARE(manifests.size(), 2);
        QCOMPARE(connection->state(), PeerConnection::ManifestReceived);
        for (const QByteArray &ignored : { QByteArray("[1, 2]"), QByteArray("{\"type\": 9}"), QByteArray("{}") }) {
            const quint64 before = connection->transport().receiveNonce();
            peer.write(cipher.encryptRecord(ignored));
            QTRY_COMPARE(connection->transport().receiveNonce(), before + 1);
        }
        QCOMPARE(manifests.size(), 2);
        QVERIFY(states.isEmpty());
        QVERIFY(!connection->isClosed());
    }

    void rejectedRecordsEndTheConnection_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("15 bytes") << 0;
        QTest::newRow("one flipped bit") << 1;
        QTest::newRow("a replayed record") << 2;
    }

    void rejectedRecordsEndTheConnection()
    {
        QFETCH(int, kind);
        const TestDevice host = TestDevice::make();
        auto manager = makeManager(host);
        QVERIFY(manager && manager->start(0));
        ConnectionLog log(manager.get());
        RawPeer peer(TestDevice::make());
        QVERIFY(peer.connectTo(manager->serverPort()));
        QVERIFY(peer.initiate());
        QCOMPARE(peer.nextMessage(), QByteArray("{\n    \"type\": 1\n}\n"));
        QCOMPARE(log.states.at(0), Established);

        const QByteArray good = peer.record(manifestMessage(QStringLiteral("b"), 1));
        QByteArray bad;
        if (kind == 0) {
            bad = good.left(15);
        } else if (kind == 1) {
            bad = good;
            bad[3] = char(bad.at(3) ^ 0x10);
        } else {
            peer.write(good);
            QTRY_COMPARE(log.states.at(0).last(), int(PeerConnection::ManifestReceived));
            bad = good;
        }
        peer.write(bad);
        QVERIFY(peer.waitForDisconnect());
        QCOMPARE(log.states.at(0).last(), int(PeerConnection::Failed));
        QCOMPARE(log.closedCount.at(0), 1);
        QTRY_VERIFY(log.connections.at(0).isNull());
        QVERIFY(manager->connections().isEmpty());
    }

    // The initiator checks the responder's key right after message 2: a
    // responder that is not the named device never sees message 3, and the
    // connection fails without keys. The named device does get it.
    void theNamedDeviceMustAnswer()
    {
        const TestDevice alice = TestDevice::make();
        const TestDevice responder = TestDevice::make();
        const TestDevice named = TestDevice::make();
        auto manager = makeManager(alice);
        QVERIFY(manager && manager->start(0));

        for (const bool honest : { false, true }) {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
            PeerConnection *connection = manager->connectToPeer(
                QHostAddress(QHostAddress::LocalHost), server.serverPort(), honest ? responder.id : named.id);
            QVERIFY(connection);
            QSignalSpy states(connection, &PeerConnection::stateChanged);
            bool hadKeysWhenFailed = true;
            QString remoteWhenFailed = QStringLiteral("unset");
            PeerConnection::EndReason reason = PeerConnection::EndReason::None;
            QObject guard;
            connect(connection, &PeerConnection::stateChanged, &guard, [&](PeerConnection::State state) {
                if (state != PeerConnection::Failed)
                    return;
                hadKeysWhenFailed = connection->transport().hasKeys();
                remoteWhenFailed = connection->remoteDeviceId();
                reason = connection->endReason();
            });
            QVERIFY(server.waitForNewConnection(10000));
            RawPeer peer(responder, server.nextPendingConnection());
            QVERIFY(peer.noise().readMessage(peer.take(PeerConnection::FirstMessageSize)));
            peer.write(peer.noise().writeMessage(QByteArray()));
            if (honest) {
                QVERIFY(peer.noise().readMessage(peer.take(PeerConnection::ThirdMessageSize)));
                QTRY_COMPARE(states.size(), 2);
                QCOMPARE(statesOf(states), Established);
                QVERIFY(connection->transport().hasKeys());
                continue;
            }
            QVERIFY(peer.waitForDisconnect());
            QVERIFY(peer.received().isEmpty()); // no message 3
            QCOMPARE(statesOf(states), (QList<int> { PeerConnection::Handshaking, PeerConnection::Failed }));
            QCOMPARE(reason, PeerConnection::EndReason::WrongDevice);
            QVERIFY(!hadKeysWhenFailed);
            QVERIFY(remoteWhenFailed.isEmpty());
        }
    }

    void connectionsMustNameADevice()
    {
        const TestDevice alice = TestDevice::make();
        auto manager = makeManager(alice);
        QVERIFY(manager && manager->start(0));
        const QHostAddress local(QHostAddress::LocalHost);
        QVERIFY(!manager->connectToPeer(local, manager->serverPort(), QString()));
        QVERIFY(!manager->connectToPeer(local, manager->serverPort(), QStringLiteral("VESK-EVIL")));
        QVERIFY(!manager->connectToPeer(local, 0, alice.id));
        QVERIFY(!manager->connectToPeer(QHostAddress(), manager->serverPort(), alice.id));
        QVERIFY(manager->connections().isEmpty());

        // A connection built by hand refuses to start without a device, and
        // no message goes out before the keys are there.
        auto *socket = new QTcpSocket;
        PeerConnection connection(socket);
        connection.sendMessage("{\"type\": 2}");
        QVERIFY(!connection.startHandshake(alice.keys.privateKey, alice.keys.publicKey));
        QCOMPARE(socket->bytesToWrite(), qint64(0));
        QCOMPARE(connection.state(), PeerConnection::NoLink);
    }

    void sendMessageBeforeTheKeysWritesNothing()
    {
        const TestDevice alice = TestDevice::make();
        auto manager = makeManager(alice);
        QVERIFY(manager && manager->start(0));
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QHostAddress::LocalHost), 0));
        PeerConnection *connection
            = manager->connectToPeer(QHostAddress(QHostAddress::LocalHost), silent.serverPort(), alice.id);
        QVERIFY(connection);
        QVERIFY(silent.waitForNewConnection(10000));
        RawPeer peer(alice, silent.nextPendingConnection());
        QCOMPARE(peer.take(PeerConnection::FirstMessageSize).size(), PeerConnection::FirstMessageSize);
        QTRY_COMPARE(connection->socket()->bytesToWrite(), qint64(0));
        connection->sendMessage("{\"type\": 2, \"manifest\": {}}");
        QCOMPARE(connection->socket()->bytesToWrite(), qint64(0));
        QCOMPARE(connection->state(), PeerConnection::Handshaking);
    }

    void disconnectionIsReportedOnce()
    {
        const TestDevice host = TestDevice::make();
        auto manager = makeManager(host);
        QVERIFY(manager && manager->start(0));
        ConnectionLog log(manager.get());
        RawPeer peer(TestDevice::make());
        QVERIFY(peer.connectTo(manager->serverPort()));
        QVERIFY(peer.initiate());
        QCOMPARE(peer.nextMessage(), QByteArray("{\n    \"type\": 1\n}\n"));

        peer.socket()->disconnectFromHost();
        QTRY_VERIFY(log.connections.at(0).isNull());
        QCOMPARE(log.states.at(0),
            (QList<int> { PeerConnection::Handshaking, PeerConnection::Secure, PeerConnection::NoLink }));
        QCOMPARE(log.closedCount.at(0), 1);
        QVERIFY(manager->connections().isEmpty());
    }

    // Handshakes that never finish are given up after the time-out.
    void silentHandshakesTimeOut()
    {
        NetworkManager::Options options;
        options.handshakeTimeoutMs = 300;
        auto manager = makeManager(TestDevice::make(), 9, options);
        QVERIFY(manager && manager->start(0));
        ConnectionLog log(manager.get());

        RawPeer first(TestDevice::make());
        RawPeer second(TestDevice::make());
        QVERIFY(first.connectTo(manager->serverPort()));
        QVERIFY(second.connectTo(manager->serverPort()));
        QTRY_COMPARE(log.connections.size(), 2);
        QVERIFY(first.waitForDisconnect());
        QVERIFY(second.waitForDisconnect());
        QTRY_COMPARE(log.endReasons,
            (QList<PeerConnection::EndReason> {
                PeerConnection::EndReason::TimedOut, PeerConnection::EndReason::TimedOut }));
        QTRY_VERIFY(manager->connections().isEmpty());
        QCOMPARE(log.states.at(0), (QList<int> { PeerConnection::Handshaking, PeerConnection::NoLink }));
        QTRY_VERIFY(log.connections.at(0).isNull() && log.connections.at(1).isNull());
    }

    // Incoming connections are held up to a limit per address and in
    // total; a newcomer takes the slot of the connection silent longest,
    // from its own address first.
    void newcomersTakeTheOldestSlots()
    {
        NetworkManager::Options options;
        options.maxIncomingConnections = 3;
        options.maxIncomingPerAddress = 2;
        auto manager = makeManager(TestDevice::make(), 9, options);
        QVERIFY(manager && manager->start(0));
        ConnectionLog log(manager.get());

        std::vector<std::unique_ptr<RawPeer>> sockets;
        const auto open = [&](const QHostAddress &from) {
            const int opened = int(log.connections.size());
            sockets.push_back(std::make_unique<RawPeer>(TestDevice::make()));
            return sockets.back()->connectTo(manager->serverPort(), from)
                && QTest::qWaitFor([&] { return int(log.connections.size()) == opened + 1; }, 10000);
        };
        const QHostAddress a = loopbackHost(1, 0);
        const QHostAddress b = loopbackHost(1, 1);
        const QHostAddress c = loopbackHost(1, 2);
        QVERIFY(open(a));
        QVERIFY(open(a));
        QCOMPARE(log.connections.at(0)->address(), a);
        QVERIFY(open(a)); // the address is full: its oldest goes
        QCOMPARE(log.endReasons.at(0), PeerConnection::EndReason::Dropped);
        QVERIFY(sockets.at(0)->waitForDisconnect());
        QVERIFY(open(b)); // three in all now
        QVERIFY(open(c)); // full: the oldest of all goes
        QVERIFY(sockets.at(1)->waitForDisconnect());
        QTRY_COMPARE(manager->connections().size(), 3);
        for (int i = 2; i < 5; ++i)
            QCOMPARE(sockets.at(i)->socket()->state(), QAbstractSocket::ConnectedState);
    }

    // A stranger's connection ends when it stays idle; those of a trusted
    // peer and of a member of the board, older, stay. A member of a board
    // no longer open is a stranger from then on.
    void strangersTimeOutWhenIdle()
    {
        const TestDevice buddy = TestDevice::make();
        NetworkManager::Options options;
        options.strangerIdleTimeoutMs = 300;
        auto manager = makeManager(TestDevice::make(), 9, options);
        QVERIFY(manager && manager->start(0));
        manager->setBoard(Board);
        manager->setTrustCheck([&buddy](const QString &id) { return id == buddy.id; });
        ConnectionLog log(manager.get());
        const QHostAddress local(QHostAddress::LocalHost);

        RawPeer trusted(buddy);
        QVERIFY(authenticate(trusted, manager->serverPort(), local));
        RawPeer member(TestDevice::make());
        QVERIFY(authenticate(member, manager->serverPort(), local, Board));
        QTRY_COMPARE(heldAs(*manager, NetworkManager::Rank::Member), 1);
        RawPeer stranger(TestDevice::make());
        QVERIFY(authenticate(stranger, manager->serverPort(), local));

        QVERIFY(stranger.waitForDisconnect());
        QCOMPARE(log.endReasons.at(2), PeerConnection::EndReason::Idle);
        QCOMPARE(trusted.socket()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(member.socket()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(log.connections.at(0)->idleTimeout(), 0);
        QCOMPARE(log.connections.at(1)->idleTimeout(), 0);
        QCOMPARE(manager->rankOf(log.connections.at(0)), NetworkManager::Rank::Trusted);

        manager->setBoard(QStringLiteral("another board"));
        QCOMPARE(manager->rankOf(log.connections.at(1)), NetworkManager::Rank::Stranger);
        QVERIFY(member.waitForDisconnect());
        QCOMPARE(log.endReasons.at(1), PeerConnection::EndReason::Idle);
        QCOMPARE(trusted.socket()->state(), QAbstractSocket::ConnectedState);
    }

    void aJoinedConnectionOutlastsSilentNewcomers_data()
    {
        QTest::addColumn<bool>("fromJoinedAddress");
        QTest::newRow("newcomers from addresses of their own") << false;
        QTest::newRow("newcomers from the joined device's address") << true;
    }

    // A device joined this one, which does not trust it. A stranger then
    // holds 40 silent connections, opened again as they are ended: they
    // make room among themselves, and the joined connection stays.
    void aJoinedConnectionOutlastsSilentNewcomers()
    {
        QFETCH(bool, fromJoinedAddress);
        const TestDevice host = TestDevice::make();
        const TestDevice joiner = TestDevice::make();
        auto hostManager = makeManager(host);
        auto joinerManager = makeManager(joiner);
        QVERIFY(hostManager && joinerManager && hostManager->start(0) && joinerManager->start(0));
        const quint16 port = hostManager->serverPort();
        ConnectionLog log(hostManager.get());

        PeerConnection *joined = joinerManager->connectToPeer(QHostAddress(QHostAddress::LocalHost), port, host.id);
        QVERIFY(joined);
        QTRY_VERIFY(joined->isSecure());
        QTRY_VERIFY(hostManager->peer(joiner.id));
        const QPointer<PeerConnection> atHost = hostManager->peer(joiner.id);
        QVERIFY(!hostManager->isTrusted(joiner.id));

        constexpr int Silent = 40;
        std::vector<std::unique_ptr<QTcpSocket>> silent(Silent);
        int opened = 0;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < Silent; ++i) {
                if (silent[i] && silent[i]->state() != QAbstractSocket::UnconnectedState)
                    continue;
                silent[i] = std::make_unique<QTcpSocket>();
                QVERIFY(
                    silent[i]->bind(fromJoinedAddress ? QHostAddress(QHostAddress::LocalHost) : loopbackHost(6, i), 0));
                silent[i]->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
                QVERIFY(silent[i]->waitForConnected(10000));
                ++opened;
                // Taken by the host (and room made for it) before the next.
                QTRY_COMPARE(int(log.connections.size()), 1 + opened);
            }
            // Those ended for newer ones close at this end too.
            QTRY_VERIFY(std::count_if(silent.cbegin(), silent.cend(), [](const auto &socket) {
                return socket->state() == QAbstractSocket::ConnectedState;
            }) <= (fromJoinedAddress ? 8 : 32));
        }
        QVERIFY(opened >= Silent + 2 * 8);
        QVERIFY(log.endReasons.count(PeerConnection::EndReason::Dropped) >= opened - 32);
        QVERIFY(atHost && atHost->isSecure());
        QCOMPARE(hostManager->peer(joiner.id), atHost.data());
        QVERIFY(joined->isSecure());
        QCOMPARE(log.closedCount.at(0), 0);
    }

    // A full rank makes room by ending its own connection that has shown
    // no sign of life the longest, never another rank's: strangers end
    // strangers (a stranger naming another board is one), members and
    // trusted peers share their places, a trusted peer ends a member and no
    // one ends a trusted peer. Trust is applied as it changes.
    void aFullRankEndsItsOwnLongestIdle()
    {
        const TestDevice friendOne = TestDevice::make();
        const TestDevice friendTwo = TestDevice::make();
        NetworkManager::Options options;
        options.maxStrangerConnections = 2;
        options.maxMemberConnections = 2;
        options.strangerIdleTimeoutMs = 600000;
        auto manager = makeManager(TestDevice::make(), 9, options);
        QVERIFY(manager && manager->start(0));
        manager->setBoard(Board);
        QStringList trusted;
        manager->setTrustCheck([&trusted](const QString &id) { return trusted.contains(id); });
        const quint16 port = manager->serverPort();

        std::vector<std::unique_ptr<RawPeer>> peers;
        const auto join = [&](const TestDevice &device, const QString &board = QString()) {
            peers.push_back(std::make_unique<RawPeer>(device));
            return authenticate(*peers.back(), port, loopbackHost(7, int(peers.size())), board);
        };
        const auto connected
            = [&](int index) { return peers.at(index)->socket()->state() == QAbstractSocket::ConnectedState; };
        const auto ended = [&](int index) { return peers.at(index)->waitForDisconnect(); };
        // The manager's end of the peer's connection.
        const auto atManager = [&](int index) -> PeerConnection * {
            const QList<PeerConnection *> connections = manager->connections();
            for (PeerConnection *connection : connections) {
                if (connection->address() == loopbackHost(7, index + 1))
                    return connection;
            }
            return nullptr;
        };

        QVERIFY(join(TestDevice::make())); // 0: stranger
        QVERIFY(join(TestDevice::make())); // 1: stranger
        QVERIFY(join(TestDevice::make(), Board)); // 2: member
        QTRY_COMPARE(heldAs(*manager, NetworkManager::Rank::Member), 1);
        QVERIFY(join(TestDevice::make())); // 3: stranger, in place of 0
        QVERIFY(ended(0));
        // 1 shows a sign of life, naming another board: it stays a stranger,
        // and 3 is the one idle longest.
        QVERIFY(atManager(1));
        const quint64 before = atManager(1)->transport().receiveNonce();
        peers.at(1)->sendJson(manifestMessage(QStringLiteral("another board"), 3));
        QTRY_COMPARE(atManager(1)->transport().receiveNonce(), before + 1);
        QCOMPARE(manager->rankOf(atManager(1)), NetworkManager::Rank::Stranger);
        QVERIFY(join(TestDevice::make())); // 4: stranger, in place of 3
        QVERIFY(ended(3));
        QVERIFY(connected(1) && connected(2));
        QCOMPARE(heldAs(*manager, NetworkManager::Rank::Stranger), 2);

        QVERIFY(join(TestDevice::make(), Board)); // 5: member
        QTRY_COMPARE(heldAs(*manager, NetworkManager::Rank::Member), 2);
        trusted.append(friendOne.id);
        QVERIFY(join(friendOne)); // 6: trusted, in place of 2
        QVERIFY(ended(2));
        QVERIFY(join(TestDevice::make(), Board)); // 7: member, in place of 5
        QVERIFY(ended(5));
        trusted.append(friendTwo.id);
        QVERIFY(join(friendTwo)); // 8: trusted, in place of 7
        QVERIFY(ended(7));
        // Only trusted peers hold the members' places: a member is ended
        // itself, as soon as it has named the board (its welcome may go with
        // it).
        join(TestDevice::make(), Board); // 9
        QVERIFY(ended(9));
        QVERIFY(connected(1) && connected(4) && connected(6) && connected(8));
        QCOMPARE(heldAs(*manager, NetworkManager::Rank::Trusted), 2);
        QCOMPARE(manager->peer(friendOne.id)->idleTimeout(), 0);

        // No longer trusted, not a member either: a stranger, timed out when
        // idle, whose place the next stranger can take.
        trusted.removeAll(friendTwo.id);
        manager->reviewTrust();
        QCOMPARE(manager->rankOf(manager->peer(friendTwo.id)), NetworkManager::Rank::Stranger);
        QCOMPARE(manager->peer(friendTwo.id)->idleTimeout(), 600000);
    }

    // Beside 40 silent sockets and 40 idle strangers' connections from five
    // addresses, every new stranger's handshake still completes (the idle
    // ones make room), strangers hold no more than their places, and a
    // member that joins among them stays while they come and go.
    void eachRankHoldsItsOwnPlaces()
    {
        auto manager = makeManager(TestDevice::make());
        QVERIFY(manager && manager->start(0));
        manager->setBoard(Board);
        const quint16 port = manager->serverPort();
        std::vector<std::unique_ptr<QTcpSocket>> silent;
        for (int i = 0; i < 40; ++i) {
            silent.push_back(std::make_unique<QTcpSocket>());
            QVERIFY(silent.back()->bind(loopbackHost(10, i), 0));
            silent.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
            QVERIFY(silent.back()->waitForConnected(10000));
        }
        std::vector<std::unique_ptr<RawPeer>> strangers;
        QVERIFY(strangersConnect(strangers, port, 40, 11));
        QVERIFY(heldAs(*manager, NetworkManager::Rank::Stranger) <= 8);
        for (int i = 0; i < 5; ++i)
            QVERIFY(heldAs(*manager, NetworkManager::Rank::Stranger, loopbackHost(11, i)) <= 4);
        QTRY_VERIFY(heldAs(*manager, NetworkManager::Rank::Newcomer) <= 32);

        RawPeer member(TestDevice::make());
        QVERIFY(authenticate(member, port, loopbackHost(12, 0), Board));
        QTRY_COMPARE(heldAs(*manager, NetworkManager::Rank::Member), 1);
        QVERIFY(strangersConnect(strangers, port, 40, 13));
        QCOMPARE(strangers.back()->socket()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(member.socket()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(heldAs(*manager, NetworkManager::Rank::Member), 1);
        QVERIFY(heldAs(*manager, NetworkManager::Rank::Stranger) <= 8);
    }

    void joinedDevicesOutlastStrangers_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("strangerCount");
        for (const int count : { 32, 40 }) {
            for (const char *event : { "a new joiner", "a joined device staying quiet", "a joiner reconnecting",
                     "a trusted device arriving" }) {
                QTest::addRow("%s beside %d strangers", event, count) << QString::fromLatin1(event) << count;
            }
        }
    }

    // Strangers, each with a key of its own, hold 32 or 40 authenticated
    // connections to the host from five addresses, while a device that
    // joined with the board's link (which the host does not trust) comes,
    // stays quiet past the strangers' idle time-out, reconnects, or sees a
    // trusted device arrive. The joined device stays connected at both ends
    // all the while, and another wave of strangers ends none but strangers.
    void joinedDevicesOutlastStrangers()
    {
        QFETCH(QString, event);
        QFETCH(int, strangerCount);
        const TestDevice host = TestDevice::make();
        const TestDevice joiner = TestDevice::make();
        const TestDevice buddy = TestDevice::make();
        NetworkManager::Options options;
        const bool quiet = event == QLatin1String("a joined device staying quiet");
        options.strangerIdleTimeoutMs = quiet ? 1000 : 600000;
        auto hostManager = makeManager(host, 9, options);
        auto joinerManager = makeManager(joiner);
        auto buddyManager = makeManager(buddy);
        QVERIFY(hostManager && joinerManager && buddyManager);
        QVERIFY(hostManager->start(0) && joinerManager->start(0) && buddyManager->start(0));
        hostManager->setBoard(Board);
        hostManager->setTrustCheck([&buddy](const QString &id) { return id == buddy.id; });
        const quint16 port = hostManager->serverPort();
        const QHostAddress local(QHostAddress::LocalHost);
        std::vector<std::unique_ptr<RawPeer>> strangers;

        QPointer<PeerConnection> joined;
        const auto join = [&] {
            joined = joinerManager->connectToPeer(local, port, host.id, Board);
            return QTest::qWaitFor([&] { return joined && joined->isSecure(); }, VeskTest::TryTimeoutMs);
        };
        if (event != QLatin1String("a new joiner"))
            QVERIFY(join());
        QVERIFY(strangersConnect(strangers, port, strangerCount, 20));

        if (event == QLatin1String("a new joiner")) {
            QVERIFY(join());
        } else if (quiet) {
            // Every stranger, though it came after the joined device, is
            // timed out for being idle; the joined device has been idle
            // longer.
            QTRY_VERIFY(std::all_of(strangers.cbegin(), strangers.cend(),
                [](const auto &stranger) { return stranger->socket()->state() == QAbstractSocket::UnconnectedState; }));
        } else if (event == QLatin1String("a joiner reconnecting")) {
            joined->drop();
            QTRY_VERIFY(!hostManager->peer(joiner.id));
            QVERIFY(join());
        } else {
            PeerConnection *visit = buddyManager->connectToPeer(local, port, host.id);
            QVERIFY(visit);
            QTRY_VERIFY(visit->isSecure());
            QTRY_VERIFY(hostManager->peer(buddy.id));
            QCOMPARE(hostManager->rankOf(hostManager->peer(buddy.id)), NetworkManager::Rank::Trusted);
        }
        QTRY_VERIFY(hostManager->peer(joiner.id)
            && hostManager->rankOf(hostManager->peer(joiner.id)) == NetworkManager::Rank::Member);
        const QPointer<PeerConnection> atHost = hostManager->peer(joiner.id);

        QVERIFY(strangersConnect(strangers, port, strangerCount, 21));
        QVERIFY(atHost && atHost->isSecure());
        QCOMPARE(hostManager->peer(joiner.id), atHost.data());
        QVERIFY(joined && joined->isSecure());
        QVERIFY(heldAs(*hostManager, NetworkManager::Rank::Stranger) <= 8);
        if (event == QLatin1String("a trusted device arriving"))
            QVERIFY(hostManager->peer(buddy.id) && hostManager->peer(buddy.id)->isSecure());
    }

    // The record that comes with message 3 is read before the connection
    // is told secure: a joiner is a member from its first moment (no
    // stranger gives way to it), and one that cannot be read fails the
    // handshake.
    void aRecordBehindMessageThreeIsReadFirst()
    {
        auto manager = makeManager(TestDevice::make());
        QVERIFY(manager && manager->start(0));
        manager->setBoard(Board);
        ConnectionLog log(manager.get());
        QList<NetworkManager::Rank> ranksWhenSecure;
        connect(manager.get(), &NetworkManager::connectionOpened, this, [&](PeerConnection *connection) {
            connect(connection, &PeerConnection::stateChanged, this, [&, connection](PeerConnection::State state) {
                if (state == PeerConnection::Secure)
                    ranksWhenSecure.append(manager->rankOf(connection));
            });
        });

        RawPeer joiner(TestDevice::make());
        QVERIFY(authenticate(joiner, manager->serverPort(), QHostAddress(QHostAddress::LocalHost), Board));
        QTRY_COMPARE(log.states.at(0).last(), int(PeerConnection::ManifestReceived));
        QCOMPARE(ranksWhenSecure, QList<NetworkManager::Rank> { NetworkManager::Rank::Member });

        RawPeer garbled(TestDevice::make());
        QVERIFY(garbled.connectTo(manager->serverPort()));
        const QByteArray third = garbled.initiateUpToThird();
        QByteArray record = garbled.record(manifestMessage(Board, 0));
        record[5] = char(record.at(5) ^ 0x01);
        garbled.write(third + record);
        QVERIFY(garbled.waitForDisconnect());
        QCOMPARE(log.states.at(1), (QList<int> { PeerConnection::Handshaking, PeerConnection::Failed }));
        QCOMPARE(ranksWhenSecure.size(), 1);
    }

    // A dial opened for a board names it in a manifest, its first record,
    // right behind message 3: the open board unless the dial names another.
    void aDialForABoardNamesIt()
    {
        const TestDevice alice = TestDevice::make();
        const TestDevice responder = TestDevice::make();
        auto manager = makeManager(alice);
        QVERIFY(manager && manager->start(0));
        manager->setBoard(Board);

        for (const QString &named : { QString(), QStringLiteral("the link's board") }) {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
            PeerConnection *connection = manager->connectToPeer(
                QHostAddress(QHostAddress::LocalHost), server.serverPort(), responder.id, named);
            QVERIFY(connection);
            QVERIFY(server.waitForNewConnection(10000));
            RawPeer peer(responder, server.nextPendingConnection());
            QVERIFY(peer.noise().readMessage(peer.take(PeerConnection::FirstMessageSize)));
            peer.write(peer.noise().writeMessage(QByteArray()));
            QVERIFY(peer.noise().readMessage(peer.take(PeerConnection::ThirdMessageSize)));
            TransportCipher cipher;
            QVERIFY(cipher.setKeys(peer.noise().sendKey(), peer.noise().receiveKey()));
            QTRY_VERIFY(!peer.received().isEmpty());
            QByteArray plain;
            QVERIFY(cipher.decryptRecord(peer.received(), &plain));
            const std::optional<SyncProtocol::SyncManifest> manifest = PeerConnection::manifestOfMessage(plain);
            QVERIFY(manifest);
            QCOMPARE(manifest->fileId, named.isEmpty() ? Board : named);
            QCOMPARE(manifest->maxSeq, 0);
            QVERIFY(manifest->assets.isEmpty());
        }
    }

    // Outgoing connections are never refused because of incoming ones:
    // with every incoming slot taken by silent sockets, the user's own
    // connection still goes out and completes.
    void outgoingConnectionsIgnoreIncomingLoad()
    {
        const TestDevice host = TestDevice::make();
        NetworkManager::Options options;
        options.maxIncomingConnections = 2;
        auto manager = makeManager(TestDevice::make(), 9, options);
        auto other = makeManager(host);
        QVERIFY(manager && manager->start(0) && other && other->start(0));
        ConnectionLog log(manager.get());
        RawPeer one(TestDevice::make());
        RawPeer two(TestDevice::make());
        QVERIFY(one.connectTo(manager->serverPort(), loopbackHost(2, 0)));
        QVERIFY(two.connectTo(manager->serverPort(), loopbackHost(2, 1)));
        QTRY_COMPARE(log.connections.size(), 2);

        PeerConnection *outgoing
            = manager->connectToPeer(QHostAddress(QHostAddress::LocalHost), other->serverPort(), host.id);
        QVERIFY(outgoing);
        QTRY_VERIFY(outgoing->isSecure());
        QCOMPARE(one.socket()->state(), QAbstractSocket::ConnectedState);
        QCOMPARE(two.socket()->state(), QAbstractSocket::ConnectedState);
    }

    // Held against it: 40 silent sockets and 40 idle secure connections of
    // strangers, each from its own address. The manager still completes a
    // connection to a trusted host and accepts a trusted peer, and the
    // trusted peer keeps its slot when more strangers come.
    void trustedPeersGetThroughUnderLoad()
    {
        const TestDevice self = TestDevice::make();
        const TestDevice host = TestDevice::make();
        const TestDevice buddy = TestDevice::make();
        auto manager = makeManager(self);
        auto hostManager = makeManager(host);
        auto buddyManager = makeManager(buddy);
        QVERIFY(manager && hostManager && buddyManager);
        QVERIFY(manager->start(0) && hostManager->start(0) && buddyManager->start(0));
        manager->setTrustCheck([&](const QString &id) { return id == host.id || id == buddy.id; });
        const quint16 port = manager->serverPort();

        std::vector<std::unique_ptr<QTcpSocket>> silent;
        const auto holdSilentSockets = [&](int block) {
            for (int i = 0; i < 40; ++i) {
                silent.push_back(std::make_unique<QTcpSocket>());
                QVERIFY(silent.back()->bind(loopbackHost(block, i), 0));
                silent.back()->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
                QVERIFY(silent.back()->waitForConnected(10000));
            }
        };
        holdSilentSockets(3);
        // Every stranger completes its handshake; the strangers idle
        // longest make room for the later ones.
        std::vector<std::unique_ptr<RawPeer>> strangers;
        for (int i = 0; i < 40; ++i) {
            strangers.push_back(std::make_unique<RawPeer>(TestDevice::make()));
            QVERIFY(authenticate(*strangers.back(), port, loopbackHost(4, i)));
        }
        QTRY_VERIFY(manager->connections().size() <= 40);

        PeerConnection *joined
            = manager->connectToPeer(QHostAddress(QHostAddress::LocalHost), hostManager->serverPort(), host.id);
        QVERIFY(joined);
        QTRY_VERIFY(joined->isSecure());

        PeerConnection *visit = buddyManager->connectToPeer(QHostAddress(QHostAddress::LocalHost), port, self.id);
        QVERIFY(visit);
        QTRY_VERIFY(visit->isSecure());
        QTRY_VERIFY(manager->peer(buddy.id));
        PeerConnection *accepted = manager->peer(buddy.id);
        QVERIFY(accepted->isIncoming());

        holdSilentSockets(5);
        QTRY_VERIFY(manager->connections().size() <= 42);
        QCOMPARE(manager->peer(buddy.id), accepted);
        QVERIFY(accepted->isSecure());
        QVERIFY(joined->isSecure());
    }

    // A dial of an address where nobody answers costs a socket and no more:
    // the handshake's keys are made only once the other end answers, and
    // the handshake time-out, counted from the dial, ends it all the same.
    void unansweredDialsMakeNoKeys()
    {
        NetworkManager::Options options;
        options.handshakeTimeoutMs = 300;
        auto manager = makeManager(TestDevice::make(), 9, options);
        QVERIFY(manager && manager->start(0));
        UnansweredPort nobody;
        QVERIFY(nobody.isReady());
        const int guardedBefore = GuardedMemory::liveBlocks();

        PeerConnection *dial
            = manager->connectToPeer(QHostAddress(QHostAddress::LocalHost), nobody.port(), TestDevice::make().id);
        QVERIFY(dial);
        QSignalSpy states(dial, &PeerConnection::stateChanged);
        PeerConnection::EndReason reason = PeerConnection::EndReason::None;
        int guardedWhenEnded = -1;
        connect(dial, &PeerConnection::closed, this, [&] {
            reason = dial->endReason();
            guardedWhenEnded = GuardedMemory::liveBlocks();
        });
        QTRY_COMPARE(reason, PeerConnection::EndReason::TimedOut);
        QVERIFY(states.isEmpty()); // never handshaking
        QCOMPARE(guardedWhenEnded, guardedBefore);
        QTRY_VERIFY(manager->connections().isEmpty());
    }

    // A server out of file descriptors cannot accept; it says so, and once
    // descriptors are free again it accepts the connection that waited, and
    // the ones after it. Whether it has accepted before or not.
    void acceptsAgainOnceDescriptorsAreBack_data()
    {
        QTest::addColumn<bool>("acceptedBefore");
        QTest::newRow("first connection") << false;
        QTest::newRow("after a connection") << true;
    }

    void acceptsAgainOnceDescriptorsAreBack()
    {
        QFETCH(bool, acceptedBefore);
        NetworkManager::Options options;
        options.acceptRetryMs = 50;
        auto manager = makeManager(TestDevice::make(), 9, options);
        QVERIFY(manager && manager->start(0));
        ConnectionLog log(manager.get());
        RawPeer earlier(TestDevice::make());
        if (acceptedBefore) {
            QVERIFY(earlier.connectTo(manager->serverPort()));
            QVERIFY(earlier.initiate());
            QCOMPARE(earlier.nextMessage(), Welcome);
        }
        const int before = int(log.connections.size());
        RawPeer waiting(TestDevice::make());
        // Its socket is made now, while there are descriptors to make it.
        QVERIFY(waiting.socket()->bind(QHostAddress(QHostAddress::LocalHost), 0));
        {
            MessageCapture capture;
            DescriptorsExhausted exhausted;
            QVERIFY(exhausted.isFull());
            QVERIFY(waiting.connectTo(manager->serverPort()));
            QTRY_COMPARE(capture.warningCount(QStringLiteral("NetworkManager: cannot accept connections")), 1);
            QCOMPARE(int(log.connections.size()), before);
            exhausted.free();
            QTRY_COMPARE(int(log.connections.size()), before + 1);
            QCOMPARE(capture.warningCount(QStringLiteral("NetworkManager: cannot accept connections")), 1);
        }
        QVERIFY(waiting.initiate());
        QCOMPARE(waiting.nextMessage(), Welcome);
        QCOMPARE(log.states.at(before), Established);

        RawPeer later(TestDevice::make());
        QVERIFY(later.connectTo(manager->serverPort()));
        QVERIFY(later.initiate());
        QCOMPARE(later.nextMessage(), Welcome);
    }

    // Failed and refused connections go: nothing piles up over many tries.
    void nothingPilesUp()
    {
        const TestDevice alice = TestDevice::make();
        auto a = makeManager(alice);
        auto b = makeManager(TestDevice::make());
        QVERIFY(a && b && a->start(0) && b->start(0));
        const int aChildren = int(a->children().size());
        const int bChildren = int(b->children().size());
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
            closedPort = probe.serverPort();
        }

        const QHostAddress local(QHostAddress::LocalHost);
        for (int batch = 0; batch < 10; ++batch) {
            for (int i = 0; i < 20; ++i) {
                // Refused, or answered by bob where alice was expected.
                QVERIFY(a->connectToPeer(local, i % 2 == 0 ? closedPort : b->serverPort(), alice.id));
            }
            QTRY_VERIFY(a->connections().size() <= 5);
        }
        QTRY_VERIFY(a->connections().isEmpty() && b->connections().isEmpty());
        QTRY_COMPARE(int(a->children().size()), aChildren);
        QTRY_COMPARE(int(b->children().size()), bChildren);
    }
};

VESK_TEST_MAIN(NetworkManagerTest)
#include "tst_NetworkManager.moc"
