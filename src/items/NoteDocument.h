// SPDX-License-Identifier: MIT
#pragma once

#include <QHash>
#include <QPixmap>
#include <QSet>
#include <QStringList>
#include <QTextDocument>
#include <QTextObjectInterface>

class NoteResources;

// The text document of a note, which reads nothing from outside the board:
// its resources come only from its NoteResources (see there), and it draws
// its images itself, as the layout's handler for image objects, so that no
// image name is ever tried as a file path (Qt's own handler falls back to
// that). Every image that enters, by whatever road (stored boards, pastes,
// drops, copies, undo), is resolved at once, so that text copied out of the
// note carries the answers along. An image without a picture shows as an
// empty frame; one whose picture is still being decoded shows so until the
// picture arrives. Pictures arriving are gathered, and the note is laid out
// again once for all that arrived (applyArrivedPictures), when its owner
// shows it: a note of thousands of small pictures is not laid out once per
// picture, nor at all while nobody looks at it. The image's name (the
// "data:" address that holds the picture) stays as it is all along, so the
// note's HTML never depends on whether the picture is in. GUI thread only.
class NoteDocument : public QTextDocument, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    // The document and its NoteResources (its parent) belong to the owner;
    // a document made without one (on another thread, to be measured,
    // NoteMeasure) is its NoteResources' until setOwner. Its margin and
    // default font are a note's.
    explicit NoteDocument(QObject *owner);

    // Whom the document was made for (a note); null before setOwner.
    QObject *owner() const;
    // Hands the document to an owner on its own thread.
    void setOwner(QObject *owner);

    static constexpr qreal Margin = 4.0;
    ~NoteDocument() override;

    NoteResources *resources() const { return m_resources; }

    // The picture an image name shows; null when it shows none.
    QPixmap picture(const QString &name);

    // What an image without a picture and without a size of its own takes.
    static constexpr int EmptyFrameSide = 16;

    // Pictures arrived since the images waiting for them were last laid
    // out, or backgrounds since they were last taken; picturesArrived
    // announces the first of them.
    bool hasArrivedPictures() const { return m_picturesArrived || m_backgroundsArrived; }
    // Pictures of images arrived, backgrounds apart.
    bool hasArrivedImages() const { return m_picturesArrived; }
    // Whether backgrounds arrived since last asked: the reader, which keeps
    // its first answer, gets them only by reading the HTML again.
    bool takeArrivedBackgrounds();
    // Lays the images still without a picture out again, once for every
    // picture arrived so far. Nothing when none arrived.
    void applyArrivedPictures();

    QSizeF intrinsicSize(QTextDocument *document, int position, const QTextFormat &format) override;
    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *document, int position,
        const QTextFormat &format) override;

Q_SIGNALS:
    void picturesArrived();

private:
    // The document's answer for an image's picture; a picture not known
    // yet is decoded away from the GUI thread.
    QPixmap deferredResource(const QString &name);
    void resolveImages(int position, int removed, int added);
    void onPictureArrived(const QUrl &name, const QPixmap &picture);

    NoteResources *m_resources;
    QHash<QString, QPixmap> m_pictures;
    // The names answered with a null pixmap since a picture last arrived.
    QStringList m_unanswered;
    // Those of them laid out again by applyArrivedPictures.
    QSet<QString> m_toLayOut;
    bool m_picturesArrived = false;
    bool m_backgroundsArrived = false;
};
