// SPDX-License-Identifier: MIT
#pragma once

#include "menus/ExportOptions.h"

#include <QList>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

// Writes pictures of the board into a folder as image files, named and
// encoded as the export options say (see exportImages). It never writes over
// or removes a source file of the board's images; it replaces any other
// existing file only once the new one is complete, so a failed write leaves
// whatever was there.
//
// Plain file work on the calling thread; no board or window is involved.
class ImageExporter
{
public:
    // One picture to export: the image's source file (empty for a picture
    // that came from the clipboard or from memory) and its whole picture.
    struct Image
    {
        QString sourcePath;
        QPixmap pixmap;
    };

    // A picture that could not be written: the name the user knows it by
    // (its source file's name, or the name it was to be written under when
    // it has no source) and why, in a few words.
    struct Failure
    {
        QString picture;
        QString reason;
    };

    struct Result
    {
        // How many files were written (each picture has a file of its own).
        int exported = 0;
        // Where each picture went, in the order given; empty for those that
        // failed.
        QStringList targets;
        // The pictures that were not written, in the order given.
        QList<Failure> failures;
    };

    // Files that must never be replaced besides the exported pictures' own
    // sources: every source file of the board's images. Paths are compared by where they lead (canonical paths), so a
    // link or another spelling of a source counts as that source.
    void setProtectedFiles(const QStringList &paths);

    // Writes each picture i (counting from 0) to
    // folder/<name>.<suffix>:
    // - suffix: the source's own suffix (its case kept) with
    //   keepOriginalFormat, else the chosen format; "png" when that leaves none;
    // - name: the source's base name (up to its first dot) with
    //   useOriginalFilenames and a source that has one, else the prefix
    //   ("Export" when empty), "_" and i + 1 in at least three digits.
    // A name that would replace a protected file, or a file this export has
    // written already (two sources of one name, one picture placed twice;
    // names are compared without regard to case, as the folder may be on a
    // volume that does), becomes the first free "<name>_<n>.<suffix>" (n
    // from 1) instead, so every picture written has a file of its own. A GIF
    // source exported as GIF is copied byte for byte (its animation
    // survives); every other picture is encoded from its pixmap by the Qt
    // image writer of the suffix. A picture that cannot be written (no writer
    // for the suffix, an unwritable folder) is skipped and listed with the
    // reason; the numbers of the others do not change.
    //
    // Refuses (exports nothing) a prefix that isUsablePrefix rejects.
    Result exportImages(const QList<Image> &images, const ExportOptions &options, const QString &folder) const;

    // The same export, one picture at a time (for pictures that become
    // ready one after another): the sources of all its pictures are given
    // first, then each picture in its turn. An unusable prefix writes nothing.
    class Run
    {
    public:
        Run(const ImageExporter &exporter, const QStringList &sources, const ExportOptions &options,
            const QString &folder);
        // Writes the next picture.
        void write(const Image &image);
        const Result &result() const { return m_result; }

    private:
        const ExportOptions m_options;
        const QString m_folder;
        QString m_numberedBase;
        QSet<QString> m_protected;
        QSet<QString> m_written;
        const bool m_usable;
        qsizetype m_next = 0;
        Result m_result;
    };

    // Whether the prefix can start a file name in any folder: no path
    // separators, no "..", and none of the characters that Windows file names
    // cannot hold. An empty prefix is usable (it stands for "Export").
    static bool isUsablePrefix(const QString &prefix);

    // Whether a Qt image writer of this system encodes files of the suffix
    // (in any case).
    static bool canWrite(const QString &suffix);

    // The name prefix given to images when the prefix is empty.
    static QString defaultPrefix() { return QStringLiteral("Export"); }

private:
    static bool isProtected(const QSet<QString> &protectedFiles, const QString &path);
    // The target itself, or the first free numbered name beside it when the
    // target is a protected file or one of the files written (see fileKeys).
    static QString freeTarget(const QSet<QString> &protectedFiles, const QSet<QString> &written, const QString &folder,
        const QString &name, const QString &suffix);
    // What tells a written file apart: its path and the path it leads to,
    // both case-folded.
    static QStringList fileKeys(const QString &path);
    // Each returns why the file was not written, or an empty string once it
    // was. writeFile writes a new file, or replaces an existing one only once
    // the new bytes are complete; a failed write leaves no file of its own
    // behind. Its callback returns why the bytes could not be written.
    static QString writeFile(const QString &to, const std::function<QString(QIODevice *)> &write);
    static QString copyBytes(const QString &from, const QString &to);
    static QString writePixmap(const QPixmap &pixmap, const QString &suffix, const QString &to);

    QSet<QString> m_protected;
};
