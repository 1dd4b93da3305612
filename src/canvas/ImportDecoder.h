// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QStringList>

// Decodes the still pictures of files that are about to become image items,
// on the decoding queue's threads, so that an import of many photos does not
// decode them one after another on the GUI thread. The items themselves are
// still made on the GUI thread, from these pictures (ImageItem's
// decoded-picture constructors), in the order of the files. Every decode
// waits for its turn in the process's one decoding budget (DecodeQueue), so a
// batch of pictures claiming huge sizes is decoded a few at a time.
class ImportDecoder
{
public:
    // Entry i belongs to files[i]: what ImageItem::decodePicture makes of it,
    // reduced copies included; an empty entry (not read) for SVG and PDF
    // documents and animated GIFs; read and null for a file that fails to
    // decode. Returns at once; the future ends when all are done. Never wait
    // for it inside a job of the decoding queue.
    static QFuture<QList<DecodedPicture>> decodePictures(const QStringList &files);

    // One entry: the picture encoded in bytes (a pasted PNG, say), at its
    // full size, read within the same budget; null when it does not decode.
    static QFuture<QList<DecodedPicture>> decodeEncoded(const QByteArray &bytes);

    // Entry i belongs to files[i]: the picture ImageItem::decodeStill gives,
    // or null for files the item loads itself (SVG and PDF documents,
    // animated GIFs, Photoshop documents, unreadable files). Blocks until all
    // are done; never call it inside a job of the decoding queue.
    static QList<QImage> decodeStills(const QStringList &files);
};
