// SPDX-License-Identifier: MIT
#pragma once

// A black 8-bit grey PNG of any size, written by hand without holding its
// pixels: the image data is one deflate block of fixed codes that repeats
// "258 more zero bytes" over and over (about 1.6 bytes per 258 pixels), so a
// picture of 16000 x 16000 takes under 2 MB. What a hostile board would
// embed to make a reader allocate gigabytes.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <array>

namespace PngFixture {

inline quint32 crc32(const QByteArray &bytes)
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> values {};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            values[n] = c;
        }
        return values;
    }();
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xff] ^ (crc >> 8);
    return crc ^ 0xffffffffu;
}

inline void putBigEndian(QByteArray &out, quint32 value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((value >> shift) & 0xff);
}

inline QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray out;
    putBigEndian(out, quint32(data.size()));
    const QByteArray typed = QByteArray(type, 4) + data;
    out += typed;
    putBigEndian(out, crc32(typed));
    return out;
}

// zlib stream of `count` zero bytes.
inline QByteArray zeros(qint64 count)
{
    QByteArray out("\x78\x01", 2);
    quint32 buffer = 0;
    int bits = 0;
    const auto put = [&](quint32 value, int width) {
        buffer |= value << bits;
        bits += width;
        while (bits >= 8) {
            out += char(buffer & 0xff);
            buffer >>= 8;
            bits -= 8;
        }
    };
    // Huffman codes go most significant bit first.
    const auto code = [&](quint32 value, int width) {
        quint32 reversed = 0;
        for (int i = 0; i < width; ++i)
            reversed |= ((value >> i) & 1u) << (width - 1 - i);
        put(reversed, width);
    };
    put(1, 1); // last block
    put(1, 2); // fixed codes
    qint64 left = count;
    if (left > 0) {
        code(0x30, 8); // literal 0
        --left;
    }
    for (; left >= 258; left -= 258) {
        code(0xc5, 8); // length 258
        code(0, 5); // distance 1
    }
    for (; left > 0; --left)
        code(0x30, 8);
    code(0, 7); // end of block
    if (bits > 0)
        out += char(buffer & 0xff);
    putBigEndian(out, quint32(((count % 65521) << 16) | 1)); // Adler-32 of zeros
    return out;
}

inline QByteArray blackGrey(int width, int height)
{
    QByteArray header;
    putBigEndian(header, quint32(width));
    putBigEndian(header, quint32(height));
    header += QByteArray("\x08\x00\x00\x00\x00", 5); // 8 bits, grey, deflate, no filter, no interlace
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
        + chunk("IDAT", zeros(qint64(height) * (qint64(width) + 1))) + chunk("IEND", QByteArray());
}

// A PNG of one colour, as a clipboard or a paste would carry it.
inline QByteArray filled(const QSize &size, const QColor &color)
{
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

} // namespace PngFixture
