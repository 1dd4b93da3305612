// SPDX-License-Identifier: MIT
#include "items/ResizeHandle.h"

#include "items/SelectionGizmo.h"

#include <QCursor>
#include <QGraphicsSceneMouseEvent>
#include <QLinearGradient>
#include <QPainter>

namespace {

const QColor HandleColor(66, 133, 244);

Qt::CursorShape cursorFor(int handleType)
{
    switch (handleType) {
    case GizmoHandle::TopLeft:
    case GizmoHandle::BottomRight:
        return Qt::SizeFDiagCursor;
    case GizmoHandle::Top:
    case GizmoHandle::Bottom:
        return Qt::SizeVerCursor;
    case GizmoHandle::TopRight:
    case GizmoHandle::BottomLeft:
        return Qt::SizeBDiagCursor;
    case GizmoHandle::Right:
    case GizmoHandle::Left:
        return Qt::SizeHorCursor;
    case GizmoHandle::Rotate:
        return Qt::CrossCursor;
    default:
        return Qt::PointingHandCursor;
    }
}

} // namespace

// The rect is 10 by 10 and centred on the origin, so setPos puts the dot's centre on the frame
// point. ItemIgnoresTransformations keeps the dot at this size at any zoom. The cursor is chosen
// once here from the type, which is also never changed after construction.
ResizeHandle::ResizeHandle(int handleType, QGraphicsItem *parent)
    : QGraphicsRectItem(-5, -5, 10, 10, parent)
    , m_type(handleType)
{
    setFlag(ItemSendsGeometryChanges, false);
    setFlag(ItemIgnoresTransformations, true);
    setAcceptHoverEvents(true);
    setAcceptedMouseButtons(Qt::LeftButton);
    setCursor(cursorFor(handleType));
}

ResizeHandle::~ResizeHandle() = default;

// The 10-high rect is widened by 5 on each side to 20 by 10, so corners of radius height / 2 = 5
// round the ends into a capsule.
QRectF ResizeHandle::pillRect() const { return rect().adjusted(-5, 0, 5, 0); }

QRectF ResizeHandle::boundingRect() const
{
    if (m_type == GizmoHandle::Palette)
        return pillRect().adjusted(-1, -1, 1, 1); // the hovered outline is 2 wide
    // A square of 120 around the centre, from -60 to 60, which encloses the circle shape()
    // returns.
    const qreal r = HitDiameter / 2;
    return QRectF(-r, -r, HitDiameter, HitDiameter);
}

// contains() and the scene's hit tests use this path, so SelectionGizmo::handleAt finds a handle
// exactly where this says and nowhere else inside boundingRect().
QPainterPath ResizeHandle::shape() const
{
    QPainterPath path;
    if (m_type == GizmoHandle::Palette) {
        const QRectF pill = pillRect();
        path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        return path;
    }
    path.addEllipse(QPointF(0, 0), HitDiameter / 2, HitDiameter / 2);
    return path;
}

void ResizeHandle::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF r = rect();
    // Types below Rotate are the eight scale handles: a white dot whose outline thickens from 1 to
    // 2 while hovered.
    if (m_type < GizmoHandle::Rotate) {
        painter->setPen(QPen(HandleColor, m_hovered ? 2 : 1));
        painter->setBrush(Qt::white);
        painter->drawEllipse(r);
    } else if (m_type == GizmoHandle::Rotate) {
        painter->setPen(QPen(HandleColor, m_hovered ? 2 : 1));
        QColor fill = HandleColor;
        fill.setAlpha(m_hovered ? 180 : 120);
        painter->setBrush(fill);
        painter->drawEllipse(r);
    } else {
        const QRectF pill = pillRect();
        QLinearGradient gradient(pill.topLeft(), pill.bottomRight());
        if (m_hovered) {
            gradient.setColorAt(0, QColor(QStringLiteral("#ff00cc")));
            gradient.setColorAt(0.5, QColor(QStringLiteral("#3333ff")));
            gradient.setColorAt(1, QColor(QStringLiteral("#00ffcc")));
            painter->setPen(QPen(Qt::white, 2, Qt::SolidLine));
        } else {
            gradient.setColorAt(0, QColor(QStringLiteral("#ff00cc")).lighter(130));
            gradient.setColorAt(1, QColor(QStringLiteral("#3333ff")).lighter(130));
            painter->setPen(QPen(Qt::white, 1, Qt::DotLine));
        }
        painter->setBrush(gradient);
        painter->drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    }
}

// paint reads m_hovered, so the flag change needs update() to show.
void ResizeHandle::hoverEnterEvent(QGraphicsSceneHoverEvent *event)
{
    m_hovered = true;
    update();
    QGraphicsRectItem::hoverEnterEvent(event);
}

void ResizeHandle::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    m_hovered = false;
    update();
    QGraphicsRectItem::hoverLeaveEvent(event);
}

// Accepting the press makes this handle the mouse grabber, so the move and release events of the
// same drag come here as well. A parent that is not a SelectionGizmo still gets the event
// accepted, but nothing is dragged.
void ResizeHandle::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (auto *gizmo = qgraphicsitem_cast<SelectionGizmo *>(parentItem()))
        gizmo->dragStart(m_type, event->scenePos());
    event->accept();
}

// The modifiers are passed along so that the gizmo can apply its snapping and Alt behaviour on
// every move.
void ResizeHandle::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (auto *gizmo = qgraphicsitem_cast<SelectionGizmo *>(parentItem()))
        gizmo->dragMove(event->scenePos(), event->modifiers());
    event->accept();
}

void ResizeHandle::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (auto *gizmo = qgraphicsitem_cast<SelectionGizmo *>(parentItem()))
        gizmo->dragEnd();
    event->accept();
}
