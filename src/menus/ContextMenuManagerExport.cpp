// SPDX-License-Identifier: MIT
// Image export and colour palettes from the menus. The export asks the host
// for the options and the folder and leaves the file work to ImageExporter.
#include "menus/ContextMenuManager.h"

#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/PaletteItem.h"
#include "menus/ContextMenuHost.h"
#include "menus/ImageExportRun.h"
#include "menus/ImageExporter.h"
#include "platform/Logging.h"

#include <QDebug>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QProgressDialog>

#include <algorithm>

namespace {

constexpr qreal PaletteAboveImage = 0.1;
// The failed pictures an export names in its warning; the rest are counted.
constexpr qsizetype MaxFailuresListed = 20;

// The image's palette: a child palette, or a palette of its own that stands on
// the top level (which it does while palettes keep their own opacity).
PaletteItem *existingPalette(const ImageItem *image)
{
    const QList<QGraphicsItem *> children = image->childItems();
    for (QGraphicsItem *child : children) {
        if (child->type() == ItemType::Palette)
            return static_cast<PaletteItem *>(child);
    }
    if (const QGraphicsScene *scene = image->scene()) {
        const QList<QGraphicsItem *> all = scene->items();
        for (QGraphicsItem *item : all) {
            if (item->type() == ItemType::Palette && static_cast<PaletteItem *>(item)->sourceItem() == image)
                return static_cast<PaletteItem *>(item);
        }
    }
    return nullptr;
}

} // namespace

void ContextMenuManager::exportImages(bool selectedOnly)
{
    if (!m_scene)
        return;
    CanvasScene *board = canvasScene();
    const QList<QGraphicsItem *> items = selectedOnly ? m_scene->selectedItems() : m_scene->items(Qt::DescendingOrder);
    QList<QPointer<ImageItem>> chosen;
    for (QGraphicsItem *item : items) {
        if (item->type() == ItemType::Image)
            chosen.append(static_cast<ImageItem *>(item));
    }
    if (chosen.isEmpty()) {
        if (board)
            Q_EMIT board->notificationRequested(QStringLiteral("No images found to export"));
        return;
    }
    if (!m_host)
        return;

    const std::optional<ExportOptions> options = m_host->askExportOptions();
    if (!options)
        return;
    if (!ImageExporter::isUsablePrefix(options->prefix.trimmed())) {
        m_host->showWarning(QStringLiteral("Export Images"),
            QStringLiteral("The prefix \"%1\" cannot start a file name. Leave out path separators, \"..\" and the "
                           "characters : * ? \" < > |.")
                .arg(options->prefix.trimmed()));
        return;
    }
    const QString folder = m_host->askExistingDirectory(QStringLiteral("Select Export Directory"), QString());
    if (folder.isEmpty())
        return;

    // A picture still on its way (a board just opened, an import) is
    // exported as it will show: the export waits for it, as it is decoded
    // within the decoding budget off the GUI thread, with its progress and
    // a way to cancel. It holds nothing but the pictures the board holds.
    const auto arrivedCount = [chosen]() {
        return int(std::count_if(chosen.cbegin(), chosen.cend(),
            [](const QPointer<ImageItem> &image) { return !image || !image->isPicturePending(); }));
    };
    if (!board || arrivedCount() == chosen.size()) {
        writeExport(chosen, *options, folder);
        return;
    }
    const QList<QGraphicsView *> views = m_scene->views();
    auto *progress = new QProgressDialog(QStringLiteral("Waiting for the pictures to load..."),
        QStringLiteral("Cancel"), 0, int(chosen.size()), views.isEmpty() ? nullptr : views.first());
    progress->setObjectName(QStringLiteral("exportWaitProgress"));
    progress->setWindowTitle(QStringLiteral("Export Images"));
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(arrivedCount());
    const QPointer<QProgressDialog> waiting(progress);
    const ExportOptions chosenOptions = *options;
    connect(board->pendingPictures(), &PendingPictures::waitingChanged, progress,
        [this, waiting, chosen, chosenOptions, folder, arrivedCount]() {
            if (!waiting || waiting->wasCanceled())
                return;
            const int arrived = arrivedCount();
            waiting->setValue(arrived);
            if (arrived < chosen.size())
                return;
            waiting->deleteLater();
            writeExport(chosen, chosenOptions, folder);
        });
    connect(progress, &QProgressDialog::canceled, progress, [waiting, board = QPointer<CanvasScene>(board)]() {
        if (waiting)
            waiting->deleteLater();
        if (board)
            Q_EMIT board->notificationRequested(QStringLiteral("Export cancelled"));
    });
    progress->show();
}

void ContextMenuManager::writeExport(
    const QList<QPointer<ImageItem>> &chosen, const ExportOptions &options, const QString &folder)
{
    if (!m_scene)
        return;
    // Every picture's file on the board stays as it is, exported or not.
    QStringList sources;
    const QList<QGraphicsItem *> all = m_scene->items();
    for (const QGraphicsItem *item : all) {
        if (item->type() == ItemType::Image)
            sources.append(static_cast<const ImageItem *>(item)->imagePath());
    }
    ImageExporter exporter;
    exporter.setProtectedFiles(sources);
    // An image gone while the user chose, or meanwhile, is not exported.
    QList<QPointer<ImageItem>> present;
    for (const QPointer<ImageItem> &image : chosen) {
        if (image)
            present.append(image);
    }
    // Pictures the picture memory let go are made again for the export, a
    // few at a time, and written in their turn: the progress shows the
    // pictures written, and Cancel writes no more.
    auto *run = new ImageExportRun(present, exporter, options, folder, this);
    const QPointer<ImageExportRun> running(run);
    const QPointer<CanvasScene> board(canvasScene());
    connect(run, &ImageExportRun::finished, this, [this, running, board, folder]() {
        if (!running)
            return;
        running->deleteLater();
        reportExport(running->result(), running->total(), folder);
    });
    if (board)
        connect(board->pendingPictures(), &PendingPictures::waitingChanged, run, &ImageExportRun::advance);
    run->advance();
    if (!running || running->isDone())
        return;
    const QList<QGraphicsView *> views = m_scene->views();
    auto *progress = new QProgressDialog(QStringLiteral("Writing the pictures..."), QStringLiteral("Cancel"), 0,
        run->total(), views.isEmpty() ? nullptr : views.first());
    progress->setObjectName(QStringLiteral("exportWriteProgress"));
    progress->setWindowTitle(QStringLiteral("Export Images"));
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(run->written());
    connect(run, &ImageExportRun::progressed, progress, &QProgressDialog::setValue);
    connect(run, &QObject::destroyed, progress, &QObject::deleteLater);
    connect(progress, &QProgressDialog::canceled, run, [running, board]() {
        if (!running)
            return;
        running->cancel();
        running->deleteLater();
        if (board)
            Q_EMIT board->notificationRequested(
                QStringLiteral("Export cancelled after %1 of %2 images").arg(running->written()).arg(running->total()));
    });
    progress->show();
}

void ContextMenuManager::reportExport(const ImageExporter::Result &result, int count, const QString &folder)
{
    CanvasScene *board = canvasScene();
    qCDebug(lcVesk) << "ContextMenuManager: Exported" << result.exported << "of" << count << "images to" << folder;
    if (board)
        Q_EMIT board->notificationRequested(QStringLiteral("Exported %1 images").arg(result.exported));
    if (result.failures.isEmpty() || !m_host)
        return;
    QStringList lines;
    for (const ImageExporter::Failure &failure : result.failures) {
        qWarning() << "ContextMenuManager: Not exported:" << failure.picture << failure.reason;
        if (lines.size() < MaxFailuresListed)
            lines.append(failure.picture + QStringLiteral(": ") + failure.reason);
    }
    if (result.failures.size() > MaxFailuresListed)
        lines.append(QStringLiteral("and %1 more").arg(result.failures.size() - MaxFailuresListed));
    m_host->showWarning(QStringLiteral("Export Images"),
        QStringLiteral("%1 of %2 images could not be written:\n\n%3")
            .arg(result.failures.size())
            .arg(count)
            .arg(lines.join(QLatin1Char('\n'))));
}

void ContextMenuManager::generateColorPalette(ImageItem *image)
{
    if (!image || !m_scene || image->scene() != m_scene)
        return;
    // Its colours are those of its picture, which may be on a share that
    // stopped answering: asked for again once it has arrived.
    if (image->isPicturePending()) {
        const QPointer<ImageItem> waiting(image);
        connect(
            image, &ImageItem::pictureArrived, this, [this, waiting]() { generateColorPalette(waiting.data()); },
            Qt::SingleShotConnection);
        return;
    }
    PaletteItem *palette = existingPalette(image);
    if (!palette) {
        palette = new PaletteItem(image, {}, image);
        palette->setZValue(image->zValue() + PaletteAboveImage);
    }
    // Once per palette, whoever made it (the gizmo's palette handle makes
    // them too): a swatch click is the pen colour.
    connect(
        palette, &PaletteItem::colorClicked, this, &ContextMenuManager::onPaletteColorClicked, Qt::UniqueConnection);
    // An empty palette takes the image's first colours here.
    palette->showAnimated();
    m_scene->clearSelection();
    palette->setSelected(true);
}

void ContextMenuManager::onPaletteColorClicked(const QColor &color)
{
    if (CanvasScene *board = canvasScene())
        board->setPenColor(color);
    if (m_host)
        m_host->showDrawingColor(color);
}
