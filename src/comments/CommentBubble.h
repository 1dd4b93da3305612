// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include "comments/Comment.h"

#include <QColor>
#include <QGraphicsObject>

#include <memory>

// The marker of one comment thread on the board: a 40-unit disc in the
// author's colour with the author's initials, standing at the thread's board
// position or riding along with the item the thread is pinned to. It shares
// the thread's root record with the comment manager and writes its new place
// into it when dragged. A click (press and release less than 3 units apart)
// emits clicked; its menu deletes the whole thread through the board.
//
// The target item is found through the board's item registry; outside a
// board scene the bubble neither moves nor acts on its menu.
class CommentBubble : public QGraphicsObject
{
    Q_OBJECT

public:
    enum { Type = ItemType::CommentBubble };

    CommentBubble(std::shared_ptr<Comment> comment, QGraphicsItem *parent = nullptr);

    int type() const override;
    QRectF boundingRect() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    void advance(int phase) override;

    // Empty when the bubble holds no record.
    QString commentId() const;
    std::shared_ptr<Comment> comment() const { return m_comment; }
    QColor color() const { return m_color; }
    QString initials() const { return m_initials; }

    // The author's colour: a hue taken from a hash of the author id.
    static QColor colorForAuthor(const QString &authorId);
    // One or two upper-case letters of the author's name, as the profile
    // computes its own; "??" without one.
    static QString initialsForName(const QString &name);

    // The target item, when it stands on the same board as the bubble.
    QGraphicsItem *targetItem() const;

public Q_SLOTS:
    // Moves the bubble to the record's board position, or to its target
    // item's scene position plus the stored offset. Nothing outside a board
    // scene.
    void updatePosition();
    // Makes the bubble ride along with its target item: every move, scale
    // or rotation of the item or of any item it hangs below places the
    // bubble again, and so does a change of the item's parents. Replaces
    // what an earlier call set up; nothing for a bubble pinned to the board
    // or whose target is not on its board.
    void followTarget();

Q_SIGNALS:
    void clicked(const QString &id);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void hoverEnterEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;

private:
    std::shared_ptr<Comment> m_comment;
    QColor m_color;
    QString m_initials;
    bool m_hovered = false;
    double m_pulseTime = 0.0;
    // The connections followTarget made.
    QList<QMetaObject::Connection> m_following;
};
