// SPDX-License-Identifier: MIT
#include "items/DrawingItem.h"

#include "items/GroupItem.h"
#include "items/ItemTypes.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>

namespace {

// Freehand strokes end each curve segment halfway between two points.
QPointF midpoint(const QPointF &a, const QPointF &b) { return (a + b) / 2.0; }

} // namespace

DrawingItem::DrawingItem(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    // ItemSendsGeometryChanges makes itemChange receive the move, rotation and scale changes that
    // refit the parent group.
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
    updatePen();
}

DrawingItem::~DrawingItem() = default;

QRectF DrawingItem::boundingRect() const
{
    // Padding by a full pen width covers the half width the stroke itself spreads.
    QRectF bounds = m_path.boundingRect().adjusted(-m_width, -m_width, m_width, m_width);
    // The head's strokes spread sideways further than one pen width.
    const QList<QLineF> head = arrowHeadLines();
    const qreal half = m_width / 2.0;
    // Each head line is padded by half the pen width; for example, width 3 gives a head length of
    // max(8, 10.5) = 10.5.
    for (const QLineF &line : head)
        bounds |= QRectF(line.p1(), line.p2()).normalized().adjusted(-half, -half, half, half);
    return bounds;
}

QPainterPath DrawingItem::shape() const { return m_path; }

void DrawingItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    painter->setRenderHint(QPainter::Antialiasing, true);
    // Once filled, the path is the outline itself, so only the brush is used and no head is drawn.
    if (m_filled) {
        painter->fillPath(m_path, m_brush);
        return;
    }
    // The shape fill uses the colour directly, because an unfilled stroke's brush is empty.
    if (m_fillShape && (m_shapeType == StrokeShape::Rectangle || m_shapeType == StrokeShape::Ellipse))
        painter->fillPath(m_path, QBrush(m_color));
    painter->setPen(m_pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(m_path);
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

// None of these setters rebuilds the path or repaints; they take effect when points are next added
// or set.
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
    if (m_points.isEmpty()) {
        m_points.append(point);
    } else {
        // The new point trails the pointer: the stronger the smoothing, the
        // more of the previous point it keeps.
        const double keep = m_smoothing / 200.0 * 0.95;
        // For example, smoothing 50 gives keep = 0.2375, so the new point is 0.2375 of the last
        // point plus 0.7625 of the pointer; smoothing 0 follows the pointer exactly, and 100 keeps
        // 0.475.
        m_points.append(m_points.last() * keep + point * (1.0 - keep));
    }
    rebuildPath();
}

void DrawingItem::setPoints(const QList<QPointF> &points)
{
    m_points = points;
    rebuildPath();
}

void DrawingItem::rebuildPath()
{
    // A filled stroke keeps its cut outline, so points never overwrite it.
    if (m_filled || m_points.isEmpty())
        return;
    const qsizetype count = m_points.size();
    QPainterPath path;
    switch (m_shapeType) {
    case StrokeShape::Freehand:
        path.moveTo(m_points.first());
        if (count == 2) {
            path.lineTo(m_points.at(1));
        } else if (count > 2) {
            path.reserve(int(count));
            // Each interior point is a control point; for p0..p3 this gives moveTo p0, quad to
            // mid(p1,p2), quad to mid(p2,p3), then a line to p3. A single point gives only a
            // moveTo.
            for (qsizetype i = 1; i <= count - 2; ++i)
                path.quadTo(m_points.at(i), midpoint(m_points.at(i), m_points.at(i + 1)));
            path.lineTo(m_points.last());
        }
        break;
    case StrokeShape::Line:
        // Only the first and last points count; the ones in between are ignored.
        if (count >= 2) {
            path.moveTo(m_points.first());
            path.lineTo(m_points.last());
        }
        break;
    case StrokeShape::Rectangle:
        // normalized() keeps the size positive when the drag goes up or left.
        if (count >= 2)
            path.addRect(QRectF(m_points.first(), m_points.last()).normalized());
        break;
    case StrokeShape::Ellipse:
        if (count >= 2)
            path.addEllipse(QRectF(m_points.first(), m_points.last()).normalized());
        break;
    // An unknown shape type yields an empty path.
    default:
        break;
    }
    setPath(path);
}

void DrawingItem::setPath(const QPainterPath &path)
{
    // boundingRect depends on the path, so the scene must hear of the change first.
    prepareGeometryChange();
    m_path = path;
    update();
}

void DrawingItem::convertToFill()
{
    if (m_filled)
        return;
    // The stroker uses the pen's width, caps and joins, so the outline covers what was drawn. The
    // arrow head is not in m_path, so it is not part of the outline.
    QPainterPathStroker stroker;
    stroker.setWidth(m_width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    const QPainterPath outline = stroker.createStroke(m_path);
    // m_filled is set before setPath, so from here on rebuildPath leaves the outline alone.
    m_filled = true;
    setPath(outline);
    m_brush = QBrush(m_color);
    m_pen = QPen(Qt::NoPen);
}

bool DrawingItem::erase(const QPainterPath &scenePath)
{
    prepareGeometryChange();
    convertToFill();
    // The eraser is mapped into item coordinates, so the item's position, scale and rotation are
    // taken into account.
    const QPainterPath eraser = mapFromScene(scenePath);
    setPath(m_path.subtracted(eraser));
    return m_path.isEmpty();
}

void DrawingItem::applyStroke(
    const QPainterPath &path, bool filled, const QColor &color, double width, bool arrow, bool fillShape)
{
    // The path is taken as given and is not rebuilt from the points.
    prepareGeometryChange();
    m_filled = filled;
    m_color = color;
    m_width = width;
    m_path = path;
    m_arrow = arrow;
    m_fillShape = fillShape;
    if (filled) {
        m_brush = QBrush(m_color);
        m_pen = QPen(Qt::NoPen);
    } else {
        // An unfilled stroke keeps an empty brush; paint fills shapes from m_color instead.
        m_brush = QBrush();
        updatePen();
    }
    update();
}

DrawingItem *DrawingItem::clone() const
{
    auto *copy = new DrawingItem();
    copy->applyStroke(m_path, m_filled, m_color, m_width, m_arrow, m_fillShape);
    copy->setShape(m_shapeType);
    // setPoints rebuilds the path from the points for an unfilled copy, replacing the path from
    // applyStroke; a filled copy keeps the outline. The position is not copied.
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
    // Searches back from the third-last point; for width 3 the reach is 6. If no point lies that
    // far away, the second-last point stays as the base.
    for (qsizetype i = count - 3; i >= 0; --i) {
        if (QLineF(m_points.at(i), tip).length() > reach) {
            base = m_points.at(i);
            break;
        }
    }
    // The QLineF angle is in degrees counter-clockwise; at ±155° the head strokes point back 25°
    // on either side of the stroke's direction.
    const qreal angle = QLineF(base, tip).angle();
    // For example, width 4 gives a head length of 14, and thin pens still get 8.
    const qreal length = std::max(8.0, 3.5 * m_width);
    QLineF left(tip, tip + QPointF(length, 0));
    QLineF right = left;
    left.setAngle(angle + 155.0);
    right.setAngle(angle - 155.0);
    return { left, right };
}

QVariant DrawingItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // A parent group's bounds follow its children's geometry.
    if (change == ItemPositionHasChanged || change == ItemRotationHasChanged || change == ItemScaleHasChanged)
        GroupItem::refitParentOf(this);
    return QGraphicsObject::itemChange(change, value);
}
