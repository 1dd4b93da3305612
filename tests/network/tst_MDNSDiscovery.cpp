// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "LoopbackUdp.h"
#include "PeerTestSupport.h"

#include "network/MDNSDiscovery.h"
#include "settings/SettingsManager.h"

#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

// Two device ids that must yield different presence tags: OwnId belongs to the discovery under
// test, and OtherId to a peer it should report.
const QString OwnId = QStringLiteral("VESK-AAAA-BBBB-CCCC");
const QString OtherId = QStringLiteral("VESK-ADEF-GHIJ-KLMN");
// As the default announce interval, one hour keeps the periodic announcement from repeating during
// a test, so only the one sent at start arrives.
constexpr int Hour = 3600 * 1000;

// The arguments of one peerDiscovered emission: the peer's presence tag, the address the datagram
// came from and the port it announced.
struct Report
{
    QString tag;
    QHostAddress address;
    quint16 port;
};

// Reads the index-th emission the spy recorded; the index must be below spy.size().
Report reportAt(const QSignalSpy &spy, int index)
{
    const QList<QVariant> arguments = spy.at(index);
    return { arguments.at(0).toString(), arguments.at(1).value<QHostAddress>(), arguments.at(2).value<quint16>() };
}

} // namespace

// Checks the presence datagram's layout, which datagrams the receiver accepts and reports, the
// attached proof, bounded reading of bursts, and how start, stop and the local discovery setting
// control announcing, all over loopback sockets.
class TestMDNSDiscovery : public QObject
{
    Q_OBJECT

private:
    // Holds the settings file for the whole test case; init builds a new SettingsManager over it
    // before each test.
    QTemporaryDir m_dir;
    std::unique_ptr<SettingsManager> m_settings;

    MDNSDiscovery::Options options(quint16 bindPort, quint16 groupPort, int intervalMs = Hour) const
    {
        MDNSDiscovery::Options options;
        options.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.bindPort = bindPort;
        options.group = QHostAddress(QHostAddress::LocalHost);
        options.groupPort = groupPort;
        options.announceIntervalMs = intervalMs;
        options.settings = m_settings.get();
        return options;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(CryptoUtils::init()); }

    // Removing the file first gives each test the default settings, in which local discovery is
    // on.
    void init()
    {
        QFile::remove(m_dir.filePath(QStringLiteral("settings.json")));
        m_settings = std::make_unique<SettingsManager>(m_dir.filePath(QStringLiteral("settings.json")));
    }

    // Without overrides, the discovery uses the multicast DNS group and port, listens on every
    // IPv4 address and announces every 30 s.
    void defaultsAreTheMulticastDnsGroup()
    {
        const MDNSDiscovery::Options defaults;
        QCOMPARE(defaults.group, QHostAddress(QStringLiteral("224.0.0.251")));
        QCOMPARE(defaults.groupPort, quint16(5353));
        QCOMPARE(defaults.bindPort, quint16(5353));
        QCOMPARE(defaults.bindAddress, QHostAddress(QHostAddress::AnyIPv4));
        QCOMPARE(defaults.announceIntervalMs, 30000);
    }

    // Starts with port 4242 and captures the single announcement that start sends to the probe.
    void presenceDatagramLayout()
    {
        UdpProbe group;
        MDNSDiscovery discovery(OwnId, options(0, group.port()));
        QVERIFY(!discovery.isRunning());
        discovery.start(4242);
        QVERIFY(discovery.isRunning());
        QVERIFY(discovery.localPort() != 0);
        QTRY_COMPARE(group.received.size(), 1);

        // The tag is fixed by the id and the salt every device shares.
        const QByteArray tag("1954790b006580b2");
        QCOMPARE(MDNSDiscovery::presenceTag(OwnId), tag);
        // The layout is a 4-byte big-endian length of 4 and the magic, then a 4-byte length of 16
        // and the 16-character tag, then the port big-endian: 0x1092 = 4242. In all, 4 + 4 + 4 +
        // 16 + 2 = 30 bytes.
        const QByteArray expected = QByteArray::fromHex("00000004") + "VESK" + QByteArray::fromHex("00000010") + tag
            + QByteArray::fromHex("1092");
        QCOMPARE(group.received.first().toHex(), expected.toHex());
        QCOMPARE(group.received.first().size(), MDNSDiscovery::PresenceDatagramSize);

        // Another id gives another tag, still made of 16 lower-case hexadecimal characters.
        const QByteArray other = MDNSDiscovery::presenceTag(OtherId);
        QCOMPARE(other.size(), 16);
        QVERIFY(other != tag);
        for (const char c : other)
            QVERIFY((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    }

    void reportsOthersNeverItself()
    {
        // Both announce to the first one's port, as the group delivers a
        // device's own datagrams back to it.
        const quint16 port = freeUdpPort();
        MDNSDiscovery first(OwnId, options(port, port));
        MDNSDiscovery second(OtherId, options(0, port));
        QSignalSpy firstReports(&first, &MDNSDiscovery::peerDiscovered);
        QSignalSpy secondReports(&second, &MDNSDiscovery::peerDiscovered);
        // first binds the shared port and announces to it, so it hears both its own datagram and
        // second's. Nothing is sent to second's socket, hence it makes no reports.
        first.start(1000);
        second.start(2000);

        QTRY_COMPARE(firstReports.size(), 1);
        const Report report = reportAt(firstReports, 0);
        QCOMPARE(report.tag, QString::fromLatin1(MDNSDiscovery::presenceTag(OtherId)));
        QCOMPARE(report.address, QHostAddress(QHostAddress::LocalHost));
        // The reported port is the one passed to start, 2000, not the source port of the datagram.
        QCOMPARE(report.port, quint16(2000));
        QCOMPARE(secondReports.size(), 0);
    }

    void datagramChecks_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("reported");

        // valid announces OtherId at port 7000, which is 0x1b58, the same port withTag appends by
        // default.
        const QByteArray valid = MDNSDiscovery::presenceDatagram(OtherId, 7000);
        const QByteArray tag = MDNSDiscovery::presenceTag(OtherId);
        const QByteArray head = QByteArray::fromHex("00000004") + "VESK";
        // Builds head, a length field whose only set byte is the last (so tags up to 255 bytes),
        // the tag and the port. This makes datagrams in which only the tag or port field is wrong.
        const auto withTag = [&head](const QByteArray &tagField, const QByteArray &port = QByteArray::fromHex("1b58")) {
            QByteArray length(4, '\0');
            length[3] = char(tagField.size());
            return head + length + tagField + port;
        };

        QTest::newRow("presence") << valid << true;
        QTest::newRow("presence with its proof")
            << AnnouncementProof::append(valid, TestDevice::make().signer(), 1, QHostAddress(QHostAddress::LocalHost))
            << true;
        // Padding after the fields is accepted up to 1024 bytes in all; one byte more and the
        // datagram is dropped.
        QTest::newRow("1024 bytes") << valid + QByteArray(1024 - valid.size(), '\0') << true;
        QTest::newRow("1025 bytes") << valid + QByteArray(1025 - valid.size(), '\0') << false;
        QTest::newRow("60000 bytes") << valid + QByteArray(60000 - valid.size(), '\0') << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("other magic") << QByteArray(valid).replace(4, 4, "VESL") << false;
        // The magic's length and text change, but the fields after it keep their layout.
        QTest::newRow("magic of 5") << QByteArray::fromHex("00000005") + "VESKK" + valid.mid(8) << false;
        // The magic's length field claims far more bytes than the datagram holds.
        QTest::newRow("a magic's length past the end") << QByteArray::fromHex("7ffffffe") + valid.mid(4) << false;
        QTest::newRow("port 0") << withTag(tag, QByteArray(2, '\0')) << false;
        // 28 bytes end right after the tag, so the port is missing; 20 bytes hold only 8 of the
        // tag's 16 characters.
        QTest::newRow("no port") << valid.left(28) << false;
        QTest::newRow("tag cut short") << valid.left(20) << false;
        QTest::newRow("tag of 15") << withTag(tag.left(15)) << false;
        QTest::newRow("tag of 17") << withTag(tag + 'a') << false;
        QTest::newRow("upper-case tag") << withTag(QByteArray("ABCDEF0123456789")) << false;
        QTest::newRow("not hexadecimal") << withTag(QByteArray("zzzzzzzzzzzzzzzz")) << false;
        // A datagram carrying the receiver's own tag is not reported, just like its own
        // announcements looped back.
        QTest::newRow("own tag") << MDNSDiscovery::presenceDatagram(OwnId, 7000) << false;
    }

    // Each datagram is followed by a valid one from a third device: once that
    // is reported, the one before it has been read (the loop goes on).
    void datagramChecks()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, reported);
        UdpProbe group;
        UdpProbe sender;
        MDNSDiscovery discovery(OwnId, options(0, group.port()));
        QSignalSpy reports(&discovery, &MDNSDiscovery::peerDiscovered);
        discovery.start(1000);
        QVERIFY(discovery.isRunning());

        const QString sentinel = QStringLiteral("VESK-AZZZ-ZZZZ-ZZZZ");
        sender.send(datagram, discovery.localPort());
        sender.send(MDNSDiscovery::presenceDatagram(sentinel, 9), discovery.localPort());
        // The sentinel announces port 9, which no row uses, so a last report with port 9 shows
        // that both datagrams were handled, in order.
        QTRY_VERIFY(!reports.isEmpty() && reportAt(reports, reports.size() - 1).port == 9);
        // Only an accepted row adds a report before the sentinel's: 2 reports when accepted, 1
        // when dropped.
        QCOMPARE(reports.size(), reported ? 2 : 1);
        if (reported) {
            const Report report = reportAt(reports, 0);
            QCOMPARE(report.tag, QString::fromLatin1(MDNSDiscovery::presenceTag(OtherId)));
            QCOMPARE(report.port, quint16(7000));
        }
        QCOMPARE(reportAt(reports, reports.size() - 1).tag, QString::fromLatin1(MDNSDiscovery::presenceTag(sentinel)));
    }

    // With a signer, the presence datagram carries the device's proof
    // after its fields, made for the address it leaves from, and stays far
    // below the readers' 1024 bytes; readers take the fields as before.
    void presenceCarriesItsProof()
    {
        const TestDevice device = TestDevice::make();
        UdpProbe group;
        MDNSDiscovery discovery(device.id, options(0, group.port()));
        discovery.setSigner(device.signer());
        discovery.start(4242);
        QTRY_COMPARE(group.received.size(), 1);
        const QByteArray datagram = group.received.first();
        const QByteArray fields = MDNSDiscovery::presenceDatagram(device.id, 4242);
        // The first 30 bytes are exactly the unsigned datagram, so a reader that ignores the proof
        // still parses it.
        QCOMPARE(datagram.left(MDNSDiscovery::PresenceDatagramSize), fields);
        QVERIFY(datagram.size() > MDNSDiscovery::PresenceDatagramSize && datagram.size() <= 256);

        // parsePresenceDatagram reports where the fields end, which is where
        // AnnouncementProof::read starts.
        qsizetype fieldsEnd = 0;
        const std::optional<MDNSDiscovery::Presence> presence
            = MDNSDiscovery::parsePresenceDatagram(datagram, &fieldsEnd);
        QVERIFY(presence);
        QCOMPARE(presence->tag, MDNSDiscovery::presenceTag(device.id));
        QCOMPARE(presence->port, quint16(4242));
        QCOMPARE(fieldsEnd, qsizetype(MDNSDiscovery::PresenceDatagramSize));
        const std::optional<AnnouncementProof> proof = AnnouncementProof::read(datagram, fieldsEnd);
        QVERIFY(proof);
        QCOMPARE(MDNSDiscovery::presenceTag(proof->deviceId()), presence->tag);
        QVERIFY(proof->isFrom(QHostAddress(QHostAddress::LocalHost)));
        QVERIFY(proof->signatureHolds());
    }

    // A burst is read a few at a time, one batch per turn of the event
    // loop, as the broadcast discovery reads it; nothing the socket holds
    // is lost.
    void aBurstIsReadInBoundedTurns()
    {
        UdpProbe group;
        MDNSDiscovery::Options bounded = options(0, group.port());
        // Caps reading at 8 datagrams per turn of the event loop.
        bounded.maxDatagramsPerTurn = 8;
        MDNSDiscovery discovery(OwnId, bounded);
        QSignalSpy reports(&discovery, &MDNSDiscovery::peerDiscovered);
        discovery.start(1000);
        // Fires once in every turn of the event loop.
        QList<qsizetype> seenAtTurn;
        // Each timeout samples the report count. The largest rise between two samples bounds how
        // many datagrams one turn handled, with the first sample counted from zero.
        QTimer turns;
        turns.setInterval(0);
        connect(&turns, &QTimer::timeout, this, [&] { seenAtTurn.append(reports.size()); });
        turns.start();

        UdpProbe sender;
        constexpr int Burst = 80;
        for (int n = 0; n < Burst; ++n)
            sender.send(MDNSDiscovery::presenceDatagram(OtherId, quint16(7000 + n)), discovery.localPort());
        QTRY_COMPARE(reports.size(), Burst);
        turns.stop();
        qsizetype most = seenAtTurn.isEmpty() ? 0 : seenAtTurn.first();
        for (qsizetype i = 1; i < seenAtTurn.size(); ++i)
            most = qMax(most, seenAtTurn.at(i) - seenAtTurn.at(i - 1));
        QVERIFY2(most <= 8, qPrintable(QStringLiteral("%1 datagrams read in one turn").arg(most)));
        // The last report carries port 7000 + 79 = 7079, so the burst is reported in the order it
        // was sent.
        QCOMPARE(reportAt(reports, Burst - 1).port, quint16(7000 + Burst - 1));
    }

    // The receiver doesn't collapse duplicates: the same datagram sent twice gives two reports,
    // then the third brings port 7001.
    void repeatsAreReportedEachTime()
    {
        UdpProbe group;
        UdpProbe sender;
        MDNSDiscovery discovery(OwnId, options(0, group.port()));
        QSignalSpy reports(&discovery, &MDNSDiscovery::peerDiscovered);
        discovery.start(1000);
        const QByteArray datagram = MDNSDiscovery::presenceDatagram(OtherId, 7000);
        sender.send(datagram, discovery.localPort());
        sender.send(datagram, discovery.localPort());
        sender.send(MDNSDiscovery::presenceDatagram(OtherId, 7001), discovery.localPort());
        QTRY_COMPARE(reports.size(), 3);
        QCOMPARE(reportAt(reports, 1).port, quint16(7000));
        QCOMPARE(reportAt(reports, 2).port, quint16(7001));
    }

    void startTwiceChangesOnlyThePort()
    {
        UdpProbe group;
        // A 20 ms interval makes announcements repeat, so the new port shows up in a later
        // announcement without another start.
        MDNSDiscovery discovery(OwnId, options(0, group.port(), 20));
        discovery.start(1000);
        const quint16 boundPort = discovery.localPort();
        QTRY_VERIFY(!group.received.isEmpty());
        // Starting again keeps the bound socket and its local port, and only changes the announced
        // port.
        discovery.start(2000);
        QCOMPARE(discovery.localPort(), boundPort);
        QCOMPARE(discovery.port(), quint16(2000));
        const QByteArray announcesNewPort = MDNSDiscovery::presenceDatagram(OwnId, 2000);
        // Waits up to 30 s for the first announcement of port 2000.
        QTRY_VERIFY_WITH_TIMEOUT(group.received.contains(announcesNewPort), 30000);
        // Every announcement before it carried the first port.
        const qsizetype first = group.received.indexOf(announcesNewPort);
        for (qsizetype i = 0; i < first; ++i)
            QCOMPARE(group.received[i], MDNSDiscovery::presenceDatagram(OwnId, 1000));
    }

    void stopEndsAnnouncing()
    {
        UdpProbe group;
        UdpProbe sender;
        MDNSDiscovery discovery(OwnId, options(0, group.port()));
        QSignalSpy reports(&discovery, &MDNSDiscovery::peerDiscovered);
        discovery.start(1000);
        const quint16 port = discovery.localPort();
        // After stop, localPort is 0 and a datagram sent to the old port is not reported.
        discovery.stop();
        QVERIFY(!discovery.isRunning());
        QCOMPARE(discovery.localPort(), quint16(0));
        sender.send(MDNSDiscovery::presenceDatagram(OtherId, 7000), port);
        QCoreApplication::processEvents();
        QCOMPARE(reports.size(), 0);

        // A stopped announcer stays stopped when the setting changes.
        m_settings->setLocalDiscovery(false);
        m_settings->setLocalDiscovery(true);
        QVERIFY(!discovery.isRunning());
    }

    void followsTheDiscoverySetting()
    {
        QVERIFY(m_settings->localDiscovery());
        // Disabled before construction, so start neither binds nor announces, yet keeps the port
        // for later.
        m_settings->setLocalDiscovery(false);
        UdpProbe group;
        UdpProbe sender;
        MDNSDiscovery discovery(OwnId, options(0, group.port()));
        discovery.start(1000);
        QVERIFY(!discovery.isRunning());
        QCOMPARE(discovery.localPort(), quint16(0));
        // Nothing was sent: a datagram sent after start arrives alone.
        sender.send("after", group.port());
        QTRY_COMPARE(group.received.size(), 1);
        QCOMPARE(group.received.first(), QByteArray("after"));

        // Enabling the setting starts the announcer at once, and it announces the port given to
        // the earlier start, 1000.
        m_settings->setLocalDiscovery(true);
        QVERIFY(discovery.isRunning());
        QTRY_COMPARE(group.received.size(), 2);
        QCOMPARE(group.received.last(), MDNSDiscovery::presenceDatagram(OwnId, 1000));

        // Disabling the setting stops it again.
        m_settings->setLocalDiscovery(false);
        QVERIFY(!discovery.isRunning());
    }
};

VESK_TEST_MAIN(TestMDNSDiscovery)
#include "tst_MDNSDiscovery.moc"
