// SPDX-License-Identifier: MIT
#include "items/DrawingItem.h"

#include "items/GroupItem.h"
#include "items/ItemTypes.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>

namespace {

QPointF midpoint(const QPointF &a, const QPointF &b) { return (a + b) / 2.0; }

// The smallest rectangle holding both, from their edges (QPainterPath's own
// bounds are made the same way: the extremes of the pieces).
QRectF spanning(const QRectF &a, const QRectF &b)
{
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
        QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

} // namespace

DrawingItem::DrawingItem(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
    updatePen();
}

DrawingItem::~DrawingItem() = default;

QRectF DrawingItem::boundingRect() const
{
    QRectF bounds = pathBounds().adjusted(-m_width, -m_width, m_width, m_width);
    // The head's strokes spread sideways further than one pen width.
    const QList<QLineF> head = arrowHeadLines();
    const qreal half = m_width / 2.0;
    for (const QLineF &line : head)
        bounds |= QRectF(line.p1(), line.p2()).normalized().adjusted(-half, -half, half, half);
    return bounds;
}

QPainterPath DrawingItem::shape() const { return drawnPath(); }

void DrawingItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath &path = drawnPath();
    if (m_filled) {
        painter->fillPath(path, m_brush);
        return;
    }
    if (m_fillShape && (m_shapeType == StrokeShape::Rectangle || m_shapeType == StrokeShape::Ellipse))
        painter->fillPath(path, QBrush(m_color));
    painter->setPen(m_pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(path);
    const QList<QLineF> head = arrowHeadLines();
    for (const QLineF &line : head)
        painter->drawLine(line);
}

int DrawingItem::type() const { return ItemType::Drawing; }

void DrawingItem::setColor(const QColor &color)
{
    m_color = color;
    updatePen();
    update();
}

void DrawingItem::setPenWidth(double width)
{
    // The bounding rectangle grows with the pen.
    prepareGeometryChange();
    m_width = width;
    updatePen();
    update();
}

void DrawingItem::setSmoothing(int smoothing) { m_smoothing = smoothing; }

void DrawingItem::setArrow(bool arrow) { m_arrow = arrow; }

void DrawingItem::setShape(int shapeType) { m_shapeType = shapeType; }

void DrawingItem::setFillShape(bool fill)
{
    m_fillShape = fill;
    update();
}

void DrawingItem::updatePen() { m_pen = QPen(QBrush(m_color), m_width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin); }

void DrawingItem::addPoint(const QPointF &point)
{
    // A freehand stroke whose path follows its points gains one curve piece;
    // anything else is built anew.
    const bool extend = m_followsPoints && !m_filled && m_shapeType == StrokeShape::Freehand && !m_points.isEmpty();
    if (extend)
        prepareGeometryChange();
    if (m_points.isEmpty()) {
        m_points.append(point);
    } else {
        // The new point trails the pointer: the stronger the smoothing, the
        // more of the previous point it keeps.
        const double keep = m_smoothing / 200.0 * 0.95;
        m_points.append(m_points.last() * keep + point * (1.0 - keep));
    }
    if (!extend) {
        rebuildPath();
        return;
    }
    extendCurve();
    m_pathPending = true;
    update();
}

void DrawingItem::setPoints(const QList<QPointF> &points)
{
    m_points = points;
    rebuildPath();
}

void DrawingItem::rebuildPath()
{
    if (m_filled || m_points.isEmpty())
        return;
    if (m_shapeType == StrokeShape::Freehand) {
        prepareGeometryChange();
        rebuildCurve();
        update();
        return;
    }
    const qsizetype count = m_points.size();
    QPainterPath path;
    switch (m_shapeType) {
    case StrokeShape::Line:
        if (count >= 2) {
            path.moveTo(m_points.first());
            path.lineTo(m_points.last());
        }
        break;
    case StrokeShape::Rectangle:
        if (count >= 2)
            path.addRect(QRectF(m_points.first(), m_points.last()).normalized());
        break;
    case StrokeShape::Ellipse:
        if (count >= 2)
            path.addEllipse(QRectF(m_points.first(), m_points.last()).normalized());
        break;
    default:
        break;
    }
    storePath(path);
}

// A freehand path: move to the first point; for every inner point a
// quadratic piece with that point as its control, to the midpoint between it
// and the next; a line to the last point. Everything but that final line is
// kept in m_curve, so that a new point only replaces the final line by one
// more piece and a new final line. The path itself is completed when it is
// read: the same elements as built in one go, and no copy per point.
void DrawingItem::rebuildCurve()
{
    const qsizetype count = m_points.size();
    m_curve = QPainterPath();
    m_curve.moveTo(m_points.first());
    if (count > 2) {
        m_curve.reserve(int(3 * count));
        for (qsizetype i = 1; i <= count - 2; ++i)
            m_curve.quadTo(m_points.at(i), midpoint(m_points.at(i), m_points.at(i + 1)));
    }
    m_curveBounds = m_curve.boundingRect();
    m_followsPoints = true;
    m_pathPending = true;
}

void DrawingItem::extendCurve()
{
    const qsizetype count = m_points.size();
    if (count < 3)
        return;
    const QPointF control = m_points.at(count - 2);
    const QPointF end = midpoint(control, m_points.at(count - 1));
    const QPointF from = m_curve.currentPosition();
    const int before = m_curve.elementCount();
    m_curve.quadTo(control, end);
    if (m_curve.elementCount() == before)
        return; // a piece of no length is left out, as in a path built in one go
    QPainterPath piece(from);
    piece.quadTo(control, end);
    m_curveBounds = spanning(m_curveBounds, piece.boundingRect());
}

const QPainterPath &DrawingItem::drawnPath() const
{
    if (m_pathPending) {
        m_path = m_curve;
        if (m_points.size() >= 2)
            m_path.lineTo(m_points.last());
        m_pathPending = false;
    }
    return m_path;
}

QRectF DrawingItem::pathBounds() const
{
    if (!m_followsPoints)
        return m_path.boundingRect();
    if (m_points.size() < 2)
        return m_curveBounds;
    // The final line adds its end point.
    return spanning(m_curveBounds, QRectF(m_points.last(), QSizeF(0, 0)));
}

void DrawingItem::setPath(const QPainterPath &path) { storePath(path); }

void DrawingItem::storePath(const QPainterPath &path)
{
    prepareGeometryChange();
    m_path = path;
    m_pathPending = false;
    m_followsPoints = false;
    m_curve = QPainterPath();
    update();
}

void DrawingItem::convertToFill()
{
    if (m_filled)
        return;
    QPainterPathStroker stroker;
    stroker.setWidth(m_width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    const QPainterPath outline = stroker.createStroke(drawnPath());
    m_filled = true;
    setPath(outline);
    m_brush = QBrush(m_color);
    m_pen = QPen(Qt::NoPen);
}

bool DrawingItem::erase(const QPainterPath &scenePath)
{
    prepareGeometryChange();
    convertToFill();
    const QPainterPath eraser = mapFromScene(scenePath);
    setPath(drawnPath().subtracted(eraser));
    return m_path.isEmpty();
}

void DrawingItem::applyStroke(
    const QPainterPath &path, bool filled, const QColor &color, double width, bool arrow, bool fillShape)
{
    prepareGeometryChange();
    m_filled = filled;
    m_color = color;
    m_width = width;
    m_path = path;
    m_pathPending = false;
    m_followsPoints = false;
    m_curve = QPainterPath();
    m_arrow = arrow;
    m_fillShape = fillShape;
    if (filled) {
        m_brush = QBrush(m_color);
        m_pen = QPen(Qt::NoPen);
    } else {
        m_brush = QBrush();
        updatePen();
    }
    update();
}

DrawingItem *DrawingItem::clone() const
{
    auto *copy = new DrawingItem();
    copy->applyStroke(drawnPath(), m_filled, m_color, m_width, m_arrow, m_fillShape);
    copy->setShape(m_shapeType);
    copy->setPoints(m_points);
    copy->setScale(scale());
    copy->setRotation(rotation());
    copy->setZValue(zValue());
    return copy;
}

QList<QLineF> DrawingItem::arrowHeadLines() const
{
    const qsizetype count = m_points.size();
    if (!m_arrow || m_filled || count < 2)
        return {};
    const QPointF tip = m_points.last();
    QPointF base = m_points.at(count - 2);
    // Points bunched at the very end would turn the head: look back for one
    // that is clearly away from the tip.
    const double reach = 2.0 * m_width;
    for (qsizetype i = count - 3; i >= 0; --i) {
        if (QLineF(m_points.at(i), tip).length() > reach) {
            base = m_points.at(i);
            break;
        }
    }
    const qreal angle = QLineF(base, tip).angle();
    const qreal length = std::max(8.0, 3.5 * m_width);
    QLineF left(tip, tip + QPointF(length, 0));
    QLineF right = left;
    left.setAngle(angle + 155.0);
    right.setAngle(angle - 155.0);
    return { left, right };
}

QVariant DrawingItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    if (change == ItemPositionHasChanged || change == ItemRotationHasChanged || change == ItemScaleHasChanged)
        GroupItem::refitParentOf(this);
    return QGraphicsObject::itemChange(change, value);
}
