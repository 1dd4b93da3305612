// SPDX-License-Identifier: MIT
#pragma once

#include "items/WorkerLink.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPixmap>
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
// hold, so while the document asks for the pictures of its images
// (setDeferring) only the header is read here: the first answer is a null
// pixmap, the picture itself is decoded on the thread pool within the
// process's decoding budget (DecodeQueue), and pictureArrived hands it over
// once it is in. The budget is drawn on when the header is read, so which
// pictures are left out does not depend on the order decodes finish. The
// HTML reader asks for background pictures while it reads and keeps its
// answer, so those are decoded at once, but only as long as the note's
// allowance for that (InlineBytesPerNote, counted as the decoder's memory,
// which its time follows) and the one all notes share (inlineBudget: the
// notes of a board together) last; the others are left out. A note gives
// its share back when it goes.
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

    // Bytes of the pictures decoded or on their way, held in the shared budget.
    qint64 pictureBytes() const { return m_reserved; }
    // The pictures still being decoded.
    int pendingPictures() const { return m_pending; }
    // Whether pictures asked for now are decoded away from the GUI thread.
    void setDeferring(bool deferring) { m_deferring = deferring; }

    // A picture is decoded at full size before it is scaled down, which
    // costs about a second per 64 MiB of pixels (a few hundred bytes of
    // board can claim that much): beyond it a picture is left out.
    static constexpr qint64 FullSizeLimitBytes = qint64(64) << 20;
    // What one note may decode on the GUI thread, all pictures together.
    static constexpr qint64 InlineBytesPerNote = qint64(8) << 20;
    // What all notes together may decode on the GUI thread, about half a
    // second of decoding.
    static constexpr qint64 InlineBudgetBytes = qint64(64) << 20;
    static MemoryBudget &inlineBudget();
    // The decoded pictures of all notes together: 256 MiB.
    static constexpr qint64 PictureBudgetBytes = qint64(256) << 20;
    static MemoryBudget &pictureBudget();

Q_SIGNALS:
    // A picture asked for earlier (and answered with a null pixmap) is
    // decoded; the address is the one it was asked for by.
    void pictureArrived(const QUrl &name, const QPixmap &picture);

private:
    QPixmap pictureOf(const QUrl &name);
    void startDecode(const QUrl &name, const QByteArray &payload, qint64 bytes, qint64 cost);
    void deliver(const QUrl &name, qint64 bytes, const QImage &image);

    QHash<QByteArray, QPixmap> m_pictures;
    qint64 m_reserved = 0;
    int m_pending = 0;
    bool m_deferring = false;
    qint64 m_inlineLeft = InlineBytesPerNote;
    // Drawn from inlineBudget.
    qint64 m_inlineSpent = 0;
    // What the decoding workers reach this object through, while it exists.
    std::shared_ptr<WorkerLink<NoteResources>> m_link;
};
