// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "LoopbackUdp.h"
#include "PeerTestSupport.h"

#include "network/P2PCoordinator.h"
#include "network/TrustedPeerConnector.h"
#include "settings/SettingsManager.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace {

const QString Board = QStringLiteral("3f1c2b9e-8a47-4d6c-9b1e-2a5f7c8d9e01");
const QHostAddress Local(QHostAddress::LocalHost);

const QString SentinelId = QStringLiteral("VESK-SENT-INEL-AAAA");

// The dials a manager makes, with how each ended, and the most open at once
// for each device.
class Dials : public QObject
{
public:
    explicit Dials(NetworkManager *manager)
    {
        connect(manager, &NetworkManager::connectionOpened, this, [this](PeerConnection *connection) {
            if (connection->isIncoming())
                return;
            const int index = int(ports.size());
            const QString device = connection->expectedDeviceId();
            ports.append(connection->port());
            ends.append(PeerConnection::EndReason::None);
            most[device] = qMax(most.value(device), ++open[device]);
            connect(connection, &PeerConnection::closed, this, [this, index, connection, device] {
                ends[index] = connection->endReason();
                --open[device];
            });
        });
    }

    int to(quint16 port) const { return int(ports.count(port)); }

    QList<quint16> ports;
    QList<PeerConnection::EndReason> ends;
    QHash<QString, int> open;
    QHash<QString, int> most;
};

} // namespace

class TrustedPeerConnectorTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;
    std::unique_ptr<P2PCoordinator> m_discovery;
    std::unique_ptr<UdpProbe> m_announcer;
    QDateTime m_now;
    qint64 m_clockMs = 0;

    // Hears the device announce itself at the port (from 127.0.0.1), and
    // waits until the discovery has read it.
    bool hear(const QString &deviceId, quint16 port)
    {
        m_now = m_now.addSecs(1);
        m_announcer->send(
            P2PCoordinator::discoveryDatagram(deviceId, QStringLiteral("Peer"), port), m_discovery->localPort());
        return QTest::qWaitFor(
            [&] {
                const QList<PeerInfo> peers = m_discovery->peers();
                for (const PeerInfo &peer : peers) {
                    if (peer.id == deviceId && peer.lastSeen == m_now)
                        return true;
                }
                return false;
            },
            10000);
    }

    // Announces the device at the port from the address, followed by a
    // device nobody trusts from 127.0.0.1, and waits until the discovery has
    // read that one: the announcement before it has then been read, whatever
    // came of it.
    bool announce(const QString &deviceId, quint16 port, const QHostAddress &from = Local)
    {
        m_now = m_now.addSecs(1);
        if (!sendFrom(from, P2PCoordinator::discoveryDatagram(deviceId, QStringLiteral("Peer"), port),
                m_discovery->localPort()))
            return false;
        m_announcer->send(
            P2PCoordinator::discoveryDatagram(SentinelId, QStringLiteral("Sentinel"), 9), m_discovery->localPort());
        return QTest::qWaitFor(
            [&] {
                const std::optional<PeerInfo> sentinel = m_discovery->peer(SentinelId);
                return sentinel && sentinel->lastSeen == m_now;
            },
            10000);
    }

    TrustedPeerConnector::Options connectorOptions(int retryIntervalMs, bool manualClock)
    {
        TrustedPeerConnector::Options options;
        options.retryIntervalMs = retryIntervalMs;
        options.settings = m_settings.get();
        if (manualClock)
            options.clock = [this] { return m_clockMs; };
        return options;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(CryptoUtils::init()); }

    void init()
    {
        QFile::remove(m_dir.filePath(QStringLiteral("settings.json")));
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
        m_now = QDateTime(QDate(2024, 5, 1), QTime(12, 0));
        m_clockMs = 0;
        P2PCoordinator::Options options;
        options.bindAddress = Local;
        options.bindPort = 0;
        options.broadcastAddress = Local;
        options.broadcastPort = freeUdpPort();
        options.announceIntervalMs = 3600 * 1000;
        options.sweepIntervalMs = 3600 * 1000;
        options.clock = [this] { return m_now; };
        options.localId = [] { return QStringLiteral("VESK-AAAA-BBBB-CCCC"); };
        options.localName = [] { return QStringLiteral("Ada"); };
        options.settings = m_settings.get();
        m_discovery = std::make_unique<P2PCoordinator>(options);
        m_discovery->start(1000);
        QVERIFY(m_discovery->isRunning());
        m_announcer = std::make_unique<UdpProbe>();
    }

    void cleanup()
    {
        m_announcer.reset();
        m_discovery.reset();
        m_settings.reset();
    }

    // One forged announcement naming a trusted device points at an
    // impostor: the dial fails the device check. The real device's next
    // announcement, though only a refresh of the table, connects it.
    void aSpoofedAnnouncementCannotKeepATrustedDeviceAway()
    {
        const TestDevice buddy = TestDevice::make();
        auto self = makeManager(TestDevice::make());
        auto buddyManager = makeManager(buddy);
        auto impostor = makeManager(TestDevice::make());
        QVERIFY(self && buddyManager && impostor);
        QVERIFY(self->start(0) && buddyManager->start(0) && impostor->start(0));
        m_settings->addTrust(Board, buddy.id);
        TrustedPeerConnector connector(self.get(), m_discovery.get(), connectorOptions(5000, true));
        connector.setBoard(Board);
        Dials dials(self.get());

        QVERIFY(hear(buddy.id, impostor->serverPort()));
        QCOMPARE(dials.ports, QList<quint16> { impostor->serverPort() });
        QTRY_COMPARE(dials.ends.at(0), PeerConnection::EndReason::WrongDevice);
        QVERIFY(!self->peer(buddy.id));

        QVERIFY(hear(buddy.id, buddyManager->serverPort()));
        QCOMPARE(dials.to(buddyManager->serverPort()), 1);
        QTRY_VERIFY(self->peer(buddy.id) && self->peer(buddy.id)->isSecure());

        // Connected: further announcements, forged or not, dial nothing.
        m_clockMs += 60000;
        QVERIFY(announce(buddy.id, impostor->serverPort()));
        QVERIFY(announce(buddy.id, buddyManager->serverPort()));
        QCOMPARE(dials.ports.size(), 2);
    }

    // A flood of announcements naming a trusted device, each from an
    // address of its own and pointing at a port that accepts and never
    // answers: every one is tried, but the device never has more than its
    // share of dials at once. Another trusted device is still dialled, and
    // the device itself, announced from where it really is in the middle of
    // the flood, is dialled and connects.
    void forgedAddressesStayWithinTheDialBudget()
    {
        const TestDevice buddy = TestDevice::make();
        const TestDevice pal = TestDevice::make();
        auto self = makeManager(TestDevice::make());
        auto buddyManager = makeManager(buddy);
        auto palManager = makeManager(pal);
        QVERIFY(self && buddyManager && palManager);
        QVERIFY(self->start(0) && buddyManager->start(0) && palManager->start(0));
        QTcpServer silent; // on every loopback address
        QVERIFY(silent.listen(QHostAddress(QHostAddress::AnyIPv4), 0));
        m_settings->addTrust(Board, buddy.id);
        m_settings->addTrust(Board, pal.id);
        TrustedPeerConnector::Options options = connectorOptions(5000, true);
        options.maxDials = 6;
        options.maxDialsPerDevice = 4; // two devices: a share of three each
        TrustedPeerConnector connector(self.get(), m_discovery.get(), options);
        connector.setBoard(Board);
        Dials dials(self.get());

        const auto forge = [&](int n) { return announce(buddy.id, silent.serverPort(), loopbackHost(7, n)); };
        for (int n = 0; n < 40; ++n)
            QVERIFY(forge(n));
        QCOMPARE(dials.to(silent.serverPort()), 40);
        QCOMPARE(dials.most.value(buddy.id), 3);
        QCOMPARE(connector.dialsUnderWay(buddy.id), 3);
        QCOMPARE(self->connections().size(), 3);

        QVERIFY(announce(pal.id, palManager->serverPort()));
        QCOMPARE(dials.to(palManager->serverPort()), 1);
        QTRY_VERIFY(self->peer(pal.id) && self->peer(pal.id)->isSecure());

        // Two more forgeries after it leave the real address its dial.
        QVERIFY(announce(buddy.id, buddyManager->serverPort()));
        QCOMPARE(dials.to(buddyManager->serverPort()), 1);
        QVERIFY(forge(40));
        QVERIFY(forge(41));
        QTRY_VERIFY(self->peer(buddy.id) && self->peer(buddy.id)->isSecure());
        QCOMPARE(dials.most.value(buddy.id), 3);
        QVERIFY(self->connections().size() <= options.maxDials);
        QCOMPARE(connector.dialsUnderWay(), connector.dialsUnderWay(buddy.id));
    }

    // While a device is connected, announcements naming it change nothing:
    // a forged one neither dials nor moves where the discovery last heard
    // the device, so when the connection ends the device is dialled where
    // it really is.
    void announcementsOfAConnectedDeviceChangeNothing()
    {
        const TestDevice self = TestDevice::make();
        const TestDevice buddy = TestDevice::make();
        auto selfManager = makeManager(self);
        auto buddyManager = makeManager(buddy);
        QVERIFY(selfManager && buddyManager && selfManager->start(0) && buddyManager->start(0));
        QTcpServer silent; // on every loopback address
        QVERIFY(silent.listen(QHostAddress(QHostAddress::AnyIPv4), 0));
        m_settings->addTrust(Board, buddy.id);
        TrustedPeerConnector connector(selfManager.get(), m_discovery.get(), connectorOptions(50, false));
        Dials dials(selfManager.get());
        QVERIFY(hear(buddy.id, buddyManager->serverPort())); // no board yet: not dialled
        PeerConnection *visit = buddyManager->connectToPeer(Local, selfManager->serverPort(), self.id);
        QVERIFY(visit);
        QTRY_VERIFY(selfManager->peer(buddy.id));
        connector.setBoard(Board);
        const std::optional<PeerInfo> heard = m_discovery->peer(buddy.id);
        QVERIFY(heard);

        QVERIFY(announce(buddy.id, silent.serverPort(), loopbackHost(8, 0)));
        QVERIFY(dials.ports.isEmpty());
        const std::optional<PeerInfo> afterwards = m_discovery->peer(buddy.id);
        QVERIFY(afterwards);
        QCOMPARE(afterwards->address, heard->address);
        QCOMPARE(afterwards->port, heard->port);
        QCOMPARE(afterwards->lastSeen, heard->lastSeen);

        visit->drop();
        QTRY_COMPARE(dials.to(buddyManager->serverPort()), 1);
        QTRY_VERIFY(selfManager->peer(buddy.id) && selfManager->peer(buddy.id)->isSecure());
        QCOMPARE(dials.to(silent.serverPort()), 0);
    }

    // Only trusted devices are dialled, and one address and port at most
    // once per interval and never while a dial of it is under way.
    void dialsAreRationed()
    {
        const TestDevice buddy = TestDevice::make();
        const TestDevice stranger = TestDevice::make();
        auto self = makeManager(TestDevice::make());
        QVERIFY(self && self->start(0));
        QTcpServer silent; // accepts, and never answers
        QVERIFY(silent.listen(Local, 0));
        quint16 closedPort = 0;
        {
            QTcpServer probe;
            QVERIFY(probe.listen(Local, 0));
            closedPort = probe.serverPort();
        }
        m_settings->addTrust(Board, buddy.id);
        TrustedPeerConnector connector(self.get(), m_discovery.get(), connectorOptions(5000, true));
        connector.setBoard(Board);
        Dials dials(self.get());

        QVERIFY(hear(stranger.id, closedPort));
        QVERIFY(dials.ports.isEmpty());

        QVERIFY(hear(buddy.id, closedPort));
        QCOMPARE(dials.to(closedPort), 1);
        QTRY_COMPARE(dials.ends.at(0), PeerConnection::EndReason::Refused);
        QVERIFY(hear(buddy.id, closedPort));
        QCOMPARE(dials.to(closedPort), 1);
        m_clockMs += 4999;
        QVERIFY(hear(buddy.id, closedPort));
        QCOMPARE(dials.to(closedPort), 1);
        m_clockMs += 1;
        QVERIFY(hear(buddy.id, closedPort));
        QCOMPARE(dials.to(closedPort), 2);

        // A dial still under way holds its address back, however long.
        QVERIFY(hear(buddy.id, silent.serverPort()));
        QCOMPARE(dials.to(silent.serverPort()), 1);
        m_clockMs += 60000;
        QVERIFY(hear(buddy.id, silent.serverPort()));
        QCOMPARE(dials.to(silent.serverPort()), 1);
        QCOMPARE(dials.ends.last(), PeerConnection::EndReason::None);
    }

    // The devices already heard are tried when a board is set, and when the
    // board's trust list gains one of them.
    void heardDevicesAreTriedWhenTrusted()
    {
        const TestDevice buddy = TestDevice::make();
        const TestDevice later = TestDevice::make();
        auto self = makeManager(TestDevice::make());
        auto buddyManager = makeManager(buddy);
        auto laterManager = makeManager(later);
        QVERIFY(self && buddyManager && laterManager);
        QVERIFY(self->start(0) && buddyManager->start(0) && laterManager->start(0));
        m_settings->addTrust(Board, buddy.id);
        TrustedPeerConnector connector(self.get(), m_discovery.get(), connectorOptions(5000, true));
        Dials dials(self.get());

        // No board yet: nobody is trusted.
        QVERIFY(hear(buddy.id, buddyManager->serverPort()));
        QVERIFY(hear(later.id, laterManager->serverPort()));
        QVERIFY(dials.ports.isEmpty());
        QVERIFY(!self->isTrusted(buddy.id));

        connector.setBoard(Board);
        QCOMPARE(dials.ports, QList<quint16> { buddyManager->serverPort() });
        QTRY_VERIFY(self->peer(buddy.id) && self->peer(buddy.id)->isSecure());
        QVERIFY(self->isTrusted(buddy.id));

        // Another board's trust list changes nothing here.
        m_settings->addTrust(QStringLiteral("0b7e4c1a-2d3f-4a5b-8c9d-0e1f2a3b4c5d"), later.id);
        QCOMPARE(dials.ports.size(), 1);
        m_settings->addTrust(Board, later.id);
        QCOMPARE(dials.to(laterManager->serverPort()), 1);
        QTRY_VERIFY(self->peer(later.id) && self->peer(later.id)->isSecure());
        QCOMPARE(dials.ports.size(), 2);
    }

    // A secure connection with a trusted device that ends is dialled again
    // at its address until the device is back; one that never comes back
    // is given up after the allowed tries.
    void droppedConnectionsAreDialledAgain()
    {
        const TestDevice buddy = TestDevice::make();
        auto self = makeManager(TestDevice::make());
        auto buddyManager = makeManager(buddy);
        QVERIFY(self && buddyManager && self->start(0) && buddyManager->start(0));
        const quint16 buddyPort = buddyManager->serverPort();
        TrustedPeerConnector::Options options = connectorOptions(50, false);
        options.maxRedials = 1000;
        auto connector = std::make_unique<TrustedPeerConnector>(self.get(), m_discovery.get(), options);
        connector->setBoard(Board);
        Dials dials(self.get());

        // A connection made by hand (as a join makes it), trusted once secure.
        PeerConnection *joined = self->connectToPeer(Local, buddyPort, buddy.id);
        QVERIFY(joined);
        QTRY_VERIFY(joined->isSecure());
        m_settings->addTrust(Board, buddy.id);

        buddyManager->stop();
        QTRY_VERIFY(dials.ports.size() >= 3); // refused while the buddy is away
        QVERIFY(!self->peer(buddy.id));
        QVERIFY(dials.ends.contains(PeerConnection::EndReason::Refused));
        QVERIFY(buddyManager->setKeyPair(buddy.keys.privateKey, buddy.keys.publicKey));
        QVERIFY(buddyManager->start(buddyPort));
        QTRY_VERIFY(self->peer(buddy.id) && self->peer(buddy.id)->isSecure());
        const int dialsWhenBack = int(dials.ports.size());

        // The buddy goes for good: a few tries, then no more.
        connector.reset();
        options.maxRedials = 3;
        TrustedPeerConnector patient(self.get(), m_discovery.get(), options);
        patient.setBoard(Board);
        buddyManager->stop();
        QTRY_COMPARE(int(dials.ports.size()) - dialsWhenBack, 3);
        QTRY_COMPARE(patient.redialsPending(), 0);
        QCOMPARE(int(dials.ports.size()) - dialsWhenBack, 3);
        for (int i = dialsWhenBack; i < dials.ports.size(); ++i)
            QCOMPARE(dials.ports.at(i), buddyPort);
    }

    // An incoming connection of a trusted device that ends is dialled again
    // where the device was last heard.
    void droppedIncomingConnectionsAreDialledWhereHeard()
    {
        const TestDevice self = TestDevice::make();
        const TestDevice buddy = TestDevice::make();
        auto selfManager = makeManager(self);
        auto buddyManager = makeManager(buddy);
        QVERIFY(selfManager && buddyManager && selfManager->start(0) && buddyManager->start(0));
        m_settings->addTrust(Board, buddy.id);
        TrustedPeerConnector connector(selfManager.get(), m_discovery.get(), connectorOptions(50, false));
        Dials dials(selfManager.get());

        // Heard while no board is set: not dialled, but known.
        QVERIFY(hear(buddy.id, buddyManager->serverPort()));
        PeerConnection *visit = buddyManager->connectToPeer(Local, selfManager->serverPort(), self.id);
        QVERIFY(visit);
        QTRY_VERIFY(selfManager->peer(buddy.id));
        QVERIFY(selfManager->peer(buddy.id)->isIncoming());
        connector.setBoard(Board);
        QVERIFY(dials.ports.isEmpty()); // connected already

        visit->drop();
        QTRY_COMPARE(dials.to(buddyManager->serverPort()), 1);
        QTRY_VERIFY(selfManager->peer(buddy.id) && !selfManager->peer(buddy.id)->isIncoming());
        QVERIFY(selfManager->peer(buddy.id)->isSecure());
    }
};

VESK_TEST_MAIN(TrustedPeerConnectorTest)
#include "tst_TrustedPeerConnector.moc"
