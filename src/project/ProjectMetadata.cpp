// SPDX-License-Identifier: MIT
#include "project/ProjectMetadata.h"

#include "settings/DeviceIdentity.h"

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QUuid>

// Takes the creator from the DeviceIdentity singleton's device id; the other form lets a caller
// pass any id.
void ProjectMetadata::initializeNew() { initializeNew(DeviceIdentity::instance()->deviceId()); }

void ProjectMetadata::initializeNew(const QString &creatorDeviceId)
{
    fileId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    createdBy = creatorDeviceId;
    createdAt = QDateTime::currentMSecsSinceEpoch();
    // Copies createdAt instead of reading the clock again, so a new record's two times are exactly
    // equal.
    modifiedAt = createdAt;
    version = 1;
}

void ProjectMetadata::touch() { modifiedAt = QDateTime::currentMSecsSinceEpoch(); }

QJsonObject ProjectMetadata::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("fileId"), fileId);
    object.insert(QStringLiteral("createdBy"), createdBy);
    object.insert(QStringLiteral("createdAt"), createdAt);
    object.insert(QStringLiteral("modifiedAt"), modifiedAt);
    object.insert(QStringLiteral("version"), version);
    object.insert(QStringLiteral("appVersion"), appVersion);
    object.insert(QStringLiteral("lastThreadIndex"), lastThreadIndex);
    return object;
}

ProjectMetadata ProjectMetadata::fromJson(const QJsonObject &object)
{
    ProjectMetadata record;
    // Each fallback is the default record's own value, so a key that is missing or of the wrong
    // JSON type leaves the default: "version": "2" as text keeps 1, and "createdAt": 1.5 keeps 0
    // because toInteger takes only whole numbers.
    record.fileId = object.value(QStringLiteral("fileId")).toString(record.fileId);
    record.createdBy = object.value(QStringLiteral("createdBy")).toString(record.createdBy);
    record.createdAt = object.value(QStringLiteral("createdAt")).toInteger(record.createdAt);
    record.modifiedAt = object.value(QStringLiteral("modifiedAt")).toInteger(record.modifiedAt);
    record.version = object.value(QStringLiteral("version")).toInt(record.version);
    record.appVersion = object.value(QStringLiteral("appVersion")).toString(record.appVersion);
    record.lastThreadIndex = object.value(QStringLiteral("lastThreadIndex")).toInt(record.lastThreadIndex);
    return record;
}

// Compares all seven fields, fileId included, so two records started by initializeNew differ even
// when made in the same millisecond by the same device.
bool ProjectMetadata::operator==(const ProjectMetadata &other) const
{
    return fileId == other.fileId && createdBy == other.createdBy && createdAt == other.createdAt
        && modifiedAt == other.modifiedAt && version == other.version && appVersion == other.appVersion
        && lastThreadIndex == other.lastThreadIndex;
}
