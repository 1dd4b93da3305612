// SPDX-License-Identifier: MIT
// The gizmo's frame and handles: fitting the frame to the selection, placing
// and showing the handles, and painting. The drags are in SelectionGizmoDrag.cpp.
#include "items/SelectionGizmo.h"

#include "items/PainterScale.h"
#include "items/ResizeHandle.h"
#include "platform/Logging.h"
#include "settings/SettingsManager.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QStyleOptionGraphicsItem>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// The band of the outlines' highlight reaches this far, as a share of an
// outline's width, on either side of its phase.
constexpr qreal SweepReach = 0.1;

// An image's bounding rectangle carries a 2-unit margin around the picture.
QRectF visibleRect(const QGraphicsItem *item)
{
    const QRectF br = item->boundingRect();
    return item->type() == ItemType::Image ? br.adjusted(2, 2, -2, -2) : br;
}

qreal clamp01(qreal value) { return std::clamp<qreal>(value, 0.0, 1.0); }

} // namespace

// The z-value of 10000 stacks the gizmo above items with lower z. It stays hidden until
// updateGeometry finds a frame. Handles are created in GizmoHandle order, so an index in m_handles
// equals that handle's type, which handle(), layoutHandles and paint rely on.
SelectionGizmo::SelectionGizmo(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    setFlag(ItemHasNoContents, false);
    setZValue(10000);
    hide();
    for (int i = 0; i < GizmoHandle::Count; ++i)
        m_handles.append(new ResizeHandle(i, this));
}

SelectionGizmo::~SelectionGizmo() = default;

int SelectionGizmo::type() const { return Type; }

// m_rect widened 20 to each side and 60 above and below, so the rotate stem 30 above the top edge
// and the palette stem 15 below the bottom edge lie inside it.
QRectF SelectionGizmo::boundingRect() const { return m_rect.adjusted(-20, -60, 20, 60); }

// An entry whose item was deleted comes out as a null pointer, so the list keeps one entry per
// framed item, nulls included.
QList<QGraphicsObject *> SelectionGizmo::items() const
{
    QList<QGraphicsObject *> result;
    for (const QPointer<QGraphicsObject> &item : m_items)
        result.append(item.data());
    return result;
}

// A number outside the handle range gives null.
ResizeHandle *SelectionGizmo::handle(int number) const
{
    return number >= 0 && number < m_handles.size() ? m_handles.at(number) : nullptr;
}

// Items that are not QGraphicsObjects are dropped silently. The comparison is by position, so [A,
// B] followed by [B, A] counts as changed and resets the rotation.
bool SelectionGizmo::setItems(const QList<QGraphicsItem *> &items)
{
    QList<QPointer<QGraphicsObject>> next;
    for (QGraphicsItem *item : items) {
        if (!item || item == this)
            continue;
        if (QGraphicsObject *object = item->toGraphicsObject())
            next.append(object);
    }
    bool changed = next.size() != m_items.size();
    for (int i = 0; !changed && i < next.size(); ++i)
        changed = next.at(i).data() != m_items.at(i).data();

    if (changed) {
        m_items = next;
        m_performanceMode = false;
        updateGeometry(true);
    } else {
        updateGeometry(false);
    }
    return changed;
}

// With nothing framed, the frame is emptied and the gizmo hidden without laying out handles.
void SelectionGizmo::updateGeometry(bool resetRotation)
{
    if (m_items.isEmpty()) {
        m_rect = QRectF();
        hide();
        return;
    }
    // boundingRect derives from m_rect, so the scene must be told before m_rect changes.
    prepareGeometryChange();

    // One item: the frame turns and scales with it. For rotation 30, scale 2 and an identity
    // transform, m11 = 2 cos 30 and m12 = 2 sin 30, so atan2 gives 30 degrees and sx = 2, and a
    // 100 by 50 visible rect gives a 200 by 100 frame. An item outside any scene leaves the
    // position and m_rect as they were.
    if (m_items.size() == 1) {
        QGraphicsObject *item = m_items.first();
        if (item && item->scene()) {
            QTransform frame;
            frame.scale(item->scale(), item->scale());
            frame.rotate(item->rotation());
            const QTransform m = frame * item->transform();
            setRotation(m.isIdentity() ? 0.0 : qRadiansToDegrees(std::atan2(m.m12(), m.m11())));
            const QRectF br = visibleRect(item);
            setPos(item->mapToScene(br.center()));
            qreal sx = std::hypot(m.m11(), m.m12());
            qreal sy = std::hypot(m.m21(), m.m22());
            // An axis squashed to nothing counts as 1, so a zero scale still leaves the frame its
            // unscaled size.
            if (sx < 0.001)
                sx = 1;
            if (sy < 0.001)
                sy = 1;
            m_rect = QRectF(-br.width() * sx / 2, -br.height() * sy / 2, br.width() * sx, br.height() * sy);
        }
    } else {
        // Several items: the rotation left by a turn drag is kept unless the set changed, and the
        // united box is taken in the gizmo's own, possibly turned, axes through mapToItem(this).
        if (resetRotation)
            setRotation(0);
        QRectF united;
        bool any = false;
        for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
            if (!item || !item->scene())
                continue;
            // The full bounding rects are mapped here, image margin included, and their union is
            // taken before setPos moves the gizmo, because the mapping depends on the current
            // position.
            const QRectF mapped = item->mapToItem(this, item->boundingRect()).boundingRect();
            united = any ? united.united(mapped) : mapped;
            any = true;
        }
        if (any && united.width() > 0 && united.height() > 0) {
            setPos(mapToScene(united.center()));
            m_rect = QRectF(-united.width() / 2, -united.height() / 2, united.width(), united.height());
        }
    }

    // Handles are laid out only after m_rect is final, since their positions come from it.
    if (m_rect.width() > 0 && m_rect.height() > 0) {
        show();
        layoutHandles();
    } else {
        hide();
    }
    update();
}

// Handle visibility depends on the mode, so a change relays the handles.
void SelectionGizmo::setMode(int mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    layoutHandles();
    update();
}

bool SelectionGizmo::isPaletteHandleShown() const
{
    return m_items.size() == 1 && m_items.first() && m_items.first()->type() == ItemType::Image
        && (m_mode == TransformMode::Select || m_mode == TransformMode::Move);
}

// Only the mode decides whether the scale and rotate handles show, so in Select and Move modes
// neither shows.
void SelectionGizmo::layoutHandles()
{
    if (m_rect.isNull())
        return;
    const qreal w = m_rect.width();
    const qreal h = m_rect.height();
    // Positions run in handle order: 0 is the top-left corner, then clockwise to 7, the left
    // edge's middle; 8 is 30 above the top edge and 9 is 15 below the bottom. For a 200 by 100
    // frame, handle 0 sits at (-100, -50) and handle 8 at (0, -80). paint draws its stems over the
    // same 30 and 15.
    const QPointF positions[GizmoHandle::Count] = {
        { -w / 2, -h / 2 },
        { 0, -h / 2 },
        { w / 2, -h / 2 },
        { w / 2, 0 },
        { w / 2, h / 2 },
        { 0, h / 2 },
        { -w / 2, h / 2 },
        { -w / 2, 0 },
        { 0, -h / 2 - 30 },
        { 0, h / 2 + 15 },
    };
    for (int i = 0; i < GizmoHandle::Count; ++i) {
        m_handles[i]->setPos(positions[i]);
        if (i < GizmoHandle::Rotate)
            m_handles[i]->setVisible(m_mode == TransformMode::Scale);
        else if (i == GizmoHandle::Rotate)
            m_handles[i]->setVisible(m_mode == TransformMode::Rotate);
        else
            m_handles[i]->setVisible(isPaletteHandleShown());
    }
}

// The search runs from the last handle down, so the palette and rotate handles win where hit areas
// overlap those of the scale handles.
int SelectionGizmo::handleAt(const QPointF &scenePos, const QTransform &viewportTransform) const
{
    if (!isVisible())
        return GizmoHandle::None;
    // Handles ignore the view's transformations, so the scene point is taken to device pixels and
    // then, through the inverse of each handle's device transform, into that handle's own units.
    // There, a handle at device (300, 200) takes a press at (350, 200), 50 from its centre and
    // within the radius of 60, but not one at (365, 200).
    const QPointF device = viewportTransform.map(scenePos);
    for (int i = m_handles.size() - 1; i >= 0; --i) {
        const ResizeHandle *handle = m_handles.at(i);
        if (!handle->isVisible())
            continue;
        bool invertible = false;
        const QTransform toHandle = handle->deviceTransform(viewportTransform).inverted(&invertible);
        if (invertible && handle->contains(toHandle.map(device)))
            return handle->handleType();
    }
    return GizmoHandle::None;
}

bool SelectionGizmo::isSweeping() const
{
    if (m_performanceMode || m_items.size() > MaxOutlinedItems || !isVisible())
        return false;
    return std::any_of(
        m_items.cbegin(), m_items.cend(), [](const QPointer<QGraphicsObject> &item) { return item && item->scene(); });
}

// The scene calls advance twice per tick, with phases 0 and 1; acting only on phase 1 moves the
// band once per tick. Steps of 0.04 sweep across an outline in 25 ticks, and a phase of 0.98 wraps
// to 0.02.
void SelectionGizmo::advance(int phase)
{
    if (phase == 0 || m_items.isEmpty())
        return;
    const qreal before = m_animPhase;
    m_animPhase += 0.04;
    if (m_animPhase > 1)
        m_animPhase -= 1;
    // Only the band moves, along the outlines; while it is not drawn nothing
    // changes on screen and the board may rest. Repainting the gizmo whole
    // would repaint everything under its frame on every tick.
    if (isSweeping())
        repaintSweep(before, m_animPhase);
}

// Each band span is a fraction of an outline's bounding width: a phase of 0.05 spans 0 to 0.15, so
// on an outline from x = 0 to 200 it covers columns 0 to 30.
void SelectionGizmo::repaintSweep(qreal fromPhase, qreal toPhase) const
{
    const QGraphicsScene *board = scene();
    if (!board)
        return;
    // The band lies across an outline's width (the gradient runs from its
    // left to its right in gizmo coordinates): where it was, to be wiped, and
    // where it is now.
    const std::pair<qreal, qreal> spans[] = { { clamp01(fromPhase - SweepReach), clamp01(fromPhase + SweepReach) },
        { clamp01(toPhase - SweepReach), clamp01(toPhase + SweepReach) } };
    // visibleRect keeps these outlines identical to the ones paint sweeps.
    QList<QPolygonF> outlines;
    for (const QPointer<QGraphicsObject> &item : m_items) {
        if (item && item->scene())
            outlines.append(mapFromScene(item->mapToScene(visibleRect(item))));
    }
    const QList<QGraphicsView *> views = board->views();
    for (QGraphicsView *view : views) {
        const QTransform toDevice = deviceTransform(view->viewportTransform());
        // Half the band's pen (0.6 device pixels and 1 gizmo unit wide, with
        // round caps) and the antialiased edge.
        const qreal lod = QStyleOptionGraphicsItem::levelOfDetailFromTransform(toDevice);
        // With lod 4, for example, the margin is ceil(4.6 / 2) + 2 = 5 pixels around each
        // repainted stretch.
        const int margin = qCeil((0.6 + lod) / 2) + 2;
        QRegion region;
        for (const QPolygonF &outline : std::as_const(outlines)) {
            const QRectF bounds = outline.boundingRect();
            for (const auto &[from, to] : spans) {
                const qreal left = bounds.left() + from * bounds.width();
                const qreal right = bounds.left() + to * bounds.width();
                // Each edge, the closing one included through the modulo, is ordered left to
                // right; edges wholly outside the band's columns are skipped.
                for (qsizetype i = 0; i < outline.size(); ++i) {
                    QPointF a = outline.at(i);
                    QPointF b = outline.at((i + 1) % outline.size());
                    if (a.x() > b.x())
                        std::swap(a, b);
                    if (b.x() < left || a.x() > right)
                        continue;
                    // The stretch of the edge inside the band's columns.
                    const qreal dx = b.x() - a.x();
                    // The edge is cut to the band's columns by linear interpolation; a vertical
                    // edge, with dx of 0, is kept whole. Edge (0, 0) to (100, 50) in columns 20 to
                    // 40 becomes (20, 10) to (40, 20).
                    if (dx > 0) {
                        const QPointF along = b - a;
                        const QPointF start = a + along * std::max<qreal>(0, (left - a.x()) / dx);
                        b = a + along * std::min<qreal>(1, (right - a.x()) / dx);
                        a = start;
                    }
                    // Each stretch's device box is rounded outward to whole pixels and grown by
                    // the margin.
                    region += QRectF(toDevice.map(a), toDevice.map(b))
                                  .normalized()
                                  .toAlignedRect()
                                  .adjusted(-margin, -margin, margin, margin);
                }
            }
        }
        QWidget *port = view->viewport();
        // Clipping to the viewport skips the parts off screen; an empty region triggers no update.
        region &= port->rect();
        if (!region.isEmpty())
            port->update(region);
    }
}

void SelectionGizmo::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    if (m_items.isEmpty())
        return;
    QElapsedTimer timer;
    timer.start();

    const QColor color = SettingsManager::instance()->gizmoColor();
    // The pen widths below are divided by this zoom, derived from the painter's level of detail,
    // so the lines keep their screen width as the view scales.
    const qreal zoom = penZoom(painterLevelOfDetail(painter));
    const qreal baseWidth = 0.6 / zoom;
    const QPen pen(color, baseWidth, Qt::SolidLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);

    // Over 50 items, only the frame rectangle is drawn. In performance mode with fewer items, each
    // item gets a plain outline of its full bounding rect, image margin included, with no sweep.
    const bool crowded = m_items.size() > MaxOutlinedItems;
    if (m_performanceMode || crowded) {
        if (crowded) {
            painter->drawRect(m_rect);
        } else {
            for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
                if (item && item->scene())
                    painter->drawPolygon(mapFromScene(item->mapToScene(item->boundingRect())));
            }
        }
    } else {
        const qreal phase = m_animPhase > 1 ? m_animPhase - 1 : m_animPhase;
        for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
            if (!item || !item->scene())
                continue;
            const QPolygonF outline = mapFromScene(item->mapToScene(visibleRect(item)));
            painter->drawPolygon(outline);

            const QRectF bounds = outline.boundingRect();
            // The gradient runs left to right across the outline's bounds: transparent at phase ±
            // 0.1 and nearly opaque white at the phase, so only that band shows.
            QLinearGradient sweep(bounds.topLeft(), bounds.topRight());
            sweep.setColorAt(clamp01(phase - SweepReach), QColor(255, 255, 255, 0));
            sweep.setColorAt(clamp01(phase), QColor(255, 255, 255, 200));
            sweep.setColorAt(clamp01(phase + SweepReach), QColor(255, 255, 255, 0));
            painter->save();
            painter->setBrush(Qt::NoBrush);
            // The band's pen is one unit wider than the outline, with round caps, and is painted
            // over it. save and restore give the frame below the base pen again.
            painter->setPen(QPen(QBrush(sweep), baseWidth + 1, Qt::SolidLine, Qt::RoundCap));
            QPainterPath path;
            path.addPolygon(outline);
            path.closeSubpath();
            painter->drawPath(path);
            painter->restore();
        }
    }

    if (!crowded && m_rect.width() > 0 && m_rect.height() > 0) {
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(m_rect);
        const qreal h = m_rect.height();
        // The stems follow the handles' visibility from layoutHandles, and their lengths match its
        // offsets of 30 and 15.
        if (m_handles.at(GizmoHandle::Rotate)->isVisible()) {
            painter->setPen(QPen(color, 1.0 / zoom, Qt::SolidLine));
            painter->drawLine(QPointF(0, -h / 2), QPointF(0, -30 - h / 2));
        }
        if (m_handles.at(GizmoHandle::Palette)->isVisible()) {
            painter->setPen(QPen(color, 1.0 / zoom, Qt::DotLine));
            painter->drawLine(QPointF(0, h / 2), QPointF(0, h / 2 + 15));
        }
    }

    const qint64 elapsed = timer.nsecsElapsed();
    // The switch shows from the next paint on; isSweeping is then false, so advance stops
    // repainting the band. Only a changed set in setItems clears the flag.
    if (elapsed > m_slowPaintNs && !m_performanceMode) {
        m_performanceMode = true;
        qCDebug(lcVesk) << "Gizmo: High Interaction Latency detected (" << elapsed / 1000
                        << "us). Switching to Performance Mode.";
    }
}
