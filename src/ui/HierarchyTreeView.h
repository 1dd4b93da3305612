// SPDX-License-Identifier: MIT
#pragma once

#include <QTreeView>

#include <functional>

// The hierarchy panel's tree. Dragging rows inside it moves them by its own
// rule (moveSelectedRows), never by the base class's drop handling, and then
// runs reorderCallback so that the panel can write the new stacking order.
//
// The tree's model must be a QSortFilterProxyModel over a QStandardItemModel;
// with any other model a drop does nothing.
class HierarchyTreeView : public QTreeView
{
public:
    // Where a drop lies against the row under it, for moveSelectedRows.
    using QAbstractItemView::AboveItem;
    using QAbstractItemView::BelowItem;
    using QAbstractItemView::DropIndicatorPosition;
    using QAbstractItemView::OnItem;
    using QAbstractItemView::OnViewport;

    explicit HierarchyTreeView(QWidget *parent = nullptr);

    // Run after every drop that moved rows; empty by default.
    std::function<void()> reorderCallback;

    // Moves the selected rows to the drop destination: target is the row
    // under the drop (an index of the tree's model, invalid for the empty
    // area under the rows) and indicator says where the drop lies against it.
    // On the row: the rows become its last children. Above or below it: they
    // go before or after it under its parent. The empty area: they go to the
    // end of the top level. Several rows arrive in reverse order of their row
    // numbers. Returns false, changing nothing, when nothing is selected or
    // the destination lies inside a moved row (the row itself or below it).
    bool moveSelectedRows(const QModelIndex &target, DropIndicatorPosition indicator);

protected:
    void dropEvent(QDropEvent *event) override;
};
