// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "network/BloomFilter.h"

#include <QProcess>

#include <cmath>
#include <limits>

namespace {

// The bytes of a filter of m bits with exactly the given bits set: bit b is
// bit (b mod 8), from the least significant, of byte b / 8.
QByteArray bitsAt(quint64 bitCount, const QList<quint64> &positions)
{
    // Rounds the bit count up to whole bytes, so 959 bits take 120 bytes and the top bit of the
    // last byte is never set.
    QByteArray bytes(qsizetype((bitCount + 7) / 8), '\0');
    // Each position ORs one bit into its byte, so a repeated position leaves the bit set;
    // positions are expected to be below bitCount.
    for (const quint64 position : positions)
        bytes[qsizetype(position / 8)] = char(bytes.at(qsizetype(position / 8)) | (1 << (position % 8)));
    return bytes;
}

} // namespace

// Checks how BloomFilter sizes itself from an item count and a false-positive rate, how it handles
// arguments it can't size, the exact bit layout peers exchange, membership, round trips through
// bytes, and that its bits don't depend on the process's hash seed.
class TestBloomFilter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows fit m = ceil(-n ln p / (ln 2)^2) and k = round(m / n * ln 2). For 10,000 at 0.001,
    // m = 69,078 / 0.48045 ≈ 143,775.9, giving 143,776 bits or 17,972 bytes, and k = 14.3776 *
    // 0.6931 ≈ 9.97, giving 10.
    void sizing_data()
    {
        QTest::addColumn<quint64>("items");
        QTest::addColumn<double>("rate");
        QTest::addColumn<quint64>("bits");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<quint64>("hashes");
        QTest::newRow("operation log") << quint64(10000) << 0.001 << quint64(143776) << 17972 << quint64(10);
        QTest::newRow("hundred at 1%") << quint64(100) << 0.01 << quint64(959) << 120 << quint64(7);
        QTest::newRow("thousand at 5%") << quint64(1000) << 0.05 << quint64(6236) << 780 << quint64(4);
        // One item at 50%: 0.6931 / 0.4805 ≈ 1.44 rounds up to 2 bits, held in 1 byte, and k = 2 *
        // 0.6931 ≈ 1.39 rounds to 1.
        QTest::newRow("one at 50%") << quint64(1) << 0.5 << quint64(2) << 1 << quint64(1);
        // k would round to 0, which would make every string a member.
        QTest::newRow("loose") << quint64(3) << 0.9 << quint64(1) << 1 << quint64(1);
    }

    void sizing()
    {
        QFETCH(quint64, items);
        QFETCH(double, rate);
        BloomFilter filter(items, rate);
        QTEST(filter.bitCount(), "bits");
        QTEST(filter.hashCount(), "hashes");
        QFETCH(int, bytes);
        // A new filter serialises to its whole byte count, all zero, which checks both the
        // rounding of bits to bytes and that construction sets no bit.
        QCOMPARE(filter.toByteArray(), QByteArray(bytes, '\0'));
    }

    // Each row is a size the filter can't build: no items, a rate of 0, 1 or below 0, NaN, or a
    // count too large. Every row must give a filter of zero bits.
    void emptyFiltersContainNothing_data()
    {
        QTest::addColumn<quint64>("items");
        QTest::addColumn<double>("rate");
        QTest::newRow("no items") << quint64(0) << 0.01;
        QTest::newRow("rate 0") << quint64(10) << 0.0;
        QTest::newRow("rate 1") << quint64(10) << 1.0;
        QTest::newRow("negative rate") << quint64(10) << -0.5;
        QTest::newRow("not a number") << quint64(10) << std::nan("");
        QTest::newRow("too many items") << std::numeric_limits<quint64>::max() << 0.001;
    }

    // A zero-bit filter ignores add, answers no to every contains and serialises to nothing.
    void emptyFiltersContainNothing()
    {
        QFETCH(quint64, items);
        QFETCH(double, rate);
        BloomFilter filter(items, rate);
        QCOMPARE(filter.bitCount(), quint64(0));
        filter.add(QStringLiteral("x"));
        QVERIFY(!filter.contains(QStringLiteral("x")));
        QVERIFY(filter.toByteArray().isEmpty());

        // Bytes brought in later make it usable.
        BloomFilter sized(100, 0.01);
        sized.add(QStringLiteral("x"));
        // fromByteArray takes its bit count from the bytes: 120 bytes give 120 * 8 = 960 bits, one
        // more than the 959 the sized filter was built with.
        filter.fromByteArray(sized.toByteArray());
        QCOMPARE(filter.bitCount(), quint64(960));
    }

    // Loading an empty array drops both the earlier bits and the size, so the filter becomes the
    // zero-bit kind and stays so after further adds.
    void emptyBytesContainNothing()
    {
        BloomFilter filter(10000, 0.001);
        filter.add(QStringLiteral("{a}"));
        filter.fromByteArray(QByteArray());
        QCOMPARE(filter.bitCount(), quint64(0));
        QVERIFY(!filter.contains(QStringLiteral("{a}")));
        filter.add(QStringLiteral("{a}"));
        QVERIFY(filter.toByteArray().isEmpty());
    }

    // The expected bytes are built independently with bitsAt, so any change to the hash, the
    // position formula or the bit order within a byte fails here.
    void bitsAreFixedAndLeastSignificantFirst()
    {
        // Positions worked out once from BLAKE2b-128 of the UTF-8 text: the
        // bits every peer must agree on.
        BloomFilter small(100, 0.01);
        small.add(QStringLiteral("a"));
        const QByteArray expected = bitsAt(959, { 732, 448, 164, 839, 555, 271, 946 });
        QCOMPARE(small.toByteArray().toHex(), expected.toHex());
        QCOMPARE(quint8(small.toByteArray().at(20)), quint8(0x10)); // position 164: byte 20, bit 4

        // With the empty string and a non-ASCII text among them, these cases show that every text,
        // however short, yields the full k = 10 positions.
        const struct
        {
            QString text;
            QList<quint64> positions;
        } cases[] = {
            { QStringLiteral("hello"), { 121094, 51386, 125454, 55746, 129814, 60106, 134174, 64466, 138534, 68826 } },
            { QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"),
                { 60480, 32498, 4516, 120310, 92328, 64346, 36364, 8382, 124176, 96194 } },
            { QString(), { 17194, 122819, 84668, 46517, 8366, 113991, 75840, 37689, 143314, 105163 } },
            { QString::fromUtf8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
                { 34, 71962, 114, 72042, 194, 72122, 274, 72202, 354, 72282 } },
        };
        for (const auto &c : cases) {
            BloomFilter filter(10000, 0.001);
            filter.add(c.text);
            QCOMPARE(filter.toByteArray(), bitsAt(143776, c.positions));
            QVERIFY(filter.contains(c.text));
        }
    }

    // Fills the filter to its design load of 10,000 random UUID strings; every one must then be
    // found, since added items are never missed.
    void membership()
    {
        BloomFilter filter(10000, 0.001);
        QVERIFY(!filter.contains(QStringLiteral("anything")));
        QVERIFY(!filter.contains(QString()));
        QStringList ids;
        for (int i = 0; i < 10000; ++i)
            ids.append(QUuid::createUuid().toString());
        for (const QString &id : std::as_const(ids))
            filter.add(id);
        for (const QString &id : std::as_const(ids))
            QVERIFY(filter.contains(id));
        // Full to its design size, it keeps close to its false-positive rate.
        int falsePositives = 0;
        // 20,000 fresh UUIDs at a rate of 0.001 should match about 20 times; the bound of 60
        // allows three times that before failing.
        for (int i = 0; i < 20000; ++i)
            falsePositives += filter.contains(QUuid::createUuid().toString()) ? 1 : 0;
        QVERIFY2(falsePositives < 60, qPrintable(QString::number(falsePositives)));
    }

    // Copies the filter through its serialised bytes into one of the same construction; the copy
    // must report the same m and k and find every added item.
    void roundTripThroughBytes()
    {
        BloomFilter filter(10000, 0.001);
        for (int i = 0; i < 100; ++i)
            filter.add(QString::number(i));
        BloomFilter copy(10000, 0.001);
        copy.fromByteArray(filter.toByteArray());
        QCOMPARE(copy.bitCount(), quint64(143776));
        QCOMPARE(copy.hashCount(), quint64(10));
        QCOMPARE(copy.toByteArray(), filter.toByteArray());
        for (int i = 0; i < 100; ++i)
            QVERIFY(copy.contains(QString::number(i)));

        // A different size changes m, k stays as constructed.
        BloomFilter other(100, 0.01);
        // 17,972 bytes * 8 = 143,776 bits, whatever size this filter was built for.
        other.fromByteArray(filter.toByteArray());
        QCOMPARE(other.bitCount(), quint64(143776));
        QCOMPARE(other.hashCount(), quint64(7));
    }

    // Runs the bloom_bits helper, found next to the test binary, once with QT_HASH_SEED fixed at 0
    // and once with it removed, and compares both outputs with a filter built in this process.
    void sameBitsInSeparateProcesses()
    {
        const QString helper = QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_bloom_bits");
        const QStringList items { QStringLiteral("{3f2504e0-4f89-11d3-9a0c-0305e82c3301}"), QStringLiteral("hello"),
            QString::fromUtf8("\xC3\xA9\xE2\x82\xAC") };
        // Returns the helper's hex output. If the helper takes longer than 30 s or exits non-zero,
        // it returns the helper's standard error prefixed with "failed: " instead, so the failure
        // shows in the comparison.
        const auto run = [&](const QByteArray &hashSeed) {
            QProcess process;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            // Qt's own hashing is seeded at random unless this fixes it; the
            // filter must not care either way.
            if (hashSeed.isEmpty())
                environment.remove(QStringLiteral("QT_HASH_SEED"));
            else
                environment.insert(QStringLiteral("QT_HASH_SEED"), QString::fromLatin1(hashSeed));
            process.setProcessEnvironment(environment);
            process.start(helper, items);
            if (!process.waitForFinished(30000) || process.exitCode() != 0)
                return QByteArray("failed: ") + process.readAllStandardError();
            return process.readAllStandardOutput();
        };
        const QByteArray first = run("0");
        const QByteArray second = run(QByteArray());
        BloomFilter here(10000, 0.001);
        for (const QString &item : items)
            here.add(item);
        // Hex doubles the length: 17,972 bytes print as 35,944 characters.
        QCOMPARE(first.size(), 2 * 17972);
        QCOMPARE(first, second);
        QCOMPARE(first, here.toByteArray().toHex());
    }
};

VESK_TEST_MAIN(TestBloomFilter)
#include "tst_BloomFilter.moc"
