// SPDX-License-Identifier: MIT
#pragma once

#include <QImage>
#include <QList>
#include <QStringList>

// Decodes the still pictures of files that are about to become image items,
// on the global thread pool, so that an import of many photos does not decode
// them one after another on the GUI thread. The items themselves are still
// made on the GUI thread, from these pictures (ImageItem's decoded-picture
// constructor), in the order of the files.
class ImportDecoder
{
public:
    // Entry i belongs to files[i]: the picture ImageItem::decodeStill gives,
    // or null for files the item loads itself (SVG and PDF documents,
    // animated GIFs, Photoshop documents, unreadable files). Blocks until all
    // are done. A single candidate is decoded on the calling thread.
    static QList<QImage> decodeStills(const QStringList &files);
};
