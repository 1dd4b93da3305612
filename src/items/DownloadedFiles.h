// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The pictures this program downloaded into the temporary folder, with how
// many image items show each. A file leaves the disk as soon as no item
// shows it any more (the last one deleted, or loading another picture), and
// at once when no item took it. Until then the board still reads it: a save
// stores its very bytes rather than a re-encoded, size-capped copy, and an
// animated GIF plays from it. GUI thread only.
class DownloadedFiles
{
public:
    // The file was downloaded by this program: it is removed once unclaimed.
    static void add(const QString &path);
    static bool contains(const QString &path);
    // An item shows the file; false (and nothing counted) for any other path.
    static bool claim(const QString &path);
    // An item no longer shows the file; the last release removes it.
    static void release(const QString &path);
    // Removes the file when no item claimed it.
    static void dropIfUnclaimed(const QString &path);
};
