// SPDX-License-Identifier: MIT
#pragma once

#include "items/KeptFile.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <map>
#include <memory>

// A picture file decoded away from the GUI thread, ready to become an image
// item's picture (PictureReader::decodePicture).
struct DecodedPicture
{
    // The still picture, at most PictureReader::MaxSide a side; null when the
    // file does not decode, or is one the item reads itself.
    QImage image;
    // The small halved copies the item draws from when zoomed out, by the
    // number of halvings (see PictureReader::reducedCopies).
    std::map<int, QImage> reduced;
    // An animated GIF's bytes, read off the GUI thread through the checked
    // road (at most PictureReader::MaxAnimationBytes): the item plays them and
    // never opens the file itself.
    QByteArray animation;
    // The format word the file was read by (its suffix, its hint, or what
    // its first bytes tell), when read.
    QString format;
    // The file was read: a null image (and no animation) then means it does
    // not decode, and the item shows its error picture without reading the
    // file again.
    bool read = false;
    // What the file was when it was read (its size and time; -1 when not
    // known), and the SHA-256 of its bytes when they were all read: a
    // file that has changed since no longer holds this picture.
    qint64 fileSize = -1;
    qint64 fileModifiedMs = -1;
    QString fileHash;
    // The file's bytes, written aside as they were read (see
    // PictureLoad::ofFile), or null.
    std::shared_ptr<const KeptFile> kept;

    // What a file that could not be decoded gives (its decode failed, say):
    // read, and null, so that its item shows the error picture.
    static DecodedPicture unreadable()
    {
        DecodedPicture picture;
        picture.read = true;
        return picture;
    }
};
