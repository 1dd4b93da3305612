// SPDX-License-Identifier: MIT
#include "items/LinkItem.h"

#include "items/ItemTypes.h"
#include "items/PainterScale.h"
#include "settings/SettingsManager.h"

#include <QGraphicsScene>
#include <QLineF>
#include <QMultiHash>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace {

// How far inside an end's bounds the line starts or stops, in the link's units.
constexpr qreal EdgeInset = 10.0;
constexpr qreal MinCenterDistance = 10.0;
// Least horizontal reach of the control points, so that close ends still bend: ends 60 apart
// across get 80, not 30.
constexpr qreal MinControlOffset = 80.0;
// The head's length is this times the width: 12 for the default width of 3.
constexpr qreal HeadLengthPerWidth = 4.0;
// The click area is this wide whatever the line width, so a thin link stays easy to pick.
constexpr qreal HitWidth = 25.0;
// Width 3 gives a margin of 30 on every side, room for the pen and the wider selection outline.
constexpr qreal BoundsMarginPerWidth = 10.0;

// Every link by the object of its start item.
QMultiHash<const QObject *, LinkItem *> &linksByStart()
{
    // Entries are added and removed only by indexStart and the destructor, under the start the
    // link was indexed with.
    static QMultiHash<const QObject *, LinkItem *> index;
    return index;
}

} // namespace

// Any field that differs (an end, its scene, bounds or transform, the link's own transform or the
// width) makes the stored geometry stale.
bool LinkItem::GeometryKey::operator==(const GeometryKey &other) const
{
    return start == other.start && end == other.end && startScene == other.startScene && endScene == other.endScene
        && width == other.width && startBounds == other.startBounds && endBounds == other.endBounds
        && startTransform == other.startTransform && endTransform == other.endTransform
        && ownTransform == other.ownTransform;
}

LinkItem::LinkItem(QGraphicsItem *startItem, QGraphicsItem *endItem, QGraphicsItem *parent)
    : QGraphicsObject(parent)
    , m_source(startItem ? startItem->toGraphicsObject() : nullptr)
    , m_target(endItem ? endItem->toGraphicsObject() : nullptr)
    , m_color(SettingsManager::instance()->linkColor())
{
    setFlags(ItemIsSelectable | ItemIsFocusable);
    setZValue(-1);
    connectEnd(m_source);
    connectEnd(m_target);
    // Indexed before the first build so that linksFrom finds the link at once; with ends not yet
    // on a board the build leaves the path empty, and the key recorded then differs once they are.
    indexStart();
    rebuildPath();
}

LinkItem::~LinkItem()
{
    // Removes only this link's entry under the start it was indexed with, which stays right even
    // after that start was deleted.
    if (m_indexedStart)
        linksByStart().remove(m_indexedStart, this);
}

void LinkItem::indexStart()
{
    // Moves the entry from the old start to the current one; a missing start leaves the link out
    // of the index.
    if (m_indexedStart)
        linksByStart().remove(m_indexedStart, this);
    m_indexedStart = m_source.data();
    if (m_indexedStart)
        linksByStart().insert(m_indexedStart, this);
}

QList<LinkItem *> LinkItem::linksFrom(const QGraphicsItem *start)
{
    const QGraphicsObject *object = start ? start->toGraphicsObject() : nullptr;
    QList<LinkItem *> links;
    if (!object)
        return links;
    // An entry may outlive its start (whose address a new item can reuse):
    // only links that still start there count.
    for (auto it = linksByStart().constFind(object); it != linksByStart().cend() && it.key() == object; ++it) {
        // A deleted start reads as null through the QPointer, so its old entries never match a new
        // item at the same address.
        if (it.value()->m_source.data() == object)
            links.append(it.value());
    }
    return links;
}

void LinkItem::connectEnd(QGraphicsObject *end)
{
    if (!end)
        return;
    // Only these four changes arrive as signals; a parent's move or a transform set directly is
    // caught at the next advance.
    connect(end, &QGraphicsObject::xChanged, this, &LinkItem::updatePath);
    connect(end, &QGraphicsObject::yChanged, this, &LinkItem::updatePath);
    connect(end, &QGraphicsObject::rotationChanged, this, &LinkItem::updatePath);
    connect(end, &QGraphicsObject::scaleChanged, this, &LinkItem::updatePath);
}

bool LinkItem::endsOnBoard() const { return m_source && m_target && m_source->scene() && m_target->scene(); }

LinkItem::GeometryKey LinkItem::currentKey() const
{
    // A missing end leaves its fields at their defaults, so losing or regaining an end changes the
    // key.
    GeometryKey key;
    key.start = m_source.data();
    key.end = m_target.data();
    if (m_source) {
        key.startScene = m_source->scene();
        key.startTransform = m_source->sceneTransform();
        key.startBounds = m_source->boundingRect();
    }
    if (m_target) {
        key.endScene = m_target->scene();
        key.endTransform = m_target->sceneTransform();
        key.endBounds = m_target->boundingRect();
    }
    key.ownTransform = sceneTransform();
    key.width = m_width;
    return key;
}

void LinkItem::advance(int phase)
{
    // A scene's advance calls every item twice per tick; only the second phase does work here.
    if (phase == 0)
        return;
    if (endsOnBoard()) {
        updatePath();
        return;
    }
    // An end was deleted or taken off the board: the link ends for good.
    if (QGraphicsScene *board = scene())
        board->removeItem(this);
    deleteLater();
}

QRectF LinkItem::boundingRect() const
{
    const qreal margin = BoundsMarginPerWidth * m_width;
    return m_path.boundingRect().united(m_head.boundingRect()).adjusted(-margin, -margin, margin, margin);
}

QPainterPath LinkItem::shape() const
{
    QPainterPathStroker stroker;
    stroker.setWidth(HitWidth);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    QPainterPath hit = stroker.createStroke(m_path);
    hit.addPolygon(m_head);
    return hit;
}

void LinkItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget)
{
    Q_UNUSED(option);
    Q_UNUSED(widget);
    if (!m_source || !m_target)
        return;
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (isSelected()) {
        painter->setPen(QPen(Qt::white, m_width + 4, Qt::DashLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(m_path);
    }

    const double width = m_width / penZoom(painterLevelOfDetail(painter));
    // Same on-screen size at every zoom; rebuilt only when the zoom or the
    // ends changed since the last paint.
    GeometryKey key = currentKey();
    // With the zoom-corrected width in the key, a change of zoom alone makes the painted geometry
    // stale.
    key.width = width;
    if (!m_painted || !(key == m_paintedFrom)) {
        m_paintPath = QPainterPath();
        m_paintHead = QPolygonF();
        buildPath(m_paintPath, m_paintHead, width);
        m_paintedFrom = key;
        m_painted = true;
    }

    painter->setPen(QPen(m_color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(m_paintPath);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_color);
    painter->drawPolygon(m_paintHead, Qt::OddEvenFill);
}

int LinkItem::type() const { return ItemType::Link; }

void LinkItem::updatePath()
{
    // Signals of both coordinates arrive for one move, and the scene's drag
    // refit and every tick call this too: rebuild only on a real change.
    if (m_built && currentKey() == m_builtFrom)
        return;
    rebuildPath();
    update();
}

void LinkItem::rebuildPath()
{
    // The bounds come from the path, so the scene must be told before it changes.
    prepareGeometryChange();
    buildPath(m_path, m_head, m_width);
    // The key is recorded even when buildPath left the outputs as they were, so that curve stays
    // until something in the key changes.
    m_builtFrom = currentKey();
    m_built = true;
}

void LinkItem::buildPath(QPainterPath &path, QPolygonF &head, double width) const
{
    if (!endsOnBoard())
        return;
    const QPointF c1 = mapFromScene(m_source->mapToScene(m_source->boundingRect().center()));
    const QPointF c2 = mapFromScene(m_target->mapToScene(m_target->boundingRect().center()));
    if (QLineF(c1, c2).length() < MinCenterDistance)
        return;

    const QPointF p1 = edgePoint(c1, c2, m_source);
    const QPointF p2 = edgePoint(c2, c1, m_target);
    // Leave the start and enter the end horizontally, towards each other.
    const qreal offset = std::max(0.5 * std::abs(p2.x() - p1.x()), MinControlOffset);
    const bool endOnLeft = p1.x() > p2.x();
    // endOnLeft flips the signs: with the end to the left, k1 lies left of p1 and k2 right of p2.
    const QPointF k1 = endOnLeft ? p1 - QPointF(offset, 0) : p1 + QPointF(offset, 0);
    const QPointF k2 = endOnLeft ? p2 + QPointF(offset, 0) : p2 - QPointF(offset, 0);

    QPainterPath full(p1);
    full.cubicTo(k1, k2, p2);
    const qreal headLength = HeadLengthPerWidth * width;
    const qreal length = full.length();
    // A curve shorter than the head is drawn whole, without a head.
    if (length < headLength) {
        path = full;
        head = QPolygonF();
        return;
    }

    // The stroked line stops at the head's base, so its round cap does not spread over the tip.
    const QPointF base = full.pointAtPercent(full.percentAtLength(length - headLength));
    const QPointF tip = full.pointAtPercent(1.0);
    QPainterPath shortened(p1);
    shortened.cubicTo(k1, k2, base);
    path = shortened;

    // The direction just before the tip sets the head's axis; its two sides run back headLength at
    // 30 degrees either side, a 60-degree point.
    const QPointF before = full.pointAtPercent(0.99);
    const qreal angle = std::atan2(tip.y() - before.y(), tip.x() - before.x());
    head.clear();
    head << tip << tip - headLength * QPointF(std::cos(angle + M_PI / 6), std::sin(angle + M_PI / 6))
         << tip - headLength * QPointF(std::cos(angle - M_PI / 6), std::sin(angle - M_PI / 6));
}

QPointF LinkItem::edgePoint(const QPointF &ownCenter, const QPointF &otherCenter, QGraphicsItem *item) const
{
    const QLineF line(ownCenter, otherCenter);
    if (!item || line.length() <= 0)
        return ownCenter;
    const QRectF bounds = item->boundingRect();
    // Corners mapped through the scene keep a rotated or scaled item's outline exact in the link's
    // coordinates.
    const QPointF corners[4] = {
        mapFromScene(item->mapToScene(bounds.topLeft())),
        mapFromScene(item->mapToScene(bounds.topRight())),
        mapFromScene(item->mapToScene(bounds.bottomRight())),
        mapFromScene(item->mapToScene(bounds.bottomLeft())),
    };
    const QPointF direction = (otherCenter - ownCenter) / line.length();
    for (int i = 0; i < 4; ++i) {
        const QLineF edge(corners[i], corners[(i + 1) % 4]);
        QPointF crossing;
        // The first edge the segment crosses wins; an other centre inside the item's bounds
        // crosses none and the own centre is returned.
        if (line.intersects(edge, &crossing) == QLineF::BoundedIntersection)
            return crossing - EdgeInset * direction;
    }
    return ownCenter;
}

void LinkItem::reverse()
{
    std::swap(m_source, m_target);
    indexStart();
    rebuildPath();
    update();
}

void LinkItem::setLineWidth(double width)
{
    // The bounds grow with the width.
    prepareGeometryChange();
    // The stored curve keeps its old width until the changed key makes updatePath rebuild it.
    m_width = width;
    update();
}

void LinkItem::setColor(const QColor &color)
{
    m_color = color;
    update();
}

QGraphicsItem *LinkItem::startItem() const { return m_source.data(); }

QGraphicsItem *LinkItem::endItem() const { return m_target.data(); }
