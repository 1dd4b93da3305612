// SPDX-License-Identifier: MIT
#include "items/NoteTextCache.h"

#include <QCache>
#include <QElapsedTimer>
#include <QPaintDevice>
#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

struct Picture
{
    NoteTextCache::Stamp stamp;
    qreal tier = 1.0;
    QImage image;
};

struct State
{
    // Costs in kilobytes.
    QCache<const void *, Picture> pictures { int(NoteTextCache::BudgetBytes / 1024) };
    int frames = 0; // frames open
    qint64 spentNs = 0; // making pictures in the open frame
    int madeThisFrame = 0;
    qint64 frameBytes = 0; // pictures drawn in the open frame
    int budgetMs = NoteTextCache::DefaultFrameBudgetMs;
    qint64 made = 0;
};

State &state()
{
    static State s;
    return s;
}

int costOf(const QImage &image) { return int(std::max<qint64>(1, image.sizeInBytes() / 1024)); }

} // namespace

NoteTextCache::Frame::Frame()
{
    State &s = state();
    if (s.frames++ == 0) {
        s.spentNs = 0;
        s.madeThisFrame = 0;
        s.frameBytes = 0;
    }
}

NoteTextCache::Frame::~Frame() { --state().frames; }

bool NoteTextCache::isWanted(qreal linePixels) { return state().frames > 0 && linePixels >= MinLinePixels; }

qreal NoteTextCache::tier(qreal scale)
{
    if (!(scale > 0.0) || !std::isfinite(scale))
        return 1.0;
    // Steps of the square root of two: a picture holds at most twice the
    // pixels the screen shows of it.
    return std::pow(2.0, std::ceil(2.0 * std::log2(scale) - 1e-9) / 2.0);
}

NoteTextCache::Outcome NoteTextCache::paint(
    const void *key, const Stamp &stamp, QPainter *painter, const std::function<void(QPainter *)> &draw)
{
    State &s = state();
    if (s.frames == 0 || stamp.rect.isEmpty())
        return Outcome::NotUsed;
    const QTransform &world = painter->worldTransform();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const qreal scale = std::sqrt(std::abs(world.determinant())) * ratio;
    const qreal wanted = tier(scale);
    const QSize size(qCeil(stamp.rect.width() * wanted), qCeil(stamp.rect.height() * wanted));
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    // Too large a picture, or more pictures in this frame than are kept
    // together (they would push each other out frame after frame): the note
    // is painted as ever.
    if (bytes > MaxPictureBytes || s.frameBytes + bytes > BudgetBytes) {
        s.pictures.remove(key);
        return Outcome::NotUsed;
    }

    Picture *picture = s.pictures.object(key);
    if (picture && !(picture->stamp == stamp)) {
        s.pictures.remove(key);
        picture = nullptr;
    }
    // A picture made for a scale up to twice the one shown serves it, scaled
    // down: zooming back and forth makes no picture again.
    const bool serves = picture && picture->tier >= scale * (1.0 - 1e-9) && picture->tier <= 2.0 * scale;
    Outcome outcome = Outcome::Drawn;
    if (!serves) {
        if (s.madeThisFrame > 0 && s.spentNs >= qint64(s.budgetMs) * 1000000) {
            // Past the frame's budget: what it had, at another scale, for
            // this frame.
            outcome = picture ? Outcome::Stale : Outcome::Missing;
        } else {
            QElapsedTimer making;
            making.start();
            QImage image(size, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(1.0);
            image.fill(Qt::transparent);
            {
                QPainter onto(&image);
                onto.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
                onto.scale(wanted, wanted);
                onto.translate(-stamp.rect.topLeft());
                draw(&onto);
            }
            s.spentNs += making.nsecsElapsed();
            ++s.madeThisFrame;
            ++s.made;
            // Drawing may have laid the note out, which gives up its
            // picture (see NoteItem): the new one goes in after.
            auto *made = new Picture { stamp, wanted, std::move(image) };
            const int cost = costOf(made->image);
            s.pictures.insert(key, made, cost);
            picture = s.pictures.object(key);
        }
    }
    if (!picture)
        return Outcome::Missing;

    s.frameBytes += picture->image.sizeInBytes();
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->translate(stamp.rect.topLeft());
    painter->scale(1.0 / picture->tier, 1.0 / picture->tier);
    painter->drawImage(QPointF(0, 0), picture->image);
    painter->restore();
    return outcome;
}

void NoteTextCache::forget(const void *key) { state().pictures.remove(key); }

qint64 NoteTextCache::heldBytes() { return qint64(state().pictures.totalCost()) * 1024; }

qint64 NoteTextCache::made() { return state().made; }

void NoteTextCache::setFrameBudgetMs(int milliseconds) { state().budgetMs = std::max(0, milliseconds); }
