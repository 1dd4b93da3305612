// SPDX-License-Identifier: MIT
#pragma once

#include "project/FileWork.h"
#include "project/ProjectLimits.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

// The project container file: a whole project folder ("manifest.json",
// "operations.log", an optional "thumbnail.png" and the asset store under
// "assets/") as one file, and back.
//
// Layout: one QDataStream of version 20 (Qt 6.0), big-endian: the magic
// "VESK-V1" as a QString (a 32-bit byte length of 14, then UTF-16 code
// units), a signed 32-bit entry count, then per entry its name (a QString: a
// path relative to the folder with "/" separators) and its data (a
// QByteArray: a 32-bit length, 0xFFFFFFFF for null, then the bytes). Nothing
// else: no padding, no checksum, nothing after the last entry. Writers emit
// "manifest.json", "operations.log", "thumbnail.png" when it exists, then
// every asset file, sorted by name.
//
// Any thread; every call blocks while files are read and written (unpacking
// writes on threads of its own meanwhile). Calls given a FileWork::Progress
// tell it how they go.
class ContainerCodec
{
public:
    // Unpacking refuses what goes beyond these limits, and packing refuses to
    // write it. Entries above the size limit are skipped when unpacking,
    // without being read; the other limits make the whole unpack fail.
    using Limits = ProjectLimits;

    // Reads a container into a folder. Before anything is written the whole
    // file is walked: the magic, the entry count (0 up to the limit), every
    // length against the bytes that are really there, the count against the
    // entries (bytes after the last counted entry are damage too) and the
    // total size, so a damaged, truncated or oversized container fails with a
    // warning and leaves the folder as it was. Only what a board is made of is written:
    // "manifest.json", "operations.log", "thumbnail.png" and assets under
    // "assets/xx/yy/<hash>"; any other entry is skipped unwritten (counted in
    // one warning). Entries are also skipped, with a warning, when they are
    // too large, have an empty name, a name with "..", ":", a leading "/" or
    // "\", a name whose cleaned path leaves the folder, or an asset name not
    // of that form; past a few of one kind the rest are only counted. An
    // asset whose bytes' SHA-256 differs from its name (a bit flipped on a
    // disk or in a copy) is written as it is, with a warning, and its hash
    // added to damaged (when given): the board's bytes are never dropped. A container that holds a file
    // of the board (the manifest, the log, the thumbnail, an asset) in two
    // entries of one name is damaged. Assets are checked and written on the
    // thread pool. False when the container cannot be read or is damaged, or
    // when an entry cannot be written.
    static bool unpack(const QString &containerPath, const QString &outputDir);
    static bool unpack(const QString &containerPath, const QString &outputDir, const Limits &limits,
        FileWork::Progress *progress = nullptr, QStringList *damaged = nullptr);

    // Writes a folder into a container file in one sequential pass of large
    // writes, replacing it only when every entry was written: a failed pack
    // (unwritable target, full disk, an unreadable file, a file or project
    // that unpacking would refuse) returns false, with the reason in error
    // (the system's own words where it gave them), and leaves the previous
    // container as it was. A missing "manifest.json" or "operations.log"
    // becomes an entry with null data. With a progress, a pack whose work was
    // given up (FileWork) puts nothing in place.
    static bool pack(const QString &sourceDir, const QString &containerPath, QString *error = nullptr,
        FileWork::Progress *progress = nullptr);

    // The bytes of the assets of the given hashes that the container holds,
    // by hash: only entries under "assets/" whose bytes have the hash their
    // name gives. Empty when the container cannot be read; a damaged
    // container gives what was found before the damage.
    static QHash<QString, QByteArray> readAssets(
        const QString &containerPath, const QSet<QString> &hashes, FileWork::Progress *progress = nullptr);

    // The names of the files inside a project folder, as entries and on disk.
    static const QString ManifestName;
    static const QString LogName;
    static const QString ThumbnailName;
    static const QString AssetsFolder;
};
