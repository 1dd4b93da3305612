// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// How exported images are named and encoded: the user's answer to the export
// options prompt, read by ImageExporter.
struct ExportOptions
{
    // Names the files "<prefix>_001", "<prefix>_002", ... by the image's
    // place in the export ("Export" when empty); also names the images that
    // have no source file when original names are used. Trimmed.
    QString prefix;
    // Each image's source file name, up to its first dot.
    bool useOriginalFilenames = true;
    // The one format every image is written in, a lower-case file suffix
    // ("png", "jpg", "tiff", "bmp").
    QString format = QStringLiteral("png");
    // Each image's source suffix (as it is written there) in place of format.
    bool keepOriginalFormat = true;
};
