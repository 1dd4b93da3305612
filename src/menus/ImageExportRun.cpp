// SPDX-License-Identifier: MIT
#include "menus/ImageExportRun.h"

#include "items/ImageItem.h"
#include "items/PictureMemory.h"

#include <QStringList>

namespace {

QStringList sourcesOf(const QList<QPointer<ImageItem>> &chosen)
{
    QStringList sources;
    for (const QPointer<ImageItem> &image : chosen)
        sources.append(image ? image->imagePath() : QString());
    return sources;
}

} // namespace

ImageExportRun::ImageExportRun(QList<QPointer<ImageItem>> chosen, const ImageExporter &exporter,
    const ExportOptions &options, const QString &folder, QObject *parent)
    : QObject(parent)
    , m_chosen(std::move(chosen))
    , m_run(exporter, sourcesOf(m_chosen), options, folder)
{
    connect(&PictureMemory::instance(), &PictureMemory::pictureCameBack, this, &ImageExportRun::advance);
}

ImageExportRun::~ImageExportRun() = default;

qint64 ImageExportRun::pictureBytes(int index) const
{
    const ImageItem *image = m_chosen.at(index);
    if (!image)
        return 0;
    const QSize size = image->pictureSize();
    return qint64(size.width()) * size.height() * 4;
}

bool ImageExportRun::isReady(int index) const
{
    const ImageItem *image = m_chosen.at(index);
    if (!image)
        return true;
    if (image->isPicturePending())
        return false;
    const std::shared_ptr<HeldPicture> held = image->heldPicture();
    // An animation's frame is there; a picture that cannot be made again
    // is written as what there is of it (nothing), and named as failed.
    return !held || held->holdsFull() || !held->canComeBack();
}

void ImageExportRun::advance()
{
    if (m_done || m_advancing)
        return;
    // Writing can reach the event loop (a file dialog's icons, say): one
    // pass at a time.
    m_advancing = true;
    const qint64 allowance = PictureMemory::instance().capacity() / 4;
    bool moved = true;
    while (moved && !m_done) {
        moved = false;
        // Hold the next pictures, within the allowance (at least one).
        qint64 windowBytes = 0;
        for (int i = m_next; i < m_windowEnd; ++i)
            windowBytes += pictureBytes(i);
        while (
            m_windowEnd < total() && (m_windowEnd == m_next || windowBytes + pictureBytes(m_windowEnd) <= allowance)) {
            windowBytes += pictureBytes(m_windowEnd);
            ++m_windowEnd;
        }
        for (int i = m_next; i < m_windowEnd; ++i) {
            ImageItem *image = m_chosen.at(i);
            if (!image || m_holds.count(i) || image->isPicturePending() || !image->heldPicture())
                continue;
            image->bringBackPicture();
            m_holds.emplace(i, std::make_unique<HeldPicture::Hold>(image->heldPicture()));
        }
        // Write what is ready, in order.
        while (m_next < m_windowEnd && isReady(m_next)) {
            if (ImageItem *image = m_chosen.at(m_next))
                m_run.write({ image->imagePath(), image->pixmap() });
            m_holds.erase(m_next);
            ++m_next;
            moved = true;
        }
        if (m_next == total())
            m_done = true;
        if (moved)
            Q_EMIT progressed(m_next);
    }
    m_advancing = false;
    if (m_done) {
        m_holds.clear();
        Q_EMIT finished();
    }
}

void ImageExportRun::cancel()
{
    m_done = true;
    m_holds.clear();
}
