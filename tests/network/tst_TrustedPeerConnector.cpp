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

// An announcement: the device, the port it advertises, where it comes from;
// the datagram sent when one is given (a proof after the fields, say).
struct Announcement
{
    QString deviceId;
    quint16 port = 0;
    QHostAddress from = Local;
    QByteArray datagram = {};
};

// The n-th made-up address of a forger (127.1.0.1 on, any of 127.0.0.0/8
// being loopback): up to 62,500 of them.
QHostAddress madeUpAddress(int n) { return QHostAddress(QStringLiteral("127.1.%1.%2").arg(n / 250).arg(n % 250 + 1)); }

// How forgers name a trusted device, second by second of the test's clock:
// steady forgers at made-up addresses of their own, each announcing once
// every period (starting in the second its number gives, when spread out
// over the period, else all in its first second); one-off made-up
// addresses, new every time;
// and a forger at the device's real address naming another port every
// second. Every forgery carries the device's public key with a signature
// of another key (what a forger can make of a proof).
struct ForgeryPlan
{
    int steady = 0;
    int periodS = 5;
    bool spread = false;
    int oneOffPerSecond = 0;
    bool fromRealAddress = false;
    // The sightings the connector remembers to tell the pace.
    int maxSightings = 65536;
    // How far the device's clock is off the discovery's.
    qint64 deviceClockOffsetMs = 0;
};

// A trusted device of a test that never shows up itself.
QString absentId(int n)
{
    static const QString digits = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    return QStringLiteral("VESK-ABSE-NTAA-AA") + digits.at((n / 32) % 32) + digits.at(n % 32);
}

// Forged announcements of the devices in turn, each from a made-up address
// of its own (in the block of 256) and advertising the port.
QList<Announcement> forgeries(int count, const QStringList &devices, quint16 port, int block)
{
    QList<Announcement> made;
    for (int n = 0; n < count; ++n)
        made.append(Announcement { devices.at(n % devices.size()), port, loopbackHost(block, n) });
    return made;
}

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
            addresses.append(connection->address());
            ends.append(PeerConnection::EndReason::None);
            most[device] = qMax(most.value(device), ++open[device]);
            connect(connection, &PeerConnection::closed, this, [this, index, connection, device] {
                ends[index] = connection->endReason();
                --open[device];
            });
        });
    }

    int to(quint16 port) const { return int(ports.count(port)); }
    int to(const QHostAddress &address, quint16 port) const
    {
        int count = 0;
        for (int i = 0; i < ports.size(); ++i)
            count += ports.at(i) == port && addresses.at(i) == address ? 1 : 0;
        return count;
    }
    // How the last dial of the address and port ended.
    PeerConnection::EndReason lastEnd(const QHostAddress &address, quint16 port) const
    {
        for (qsizetype i = ports.size() - 1; i >= 0; --i) {
            if (ports.at(i) == port && addresses.at(i) == address)
                return ends.at(i);
        }
        return PeerConnection::EndReason::None;
    }

    QList<quint16> ports;
    QList<QHostAddress> addresses;
    QList<PeerConnection::EndReason> ends;
    QHash<QString, int> open;
    QHash<QString, int> most;
};

// A trusted device on loopback, the device under test, a port that accepts
// and never answers, and whom a flood of forgeries names.
struct Flood
{
    TestDevice buddy;
    std::unique_ptr<NetworkManager> self;
    std::unique_ptr<NetworkManager> buddyManager;
    std::unique_ptr<QTcpServer> silent;
    QStringList named;
    TrustedPeerConnector::Options options;
    int share = 4;
    std::unique_ptr<TrustedPeerConnector> connector;
    std::unique_ptr<Dials> dials;

    bool isReady() const
    {
        return connector && self->isListening() && buddyManager->isListening() && silent->isListening();
    }
    quint16 buddyPort() const { return buddyManager->serverPort(); }
    quint16 silentPort() const { return silent->serverPort(); }
    bool buddyConnected() const
    {
        const PeerConnection *connection = self->peer(buddy.id);
        return connection && connection->isSecure();
    }
    // Never more than the share of dials for one device, nor more than the
    // budget in all.
    bool withinBudget() const
    {
        for (auto it = dials->most.cbegin(); it != dials->most.cend(); ++it) {
            if (it.value() > share) {
                qWarning() << it.key() << "had" << it.value() << "dials at once";
                return false;
            }
        }
        return self->connections().size() <= options.maxDials;
    }
};

} // namespace

Q_DECLARE_METATYPE(ForgeryPlan)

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
    quint16 m_batches = 0;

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
            VeskTest::TryTimeoutMs);
    }

    // Announces the device at the port from the address, followed by a
    // device nobody trusts from 127.0.0.1, and waits until the discovery has
    // read that one: the announcement before it has then been read, whatever
    // came of it.
    bool announce(const QString &deviceId, quint16 port, const QHostAddress &from = Local)
    {
        return announceAll({ Announcement { deviceId, port, from } });
    }

    // Sends all the announcements at once, faster than any handshake: the
    // discovery reads them in one turn (up to its 64 a turn). Then waits as
    // announce does.
    bool announceAll(const QList<Announcement> &announcements)
    {
        m_now = m_now.addSecs(1);
        for (const Announcement &announcement : announcements) {
            if (!sendFrom(announcement.from, datagramOf(announcement), m_discovery->localPort()))
                return false;
        }
        m_announcer->send(
            P2PCoordinator::discoveryDatagram(SentinelId, QStringLiteral("Sentinel"), 9), m_discovery->localPort());
        return QTest::qWaitFor(
            [&] {
                const std::optional<PeerInfo> sentinel = m_discovery->peer(SentinelId);
                return sentinel && sentinel->lastSeen == m_now;
            },
            VeskTest::TryTimeoutMs);
    }

    static QByteArray datagramOf(const Announcement &announcement)
    {
        if (!announcement.datagram.isEmpty())
            return announcement.datagram;
        return P2PCoordinator::discoveryDatagram(announcement.deviceId, QStringLiteral("Peer"), announcement.port);
    }

    // The announcement of the device at the port from the address, with a
    // proof signed by the signer at the discovery's present time, read on a
    // clock that far off it.
    Announcement signedAnnouncement(const QString &deviceId, quint16 port, const QHostAddress &from,
        const AnnouncementProof::Signer &signer, qint64 clockOffsetMs = 0) const
    {
        const QByteArray fields = P2PCoordinator::discoveryDatagram(deviceId, QStringLiteral("Peer"), port);
        return Announcement { deviceId, port, from,
            AnnouncementProof::append(fields, signer, m_now.toMSecsSinceEpoch() + clockOffsetMs, from) };
    }

    // Sends the announcements in the present second, a few dozen at a time
    // (the socket's buffer holds no more), each batch followed by one of a
    // device nobody trusts; waits until the discovery has read each batch.
    bool deliver(const QList<Announcement> &announcements)
    {
        constexpr int Batch = 48;
        for (qsizetype first = 0; first < announcements.size(); first += Batch) {
            for (const Announcement &announcement : announcements.mid(first, Batch)) {
                if (!sendFrom(announcement.from, datagramOf(announcement), m_discovery->localPort()))
                    return false;
            }
            // A port of its own for each batch tells that one apart.
            const quint16 mark = ++m_batches;
            m_announcer->send(P2PCoordinator::discoveryDatagram(SentinelId, QStringLiteral("Sentinel"), mark),
                m_discovery->localPort());
            const bool read = QTest::qWaitFor(
                [&] {
                    const std::optional<PeerInfo> sentinel = m_discovery->peer(SentinelId);
                    return sentinel && sentinel->port == mark;
                },
                VeskTest::TryTimeoutMs);
            if (!read)
                return false;
        }
        return true;
    }

    // Both clocks, the discovery's and the connector's, move on together.
    void tick(int ms)
    {
        m_now = m_now.addMSecs(ms);
        m_clockMs += ms;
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

    // The device trusts the buddy and the given number of others that never
    // show up; the flood names the others, or the buddy when there are none.
    // Its connector, with the options adjusted, follows the board.
    Flood makeFlood(
        int othersTrusted, int maxDials = 16, const std::function<void(TrustedPeerConnector::Options &)> &adjust = {})
    {
        Flood flood;
        flood.options = connectorOptions(5000, true);
        flood.options.maxDials = maxDials;
        if (adjust)
            adjust(flood.options);
        flood.buddy = TestDevice::make();
        flood.self = makeManager(TestDevice::make());
        flood.buddyManager = makeManager(flood.buddy);
        flood.silent = std::make_unique<QTcpServer>();
        if (!flood.self || !flood.buddyManager || !flood.self->start(0) || !flood.buddyManager->start(0)
            || !flood.silent->listen(QHostAddress(QHostAddress::AnyIPv4), 0)) // on every loopback address
            return flood;
        m_settings->addTrust(Board, flood.buddy.id);
        for (int n = 0; n < othersTrusted; ++n) {
            m_settings->addTrust(Board, absentId(n));
            flood.named.append(absentId(n));
        }
        if (flood.named.isEmpty())
            flood.named.append(flood.buddy.id);
        flood.share = qMax(1, qMin(flood.options.maxDialsPerDevice, flood.options.maxDials / (othersTrusted + 1)));
        flood.connector = std::make_unique<TrustedPeerConnector>(flood.self.get(), m_discovery.get(), flood.options);
        flood.connector->setBoard(Board);
        flood.dials = std::make_unique<Dials>(flood.self.get());
        return flood;
    }

    // Who the flood names: the trusted device itself (a share of four), or
    // twenty other trusted devices that never show up (a share of one
    // each): the sixteen dials full of theirs, or a budget of one dial that
    // any of them could take.
    static void floodCases()
    {
        QTest::addColumn<int>("othersTrusted");
        QTest::addColumn<int>("maxDials");
        QTest::newRow("naming the device") << 0 << 16;
        QTest::newRow("naming other devices") << 20 << 16;
        QTest::newRow("naming other devices, one dial in all") << 20 << 1;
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
    // answers, one a second: each one is tried once an earlier dial has had
    // its grace, but the device never has more than its share of dials at
    // once. Another trusted device is still dialled, and the device itself,
    // announced from where it really is in the middle of the flood, is
    // dialled and connects.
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
        options.dialGraceMs = 3000;
        TrustedPeerConnector connector(self.get(), m_discovery.get(), options);
        connector.setBoard(Board);
        Dials dials(self.get());

        const auto forge = [&](int n) {
            m_clockMs += 1000;
            return announce(buddy.id, silent.serverPort(), loopbackHost(7, n));
        };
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
        m_clockMs += 1000;
        QVERIFY(announce(buddy.id, buddyManager->serverPort()));
        QCOMPARE(dials.to(buddyManager->serverPort()), 1);
        QVERIFY(forge(40));
        QVERIFY(forge(41));
        QTRY_VERIFY(self->peer(buddy.id) && self->peer(buddy.id)->isSecure());
        QCOMPARE(dials.most.value(buddy.id), 3);
        QVERIFY(self->connections().size() <= options.maxDials);
        QCOMPARE(connector.dialsUnderWay(), connector.dialsUnderWay(buddy.id));
    }

    void theRealDialOutlivesForgeriesThatFollowIt_data() { floodCases(); }

    void provenAnnouncementsOutrankForgeries_data()
    {
        QTest::addColumn<ForgeryPlan>("plan");
        ForgeryPlan paced; // 400 addresses, 80 a second
        paced.steady = 400;
        paced.spread = true;
        QTest::newRow("paced forgers") << paced;
        ForgeryPlan rotating = paced; // 200 a second
        rotating.steady = 1000;
        QTest::newRow("rotation at the pace") << rotating;
        ForgeryPlan slower = rotating; // 100 a second
        slower.periodS = 10;
        QTest::newRow("rotation at two intervals") << slower;
        ForgeryPlan fromReal;
        fromReal.oneOffPerSecond = 60;
        fromReal.fromRealAddress = true;
        QTest::newRow("a forgery from the real address") << fromReal;
        ForgeryPlan beyond;
        beyond.oneOffPerSecond = 40;
        beyond.maxSightings = 64;
        QTest::newRow("beyond the sightings table") << beyond;
        // The device's clock off the discovery's: its proofs prove it all
        // the same.
        ForgeryPlan pacedAhead = paced;
        pacedAhead.deviceClockOffsetMs = 2 * 60 * 1000;
        QTest::newRow("paced forgers, the device's clock 2 min ahead") << pacedAhead;
        ForgeryPlan rotatingBehind = rotating;
        rotatingBehind.deviceClockOffsetMs = -2 * 60 * 1000;
        QTest::newRow("rotation at the pace, the device's clock 2 min behind") << rotatingBehind;
        ForgeryPlan fromRealADayOff = fromReal;
        fromRealADayOff.deviceClockOffsetMs = 24LL * 3600 * 1000;
        QTest::newRow("a forgery from the real address, the device's clock a day ahead") << fromRealADayOff;
    }

    // Forgers imitate the device's pace and address: steady made-up
    // addresses at its pace (a few hundred, or a flood rotating its
    // addresses at one interval or two), a forger at its real address
    // naming another port beside a flood, more made-up addresses between
    // two of its announcements than the connector remembers; the device's
    // clock may be off this one's. They announce for two periods before the
    // device starts, and every second the device announces in, they come
    // first. The device's announcements prove it, theirs cannot: it is
    // dialled by its second announcement at the latest and connects.
    void provenAnnouncementsOutrankForgeries()
    {
        QFETCH(ForgeryPlan, plan);
        const Flood flood = makeFlood(
            0, 16, [&plan](TrustedPeerConnector::Options &options) { options.maxSightings = plan.maxSightings; });
        QVERIFY(flood.isReady());
        const TestDevice &buddy = flood.buddy;
        const quint16 silentPort = flood.silentPort();
        const AnnouncementProof::Signer forged = buddy.forgedSigner();
        int oneOffs = 0;
        const auto forgeriesAt = [&](int second) {
            QList<Announcement> made;
            for (int n = 0; n < plan.steady; ++n) {
                const int start = plan.spread ? n % plan.periodS : 0;
                if ((second - start) % plan.periodS == 0)
                    made.append(signedAnnouncement(buddy.id, silentPort, madeUpAddress(n), forged));
            }
            for (int n = 0; n < plan.oneOffPerSecond; ++n)
                made.append(signedAnnouncement(buddy.id, silentPort, madeUpAddress(plan.steady + oneOffs++), forged));
            if (plan.fromRealAddress)
                made.append(signedAnnouncement(buddy.id, silentPort, Local, forged));
            return made;
        };

        // The device announces in the last second of each interval: twice.
        const int warmUp = 2 * plan.periodS;
        for (int second = 0; second < warmUp + 10; ++second) {
            QList<Announcement> now = forgeriesAt(second);
            const bool devicesTurn = second >= warmUp && second % 5 == 4;
            if (devicesTurn)
                now.append(
                    signedAnnouncement(buddy.id, flood.buddyPort(), Local, buddy.signer(), plan.deviceClockOffsetMs));
            QVERIFY(deliver(now));
            if (flood.dials->to(Local, flood.buddyPort()) > 0)
                break;
            tick(1000);
        }
        QCOMPARE(flood.dials->to(Local, flood.buddyPort()), 1);
        QTRY_VERIFY(flood.buddyConnected());
        QVERIFY(flood.withinBudget());
    }

    // The core dials a device as soon as it is discovered, before its
    // announcement is weighed; the proof that follows raises that dial, and
    // a forgery after the grace does not end it.
    void aDialUnderWayStandsAsItsAddressNowDoes()
    {
        const Flood flood = makeFlood(0, 1);
        QVERIFY(flood.isReady());
        const quint16 silentPort = flood.silentPort(); // the device is slow to answer there
        QVERIFY(flood.connector->dial(flood.buddy.id, Local, silentPort));
        QVERIFY(deliver({ signedAnnouncement(flood.buddy.id, silentPort, Local, flood.buddy.signer()) }));
        QCOMPARE(flood.dials->to(Local, silentPort), 1);

        tick(4000);
        const QHostAddress forger = madeUpAddress(0);
        QVERIFY(deliver({ signedAnnouncement(flood.buddy.id, silentPort, forger, flood.buddy.forgedSigner()) }));
        QCOMPARE(flood.dials->to(forger, silentPort), 0);
        QCOMPARE(flood.dials->lastEnd(Local, silentPort), PeerConnection::EndReason::None);
        QCOMPARE(flood.connector->dialsUnderWay(flood.buddy.id), 1);
    }

    // The device is announced from where it really is, and at once, before
    // its handshake can finish, sixty forgeries from addresses of their
    // own: its dial is not ended for them, and it connects.
    void theRealDialOutlivesForgeriesThatFollowIt()
    {
        QFETCH(int, othersTrusted);
        QFETCH(int, maxDials);
        const Flood flood = makeFlood(othersTrusted, maxDials);
        QVERIFY(flood.isReady());

        QList<Announcement> burst { { flood.buddy.id, flood.buddyPort() } };
        burst += forgeries(60, flood.named, flood.silentPort(), 10);
        QVERIFY(announceAll(burst));
        QCOMPARE(flood.dials->to(flood.buddyPort()), 1);
        QTRY_VERIFY(flood.buddyConnected());
        QCOMPARE(flood.dials->lastEnd(Local, flood.buddyPort()), PeerConnection::EndReason::None);
        QVERIFY(flood.withinBudget());
    }

    void anAddressTheDeviceKeepsAnnouncingFromTakesAPlace_data() { floodCases(); }

    // The flood fills every place the device may have before its first
    // announcement, which therefore finds none. Its next one, an interval
    // later from the same address, comes amid a fresh flood; it ends a
    // made-up address's dial, and the forgeries after it do not end its
    // own.
    void anAddressTheDeviceKeepsAnnouncingFromTakesAPlace()
    {
        QFETCH(int, othersTrusted);
        QFETCH(int, maxDials);
        const Flood flood = makeFlood(othersTrusted, maxDials);
        QVERIFY(flood.isReady());
        const Announcement real { flood.buddy.id, flood.buddyPort() };
        const auto amidFlood = [&](int block) {
            return forgeries(30, flood.named, flood.silentPort(), block) + QList<Announcement> { real }
            + forgeries(30, flood.named, flood.silentPort(), block + 1);
        };

        QVERIFY(announceAll(amidFlood(11)));
        QCOMPARE(flood.dials->to(flood.buddyPort()), 0);
        QVERIFY(flood.connector->dialsUnderWay() > 0);

        m_clockMs += 5000;
        QVERIFY(announceAll(amidFlood(13)));
        QCOMPARE(flood.dials->to(flood.buddyPort()), 1);
        QTRY_VERIFY(flood.buddyConnected());
        QVERIFY(flood.withinBudget());
    }

    // Forgeries that keep announcing from their made-up addresses at the
    // device's own pace stand as well as any announcer; the address the
    // device has connected from stands above them.
    void anAddressTheDeviceConnectedFromOutranksSteadyForgeries()
    {
        const Flood flood = makeFlood(0, 16, [](TrustedPeerConnector::Options &options) { options.maxRedials = 0; });
        QVERIFY(flood.isReady());
        const Dials &dials = *flood.dials;
        const quint16 silentPort = flood.silentPort();
        const Announcement real { flood.buddy.id, flood.buddyPort() };

        QVERIFY(announce(real.deviceId, real.port));
        QTRY_VERIFY(flood.buddyConnected());
        const quint16 port = flood.buddyPort();
        flood.buddyManager->stop();
        QTRY_VERIFY(!flood.self->peer(flood.buddy.id));
        QVERIFY(flood.buddyManager->setKeyPair(flood.buddy.keys.privateKey, flood.buddy.keys.publicKey));
        QVERIFY(flood.buddyManager->start(port));

        const QList<Announcement> steady = forgeries(8, flood.named, silentPort, 15);
        m_clockMs += 60000;
        QVERIFY(announceAll(steady));
        m_clockMs += 5000;
        // Fresh one-off forgeries end the steady ones' first dials, and the
        // steady ones, now at the device's pace, end those.
        QVERIFY(announceAll(forgeries(8, flood.named, silentPort, 16) + steady));
        QCOMPARE(dials.to(loopbackHost(15, 0), silentPort), 2);
        QCOMPARE(dials.to(Local, port), 1);
        // The steady ones' dials have had their grace: they would give way
        // to one another, never to the device's old address.
        m_clockMs += 5000;
        QVERIFY(announceAll(QList<Announcement> { real } + steady + forgeries(30, flood.named, silentPort, 17)));
        QCOMPARE(dials.to(Local, port), 2);
        QTRY_VERIFY(flood.buddyConnected());
        QVERIFY(flood.withinBudget());
    }

    // The device moved on (a new port): a dial of where it connected from
    // finds nobody, and that place then stands above no other, so it cannot
    // end the dial of where the device may be now.
    void aPlaceTheDeviceHasLeftStandsNoMore()
    {
        const Flood flood = makeFlood(0, 1, [](TrustedPeerConnector::Options &options) {
            options.maxRedials = 1;
            options.dialGraceMs = 10000;
        });
        QVERIFY(flood.isReady());
        const Dials &dials = *flood.dials;
        const quint16 left = flood.buddyPort();
        const quint16 silentPort = flood.silentPort();

        QVERIFY(announce(flood.buddy.id, left));
        QTRY_VERIFY(flood.buddyConnected());
        m_clockMs += 5000;
        flood.buddyManager->stop();
        QTRY_COMPARE(dials.to(Local, left), 2); // dialled again at once
        QTRY_COMPARE(dials.lastEnd(Local, left), PeerConnection::EndReason::Refused);

        QVERIFY(announce(flood.buddy.id, silentPort));
        QCOMPARE(dials.to(Local, silentPort), 1);
        m_clockMs += 4000;
        QVERIFY(announce(flood.buddy.id, left));
        QCOMPARE(dials.to(Local, left), 2);
        QCOMPARE(dials.lastEnd(Local, silentPort), PeerConnection::EndReason::None);
    }

    // A dial ended to make room for a newer one was no try of its address:
    // announced again well within the retry interval, it is dialled again.
    void aDialEndedForTheBudgetIsNoTry()
    {
        const TestDevice buddy = TestDevice::make();
        auto self = makeManager(TestDevice::make());
        QVERIFY(self && self->start(0));
        QTcpServer silent; // on every loopback address
        QVERIFY(silent.listen(QHostAddress(QHostAddress::AnyIPv4), 0));
        m_settings->addTrust(Board, buddy.id);
        TrustedPeerConnector::Options options = connectorOptions(5000, true);
        options.maxDialsPerDevice = 2;
        options.dialGraceMs = 1000;
        TrustedPeerConnector connector(self.get(), m_discovery.get(), options);
        connector.setBoard(Board);
        Dials dials(self.get());
        const QHostAddress first = loopbackHost(9, 0);

        QVERIFY(announce(buddy.id, silent.serverPort(), first));
        m_clockMs += 1000;
        QVERIFY(announceAll(forgeries(3, { buddy.id }, silent.serverPort(), 9).mid(1)));
        QTRY_COMPARE(dials.lastEnd(first, silent.serverPort()), PeerConnection::EndReason::Dropped);
        m_clockMs += 1000;
        QVERIFY(announce(buddy.id, silent.serverPort(), first));
        QCOMPARE(dials.to(first, silent.serverPort()), 2);
        QCOMPARE(connector.dialsUnderWay(buddy.id), 2);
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
    // once per interval (give or take the announcing side's coarse timer)
    // and never while a dial of it is under way.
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
        m_clockMs += 2500;
        QVERIFY(hear(buddy.id, closedPort));
        QCOMPARE(dials.to(closedPort), 1);
        // The device's own next announcement, its coarse timer a little early.
        m_clockMs += 2250;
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

        // The buddy has the board open: the dial, which names the board,
        // is a member's there.
        buddyManager->setBoard(Board);
        connector.setBoard(Board);
        QCOMPARE(self->board(), Board);
        QCOMPARE(dials.ports, QList<quint16> { buddyManager->serverPort() });
        QTRY_VERIFY(self->peer(buddy.id) && self->peer(buddy.id)->isSecure());
        QVERIFY(self->isTrusted(buddy.id));
        QTRY_VERIFY(buddyManager->peer(self->deviceId()));
        QTRY_COMPARE(buddyManager->rankOf(buddyManager->peer(self->deviceId())), NetworkManager::Rank::Member);

        // Another board's trust list changes nothing here.
        m_settings->addTrust(QStringLiteral("0b7e4c1a-2d3f-4a5b-8c9d-0e1f2a3b4c5d"), later.id);
        QCOMPARE(dials.ports.size(), 1);
        m_settings->addTrust(Board, later.id);
        QCOMPARE(dials.to(laterManager->serverPort()), 1);
        QTRY_VERIFY(self->peer(later.id) && self->peer(later.id)->isSecure());
        QCOMPARE(dials.ports.size(), 2);
        // No board is open there: the dial is a stranger's.
        QTRY_VERIFY(laterManager->peer(self->deviceId()));
        QCOMPARE(laterManager->rankOf(laterManager->peer(self->deviceId())), NetworkManager::Rank::Stranger);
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

    // A forged announcement moved where the discovery last heard the
    // device before the device connected in: its connection ends, and it is
    // dialled again where it came from, not where the forgery said.
    void droppedIncomingConnectionsAreNotDialledWhereForged()
    {
        const TestDevice self = TestDevice::make();
        const TestDevice buddy = TestDevice::make();
        auto selfManager = makeManager(self);
        auto buddyManager = makeManager(buddy);
        QVERIFY(selfManager && buddyManager && selfManager->start(0) && buddyManager->start(0));
        const quint16 buddyPort = buddyManager->serverPort();
        QTcpServer silent; // on every loopback address
        QVERIFY(silent.listen(QHostAddress(QHostAddress::AnyIPv4), 0));
        m_settings->addTrust(Board, buddy.id);
        // On the test's clock: where the buddy was heard from stays known
        // however long the handshakes below take.
        TrustedPeerConnector connector(selfManager.get(), m_discovery.get(), connectorOptions(50, true));
        connector.setBoard(Board);
        Dials dials(selfManager.get());

        // Heard while it is away (the dial is refused), then forged.
        buddyManager->stop();
        QVERIFY(hear(buddy.id, buddyPort));
        QTRY_COMPARE(dials.lastEnd(Local, buddyPort), PeerConnection::EndReason::Refused);
        const QHostAddress forged = loopbackHost(8, 0);
        QVERIFY(announce(buddy.id, silent.serverPort(), forged));
        QCOMPARE(m_discovery->peer(buddy.id)->address, forged);
        QVERIFY(buddyManager->setKeyPair(buddy.keys.privateKey, buddy.keys.publicKey));
        QVERIFY(buddyManager->start(buddyPort));

        PeerConnection *visit = buddyManager->connectToPeer(Local, selfManager->serverPort(), self.id);
        QVERIFY(visit);
        QTRY_VERIFY(selfManager->peer(buddy.id));
        QVERIFY(selfManager->peer(buddy.id)->isIncoming());
        const int before = int(dials.ports.size());
        m_clockMs += 1000;
        visit->drop();
        QTRY_VERIFY(dials.ports.size() > before);
        QCOMPARE(dials.addresses.at(before), Local);
        QCOMPARE(dials.ports.at(before), buddyPort);
        QTRY_VERIFY(selfManager->peer(buddy.id) && !selfManager->peer(buddy.id)->isIncoming());
        QVERIFY(selfManager->peer(buddy.id)->isSecure());
    }
};

VESK_TEST_MAIN(TrustedPeerConnectorTest)
#include "tst_TrustedPeerConnector.moc"
