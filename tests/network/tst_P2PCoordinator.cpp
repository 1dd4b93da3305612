// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "LoopbackUdp.h"
#include "MessageCapture.h"
#include "PeerTestSupport.h"

#include "network/P2PCoordinator.h"
#include "settings/SettingsManager.h"

#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

// Id the coordinators report as their own through options.localId; a datagram that carries it is
// expected to be dropped rather than read into the table.
const QString OwnId = QStringLiteral("VESK-AAAA-BBBB-CCCC");
// Id of the usual peer; its 19 characters take 38 bytes in a datagram, which sets the offsets the
// datagram rows cut at.
const QString PeerId = QStringLiteral("VESK-ADEF-GHIJ-KLMN");
// Id of the third device that sendFollowedBySentinel announces; once it is in the table, every
// datagram sent earlier from the same socket has been read.
const QString SentinelId = QStringLiteral("VESK-AZZZ-ZZZZ-Z234");
// Alphabet used to build distinct ids for the burst test; it has no 0, 1, 8 or 9, which is where
// the "not base32" row's id differs.
const QString Base32 = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
// One hour in milliseconds; used as the announce and sweep interval so neither timer fires during
// a test, and as a clock offset in proof rows.
constexpr int Hour = 3600 * 1000;
// Fixed start of the fake clock; init resets m_now to it, so lastSeen and proof times can be
// compared exactly rather than approximately.
const QDateTime Start(QDate(2024, 5, 1), QTime(12, 0));
// Address the test's datagrams come from; proofs are made for it.
const QHostAddress Local(QHostAddress::LocalHost);
// A second loopback address: a proof made for Local but sent from here fails the coordinator's
// address check.
const QHostAddress Elsewhere(QStringLiteral("127.0.0.9"));

// Encodes text as QDataStream writes a QString: a 4-byte big-endian byte count, then each UTF-16
// unit high byte first. "Ada" gives 00 00 00 06 and six more bytes; expected datagrams are built
// byte for byte with it.
QByteArray utf16String(const QString &text)
{
    QByteArray out;
    // A count of bytes, not characters: two per UTF-16 unit, so a surrogate pair counts four.
    const quint32 length = quint32(text.size() * 2);
    // Shifts of 24, 16, 8 and 0 write the count most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xFF));
    for (const QChar c : text)
        out.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    return out;
}

// Reads the first argument of the index-th captured emission as a PeerInfo; fits peerDiscovered
// and peerHeard, whose first argument is the peer.
PeerInfo peerAt(const QSignalSpy &spy, int index) { return spy.at(index).at(0).value<PeerInfo>(); }

// The table's entry for the id; an empty record when there is none.
PeerInfo entryOf(const P2PCoordinator &coordinator, const QString &id)
{
    // Scans a snapshot of the table; callers poll this inside QTRY loops until an entry appears or
    // its fields change.
    const QList<PeerInfo> peers = coordinator.peers();
    for (const PeerInfo &peer : peers) {
        if (peer.id == id)
            return peer;
    }
    return {};
}

} // namespace

class TestP2PCoordinator : public QObject
{
    Q_OBJECT

private:
    // Holds settings.json for every test; init deletes the file so no test sees values saved by
    // another.
    QTemporaryDir m_dir;
    // Recreated in init; options() passes its raw pointer, and each coordinator is local to its
    // test, so it ends before init replaces the manager.
    std::unique_ptr<SettingsManager> m_settings;
    // The clock every coordinator reads through options.clock; tests move time by assigning it, so
    // no test has to wait for real seconds to pass.
    QDateTime m_now;
    // Key pair of the device whose announcements are proven; made once and shared by all rows.
    TestDevice m_device;
    // A second key pair, whose signatures are valid but whose key does not belong to m_device's
    // id.
    TestDevice m_other;

    // Binds to localhost, port 0 letting the system choose, and sends announcements to
    // broadcastPort on localhost so a UdpProbe there receives them.
    P2PCoordinator::Options options(quint16 bindPort, quint16 broadcastPort) const
    {
        P2PCoordinator::Options options;
        options.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.bindPort = bindPort;
        options.broadcastAddress = QHostAddress(QHostAddress::LocalHost);
        options.broadcastPort = broadcastPort;
        // Hour-long intervals: within a test only the announcement sent at start goes out unless a
        // test shortens them or calls the slot itself.
        options.announceIntervalMs = Hour;
        options.sweepIntervalMs = Hour;
        // Captures this, not a copy of m_now, so later assignments to m_now are what the
        // coordinator sees.
        options.clock = [this] { return m_now; };
        options.localId = [] { return OwnId; };
        options.localName = [] { return QStringLiteral("Ada"); };
        // The coordinator reads the local-discovery setting from here; followsTheDiscoverySetting
        // shows it reacts when the setting changes.
        options.settings = m_settings.get();
        return options;
    }

    // Sends the datagram and then one of a third device, and waits until
    // that one is in the table: the datagram before it has then been read.
    static void sendFollowedBySentinel(UdpProbe &sender, P2PCoordinator &coordinator, const QByteArray &datagram)
    {
        // Both datagrams go out from the same socket to the same port, so on loopback the sentinel
        // is read after the first one.
        sender.send(datagram, coordinator.localPort());
        // The sentinel's port 9 is nonzero, so it passes the port check that rejects port 0.
        sender.send(
            P2PCoordinator::discoveryDatagram(SentinelId, QStringLiteral("Sentinel"), 9), coordinator.localPort());
        // QTRY_COMPARE keeps the event loop turning until the sentinel is in, failing the test on
        // timeout.
        QTRY_COMPARE(entryOf(coordinator, SentinelId).id, SentinelId);
    }

    // The device's announcement from the given address at the port, with a
    // proof the signer makes for the address and time.
    static QByteArray provenDatagram(const QString &id, quint16 port, const AnnouncementProof::Signer &signer,
        const QHostAddress &madeFor, qint64 timeMs, const QString &name = QStringLiteral("Grace"))
    {
        // Appends a proof to the plain fields; madeFor and timeMs let rows vary the address and
        // time the proof claims, independent of where and when it is sent.
        return AnnouncementProof::append(P2PCoordinator::discoveryDatagram(id, name, port), signer, timeMs, madeFor);
    }

    // Sends the datagram from the address and waits until it is heard:
    // whether it proved its device then.
    static bool proves(P2PCoordinator &coordinator, const QByteArray &datagram, const QHostAddress &from = Local)
    {
        // The spy exists before the send so the emission cannot be missed.
        QSignalSpy heard(&coordinator, &P2PCoordinator::peerHeard);
        // False if the send fails or no peerHeard comes within the timeout, so a datagram the
        // coordinator drops without a word counts as not proving.
        if (!sendFrom(from, datagram, coordinator.localPort())
            || !QTest::qWaitFor([&] { return heard.size() == 1; }, VeskTest::TryTimeoutMs))
            return false;
        // The second argument of peerHeard is whether the datagram proved its device.
        return heard.at(0).at(1).toBool();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The crypto library must be set up before the key pairs are made.
        QVERIFY(CryptoUtils::init());
        m_device = TestDevice::make();
        m_other = TestDevice::make();
    }

    void init()
    {
        // Removed before a manager is built, so each test starts with default settings.
        QFile::remove(m_dir.filePath(QStringLiteral("settings.json")));
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
        // Every test starts at the same clock value.
        m_now = Start;
    }

    void defaults()
    {
        // A default-constructed Options shows the values a coordinator gets when nothing is set.
        const P2PCoordinator::Options defaults;
        QCOMPARE(defaults.bindPort, quint16(45458));
        QCOMPARE(defaults.broadcastPort, quint16(45458));
        QCOMPARE(defaults.broadcastAddress, QHostAddress(QHostAddress::Broadcast));
        QCOMPARE(defaults.announceIntervalMs, 5000);
        QCOMPARE(defaults.sweepIntervalMs, 15000);
        QCOMPARE(defaults.silenceLimitMs, 30000);
        // instance() returns one shared object, which these tests never start.
        QCOMPARE(P2PCoordinator::instance(), P2PCoordinator::instance());
        QVERIFY(!P2PCoordinator::instance()->isRunning());
    }

    void datagramLayout()
    {
        UdpProbe broadcast;
        // Bound to a free port, announcing to the probe.
        P2PCoordinator coordinator(options(0, broadcast.port()));
        MessageCapture capture;
        // 4321 is the TCP port to advertise; the announcement's trailing bytes must carry it.
        coordinator.start(4321);
        QVERIFY(coordinator.isRunning());
        // Exactly one: the announcement sent on start; the hour interval keeps a second from
        // following.
        QTRY_COMPARE(broadcast.received.size(), 1);
        // Expected layout: four marker bytes, the id, the name, then the advertised port as two
        // big-endian bytes.
        const QByteArray expected = QByteArray::fromHex("5032504d") + utf16String(OwnId)
            + utf16String(QStringLiteral("Ada")) + QByteArray::fromHex("10e1");
        QCOMPARE(broadcast.received.first().toHex(), expected.toHex());
        // The static builder gives the same bytes, which lets the other tests build both what they
        // send and what they expect with it.
        QCOMPARE(P2PCoordinator::discoveryDatagram(OwnId, QStringLiteral("Ada"), 4321), expected);
        // The log names the port actually bound, read back from localPort().
        QCOMPARE(capture.lines(),
            QStringList { QStringLiteral("P2P Discovery started on port %1 Advertising TCP: 4321")
                              .arg(coordinator.localPort()) });
    }

    void ownDatagramsAreIgnored()
    {
        // One port for binding and broadcasting, so the coordinator's own announcement arrives at
        // its own socket.
        const quint16 port = freeUdpPort();
        P2PCoordinator coordinator(options(port, port));
        QSignalSpy discovered(&coordinator, &P2PCoordinator::peerDiscovered);
        coordinator.start(1000);
        UdpProbe sender;
        // The own announcement was queued before the sentinel, so it has been read by the time the
        // sentinel is in.
        sendFollowedBySentinel(sender, coordinator, QByteArray());
        // Only the sentinel was discovered: the coordinator's own announcement was not taken as a
        // peer.
        QCOMPARE(discovered.size(), 1);
        QCOMPARE(peerAt(discovered, 0).id, SentinelId);
    }

    void datagramChecks_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("accepted");
        const QString name = QStringLiteral("Grace");
        // Builds a datagram for the id, by default at port 7000, with the name "Grace".
        const auto datagram = [&name](const QString &id, quint16 port = 7000) {
            return P2PCoordinator::discoveryDatagram(id, name, port);
        };
        // 62 bytes: 4 marker, 4 plus 38 for the id, 4 plus 10 for "Grace", 2 for the port.
        const QByteArray valid = datagram(PeerId);

        QTest::newRow("announcement") << valid << true;
        // Bytes after the port are tolerated; this is also what lets a proof follow the fields.
        QTest::newRow("large datagram") << valid + QByteArray(4000, 'x') << true;
        QTest::newRow("other magic") << QByteArray(valid).replace(0, 4, "P2PN") << false;
        QTest::newRow("magic only") << valid.left(4) << false;
        // Drops only the two port bytes.
        QTest::newRow("no port") << valid.left(valid.size() - 2) << false;
        // Drops the port and three bytes of the name, so the name's declared 10 bytes run past the
        // end.
        QTest::newRow("name cut short") << valid.left(valid.size() - 5) << false;
        QTest::newRow("port 0") << datagram(PeerId, 0) << false;
        QTest::newRow("own id") << datagram(OwnId) << false;
        QTest::newRow("user id") << datagram(QStringLiteral("{6f1c2a52-1f6e-4d2b-9c3e-2a7d0b6f9e11}")) << false;
        QTest::newRow("empty id") << datagram(QString()) << false;
        QTest::newRow("lower-case id") << datagram(PeerId.toLower()) << false;
        QTest::newRow("not base32") << datagram(QStringLiteral("VESK-A0B1-C8D9-EEEE")) << false;
        QTest::newRow("invalid marker") << datagram(QStringLiteral("VESK-INVALID")) << false;
        QTest::newRow("id with more") << datagram(PeerId + QLatin1Char(' ')) << false;
        // Keeps the marker, replaces the id's 4-byte length with a value far beyond the datagram's
        // size and keeps the rest from offset 8; the reader must refuse rather than read past the
        // end.
        QTest::newRow("an id's length past the end") << QByteArray::fromHex("5032504d7ffffffe") + valid.mid(8) << false;
        // Offset 46 is 4 marker bytes, 4 length bytes and PeerId's 38; the name's length prefix at
        // 46 to 49 is replaced by a huge value and the rest kept from 50.
        QTest::newRow("a name's length past the end")
            << valid.left(46) + QByteArray::fromHex("7ffffffe") + valid.mid(50) << false;
    }

    void datagramChecks()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, accepted);
        // Broadcasts go to a free port nobody reads; only the coordinator's receiving side matters
        // here.
        P2PCoordinator coordinator(options(0, freeUdpPort()));
        QSignalSpy discovered(&coordinator, &P2PCoordinator::peerDiscovered);
        coordinator.start(1000);
        UdpProbe sender;
        sendFollowedBySentinel(sender, coordinator, datagram);
        // Counts include the sentinel: 2 when the row's datagram was accepted, 1 when only the
        // sentinel was.
        QCOMPARE(discovered.size(), accepted ? 2 : 1);
        QCOMPARE(coordinator.peers().size(), accepted ? 2 : 1);
        if (accepted) {
            // The row's datagram was sent first, so it is the first discovery.
            QCOMPARE(peerAt(discovered, 0).id, PeerId);
            QCOMPARE(peerAt(discovered, 0).name, QStringLiteral("Grace"));
        }
    }

    void firstAndRepeatedDatagrams()
    {
        P2PCoordinator coordinator(options(0, freeUdpPort()));
        QSignalSpy discovered(&coordinator, &P2PCoordinator::peerDiscovered);
        QSignalSpy heard(&coordinator, &P2PCoordinator::peerHeard);
        coordinator.start(1000);
        UdpProbe sender;
        {
            MessageCapture capture;
            sender.send(
                P2PCoordinator::discoveryDatagram(PeerId, QStringLiteral("Grace"), 7000), coordinator.localPort());
            QTRY_COMPARE(discovered.size(), 1);
            const PeerInfo peer = peerAt(discovered, 0);
            QCOMPARE(peer.id, PeerId);
            QCOMPARE(peer.name, QStringLiteral("Grace"));
            // The entry's address is the datagram's source, not anything the datagram says.
            QCOMPARE(peer.address, QHostAddress(QHostAddress::LocalHost));
            QCOMPARE(peer.port, quint16(7000));
            // lastSeen comes from the options clock, which is why it equals m_now exactly.
            QCOMPARE(peer.lastSeen, m_now);
            // Only a first sighting is logged.
            QCOMPARE(capture.lines(), QStringList { QStringLiteral("Peer discovered: \"Grace\" at \"127.0.0.1\"") });
            // peerHeard is emitted together with peerDiscovered for a new peer.
            QCOMPARE(heard.size(), 1);
            QCOMPARE(peerAt(heard, 0).port, quint16(7000));
        }

        // A repeat refreshes the entry, quietly.
        m_now = m_now.addSecs(20);
        MessageCapture capture;
        // A second socket, so the repeat arrives from another source port; the table still holds
        // one entry for the id.
        UdpProbe otherSocket;
        otherSocket.send(
            P2PCoordinator::discoveryDatagram(PeerId, QStringLiteral("Grace H."), 7001), coordinator.localPort());
        // Waiting for the new port shows the repeat has been read.
        QTRY_COMPARE(coordinator.peers().first().port, quint16(7001));
        const PeerInfo peer = coordinator.peers().first();
        QCOMPARE(peer.name, QStringLiteral("Grace H."));
        QCOMPARE(peer.lastSeen, m_now);
        QCOMPARE(coordinator.peers().size(), 1);
        // No second discovery for a known id.
        QCOMPARE(discovered.size(), 1);
        // A refresh logs nothing.
        QVERIFY(capture.lines().isEmpty());
        // Every datagram is told as heard, with what it said.
        QCOMPARE(heard.size(), 2);
        QCOMPARE(peerAt(heard, 1).port, quint16(7001));
        QCOMPARE(peerAt(heard, 1).lastSeen, m_now);
    }

    void sweepDropsSilentPeers()
    {
        P2PCoordinator coordinator(options(0, freeUdpPort()));
        QSignalSpy discovered(&coordinator, &P2PCoordinator::peerDiscovered);
        QSignalSpy lost(&coordinator, &P2PCoordinator::peerLost);
        coordinator.start(1000);
        UdpProbe sender;
        // Times below are taken from this instant, when PeerId is heard.
        const QDateTime start = m_now;
        sender.send(P2PCoordinator::discoveryDatagram(PeerId, QStringLiteral("Grace"), 7000), coordinator.localPort());
        QTRY_COMPARE(coordinator.peers().size(), 1);
        m_now = start.addSecs(20);
        // The sentinel is heard at 20 s, so it stays through both sweeps below.
        sendFollowedBySentinel(sender, coordinator, QByteArray());

        // cleanStalePeers is invoked through the meta-object system so the sweep runs at a clock
        // value the test picks; invokeMethod returns false if no such invokable exists.
        const auto sweep = [&coordinator] { QVERIFY(QMetaObject::invokeMethod(&coordinator, "cleanStalePeers")); };
        // Silent for exactly 30 s: kept.
        m_now = start.addSecs(30);
        // 30 s equals the default silence limit of 30000 ms, and the entry stays: the limit is
        // exceeded only by more.
        sweep();
        QCOMPARE(lost.size(), 0);
        QCOMPARE(coordinator.peers().size(), 2);

        MessageCapture capture;
        // One millisecond past the limit drops PeerId; the sentinel has been silent only 10.001 s.
        m_now = start.addMSecs(30001);
        sweep();
        QCOMPARE(lost.size(), 1);
        // peerLost carries the id as its first argument.
        QCOMPARE(lost.first().first().toString(), PeerId);
        QCOMPARE(capture.lines(), QStringList { QStringLiteral("Peer lost (timeout): \"%1\"").arg(PeerId) });
        // Only the sentinel is left.
        QCOMPARE(coordinator.peers().size(), 1);
        QCOMPARE(coordinator.peers().first().id, SentinelId);

        // Heard again, it is discovered anew.
        sender.send(P2PCoordinator::discoveryDatagram(PeerId, QStringLiteral("Grace"), 7000), coordinator.localPort());
        // Three discoveries: PeerId, the sentinel, then PeerId again, taken as new after its
        // removal.
        QTRY_COMPARE(discovered.size(), 3);
        QCOMPARE(peerAt(discovered, 2).id, PeerId);
    }

    void sweepTimerRuns()
    {
        P2PCoordinator::Options fast = options(0, freeUdpPort());
        // Sweeps every 20 ms, so the timer itself does the removal.
        fast.sweepIntervalMs = 20;
        P2PCoordinator coordinator(fast);
        QSignalSpy lost(&coordinator, &P2PCoordinator::peerLost);
        coordinator.start(1000);
        UdpProbe sender;
        sendFollowedBySentinel(sender, coordinator, QByteArray());
        // 31 s past the sentinel's lastSeen is over the 30 s limit; the next timed sweep drops it.
        m_now = m_now.addSecs(31);
        QTRY_COMPARE(lost.size(), 1);
        // The sentinel was the only entry.
        QVERIFY(coordinator.peers().isEmpty());
    }

    // A full table makes room: a newcomer takes the place of the untrusted
    // peer heard least recently; trusted peers stay. When only trusted ones
    // are left, an untrusted newcomer waits for a sweep and a trusted one
    // takes the place of the peer heard least recently.
    void fullTableMakesRoomForNewcomers()
    {
        const QString trustedOne = QStringLiteral("VESK-TTTT-TTTT-TTT2");
        const QString trustedTwo = QStringLiteral("VESK-TTTT-TTTT-TTT3");
        const QString trustedThree = QStringLiteral("VESK-TTTT-TTTT-TTT4");
        const QStringList ids { QStringLiteral("VESK-AAAA-AAAA-AAA2"), QStringLiteral("VESK-AAAA-AAAA-AAA3"),
            QStringLiteral("VESK-AAAA-AAAA-AAA4"), QStringLiteral("VESK-AAAA-AAAA-AAA5") };
        P2PCoordinator::Options small = options(0, freeUdpPort());
        // Room for two peers.
        small.maxPeers = 2;
        P2PCoordinator coordinator(small);
        // Ids with this prefix count as trusted.
        coordinator.setTrustCheck([&](const QString &id) { return id.startsWith(QStringLiteral("VESK-TTTT")); });
        QSignalSpy lost(&coordinator, &P2PCoordinator::peerLost);
        coordinator.start(1000);
        UdpProbe sender;
        // Each hearing moves the clock 1 s, so every entry gets its own lastSeen and waiting for
        // lastSeen == m_now confirms this datagram was applied; false after 10 s.
        const auto hear = [&](const QString &id) {
            m_now = m_now.addSecs(1);
            sender.send(P2PCoordinator::discoveryDatagram(id, id, 7000), coordinator.localPort());
            return QTest::qWaitFor([&] { return entryOf(coordinator, id).lastSeen == m_now; }, 10000);
        };
        // Ids in the order peers() gives; the expectations show a newcomer placed after the
        // entries that stay.
        const auto ids_in_table = [&coordinator] {
            QStringList in;
            for (const PeerInfo &peer : coordinator.peers())
                in.append(peer.id);
            return in;
        };

        QVERIFY(hear(ids[0]));
        QVERIFY(hear(ids[1]));
        // Heard at 1 s, 2 s and 3 s: ids[0], ids[1], ids[0]; ids[1] is now the oldest.
        QVERIFY(hear(ids[0])); // refreshed: ids[1] is now heard least recently
        // ids[2] at 4 s replaces ids[1], which is reported lost.
        QVERIFY(hear(ids[2]));
        // The two left, in table order.
        QCOMPARE(ids_in_table(), (QStringList { ids[0], ids[2] }));
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.at(0).at(0).toString(), ids[1]);

        // trustedOne replaces ids[0], heard at 3 s, older than ids[2] at 4 s.
        QVERIFY(hear(trustedOne));
        QCOMPARE(ids_in_table(), (QStringList { ids[2], trustedOne }));
        // Strangers come and go; the trusted peer stays.
        for (const QString &id : ids)
            QVERIFY(hear(id));
        // Each untrusted newcomer replaces the one untrusted entry: ids[0] takes ids[2]'s place,
        // then ids[1], ids[2] and ids[3] in turn.
        QCOMPARE(ids_in_table(), (QStringList { trustedOne, ids[3] }));

        // trustedTwo replaces ids[3]; only trusted peers remain.
        QVERIFY(hear(trustedTwo));
        QCOMPARE(ids_in_table(), (QStringList { trustedOne, trustedTwo }));
        {
            MessageCapture capture;
            // Two untrusted newcomers, sent without waiting, to a table holding only trusted
            // peers.
            sender.send(P2PCoordinator::discoveryDatagram(ids[0], ids[0], 7000), coordinator.localPort());
            sender.send(P2PCoordinator::discoveryDatagram(ids[1], ids[1], 7000), coordinator.localPort());
            // Hearing trustedOne after them from the same socket shows both were read; the refresh
            // also leaves trustedTwo heard least recently.
            QVERIFY(hear(trustedOne));
            // Two refused datagrams, one warning: the warning is not given for each.
            QCOMPARE(capture.warningCount(QStringLiteral("P2P Discovery: peer table full")), 1);
        }
        // The refused newcomers did not displace anyone.
        QCOMPARE(ids_in_table(), (QStringList { trustedOne, trustedTwo }));
        QVERIFY(hear(trustedThree)); // trustedTwo was heard least recently
        QCOMPARE(ids_in_table(), (QStringList { trustedOne, trustedThree }));
    }

    // Hundreds of made-up devices announced again and again, as many as the
    // table holds and more, never keep a trusted device out.
    void aFloodCannotKeepATrustedDeviceOut()
    {
        // Only this id is trusted; the table keeps the default size, which fills at 256.
        const QString trusted = QStringLiteral("VESK-TTTT-TTTT-TTT2");
        P2PCoordinator coordinator(options(0, freeUdpPort()));
        coordinator.setTrustCheck([&](const QString &id) { return id == trusted; });
        coordinator.start(1000);
        UdpProbe sender;
        // Builds a distinct id from n with three base32 digits for n/1024, n/32 and n%32; n = 33
        // gives A, B, B and so "VESK-FAKE-ABBA-AAAA".
        const auto fake = [](int n) {
            const QString digits = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
            QString id = QStringLiteral("VESK-FAKE-");
            id += digits.at((n / 1024) % 32);
            id += digits.at((n / 32) % 32);
            id += digits.at(n % 32);
            id += QStringLiteral("A-AAAA");
            return id;
        };
        // Two rounds: the second re-announces every fake while the trusted device is already in
        // the table.
        for (int round = 0; round < 2; ++round) {
            // A new second per round, so a fake's lastSeen shows which round it was heard in.
            m_now = m_now.addSecs(1);
            // In batches, so that no datagram is lost to a full socket buffer.
            for (int n = 0; n < 300; ++n) {
                sender.send(
                    P2PCoordinator::discoveryDatagram(fake(n), QStringLiteral("x"), 7000), coordinator.localPort());
                // Every fiftieth fake is awaited; being the newest heard, it has a place even in a
                // full table.
                if (n % 50 == 49)
                    QTRY_COMPARE(entryOf(coordinator, fake(n)).lastSeen, m_now);
            }
            // 300 sent, 256 kept: later fakes took the places of earlier ones.
            QCOMPARE(coordinator.peers().size(), 256);
            // The trusted device is heard a second after the fakes.
            m_now = m_now.addSecs(1);
            sender.send(
                P2PCoordinator::discoveryDatagram(trusted, QStringLiteral("Ada"), 7000), coordinator.localPort());
            // It gets in: in the first round by taking a fake's place, in the second by having
            // stayed through 300 fakes.
            QTRY_COMPARE(entryOf(coordinator, trusted).lastSeen, m_now);
        }
        // The trusted device counts among the 256.
        QCOMPARE(coordinator.peers().size(), 256);
    }

    // A burst of datagrams is read a few at a time, one batch per turn of
    // the event loop, so that whatever else waits (a key press) gets its
    // turn in between; nothing of a burst the socket holds is lost.
    void aBurstIsReadInBoundedTurns()
    {
        P2PCoordinator::Options bounded = options(0, freeUdpPort());
        // At most 8 datagrams read in one turn.
        bounded.maxDatagramsPerTurn = 8;
        P2PCoordinator coordinator(bounded);
        QSignalSpy discovered(&coordinator, &P2PCoordinator::peerDiscovered);
        coordinator.start(1000);
        // Fires once in every turn of the event loop.
        QList<qsizetype> seenAtTurn;
        QTimer turns;
        turns.setInterval(0);
        // Records the discovery count each turn; the differences between samples are what was read
        // between two turns.
        connect(&turns, &QTimer::timeout, this, [&] { seenAtTurn.append(discovered.size()); });
        turns.start();

        UdpProbe sender;
        constexpr int Burst = 80;
        for (int n = 0; n < Burst; ++n) {
            // Ids differ in their last two characters: n = 40 gives "B" and "I".
            const QString id = QStringLiteral("VESK-BRST-AAAA-AA") + Base32.at(n / 32) + Base32.at(n % 32);
            sender.send(P2PCoordinator::discoveryDatagram(id, QStringLiteral("x"), 7000), coordinator.localPort());
        }
        // All 80 are read in the end.
        QTRY_COMPARE(discovered.size(), Burst);
        turns.stop();
        // The first sample counts what was read before the first tick.
        qsizetype most = seenAtTurn.isEmpty() ? 0 : seenAtTurn.first();
        for (qsizetype i = 1; i < seenAtTurn.size(); ++i)
            most = qMax(most, seenAtTurn.at(i) - seenAtTurn.at(i - 1));
        QVERIFY2(most <= 8, qPrintable(QStringLiteral("%1 datagrams read in one turn").arg(most)));
        // No datagram of the burst was lost.
        QCOMPARE(coordinator.peers().size(), Burst);
    }

    // A device this one is connected with is left alone: what is announced
    // in its name is not read into the table, and the sweep keeps it.
    void connectedDevicesAreLeftAlone()
    {
        P2PCoordinator coordinator(options(0, freeUdpPort()));
        QStringList connected;
        // The test changes this list to move PeerId in and out of being connected.
        coordinator.setConnectedCheck([&connected](const QString &id) { return connected.contains(id); });
        QSignalSpy heard(&coordinator, &P2PCoordinator::peerHeard);
        QSignalSpy lost(&coordinator, &P2PCoordinator::peerLost);
        coordinator.start(1000);
        UdpProbe sender;
        const QDateTime start = m_now;
        sender.send(P2PCoordinator::discoveryDatagram(PeerId, QStringLiteral("Grace"), 7000), coordinator.localPort());
        // Heard once before it counts as connected.
        QTRY_COMPARE(heard.size(), 1);

        // From here on PeerId counts as connected.
        connected.append(PeerId);
        m_now = start.addSecs(10);
        // A different name and port for the same id; the entry must not take them.
        sendFollowedBySentinel(
            sender, coordinator, P2PCoordinator::discoveryDatagram(PeerId, QStringLiteral("Mallory"), 6666));
        QCOMPARE(heard.size(), 2); // the sentinel only
        const PeerInfo kept = entryOf(coordinator, PeerId);
        QCOMPARE(kept.name, QStringLiteral("Grace"));
        QCOMPARE(kept.port, quint16(7000));
        // lastSeen was not refreshed either.
        QCOMPARE(kept.lastSeen, start);

        // At 60 s the sentinel, heard at 10 s, has been silent 50 s; PeerId has been silent 60 s.
        m_now = start.addSecs(60);
        QVERIFY(QMetaObject::invokeMethod(&coordinator, "cleanStalePeers"));
        QCOMPARE(lost.size(), 1);
        QCOMPARE(lost.at(0).at(0).toString(), SentinelId);
        // The connected entry survives its silence.
        QCOMPARE(entryOf(coordinator, PeerId).id, PeerId);

        // No longer connected: silent, and gone at the next sweep.
        connected.clear();
        // The clock is unchanged: with no connection, 60 s of silence now removes PeerId.
        QVERIFY(QMetaObject::invokeMethod(&coordinator, "cleanStalePeers"));
        QCOMPARE(lost.size(), 2);
        QCOMPARE(lost.at(1).at(0).toString(), PeerId);
    }

    void aSignerProvesTheAnnouncements_data()
    {
        QTest::addColumn<QHostAddress>("bindAddress");
        // The socket has one address to make the proof for.
        QTest::newRow("bound to its address") << Local;
        // Bound to any address, the proof must be made for the address the route to the receiver
        // takes, here localhost.
        QTest::newRow("bound to every address") << QHostAddress(QHostAddress::AnyIPv4);
    }

    // With a signer, the announcement carries the device's proof after the
    // fields, made for the address the datagram leaves from (the socket's
    // own, or the one the route to the receiver takes). A reader that knows
    // only the fields reads them as before.
    void aSignerProvesTheAnnouncements()
    {
        QFETCH(QHostAddress, bindAddress);
        UdpProbe broadcast;
        P2PCoordinator::Options signing = options(0, broadcast.port());
        signing.bindAddress = bindAddress;
        // The announced id is m_device's, so the proof's key matches it.
        signing.localId = [this] { return m_device.id; };
        P2PCoordinator coordinator(signing);
        // The signer is set before start, so the first announcement carries a proof.
        coordinator.setSigner(m_device.signer());
        coordinator.start(4321);
        QTRY_COMPARE(broadcast.received.size(), 1);
        const QByteArray datagram = broadcast.received.first();

        const QByteArray fields = P2PCoordinator::discoveryDatagram(m_device.id, QStringLiteral("Ada"), 4321);
        // Something follows the fields.
        QVERIFY(datagram.size() > fields.size());
        QCOMPARE(datagram.left(fields.size()).toHex(), fields.toHex());
        // Reads the fields as a reader that knows nothing of proofs would.
        QDataStream in(datagram);
        quint32 magic = 0;
        QString id;
        QString name;
        quint16 port = 0;
        in >> magic >> id >> name >> port;
        // Ok status: the fields parse regardless of the proof bytes after them.
        QCOMPARE(in.status(), QDataStream::Ok);
        QCOMPARE(magic, P2PCoordinator::Magic);
        QCOMPARE(id, m_device.id);
        QCOMPARE(name, QStringLiteral("Ada"));
        QCOMPARE(port, quint16(4321));

        // The proof is read from right after the fields.
        const std::optional<AnnouncementProof> proof = AnnouncementProof::read(datagram, fields.size());
        QVERIFY(proof);
        QCOMPARE(proof->publicKey, m_device.keys.publicKey);
        QCOMPARE(proof->deviceId(), m_device.id);
        // The proof's time is the options clock at sending.
        QCOMPARE(proof->timeMs, Start.toMSecsSinceEpoch());
        QVERIFY(proof->isFrom(Local));
        QVERIFY(!proof->isFrom(Elsewhere));
        QVERIFY(proof->signatureHolds());
        // What was signed is exactly the fields.
        QCOMPARE(proof->announcement, fields);

        // Once the signer can no longer sign, the fields go alone.
        coordinator.setSigner(AnnouncementProof::Signer { m_device.keys.publicKey, {} });
        // Sends at once, since the timer would wait an hour.
        QVERIFY(QMetaObject::invokeMethod(&coordinator, "sendDiscoveryPacket"));
        QTRY_COMPARE(broadcast.received.size(), 2);
        QCOMPARE(broadcast.received.last(), fields);
    }

    void proofsOfTrustedDevices_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<QHostAddress>("from");
        QTest::addColumn<bool>("trusted");
        QTest::addColumn<bool>("proven");
        QTest::addColumn<int>("checks");

        const QString id = m_device.id;
        // Start in milliseconds, the coordinator's clock when each row runs.
        const qint64 now = Start.toMSecsSinceEpoch();
        const AnnouncementProof::Signer signer = m_device.signer();
        const QByteArray proven = provenDatagram(id, 7000, signer, Local, now);
        const QByteArray fields = P2PCoordinator::discoveryDatagram(id, QStringLiteral("Grace"), 7000);
        // The proof bytes alone, to be grafted onto other fields.
        const QByteArray proofBlock = proven.mid(fields.size());

        // The last column counts signature checks the coordinator's verifier performs for this one
        // datagram.
        QTest::newRow("the device's proof") << proven << Local << true << true << 1;
        // No proof: heard, not proven, nothing to check.
        QTest::newRow("no proof") << fields << Local << true << false << 0;
        // Sent from an address other than the one the proof names: refused before any check.
        QTest::newRow("a copy sent from another address") << proven << Elsewhere << true << false << 0;
        // The device's first proof: its clock may say anything.
        QTest::newRow("made a day ago") << provenDatagram(id, 7000, signer, Local, now - 24 * Hour) << Local << true
                                        << true << 1;
        QTest::newRow("a day ahead") << provenDatagram(id, 7000, signer, Local, now + 24 * Hour) << Local << true
                                     << true << 1;
        // A key that does not belong to the id is refused without a check.
        QTest::newRow("another device's key")
            << provenDatagram(id, 7000, m_other.signer(), Local, now) << Local << true << false << 0;
        // Key matches the id but the signature does not hold: one check spent.
        QTest::newRow("the device's key, another signature")
            << provenDatagram(id, 7000, m_device.forgedSigner(), Local, now) << Local << true << false << 1;
        // The port changed after signing: the check runs and fails.
        QTest::newRow("another port than signed")
            << P2PCoordinator::discoveryDatagram(id, QStringLiteral("Grace"), 7001) + proofBlock << Local << true
            << false << 1;
        QTest::newRow("another name than signed")
            << P2PCoordinator::discoveryDatagram(id, QStringLiteral("Grape"), 7000) + proofBlock << Local << true
            << false << 1;
        // Cut short, the proof cannot be read, so no check runs.
        QTest::newRow("a proof cut short") << proven.chopped(1) << Local << true << false << 0;
        // An untrusted device's proof is never checked.
        QTest::newRow("a proof of a device not trusted") << proven << Local << false << false << 0;
    }

    // An announcement proves its device only with the device's own key,
    // a signature that holds over what it says, from the address the proof
    // was made for; only trusted devices' proofs are checked, and the cheap
    // checks come first.
    void proofsOfTrustedDevices()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(QHostAddress, from);
        QFETCH(bool, trusted);
        QFETCH(bool, proven);
        QFETCH(int, checks);
        P2PCoordinator coordinator(options(0, freeUdpPort()));
        const QString id = m_device.id;
        // Trusted only when the row says so and the id is the device's.
        coordinator.setTrustCheck([trusted, id](const QString &named) { return trusted && named == id; });
        coordinator.start(1000);
        // from picks the datagram's source address.
        QCOMPARE(proves(coordinator, datagram, from), proven);
        // checks() counts the signature verifications the datagram cost.
        QCOMPARE(coordinator.verifier().checks(), qint64(checks));
    }

    void proofsWhateverTheClocks_data()
    {
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<bool>("replayed");
        // How far the device's clock is off the coordinator's.
        const QList<QPair<const char *, qint64>> offsets { { "the same clock", 0 }, { "50 s ahead", 50000 },
            { "2 min ahead", 120000 }, { "2 min behind", -120000 }, { "a day ahead", 24LL * Hour } };
        for (const auto &offset : offsets) {
            QTest::addRow("%s, fresh", offset.first) << offset.second << false;
            QTest::addRow("%s, replayed", offset.first) << offset.second << true;
        }
    }

    // The device's clock is off this one's by the offset. Its announcements
    // prove it one after another, each one checked; a copy of one of its
    // proofs, sent again from its own address once the device has proved a
    // later one (or the last one again, after the interval), proves
    // nothing and costs no check.
    void proofsWhateverTheClocks()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, replayed);
        P2PCoordinator::Options paced = options(0, freeUdpPort());
        // The 5 s interval matches the 5 s steps below.
        paced.announceIntervalMs = 5000;
        P2PCoordinator coordinator(paced);
        const QString id = m_device.id;
        coordinator.setTrustCheck([id](const QString &named) { return named == id; });
        coordinator.start(1000);
        // The device's clock reading when the coordinator's reads Start.
        const qint64 deviceStart = Start.toMSecsSinceEpoch() + offsetMs;
        const auto announcement
            = [&](qint64 deviceMs) { return provenDatagram(id, 7000, m_device.signer(), Local, deviceMs); };

        // The first proof is accepted whatever the offset.
        QVERIFY(proves(coordinator, announcement(deviceStart)));
        m_now = m_now.addSecs(5);
        // A proof 5 s later, 5 s later on both clocks; two checks so far.
        QVERIFY(proves(coordinator, announcement(deviceStart + 5000)));
        QCOMPARE(coordinator.verifier().checks(), qint64(2));
        m_now = m_now.addSecs(5);
        if (replayed) {
            // A copy of the first, older than the device's last proof: refused, no check.
            QVERIFY(!proves(coordinator, announcement(deviceStart)));
            // A copy of the last, 5 s after it was proven: refused, no check.
            QVERIFY(!proves(coordinator, announcement(deviceStart + 5000)));
            QCOMPARE(coordinator.verifier().checks(), qint64(2));
        } else {
            // A later proof is accepted, costing a third check.
            QVERIFY(proves(coordinator, announcement(deviceStart + 10000)));
            QCOMPARE(coordinator.verifier().checks(), qint64(3));
        }
    }

    // Only a proof that holds moves the device's last proof on: forgeries
    // dated far ahead change nothing for it. A device whose clock was set
    // back after a proof proves itself again once its clock passes that
    // proof's time.
    void aProofMustFollowTheDevicesLast()
    {
        P2PCoordinator::Options paced = options(0, freeUdpPort());
        paced.announceIntervalMs = 5000;
        P2PCoordinator coordinator(paced);
        const QString id = m_device.id;
        coordinator.setTrustCheck([id](const QString &named) { return named == id; });
        coordinator.start(1000);
        const qint64 start = Start.toMSecsSinceEpoch();
        const auto announcement = [&](qint64 deviceMs, const AnnouncementProof::Signer &signer) {
            return provenDatagram(id, 7000, signer, Local, deviceMs);
        };

        // A forgery dated a day ahead, before any real proof: refused.
        QVERIFY(!proves(coordinator, announcement(start + 24LL * Hour, m_device.forgedSigner())));
        // The real proof at Start is accepted, so the forgery's far date did not become the
        // device's last proof.
        QVERIFY(proves(coordinator, announcement(start, m_device.signer())));
        m_now = m_now.addSecs(5);
        // The same forgery, now after a real proof.
        QVERIFY(!proves(coordinator, announcement(start + 24LL * Hour, m_device.forgedSigner())));
        // The real proof at Start + 5000 still proves.
        QVERIFY(proves(coordinator, announcement(start + 5000, m_device.signer())));

        // Set back by a minute: proven again from the announcement dated
        // after the last proof.
        m_now = m_now.addSecs(5);
        // The device's clock set back: 50 s before Start is before the last proof at Start + 5000,
        // so it proves nothing.
        QVERIFY(!proves(coordinator, announcement(start - 50000, m_device.signer())));
        m_now = m_now.addSecs(5);
        // Still before the last proof.
        QVERIFY(!proves(coordinator, announcement(start - 45000, m_device.signer())));
        m_now = m_now.addSecs(50);
        // 1 ms after the last proof: proven again.
        QVERIFY(proves(coordinator, announcement(start + 5001, m_device.signer())));
    }

    // Checking a signature costs; a flood of forged proofs gets a bounded
    // number of checks a second, and the device, proven at an address and
    // port, is not checked again there within the interval.
    void proofChecksAreRationed()
    {
        P2PCoordinator::Options rationed = options(0, freeUdpPort());
        // Ten signature checks a second.
        rationed.maxProofChecksPerSecond = 10;
        rationed.announceIntervalMs = 5000;
        P2PCoordinator coordinator(rationed);
        const QString id = m_device.id;
        coordinator.setTrustCheck([id](const QString &named) { return named == id; });
        coordinator.start(1000);
        const AnnouncementVerifier &verifier = coordinator.verifier();
        // A real announcement at the port, dated the coordinator's clock plus laterMs.
        const auto real = [&](quint16 port, qint64 laterMs = 0) {
            return provenDatagram(id, port, m_device.signer(), Local, m_now.toMSecsSinceEpoch() + laterMs);
        };

        // First proof at Start: one check.
        QVERIFY(proves(coordinator, real(7000)));
        QCOMPARE(verifier.checks(), qint64(1));
        // One second on, the same address and port.
        m_now = m_now.addSecs(1);
        QVERIFY(proves(coordinator, real(7000))); // said again: no check
        QCOMPARE(verifier.checks(), qint64(1));
        m_now = m_now.addMSecs(2750); // the next announcement, a coarse timer's early one
        QVERIFY(proves(coordinator, real(7000)));
        // 3.75 s after the first proof it is checked again.
        QCOMPARE(verifier.checks(), qint64(2));

        // Forgeries from addresses of their own, dated after the device's
        // last proof, take what is left of the second's checks; then nothing
        // proves anything until it refills.
        const AnnouncementProof::Signer forged = m_device.forgedSigner();
        for (int n = 0; n < 30; ++n) {
            // Each forgery is sent from the address loopbackHost gives for n, with its proof made
            // for that same address, so only its signature can fail.
            const QHostAddress from = loopbackHost(30, n);
            // Dated 1 ms after now, after the device's last proof, so it reaches the signature
            // check if the budget allows.
            QVERIFY(!proves(coordinator, provenDatagram(id, 9, forged, from, m_now.toMSecsSinceEpoch() + 1), from));
        }
        // This second already spent one of its 10 checks at 3.75 s, so 9 forgeries are checked: 2
        // + 9 = 11, and 30 − 9 = 21 are deferred.
        QCOMPARE(verifier.checks(), qint64(11));
        QCOMPARE(verifier.deferred(), qint64(21));
        // A new port needs a check and none is left: deferred, 22, not proven.
        QVERIFY(!proves(coordinator, real(7001, 1)));
        QCOMPARE(verifier.checks(), qint64(11));
        QCOMPARE(verifier.deferred(), qint64(22));
        // Proven at that address and port already, so no check is needed.
        QVERIFY(proves(coordinator, real(7000))); // proven there already
        // A second later the budget has refilled.
        m_now = m_now.addSecs(1);
        // Now checked and proven: the twelfth check.
        QVERIFY(proves(coordinator, real(7001)));
        QCOMPARE(verifier.checks(), qint64(12));
    }

    void namesAreBounded_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("kept");
        // A name exactly at the bound.
        const QString full(P2PCoordinator::MaxNameLength, QLatin1Char('n'));
        QTest::newRow("at the bound") << full << full;
        QTest::newRow("one past") << full + QLatin1Char('x') << full;
        // 32000 UTF-16 units, 64000 bytes of name.
        QTest::newRow("64 KB") << QString(32000, QLatin1Char('n')) << full;
        const QString shorter(P2PCoordinator::MaxNameLength - 1, QLatin1Char('n'));
        // The pair would straddle the bound, so both halves are dropped, leaving MaxNameLength − 1
        // units.
        QTest::newRow("a pair of surrogates across the bound")
            << shorter + QString::fromUtf8("\xf0\x9f\x8e\xa8") << shorter;
        QTest::newRow("empty") << QString(QLatin1String("")) << QString(QLatin1String(""));
    }

    // A name is held up to its bound, however long a peer that knows of
    // none sends it; the rest is never kept. This device writes no more.
    void namesAreBounded()
    {
        QFETCH(QString, sent);
        QFETCH(QString, kept);
        // Built by hand, since discoveryDatagram bounds the name itself.
        const QByteArray unbounded
            = QByteArray::fromHex("5032504d") + utf16String(PeerId) + utf16String(sent) + QByteArray::fromHex("1b58");
        // Parses without a socket.
        const std::optional<PeerInfo> parsed = P2PCoordinator::parseDiscoveryDatagram(unbounded);
        QVERIFY(parsed);
        QCOMPARE(parsed->name, kept);
        QCOMPARE(parsed->port, quint16(7000));
        // The writer applies the same bound.
        QCOMPARE(P2PCoordinator::discoveryDatagram(PeerId, sent, 7000),
            QByteArray::fromHex("5032504d") + utf16String(PeerId) + utf16String(kept) + QByteArray::fromHex("1b58"));

        P2PCoordinator coordinator(options(0, freeUdpPort()));
        coordinator.start(1000);
        UdpProbe sender;
        sendFollowedBySentinel(sender, coordinator, unbounded);
        const PeerInfo entry = entryOf(coordinator, PeerId);
        QCOMPARE(entry.name, kept);
        // The stored name holds no buffer larger than the bound, so an oversize name does not keep
        // its memory.
        QVERIFY(entry.name.capacity() <= P2PCoordinator::MaxNameLength);
    }

    void startTwiceChangesOnlyThePort()
    {
        UdpProbe broadcast;
        P2PCoordinator::Options fast = options(0, broadcast.port());
        // Announces every 20 ms, so several announcements go out.
        fast.announceIntervalMs = 20;
        P2PCoordinator coordinator(fast);
        coordinator.start(1000);
        const quint16 boundPort = coordinator.localPort();
        // At least one announcement with 1000 has gone out.
        QTRY_VERIFY(!broadcast.received.isEmpty());
        MessageCapture capture;
        // A second start while running.
        coordinator.start(2000);
        // Still bound to the same port.
        QCOMPARE(coordinator.localPort(), boundPort);
        QCOMPARE(coordinator.tcpPort(), quint16(2000));
        // No log: nothing was bound again.
        QVERIFY(capture.lines().isEmpty());
        const QByteArray announcesNewPort = P2PCoordinator::discoveryDatagram(OwnId, QStringLiteral("Ada"), 2000);
        // Waits up to 30 s for an announcement with the new TCP port.
        QTRY_VERIFY_WITH_TIMEOUT(broadcast.received.contains(announcesNewPort), 30000);
        const qsizetype first = broadcast.received.indexOf(announcesNewPort);
        // Every announcement before the first with 2000 still carries 1000.
        for (qsizetype i = 0; i < first; ++i)
            QCOMPARE(broadcast.received[i], P2PCoordinator::discoveryDatagram(OwnId, QStringLiteral("Ada"), 1000));
    }

    void bindFailureWarns()
    {
        // A socket that does not share its port keeps the coordinator out.
        QUdpSocket blocker;
        // Bound without sharing, so no other socket can bind this port.
        QVERIFY(blocker.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
        UdpProbe broadcast;
        UdpProbe sender;
        // The coordinator is told to bind to the blocked port.
        P2PCoordinator coordinator(options(blocker.localPort(), broadcast.port()));
        MessageCapture capture;
        coordinator.start(1000);
        QVERIFY(!coordinator.isRunning());
        QCOMPARE(capture.warnings(),
            QStringList { QStringLiteral("P2P Discovery failed to bind to port %1").arg(blocker.localPort()) });
        // If "after" is the first thing the probe gets, the coordinator broadcast nothing before
        // it.
        sender.send("after", broadcast.port());
        QTRY_COMPARE(broadcast.received.size(), 1);
        QCOMPARE(broadcast.received.first(), QByteArray("after"));
    }

    void followsTheDiscoverySetting()
    {
        // Discovery is off before start.
        m_settings->setLocalDiscovery(false);
        UdpProbe broadcast;
        UdpProbe sender;
        P2PCoordinator coordinator(options(0, broadcast.port()));
        QSignalSpy running(&coordinator, &P2PCoordinator::runningChanged);
        coordinator.start(1000);
        QVERIFY(!coordinator.isRunning());
        // No socket was bound.
        QCOMPARE(coordinator.localPort(), quint16(0));
        // Never running, so no runningChanged.
        QCOMPARE(running.size(), 0);
        sender.send("after", broadcast.port());
        QTRY_COMPARE(broadcast.received.size(), 1);
        QCOMPARE(broadcast.received.first(), QByteArray("after"));

        // Turned on, the started coordinator announces at once.
        m_settings->setLocalDiscovery(true);
        // Turning the setting on starts the coordinator at once.
        QVERIFY(coordinator.isRunning());
        QCOMPARE(running.size(), 1);
        QCOMPARE(running.last().first().toBool(), true);
        QTRY_COMPARE(broadcast.received.size(), 2);
        // The announcement advertises the TCP port given to start.
        QCOMPARE(broadcast.received.last(), P2PCoordinator::discoveryDatagram(OwnId, QStringLiteral("Ada"), 1000));
        // Puts the sentinel in the table, so forgetting peers can be seen below.
        sendFollowedBySentinel(sender, coordinator, QByteArray());

        // Turned off, it stops and forgets its peers.
        m_settings->setLocalDiscovery(false);
        QVERIFY(!coordinator.isRunning());
        // Stopping empties the table.
        QVERIFY(coordinator.peers().isEmpty());
        QCOMPARE(running.size(), 2);
        QCOMPARE(running.last().first().toBool(), false);

        // A stopped coordinator stays stopped.
        coordinator.stop();
        // After stop(), turning the setting on does not start it again.
        m_settings->setLocalDiscovery(true);
        QVERIFY(!coordinator.isRunning());
        QCOMPARE(running.size(), 2);
    }
};

VESK_TEST_MAIN(TestP2PCoordinator)
#include "tst_P2PCoordinator.moc"
