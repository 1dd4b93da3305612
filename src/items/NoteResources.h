// SPDX-License-Identifier: MIT
#pragma once

#include "items/WorkerLink.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QUrl>
#include <QVariant>

#include <memory>

class MemoryBudget;

// The parent of a note's document, answering every resource request the
// document makes: a QTextDocument asks its parent's loadResource before it
// would read a file itself, and keeps the answer in its cache, which the text
// copied out of the note (clipboard, drags) carries along. So nothing is ever
// read from files or the network, whichever road the HTML took in.
//
// Pictures embedded as "data:" addresses are the only ones shown: decoded at
// no more than ImageItem::MaxSide on a side (a picture needing more than
// FullSizeLimitBytes at full size is not decoded at all) and only while the
// budget shared by all notes (pictureBudget) allows. Every other
// request gets an empty answer: a null pixmap for pictures, empty bytes for
// style sheets.
//
// A picture takes a good part of a second to decode at the size a board can
// hold, so none is decoded here: only the header is read, the first answer
// is a null pixmap, the picture itself is decoded on the thread pool within
// the process's decoding budget (DecodeQueue), and pictureArrived hands it
// over once it is in. The budget is drawn on when the header is read, so
// which pictures are left out does not depend on the order decodes finish.
// That holds for backgrounds too, which the HTML reader asks for while it
// reads and keeps its answer of: the document reads its HTML again once they
// are in (backgroundsArrived), so that a board of notes with backgrounds
// opens without decoding any of them on the GUI thread.
// GUI thread only.
class NoteResources : public QObject
{
    Q_OBJECT

public:
    explicit NoteResources(QObject *parent = nullptr);
    ~NoteResources() override;

    // What the document gets for a resource (see above); each address is
    // decoded at most once.
    Q_INVOKABLE QVariant loadResource(int type, const QUrl &name);

    // Pictures decoded already (by another document of the same note) that
    // the reader is answered with at once; their bytes stay held by the
    // resources they came from until takeReserved hands them over.
    void seed(const QHash<QByteArray, QPixmap> &pictures);
    const QHash<QByteArray, QPixmap> &pictures() const { return m_pictures; }
    // Takes over the bytes another's pictures hold in the shared budget.
    void takeReserved(NoteResources &from);

    // Bytes of the pictures decoded or on their way, held in the shared budget.
    qint64 pictureBytes() const { return m_reserved; }
    // The pictures still being decoded, and of them the backgrounds (the
    // pictures asked for outside askingForImages).
    int pendingPictures() const { return m_pending; }
    int pendingBackgrounds() const { return int(m_pendingBackgrounds.size()); }
    // Whether the pictures asked for now are those of images (drawn by the
    // document itself, which asks again once they are in).
    void setAskingForImages(bool images) { m_askingForImages = images; }

    // A picture is decoded at full size before it is scaled down, which
    // costs about a second per 64 MiB of pixels (a few hundred bytes of
    // board can claim that much): beyond it a picture is left out.
    static constexpr qint64 FullSizeLimitBytes = qint64(64) << 20;
    // The decoded pictures of all notes together: 256 MiB.
    static constexpr qint64 PictureBudgetBytes = qint64(256) << 20;
    static MemoryBudget &pictureBudget();

Q_SIGNALS:
    // A picture asked for earlier (and answered with a null pixmap) is
    // decoded; the address is the one it was asked for by.
    void pictureArrived(const QUrl &name, const QPixmap &picture);
    // The last of the backgrounds on their way is in (or failed), and at
    // least one of them came in: a reading now gets them.
    void backgroundsArrived();

private:
    QPixmap pictureOf(const QUrl &name);
    void startDecode(const QUrl &name, const QByteArray &payload, qint64 bytes, qint64 cost);
    void deliver(const QUrl &name, qint64 bytes, const QImage &image);

    QHash<QByteArray, QPixmap> m_pictures;
    qint64 m_reserved = 0;
    int m_pending = 0;
    bool m_askingForImages = false;
    QSet<QByteArray> m_pendingBackgrounds;
    bool m_backgroundArrived = false;
    // What the decoding workers reach this object through, while it exists.
    std::shared_ptr<WorkerLink<NoteResources>> m_link;
};
