// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "project/ProjectMetadata.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <limits>

// Tests how ProjectMetadata reads and writes its JSON form. fromJson fills defaults from an empty
// object, keeps the default for any value of the wrong kind or out of range, and ignores keys it
// does not know. Records survive a trip through JSON text, the text the manifest file carries.
// toJson writes a fixed set of keys, and initializeNew and touch set the record's identity and
// times.
class TestProjectMetadata : public QObject
{
    Q_OBJECT

private:
    // Through the text form, as the manifest file carries it.
    static ProjectMetadata throughText(const ProjectMetadata &record)
    {
        // Goes through serialized bytes rather than copying the QJsonObject, so any loss from the
        // way numbers are written as text shows up in the comparison.
        const QByteArray text = QJsonDocument(record.toJson()).toJson(QJsonDocument::Indented);
        return ProjectMetadata::fromJson(QJsonDocument::fromJson(text).object());
    }

private Q_SLOTS:
    void emptyObjectGivesDefaults()
    {
        const ProjectMetadata record = ProjectMetadata::fromJson(QJsonObject());
        QCOMPARE(record.fileId, QString());
        QCOMPARE(record.createdBy, QString());
        QCOMPARE(record.createdAt, 0);
        QCOMPARE(record.modifiedAt, 0);
        QCOMPARE(record.version, 1);
        QCOMPARE(record.appVersion, QStringLiteral("1.0.0"));
        QCOMPARE(record.lastThreadIndex, 0);
        QCOMPARE(record, ProjectMetadata());
    }

    void unusableValuesKeepDefaults_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<int>("version");
        QTest::addColumn<int>("lastThreadIndex");
        QTest::addColumn<qint64>("createdAt");
        QTest::addColumn<QString>("fileId");
        // Whole values in range are taken as they are, so a version above 1 is kept (7) rather
        // than clamped.
        QTest::newRow("later version") << QByteArray("{\"version\":7,\"lastThreadIndex\":12}") << 7 << 12 << qint64(0)
                                       << QString();
        // A number with a fraction is not an integer: version stays 1 rather than 1.5 being
        // truncated, and lastThreadIndex stays 0 rather than 2.
        QTest::newRow("fractions") << QByteArray("{\"version\":1.5,\"lastThreadIndex\":2.25}") << 1 << 0 << qint64(0)
                                   << QString();
        // 3000000000 is above the int maximum of 2147483647, and -3000000000 is below its minimum,
        // so both fields keep their defaults instead of wrapping.
        QTest::newRow("beyond int") << QByteArray("{\"version\":3000000000,\"lastThreadIndex\":-3000000000}") << 1 << 0
                                    << qint64(0) << QString();
        // A string holding a number is not read as that number, and a number is not turned into a
        // fileId string.
        QTest::newRow("wrong types") << QByteArray("{\"version\":\"2\",\"createdAt\":\"5\",\"fileId\":42}") << 1 << 0
                                     << qint64(0) << QString();
        // Only top-level keys count: the "version" nested under "extra" leaves version at 1.
        QTest::newRow("other keys ignored")
            << QByteArray("{\"fileId\":\"abc\",\"extra\":{\"version\":9},\"createdAt\":17}") << 1 << 0 << qint64(17)
            << QStringLiteral("abc");
    }

    void unusableValuesKeepDefaults()
    {
        QFETCH(QByteArray, json);
        const ProjectMetadata record = ProjectMetadata::fromJson(QJsonDocument::fromJson(json).object());
        QTEST(record.version, "version");
        QTEST(record.lastThreadIndex, "lastThreadIndex");
        QTEST(record.createdAt, "createdAt");
        QTEST(record.fileId, "fileId");
    }

    void roundTripKeepsLargeTimeStamps_data()
    {
        QTest::addColumn<qint64>("time");
        QTest::newRow("2023") << qint64(1700000000123);
        // 2^53 + 1 = 9007199254740993 has no exact double, so it comes back wrong if createdAt
        // passes through a double anywhere.
        QTest::newRow("beyond double precision") << (qint64(1) << 53) + 1;
        QTest::newRow("largest") << std::numeric_limits<qint64>::max();
        // One day before the epoch, which checks that a negative time is kept.
        QTest::newRow("before the epoch") << qint64(-86400000);
    }

    void roundTripKeepsLargeTimeStamps()
    {
        QFETCH(qint64, time);
        ProjectMetadata record;
        record.fileId = QStringLiteral("3f2504e0-4f89-11d3-9a0c-0305e82c3301");
        record.createdBy = QStringLiteral("VESK-AAAA-BBBB-CCCC");
        record.createdAt = time;
        // Differs from createdAt, so a write or read that swapped the two time keys would fail the
        // comparison.
        record.modifiedAt = time - 1;
        record.version = 1;
        record.appVersion = QStringLiteral("1.0.0");
        record.lastThreadIndex = 41;
        QCOMPARE(throughText(record), record);
    }

    void writesExactlySevenKeys()
    {
        const QJsonObject object = ProjectMetadata().toJson();
        QStringList keys = object.keys();
        keys.sort();
        QCOMPARE(keys,
            QStringList(
                { "appVersion", "createdAt", "createdBy", "fileId", "lastThreadIndex", "modifiedAt", "version" }));
        // The time is written as a JSON number, not as a string.
        QVERIFY(object.value(QStringLiteral("createdAt")).isDouble());
    }

    void initializeNewStartsTheRecord()
    {
        ProjectMetadata record;
        // Preset fields show what initializeNew keeps (appVersion, lastThreadIndex) and what it
        // resets (version to 1).
        record.appVersion = QStringLiteral("kept");
        record.lastThreadIndex = 5;
        record.version = 3;
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        record.initializeNew(QStringLiteral("VESK-AQRS-TUVW-XYZ2"));
        const qint64 after = QDateTime::currentMSecsSinceEpoch();

        // A UUID without braces has 36 characters: 32 hex digits and 4 hyphens.
        QCOMPARE(record.fileId.size(), 36);
        QVERIFY(!record.fileId.contains(QLatin1Char('{')));
        QVERIFY(!QUuid::fromString(record.fileId).isNull());
        QCOMPARE(record.createdBy, QStringLiteral("VESK-AQRS-TUVW-XYZ2"));
        QVERIFY(record.createdAt >= before && record.createdAt <= after);
        QCOMPARE(record.modifiedAt, record.createdAt);
        QCOMPARE(record.version, 1);
        QCOMPARE(record.appVersion, QStringLiteral("kept"));
        QCOMPARE(record.lastThreadIndex, 5);

        // Even with an empty creator, a second record gets a fileId of its own.
        ProjectMetadata other;
        other.initializeNew(QString());
        QVERIFY(other.fileId != record.fileId);
    }

    void touchMovesOnlyModifiedAt()
    {
        ProjectMetadata record;
        record.createdAt = 10;
        record.modifiedAt = 10;
        record.touch();
        QCOMPARE(record.createdAt, 10);
        // The lower bound allows a minute of slack, so a slow machine does not make this check
        // fail.
        QVERIFY(record.modifiedAt >= QDateTime::currentMSecsSinceEpoch() - 60000);
    }
};

VESK_TEST_MAIN(TestProjectMetadata)
#include "tst_ProjectMetadata.moc"
