// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

// Decodes a picture held in memory (a note's embedded image) at no more than
// a given side, without ever holding more than a given number of bytes of it
// at full size: a GIF is drawn straight onto a capped canvas (its first
// frame); any other picture is decoded at full size only when that fits the
// limit, and scaled down a band of rows at a time, so that its full size is
// never also held in 32-bit colour. Orientation metadata is applied, as for
// image items. Reentrant; decode raises the image readers' process-wide
// allocation limit as image items do.
class CappedImageDecoder
{
public:
    // The size decode gives, read from the header alone; an invalid size when
    // decode would refuse the bytes. With decodeCost, also the most decode
    // holds at once (the picture at full size and the capped one beside it).
    static QSize cappedSize(const QByteArray &bytes, int maxSide, qint64 fullSizeLimit, qint64 *decodeCost = nullptr);
    // The picture, at most maxSide on a side; null when the bytes are no
    // picture or would need more than fullSizeLimit bytes at full size.
    static QImage decode(const QByteArray &bytes, int maxSide, qint64 fullSizeLimit);

    // The largest side in a size fit within maxSide x maxSide, aspect kept,
    // never enlarged and never below 1 x 1.
    static QSize fitted(const QSize &size, int maxSide);
    // The picture scaled down to the size by averaging (Format_ARGB32_Premultiplied,
    // or Format_RGB32 without alpha), converted a band of rows at a time.
    static QImage scaledInBands(const QImage &source, const QSize &size);
};
