// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"
#include "items/PictureFile.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <map>
#include <optional>

// Reading and decoding a picture, apart from the items that show it: what a
// file's header tells (its size, what decoding it costs, how much of the
// file the picture can need), reading those bytes through the regular-file
// check (PictureFile), and decoding them in memory, capped at MaxSide a side
// and turned upright, with the reduced copies the board draws from when
// zoomed out. The loader (PictureLoad), the pictures made again
// (PictureRecipe), the images and the board's saving all read pictures
// through here.
//
// Reads block while a file does not answer: they belong on the decoding
// queue's read threads, or wherever a wait is meant. Reentrant once
// raiseReaderAllocationLimit has run.
class PictureReader
{
public:
    // Decoding limits: the largest side kept, and the reader allocation limit
    // (in MB) that lets big TIFF, WebP and BMP files decode before scaling.
    static constexpr int MaxSide = 1600;
    static constexpr int ReaderAllocationLimitMB = 1024;
    // Raises QImageReader's process-wide allocation limit when it is lower;
    // the program calls it at start-up and every load makes sure of it.
    static void raiseReaderAllocationLimit();
    // The size a picture of this size is decoded at (fitted within MaxSide
    // a side); invalid when it is within the cap already.
    static QSize cappedSize(const QSize &size);

    // The still picture an image item would show for the file, capped at MaxSide;
    // null for animated GIFs, Photoshop documents and files that do not
    // decode (the item has its own ways with those). Reentrant: safe on any
    // thread once raiseReaderAllocationLimit has run.
    static QImage decodeStill(const QString &path, const QString &formatHint);
    // Everything an image item shows of the file that can be read away from
    // the GUI thread: the still picture (a Photoshop document's too), ready
    // to be shown, and its reduced copies. Reentrant, as decodeStill.
    static DecodedPicture decodePicture(const QString &path, const QString &formatHint);
    // What a picture encoded in memory (a pasted PNG, say) decodes to, at
    // its full size: read, and null when it does not decode.
    static DecodedPicture decodeEncoded(const QByteArray &bytes);
    // The size of the picture decodePicture makes of the file,
    // read from its header alone (orientation and the cap applied); invalid
    // when the header does not tell. Reentrant, as decodeStill.
    static QSize pictureSizeOf(const QString &path, const QString &formatHint);
    // What a picture file's header tells, read in one open through the
    // regular-file check: the size above, and what decoding the file is
    // expected to hold in memory at most (the full-size picture its header
    // claims and what the reader keeps beside it, bounded by what the image
    // reader would allocate at all; at least 1). Reentrant, as decodeStill.
    // readBytes is how much of the file its decode reads at most: what the
    // picture its header names can need (twice its pixels' bytes, and room
    // for metadata), never more than the file; 0 when no reader knows the
    // file. The cost counts those bytes too, held from their read to the
    // end of the decode. format is the word the file is read by.
    struct Header
    {
        QSize size;
        qint64 cost = 1;
        qint64 readBytes = 0;
        QString format;
        // The first bytes told no size, and the whole file (no larger than
        // WholeHeaderBytes) may: read it whole and ask again.
        bool readWhole = false;
    };
    static Header headerOf(const QString &path, const QString &formatHint);
    // The same from the file's first bytes, read already: nothing is opened.
    static Header headerOf(const PictureFile::Head &head, const QString &path, const QString &formatHint);
    // What headerOf reads of a file: its first HeaderBytes, or the whole
    // file when it is no larger than WholeHeaderBytes.
    static constexpr qint64 HeaderBytes = qint64(256) * 1024;
    static constexpr qint64 WholeHeaderBytes = qint64(4) * 1024 * 1024;
    // What a file may need beside its pixels (metadata, colour profiles,
    // thumbnails); and what is read of a picture whose header tells no size.
    static constexpr qint64 MetadataBytes = qint64(16) << 20;
    static constexpr qint64 UnsizedPictureBytes = qint64(256) << 20;
    // What is read of an animated GIF at most: its frames past that are
    // not played.
    static constexpr qint64 MaxAnimationBytes = qint64(64) << 20;
    // The bytes of the file headerOf told about: its first header.readBytes
    // (for a Photoshop document, the parts its merged picture is read from).
    // Nothing when it cannot be read. Blocks while the file does not answer.
    static std::optional<QByteArray> readPictureBytes(const QString &path, const Header &header);
    // What decodePicture makes of a file whose bytes (readPictureBytes) are
    // read already: decoded in memory, nothing opened. Reentrant, as
    // decodeStill.
    static DecodedPicture decodeBytes(const QByteArray &bytes, const QString &path, const QString &formatHint);
    // The same for a picture encoded in memory (a pasted PNG, say), decoded
    // at its full size: its cost, reduced copies included, and its size
    // (invalid when the header does not tell).
    static qint64 costOfEncoded(const QByteArray &bytes);
    static QSize encodedSizeOf(const QByteArray &bytes);
    // The halved copies of a picture the item keeps from the start, by the
    // number of halvings: from FirstKeptLevel down to the last level with a
    // pixel on each side, each a 2 x 2 box filter of the one before. They
    // cost at most a twelfth of the picture. The copy of one halving is made
    // only when painted, and only a few of those are kept (see
    // PictureMemory::levelOneAllowance). Reentrant.
    static std::map<int, QImage> reducedCopies(QImage picture);
    static constexpr int FirstKeptLevel = 2;

    // What a file is now: its size and the time it was last written (-1
    // when it is no regular file). Blocks while the file does not answer.
    struct FileStamp
    {
        qint64 size = -1;
        qint64 modifiedMs = -1;
    };
    static FileStamp stampOf(const QString &path);
    // Notes on the decoded picture what its file was when these bytes of it
    // were read (see DecodedPicture's fileSize, fileModifiedMs, fileHash).
    // Opens nothing.
    static void noteFile(
        DecodedPicture &picture, const FileStamp &stamp, const QByteArray &bytes, const Header &header);

    // Whether the format word (or, without one, the file's name) is that
    // of an animated GIF, which is played rather than decoded once.
    static bool isGifWord(const QString &path, const QString &word);
    // The still picture in a file's bytes, read by the format (any, when
    // empty), capped at MaxSide and turned upright.
    static QImage readStill(const QByteArray &bytes, const QString &format);
};
