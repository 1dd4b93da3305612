// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "network/SyncProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using SyncProtocol::SyncManifest;

// Each slot checks one rule of SyncManifest's JSON form: what an empty object yields, which keys
// it writes, how bad values fall back, and whether it fits in a QVariant.
class TestSyncProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void defaults()
    {
        const SyncManifest manifest;
        QVERIFY(manifest.fileId.isEmpty());
        QCOMPARE(manifest.maxSeq, 0);
        QVERIFY(manifest.bloom.isEmpty());
        QVERIFY(manifest.assets.isEmpty());
        // A JSON object with no keys reads back as the default manifest, so every missing key
        // falls back to its default.
        QCOMPARE(SyncManifest::fromJson(QJsonObject()), manifest);
    }

    void jsonForm()
    {
        SyncManifest manifest;
        manifest.fileId = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        manifest.maxSeq = 17;
        manifest.bloom = QByteArray("\x01\x02", 2);
        manifest.assets.insert(QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
        const QJsonObject object = manifest.toJson();
        QStringList keys = object.keys();
        keys.sort();
        QCOMPARE(keys, QStringList({ "assets", "bloom", "fileId", "maxSeq" }));
        // The bloom filter's bytes travel as base64: 01 02 encode as "AQI=".
        QCOMPARE(object.value(QStringLiteral("bloom")).toString(), QStringLiteral("AQI="));
        QCOMPARE(object.value(QStringLiteral("maxSeq")).toInt(), 17);
        QCOMPARE(object.value(QStringLiteral("assets")).toArray().size(), 1);
        QCOMPARE(SyncManifest::fromJson(object), manifest);

        // Through text as it travels, with a filter's worth of bytes.
        manifest.bloom = QByteArray(17972, '\xA5');
        // 17972 bytes of 0xA5 and a second asset go through compact JSON text and back, so the
        // base64 and the asset set must survive serialisation at a filter's full size.
        manifest.assets.insert(QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        const QByteArray text = QJsonDocument(manifest.toJson()).toJson(QJsonDocument::Compact);
        QCOMPARE(SyncManifest::fromJson(QJsonDocument::fromJson(text).object()), manifest);
    }

    void malformedValuesFallBack_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fileId");
        QTest::addColumn<int>("maxSeq");
        QTest::addColumn<QByteArray>("bloom");
        QTest::addColumn<QStringList>("assets");
        QTest::newRow("wrong types") << QByteArray("{\"fileId\":5,\"maxSeq\":\"9\",\"bloom\":7,\"assets\":\"x\"}")
                                     << QString() << 0 << QByteArray() << QStringList();
        // Both the number 1 and null read as empty strings; since assets form a set, they collapse
        // into one "" beside "abc".
        QTest::newRow("non-string asset") << QByteArray("{\"assets\":[1,\"abc\",null]}") << QString() << 0
                                          << QByteArray() << QStringList({ "", "abc" });
        // 2.5 is not a whole number, so maxSeq falls back to 0 rather than being rounded to 2.
        QTest::newRow("fractional sequence")
            << QByteArray("{\"maxSeq\":2.5}") << QString() << 0 << QByteArray() << QStringList();
        // The space, newline and '!' are skipped, so the bloom still decodes to 01 02.
        QTest::newRow("lenient base64") << QByteArray("{\"bloom\":\"A Q\\nI=!\"}") << QString() << 0
                                        << QByteArray("\x01\x02", 2) << QStringList();
    }

    void malformedValuesFallBack()
    {
        QFETCH(QByteArray, json);
        // Assets arrive as a list because the table column is a QStringList; they are compared as
        // a set, so order and duplicates do not matter.
        QFETCH(QStringList, assets);
        const SyncManifest manifest = SyncManifest::fromJson(QJsonDocument::fromJson(json).object());
        QTEST(manifest.fileId, "fileId");
        QTEST(manifest.maxSeq, "maxSeq");
        QTEST(manifest.bloom, "bloom");
        QCOMPARE(manifest.assets, QSet<QString>(assets.cbegin(), assets.cend()));
    }

    void travelsInSignals()
    {
        SyncManifest manifest;
        manifest.fileId = QStringLiteral("f");
        manifest.maxSeq = 3;
        const QVariant value = QVariant::fromValue(manifest);
        // QVariant::fromValue only round-trips the manifest if its metatype is registered, as
        // queued signals require.
        QVERIFY(QMetaType::fromType<SyncManifest>().isValid());
        QCOMPARE(value.value<SyncManifest>(), manifest);
    }
};

VESK_TEST_MAIN(TestSyncProtocol)
#include "tst_SyncProtocol.moc"
