// SPDX-License-Identifier: MIT
#include "items/SelectionGizmo.h"

#include "items/ResizeHandle.h"
#include "settings/SettingsManager.h"

#include <QLineF>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QtMath>

#include <cmath>

namespace {

constexpr int HandleCount = 10;
constexpr int RotateHandle = 8;
constexpr int PaletteHandle = 9;
constexpr qint64 SlowPaintNs = 1500000;

// An image's bounding rectangle carries a 2-unit margin around the picture.
QRectF visibleRect(const QGraphicsItem *item)
{
    const QRectF br = item->boundingRect();
    return item->type() == ItemType::Image ? br.adjusted(2, 2, -2, -2) : br;
}

qreal clamp01(qreal value) { return std::clamp<qreal>(value, 0.0, 1.0); }

} // namespace

SelectionGizmo::SelectionGizmo(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    setFlag(ItemHasNoContents, false);
    setZValue(10000);
    hide();
    for (int i = 0; i < HandleCount; ++i)
        m_handles.append(new ResizeHandle(i, this));
}

SelectionGizmo::~SelectionGizmo() = default;

int SelectionGizmo::type() const { return Type; }

QRectF SelectionGizmo::boundingRect() const { return m_rect.adjusted(-20, -60, 20, 60); }

QList<QGraphicsObject *> SelectionGizmo::items() const
{
    QList<QGraphicsObject *> result;
    for (const QPointer<QGraphicsObject> &item : m_items)
        result.append(item.data());
    return result;
}

ResizeHandle *SelectionGizmo::handle(int number) const
{
    return number >= 0 && number < m_handles.size() ? m_handles.at(number) : nullptr;
}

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

void SelectionGizmo::updateGeometry(bool resetRotation)
{
    if (m_items.isEmpty()) {
        m_rect = QRectF();
        hide();
        return;
    }
    prepareGeometryChange();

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
            if (sx < 0.001)
                sx = 1;
            if (sy < 0.001)
                sy = 1;
            m_rect = QRectF(-br.width() * sx / 2, -br.height() * sy / 2, br.width() * sx, br.height() * sy);
        }
    } else {
        if (resetRotation)
            setRotation(0);
        QRectF united;
        bool any = false;
        for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
            if (!item || !item->scene())
                continue;
            const QRectF mapped = item->mapToItem(this, item->boundingRect()).boundingRect();
            united = any ? united.united(mapped) : mapped;
            any = true;
        }
        if (any && united.width() > 0 && united.height() > 0) {
            setPos(mapToScene(united.center()));
            m_rect = QRectF(-united.width() / 2, -united.height() / 2, united.width(), united.height());
        }
    }

    if (m_rect.width() > 0 && m_rect.height() > 0) {
        show();
        layoutHandles();
    } else {
        hide();
    }
    update();
}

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
        && (m_mode == 0 || m_mode == 1);
}

void SelectionGizmo::layoutHandles()
{
    if (m_rect.isNull())
        return;
    const qreal w = m_rect.width();
    const qreal h = m_rect.height();
    const QPointF positions[HandleCount] = {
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
    for (int i = 0; i < HandleCount; ++i) {
        m_handles[i]->setPos(positions[i]);
        if (i < RotateHandle)
            m_handles[i]->setVisible(m_mode == 2);
        else if (i == RotateHandle)
            m_handles[i]->setVisible(m_mode == 3);
        else
            m_handles[i]->setVisible(isPaletteHandleShown());
    }
}

int SelectionGizmo::handleAt(const QPointF &scenePos, const QTransform &viewportTransform) const
{
    if (!isVisible())
        return -1;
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
    return -1;
}

void SelectionGizmo::advance(int phase)
{
    if (phase == 0 || m_items.isEmpty())
        return;
    m_animPhase += 0.04;
    if (m_animPhase > 1)
        m_animPhase -= 1;
    update();
}

void SelectionGizmo::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    if (m_items.isEmpty())
        return;
    m_paintTimer.restart();

    const QColor color = SettingsManager::instance()->gizmoColor();
    // The true scale of the painter, also for a turned or mirrored frame.
    qreal zoom = QStyleOptionGraphicsItem::levelOfDetailFromTransform(painter->worldTransform());
    if (zoom < 0.001)
        zoom = 1;
    const qreal baseWidth = 0.6 / zoom;
    const QPen pen(color, baseWidth, Qt::SolidLine);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);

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
            QLinearGradient sweep(bounds.topLeft(), bounds.topRight());
            sweep.setColorAt(clamp01(phase - 0.1), QColor(255, 255, 255, 0));
            sweep.setColorAt(clamp01(phase), QColor(255, 255, 255, 200));
            sweep.setColorAt(clamp01(phase + 0.1), QColor(255, 255, 255, 0));
            painter->save();
            painter->setBrush(Qt::NoBrush);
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
        if (m_handles.at(RotateHandle)->isVisible()) {
            painter->setPen(QPen(color, 1.0 / zoom, Qt::SolidLine));
            painter->drawLine(QPointF(0, -h / 2), QPointF(0, -30 - h / 2));
        }
        if (m_handles.at(PaletteHandle)->isVisible()) {
            painter->setPen(QPen(color, 1.0 / zoom, Qt::DotLine));
            painter->drawLine(QPointF(0, h / 2), QPointF(0, h / 2 + 15));
        }
    }

    const qint64 elapsed = m_paintTimer.nsecsElapsed();
    if (elapsed > SlowPaintNs && !m_performanceMode) {
        m_performanceMode = true;
        qDebug() << "Gizmo: High Interaction Latency detected (" << elapsed / 1000
                 << "us). Switching to Performance Mode.";
    }
}

QPointF SelectionGizmo::anchorForHandle(int handle) const
{
    const QRectF r = m_rect;
    switch (handle) {
    case 0:
        return r.bottomRight();
    case 1:
        return QPointF(r.center().x(), r.bottom());
    case 2:
        return r.bottomLeft();
    case 3:
        return QPointF(r.left(), r.center().y());
    case 4:
        return r.topLeft();
    case 5:
        return QPointF(r.center().x(), r.top());
    case 6:
        return r.topRight();
    case 7:
        return QPointF(r.right(), r.center().y());
    default:
        return r.center();
    }
}

void SelectionGizmo::beginDrag(const QPointF &scenePos)
{
    int handle = -1;
    if (m_mode == 3) {
        handle = RotateHandle;
    } else if (m_mode == 2) {
        const QPointF offset = mapFromScene(scenePos) - m_rect.center();
        const qreal dx = offset.x();
        const qreal dy = offset.y();
        if (std::abs(dx) < 0.25 * m_rect.width())
            handle = dy < 0 ? 1 : 5;
        else if (std::abs(dy) < 0.25 * m_rect.height())
            handle = dx < 0 ? 7 : 3;
        else if (dx < 0 && dy < 0)
            handle = 0;
        else if (dx >= 0 && dy < 0)
            handle = 2;
        else if (dx < 0)
            handle = 6;
        else
            handle = 4;
    }
    dragStart(handle, scenePos);
    m_dragging = true;
    m_activeHandle = handle;
}

void SelectionGizmo::updateDrag(const QPointF &scenePos, Qt::KeyboardModifiers modifiers)
{
    if (m_dragging && (m_mode == 1 || m_activeHandle != -1))
        dragMove(scenePos, modifiers);
}

void SelectionGizmo::endDrag() { dragEnd(); }

void SelectionGizmo::dragStart(int handle, const QPointF &scenePos)
{
    m_activeHandle = handle;
    m_dragStartPos = scenePos;
    m_duplicated = false;
    m_startStates.clear();
    for (const QPointer<QGraphicsObject> &item : std::as_const(m_items)) {
        if (!item || !item->scene())
            continue;
        StartState state;
        state.pos = item->pos();
        state.rotation = item->rotation();
        state.scale = item->scale();
        state.transform = item->transform();
        const QTransform &t = state.transform;
        const qreal tx = std::hypot(t.m11(), t.m12());
        const qreal ty = std::hypot(t.m21(), t.m22());
        state.scaleX = (tx < 0.001 ? 1.0 : tx) * state.scale;
        state.scaleY = (ty < 0.001 ? 1.0 : ty) * state.scale;
        m_startStates.append(state);
    }

    if (handle == RotateHandle) {
        m_center = mapToScene(QPointF(0, 0));
        m_startRotation = rotation();
        m_startAngle = -QLineF(m_center, scenePos).angle() - 90;
    } else if (handle >= 0 && handle < RotateHandle) {
        m_anchor = mapToScene(anchorForHandle(handle));
        m_center = mapToScene(m_rect.center());
        m_startRotation = rotation();
        qDebug() << "Gizmo::DragStart(Scale) - StartRot:" << m_startRotation << "Anchor:" << m_anchor
                 << "Center:" << m_center;
    }
}

void SelectionGizmo::dragMove(const QPointF &scenePos, Qt::KeyboardModifiers modifiers)
{
    // Moving, scaling and rotating the framed items from the start states
    // is not built yet: the drag records its start and end only.
    Q_UNUSED(scenePos);
    Q_UNUSED(modifiers);
}

void SelectionGizmo::dragEnd()
{
    if (m_startStates.isEmpty())
        return;
    m_activeHandle = -1;
    m_startStates.clear();
    m_dragging = false;
}
