// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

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
// GUI thread only; every call blocks while files are read and written.
class ContainerCodec
{
public:
    // Unpacking refuses what a writer of this program never makes. Entries
    // above the size limit are skipped without being read; the other limits
    // make the whole unpack fail.
    struct Limits
    {
        qint64 maxEntrySize = 262144000; // 250 MiB, the largest entry unpacked
        qint64 maxTotalSize = qint64(16) << 30; // bytes written by one unpack
        qint32 maxEntryCount = 1000000;
    };

    // Reads a container into a folder. Before anything is written the whole
    // file is checked: the magic, the entry count (0 up to the limit), every
    // length against the bytes that are really there and the total size, so a
    // damaged, truncated or oversized container fails with a warning and
    // leaves the folder as it was. Single entries are then skipped, with a
    // warning, when they are too large, have an empty name, a name with "..",
    // ":", a leading "/" or "\", a name whose cleaned path leaves the folder,
    // or (under "assets/") a name that is not an asset path or bytes whose
    // SHA-256 differs from that name. Every other entry replaces the file of
    // its name. False when the container cannot be read or is damaged, or
    // when an entry cannot be written.
    static bool unpack(const QString &containerPath, const QString &outputDir);
    static bool unpack(const QString &containerPath, const QString &outputDir, const Limits &limits);

    // Writes a folder into a container file, replacing it only when every
    // entry was written: a failed pack (unwritable target, full disk, an
    // unreadable file, a file or project that unpacking would refuse) returns
    // false and leaves the previous container as it was. A missing
    // "manifest.json" or "operations.log" becomes an entry with null data.
    static bool pack(const QString &sourceDir, const QString &containerPath);

    // The names of the files inside a project folder, as entries and on disk.
    static const QString ManifestName;
    static const QString LogName;
    static const QString ThumbnailName;
    static const QString AssetsFolder;
};
