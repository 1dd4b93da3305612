// SPDX-License-Identifier: MIT
#pragma once

#include <QGraphicsRectItem>

// One of the selection gizmo's ten handles: 0-7 scale (corners and edge
// middles, clockwise from the top-left corner), 8 rotate, 9 palette. A handle
// keeps its screen size at every zoom; the hit area of a scale or rotate
// handle is a circle of 120 device pixels around its centre, far larger than
// the dot it draws. The palette handle takes only presses on the pill it
// draws: it sits just under its image, which at a far zoom is only a few
// pixels away, and a wide circle there would take the presses meant to drag
// the image. Presses, moves and releases on a handle drive the parent
// gizmo's drag.
class ResizeHandle : public QGraphicsRectItem
{
public:
    static constexpr qreal HitDiameter = 120.0;

    ResizeHandle(int handleType, QGraphicsItem *parent);
    ~ResizeHandle() override;

    // Covers the whole hit area, so that the scene finds the handle
    // wherever its shape says it is.
    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;

    int handleType() const { return m_type; }
    // The pill the palette handle draws, in the handle's coordinates.
    QRectF pillRect() const;
    bool isHovered() const { return m_hovered; }

protected:
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;

private:
    int m_type;
    bool m_hovered = false;
};
