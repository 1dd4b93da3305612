// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QGraphicsObject>

// One pen stroke on the board. Not complete yet: points, smoothing, shapes,
// painting, erasing and cloning are still to come; what is here is the item
// kind with its flags, so that the board can tell strokes apart.
class DrawingItem : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::Drawing };

    explicit DrawingItem(QGraphicsItem *parent = nullptr);
    ~DrawingItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;
};
