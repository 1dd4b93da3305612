// SPDX-License-Identifier: MIT
#pragma once

// A board of photo-like pictures in a grid, as the image and view benchmarks
// draw it, and the three ways they look at it.

#include <QGraphicsView>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QRandomGenerator>
#include <QRectF>
#include <QSize>
#include <QTransform>

#include <cmath>
#include <vector>

namespace PhotoGrid {

// Distinct pixmaps the boards reuse: a board reads as much memory per frame
// as one of distinct photos would, while the run stays within a few hundred
// megabytes.
constexpr int PoolSize = 48;
constexpr int PictureWidth = 1600;
constexpr int PictureHeight = 1200;
constexpr int Gap = 100;
const QSize FrameSize(1920, 1080);

enum ViewMode { FitAll = 0, Zoom02 = 1, Zoom1 = 2 };
inline const char *modeLabel(int mode)
{
    static const char *const labels[] = { "fit-all", "zoom 0.2", "zoom 1" };
    return labels[mode];
}

// Smooth gradients with noise: compresses and scales like a photo.
inline QImage photoLike(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    const int r0 = random.bounded(256), g0 = random.bounded(256), b0 = random.bounded(256);
    for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const int noise = int(random.generate() & 31);
            row[x] = qRgb((r0 + x / 8 + noise) & 255, (g0 + y / 6 + noise) & 255, (b0 + (x + y) / 12) & 255);
        }
    }
    return image;
}

// Fills the caller's storage with the pool on first use.
inline const std::vector<QPixmap> &pool(std::vector<QPixmap> &storage)
{
    if (storage.empty()) {
        for (int i = 0; i < PoolSize; ++i)
            storage.push_back(QPixmap::fromImage(photoLike(PictureWidth, PictureHeight, 1000 + i)));
    }
    return storage;
}

// Where picture i of a board of count pictures stands.
inline QPointF position(int i, int count)
{
    const int columns = int(std::ceil(std::sqrt(count * 1.3)));
    return QPointF((i % columns) * (PictureWidth + Gap), (i / columns) * (PictureHeight + Gap));
}

inline void setViewMode(QGraphicsView *view, const QRectF &content, int mode)
{
    if (mode == FitAll) {
        view->fitInView(content, Qt::KeepAspectRatio);
    } else {
        const qreal zoom = mode == Zoom02 ? 0.2 : 1.0;
        view->setTransform(QTransform::fromScale(zoom, zoom));
        view->centerOn(content.center());
    }
}

} // namespace PhotoGrid
