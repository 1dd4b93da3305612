// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "network/ShareLink.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Creation time in seconds; the decode rows add 86400 to it for a day.
const qint64 Made = 1700000000;
// UUID-shaped, the form that fid must take.
const QString FileId = QStringLiteral("3f1c2b9e-8a47-4d6c-9b1e-2a5f7c8d9e01");
// Four upper-case groups, the form that pid must take; lower case or fewer groups fail.
const QString DeviceId = QStringLiteral("VESK-ABCD-EFGH-IJKL");

// A link over any JSON text, as a hostile or mangled one could be.
QString linkOf(const QByteArray &json)
{
    // Wraps any bytes in base64url after the prefix, without '=' padding, so rows can feed JSON
    // that encode would never produce.
    return ShareLink::prefix()
        + QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString linkWith(const QString &key, const QJsonValue &value)
{
    // The same fields that encode writes. A given value replaces one field, while
    // QJsonValue::Undefined removes it instead.
    QJsonObject payload { { "fid", FileId }, { "pid", DeviceId }, { "ip", "192.0.2.7" }, { "port", 40123 },
        { "ts", Made } };
    if (value.isUndefined())
        payload.remove(key);
    else
        payload.insert(key, value);
    return linkOf(QJsonDocument(payload).toJson(QJsonDocument::Compact));
}

} // namespace

class ShareLinkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodingIsTheCompactSortedObject()
    {
        const QString link = ShareLink::encode(FileId, DeviceId, QStringLiteral("192.0.2.7"), 40123, Made);
        QVERIFY(link.startsWith(QStringLiteral("vesk://share/")));
        const QString payload = link.mid(13);
        // Base64url replaces '+' and '/', and the padding is dropped, so the payload needs no
        // escaping inside a URL.
        QVERIFY(!payload.contains(QLatin1Char('=')) && !payload.contains(QLatin1Char('+'))
            && !payload.contains(QLatin1Char('/')));
        // Compact JSON with keys in sorted order (fid, ip, pid, port, ts), because QJsonObject
        // keeps its keys sorted.
        QCOMPARE(QByteArray::fromBase64(payload.toLatin1(), QByteArray::Base64UrlEncoding),
            QByteArray("{\"fid\":\"3f1c2b9e-8a47-4d6c-9b1e-2a5f7c8d9e01\",\"ip\":\"192.0.2.7\","
                       "\"pid\":\"VESK-ABCD-EFGH-IJKL\",\"port\":40123,\"ts\":1700000000}"));

        // Decoding at the moment of creation is valid and gives back every field exactly as given.
        const ShareLink::Decoded decoded = ShareLink::decode(link, Made);
        QCOMPARE(decoded.status, ShareLink::Status::Valid);
        QCOMPARE(decoded.content.fileId, FileId);
        QCOMPARE(decoded.content.deviceId, DeviceId);
        QCOMPARE(decoded.content.address, QStringLiteral("192.0.2.7"));
        QCOMPARE(decoded.content.port, quint16(40123));
        QCOMPARE(decoded.content.timestamp, Made);

        // IPv6 hosts travel as text too.
        const QString v6 = ShareLink::encode(FileId, DeviceId, QStringLiteral("2001:db8::5"), 1, Made);
        // An IPv6 host comes back as the same text it was encoded with.
        QCOMPARE(ShareLink::decode(v6, Made).content.address, QStringLiteral("2001:db8::5"));
    }

    void decodingChecksEverything_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<int>("status");

        const QString good = ShareLink::encode(FileId, DeviceId, QStringLiteral("192.0.2.7"), 40123, Made);
        const int valid = int(ShareLink::Status::Valid);
        const int badPrefix = int(ShareLink::Status::BadPrefix);
        const int malformed = int(ShareLink::Status::Malformed);
        const int expired = int(ShareLink::Status::Expired);
        const int notYetValid = int(ShareLink::Status::NotYetValid);

        QTest::newRow("just made") << good << Made << valid;
        // Validity window: a link up to 86400 s old counts, both ends inclusive, and so does one
        // at most 300 s ahead of now. Past either edge, the status becomes Expired or NotYetValid.
        QTest::newRow("exactly 24 h old") << good << Made + 86400 << valid;
        QTest::newRow("24 h and one second") << good << Made + 86401 << expired;
        QTest::newRow("ahead by the clock skew") << good << Made - 300 << valid;
        QTest::newRow("ahead by the clock skew and a second") << good << Made - 301 << notYetValid;
        QTest::newRow("dated in the future") << good << Made - 3600 << notYetValid;
        // A ts far beyond any plausible now is reported as NotYetValid, not Malformed.
        QTest::newRow("far future") << linkWith("ts", 9.0e12) << Made << notYetValid;
        // Surrounding whitespace is trimmed and trailing '=' padding is accepted.
        QTest::newRow("spaces around") << QStringLiteral("  \t") + good + QStringLiteral(" \n") << Made << valid;
        QTest::newRow("with padding") << good + QStringLiteral("==") << Made << valid;
        // The prefix must match exactly, case included.
        QTest::newRow("prefix case") << QStringLiteral("VESK://share/") + good.mid(13) << Made << badPrefix;
        QTest::newRow("other prefix") << QStringLiteral("https://share/") + good.mid(13) << Made << badPrefix;
        // An empty string fails on the prefix, while the prefix with nothing after it is
        // Malformed.
        QTest::newRow("empty") << QString() << Made << badPrefix;
        QTest::newRow("no payload") << ShareLink::prefix() << Made << malformed;
        QTest::newRow("not base64 JSON") << ShareLink::prefix() + QStringLiteral("!!!!") << Made << malformed;
        // The payload must decode to a JSON object with all five fields present.
        QTest::newRow("JSON array") << linkOf("[1,2]") << Made << malformed;
        QTest::newRow("no fid") << linkWith("fid", QJsonValue::Undefined) << Made << malformed;
        QTest::newRow("no pid") << linkWith("pid", QJsonValue::Undefined) << Made << malformed;
        QTest::newRow("no ip") << linkWith("ip", QJsonValue::Undefined) << Made << malformed;
        QTest::newRow("no port") << linkWith("port", QJsonValue::Undefined) << Made << malformed;
        QTest::newRow("no ts") << linkWith("ts", QJsonValue::Undefined) << Made << malformed;
        // Each field's shape is checked, and a single field out of shape makes the whole link
        // Malformed whatever the time.
        QTest::newRow("fid not a UUID") << linkWith("fid", "../../etc") << Made << malformed;
        QTest::newRow("pid not a device id") << linkWith("pid", "VESK-EVIL") << Made << malformed;
        QTest::newRow("pid lower case") << linkWith("pid", "vesk-abcd-efgh-ijkl") << Made << malformed;
        // The port must be a JSON number with an integral value from 1 to 65535; fractions, text,
        // 0, negatives and larger values all fail.
        QTest::newRow("port 70000") << linkWith("port", 70000) << Made << malformed;
        QTest::newRow("port 65536") << linkWith("port", 65536) << Made << malformed;
        QTest::newRow("port 65535") << linkWith("port", 65535) << Made << valid;
        QTest::newRow("port 1") << linkWith("port", 1) << Made << valid;
        QTest::newRow("port 0") << linkWith("port", 0) << Made << malformed;
        QTest::newRow("port -1") << linkWith("port", -1) << Made << malformed;
        QTest::newRow("port 80.5") << linkWith("port", 80.5) << Made << malformed;
        QTest::newRow("port as text") << linkWith("port", "80") << Made << malformed;
    }

    void decodingChecksEverything()
    {
        QFETCH(QString, link);
        QFETCH(qint64, now);
        QFETCH(int, status);
        // Only the status is compared here; decoded content is checked in the encoding test.
        QCOMPARE(int(ShareLink::decode(link, now).status), status);
    }
};

VESK_TEST_MAIN(ShareLinkTest)
#include "tst_ShareLink.moc"
