// SPDX-License-Identifier: MIT
#include "items/GroupItem.h"

#include "canvas/CanvasScene.h"
#include "items/BoardItemClone.h"
#include "items/ItemTypes.h"
#include "platform/Logging.h"
#include "settings/SettingsManager.h"

#include <QDebug>
#include <QPainter>

#include <algorithm>

namespace {

// Space on each side between the members' united bounds and the frame. BorderMargin widens
// boundingRect by the half of the 2-unit pen that lies outside m_rect.
constexpr qreal FramePadding = 20.0;
constexpr qreal BorderMargin = 2.0;
// Taken off m_flash on each advance. From 1.0 the ring is gone after 23 steps (1 / 0.045 ≈ 22.2,
// clamped at 0).
constexpr float FlashDecay = 0.045f;

GroupItem *asGroup(QGraphicsItem *item)
{
    // type() is checked before the static_cast, so only items reporting ItemType::Group are
    // treated as groups.
    return item && item->type() == ItemType::Group ? static_cast<GroupItem *>(item) : nullptr;
}

} // namespace

GroupItem::GroupItem(QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_color(SettingsManager::instance()->groupBgColor())
{
    setFlags(ItemIsMovable | ItemIsSelectable | ItemSendsGeometryChanges);
    // Stacks the frame below sibling items at the default z value of 0.
    setZValue(-1);
}

GroupItem::~GroupItem() = default;

void GroupItem::advance(int phase)
{
    // QGraphicsScene::advance calls every item in two phases. The fade steps only in phase 1, and
    // only while the ring is still visible.
    if (phase == 0 || m_flash <= 0.0f)
        return;
    m_flash = std::max(0.0f, m_flash - FlashDecay);
    update();
}

QRectF GroupItem::boundingRect() const
{
    // Before the first refit m_rect is null, and a fixed 140 x 140 area around the origin is
    // reported instead.
    if (m_rect.isNull())
        return QRectF(-20, -20, 140, 140);
    return m_rect.adjusted(-BorderMargin, -BorderMargin, BorderMargin, BorderMargin);
}

void GroupItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(m_color);
    if (isSelected()) {
        // Selection replaces the group's own tint with a translucent blue fill and a solid
        // outline.
        painter->setBrush(QColor(66, 133, 244, 40));
        painter->setPen(QPen(QColor(66, 133, 244, 255), 2, Qt::SolidLine));
    } else {
        painter->setPen(QPen(QColor(100, 100, 100, 200), 2, Qt::DashLine));
    }
    painter->drawRoundedRect(m_rect, 10, 10);

    if (m_flash > 0.0f) {
        QColor ring = m_flashColor;
        ring.setAlphaF(std::clamp(m_flash * 0.8f, 0.0f, 1.0f));
        const qreal ownScale = scale() > 0 ? scale() : 1.0;
        // The ring widens as it fades: 10 units at m_flash 1, 70 at 0.5, 130 at 0. Dividing by the
        // group's own scale keeps that width on screen, so at scale 2 a width of 10 becomes 5
        // local units.
        const qreal width = ((1.0 - m_flash) * 120.0 + 10.0) / ownScale;
        painter->setPen(QPen(ring, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        // The rectangle is grown by half the pen width, so the inner edge of the stroke lies on
        // the frame.
        painter->drawRoundedRect(m_rect.adjusted(-width / 2, -width / 2, width / 2, width / 2), 12, 12);
    }
}

int GroupItem::type() const { return ItemType::Group; }

void GroupItem::addItem(QGraphicsItem *item)
{
    if (!item || item == this || item->parentItem() == this)
        return;
    // Taken before re-parenting, which changes the item's scene transform.
    const QTransform sceneTransform = item->sceneTransform();
    // A group that encloses this one cannot become its member: the parent
    // chain would close into a loop.
    for (const QGraphicsItem *walk = parentItem(); walk; walk = walk->parentItem()) {
        if (walk == item)
            return;
    }
    m_changingMembers = true;
    item->setParentItem(this);
    if (scene()) {
        // The item's transform becomes its old scene transform times the inverse of the group's.
        // Composed with the group's scene transform, this gives back the old scene placement.
        // Position, rotation and scale are reset so that they are not applied a second time on
        // top.
        item->setTransform(sceneTransform * this->sceneTransform().inverted());
        item->setPos(0, 0);
        item->setRotation(0);
        item->setScale(1);
    }
    m_changingMembers = false;
    // Re-parenting sent ItemChildAddedChange, which connected the member.
    updateBounds();
}

void GroupItem::removeItem(QGraphicsItem *item)
{
    if (!item || item->parentItem() != this)
        return;
    // Disconnected first, so the position, rotation and scale resets below queue no refit of this
    // group.
    if (QGraphicsObject *member = item->toGraphicsObject())
        disconnectMember(member);
    const QTransform sceneTransform = item->sceneTransform();
    m_changingMembers = true;
    item->setParentItem(nullptr);
    if (scene()) {
        // Leaving must not make the item jump any more than joining does.
        item->setTransform(sceneTransform);
        item->setPos(0, 0);
        item->setRotation(0);
        item->setScale(1);
    }
    m_changingMembers = false;
    updateBounds();
}

void GroupItem::updateBounds()
{
    // addItem/removeItem refit once themselves, after the placement is final.
    if (m_changingMembers)
        return;
    m_refitPending = false;

    // An empty group keeps its last m_rect but is hidden and disabled. The first child to arrive
    // shows and enables it again.
    const QList<QGraphicsItem *> children = childItems();
    if (children.isEmpty()) {
        if (isVisible()) {
            hide();
            setEnabled(false);
        }
        return;
    }
    if (!isVisible()) {
        show();
        setEnabled(true);
    }

    QRectF united;
    for (const QGraphicsItem *child : children)
        united |= child->mapToParent(child->boundingRect()).boundingRect();
    // united stays null only when every child's mapped bounds are null, because uniting with a
    // null rect yields the other rect. A fixed 100 x 100 frame is then used.
    const QRectF fitted = united.isNull() ? QRectF(0, 0, 100, 100)
                                          : united.adjusted(-FramePadding, -FramePadding, FramePadding, FramePadding);
    if (fitted != m_rect) {
        // prepareGeometryChange must come before m_rect changes, because boundingRect is derived
        // from it. It is skipped when nothing moved.
        prepareGeometryChange();
        m_rect = fitted;
    }

    // The parent group's updateBounds calls refitParentOf on itself in turn, so the refit climbs
    // the whole chain of enclosing groups.
    refitParentOf(this);
    update();
}

void GroupItem::refitParentOf(const QGraphicsItem *item)
{
    if (GroupItem *group = asGroup(item ? item->parentItem() : nullptr))
        group->updateBounds();
}

void GroupItem::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void GroupItem::setLocked(bool locked)
{
    m_locked = locked;
    // Locking only clears the mouse flags. Code can still move or select the group.
    setFlag(ItemIsMovable, !locked);
    setFlag(ItemIsSelectable, !locked);
}

void GroupItem::flash(const QColor &color)
{
    m_flash = 1.0f;
    m_flashColor = color;
    update();
}

GroupItem *GroupItem::clone() const
{
    // The copy is made by the constructor, so it gets the current default colour and is unlocked,
    // whatever this group's colour and lock are.
    auto *copy = new GroupItem();
    copy->setPos(pos());
    copy->setRotation(rotation());
    copy->setScale(scale());
    copy->setZValue(zValue());

    auto *board = qobject_cast<CanvasScene *>(scene());
    const QList<QGraphicsItem *> children = childItems();
    for (const QGraphicsItem *child : children) {
        // Placed as the member is, relative to the group.
        NoteItem *noteCopy = nullptr;
        // cloneBoardItem returns null for kinds it does not copy, and those members are left out.
        // noteCopy is set only for notes, which need the scene's note signals wired.
        QGraphicsObject *memberCopy = cloneBoardItem(child, &noteCopy);
        if (!memberCopy)
            continue;
        // Members are drawn in z order; without it the copy could stack them differently.
        memberCopy->setZValue(child->zValue());
        // The copy is in no scene, so addItem keeps the member copy's local values, read relative
        // to the group copy.
        copy->addItem(memberCopy);
        if (board && noteCopy)
            board->connectNoteSignals(noteCopy);
    }
    return copy;
}

QVariant GroupItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    qCDebug(lcVesk) << "[DEBUG] GroupItem::itemChange - change:" << change;
    switch (change) {
    case ItemChildAddedChange:
        // However the child arrived (addItem, undo, replay), its frame follows it.
        if (QGraphicsItem *child = value.value<QGraphicsItem *>()) {
            if (QGraphicsObject *member = child->toGraphicsObject())
                connectMember(member);
        }
        updateBounds();
        break;
    case ItemChildRemovedChange:
        // The child may be in its destructor here: its connections are
        // dropped lazily, by onMemberChanged, or by its own destruction.
        updateBounds();
        break;
    // When the group itself moves, its members move with it and its own frame is unchanged. Only
    // the enclosing group needs a refit.
    case ItemPositionHasChanged:
    case ItemScaleHasChanged:
    case ItemRotationHasChanged:
        refitParentOf(this);
        break;
    default:
        break;
    }
    qCDebug(lcVesk) << "[DEBUG] GroupItem::itemChange - returning";
    return QGraphicsObject::itemChange(change, value);
}

void GroupItem::onMemberChanged()
{
    auto *member = qobject_cast<QGraphicsObject *>(sender());
    // A member that left by any path other than removeItem is disconnected on its first signal,
    // and no refit is queued for it.
    if (member && member->parentItem() != this) {
        // It left by a plain re-parenting or by leaving the scene.
        disconnectMember(member);
        return;
    }
    if (m_refitPending)
        return;
    // The first signal sets the flag and queues one call; later signals before the event loop runs
    // are absorbed. An updateBounds in between clears the flag, so the queued call then does
    // nothing. Because `this` is the context object, the call is not delivered once the group is
    // destroyed.
    m_refitPending = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (m_refitPending)
                updateBounds();
        },
        Qt::QueuedConnection);
}

void GroupItem::connectMember(QGraphicsObject *member)
{
    // UniqueConnection keeps a member that is connected again (addItem, then ItemChildAddedChange)
    // from calling onMemberChanged twice per signal.
    connect(member, &QGraphicsObject::xChanged, this, &GroupItem::onMemberChanged, Qt::UniqueConnection);
    connect(member, &QGraphicsObject::yChanged, this, &GroupItem::onMemberChanged, Qt::UniqueConnection);
    connect(member, &QGraphicsObject::rotationChanged, this, &GroupItem::onMemberChanged, Qt::UniqueConnection);
    connect(member, &QGraphicsObject::scaleChanged, this, &GroupItem::onMemberChanged, Qt::UniqueConnection);
}

void GroupItem::disconnectMember(QGraphicsObject *member)
{
    disconnect(member, &QGraphicsObject::xChanged, this, &GroupItem::onMemberChanged);
    disconnect(member, &QGraphicsObject::yChanged, this, &GroupItem::onMemberChanged);
    disconnect(member, &QGraphicsObject::rotationChanged, this, &GroupItem::onMemberChanged);
    disconnect(member, &QGraphicsObject::scaleChanged, this, &GroupItem::onMemberChanged);
}
