// SPDX-License-Identifier: MIT
#include "comments/CommentBubble.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "settings/IdentityManager.h"

#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QGraphicsSceneMouseEvent>
#include <QIcon>
#include <QLineF>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>

#include <cmath>

namespace {
// The anchor value of a comment pinned to the board itself rather than to an item.
const QString BoardTarget = QStringLiteral("BOARD");
// Half the side of the bounding square, so the disc is 40 units across.
constexpr qreal Radius = 20.0;
// Scene distance between press and release below which a release counts as a click.
constexpr qreal ClickDistance = 3.0;
} // namespace

CommentBubble::CommentBubble(std::shared_ptr<Comment> comment, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_comment(std::move(comment))
{
    setAcceptHoverEvents(true);
    setFlags(ItemIsSelectable | ItemIsMovable);
    // A high z value draws the marker above items that have lower values.
    setZValue(2000);
    // A bubble without a record gets the colour and initials of an empty author.
    m_color = colorForAuthor(m_comment ? m_comment->authorId : QString());
    m_initials = initialsForName(m_comment ? m_comment->authorName : QString());
}

int CommentBubble::type() const { return ItemType::CommentBubble; }

QRectF CommentBubble::boundingRect() const { return QRectF(-Radius, -Radius, 2 * Radius, 2 * Radius); }

QString CommentBubble::commentId() const { return m_comment ? m_comment->id : QString(); }

QColor CommentBubble::colorForAuthor(const QString &authorId)
{
    // With a fixed seed the same author id gives the same hash each time, so one author keeps one
    // hue; the remainder by 360 places it on the hue circle.
    const int hue = int(quint32(qHash(authorId, 0)) % 360u);
    // Saturation and lightness are fixed, so authors differ in hue only.
    return QColor::fromHsl(hue, 180, 130, 255);
}

QString CommentBubble::initialsForName(const QString &name) { return IdentityManager::computeInitials(name); }

QGraphicsItem *CommentBubble::targetItem() const
{
    auto *board = qobject_cast<CanvasScene *>(scene());
    if (!board || !m_comment || m_comment->targetId == BoardTarget)
        return nullptr;
    // The registry may still hold an item that was taken off the board.
    QGraphicsItem *item = board->itemById(m_comment->targetId);
    // Refuses the bubble itself and an item the registry still names but that is no longer in this
    // scene.
    return item && item != this && item->scene() == board ? item : nullptr;
}

void CommentBubble::updatePosition()
{
    if (!qobject_cast<CanvasScene *>(scene()) || !m_comment)
        return;
    if (m_comment->targetId == BoardTarget) {
        setPos(m_comment->position);
        return;
    }
    // With no reachable target, the stored board position is the fallback.
    if (QGraphicsItem *target = targetItem()) {
        const QPointF point = target->scenePos() + m_comment->offset;
        // setPos takes parent coordinates, so the scene point is mapped when the bubble hangs
        // below another item. Example: target at scene (100, 50) with offset (10, -30) gives scene
        // point (110, 20).
        setPos(parentItem() ? parentItem()->mapFromScene(point) : point);
    } else {
        setPos(m_comment->position);
    }
}

void CommentBubble::followTarget()
{
    // Old connections go first, so repeated calls never stack duplicate slots.
    for (const QMetaObject::Connection &connection : std::as_const(m_following))
        disconnect(connection);
    m_following.clear();
    QGraphicsItem *target = targetItem();
    if (!target)
        return;
    // An item moves on the board when it or any item above it moves.
    for (QGraphicsItem *walk = target; walk; walk = walk->parentItem()) {
        // Items that are not QObjects send no change signals and are skipped, but the walk still
        // goes on to their parents.
        QGraphicsObject *object = walk->toGraphicsObject();
        if (!object)
            continue;
        m_following.append(connect(object, &QGraphicsObject::xChanged, this, &CommentBubble::updatePosition));
        m_following.append(connect(object, &QGraphicsObject::yChanged, this, &CommentBubble::updatePosition));
        m_following.append(connect(object, &QGraphicsObject::scaleChanged, this, &CommentBubble::updatePosition));
        m_following.append(connect(object, &QGraphicsObject::rotationChanged, this, &CommentBubble::updatePosition));
        // Grouped, ungrouped or attached elsewhere: another chain to follow.
        m_following.append(connect(object, &QGraphicsObject::parentChanged, this, [this] {
            followTarget();
            updatePosition();
        }));
    }
}

void CommentBubble::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    painter->setRenderHint(QPainter::Antialiasing, true);
    const QRectF rect = boundingRect();

    QColor fill = m_color;
    // The body is more opaque while the pointer is over it.
    fill.setAlpha(m_hovered ? 230 : 180);

    if (isSelected()) {
        painter->save();
        // p swings between 0 and 1; with 0.016 added per advance, sin(5t) completes a cycle in
        // about 1.26 units of t, roughly 79 advances, moving the hue between 180 and 240 and the
        // pen width between 4 and 10.
        const double p = (std::sin(5.0 * m_pulseTime) + 1.0) / 2.0;
        const QColor glow = QColor::fromHsl(180 + int(60.0 * p), 255, 180, 255);
        painter->setPen(QPen(glow, 4.0 + 6.0 * p, Qt::SolidLine));
        painter->setBrush(glow.lighter(150));
        // The glow is inset by 1 and the body below by 2, so the glow's pen shows around the
        // body's edge.
        painter->drawEllipse(rect.adjusted(1, 1, -1, -1));
        painter->restore();
    } else if (m_hovered) {
        painter->setPen(QPen(Qt::white, 2));
    } else {
        painter->setPen(QPen(QColor(255, 255, 255, 100), 1));
    }

    // Translucent white at the centre fading to the author's colour at the rim.
    QRadialGradient body(QPointF(0, 0), Radius);
    body.setColorAt(0, QColor(255, 255, 255, 80));
    body.setColorAt(1, fill);
    painter->setBrush(body);
    painter->drawEllipse(rect.adjusted(2, 2, -2, -2));

    painter->setPen(m_hovered ? QColor(Qt::white) : QColor(255, 255, 255, 220));
    QFont font = painter->font();
    font.setBold(true);
    font.setPointSize(10);
    painter->setFont(font);
    painter->drawText(rect, Qt::AlignCenter, m_initials);

    if (m_comment && m_comment->resolved) {
        painter->setPen(Qt::green);
        // The check mark sits 15 units below the centre, under the initials.
        painter->drawText(rect.translated(0, 15), Qt::AlignCenter, QStringLiteral("\u2713"));
    }
}

void CommentBubble::advance(int phase)
{
    // QGraphicsScene::advance calls with phase 0 and then 1; only phase 1 moves the pulse, and
    // unselected bubbles do not repaint.
    if (phase == 0 || !isSelected())
        return;
    m_pulseTime += 0.016;
    update();
}

void CommentBubble::mousePressEvent(QGraphicsSceneMouseEvent *event) { QGraphicsObject::mousePressEvent(event); }

void CommentBubble::mouseMoveEvent(QGraphicsSceneMouseEvent *event) { QGraphicsObject::mouseMoveEvent(event); }

void CommentBubble::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    // The base handles the release first, so a drag has already moved the bubble before its new
    // place is stored.
    QGraphicsObject::mouseReleaseEvent(event);
    if (!m_comment)
        return;
    if (m_comment->targetId == BoardTarget) {
        m_comment->position = pos();
    } else if (QGraphicsItem *target = targetItem()) {
        // The offset is a scene-space difference, matching updatePosition, which adds it to the
        // target's scene position.
        m_comment->offset = scenePos() - target->scenePos();
    }
    const QPointF pressed = event->buttonDownScenePos(Qt::LeftButton);
    // Example: a press at (0, 0) and a release at (2, 2) lie about 2.83 apart, under 3, so that is
    // a click; a release at (3, 0) is not.
    if (QLineF(pressed, event->scenePos()).length() < ClickDistance)
        Q_EMIT clicked(m_comment->id);
}

void CommentBubble::hoverEnterEvent(QGraphicsSceneHoverEvent *event)
{
    m_hovered = true;
    update();
    QGraphicsObject::hoverEnterEvent(event);
}

void CommentBubble::hoverLeaveEvent(QGraphicsSceneHoverEvent *event)
{
    m_hovered = false;
    update();
    QGraphicsObject::hoverLeaveEvent(event);
}

void CommentBubble::contextMenuEvent(QGraphicsSceneContextMenuEvent *event)
{
    // Accepted so the event stops at this bubble.
    event->accept();
    QMenu menu;
    menu.setStyleSheet(QStringLiteral("QMenu { background-color: #2a2a2a; color: white; border: 1px solid #444; } "
                                      "QMenu::item:selected { background-color: #444; }"));
    QAction *deleteThread
        = menu.addAction(QIcon::fromTheme(QStringLiteral("edit-delete")), QStringLiteral("Delete Entire Thread"));
    bool chosen = false;
    connect(deleteThread, &QAction::triggered, &menu, [&chosen] { chosen = true; });
    // The menu runs its own event loop, in which the board may drop this bubble.
    const QPointer<CommentBubble> self(this);
    menu.exec(event->screenPos());
    // The choice is read only after exec returns, and only when the bubble still exists and holds
    // a record.
    if (!self || !chosen || !m_comment)
        return;
    // Outside a board scene the choice does nothing.
    if (auto *board = qobject_cast<CanvasScene *>(scene()))
        board->deleteCommentThread(m_comment->id);
}
