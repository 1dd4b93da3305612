// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QSet>
#include <QString>

class QJsonObject;

namespace SyncProtocol {

// What one device holds of a board, so that a peer can tell what it lacks:
// the project id, the highest operation sequence, a BloomFilter of the
// operation ids (its bytes) and the asset hashes. Travels as JSON inside the
// encrypted peer messages. Malformed JSON values read as empty or zero.
struct SyncManifest
{
    QString fileId;
    int maxSeq = 0;
    QByteArray bloom;
    QSet<QString> assets;

    // Keys "fileId", "maxSeq", "bloom" (standard padded base64) and "assets"
    // (an array of the hashes, in no defined order).
    QJsonObject toJson() const;
    static SyncManifest fromJson(const QJsonObject &object);

    bool operator==(const SyncManifest &other) const
    {
        return fileId == other.fileId && maxSeq == other.maxSeq && bloom == other.bloom && assets == other.assets;
    }
    bool operator!=(const SyncManifest &other) const { return !(*this == other); }
};

} // namespace SyncProtocol

Q_DECLARE_METATYPE(SyncProtocol::SyncManifest)
