// SPDX-License-Identifier: MIT
#include "items/GroupItem.h"

#include "items/ItemTypes.h"
#include "settings/SettingsManager.h"

GroupItem::GroupItem(QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_color(SettingsManager::instance()->groupBgColor())
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    setZValue(-1);
}

GroupItem::~GroupItem() = default;

QRectF GroupItem::boundingRect() const
{
    if (m_rect.isNull())
        return QRectF(-20, -20, 140, 140);
    return m_rect.adjusted(-2, -2, 2, 2);
}

void GroupItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(painter);
    Q_UNUSED(option);
    Q_UNUSED(widget);
}

int GroupItem::type() const { return ItemType::Group; }

void GroupItem::flash(const QColor &color)
{
    m_flash = 1.0f;
    m_flashColor = color;
    update();
}
