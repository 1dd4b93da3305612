// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QBrush>
#include <QColor>
#include <QGraphicsObject>
#include <QLineF>
#include <QList>
#include <QPainterPath>
#include <QPen>

// One pen stroke on the board: a freehand line, or a straight line,
// rectangle or ellipse, optionally with an arrow head at its end and (for
// rectangles and ellipses) a fill. A stroke is a path built from its points
// and drawn with the pen until the eraser first touches it; from then on it
// is the filled outline of what the pen covered, and eraser paths are cut out
// of that outline. GUI thread only.
class DrawingItem : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::Drawing };

    explicit DrawingItem(QGraphicsItem *parent = nullptr);
    ~DrawingItem() override;

    QRectF boundingRect() const override;
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;

    void setColor(const QColor &color);
    void setPenWidth(double width);
    // 0 (points follow the pointer exactly) to 100 (they trail it most);
    // applies to points added from now on.
    void setSmoothing(int smoothing);
    void setArrow(bool arrow);
    // A StrokeShape; applies at the next rebuild of the path.
    void setShape(int shapeType);
    // Fills rectangles and ellipses with the colour.
    void setFillShape(bool fill);

    QPainterPath path() const { return m_path; }
    bool isFilled() const { return m_filled; }
    QColor color() const { return m_color; }
    double penWidth() const { return m_width; }
    int smoothing() const { return m_smoothing; }
    bool hasArrow() const { return m_arrow; }
    bool fillShape() const { return m_fillShape; }
    int shapeType() const { return m_shapeType; }
    QList<QPointF> points() const { return m_points; }

    // The pen from the colour and width (solid, round caps and joins).
    void updatePen();
    // Appends one smoothed point (item coordinates) and rebuilds the path.
    void addPoint(const QPointF &point);
    // Replaces the points and rebuilds the path (a filled stroke keeps its outline).
    void setPoints(const QList<QPointF> &points);
    // The path from the points by shape type; nothing once filled or without points.
    void rebuildPath();
    void setPath(const QPainterPath &path);

    // Turns the stroke into the filled outline the pen covered; once only.
    void convertToFill();
    // Cuts the eraser path (scene coordinates) out of the stroke, converting
    // it first. True when nothing of the stroke is left.
    bool erase(const QPainterPath &scenePath);
    // Sets a whole stroke state at once (the points and the shape type stay).
    void applyStroke(
        const QPainterPath &path, bool filled, const QColor &color, double width, bool arrow, bool fillShape);

    // A new, unparented stroke that looks like this one, with its scale,
    // rotation and z value; the caller places it.
    DrawingItem *clone() const;

    // The two strokes of the arrow head as drawn, each from the tip; empty
    // without an arrow, with fewer than two points or once filled.
    QList<QLineF> arrowHeadLines() const;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    QPainterPath m_path;
    QPen m_pen;
    QBrush m_brush;
    double m_width = 3.0;
    QColor m_color = Qt::red;
    int m_smoothing = 50;
    bool m_filled = false;
    bool m_arrow = false;
    bool m_fillShape = false;
    int m_shapeType = StrokeShape::Freehand;
    QList<QPointF> m_points;
};
