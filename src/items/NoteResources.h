// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPixmap>
#include <QUrl>
#include <QVariant>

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
// style sheets. GUI thread only.
class NoteResources : public QObject
{
    Q_OBJECT

public:
    explicit NoteResources(QObject *parent = nullptr);
    ~NoteResources() override;

    // What the document gets for a resource (see above); each address is
    // decoded at most once.
    Q_INVOKABLE QVariant loadResource(int type, const QUrl &name);

    // Bytes of decoded pictures held in the shared budget.
    qint64 pictureBytes() const { return m_reserved; }

    // A picture is decoded at full size before it is scaled down, which
    // costs about a second per 64 MiB of pixels (a few hundred bytes of
    // board can claim that much): beyond it a picture is left out.
    static constexpr qint64 FullSizeLimitBytes = qint64(64) << 20;
    // The decoded pictures of all notes together: 256 MiB.
    static constexpr qint64 PictureBudgetBytes = qint64(256) << 20;
    static MemoryBudget &pictureBudget();

private:
    QPixmap pictureOf(const QUrl &name);

    QHash<QByteArray, QPixmap> m_pictures;
    qint64 m_reserved = 0;
};
