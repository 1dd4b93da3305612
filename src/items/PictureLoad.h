// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"
#include "items/WorkerLink.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The one road a picture takes from a file (or from bytes in memory) to the
// board. The file is opened through the regular-file check (RegularFile) and
// read on the decoding queue's read threads only, never on the GUI thread:
// its header once, which tells the picture's size and what decoding it
// costs; the decode then waits for its turn in the budget (DecodeQueue).
// What comes of it is reported to the owner on its own thread, through one
// link (WorkerLink), and never after the owner has dropped the load:
// whatever has not begun then is skipped.
//
// A document the board draws itself (an SVG) is read whole instead, at most
// MaxDocumentBytes, and its bytes reported.
//
// Start, drop: the owner's thread. The owner drops every load it started
// before it goes.
class PictureLoad
{
public:
    static constexpr qint64 MaxDocumentBytes = qint64(64) << 20;

    // The picture's size from its header (ImageItem::headerOf): invalid when
    // the header tells nothing or the file could not be opened.
    using Sized = std::function<void(const QSize &size)>;
    // The picture, ready for ImageItem::loadDecoded; read and null when the
    // file does not decode, cannot be read, or the decode failed.
    using Arrived = std::function<void(DecodedPicture picture)>;
    // A document's bytes; nothing when it is no regular file, too big, or
    // cannot be read.
    using DocumentRead = std::function<void(const std::optional<QByteArray> &bytes)>;

    // The picture of a file: sized once its header is read, arrived once it
    // is decoded (after sized).
    static std::shared_ptr<PictureLoad> ofFile(
        QObject *owner, const QString &path, const QString &formatHint, Sized sized, Arrived arrived);
    // A picture encoded in memory (a pasted PNG, say), at its full size.
    static std::shared_ptr<PictureLoad> ofEncoded(QObject *owner, const QByteArray &encoded, Arrived arrived);
    // A document read whole.
    static std::shared_ptr<PictureLoad> ofDocument(QObject *owner, const QString &path, DocumentRead read);

    explicit PictureLoad(QObject *owner);
    ~PictureLoad();

    // Nothing more is reported from now on, and what has not begun is skipped.
    void drop();
    bool isDropped() const;

    // Reads a whole document through the regular-file check, at most
    // maxBytes; nothing when it cannot. Any thread.
    static std::optional<QByteArray> readDocument(const QString &path, qint64 maxBytes);

private:
    // Queues the decode at its cost, reporting to arrived.
    void decode(qint64 cost, std::function<DecodedPicture()> decode, Arrived arrived);

    const std::shared_ptr<WorkerLink<QObject>> m_link;
};
