// SPDX-License-Identifier: MIT
#include "network/SyncProtocol.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace SyncProtocol {

QJsonObject SyncManifest::toJson() const
{
    QJsonArray hashes;
    for (const QString &hash : assets)
        hashes.append(hash);
    QJsonObject object;
    object.insert(QStringLiteral("fileId"), fileId);
    object.insert(QStringLiteral("maxSeq"), maxSeq);
    object.insert(QStringLiteral("bloom"), QString::fromLatin1(bloom.toBase64()));
    object.insert(QStringLiteral("assets"), hashes);
    return object;
}

SyncManifest SyncManifest::fromJson(const QJsonObject &object)
{
    SyncManifest manifest;
    manifest.fileId = object.value(QStringLiteral("fileId")).toString();
    // toInt gives 0 when the value is missing or not a number.
    manifest.maxSeq = object.value(QStringLiteral("maxSeq")).toInt();
    // Lenient on purpose: characters outside the alphabet are skipped.
    manifest.bloom = QByteArray::fromBase64(object.value(QStringLiteral("bloom")).toString().toLatin1());
    const QJsonArray hashes = object.value(QStringLiteral("assets")).toArray();
    // A hash that is not a string reads as an empty string, so the set can hold "" after reading
    // malformed input.
    for (const QJsonValue &hash : hashes)
        manifest.assets.insert(hash.toString());
    return manifest;
}

} // namespace SyncProtocol
