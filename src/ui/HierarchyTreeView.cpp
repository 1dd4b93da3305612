// SPDX-License-Identifier: MIT
#include "ui/HierarchyTreeView.h"

#include <QDropEvent>
#include <QPersistentModelIndex>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>

#include <algorithm>

HierarchyTreeView::HierarchyTreeView(QWidget *parent)
    : QTreeView(parent)
{
}

void HierarchyTreeView::dropEvent(QDropEvent *event)
{
    if (event->source() != this || event->dropAction() != Qt::MoveAction)
        return;
    const QModelIndex target = indexAt(event->position().toPoint());
    if (!moveSelectedRows(target, dropIndicatorPosition())) {
        event->ignore();
        return;
    }
    event->accept();
    if (reorderCallback)
        reorderCallback();
}

bool HierarchyTreeView::moveSelectedRows(const QModelIndex &target, QAbstractItemView::DropIndicatorPosition indicator)
{
    auto *proxy = qobject_cast<QSortFilterProxyModel *>(model());
    auto *source = proxy ? qobject_cast<QStandardItemModel *>(proxy->sourceModel()) : nullptr;
    if (!source || !selectionModel())
        return false;
    const QModelIndexList selected = selectionModel()->selectedRows(0);
    if (selected.isEmpty())
        return false;
    QList<QPersistentModelIndex> moving;
    for (const QModelIndex &row : selected)
        moving.append(QPersistentModelIndex(proxy->mapToSource(row)));

    QStandardItem *root = source->invisibleRootItem();
    QStandardItem *destination = root;
    int insertRow = root->rowCount();
    if (target.isValid()) {
        // Rows hang under name cells, whichever column the drop is over.
        const QModelIndex cell = proxy->mapToSource(target).siblingAtColumn(0);
        if (indicator == QAbstractItemView::OnItem) {
            destination = source->itemFromIndex(cell);
            insertRow = destination->rowCount();
        } else {
            destination = cell.parent().isValid() ? source->itemFromIndex(cell.parent()) : root;
            insertRow = cell.row() + (indicator == QAbstractItemView::BelowItem ? 1 : 0);
        }
    }

    // A row cannot go inside itself.
    const QModelIndex destinationIndex = destination == root ? QModelIndex() : destination->index();
    for (QModelIndex walk = destinationIndex; walk.isValid(); walk = walk.parent()) {
        for (const QPersistentModelIndex &row : std::as_const(moving)) {
            if (walk == QModelIndex(row))
                return false;
        }
    }

    // Highest row numbers first, so that taking a row leaves the numbers of
    // the rows still to be taken under the same parent as they were.
    std::stable_sort(moving.begin(), moving.end(),
        [](const QPersistentModelIndex &a, const QPersistentModelIndex &b) { return a.row() > b.row(); });
    QList<QList<QStandardItem *>> taken;
    for (const QPersistentModelIndex &row : std::as_const(moving)) {
        // A row whose ancestor was taken has gone with it.
        if (!row.isValid())
            continue;
        const int number = row.row();
        QStandardItem *parent = row.parent().isValid() ? source->itemFromIndex(row.parent()) : root;
        taken.append(parent->takeRow(number));
        if (parent == destination && number < insertRow)
            --insertRow;
    }

    insertRow = std::clamp(insertRow, 0, destination->rowCount());
    for (const QList<QStandardItem *> &cells : std::as_const(taken)) {
        destination->insertRow(insertRow++, cells);
        // The rest of the tree is shown expanded; the moved rows stay so.
        expandRecursively(proxy->mapFromSource(cells.first()->index()));
    }
    return true;
}
