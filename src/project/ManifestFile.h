// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

struct ProjectMetadata;

// "manifest.json": the project's metadata record as one indented JSON object.
// GUI thread only.
class ManifestFile
{
public:
    // Reads the file into the record. False, with a warning and the record
    // unchanged, when the file is missing, unreadable or not a JSON object.
    static bool read(const QString &path, ProjectMetadata *metadata);

    // Writes the record whole; on any failure the previous file stays as it
    // was and false is returned, with a warning and the reason in error
    // (when given).
    static bool write(const QString &path, const ProjectMetadata &metadata, QString *error = nullptr);
};
