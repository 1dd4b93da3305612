// SPDX-License-Identifier: MIT
#pragma once

#include <QGraphicsObject>

// The radial menu that a long press on the board opens: four quarter
// segments, Move at the top, Scale on the right, Rotate at the bottom and
// Select on the left, around a dead zone. The segment ids are the transform
// modes (0 select, 1 move, 2 scale, 3 rotate). It is painted at the same pixel
// size at every zoom; the scene positions, shows and hides it.
class SelectionWheel : public QGraphicsObject
{
    Q_OBJECT

public:
    explicit SelectionWheel(QGraphicsItem *parent = nullptr);
    ~SelectionWheel() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    // Lights the segment in the direction of the scene point (-1 inside the
    // dead zone); repaints only when that changes.
    void updateHover(const QPointF &scenePos);
    // The same, measured in the device pixels of a view with this viewport
    // transform, where the ring is drawn: the dead zone is then the one the
    // user sees, whatever the zoom.
    void updateHover(const QPointF &scenePos, const QTransform &viewportTransform);
    int hoveredSegment() const;

private:
    // Lights the segment for an offset from the centre in ring units.
    void hoverAtOffset(const QPointF &offset);

    int m_hoveredSegment = -1;
    double m_outerRadius = 80.0;
    double m_deadZone = 20.0;
};
