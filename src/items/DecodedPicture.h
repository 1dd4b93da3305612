// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>

#include <map>

// A picture file decoded away from the GUI thread, ready to become an image
// item's picture (ImageItem::decodePicture).
struct DecodedPicture
{
    // The still picture, at most ImageItem::MaxSide a side; null when the
    // file does not decode, or is one the item reads itself.
    QImage image;
    // The small halved copies the item draws from when zoomed out, by the
    // number of halvings (see ImageItem::reducedCopies).
    std::map<int, QImage> reduced;
    // The file was read: a null image then means it does not decode, and
    // the item shows its error picture without reading the file again.
    // False for files the item reads itself (animated GIFs).
    bool read = false;

    // What a file that could not be decoded gives (its decode failed, say):
    // read, and null, so that its item shows the error picture.
    static DecodedPicture unreadable()
    {
        DecodedPicture picture;
        picture.read = true;
        return picture;
    }
};
