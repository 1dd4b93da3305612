// SPDX-License-Identifier: MIT
#include "network/ShareLink.h"

#include "network/P2PCoordinator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

namespace {

// URL-safe alphabet without trailing '=', so the link carries no characters that need escaping in
// a URL.
constexpr auto Base64Options = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// A whole number within [low, high]; JSON numbers arrive as doubles.
bool wholeNumber(const QJsonValue &value, double low, double high, qint64 *out)
{
    // Only JSON numbers count; a port given as a string such as "80" is rejected.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The negated range test also rejects NaN. Casting and comparing rejects fractions: 80.5
    // becomes 80, and 80.0 differs from 80.5. ±9e15 stays below 2^53, so every whole number in
    // range is exact as a double.
    if (!(number >= low && number <= high) || number != double(qint64(number)))
        return false;
    *out = qint64(number);
    return true;
}

} // namespace

QString ShareLink::encode(
    const QString &fileId, const QString &deviceId, const QString &address, quint16 port, qint64 nowSeconds)
{
    QJsonObject payload;
    // QJsonObject keeps its keys sorted, so the text comes out as fid, ip, pid, port, ts whatever
    // the insertion order.
    payload.insert(QStringLiteral("fid"), fileId);
    payload.insert(QStringLiteral("pid"), deviceId);
    payload.insert(QStringLiteral("ip"), address);
    payload.insert(QStringLiteral("port"), int(port));
    payload.insert(QStringLiteral("ts"), nowSeconds);
    const QByteArray json = QJsonDocument(payload).toJson(QJsonDocument::Compact);
    return prefix() + QString::fromLatin1(json.toBase64(Base64Options));
}

ShareLink::Decoded ShareLink::decode(const QString &link, qint64 nowSeconds)
{
    // The status starts as Malformed, so every early return below reports Malformed without
    // setting it.
    Decoded result;
    const QString text = link.trimmed();
    if (!text.startsWith(prefix(), Qt::CaseSensitive)) {
        result.status = Status::BadPrefix;
        return result;
    }
    const QByteArray::FromBase64Result bytes
        = QByteArray::fromBase64Encoding(text.mid(prefix().size()).toUtf8(), QByteArray::Base64UrlEncoding);
    if (!bytes)
        return result;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject())
        return result;
    const QJsonObject payload = document.object();

    Content content;
    content.fileId = payload.value(QStringLiteral("fid")).toString();
    content.deviceId = payload.value(QStringLiteral("pid")).toString();
    content.address = payload.value(QStringLiteral("ip")).toString();
    qint64 port = 0;
    // The address is only required to be non-empty; whether it parses as an address is left to the
    // caller.
    if (QUuid::fromString(content.fileId).isNull() || !P2PCoordinator::isDeviceId(content.deviceId)
        || content.address.isEmpty() || !wholeNumber(payload.value(QStringLiteral("port")), 1, 65535, &port)
        || !wholeNumber(payload.value(QStringLiteral("ts")), -9.0e15, 9.0e15, &content.timestamp))
        return result;
    content.port = quint16(port);

    // The content is handed back even for an expired or not-yet-valid link, and the status tells
    // which.
    result.content = content;
    // With now at 100000, a ts of 13599 gives an age of 86401, which is Expired; exactly 86400 is
    // still Valid. A ts of now + 301 gives -301, which is NotYetValid; now + 300 is still Valid.
    const qint64 age = nowSeconds - content.timestamp;
    if (age > LifetimeSeconds)
        result.status = Status::Expired;
    else if (age < -AllowedClockSkewSeconds)
        result.status = Status::NotYetValid;
    else
        result.status = Status::Valid;
    return result;
}
