// SPDX-License-Identifier: MIT
#include "ui/HierarchyWindow.h"

#include "canvas/SelectionWheel.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "ui/HierarchyTreeView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QHeaderView>
#include <QItemSelection>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSortFilterProxyModel>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The number of note characters kept for a row name; longer text also gets "..." appended.
constexpr int NoteNameLength = 25;
// Around the search field and the tree.
constexpr int ContentMargin = 10;

// Applied to the whole frame, so its rules also reach the tree, its header and scroll bar, and the
// search field. #HierarchyOverlay matches the frame through the object name set in the
// constructor.
const char *const HierarchyPanelStyle = R"(
#HierarchyOverlay {
    background: rgba(20, 20, 25, 220);
    border-left: 1px solid rgba(255, 255, 255, 15);
}
QTreeView {
    background: transparent;
    border: none;
    color: #a9b1d6;
    font-family: 'Segoe UI', sans-serif;
    font-size: 13px;
    outline: none;
}
QTreeView::item {
    padding: 8px;
    border-bottom: 1px solid rgba(255, 255, 255, 5);
    border-radius: 6px;
    margin: 1px 4px;
}
QTreeView::item:hover {
    background: rgba(255, 255, 255, 10);
}
QTreeView::item:selected {
    background: rgba(255, 255, 255, 15);
    color: #fff;
    font-weight: bold;
}
QHeaderView::section {
    background: rgba(0, 0, 0, 50);
    color: #565f89;
    padding: 6px;
    border: none;
    font-weight: bold;
    text-transform: uppercase;
    font-size: 10px;
    letter-spacing: 1px;
}
QScrollBar:vertical {
    background: transparent;
    width: 6px;
    margin: 0px;
}
QScrollBar::handle:vertical {
    background: rgba(255, 255, 255, 30);
    min-height: 20px;
    border-radius: 3px;
}
QScrollBar::handle:vertical:hover {
    background: rgba(255, 255, 255, 50);
}
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {
    height: 0px;
}
QLineEdit {
    background: rgba(255, 255, 255, 15);
    color: white;
    border: 1px solid rgba(255, 255, 255, 10);
    border-radius: 15px;
    padding: 6px 15px;
    margin-bottom: 10px;
}
QLineEdit:focus {
    border: 1px solid rgba(255, 255, 255, 30);
    background: rgba(255, 255, 255, 20);
}
)";

// Tools and links are not part of the listed board, nor is anything below them.
bool isHierarchyListed(const QGraphicsItem *item)
{
    const int type = item->type();
    if (type == ItemType::SelectionGizmo || type == ItemType::Link)
        return false;
    // Items that are not graphics objects give null from toGraphicsObject, and qobject_cast of
    // null is null, so such items count as listed.
    return !qobject_cast<const SelectionWheel *>(item->toGraphicsObject());
}

// Highest z first.
void sortHighestFirst(QList<QGraphicsItem *> &items)
{
    // A stable sort, so items with equal z-values keep the order they arrived in.
    std::stable_sort(items.begin(), items.end(),
        [](const QGraphicsItem *a, const QGraphicsItem *b) { return a->zValue() > b->zValue(); });
}

// The pointer as an integer, used as the key of m_cells and m_guards and as a row's ItemRole data;
// nothing here dereferences it.
quintptr itemAddress(const QGraphicsItem *item) { return reinterpret_cast<quintptr>(item); }

} // namespace

HierarchyWindow::HierarchyWindow(QWidget *parent)
    : QFrame(parent)
{
    // The style sheet's #HierarchyOverlay selector matches this name.
    setObjectName(QStringLiteral("HierarchyOverlay"));
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    setStyleSheet(QString::fromLatin1(HierarchyPanelStyle));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(ContentMargin, ContentMargin, ContentMargin, ContentMargin);

    m_search = new QLineEdit(this);
    m_search->setPlaceholderText(QStringLiteral("Search Hierarchy..."));
    m_search->setClearButtonEnabled(true);
    layout->addWidget(m_search);

    m_tree = new HierarchyTreeView(this);
    // Runs after each drop that moved rows, so the new row order is written into the items'
    // z-values at once.
    m_tree->reorderCallback = [this] { applyTreeOrder(); };

    m_model = new QStandardItemModel(this);
    m_model->setColumnCount(2);
    m_model->setHorizontalHeaderLabels({ QStringLiteral("ASSET NAME"), QStringLiteral("TYPE") });
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    // A parent row stays visible when any of its descendants matches, so a match keeps its place
    // in the tree.
    m_proxy->setRecursiveFilteringEnabled(true);
    m_tree->setModel(m_proxy);

    connect(m_search, &QLineEdit::textChanged, this, &HierarchyWindow::applyFilter);

    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->header()->setStretchLastSection(true);
    m_tree->setIndentation(20);
    m_tree->setRootIsDecorated(true);
    m_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setDragEnabled(true);
    m_tree->setAcceptDrops(true);
    m_tree->setDropIndicatorShown(true);
    m_tree->setDefaultDropAction(Qt::MoveAction);
    // InternalMove keeps drags inside the tree. HierarchyTreeView's dropEvent then makes the move
    // itself.
    m_tree->setDragDropMode(QAbstractItemView::InternalMove);
    m_tree->setDragDropOverwriteMode(false);

    // The selection model is replaced when the tree's model is: connect it
    // after the model is set.
    connect(m_tree->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this] { Q_EMIT selectionSyncRequested(m_tree->selectionModel()->selectedRows(0)); });

    // Both filters catch the wheel wherever it lands on the panel; keys are handled only for the
    // tree.
    m_tree->installEventFilter(this);
    installEventFilter(this);
    // The resize cursor shows while the pointer merely rests on the edge.
    setMouseTracking(true);

    layout->addWidget(m_tree);
    m_tree->setMinimumWidth(MinimumWidth);
    m_tree->setMaximumWidth(MaximumWidth);
    m_tree->setMinimumHeight(TreeMinimumHeight);
    m_tree->setMouseTracking(true);

    // Zero-interval single-shot timers fire once the event loop is free. Calling start() while one
    // is pending restarts the same timer, so any number of schedule calls in one turn give one
    // run.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(0);
    connect(m_refreshTimer, &QTimer::timeout, this, &HierarchyWindow::refreshFromScene);
    m_selectionTimer = new QTimer(this);
    m_selectionTimer->setSingleShot(true);
    m_selectionTimer->setInterval(0);
    connect(m_selectionTimer, &QTimer::timeout, this, &HierarchyWindow::syncSelectionFromScene);
}

void HierarchyWindow::setScene(QGraphicsScene *scene) { m_scene = scene; }

QString HierarchyWindow::displayName(const QGraphicsItem *item)
{
    switch (item->type()) {
    case ItemType::Image: {
        const QString name = QFileInfo(static_cast<const ImageItem *>(item)->imagePath()).fileName();
        // An empty image path gives an empty file name, hence the fallback label.
        return name.isEmpty() ? QStringLiteral("Image File") : name;
    }
    case ItemType::Note: {
        const QString text = static_cast<const NoteItem *>(item)->toPlainText();
        // left() runs before simplified(), so the cut counts the raw characters, line breaks
        // included. For example, "Shopping list for the weekend trip" (34 characters) becomes
        // "Shopping list for the wee...".
        QString name = text.left(NoteNameLength).simplified();
        if (name.isEmpty())
            return QStringLiteral("Text Sticky");
        if (text.size() > NoteNameLength)
            name += QStringLiteral("...");
        return name;
    }
    case ItemType::Drawing:
        return QStringLiteral("Ink Stroke");
    case ItemType::Group:
        return QStringLiteral("Group");
    default:
        return QStringLiteral("Asset Item");
    }
}

QString HierarchyWindow::typeTag(const QGraphicsItem *item)
{
    switch (item->type()) {
    case ItemType::Image:
        return QStringLiteral("IMAGE");
    case ItemType::Note:
        return QStringLiteral("NOTE");
    case ItemType::Drawing:
        return QStringLiteral("DRAW");
    case ItemType::Group:
        return QStringLiteral("GROUP");
    default:
        return QStringLiteral("OBJECT");
    }
}

void HierarchyWindow::refresh(const QList<QGraphicsItem *> &items)
{
    // Re-entry guard: if a signal raised during a rebuild leads back here, the call is dropped
    // rather than starting a rebuild inside the rebuild.
    if (m_refreshing)
        return;
    m_refreshing = true;
    // A direct rebuild does the work of any scheduled one, so the pending timer is stopped and the
    // owed flag is cleared.
    m_refreshTimer->stop();
    m_refreshOwed = false;
    // Only when no scene is set yet; a scene set earlier is never replaced here.
    if (!m_scene && !items.isEmpty())
        m_scene = items.first()->scene();

    QList<QGraphicsItem *> selected;
    QList<QGraphicsItem *> topLevel;
    for (QGraphicsItem *item : items) {
        if (item->isSelected())
            selected.append(item);
        // Only parentless items start top-level rows. addItem reaches children through recursion,
        // so each item gets one row, under its parent.
        if (!item->parentItem() && isHierarchyListed(item))
            topLevel.append(item);
    }
    sortHighestFirst(topLevel);

    QItemSelectionModel *selection = m_tree->selectionModel();
    // With the selection model's signals blocked, the clear and the reselect below do not emit
    // selectionSyncRequested.
    const bool wasBlocked = selection->blockSignals(true);
    // The filter model follows the item model row by row when attached,
    // which costs it a pass over the rows for each one added: it is detached
    // while the rows are rebuilt and then takes them in one go.
    m_proxy->setSourceModel(nullptr);
    m_model->removeRows(0, m_model->rowCount());
    // Both hashes are rebuilt with the rows: the old entries point at cells that removeRows just
    // deleted.
    m_cells.clear();
    m_guards.clear();
    // Sorted by pointer value so that addItem can test membership with binary_search.
    std::sort(selected.begin(), selected.end());
    QList<QStandardItem *> selectedCells;
    for (QGraphicsItem *item : std::as_const(topLevel))
        addItem(item, nullptr, selected, selectedCells);
    m_proxy->setSourceModel(m_model);

    // Every rebuild shows the whole tree expanded.
    m_tree->expandAll();
    selectCells(selectedCells, QItemSelectionModel::Select);
    selection->blockSignals(wasBlocked);
    m_refreshing = false;
    // Emitted only after the selection signals are restored and the guard flag is cleared, so a
    // handler may call refresh again.
    Q_EMIT rebuilt();
}

void HierarchyWindow::addItem(QGraphicsItem *item, QStandardItem *parent, const QList<QGraphicsItem *> &selected,
    QList<QStandardItem *> &selectedCells)
{
    auto *name = new QStandardItem(displayName(item));
    // Stored as qulonglong; liveItem turns it back into a pointer only after checking it.
    name->setData(QVariant::fromValue<qulonglong>(itemAddress(item)), ItemRole);
    const QVariant id = item->data(ItemIdKey);
    // Rows of items without an id store no id.
    if (id.isValid())
        name->setData(id.toString(), ItemIdRole);
    // The tag cell below gets no ItemIsDragEnabled, so drags start from the name column only.
    name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    auto *tag = new QStandardItem(typeTag(item));
    tag->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (parent)
        parent->appendRow({ name, tag });
    else
        m_model->appendRow({ name, tag });

    // Keyed by address, so syncSelectionFromScene finds a board item's row without searching the
    // model.
    m_cells.insert(itemAddress(item), name);
    // Only graphics objects get a QPointer guard. liveItem checks other items against the scene's
    // item list instead.
    if (QGraphicsObject *object = item->toGraphicsObject())
        m_guards.insert(itemAddress(item), object);
    if (std::binary_search(selected.cbegin(), selected.cend(), item))
        selectedCells.append(name);

    QList<QGraphicsItem *> children = item->childItems();
    // Children are listed in the same highest-z-first order as the top level.
    sortHighestFirst(children);
    for (QGraphicsItem *child : std::as_const(children)) {
        // A child that is not listed is skipped together with its whole subtree.
        if (isHierarchyListed(child))
            addItem(child, name, selected, selectedCells);
    }
}

void HierarchyWindow::selectCells(const QList<QStandardItem *> &cells, QItemSelectionModel::SelectionFlags how)
{
    QList<QModelIndex> shown;
    shown.reserve(cells.size());
    for (const QStandardItem *cell : cells) {
        // A row hidden by the filter maps to nothing and is left alone.
        const QModelIndex index = m_proxy->mapFromSource(cell->index());
        if (index.isValid())
            shown.append(index);
    }
    // One selection change for the lot, with neighbouring rows as one range:
    // the selection model compares ranges pairwise, so a range per row
    // would make selecting everything quadratic.
    std::sort(shown.begin(), shown.end(), [](const QModelIndex &a, const QModelIndex &b) {
        const QModelIndex pa = a.parent();
        const QModelIndex pb = b.parent();
        return pa == pb ? a.row() < b.row() : pa < pb;
    });
    QItemSelection rows;
    const int lastColumn = m_proxy->columnCount() - 1;
    // Merges runs of consecutive rows under one parent into ranges. For example, rows 2, 3, 4 and
    // 7 under one parent give the ranges 2–4 and 7–7, each from column 0 to the last column.
    for (int i = 0; i < shown.size();) {
        int end = i;
        while (end + 1 < shown.size() && shown.at(end + 1).parent() == shown.at(i).parent()
            && shown.at(end + 1).row() == shown.at(end).row() + 1)
            ++end;
        rows.append(QItemSelectionRange(shown.at(i), shown.at(end).siblingAtColumn(lastColumn)));
        i = end + 1;
    }
    // The Rows flag widens each range to whole rows. With ClearAndSelect, the old selection is
    // replaced in this same single call.
    m_tree->selectionModel()->select(rows, how | QItemSelectionModel::Rows);
    // Scrolls to the last row in the sorted order.
    if (!shown.isEmpty())
        m_tree->scrollTo(shown.last(), QAbstractItemView::EnsureVisible);
}

void HierarchyWindow::refreshFromScene()
{
    // Without a scene there is nothing to read, and the old rows stay.
    if (m_scene)
        refresh(m_scene->items(Qt::DescendingOrder));
}

void HierarchyWindow::scheduleRefresh()
{
    // A hidden panel only notes the owed rebuild; showEvent carries it out.
    if (!isVisible()) {
        m_refreshOwed = true;
        return;
    }
    m_refreshTimer->start();
}

void HierarchyWindow::scheduleSelectionSync()
{
    if (!isVisible()) {
        m_selectionSyncOwed = true;
        return;
    }
    m_selectionTimer->start();
}

void HierarchyWindow::syncSelectionFromScene()
{
    // Running now does the work of any pending sync.
    m_selectionTimer->stop();
    m_selectionSyncOwed = false;
    if (!m_scene)
        return;
    // Copying the board's selection is no request to change it.
    const bool wasBlocked = blockSignals(true);
    QList<QStandardItem *> cells;
    const QList<QGraphicsItem *> selected = m_scene->selectedItems();
    // Shared by the loop's liveItem calls, so the scene's item list is gathered at most once per
    // sync.
    QSet<quintptr> sceneItems;
    for (const QGraphicsItem *item : selected) {
        QStandardItem *cell = m_cells.value(itemAddress(item));
        // The row must be this item's and not a stale one at the same address.
        if (cell && liveItem(cell, &sceneItems) == item)
            cells.append(cell);
    }
    selectCells(cells, QItemSelectionModel::ClearAndSelect);
    blockSignals(wasBlocked);
}

void HierarchyWindow::showEvent(QShowEvent *event)
{
    QFrame::showEvent(event);
    // A rebuild also selects the board's selected items, so an owed sync needs to run only when no
    // rebuild is owed.
    if (m_refreshOwed)
        refreshFromScene();
    else if (m_selectionSyncOwed)
        syncSelectionFromScene();
    m_selectionSyncOwed = false;
}

QGraphicsItem *HierarchyWindow::liveItem(const QStandardItem *cell, QSet<quintptr> *sceneItems) const
{
    if (!cell || !m_scene)
        return nullptr;
    // A cell with no address reads as zero.
    const quintptr address = quintptr(cell->data(ItemRole).toULongLong());
    if (!address)
        return nullptr;
    const auto guard = m_guards.constFind(address);
    if (guard != m_guards.cend()) {
        // A graphics object tells for itself whether it still exists.
        if (guard->isNull() || guard->data()->scene() != m_scene)
            return nullptr;
    } else {
        // Any other item is only looked at once the scene vouches for it.
        if (sceneItems->isEmpty()) {
            // The addresses of all the scene's items, nested ones included, are gathered once and
            // reused for the rest of the batch.
            const QList<QGraphicsItem *> all = m_scene->items();
            for (const QGraphicsItem *item : all)
                sceneItems->insert(itemAddress(item));
        }
        if (!sceneItems->contains(address))
            return nullptr;
    }
    // Reached only after the address has been checked as live, so the cast and the data() call
    // below touch a living item.
    auto *item = reinterpret_cast<QGraphicsItem *>(address);
    // Still the item the row was made for.
    if (item->data(ItemIdKey).toString() != cell->data(ItemIdRole).toString())
        return nullptr;
    return item;
}

// Wraps the batch version with a single index; value(0) gives null when the row is stale.
QGraphicsItem *HierarchyWindow::liveItem(const QModelIndex &index) const { return liveItems({ index }).value(0); }

QList<QGraphicsItem *> HierarchyWindow::liveItems(const QModelIndexList &indexes) const
{
    QList<QGraphicsItem *> items;
    QSet<quintptr> sceneItems;
    for (const QModelIndex &index : indexes) {
        QModelIndex source = index;
        // Filter-model indexes are mapped to the item model. Indexes of any other model are
        // skipped.
        if (source.model() == m_proxy)
            source = m_proxy->mapToSource(source);
        if (source.model() != m_model)
            continue;
        // Only name cells carry the address, so any column of the row may be passed.
        if (QGraphicsItem *item = liveItem(m_model->itemFromIndex(source.siblingAtColumn(0)), &sceneItems))
            items.append(item);
    }
    return items;
}

void HierarchyWindow::setPanelSize(int width, int height)
{
    const QMargins margins = layout()->contentsMargins();
    // The height left for the tree below the search field. For example, a height of 300 with
    // 10-pixel margins, a 40-pixel search field and a spacing of 6 leaves 234.
    const int room = height - margins.top() - margins.bottom() - m_search->sizeHint().height() - layout()->spacing();
    // In that example, the minimum becomes 234 instead of 400, so the tree still ends inside the
    // panel. The bounds also keep the minimum at 0 when the fixed parts alone overflow the height.
    m_tree->setMinimumHeight(qBound(0, room, int(TreeMinimumHeight)));
    setFixedSize(width, height);
}

void HierarchyWindow::updatePosition()
{
    QWidget *host = parentWidget();
    if (!host)
        return;
    setPanelSize(m_panelWidth, host->height());
    // Flush with the host's right edge: x is the host's width minus the panel's width.
    move(host->width() - m_panelWidth, 0);
    show();
    // Kept above the viewport's other children.
    raise();
}

void HierarchyWindow::setTopInset(int pixels)
{
    QMargins margins = layout()->contentsMargins();
    // Negative insets count as zero, and the base margin stays below the inset: an inset of 30
    // gives a top margin of 40.
    margins.setTop(ContentMargin + qMax(0, pixels));
    layout()->setContentsMargins(margins);
}

void HierarchyWindow::applyTreeOrder()
{
    // Skipped during a rebuild.
    if (m_refreshing)
        return;
    QSet<quintptr> sceneItems;
    // Only top-level rows are written; children keep their own z-values among their siblings.
    // Three live rows get 1000, 999 and 998.
    qreal z = 1000;
    QGraphicsItem *first = nullptr;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        QGraphicsItem *item = liveItem(m_model->item(row, 0), &sceneItems);
        // A stale row uses up no z-value.
        if (!item)
            continue;
        item->setZValue(z);
        z -= 1;
        if (!first)
            first = item;
    }
    // One scene update repaints the board in the new stacking order. The first live item serves
    // only to reach the scene.
    if (first && first->scene())
        first->scene()->update();
}

void HierarchyWindow::applyFilter(const QString &text)
{
    // The proxy's filter key column is left at its default of 0, so names match and type tags do
    // not.
    m_proxy->setFilterWildcard(text);
    // Expanded so that deep matches show. Clearing the text leaves the expansion as it is.
    if (!text.isEmpty())
        m_tree->expandAll();
}

bool HierarchyWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Wheel) {
        // Never on to the board beneath: the tree scrolls, nothing zooms.
        if (watched == m_tree)
            QCoreApplication::sendEvent(m_tree->viewport(), event);
        event->accept();
        return true;
    }
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Space) {
            const QModelIndexList rows = m_tree->selectionModel()->selectedRows(0);
            if (!rows.isEmpty()) {
                if (QGraphicsItem *item = liveItem(rows.first()))
                    Q_EMIT focusItem(item);
                // With a selection, Space is consumed even when the row is stale. With nothing
                // selected, Space goes on to the tree.
                return true;
            }
        }
        if (key->key() == Qt::Key_Escape
            || (key->key() == Qt::Key_J && key->modifiers().testFlag(Qt::ControlModifier))) {
            // Ctrl+J or Esc inside the tree only hides the panel. Whatever shows it again lies
            // outside this class.
            hide();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void HierarchyWindow::mousePressEvent(QMouseEvent *event)
{
    // A press with x below EdgeZone, in the leftmost strip of the panel, starts a resize instead
    // of reaching the frame.
    if (event->button() == Qt::LeftButton && event->position().x() < EdgeZone) {
        m_resizing = true;
        // The press point and the width at the press anchor the drag, so each move sets the width
        // from the total distance moved, not from step-by-step deltas.
        m_pressGlobal = event->globalPosition().toPoint();
        m_pressWidth = width();
        event->accept();
        return;
    }
    QFrame::mousePressEvent(event);
    // The panel is solid: a press on it never starts anything on the board.
    event->accept();
}

void HierarchyWindow::mouseMoveEvent(QMouseEvent *event)
{
    if (m_resizing) {
        // Moving left gives a positive value and widens the panel. From 200, moving 50 px left
        // gives 250; moving 700 px left is capped at 800.
        const int dragged = m_pressGlobal.x() - event->globalPosition().toPoint().x();
        m_panelWidth = qBound(MinimumWidth, m_pressWidth + dragged, MaximumWidth);
        QWidget *host = parentWidget();
        setPanelSize(m_panelWidth, host ? host->height() : height());
        // Kept flush with the host's right edge as the width changes.
        move((host ? host->width() : width()) - m_panelWidth, 0);
        event->accept();
        return;
    }
    // While the pointer hovers over the edge strip, the resize cursor shows even with no button
    // held, because mouse tracking is on.
    if (event->position().x() <= EdgeZone - 1)
        setCursor(Qt::SizeHorCursor);
    else
        unsetCursor();
    QFrame::mouseMoveEvent(event);
    event->accept();
}

void HierarchyWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_resizing) {
        m_resizing = false;
        // Resets the resize cursor, which could still be set from the hover over the edge.
        unsetCursor();
        event->accept();
        return;
    }
    QFrame::mouseReleaseEvent(event);
    // Accepted here as well, like presses, so that nothing from the panel reaches the board.
    event->accept();
}
