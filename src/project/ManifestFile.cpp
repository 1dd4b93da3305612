// SPDX-License-Identifier: MIT
#include "project/ManifestFile.h"

#include "project/ProjectMetadata.h"
#include "settings/AtomicFile.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

bool ManifestFile::read(const QString &path, ProjectMetadata *metadata)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning() << "ArchiveManager: Failed to open manifest:" << path;
        return false;
    }
    // Invalid JSON gives a null document, which is not an object, so a parse error and a top-level
    // array are refused alike and the record is left untouched.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject()) {
        qWarning() << "ArchiveManager: Manifest is not a JSON object:" << path;
        return false;
    }
    *metadata = ProjectMetadata::fromJson(document.object());
    return true;
}

bool ManifestFile::write(const QString &path, const ProjectMetadata &metadata, QString *error)
{
    QString why;
    // The record is serialised whole into indented text and handed to AtomicFile in one call; the
    // reason it reports is both logged and passed out.
    if (!AtomicFile::write(path, QJsonDocument(metadata.toJson()).toJson(QJsonDocument::Indented), &why)) {
        qWarning() << "ArchiveManager: Failed to write manifest:" << path << why;
        if (error)
            *error = why;
        return false;
    }
    return true;
}
