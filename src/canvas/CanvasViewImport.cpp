// SPDX-License-Identifier: MIT
// How files, pictures, text and web addresses come onto the board through
// the view: the clipboard's paste, a drop, a web fetch into a placeholder,
// and the import of local files.
#include "canvas/CanvasView.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/FileImport.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/PendingPictures.h"
#include "items/DownloadedFiles.h"
#include "items/FileKind.h"
#include "items/ImageFetcher.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUndoStack>
#include <QUrl>

#include <algorithm>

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

    // Whatever else the clipboard holds takes its turn after the imports
    // asked for before it, as they do among themselves: an undo then takes
    // off the last paste. What is pasted is taken from the clipboard now.
    // A picture from outside arrives encoded (PNG, JPEG, ...): it is decoded
    // on the decoding queue's threads, within the decoding budget, while it
    // stands as a placeholder.
    const QByteArray encoded = encodedPicture(data);
    if (!encoded.isEmpty()) {
        whenPlaced([this, encoded, point]() { pasteEncodedPicture(encoded, point); });
        return;
    }
    if (data->hasImage()) {
        const QVariant picture = data->imageData();
        const QPixmap pixmap = picture.typeId() == QMetaType::QPixmap ? picture.value<QPixmap>()
                                                                      : QPixmap::fromImage(picture.value<QImage>());
        whenPlaced([this, pixmap, point]() { placePastedPicture(pixmap, point); });
        return;
    }

    if (data->hasText()) {
        const QString text = data->text();
        whenPlaced([this, text, point]() {
            static const QRegularExpression address(QStringLiteral("(https?://[^\\s]+)"));
            const QRegularExpressionMatch match = address.match(text);
            if (match.hasMatch())
                fetchIntoPlaceholder(match.captured(1), point);
            else if (CanvasScene *board = canvasScene())
                board->addNote(point, text);
        });
    }
}

void CanvasView::placePastedPicture(const QPixmap &pixmap, const QPointF &point)
{
    CanvasScene *board = canvasScene();
    if (pixmap.isNull() || !board)
        return;
    placePasted(new ImageItem(pixmap), point);
}

void CanvasView::placePasted(ImageItem *item, const QPointF &point)
{
    CanvasScene *board = canvasScene();
    item->setPos(point - item->boundingRect().center());
    board->addItem(item);
    if (QUndoStack *stack = globalUndoStack())
        stack->push(new AddRemoveItemCommand(board, item, true, QStringLiteral("Paste Image")));
    board->clearSelection();
    item->setSelected(true);
    scheduleOnboardingCheck();
}

void CanvasView::pasteEncodedPicture(const QByteArray &encoded, const QPointF &point)
{
    CanvasScene *board = canvasScene();
    if (!board)
        return;
    // The header tells the size: the picture stands at once, centred on the
    // point as a placeholder of that size, and is one undo step from the
    // start. A picture whose header tells nothing stands as an error picture
    // would (most likely what it shows).
    QSizeF size = PictureReader::encodedSizeOf(encoded);
    if (!size.isValid() || size.isEmpty())
        size = QSizeF(FileImport::EmptyCell, FileImport::EmptyCell);
    ImageItem *item = ImageItem::placeholder(encoded, size);
    placePasted(item, point);
    // The picture fills it in wherever it is by then: on the board, or off
    // it (undone, deleted), so that a redo brings it back with its picture;
    // one of another size than its header said keeps its centre.
    board->pendingPictures()->expectEncoded(item, encoded);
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
    // What comes is stacked over the whole board, never under what arrives next.
    if (CanvasScene *board = canvasScene())
        board->completeBoard();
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

void CanvasView::whenPlaced(std::function<void()> step)
{
    // A board still being opened is finished first: the step acts on all of it.
    if (CanvasScene *board = canvasScene())
        board->completeBoard();
    // Inside a step's own turn, what still waits was asked for after it.
    if (m_placing || !waitsForPlacement()) {
        step();
        return;
    }
    queueStep(std::move(step), nullptr);
}

bool CanvasView::waitsForPlacement() const
{
    return std::any_of(m_pendingPlacements.cbegin(), m_pendingPlacements.cend(),
        [](const PendingPlacement &step) { return !step.started; });
}

void CanvasView::placeWaiting()
{
    // Asked for by a step being run (a key that waited for the imports
    // before it): what still waits was asked for after it, and places after it.
    if (m_placing)
        return;
    // Each import waits for its headers a second at most (FileImport), and
    // this no longer. The user's input waits meanwhile, as it would behind a
    // question. Every call looks at the imports themselves, so a wait begun
    // inside another ends on its own.
    while (waitsForPlacement())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::WaitForMoreEvents);
}

void CanvasView::queueStep(std::function<void()> place, FileImport *import)
{
    m_pendingPlacements.push_back({ std::move(place), import });
    if (import)
        connect(import, &FileImport::ready, this, &CanvasView::placeReady);
    placeReady();
    updateBusyCursor();
}

void CanvasView::placeReady()
{
    // A step that asks for the next placement finds it done by this loop; a
    // step that lets the event loop run (a save that asks the credential
    // store) may see an import end meanwhile: the loop looks again.
    if (m_placing) {
        m_placeAgain = true;
        return;
    }
    m_placing = true;
    do {
        m_placeAgain = false;
        placeReadySteps();
    } while (m_placeAgain);
    m_placing = false;
    updateBusyCursor();
}

void CanvasView::placeReadySteps()
{
    // In the order asked for: each step once it is ready and every step
    // before it has placed. An import that has placed is in the history
    // already, so what comes after it no longer waits for its pictures.
    for (size_t i = 0; i < m_pendingPlacements.size();) {
        PendingPlacement &step = m_pendingPlacements[i];
        if (step.started) {
            if (step.import && !step.import->isFinished()) {
                ++i;
                continue;
            }
            delete step.import.data();
            m_pendingPlacements.erase(m_pendingPlacements.begin() + qsizetype(i));
            continue;
        }
        if (step.import && !step.import->isReady())
            break;
        step.started = true;
        const std::function<void()> place = std::move(step.place);
        if (!step.import)
            m_pendingPlacements.erase(m_pendingPlacements.begin() + qsizetype(i));
        // An import's entry stays (and is looked at again) until its
        // pictures have arrived.
        place();
    }
}

void CanvasView::importAssets(const QStringList &files, const QPointF &scenePos)
{
    CanvasScene *board = canvasScene();
    if (!board)
        return;
    board->completeBoard();
    // A downloaded file stays on disk until its item shows it.
    QStringList held;
    for (const QString &file : files) {
        if (DownloadedFiles::claim(file))
            held.append(file);
    }
    // The headers are read on the worker threads first (for a second at
    // most); the items then stand at their places at once and show their
    // pictures as they are decoded.
    auto *import = new FileImport(board, files, scenePos, this);
    connect(import, &FileImport::finished, this, [this, held]() {
        for (const QString &file : held)
            DownloadedFiles::release(file);
        scheduleOnboardingCheck();
        // The next placement's turn, once this call has returned.
        QTimer::singleShot(0, this, &CanvasView::placeReady);
    });
    queueStep(
        [this, import]() {
            import->place();
            scheduleOnboardingCheck();
        },
        import);
}

void CanvasView::updateBusyCursor()
{
    const CanvasScene *board = canvasScene();
    const bool busy = pendingPlacements() > 0 || (board && board->pendingPictures()->waiting() > 0);
    if (busy == m_busyCursorShown)
        return;
    m_busyCursorShown = busy;
    // Work goes on in the background while the board stays usable.
    if (busy)
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QGuiApplication::restoreOverrideCursor();
}
