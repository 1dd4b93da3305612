// SPDX-License-Identifier: MIT
#pragma once

#include "items/DecodedPicture.h"
#include "items/PictureReader.h"
#include "items/WorkerLink.h"

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// The one road a picture takes from a file (or from bytes in memory) to the
// board. The file is opened through the regular-file check (PictureFile)
// and read on the decoding queue's read threads only, never on the GUI
// thread nor on a decode thread: its header first, which tells the
// picture's size, what decoding it costs and how much of the file the
// picture can need; once the load holds that share of the budget
// (DecodeQueue::admit), that much of the file is read, and decoded from
// memory. A read left behind because its file stopped answering gives its
// share back at once, and waits for one anew when its bytes come at last.
// An animated GIF's bytes are read the same way and handed over whole, for
// the item to play. What comes of it is reported to the owner on its own
// thread, through one link (WorkerLink), and never after the owner has
// dropped the load: whatever has not begun then is skipped.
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

    // The picture's size from its header (PictureReader::headerOf): invalid when
    // the header tells nothing or the file could not be opened.
    using Sized = std::function<void(const QSize &size)>;
    // The picture (or a GIF's bytes), ready for ImageItem::loadDecoded;
    // read and null when the file does not decode, cannot be read, or the
    // decode failed.
    using Arrived = std::function<void(DecodedPicture picture)>;
    // A document's bytes; nothing when it is no regular file, too big, or
    // cannot be read.
    using DocumentRead = std::function<void(const std::optional<QByteArray> &bytes)>;

    // The picture of a file: sized once its header is read, arrived once it
    // is decoded (after sized). With keepAs, the file's bytes, when the
    // picture needs them all, are also written there as they were read
    // (DecodedPicture::kept), so that a file outside the board that changes
    // or goes away later loses nothing of the picture: no file is read again
    // for that.
    static std::shared_ptr<PictureLoad> ofFile(QObject *owner, const QString &path, const QString &formatHint,
        Sized sized, Arrived arrived, const QString &keepAs = QString());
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
    // Reports the picture to arrived, on the owner's thread.
    static void report(
        const std::shared_ptr<WorkerLink<QObject>> &link, const Arrived &arrived, DecodedPicture picture);
    // Queues the decode at its cost, reporting to arrived.
    void decode(qint64 cost, std::function<DecodedPicture()> decode, Arrived arrived);
    // Once the header is known: waits for the share, reads what the decode
    // needs of the file, and decodes it.
    void readAndDecode(const QString &path, const QString &formatHint, const PictureReader::Header &header,
        const Arrived &arrived, const QString &keepAs);

    const std::shared_ptr<WorkerLink<QObject>> m_link;
};
