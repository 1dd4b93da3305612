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
    int hoveredSegment() const;

private:
    int m_hoveredSegment = -1;
    double m_outerRadius = 80.0;
    double m_deadZone = 20.0;
};
