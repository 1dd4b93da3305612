// SPDX-License-Identifier: MIT
#pragma once

// Writes Photoshop documents for tests and benchmarks: a header, the three
// length-prefixed sections and the merged image, raw or PackBits-compressed.
// Every field can be set to a wrong value on purpose.

#include "../common/TestFiles.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

#include <functional>

namespace PsdTestFile {

struct Layout
{
    QByteArray signature = "8BPS";
    quint16 version = 1;
    quint32 width = 1;
    quint32 height = 1;
    quint16 depth = 8;
    quint16 colorMode = 3; // RGB
    // The header's channel count; -1 takes the number of planes.
    int channels = -1;
    QByteArray colorModeData;
    QByteArray resources;
    QByteArray layers;
    quint16 compression = 0; // 0 raw, 1 PackBits
    // One plane per channel: width × height samples in file order (big-endian).
    QList<QByteArray> planes;
};

inline void appendBig16(QByteArray &out, quint16 value)
{
    const quint16 big = qToBigEndian(value);
    out.append(reinterpret_cast<const char *>(&big), 2);
}

inline void appendBig32(QByteArray &out, quint32 value)
{
    const quint32 big = qToBigEndian(value);
    out.append(reinterpret_cast<const char *>(&big), 4);
}

// PackBits: runs of two or more equal bytes as a repeat, the rest as literals
// of at most 128 bytes.
inline QByteArray packBits(const QByteArray &row)
{
    QByteArray out;
    int i = 0;
    const int size = int(row.size());
    while (i < size) {
        int run = 1;
        while (i + run < size && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 2) {
            out.append(char(1 - run));
            out.append(row[i]);
            i += run;
            continue;
        }
        int literal = 1;
        while (i + literal < size && literal < 128
            && !(i + literal + 1 < size && row[i + literal] == row[i + literal + 1]))
            ++literal;
        out.append(char(literal - 1));
        out.append(row.mid(i, literal));
        i += literal;
    }
    return out;
}

inline int bytesPerSample(const Layout &layout) { return layout.depth / 8; }

// The merged image section: compression, then the data.
inline QByteArray imageData(const Layout &layout)
{
    QByteArray out;
    appendBig16(out, layout.compression);
    if (layout.compression != 1) {
        for (const QByteArray &plane : layout.planes)
            out.append(plane);
        return out;
    }
    const int rowBytes = int(layout.width) * bytesPerSample(layout);
    QList<QByteArray> rows;
    for (const QByteArray &plane : layout.planes) {
        for (quint32 y = 0; y < layout.height; ++y)
            rows.append(packBits(plane.mid(qsizetype(y) * rowBytes, rowBytes)));
    }
    for (const QByteArray &row : rows)
        appendBig16(out, quint16(row.size()));
    for (const QByteArray &row : rows)
        out.append(row);
    return out;
}

inline QByteArray build(const Layout &layout)
{
    QByteArray out = layout.signature;
    appendBig16(out, layout.version);
    out.append(6, '\0');
    appendBig16(out, quint16(layout.channels >= 0 ? layout.channels : int(layout.planes.size())));
    appendBig32(out, layout.height);
    appendBig32(out, layout.width);
    appendBig16(out, layout.depth);
    appendBig16(out, layout.colorMode);
    for (const QByteArray *section : { &layout.colorModeData, &layout.resources, &layout.layers }) {
        appendBig32(out, quint32(section->size()));
        out.append(*section);
    }
    out.append(imageData(layout));
    return out;
}

// A plane of 8-bit samples from a function of the pixel position.
inline QByteArray plane8(quint32 width, quint32 height, const std::function<quint8(quint32, quint32)> &sample)
{
    QByteArray plane(qsizetype(width) * height, Qt::Uninitialized);
    char *out = plane.data();
    for (quint32 y = 0; y < height; ++y) {
        for (quint32 x = 0; x < width; ++x)
            *out++ = char(sample(x, y));
    }
    return plane;
}

// A plane of 16-bit samples, stored big-endian as the file holds them.
inline QByteArray plane16(quint32 width, quint32 height, const std::function<quint16(quint32, quint32)> &sample)
{
    QByteArray plane(qsizetype(width) * height * 2, Qt::Uninitialized);
    uchar *out = reinterpret_cast<uchar *>(plane.data());
    for (quint32 y = 0; y < height; ++y) {
        for (quint32 x = 0; x < width; ++x) {
            qToBigEndian(sample(x, y), out);
            out += 2;
        }
    }
    return plane;
}

inline bool write(const QString &path, const QByteArray &bytes) { return Fixture::writeFile(path, bytes); }

} // namespace PsdTestFile
