// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QString>

// Turns a Photoshop document into a QImage of its merged picture: 8-bit RGB
// or RGBA, whatever the document's depth. Stateless.
class PSDLoader
{
public:
    // The picture, or a null image on any failure.
    static QImage load(const QString &path);
};
