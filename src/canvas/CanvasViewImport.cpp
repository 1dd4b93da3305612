// SPDX-License-Identifier: MIT
// How files, pictures, text and web addresses come onto the board through
// the view: the clipboard's paste, a drop, a web fetch into a placeholder,
// and the import of local files.
#include "canvas/CanvasView.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/ImportDecoder.h"
#include "items/FileKind.h"
#include "items/ImageFetcher.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/PDFItem.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGraphicsSvgItem>
#include <QMimeData>
#include <QRegularExpression>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>
#include <cmath>

QPointF CanvasView::cursorScenePos() const { return mapToScene(viewport()->mapFromGlobal(QCursor::pos())); }

void CanvasView::pasteFromClipboard()
{
    const QMimeData *data = QApplication::clipboard()->mimeData();
    if (!data)
        return;
    const QPointF point = cursorScenePos();

    if (data->hasUrls()) {
        takeUrls(data, point);
        return;
    }

    if (data->hasImage()) {
        const QVariant picture = data->imageData();
        const QPixmap pixmap = picture.typeId() == QMetaType::QPixmap ? picture.value<QPixmap>()
                                                                      : QPixmap::fromImage(picture.value<QImage>());
        CanvasScene *board = canvasScene();
        if (pixmap.isNull() || !board)
            return;
        auto *item = new ImageItem(pixmap);
        item->setPos(point - item->boundingRect().center());
        board->addItem(item);
        if (QUndoStack *stack = globalUndoStack())
            stack->push(new AddRemoveItemCommand(board, item, true, QStringLiteral("Paste Image")));
        board->clearSelection();
        item->setSelected(true);
        scheduleOnboardingCheck();
        return;
    }

    if (data->hasText()) {
        const QString text = data->text();
        static const QRegularExpression address(QStringLiteral("(https?://[^\\s]+)"));
        const QRegularExpressionMatch match = address.match(text);
        if (match.hasMatch())
            fetchIntoPlaceholder(match.captured(1), point);
        else if (CanvasScene *board = canvasScene())
            board->addNote(point, text);
    }
}

void CanvasView::fetchIntoPlaceholder(const QString &urlText, const QPointF &scenePos)
{
    QGraphicsScene *board = scene();
    if (!board)
        return;
    auto *placeholder = new ImageItem(QString(), QString());
    placeholder->setLoading(true);
    placeholder->setPos(scenePos);
    board->addItem(placeholder);
    m_imageFetcher->fetchImage(QUrl(urlText, QUrl::TolerantMode), scenePos, placeholder);
    scheduleOnboardingCheck();
}

void CanvasView::onPlaceholderFilled(ImageItem *placeholder)
{
    // The picture is on the board now: one undo step takes it off again. A
    // placeholder that the user has meanwhile deleted (into an undo command)
    // or that is gone adds nothing.
    CanvasScene *board = canvasScene();
    QUndoStack *stack = globalUndoStack();
    if (!placeholder || !board || placeholder->scene() != board || !stack)
        return;
    stack->push(new AddRemoveItemCommand(board, placeholder, true, QStringLiteral("Paste Image")));
}

void CanvasView::onFetchFailed(const QString &error, ImageItem *placeholder)
{
    showNotification(QStringLiteral("Image download failed: ") + error);
    if (!placeholder)
        return;
    placeholder->setLoading(false);
    // The placeholder enters the undo history only with its picture, so it
    // simply goes. One that the user has meanwhile grouped, or deleted into
    // an undo command, belongs to that owner now and only stops pulsing.
    QGraphicsScene *board = placeholder->scene();
    if (!board || placeholder->parentItem())
        return;
    if (auto *canvas = qobject_cast<CanvasScene *>(board))
        canvas->unregisterItem(placeholder->data(ItemIdKey).toString());
    board->removeItem(placeholder);
    delete placeholder;
    scheduleOnboardingCheck();
}

void CanvasView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && (data->hasUrls() || data->hasImage()))
        event->acceptProposedAction();
}

void CanvasView::dragMoveEvent(QDragMoveEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (data && (data->hasUrls() || data->hasImage()))
        event->acceptProposedAction();
}

void CanvasView::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls()) {
        event->ignore();
        return;
    }
    takeUrls(data, mapToScene(event->position().toPoint()));
    scheduleOnboardingCheck();
    event->acceptProposedAction();
}

void CanvasView::takeUrls(const QMimeData *data, const QPointF &scenePos)
{
    QStringList files;
    QStringList web;
    const QList<QUrl> urls = data->urls();
    for (const QUrl &url : urls) {
        if (url.isLocalFile())
            files.append(url.toLocalFile());
        else
            web.append(url.toString());
    }
    if (!files.isEmpty())
        importAssets(files, scenePos);
    for (const QString &address : std::as_const(web))
        fetchIntoPlaceholder(address, scenePos);
}

QGraphicsItem *CanvasView::createImportItem(const QString &path, QImage decoded)
{
    switch (FileKind::of(path)) {
    case FileKind::Svg: {
        auto *svg = new QGraphicsSvgItem(path);
        svg->setElementId(QString());
        svg->setFlags(QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable);
        return svg;
    }
    case FileKind::Pdf:
        return new PDFItem(path);
    case FileKind::Image:
        break;
    }
    return new ImageItem(path, QString(), std::move(decoded));
}

void CanvasView::importAssets(const QStringList &files, const QPointF &scenePos)
{
    CanvasScene *board = canvasScene();
    if (!board)
        return;

    const int top = board->topLevelItemCount();
    QUndoStack *stack = globalUndoStack();
    QUndoCommand *macro = stack ? new QUndoCommand(QStringLiteral("Import Assets")) : nullptr;

    const int n = int(files.size());
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(n)))));
    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    QRectF bounds;
    board->clearSelection();

    // Decoding is the slow part of an import; it runs on the worker threads
    // first, and the items are then made here in file order.
    QList<QImage> pictures = ImportDecoder::decodeStills(files);

    QList<QGraphicsItem *> created;
    created.reserve(n);
    for (int i = 0; i < n; ++i) {
        QGraphicsItem *item = createImportItem(files.at(i), std::move(pictures[i]));
        const QRectF r = item->boundingRect();
        const qreal w = r.width() > 0 ? r.width() : 200;
        const qreal h = r.height() > 0 ? r.height() : 200;
        item->setPos(x, y);
        item->setZValue(BoardZ::below(top + i));
        // Only items with an extent place the block: an SVG item without a
        // picture reports a size of -1 x -1, which would skew the centre.
        if (r.width() > 0 && r.height() > 0)
            bounds = bounds.isNull() ? item->sceneBoundingRect() : bounds.united(item->sceneBoundingRect());

        x += w + 20;
        rowHeight = std::max(rowHeight, h);
        if ((i + 1) % columns == 0) {
            x = 0;
            y += rowHeight + 20;
            rowHeight = 0;
        }

        if (macro)
            new AddRemoveItemCommand(board, item, true, QStringLiteral("Import Asset"), macro);
        else
            board->addItem(item);
        item->setSelected(true);
        created.append(item);
    }

    if (bounds.isNull()) {
        // Nothing with an extent: nothing to place. The commands never put
        // their items on the board, so they do not own them; the items go here.
        delete macro;
        for (QGraphicsItem *item : std::as_const(created)) {
            if (item->scene())
                item->scene()->removeItem(item);
            delete item;
        }
        return;
    }

    const QPointF offset = scenePos - bounds.center();
    for (QGraphicsItem *item : std::as_const(created))
        item->moveBy(offset.x(), offset.y());

    if (macro)
        stack->push(macro);

    Q_EMIT board->hierarchyModified();
    scheduleOnboardingCheck();
}
