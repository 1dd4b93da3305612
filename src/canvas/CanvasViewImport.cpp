// SPDX-License-Identifier: MIT
// How files, pictures, text and web addresses come onto the board through
// the view: the clipboard's paste, a drop, a web fetch into a placeholder,
// and the import of local files.
#include "canvas/CanvasView.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/FileImport.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/ImportDecoder.h"
#include "canvas/PendingPictures.h"
#include "items/DownloadedFiles.h"
#include "items/FileKind.h"
#include "items/ImageFetcher.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QRegularExpression>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

namespace {

// The picture of pasted data as its owner encoded it (PNG, JPEG, ...), so
// that it is decoded on the thread pool; empty when the data hold a picture
// that is already decoded (one put there by this program).
QByteArray encodedPicture(const QMimeData *data)
{
    const QStringList formats = data->formats();
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    for (const QString &format : formats) {
        if (format.startsWith(QLatin1String("image/")) && format != QLatin1String("image/svg+xml")
            && readable.contains(format.toLatin1())) {
            const QByteArray bytes = data->data(format);
            if (!bytes.isEmpty())
                return bytes;
        }
    }
    return QByteArray();
}

} // namespace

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

    // A picture from outside arrives encoded (PNG, JPEG, ...): it is decoded
    // on the thread pool, within the decoding budget, and placed when done.
    const QByteArray encoded = encodedPicture(data);
    if (!encoded.isEmpty()) {
        if (!canvasScene())
            return;
        queuePlacement(ImportDecoder::decodeEncoded(encoded), [this, point](QList<DecodedPicture> pictures) {
            placePastedPicture(QPixmap::fromImage(std::move(pictures.first().image)), point);
        });
        return;
    }
    if (data->hasImage()) {
        const QVariant picture = data->imageData();
        placePastedPicture(picture.typeId() == QMetaType::QPixmap ? picture.value<QPixmap>()
                                                                  : QPixmap::fromImage(picture.value<QImage>()),
            point);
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

void CanvasView::placePastedPicture(const QPixmap &pixmap, const QPointF &point)
{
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

void CanvasView::queuePlacement(
    QFuture<QList<DecodedPicture>> pictures, std::function<void(QList<DecodedPicture>)> place)
{
    queueStep(
        QFuture<void>(pictures), [pictures, place = std::move(place)]() { place(pictures.result()); }, nullptr);
}

void CanvasView::queueStep(QFuture<void> ready, std::function<void()> place, FileImport *import)
{
    if (m_pendingPlacements.empty() && ready.isFinished()) {
        place();
        if (!import || import->isFinished()) {
            delete import;
            return;
        }
        // Under way: what is asked for next waits until it has finished.
        m_pendingPlacements.push_back({ ready, {}, import, true });
        updateBusyCursor();
        return;
    }
    m_pendingPlacements.push_back({ ready, std::move(place), import });
    updateBusyCursor();
    auto *watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher]() {
        watcher->deleteLater();
        placeReady();
    });
    watcher->setFuture(ready);
}

void CanvasView::placeReady()
{
    while (!m_pendingPlacements.empty() && m_pendingPlacements.front().ready.isFinished()) {
        PendingPlacement &front = m_pendingPlacements.front();
        if (front.import && front.started) {
            // An import under way holds back what was asked for after it.
            if (!front.import->isFinished())
                break;
            delete front.import.data();
            m_pendingPlacements.pop_front();
            continue;
        }
        if (front.import) {
            front.started = true;
            front.place();
            continue;
        }
        const std::function<void()> place = std::move(front.place);
        m_pendingPlacements.pop_front();
        place();
    }
    updateBusyCursor();
}

void CanvasView::importAssets(const QStringList &files, const QPointF &scenePos)
{
    CanvasScene *board = canvasScene();
    if (!board)
        return;
    // A downloaded file stays on disk until its item shows it.
    QStringList held;
    for (const QString &file : files) {
        if (DownloadedFiles::claim(file))
            held.append(file);
    }
    // The sizes are read on the worker threads first; the items then stand
    // at their places at once and show their pictures as they are decoded.
    auto *import = new FileImport(board, files, scenePos, this);
    connect(import, &FileImport::finished, this, [this, held]() {
        for (const QString &file : held)
            DownloadedFiles::release(file);
        scheduleOnboardingCheck();
        // The next placement's turn, once this call has returned.
        QTimer::singleShot(0, this, &CanvasView::placeReady);
    });
    queueStep(
        import->sizesRead(),
        [this, import]() {
            import->place();
            scheduleOnboardingCheck();
        },
        import);
}

void CanvasView::updateBusyCursor()
{
    const CanvasScene *board = canvasScene();
    const bool busy = !m_pendingPlacements.empty() || (board && board->pendingPictures()->waiting() > 0);
    if (busy == m_busyCursorShown)
        return;
    m_busyCursorShown = busy;
    // Work goes on in the background while the board stays usable.
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}
