// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QColor>
#include <QGraphicsObject>

// The board's group: a rounded, tinted frame whose child items are its
// members. The frame keeps itself fitted around the members (20 units of
// padding) and refits the groups it is nested in. Items join and leave with
// their on-screen placement unchanged. An empty group stays in the scene but
// is hidden and disabled until a member arrives. GUI thread only.
class GroupItem : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::Group };

    explicit GroupItem(QGraphicsItem *parent = nullptr);
    ~GroupItem() override;

    void advance(int phase) override;
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;

    // Makes the item a member. In a scene the item keeps its scene placement:
    // all of it moves into its transform (position 0, rotation 0, scale 1).
    // Outside a scene its own values are kept and now read relative to the
    // group. Null items and items already in this group are ignored.
    void addItem(QGraphicsItem *item);
    // Ends membership: the item becomes top-level. In a scene it keeps its
    // scene placement, all of it in its transform (as addItem leaves it);
    // outside a scene its local values are kept. Items that are not children
    // of this group are ignored.
    void removeItem(QGraphicsItem *item);
    // Refits the frame at once, then every enclosing group.
    void updateBounds();
    // Refits the item's parent at once when it is a group (then every group
    // enclosing that one): for a member whose placement changed.
    static void refitParentOf(const QGraphicsItem *item);

    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    // A locked group can be neither moved nor selected with the mouse.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }

    // Starts the attention ring at full strength in the given colour.
    void flash(const QColor &color);
    float flashIntensity() const { return m_flash; }
    QColor flashColor() const { return m_flashColor; }

    // A new, unparented group (default colour, unlocked) with copies of the
    // images, notes, drawings and groups among the members, placed as they
    // are here; links, palettes and other kinds are not copied. The caller
    // owns it until it adds it to a scene.
    GroupItem *clone() const;

    // The frame in the group's own coordinates; null until the first refit.
    QRectF frameRect() const { return m_rect; }

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    // A member moved, turned or scaled. One change of a member sends several
    // signals (x and y), and many members change at once under a drag: the
    // refit runs once, when control returns to the event loop, unless an
    // explicit updateBounds() comes first.
    void onMemberChanged();
    void connectMember(QGraphicsObject *member);
    void disconnectMember(QGraphicsObject *member);

    QColor m_color;
    QRectF m_rect;
    bool m_locked = false;
    float m_flash = 0.0f;
    QColor m_flashColor;
    bool m_refitPending = false;
    // Set while addItem/removeItem re-parent an item: they refit once
    // themselves, after the placement is final.
    bool m_changingMembers = false;
};
