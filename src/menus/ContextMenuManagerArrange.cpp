// SPDX-License-Identifier: MIT
// The stacking-order operations of the menus and the window's shortcuts, and
// the menus' align and distribute, which the scene carries out under the
// rules of its keyboard arrange.
#include "menus/ContextMenuManager.h"

#include "canvas/CanvasScene.h"
#include "canvas/SelectionWheel.h"
#include "items/ItemTypes.h"
#include "platform/Logging.h"

#include <QDebug>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

namespace {

// The z value of rank 0, the top of a ranking.
constexpr qreal TopRankZ = BoardZ::NewItemTop;

// The children of the parent, topmost first. Qt keeps them sorted bottom
// first, by z and then by the order they were added.
QList<QGraphicsItem *> siblingRanking(const QGraphicsItem *parent)
{
    QList<QGraphicsItem *> children = parent->childItems();
    std::reverse(children.begin(), children.end());
    return children;
}

enum class RankChange { ToFront, ToBack, Forward, Backward };

// Moves the picked items (all of them in the ranking) as the change says.
// Returns the picked items in the order they were handled.
QList<QGraphicsItem *> reorderRanking(QList<QGraphicsItem *> &ranking, QList<QGraphicsItem *> picked, RankChange change)
{
    QHash<const QGraphicsItem *, qsizetype> index;
    index.reserve(ranking.size());
    for (qsizetype i = 0; i < ranking.size(); ++i)
        index.insert(ranking.at(i), i);
    // Highest first; Send Backward takes the lowest first. The rank is the
    // z order with equal z values settled as the board shows them.
    std::sort(picked.begin(), picked.end(),
        [&index](const QGraphicsItem *a, const QGraphicsItem *b) { return index.value(a) < index.value(b); });

    if (change == RankChange::ToFront || change == RankChange::ToBack) {
        const QSet<const QGraphicsItem *> moving(picked.cbegin(), picked.cend());
        QList<QGraphicsItem *> rest;
        rest.reserve(ranking.size());
        for (QGraphicsItem *item : std::as_const(ranking)) {
            if (!moving.contains(item))
                rest.append(item);
        }
        ranking = change == RankChange::ToFront ? picked + rest : rest + picked;
        return picked;
    }

    const bool forward = change == RankChange::Forward;
    if (!forward)
        std::reverse(picked.begin(), picked.end());
    for (QGraphicsItem *item : std::as_const(picked)) {
        const qsizetype i = index.value(item);
        const qsizetype j = forward ? i - 1 : i + 1;
        if (j < 0 || j >= ranking.size())
            continue;
        std::swap(ranking[i], ranking[j]);
        index[ranking.at(i)] = i;
        index[ranking.at(j)] = j;
    }
    return picked;
}

// Gives every item of the ranking z = 900 - its index.
void writeRanking(const QList<QGraphicsItem *> &ranking)
{
    for (qsizetype i = 0; i < ranking.size(); ++i) {
        const qreal z = TopRankZ - qreal(i);
        QGraphicsItem *item = ranking.at(i);
        // Only changed values are written: every write notifies the item.
        if (item->zValue() != z)
            item->setZValue(z);
    }
}

} // namespace

QList<QGraphicsItem *> ContextMenuManager::stackingRanking() const
{
    QList<QGraphicsItem *> ranking;
    if (!m_scene)
        return ranking;
    const CanvasScene *board = canvasScene();
    const QGraphicsItem *wheel = board ? board->selectionWheel() : nullptr;
    const QList<QGraphicsItem *> all = m_scene->items(Qt::DescendingOrder);
    for (QGraphicsItem *item : all) {
        // The gizmo and the selection wheel are tools over the board, not
        // part of its order.
        if (!item->parentItem() && item->type() != ItemType::SelectionGizmo && item != wheel)
            ranking.append(item);
    }
    return ranking;
}

void ContextMenuManager::bringToFront(const QList<QGraphicsItem *> &items) { restack(items, StackMove::ToFront); }

void ContextMenuManager::sendToBack(const QList<QGraphicsItem *> &items) { restack(items, StackMove::ToBack); }

void ContextMenuManager::bringForward(const QList<QGraphicsItem *> &items) { restack(items, StackMove::Forward); }

void ContextMenuManager::sendBackward(const QList<QGraphicsItem *> &items) { restack(items, StackMove::Backward); }

void ContextMenuManager::restack(const QList<QGraphicsItem *> &items, StackMove move)
{
    if (!m_scene)
        return;
    const CanvasScene *board = canvasScene();
    const QGraphicsItem *wheel = board ? board->selectionWheel() : nullptr;
    QList<QGraphicsItem *> chosen;
    QSet<const QGraphicsItem *> seen;
    for (QGraphicsItem *item : items.isEmpty() ? m_scene->selectedItems() : items) {
        if (!item || item->scene() != m_scene || item->type() == ItemType::SelectionGizmo || item == wheel
            || seen.contains(item))
            continue;
        // The gizmo's handles and the wheel's parts are tools as well.
        const QGraphicsItem *top = item->topLevelItem();
        if (top->type() == ItemType::SelectionGizmo || top == wheel)
            continue;
        seen.insert(item);
        chosen.append(item);
    }
    const char *const logNames[] = { "ARRANGE: BringToFront called for", "ARRANGE: SendToBack called for",
        "ARRANGE: BringForward called for", "ARRANGE: SendBackward called for" };
    qCDebug(lcVesk) << logNames[int(move)] << chosen.size() << "items.";
    if (chosen.isEmpty())
        return;

    // The top level is ranked afresh every time; a parent's children are
    // ranked among themselves when one of them moves.
    QList<QGraphicsItem *> parents { nullptr };
    QHash<QGraphicsItem *, QList<QGraphicsItem *>> pickedByParent;
    for (QGraphicsItem *item : std::as_const(chosen)) {
        QGraphicsItem *parent = item->parentItem();
        if (!pickedByParent.contains(parent) && parent)
            parents.append(parent);
        pickedByParent[parent].append(item);
    }

    const RankChange change = move == StackMove::ToFront ? RankChange::ToFront
        : move == StackMove::ToBack                      ? RankChange::ToBack
        : move == StackMove::Forward                     ? RankChange::Forward
                                                         : RankChange::Backward;
    const bool toFront = change == RankChange::ToFront;
    for (QGraphicsItem *parent : std::as_const(parents)) {
        QList<QGraphicsItem *> ranking = parent ? siblingRanking(parent) : stackingRanking();
        if (!parent && toFront)
            qCDebug(lcVesk) << "ARRANGE: Current scene has" << ranking.size() << "top-level assets.";
        const QList<QGraphicsItem *> handled = reorderRanking(ranking, pickedByParent.value(parent), change);
        writeRanking(ranking);
        // One line per item: formatted only when debug lines are wanted.
        if (toFront && QLoggingCategory::defaultCategory()->isDebugEnabled()) {
            for (qsizetype rank = 0; rank < handled.size(); ++rank)
                qCDebug(lcVesk) << "ARRANGE: Asset" << handled.at(rank) << "pushed to Rank" << rank
                                << "(Z:" << TopRankZ - qreal(rank) << ")";
        }
    }

    // Saved boards keep no stacking order, so the board is not marked modified.
    if (CanvasScene *scene = canvasScene())
        Q_EMIT scene->hierarchyModified();
    for (QGraphicsItem *item : std::as_const(chosen)) {
        if (!item->isSelected() && (item->flags() & QGraphicsItem::ItemIsSelectable))
            item->setSelected(true);
    }
    m_scene->update();
}

void ContextMenuManager::normalizeStackingOrder()
{
    if (!m_scene)
        return;
    writeRanking(stackingRanking());
    if (CanvasScene *board = canvasScene())
        Q_EMIT board->hierarchyModified();
    m_scene->update();
}

void ContextMenuManager::alignItems(const QList<QGraphicsItem *> &items, const QString &mode)
{
    CanvasScene *board = canvasScene();
    if (!board)
        return;
    static const QHash<QString, Qt::Alignment> alignments {
        { QStringLiteral("left"), Qt::AlignLeft },
        { QStringLiteral("center"), Qt::AlignHCenter },
        { QStringLiteral("right"), Qt::AlignRight },
        { QStringLiteral("top"), Qt::AlignTop },
        { QStringLiteral("middle"), Qt::AlignVCenter },
        { QStringLiteral("bottom"), Qt::AlignBottom },
    };
    const auto found = alignments.constFind(mode);
    if (found == alignments.cend())
        return;
    board->alignItems(items, found.value(), QStringLiteral("Align ") + mode);
}

void ContextMenuManager::distributeItems(const QList<QGraphicsItem *> &items, const QString &mode)
{
    if (CanvasScene *board = canvasScene()) {
        const Qt::Orientation orientation = mode == QLatin1String("horizontal") ? Qt::Horizontal : Qt::Vertical;
        board->distributeItems(items, orientation, QStringLiteral("Distribute ") + mode);
    }
}
