// SPDX-License-Identifier: MIT
// The board's arrange operations (members of CanvasScene): normalise,
// distribute, align, stack and pack. Every rectangle here is an item's
// rectangle on the board (sceneBoundingRect), and every move is a board
// distance carried into the item's parent, so that children of turned or
// scaled groups arrange like top-level items.
#include "canvas/CanvasScene.h"

#include "canvas/GlobalUndoStack.h"
#include "canvas/ItemPlacement.h"
#include "items/GroupItem.h"
#include "items/ItemTypes.h"
#include "items/SelectionGizmo.h"
#include "items/TransformCommand.h"

#include <QGraphicsItem>
#include <QHash>
#include <QKeyEvent>
#include <QUndoStack>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr qreal SizeFloor = 0.1;
constexpr qreal DefaultGap = 10;
constexpr qreal GapTolerance = 1.5;
constexpr qreal GapStep = 10;
constexpr qreal StackGap = 20;
constexpr qreal PackGap = 20;
constexpr qreal PackRowFactor = 1.5;
constexpr qreal PackMinimumRowWidth = 500;

enum class Arrow { None, Left, Right, Up, Down };

Arrow arrowOf(const QKeyEvent *event)
{
    if (!event)
        return Arrow::None;
    switch (event->key()) {
    case Qt::Key_Left:
        return Arrow::Left;
    case Qt::Key_Right:
        return Arrow::Right;
    case Qt::Key_Up:
        return Arrow::Up;
    case Qt::Key_Down:
        return Arrow::Down;
    default:
        return Arrow::None;
    }
}

struct Entry
{
    QGraphicsItem *item;
    QRectF rect; // on the board, when the operation started
};

// The selection in the order it was selected (items the order does not know
// last, in the order the scene gives them). The gizmo is never selected.
QList<QGraphicsItem *> orderedSelection(const CanvasScene *scene)
{
    QList<QGraphicsItem *> selected = scene->selectedItems();
    const QList<QGraphicsObject *> order = scene->selectionOrder();
    QHash<const QGraphicsItem *, int> rank;
    for (int i = 0; i < order.size(); ++i)
        rank.insert(order.at(i), i);
    std::stable_sort(selected.begin(), selected.end(), [&rank](const QGraphicsItem *a, const QGraphicsItem *b) {
        return rank.value(a, INT_MAX) < rank.value(b, INT_MAX);
    });
    return selected;
}

QList<Entry> entriesOf(const QList<QGraphicsItem *> &items)
{
    QList<Entry> entries;
    entries.reserve(items.size());
    for (QGraphicsItem *item : items)
        entries.append({ item, item->sceneBoundingRect() });
    return entries;
}

// What an arrange operation works on: the board items of the list that can
// be arranged, less those whose ancestor is listed too (they follow it).
QList<Entry> arrangeableEntries(const CanvasScene *scene, QList<QGraphicsItem *> items)
{
    items.removeIf([scene](const QGraphicsItem *item) {
        return !item || item->scene() != scene || !ItemPlacement::isArrangeable(item);
    });
    return entriesOf(ItemPlacement::withoutNested(items));
}

// What the four arrow operations work on.
QList<Entry> arrangedEntries(const CanvasScene *scene) { return arrangeableEntries(scene, orderedSelection(scene)); }

// Reading place on the board: the upper first, then the one further left.
bool placeLess(const Entry &a, const Entry &b)
{
    if (a.rect.top() != b.rect.top())
        return a.rect.top() < b.rect.top();
    return a.rect.left() < b.rect.left();
}

// Sorts by the key; equal keys by the place on the board, then by the
// order the entries came in (the selection order).
template <typename Key> void sortBy(QList<Entry> &entries, Key key, bool descending)
{
    std::stable_sort(entries.begin(), entries.end(), [&key, descending](const Entry &a, const Entry &b) {
        const qreal ka = key(a);
        const qreal kb = key(b);
        if (ka != kb)
            return descending ? ka > kb : ka < kb;
        return placeLess(a, b);
    });
}

QList<TransformCommand::ItemState> statesOf(const QList<Entry> &entries)
{
    QList<TransformCommand::ItemState> states;
    states.reserve(entries.size());
    for (const Entry &entry : entries)
        states.append(TransformCommand::capture(entry.item));
    return states;
}

// Moves every item so that the given side or centre line of its board
// rectangle meets that of the union of all of them.
void alignEntries(const QList<Entry> &entries, Qt::Alignment alignment)
{
    if (entries.isEmpty())
        return;
    // Edges, not QRectF::united, which skips rectangles without an area.
    qreal left = entries.first().rect.left();
    qreal right = entries.first().rect.right();
    qreal top = entries.first().rect.top();
    qreal bottom = entries.first().rect.bottom();
    for (const Entry &entry : entries) {
        left = std::min(left, entry.rect.left());
        right = std::max(right, entry.rect.right());
        top = std::min(top, entry.rect.top());
        bottom = std::max(bottom, entry.rect.bottom());
    }
    const QRectF reference(QPointF(left, top), QPointF(right, bottom));
    for (const Entry &entry : entries) {
        const QRectF &r = entry.rect;
        QPointF delta;
        if (alignment & Qt::AlignLeft)
            delta.setX(reference.left() - r.left());
        else if (alignment & Qt::AlignHCenter)
            delta.setX(reference.center().x() - r.center().x());
        else if (alignment & Qt::AlignRight)
            delta.setX(reference.right() - r.right());
        else if (alignment & Qt::AlignTop)
            delta.setY(reference.top() - r.top());
        else if (alignment & Qt::AlignVCenter)
            delta.setY(reference.center().y() - r.center().y());
        else if (alignment & Qt::AlignBottom)
            delta.setY(reference.bottom() - r.bottom());
        ItemPlacement::moveOnBoard(entry.item, delta);
    }
}

// Spaces the items along the axis, in the order of their near edges, keeping
// the first where it is: gaps that are even within GapTolerance are rounded
// to tens and widened by GapStep, uneven ones close to DefaultGap. Sorts the
// entries into that order.
void distributeEntries(QList<Entry> &entries, bool horizontal)
{
    if (entries.size() < 2)
        return;
    if (horizontal)
        sortBy(
            entries, [](const Entry &e) { return e.rect.left(); }, false);
    else
        sortBy(
            entries, [](const Entry &e) { return e.rect.top(); }, false);

    const auto start = [horizontal](const QRectF &r) { return horizontal ? r.left() : r.top(); };
    const auto end = [horizontal](const QRectF &r) { return horizontal ? r.right() : r.bottom(); };
    const auto length = [horizontal](const QRectF &r) { return horizontal ? r.width() : r.height(); };

    qreal total = 0;
    for (const Entry &entry : std::as_const(entries))
        total += length(entry.rect);
    const qreal span = end(entries.last().rect) - start(entries.first().rect);
    const qreal average = (span - total) / qreal(entries.size() - 1);

    bool even = true;
    for (qsizetype i = 0; even && i + 1 < entries.size(); ++i) {
        const qreal gap = start(entries.at(i + 1).rect) - end(entries.at(i).rect);
        even = std::abs(gap - average) <= GapTolerance;
    }
    qreal gap = DefaultGap;
    if (even)
        gap = std::max<qreal>(0, std::round(average / GapStep) * GapStep) + GapStep;

    qreal cursor = start(entries.first().rect);
    for (const Entry &entry : std::as_const(entries)) {
        const qreal shift = cursor - start(entry.rect);
        ItemPlacement::moveOnBoard(entry.item, horizontal ? QPointF(shift, 0) : QPointF(0, shift));
        cursor += length(entry.rect) + gap;
    }
}

// The ending that every operation that ran shares.
void finish(CanvasScene *scene, const QList<Entry> &entries, const QList<TransformCommand::ItemState> &before,
    const QString &text, QKeyEvent *event, bool onlyVisibleGizmo)
{
    const QList<TransformCommand::ItemState> after = statesOf(entries);
    if (QUndoStack *stack = globalUndoStack())
        stack->push(new TransformCommand(before, after, text));
    if (SelectionGizmo *gizmo = scene->selectionGizmo()) {
        if (!onlyVisibleGizmo || gizmo->isVisible())
            gizmo->updateGeometry(false);
    }
    if (event)
        event->accept();
}

} // namespace

bool CanvasScene::normalizeSelection(QKeyEvent *event)
{
    const Arrow arrow = arrowOf(event);
    QList<Entry> entries = arrangedEntries(this);
    if (arrow == Arrow::None || entries.size() < 2)
        return false;

    // The reference is the top item, the left one among equal tops.
    std::stable_sort(entries.begin(), entries.end(), placeLess);
    const QGraphicsItem *reference = entries.first().item;
    const QRectF referenceBounds = reference->boundingRect();
    const qreal referenceScale = reference->scale();
    const qreal targetWidth = referenceBounds.width() * referenceScale;
    const qreal targetHeight = referenceBounds.height() * referenceScale;
    const QList<TransformCommand::ItemState> before = statesOf(entries);

    QString text;
    for (const Entry &entry : std::as_const(entries)) {
        QGraphicsItem *item = entry.item;
        const QRectF bounds = item->boundingRect();
        // A reference without size would shrink every item to nothing: those
        // sizes are left as they are.
        switch (arrow) {
        case Arrow::Left:
            text = QStringLiteral("Normalize Height");
            if (bounds.height() > SizeFloor && targetHeight > 0)
                item->setScale(targetHeight / bounds.height());
            break;
        case Arrow::Right:
            text = QStringLiteral("Normalize Width");
            if (bounds.width() > SizeFloor && targetWidth > 0)
                item->setScale(targetWidth / bounds.width());
            break;
        case Arrow::Down:
            text = QStringLiteral("Normalize Scale");
            item->setScale(referenceScale);
            break;
        case Arrow::Up:
            text = QStringLiteral("Normalize Size");
            if (bounds.width() > SizeFloor && bounds.height() > SizeFloor && targetWidth > 0 && targetHeight > 0)
                item->setScale(std::min(targetWidth / bounds.width(), targetHeight / bounds.height()));
            break;
        case Arrow::None:
            break;
        }
    }
    finish(this, entries, before, text, event, true);
    return true;
}

bool CanvasScene::distributeSelection(QKeyEvent *event)
{
    const Arrow arrow = arrowOf(event);
    QList<Entry> entries = arrangedEntries(this);
    if (arrow == Arrow::None || entries.size() < 2)
        return false;

    const bool horizontal = arrow == Arrow::Left || arrow == Arrow::Right;
    const QList<TransformCommand::ItemState> before = statesOf(entries);
    distributeEntries(entries, horizontal);
    finish(this, entries, before,
        horizontal ? QStringLiteral("Breathing Distribute (H)") : QStringLiteral("Breathing Distribute (V)"), event,
        false);
    return true;
}

bool CanvasScene::alignSelection(QKeyEvent *event)
{
    const Arrow arrow = arrowOf(event);
    const QList<Entry> entries = arrangedEntries(this);
    if (arrow == Arrow::None || entries.size() < 2)
        return false;

    const QList<TransformCommand::ItemState> before = statesOf(entries);
    Qt::Alignment edge = Qt::AlignBottom;
    if (arrow == Arrow::Left)
        edge = Qt::AlignLeft;
    else if (arrow == Arrow::Right)
        edge = Qt::AlignRight;
    else if (arrow == Arrow::Up)
        edge = Qt::AlignTop;
    alignEntries(entries, edge);
    finish(this, entries, before, QStringLiteral("Align Overlap"), event, false);
    return true;
}

bool CanvasScene::alignItems(const QList<QGraphicsItem *> &items, Qt::Alignment alignment, const QString &text)
{
    const QList<Entry> entries = arrangeableEntries(this, items);
    if (entries.size() < 2)
        return false;
    const QList<TransformCommand::ItemState> before = statesOf(entries);
    alignEntries(entries, alignment);
    finish(this, entries, before, text, nullptr, false);
    return true;
}

bool CanvasScene::distributeItems(const QList<QGraphicsItem *> &items, Qt::Orientation orientation, const QString &text)
{
    QList<Entry> entries = arrangeableEntries(this, items);
    if (entries.size() < 2)
        return false;
    const QList<TransformCommand::ItemState> before = statesOf(entries);
    distributeEntries(entries, orientation == Qt::Horizontal);
    finish(this, entries, before, text, nullptr, false);
    return true;
}

bool CanvasScene::stackSelection(QKeyEvent *event)
{
    const Arrow arrow = arrowOf(event);
    QList<Entry> entries = arrangedEntries(this);
    if (arrow == Arrow::None || entries.size() < 2)
        return false;

    const bool horizontal = arrow == Arrow::Left || arrow == Arrow::Right;
    // Worked in coordinates along the axis that grow away from the anchor
    // (negated for Right and Down), so one sweep serves all four directions.
    const qreal sign = (arrow == Arrow::Left || arrow == Arrow::Up) ? 1.0 : -1.0;
    const auto nearEdge = [horizontal, sign](const QRectF &r) {
        if (horizontal)
            return sign > 0 ? r.left() : -r.right();
        return sign > 0 ? r.top() : -r.bottom();
    };
    const QList<TransformCommand::ItemState> before = statesOf(entries);

    qreal anchor = nearEdge(entries.first().rect);
    for (const Entry &entry : std::as_const(entries))
        anchor = std::min(anchor, nearEdge(entry.rect));
    // The items nearest the anchor first.
    sortBy(
        entries, [&nearEdge](const Entry &e) { return nearEdge(e.rect); }, false);

    struct Placed
    {
        qreal near;
        qreal far;
        qreal crossLow;
        qreal crossHigh;
    };
    // In placing order.
    std::vector<Placed> placed;
    placed.reserve(size_t(entries.size()));
    // Indexes into placed, in placing order, of the extents one item still
    // has to be checked against.
    std::vector<size_t> open;

    for (const Entry &entry : std::as_const(entries)) {
        const QRectF &r = entry.rect;
        const qreal length = horizontal ? r.width() : r.height();
        const qreal crossLow = horizontal ? r.top() : r.left();
        const qreal crossHigh = horizontal ? r.bottom() : r.right();
        qreal p = anchor;
        // Only rectangles with an area can overlap (touching does not count).
        // The candidate is checked against the placed extents in placing
        // order; at the first one it overlaps it moves 20 past it, and the
        // check starts again from the first placed extent. An extent whose
        // far edge the candidate has passed can never overlap it again, so it
        // leaves the list for good: every bump passes at least one.
        const bool hasArea = length > 0 && crossHigh > crossLow;
        if (hasArea) {
            open.clear();
            for (size_t i = 0; i < placed.size(); ++i) {
                if (placed[i].crossLow < crossHigh && crossLow < placed[i].crossHigh)
                    open.push_back(i);
            }
            for (auto it = open.begin(); it != open.end();) {
                const Placed &q = placed[*it];
                if (q.far <= p) {
                    it = open.erase(it);
                } else if (q.near < p + length) {
                    p = q.far + StackGap;
                    open.erase(it);
                    it = open.begin();
                } else {
                    ++it;
                }
            }
        }
        const qreal delta = sign * (p - nearEdge(r));
        ItemPlacement::moveOnBoard(entry.item, horizontal ? QPointF(delta, 0) : QPointF(0, delta));
        if (hasArea)
            placed.push_back(Placed { p, p + length, crossLow, crossHigh });
    }
    finish(this, entries, before, horizontal ? QStringLiteral("Stack Horizontal") : QStringLiteral("Stack Vertical"),
        event, false);
    return true;
}

bool CanvasScene::packSelection(QKeyEvent *event)
{
    QList<QGraphicsItem *> items = orderedSelection(this);
    if (items.isEmpty()) {
        const QList<QGraphicsItem *> all = this->items();
        for (QGraphicsItem *item : all) {
            const int type = item->type();
            if (!item->parentItem() && (type == ItemType::Image || type == ItemType::Note || type == ItemType::Group))
                items.append(item);
        }
    }
    items.removeIf([](const QGraphicsItem *item) { return !ItemPlacement::isArrangeable(item); });
    const QList<QGraphicsItem *> roots = ItemPlacement::withoutNested(items);

    QList<QGraphicsItem *> candidates = roots;
    if (roots.size() == 1 && roots.first()->type() == ItemType::Group) {
        // Packing one group packs its members inside it.
        candidates = roots.first()->childItems();
        candidates.removeIf([](const QGraphicsItem *item) { return !ItemPlacement::isArrangeable(item); });
    }
    if (candidates.size() < 2) {
        if (event)
            event->accept();
        return true;
    }

    // Tallest first; equal heights by the larger local size times scale, then
    // by the place on the board, then in the order they came.
    struct Ranked
    {
        Entry entry;
        qreal area;
    };
    QList<Ranked> ranked;
    ranked.reserve(candidates.size());
    for (QGraphicsItem *item : std::as_const(candidates)) {
        const QRectF b = item->boundingRect();
        const qreal s = item->scale();
        ranked.append({ { item, item->sceneBoundingRect() }, b.width() * s * b.height() * s });
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked &a, const Ranked &b) {
        if (a.entry.rect.height() != b.entry.rect.height())
            return a.entry.rect.height() > b.entry.rect.height();
        if (a.area != b.area)
            return a.area > b.area;
        return placeLess(a.entry, b.entry);
    });
    QList<Entry> entries;
    entries.reserve(ranked.size());
    for (const Ranked &r : std::as_const(ranked))
        entries.append(r.entry);
    const QList<TransformCommand::ItemState> before = statesOf(entries);

    qreal total = 0;
    QRectF bounds;
    for (const Entry &entry : std::as_const(entries)) {
        total += entry.rect.width() * entry.rect.height();
        bounds = bounds.united(entry.rect);
    }
    const qreal rowWidth = std::max(PackMinimumRowWidth, PackRowFactor * std::sqrt(total));
    const QPointF origin = bounds.topLeft();

    qreal x = 0;
    qreal y = 0;
    qreal rowHeight = 0;
    for (const Entry &entry : std::as_const(entries)) {
        const QRectF &r = entry.rect;
        if (x > 0 && x + r.width() > rowWidth) {
            x = 0;
            y += rowHeight + PackGap;
            rowHeight = 0;
        }
        ItemPlacement::moveOnBoard(entry.item, origin + QPointF(x, y) - r.topLeft());
        x += r.width() + PackGap;
        rowHeight = std::max(rowHeight, r.height());
    }

    // A group refits on its own only once control returns to the event
    // loop; the frame must fit before the gizmo refits around it.
    QList<GroupItem *> groups;
    for (const Entry &entry : std::as_const(entries)) {
        QGraphicsItem *parent = entry.item->parentItem();
        if (parent && parent->type() == ItemType::Group && !groups.contains(static_cast<GroupItem *>(parent)))
            groups.append(static_cast<GroupItem *>(parent));
    }
    for (GroupItem *group : std::as_const(groups))
        group->updateBounds();

    finish(this, entries, before, QStringLiteral("Pack Items"), event, false);
    return true;
}
