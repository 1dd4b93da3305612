// SPDX-License-Identifier: MIT
#include "canvas/FileImport.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/PendingPictures.h"
#include "items/FileKind.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/PDFItem.h"
#include "items/PictureLoad.h"

#include <QGraphicsSvgItem>
#include <QSvgRenderer>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// How long the imports begun now wait for their headers (GUI thread only).
int headerWaitMs = FileImport::HeaderWaitMs;

} // namespace

FileImport::FileImport(CanvasScene *board, const QStringList &files, const QPointF &target, QObject *parent)
    : QObject(parent)
    , m_board(board)
    , m_files(files)
    , m_target(target)
    , m_sizes(size_t(files.size()))
    , m_documents(size_t(files.size()))
    , m_documentRead(size_t(files.size()))
    , m_svgWaiting(size_t(files.size()))
{
    // Headers only, and the SVG documents whole, as the decoding queue's
    // reads: each picture's decode follows its header at once, its item
    // waits for it once it stands. Each header fills its own entry.
    const QPointer<FileImport> self(this);
    for (int i = 0; i < int(files.size()); ++i) {
        const QString &path = files.at(i);
        const FileKind::Kind kind = FileKind::of(path);
        if (kind == FileKind::Pdf)
            continue;
        ++m_headersLeft;
        if (kind == FileKind::Svg) {
            m_documentLoads.push_back(
                PictureLoad::ofDocument(this, path, [this, i](const std::optional<QByteArray> &bytes) {
                    m_documents[size_t(i)] = bytes;
                    m_documentRead[size_t(i)] = true;
                    documentRead(i);
                    headerCame();
                }));
            continue;
        }
        if (!board) {
            --m_headersLeft;
            continue;
        }
        // One file named twice is read once (one entry by its path), both
        // entries get its size; each hold is released once.
        m_prepared.append(path);
        board->pendingPictures()->prepare(path, path, QString(), [self, i](const QSize &size) {
            if (!self)
                return;
            self->m_sizes[size_t(i)] = size;
            self->headerCame();
        });
    }
    if (m_headersLeft == 0) {
        m_ready = true;
        return;
    }
    m_headerWait = new QTimer(this);
    m_headerWait->setSingleShot(true);
    connect(m_headerWait, &QTimer::timeout, this, &FileImport::stopWaiting);
    m_headerWait->start(headerWaitMs);
}

void FileImport::setHeaderWaitMs(int milliseconds) { headerWaitMs = std::max(0, milliseconds); }

FileImport::~FileImport()
{
    for (const std::shared_ptr<PictureLoad> &load : m_documentLoads)
        load->drop();
    if (CanvasScene *board = m_board.data()) {
        for (const QString &key : std::as_const(m_prepared))
            board->pendingPictures()->release(key);
    }
}

void FileImport::headerCame()
{
    if (--m_headersLeft == 0)
        stopWaiting();
}

void FileImport::stopWaiting()
{
    if (m_ready)
        return;
    m_ready = true;
    if (m_headerWait)
        m_headerWait->stop();
    Q_EMIT ready();
}

QList<QPointF> FileImport::gridPlaces(const QList<QRectF> &bounds, const QPointF &target)
{
    const qsizetype n = bounds.size();
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(n)))));
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    QRectF block;
    QList<QPointF> places;
    places.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const QRectF &r = bounds.at(i);
        places.append(QPointF(x, y));
        // Only items with an extent place the block: an SVG item without a
        // picture reports a size of -1 x -1, which would skew the centre.
        if (r.width() > 0 && r.height() > 0) {
            const QRectF at = r.translated(x, y);
            block = block.isNull() ? at : block.united(at);
        }
        x += (r.width() > 0 ? r.width() : EmptyCell) + Gap;
        rowHeight = std::max(rowHeight, r.height() > 0 ? r.height() : EmptyCell);
        if ((i + 1) % columns == 0) {
            x = 0;
            y += rowHeight + Gap;
            rowHeight = 0;
        }
    }
    if (block.isNull())
        return {};
    const QPointF offset = target - block.center();
    for (QPointF &place : places)
        place += offset;
    return places;
}

namespace {

// Gives the SVG item the document's picture; false when it does not render.
bool drawSvg(QGraphicsSvgItem *svg, const QByteArray &document)
{
    auto *renderer = new QSvgRenderer(document, svg);
    svg->setSharedRenderer(renderer);
    svg->setElementId(QString());
    return renderer->isValid();
}

} // namespace

QGraphicsItem *FileImport::createSvgItem(int index)
{
    const QString &path = m_files.at(index);
    auto *svg = new QGraphicsSvgItem;
    svg->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
    if (m_documentRead.at(size_t(index))) {
        const std::optional<QByteArray> &bytes = m_documents.at(size_t(index));
        if (bytes) {
            // A document that does not render stands without extent.
            drawSvg(svg, *bytes);
            return svg;
        }
        // No regular file, or it could not be read: the error picture of a
        // file that cannot be shown.
        delete svg;
        return ImageItem::missingFile(path);
    }
    // Not read yet: it stands without extent and draws itself once read.
    ++m_waiting;
    m_svgWaiting[size_t(index)] = { svg, true };
    return svg;
}

void FileImport::documentRead(int index)
{
    SvgWaiting &waiting = m_svgWaiting[size_t(index)];
    if (!waiting.waiting)
        return;
    waiting.waiting = false;
    // One deleted meanwhile counts as arrived all the same.
    QGraphicsSvgItem *svg = waiting.item.data();
    if (svg && m_documents.at(size_t(index)))
        drawSvg(svg, *m_documents.at(size_t(index)));
    arrived();
}

QGraphicsItem *FileImport::createItem(int index)
{
    const QString &path = m_files.at(index);
    switch (FileKind::of(path)) {
    case FileKind::Svg:
        return createSvgItem(index);
    case FileKind::Pdf: {
        auto *document = new PDFItem(path);
        // Its extent is known once its pages are counted, off the GUI
        // thread; a document deleted before that counts as arrived.
        ++m_waiting;
        auto counted = std::make_shared<bool>(false);
        const auto arrive = [this, counted]() {
            if (!*counted) {
                *counted = true;
                arrived();
            }
        };
        connect(document, &PDFItem::pagesLaidOut, this, arrive);
        connect(document, &QObject::destroyed, this, arrive, Qt::QueuedConnection);
        return document;
    }
    case FileKind::Image:
        break;
    }
    const QSize size = m_sizes.at(size_t(index));
    ImageItem *image = ImageItem::placeholder(path, size.isValid() ? QSizeF(size) : QSizeF(EmptyCell, EmptyCell));
    ++m_waiting;
    const QPointer<FileImport> self(this);
    m_board->pendingPictures()->expect(image, path, QString(), path, [self](ImageItem *) {
        if (self)
            self->arrived();
    });
    return image;
}

void FileImport::place()
{
    if (m_placed)
        return;
    m_placed = true;
    CanvasScene *board = m_board.data();
    if (!board || m_files.isEmpty()) {
        finish();
        return;
    }
    const int top = board->topLevelItemCount();
    const int n = int(m_files.size());
    QList<QGraphicsItem *> created;
    QList<QRectF> bounds;
    created.reserve(n);
    bounds.reserve(n);
    // No picture may arrive before every item stands: the decodes are asked
    // for here, their pictures come through the event loop.
    for (int i = 0; i < n; ++i) {
        QGraphicsItem *item = createItem(i);
        created.append(item);
        bounds.append(item->boundingRect());
    }
    // Every picture is waited for by its items now.
    for (const QString &key : std::as_const(m_prepared))
        board->pendingPictures()->release(key);
    m_prepared.clear();
    m_places = gridPlaces(bounds, m_target);
    m_bounds = bounds;
    if (m_places.isEmpty()) {
        // Nothing with an extent: nothing to place (only SVG items without
        // a picture, which wait for nothing).
        qDeleteAll(created);
        finish();
        return;
    }
    for (int i = 0; i < n; ++i) {
        QGraphicsItem *item = created.at(i);
        item->setPos(m_places.at(i));
        item->setZValue(BoardZ::below(top + i));
        board->addItem(item);
        m_items.append(item->toGraphicsObject());
    }
    board->selectOnly(created);
    // The import is on the board, pictures or not: from now on it is one
    // step of the history, which an undo takes off whole (the pictures
    // still to come go with their items) and a redo brings back. The items
    // stand there already: the first redo finds them there.
    if (QUndoStack *stack = globalUndoStack()) {
        auto *macro = new QUndoCommand(QStringLiteral("Import Assets"));
        for (QGraphicsItem *item : std::as_const(created))
            new AddRemoveItemCommand(board, item, true, QStringLiteral("Import Asset"), macro);
        stack->push(macro);
    }
    Q_EMIT board->hierarchyModified();
    if (m_waiting == 0)
        finish();
}

QRectF FileImport::arrivedBounds(const QGraphicsItem *item)
{
    // An image by its picture's size, not by what an edit made of it
    // meanwhile (a crop, say): the same edit made later lays out nothing.
    if (item->type() == ItemType::Image && !static_cast<const ImageItem *>(item)->isPicturePending()) {
        const QSizeF picture = static_cast<const ImageItem *>(item)->pictureSize();
        return QRectF(QPointF(0, 0), picture).adjusted(-2, -2, 2, 2);
    }
    return item->boundingRect();
}

void FileImport::arrived()
{
    if (--m_waiting == 0 && m_placed)
        finish();
}

void FileImport::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    CanvasScene *board = m_board.data();
    if (board && !m_items.isEmpty()) {
        // The places every item would have had, had all sizes been known.
        // An item deleted meanwhile keeps the cell it had.
        QList<QRectF> bounds = m_bounds;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (const QGraphicsObject *item = m_items.at(i).data())
                bounds[i] = arrivedBounds(item);
        }
        const QList<QPointF> places = gridPlaces(bounds, m_target);
        bool moved = false;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            QGraphicsObject *item = m_items.at(i).data();
            // Where the user put an item meanwhile, or took it off the board
            // (an undo, a delete), it stays.
            if (!item || item->scene() != board || places.isEmpty() || item->parentItem()
                || item->pos() != m_places.at(i) || places.at(i) == m_places.at(i))
                continue;
            item->setPos(places.at(i));
            moved = true;
        }
        // A save made while the pictures arrived holds the places before.
        if (moved)
            board->setModified(true);
    }
    Q_EMIT finished();
}
