// SPDX-License-Identifier: MIT
#include "items/DrawingItem.h"

#include "items/ItemTypes.h"

DrawingItem::DrawingItem(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    setFlags(ItemIsSelectable | ItemIsMovable | ItemSendsGeometryChanges);
}

DrawingItem::~DrawingItem() = default;

QRectF DrawingItem::boundingRect() const { return QRectF(); }

void DrawingItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(painter);
    Q_UNUSED(option);
    Q_UNUSED(widget);
}

int DrawingItem::type() const { return ItemType::Drawing; }
