// SPDX-License-Identifier: MIT
#pragma once

// GIFs written by hand for tests: any logical screen, frames anywhere on it
// with their own disposal, delay, transparency and interlacing. A frame may
// carry fewer indices than its rectangle holds (the stream then simply ends).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QRect>
#include <QRgb>
#include <QSize>

#include <algorithm>

namespace GifFixture {

struct Frame
{
    QRect rect;
    // Palette indices, row by row (written in interlaced order when asked).
    QByteArray indices;
    int disposal = 0;
    int delayHundredths = 0;
    int transparent = -1;
    bool interlaced = false;
    QList<QRgb> palette; // local colour table; empty: the global one
};

inline void putWord(QByteArray &out, int value)
{
    out += char(value & 0xff);
    out += char((value >> 8) & 0xff);
}

// Colour table of 2^n entries (n >= 1) holding the colours, padded with black.
inline int putPalette(QByteArray &out, const QList<QRgb> &colors)
{
    int bits = 1;
    while ((1 << bits) < colors.size())
        ++bits;
    for (int i = 0; i < (1 << bits); ++i) {
        const QRgb color = i < colors.size() ? colors.at(i) : 0;
        out += char(qRed(color));
        out += char(qGreen(color));
        out += char(qBlue(color));
    }
    return bits;
}

// A plain LZW encoder as GIF writers have it: the table grows to 4096
// entries, codes widen as the reader expects, the table starts over when full.
inline QByteArray lzw(const QByteArray &indices, int minimumCodeSize)
{
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    QByteArray data;
    quint32 buffer = 0;
    int bits = 0;
    // The reader's state after each code, which sets the width of the next.
    int readerSize = minimumCodeSize + 1;
    int readerNext = end + 1;
    bool readerHasPrevious = false;
    const auto put = [&](int code) {
        buffer |= quint32(code) << bits;
        bits += readerSize;
        while (bits >= 8) {
            data += char(buffer & 0xff);
            buffer >>= 8;
            bits -= 8;
        }
        if (code == clear) {
            readerSize = minimumCodeSize + 1;
            readerNext = end + 1;
            readerHasPrevious = false;
            return;
        }
        if (readerHasPrevious && readerNext < 4096 && ++readerNext == (1 << readerSize) && readerSize < 12)
            ++readerSize;
        readerHasPrevious = true;
    };

    QHash<quint32, int> table;
    int next = end + 1;
    put(clear);
    if (!indices.isEmpty()) {
        int prefix = uchar(indices.at(0));
        for (qsizetype i = 1; i < indices.size(); ++i) {
            const int index = uchar(indices.at(i));
            const quint32 key = (quint32(prefix) << 8) | quint32(index);
            const auto found = table.constFind(key);
            if (found != table.constEnd()) {
                prefix = *found;
                continue;
            }
            put(prefix);
            if (next < 4096) {
                table.insert(key, next++);
            } else {
                put(clear);
                table.clear();
                next = end + 1;
            }
            prefix = index;
        }
        put(prefix);
    }
    put(end);
    if (bits > 0)
        data += char(buffer & 0xff);
    return data;
}

inline QByteArray interlacedOrder(const QByteArray &indices, int width, int height)
{
    QByteArray out;
    static constexpr int Start[4] = { 0, 4, 2, 1 };
    static constexpr int Step[4] = { 8, 8, 4, 2 };
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = Start[pass]; y < height; y += Step[pass])
            out += indices.mid(qsizetype(y) * width, width);
    }
    return out;
}

// loopCount: -1 writes no looping extension.
inline QByteArray gif(const QSize &screen, const QList<QRgb> &palette, const QList<Frame> &frames, int loopCount = -1)
{
    QByteArray out("GIF89a");
    putWord(out, screen.width());
    putWord(out, screen.height());
    QByteArray table;
    const int globalBits = putPalette(table, palette);
    out += char(0x80 | (globalBits - 1));
    out += char(0);
    out += char(0);
    out += table;
    if (loopCount >= 0) {
        out += QByteArray("\x21\xff\x0bNETSCAPE2.0\x03\x01", 16);
        putWord(out, loopCount);
        out += char(0);
    }
    for (const Frame &frame : frames) {
        out += QByteArray("\x21\xf9\x04", 3);
        out += char((frame.disposal << 2) | (frame.transparent >= 0 ? 1 : 0));
        putWord(out, frame.delayHundredths);
        out += char(frame.transparent >= 0 ? frame.transparent : 0);
        out += char(0);
        out += ',';
        putWord(out, frame.rect.x());
        putWord(out, frame.rect.y());
        putWord(out, frame.rect.width());
        putWord(out, frame.rect.height());
        int bits = globalBits;
        QByteArray local;
        if (!frame.palette.isEmpty())
            bits = putPalette(local, frame.palette);
        out += char((local.isEmpty() ? 0 : 0x80 | (bits - 1)) | (frame.interlaced ? 0x40 : 0));
        out += local;
        const int minimumCodeSize = std::max(2, bits);
        out += char(minimumCodeSize);
        const QByteArray indices = frame.interlaced
            ? interlacedOrder(frame.indices, frame.rect.width(), frame.rect.height())
            : frame.indices;
        const QByteArray data = lzw(indices, minimumCodeSize);
        for (qsizetype at = 0; at < data.size(); at += 255) {
            const QByteArray block = data.mid(at, 255);
            out += char(block.size());
            out += block;
        }
        out += char(0);
    }
    out += ';';
    return out;
}

// A frame of one index all over.
inline Frame filled(const QRect &rect, int index)
{
    Frame frame;
    frame.rect = rect;
    frame.indices = QByteArray(qsizetype(rect.width()) * rect.height(), char(index));
    return frame;
}

} // namespace GifFixture
