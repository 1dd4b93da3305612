// SPDX-License-Identifier: MIT
#pragma once

#include <QFrame>
#include <QHash>
#include <QItemSelectionModel>
#include <QList>
#include <QModelIndexList>
#include <QPoint>
#include <QPointer>
#include <QSet>

class HierarchyTreeView;
class QGraphicsItem;
class QGraphicsObject;
class QGraphicsScene;
class QLineEdit;
class QSortFilterProxyModel;
class QStandardItem;
class QStandardItemModel;
class QTimer;

// The searchable tree of the board's items, docked at the right edge of the
// board view (its parent is the view's viewport). Top-level items are listed
// highest stacking order first with their children below them; each row names
// the item ("IMAGE", "NOTE", "DRAW", "GROUP", "OBJECT") and its display name.
// The selection gizmo, the selection wheel and links are never listed, nor
// anything below them. The search field filters by a case-insensitive
// wildcard and keeps the rows above a match. Dragging rows reorders them and
// writes 1000, 999, 998, ... into the top-level items' z-values in row order
// (no undo step: the stacking order is not part of a saved board).
//
// Rows hold plain item addresses, and items leave the board without telling
// the panel (an undone add whose command is then dropped deletes its item).
// So a row's item is used only after it has been checked: still alive (board
// items are graphics objects, watched through guarded pointers), on the
// panel's scene and carrying the id the row recorded (liveItem). Stale rows
// are skipped until the next rebuild.
//
// Rebuilds: refresh() rebuilds at once; scheduleRefresh() asks for one
// rebuild from the scene at the end of the current event-loop turn, however
// often it is called, and none while the panel is hidden: a hidden panel
// rebuilds when it is shown. The board's selection is copied into the tree
// the same way (scheduleSelectionSync), without announcing it back.
//
// The panel takes the wheel over itself (the tree scrolls, the board never
// zooms), hides on Esc or Ctrl+J in the tree, emits focusItem on Space, and
// widens or narrows (150 to 800 px) by dragging its left edge.
class HierarchyWindow : public QFrame
{
    Q_OBJECT

public:
    static constexpr int DefaultWidth = 200;
    static constexpr int MinimumWidth = 150;
    static constexpr int MaximumWidth = 800;
    // The list's least height where the window beside it has room for it.
    static constexpr int TreeMinimumHeight = 400;
    // Presses this close to the left edge start a resize.
    static constexpr int EdgeZone = 8;
    // Name-cell data: the item's address (qulonglong) and its id, if any.
    static constexpr int ItemRole = Qt::UserRole;
    static constexpr int ItemIdRole = Qt::UserRole + 1;

    explicit HierarchyWindow(QWidget *parent = nullptr);

    // The board whose items the rows name. Without one, the first refresh
    // takes the scene of the items it is given.
    void setScene(QGraphicsScene *scene);
    QGraphicsScene *scene() const { return m_scene; }

    // Rebuilds the rows from the items (all of a scene's items, as
    // QGraphicsScene::items gives them) and selects the rows of the selected
    // ones. Ignored while a rebuild runs.
    void refresh(const QList<QGraphicsItem *> &items);
    // One rebuild from the scene at the end of this event-loop turn; while
    // hidden, one rebuild when next shown.
    void scheduleRefresh();
    // Copies the board's selection into the tree at the end of this turn
    // (when next shown, while hidden).
    void scheduleSelectionSync();
    // Selects the rows of the board's selected items now, without emitting
    // selectionSyncRequested.
    void syncSelectionFromScene();

    // Docks the panel at its parent's right edge, full height, and shows it.
    void updatePosition();
    // Room left free at the top of the panel, above the search field, for
    // what the window lays over the top of the board (its title strip).
    void setTopInset(int pixels);
    // Writes 1000, 999, ... into the items of the top-level rows, in row order.
    void applyTreeOrder();

    // The item a row names (any index of the row, of the item model or of the
    // filter model), or null when it has left the board since the rebuild.
    QGraphicsItem *liveItem(const QModelIndex &index) const;
    // The live items of the rows, in order; stale rows are left out.
    QList<QGraphicsItem *> liveItems(const QModelIndexList &indexes) const;

    QStandardItemModel *model() const { return m_model; }
    QSortFilterProxyModel *proxyModel() const { return m_proxy; }
    HierarchyTreeView *treeView() const { return m_tree; }
    QLineEdit *searchField() const { return m_search; }
    int panelWidth() const { return m_panelWidth; }

    // The name and type tag the panel lists an item by.
    static QString displayName(const QGraphicsItem *item);
    static QString typeTag(const QGraphicsItem *item);

Q_SIGNALS:
    // Space in the tree, with the first selected row's item.
    void focusItem(QGraphicsItem *item);
    // Every change of the tree's selection, with the selected rows (column-0
    // indexes of the filter model).
    void selectionSyncRequested(const QModelIndexList &selected);
    // After every rebuild of the rows.
    void rebuilt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Takes the panel's fixed size, the list no taller at least than the
    // panel holds below the search field, so that it ends within a short
    // window.
    void setPanelSize(int width, int height);
    void refreshFromScene();
    void applyFilter(const QString &text);
    void addItem(QGraphicsItem *item, QStandardItem *parent, const QList<QGraphicsItem *> &selected,
        QList<QStandardItem *> &selectedCells);
    // sceneItems: the addresses of the scene's items, filled on first need
    // and shared by the checks of one batch.
    QGraphicsItem *liveItem(const QStandardItem *cell, QSet<quintptr> *sceneItems) const;
    void selectCells(const QList<QStandardItem *> &cells, QItemSelectionModel::SelectionFlags how);

    HierarchyTreeView *m_tree = nullptr;
    QLineEdit *m_search = nullptr;
    QStandardItemModel *m_model = nullptr;
    QSortFilterProxyModel *m_proxy = nullptr;
    bool m_refreshing = false;
    bool m_resizing = false;
    QPoint m_pressGlobal;
    int m_pressWidth = 0;
    int m_panelWidth = DefaultWidth;

    QPointer<QGraphicsScene> m_scene;
    // Per rebuild: the name cell of each listed item, and a guard for each
    // listed graphics object, both keyed by the item's address.
    QHash<quintptr, QStandardItem *> m_cells;
    QHash<quintptr, QPointer<QGraphicsObject>> m_guards;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_selectionTimer = nullptr;
    // Work a hidden panel owes its next show.
    bool m_refreshOwed = false;
    bool m_selectionSyncOwed = false;
};
