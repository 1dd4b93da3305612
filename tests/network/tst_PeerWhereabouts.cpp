// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "network/PeerWhereabouts.h"

namespace {

using Standing = PeerWhereabouts::Standing;

const QString Device = QStringLiteral("VESK-ADEF-GHIJ-KLMN");
const QString Other = QStringLiteral("VESK-AZZZ-ZZZZ-Z234");
const QHostAddress Home(QStringLiteral("192.0.2.10"));
constexpr quint16 Port = 41000;
constexpr int Interval = 5000;

struct Sighting
{
    qint64 at = 0;
    quint16 port = Port;
    QString device = Device;
};

PeerWhereabouts::Options options(int maxSightings = 65536)
{
    PeerWhereabouts::Options made;
    made.announceIntervalMs = Interval;
    made.maxSightings = maxSightings;
    return made;
}

// 10.x.y.z for the n-th made-up address.
QHostAddress madeUp(int n) { return QHostAddress(quint32(0x0A000000u + quint32(n))); }

} // namespace

Q_DECLARE_METATYPE(QList<Sighting>)

class PeerWhereaboutsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Announcements of the device from one address: the standing of that
    // address, at the port asked, some time after the last one.
    void standingFollowsThePace_data()
    {
        QTest::addColumn<QList<Sighting>>("sightings");
        QTest::addColumn<quint16>("askedPort");
        QTest::addColumn<qint64>("askedAfter");
        QTest::addColumn<Standing>("expected");

        const auto at = [](std::initializer_list<qint64> times) {
            QList<Sighting> made;
            for (const qint64 time : times)
                made.append(Sighting { time });
            return made;
        };
        QTest::newRow("heard once") << at({ 0 }) << Port << qint64(0) << Standing::Unknown;
        QTest::newRow("one interval apart") << at({ 0, 5000 }) << Port << qint64(0) << Standing::Announcing;
        QTest::newRow("a coarse timer's early one") << at({ 0, 4750 }) << Port << qint64(0) << Standing::Announcing;
        QTest::newRow("a late one") << at({ 0, 6250 }) << Port << qint64(0) << Standing::Announcing;
        QTest::newRow("too early") << at({ 0, 3749 }) << Port << qint64(0) << Standing::Unknown;
        QTest::newRow("too late") << at({ 0, 6251 }) << Port << qint64(0) << Standing::Unknown;
        QTest::newRow("one lost between") << at({ 0, 10000 }) << Port << qint64(0) << Standing::Announcing;
        QTest::newRow("at one and a half intervals") << at({ 0, 7500 }) << Port << qint64(0) << Standing::Unknown;
        QTest::newRow("two lost between") << at({ 0, 15000 }) << Port << qint64(0) << Standing::Unknown;
        QTest::newRow("a quick repeat breaks the pace")
            << at({ 0, 5000, 5100 }) << Port << qint64(0) << Standing::Unknown;
        QTest::newRow("and the pace resumes")
            << at({ 0, 5000, 5100, 10100 }) << Port << qint64(0) << Standing::Announcing;
        QTest::newRow("faster than the device")
            << at({ 0, 1500, 3000, 4500, 6000, 7500 }) << Port << qint64(0) << Standing::Unknown;
        QTest::newRow("another port asked") << at({ 0, 5000 }) << quint16(Port + 1) << qint64(0) << Standing::Unknown;
        QTest::newRow("remembered for two intervals and a quarter")
            << at({ 0, 5000 }) << Port << qint64(11250) << Standing::Announcing;
        QTest::newRow("forgotten after") << at({ 0, 5000 }) << Port << qint64(11251) << Standing::Unknown;
        QTest::newRow("the port changed") << QList<Sighting> { { 0, Port }, { 5000, quint16(Port + 1) } }
                                          << quint16(Port + 1) << qint64(0) << Standing::Unknown;
        QTest::newRow("another device before")
            << QList<Sighting> { { 0, Port, Other }, { 5000, Port } } << Port << qint64(0) << Standing::Unknown;
    }

    void standingFollowsThePace()
    {
        QFETCH(QList<Sighting>, sightings);
        QFETCH(quint16, askedPort);
        QFETCH(qint64, askedAfter);
        QFETCH(Standing, expected);

        PeerWhereabouts whereabouts(options());
        Standing heard = Standing::Unknown;
        for (const Sighting &sighting : sightings)
            heard = whereabouts.hear(sighting.device, Home, sighting.port, sighting.at);
        const qint64 last = sightings.last().at;
        QCOMPARE(whereabouts.standing(Device, Home, askedPort, last + askedAfter), expected);
        if (askedPort == sightings.last().port && askedAfter == 0)
            QCOMPARE(heard, expected);
        // Another address of the device stands for nothing.
        QCOMPARE(whereabouts.standing(Device, madeUp(1), askedPort, last + askedAfter), Standing::Unknown);
    }

    // Between two of the device's announcements, a flood of one-off made-up
    // addresses naming it: the real address still keeps its pace, as long
    // as the flood fits the memory; beyond it, the oldest are forgotten.
    void aFloodOfMadeUpAddressesLeavesThePace()
    {
        PeerWhereabouts roomy(options());
        PeerWhereabouts cramped(options(1000));
        for (PeerWhereabouts *whereabouts : { &roomy, &cramped }) {
            QCOMPARE(whereabouts->hear(Device, Home, Port, 0), Standing::Unknown);
            for (int n = 0; n < 20000; ++n)
                QCOMPARE(whereabouts->hear(Device, madeUp(n), Port, n / 4), Standing::Unknown);
        }
        QCOMPARE(roomy.hear(Device, Home, Port, Interval), Standing::Announcing);
        QCOMPARE(cramped.hear(Device, Home, Port, Interval), Standing::Unknown);
        // Nor is one made-up address taken for another.
        QCOMPARE(roomy.standing(Device, madeUp(19999), Port, Interval), Standing::Unknown);
    }

    // An address where an announcement proved the device stands above
    // every other for two intervals and a quarter, at the port proved; no
    // flood of sightings pushes it out, and it tells where an incoming
    // connection's device listens, whatever was announced from there since.
    void provenAddressesStandAboveAll()
    {
        PeerWhereabouts whereabouts(options(1000));
        QVERIFY(whereabouts.connected(Device, Home, Port, 0));
        QCOMPARE(whereabouts.hear(Device, madeUp(1), Port, 0, true), Standing::Proven);
        QCOMPARE(whereabouts.standing(Device, Home, Port, 0), Standing::Connected);
        QCOMPARE(whereabouts.standing(Device, madeUp(1), Port + 1, 0), Standing::Unknown);
        QCOMPARE(whereabouts.standing(Other, madeUp(1), Port, 0), Standing::Unknown);
        // A flood of paced made-up addresses, more than the table holds.
        for (int round = 0; round < 2; ++round) {
            for (int n = 2; n < 2000; ++n)
                whereabouts.hear(Device, madeUp(n), Port, round * Interval);
        }
        QCOMPARE(whereabouts.standing(Device, Home, Port, Interval), Standing::Connected);
        QCOMPARE(whereabouts.standing(Device, madeUp(1), Port, 11250), Standing::Proven);
        QCOMPARE(whereabouts.standing(Device, madeUp(1), Port, 11251), Standing::Unknown);

        // Announced from there since with another port, unproven: the
        // connection takes the proven one.
        QCOMPARE(whereabouts.hear(Device, madeUp(1), Port, 11000, true), Standing::Proven);
        whereabouts.hear(Device, madeUp(1), Port + 7, 11500);
        QVERIFY(whereabouts.connected(Device, madeUp(1), 0, 12000));
        QCOMPARE(whereabouts.connectedPort(Device, madeUp(1)), Port);

        // Found gone: it stands no more.
        whereabouts.lost(Device, madeUp(1), Port);
        QCOMPARE(whereabouts.standing(Device, madeUp(1), Port, 12000), Standing::Unknown);
    }

    // Where the device connected from stands above all the unproven,
    // announced or not.
    void connectedAddressesStand()
    {
        PeerWhereabouts whereabouts(options());
        QVERIFY(whereabouts.connected(Device, Home, Port, 0));
        QCOMPARE(whereabouts.standing(Device, Home, Port, 100000), Standing::Connected);
        QCOMPARE(whereabouts.hear(Device, Home, Port, 100000), Standing::Connected);
        QCOMPARE(whereabouts.standing(Device, Home, Port + 1, 100000), Standing::Unknown);
        QCOMPARE(whereabouts.standing(Other, Home, Port, 100000), Standing::Unknown);
        QCOMPARE(whereabouts.connectedPort(Device, Home), Port);

        // An incoming connection: the port is the one last announced from
        // its address; without one, nothing is noted.
        const QHostAddress roaming(QStringLiteral("192.0.2.20"));
        QVERIFY(!whereabouts.connected(Device, roaming, 0, 0));
        QCOMPARE(whereabouts.connectedPort(Device, roaming), quint16(0));
        whereabouts.hear(Device, roaming, 42000, 1000);
        whereabouts.hear(Device, madeUp(1), 43000, 1001);
        QVERIFY(whereabouts.connected(Device, roaming, 0, 2000));
        QCOMPARE(whereabouts.connectedPort(Device, roaming), quint16(42000));
        QCOMPARE(whereabouts.standing(Device, roaming, 42000, 2000), Standing::Connected);

        // A few addresses a device, the latest kept.
        for (int n = 0; n < 4; ++n)
            QVERIFY(whereabouts.connected(Device, madeUp(100 + n), Port, 3000));
        QCOMPARE(whereabouts.standing(Device, Home, Port, 3000), Standing::Unknown);
        QCOMPARE(whereabouts.standing(Device, madeUp(103), Port, 3000), Standing::Connected);

        // Found gone from one: the others still stand.
        whereabouts.lost(Device, madeUp(103), Port);
        QCOMPARE(whereabouts.standing(Device, madeUp(103), Port, 3000), Standing::Unknown);
        QCOMPARE(whereabouts.standing(Device, madeUp(102), Port, 3000), Standing::Connected);

        whereabouts.forgetConnected([](const QString &id) { return id != Device; });
        QCOMPARE(whereabouts.standing(Device, madeUp(102), Port, 3000), Standing::Unknown);
    }
};

VESK_TEST_MAIN(PeerWhereaboutsTest)
#include "tst_PeerWhereabouts.moc"
