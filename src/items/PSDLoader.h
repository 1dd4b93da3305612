// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace psd {
class File;
}

// Turns a Photoshop document into a QImage of its merged picture: 8-bit RGB
// or RGBA, whatever the document's depth. Stateless.
//
// RGB and grayscale documents at 8 or 16 bits per channel are read, raw or
// run-length compressed. The image has alpha (Format_RGBA8888) when the
// document has at least four channels, taken from the fourth channel of an RGB
// and the second of a grayscale document; otherwise it is Format_RGB888.
// The picture comes at the document's full size: fitting it to the board's
// size cap is the caller's business. Documents whose picture would take more
// than psd::DecodeBudget bytes, decoded or converted, are refused.
class PSDLoader
{
public:
    // The picture, or a null image on any failure.
    static QImage load(const QString &path);
    // The same from the document's bytes in memory.
    static QImage load(const QByteArray &bytes);

private:
    static QImage loadFrom(psd::File *file, const QString &name);
};
