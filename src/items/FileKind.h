// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>

// What a file is to the board, told in one place for the import, the view's
// paste and drop, and the image item. Suffixes are compared lower-cased (the
// part after the last dot, as QFileInfo reports it); a file without a suffix
// is told by its first bytes.
class FileKind
{
public:
    // What an imported file becomes.
    enum Kind { Image, Svg, Pdf };

    // By the suffix alone: "svg" and "pdf" are documents; every other file,
    // a board file included, is read as a picture.
    static Kind of(const QString &path);

    // The word a picture is read by: its suffix; without one, the hint (a
    // leading dot dropped); without that, the format its header announces.
    static QString formatWord(const QString &path, const QString &formatHint);

    // The picture format the file's first bytes announce: "psd", "png",
    // "jpg", "gif", or empty (also for a file that cannot be opened, which
    // is logged).
    static QString formatFromHeader(const QString &path);
    // The same, told by a file's first bytes already read.
    static QString formatFromBytes(const QByteArray &header);
    // formatWord for a file whose first bytes are read already: nothing is
    // opened.
    static QString formatWord(const QString &path, const QString &formatHint, const QByteArray &header);
};
