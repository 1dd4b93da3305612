// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// How the still picture an image shows is made again once its pixels were
// let go (HeldPicture): decoded as the image decoded it, from the first of
// its files that decodes or from the encoded bytes it was pasted as, then
// mirrored as it was flipped since. A value that any thread may copy and use.
struct PictureRecipe
{
    // Files that hold the picture, tried in order, and the format hint they
    // are read with (ImageItem::decodePicture).
    QStringList files;
    QString formatHint;
    // Or the encoded picture itself, decoded at its full size
    // (ImageItem::decodeEncoded).
    QByteArray encoded;
    bool mirrorHorizontal = false;
    bool mirrorVertical = false;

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
