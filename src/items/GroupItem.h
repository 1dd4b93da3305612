// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QColor>
#include <QGraphicsObject>

// The board's group: a rounded, tinted frame whose child items are its
// members. Not complete yet: membership, fitting the frame, painting, locking
// and cloning are still to come; what is here is construction, the frame
// extent and the flash state.
class GroupItem : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::Group };

    explicit GroupItem(QGraphicsItem *parent = nullptr);
    ~GroupItem() override;

    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;

    // Starts the attention ring at full strength in the given colour.
    void flash(const QColor &color);
    float flashIntensity() const { return m_flash; }
    QColor flashColor() const { return m_flashColor; }

private:
    QColor m_color;
    QRectF m_rect;
    bool m_locked = false;
    float m_flash = 0.0f;
    QColor m_flashColor;
};
