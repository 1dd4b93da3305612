// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QJsonObject;

// The facts a project keeps about itself in "manifest.json": its stable id,
// who made it and when, when it was last saved, and the comment thread counter
// that must survive a reload. A plain value, copied freely.
struct ProjectMetadata
{
    // The manifest format this program writes and reads completely.
    static constexpr int CurrentVersion = 1;

    QString fileId; // QUuid text without braces, made once at creation
    QString createdBy; // device id of the creating device
    qint64 createdAt = 0; // milliseconds since the Unix epoch (UTC)
    qint64 modifiedAt = 0; // time of the last manifest save
    int version = 1; // manifest format version; written as 1, not examined when read
    QString appVersion = QStringLiteral("1.0.0"); // fixed text, not the program's version
    int lastThreadIndex = 0; // comment thread counter at the last save

    // Starts the record of a new project: a fresh fileId, this device
    // (DeviceIdentity) or the given one as creator, createdAt and modifiedAt
    // both now, version 1. appVersion and lastThreadIndex are left as they are.
    void initializeNew();
    void initializeNew(const QString &creatorDeviceId);

    // modifiedAt = now.
    void touch();

    // Exactly the seven keys of manifest.json.
    QJsonObject toJson() const;

    // A default record, then each of the seven keys that holds a usable value;
    // other keys are ignored. Integers that are not whole numbers in range
    // keep their defaults.
    static ProjectMetadata fromJson(const QJsonObject &object);

    bool operator==(const ProjectMetadata &other) const;
    bool operator!=(const ProjectMetadata &other) const { return !(*this == other); }
};
