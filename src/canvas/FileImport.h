// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

class CanvasScene;
class PictureLoad;
class QGraphicsSvgItem;
class QTimer;
class QGraphicsItem;
class QGraphicsObject;

// One import of local files onto the board as one undoable step ("Import
// Assets"): one item per file, chosen by its suffix (an SVG item, a PDF item
// or an image item), laid out in a grid of ceil(sqrt(n)) columns with 20
// units between the items' bounding rectangles (a new row 20 units below the
// tallest item of the row above), the block centred on a point, stacked
// below the board's items in file order and selected.
//
// It shows its work as it goes. The pictures' headers (and the SVG
// documents) are read first, on the decoding queue's threads, each picture's
// load going on to its decode at once (the scene's PendingPictures); the
// import is ready once all are read, or HeaderWaitMs after it began,
// whichever comes first: a file that does not answer (a share gone away)
// holds nothing. place() then puts every item at its place at once, each
// picture still being decoded as a placeholder of its size (one whose header
// has not come, of EmptyCell), pushes the one undo step that takes them all
// off the board again on the global undo stack (without one, they simply
// stay), and each picture replaces its placeholder as soon as it is decoded,
// on the board or off it (an undo or a delete took it off: a redo brings it
// back with its picture). An SVG document that could not be read (no
// regular file, say) stands as an image item's error picture; one read
// that does not render, as an SVG item without extent. A PDF document
// counts its pages by itself and arrives once they are laid out (its renders
// go on showing afterwards, outside the import). When the last has arrived,
// the items whose picture turned out another size than its header said (a
// file that does not decode, say, or a PDF document) are laid out again as
// though every size had been known from the start, except those the user
// moved or took off the board meanwhile. A cleared board ends the import.
//
// GUI thread only.
class FileImport : public QObject
{
    Q_OBJECT

public:
    static constexpr qreal Gap = 20.0;
    // The cell of an item without extent (an SVG item without a picture),
    // and the size expected of a picture whose header tells nothing (that of
    // the error picture it will most likely show).
    static constexpr qreal EmptyCell = 200.0;

    // How long an import waits for its headers at most, unless set.
    static constexpr int HeaderWaitMs = 1000;
    // Sets how long the imports begun from now on wait for their headers
    // (a test's setting: what a busy machine takes to read them);
    // HeaderWaitMs until then.
    static void setHeaderWaitMs(int milliseconds);

    // Starts reading the pictures' headers; nothing is put on the board yet.
    FileImport(CanvasScene *board, const QStringList &files, const QPointF &target, QObject *parent = nullptr);
    // An import that has not finished stops waiting: its items stay where
    // they are, and are not laid out again.
    ~FileImport() override;

    // Whether place() may run: the headers are read, or waited for long enough.
    bool isReady() const { return m_ready; }
    // Stops waiting for the headers still to come (ready).
    void stopWaiting();

    // Puts the items on the board and the undo step on the stack (see
    // above); once only. Finishes at once when no picture is still to come.
    void place();
    bool isFinished() const { return m_finished; }

    // The top-left corners of items with the given bounding rectangles laid
    // out in the import's grid, the block centred on target; empty when no
    // item has an extent (nothing is placed then).
    static QList<QPointF> gridPlaces(const QList<QRectF> &bounds, const QPointF &target);

Q_SIGNALS:
    // Once, as the import becomes ready.
    void ready();
    // Once every picture has arrived (or the import placed nothing).
    void finished();

private:
    void headerCame();
    QGraphicsItem *createItem(int index);
    QGraphicsItem *createSvgItem(int index);
    // A document came: the SVG item waiting for it draws it.
    void documentRead(int index);
    // The bounding rectangle an item has with its picture, before any edit.
    static QRectF arrivedBounds(const QGraphicsItem *item);
    void arrived();
    void finish();

    QPointer<CanvasScene> m_board;
    QStringList m_files;
    QPointF m_target;
    // The pictures' sizes by file, as their headers come; the SVG
    // documents' bytes as they are read (nothing for one that could not be).
    std::vector<QSize> m_sizes;
    std::vector<std::optional<QByteArray>> m_documents;
    std::vector<bool> m_documentRead;
    // The SVG items placed before their documents were read, by file.
    struct SvgWaiting
    {
        QPointer<QGraphicsSvgItem> item;
        bool waiting = false;
    };
    std::vector<SvgWaiting> m_svgWaiting;
    // The keys prepare holds for the import, until its items wait for them.
    QStringList m_prepared;
    std::vector<std::shared_ptr<PictureLoad>> m_documentLoads;
    int m_headersLeft = 0;
    bool m_ready = false;
    QTimer *m_headerWait = nullptr;
    // The items in file order, with the places they were given.
    QList<QPointer<QGraphicsObject>> m_items;
    QList<QPointF> m_places;
    QList<QRectF> m_bounds;
    int m_waiting = 0;
    bool m_placed = false;
    bool m_finished = false;
};
