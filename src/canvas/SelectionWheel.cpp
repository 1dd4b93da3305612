// SPDX-License-Identifier: MIT
#include "canvas/SelectionWheel.h"

#include "items/ItemTypes.h"

#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <QtMath>

#include <cmath>

namespace {

// One quarter of the ring. Its id is the value hoverAtOffset reports when the pointer is in that
// quarter.
struct WheelSegment
{
    int id;
    double startAngle; // Qt arc degrees, counter-clockwise from 3 o'clock
    const char *label;
    double labelDirection; // radians, screen coordinates (y downwards)
};

} // namespace

SelectionWheel::SelectionWheel(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    // A high z value draws the ring above sibling items with lower values.
    setZValue(9999);
    // The ring keeps its pixel size whatever the view's zoom or turn.
    setFlag(ItemIgnoresTransformations, true);
}

SelectionWheel::~SelectionWheel() = default;

QRectF SelectionWheel::boundingRect() const
{
    // A square around the item's origin, so the ring is centred on the item's position.
    return QRectF(-m_outerRadius, -m_outerRadius, 2 * m_outerRadius, 2 * m_outerRadius);
}

int SelectionWheel::hoveredSegment() const { return m_hoveredSegment; }

// The offset is measured without the view's transform; the overload below takes a viewport
// transform into account.
void SelectionWheel::updateHover(const QPointF &scenePos) { hoverAtOffset(mapFromScene(scenePos)); }

void SelectionWheel::updateHover(const QPointF &scenePos, const QTransform &viewportTransform)
{
    // The ring ignores the view's transformations, so its own units are the
    // view's pixels, centred where its position appears.
    hoverAtOffset(viewportTransform.map(scenePos) - viewportTransform.map(this->scenePos()));
}

void SelectionWheel::hoverAtOffset(const QPointF &p)
{
    const double distance = std::hypot(p.x(), p.y());
    int segment = -1;
    // Inside the dead zone no segment is hovered, which is reported as -1.
    if (distance >= m_deadZone) {
        // The factor 180/π turns the angle into degrees. With y pointing down, straight up is -90;
        // for example, an offset of (0, -50) gives -90, which is Move. Angles at and beyond ±135,
        // including ±180, fall to Select.
        const double a = std::atan2(p.y(), p.x()) * 57.29577951308232;
        if (a >= -135 && a < -45)
            segment = TransformMode::Move;
        else if (a >= -45 && a < 45)
            segment = TransformMode::Scale;
        else if (a >= 45 && a < 135)
            segment = TransformMode::Rotate;
        else
            segment = TransformMode::Select;
    }
    // The ring is repainted only when the hovered segment changes.
    if (segment != m_hoveredSegment) {
        m_hoveredSegment = segment;
        update();
    }
}

void SelectionWheel::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    // Qt arc angles run counter-clockwise with y up, so Move's arc from 45 to 135 degrees is the
    // top quarter. This matches its label direction of -π/2 and the Move range in hoverAtOffset.
    static const WheelSegment segments[] = {
        { TransformMode::Move, 45, "Move", -M_PI / 2 },
        { TransformMode::Scale, 315, "Scale", 0 },
        { TransformMode::Rotate, 225, "Rotate", M_PI / 2 },
        { TransformMode::Select, 135, "Select", M_PI },
    };

    painter->setRenderHint(QPainter::Antialiasing, true);
    QColor normal(40, 40, 40);
    normal.setAlpha(200);
    QColor hovered(80, 160, 255);
    hovered.setAlpha(200);
    const QPen outline(Qt::black, 1, Qt::SolidLine);
    const QRectF outer = boundingRect();
    const QRectF inner(-m_deadZone, -m_deadZone, 2 * m_deadZone, 2 * m_deadZone);
    // The labels sit midway across the band; for example, radii of 100 and 30 place them 65 from
    // the centre.
    const double labelDistance = (m_outerRadius - m_deadZone) * 0.5 + m_deadZone;

    for (const WheelSegment &segment : segments) {
        QPainterPath path;
        path.arcMoveTo(outer, segment.startAngle);
        path.arcTo(outer, segment.startAngle, 90);
        // The line from the outer arc's end to the inner arc closes one side, and the inner arc
        // runs back by 90 degrees, so the path is a ring segment.
        path.arcTo(inner, segment.startAngle + 90, -90);
        path.closeSubpath();
        painter->setPen(outline);
        painter->setBrush(segment.id == m_hoveredSegment ? hovered : normal);
        painter->drawPath(path);

        const QPointF centre(
            std::cos(segment.labelDirection) * labelDistance, std::sin(segment.labelDirection) * labelDistance);
        painter->setPen(Qt::white);
        // The label is centred in a 60 by 30 box around its point.
        painter->drawText(
            QRectF(centre.x() - 30, centre.y() - 15, 60, 30), Qt::AlignCenter, QString::fromLatin1(segment.label));
    }
}
