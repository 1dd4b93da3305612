// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"
#include "items/KeptFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

// How the still picture an image shows is made again once its pixels were
// let go (HeldPicture): decoded as the image decoded it, from the first of
// its files that decodes or from the encoded bytes it was pasted as, then
// mirrored as it was flipped since. A value that any thread may copy and use.
struct PictureRecipe
{
    // A file outside the board the picture was read from, as it was then:
    // a file that has changed since (its size, its time or its bytes) no
    // longer holds this picture.
    struct Source
    {
        QString path;
        qint64 size = -1;
        qint64 modifiedMs = -1;
        // SHA-256 of the whole file, when its bytes were all read.
        QString hash;
        // The file no longer held the picture when its bytes were to be
        // kept: the picture is kept as shown instead.
        bool lost = false;
        bool isKnown() const { return !path.isEmpty(); }
        // The file at path is still the one read (its size and time).
        bool isUnchanged() const;
    };

    // Files that hold the picture, tried in order, and the format hint they
    // are read with (PictureReader::decodePicture).
    QStringList files;
    QString formatHint;
    // Or the encoded picture itself, decoded at its full size
    // (PictureReader::decodeEncoded).
    QByteArray encoded;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;
    Source source;
    // The source's bytes (or the pixels) written aside: files reads it.
    std::shared_ptr<const KeptFile> kept;

    // Made from a file outside the board whose bytes are not kept aside
    // yet: the picture cannot be let go before they are (a file may go
    // away, or change, while the board still shows its picture).
    bool needsKeeping() const { return source.isKnown() && !source.lost && !kept; }

    // Copies the source's bytes to copy, as they were read: nothing is
    // written when the file has changed since (its size, time or bytes) or
    // cannot be read. The hash of the bytes copied, or empty when nothing
    // was. Reads a file: never on the GUI thread.
    static QString keepCopy(const Source &source, const QString &copy);

    // Nothing to make the picture from.
    bool isEmpty() const { return files.isEmpty() && encoded.isEmpty(); }
    // The recipe of the picture mirrored once more.
    PictureRecipe mirrored(bool horizontal, bool vertical) const;
    // Mirrors a picture made from the sources as the recipe says, its
    // reduced copies made anew when it had any or when asked.
    void finish(DecodedPicture &picture) const;
    // The picture, reduced copies included; null when no source decodes.
    // Reads files: never on the GUI thread. Reentrant.
    DecodedPicture make() const;
};
