// SPDX-License-Identifier: MIT
#pragma once

// A plain, selectable and movable board item of a given size, without the
// image item's margin, so that the numbers of a case are the numbers on the
// board.

#include <QGraphicsObject>
#include <QSizeF>

class Box : public QGraphicsObject
{
public:
    explicit Box(const QSizeF &size, QGraphicsItem *parent = nullptr)
        : QGraphicsObject(parent)
        , m_size(size)
    {
        setFlags(ItemIsSelectable | ItemIsMovable);
    }
    QRectF boundingRect() const override { return QRectF(QPointF(0, 0), m_size); }
    void paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) override { }

private:
    QSizeF m_size;
};
