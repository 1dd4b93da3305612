// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "PressRecorder.h"
#include "TestUndoStack.h"
#include "VeskTest.h"
#include "WindowTestSupport.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/PaletteItem.h"
#include "menus/ContextMenuManager.h"
#include "ui/CommentSidebar.h"
#include "ui/HierarchyTreeView.h"
#include "ui/HierarchyWindow.h"
#include "ui/TopBar.h"

#include <QGraphicsRectItem>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QSpontaneKeyEvent>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QUndoStack>
#include <QWheelEvent>

#include <algorithm>

namespace {

// The rows the tree shows, depth first, one line each: the name, indented
// by two spaces a level.
QStringList shownRows(const HierarchyWindow *panel, const QModelIndex &parent = QModelIndex(), int depth = 0)
{
    // Walks the filter model rather than the item model, so rows the search hides are left out. It
    // recurses into each row's children one level deeper. A group with one member gives "Group"
    // then "  member".
    QStringList lines;
    const QAbstractItemModel *model = panel->proxyModel();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // Two spaces per level: a row at depth 1 gets two leading spaces, and one at depth 2 gets
        // four.
        lines.append(QString(depth * 2, QLatin1Char(' ')) + index.data().toString());
        lines += shownRows(panel, index, depth + 1);
    }
    return lines;
}

// The names of the item model's top-level rows, in row order.
QStringList topNames(const HierarchyWindow *panel)
{
    // Reads the item model, not the filter model, so the search field has no effect here. Only
    // top-level rows are listed, without their children.
    QStringList names;
    for (int row = 0; row < panel->model()->rowCount(); ++row)
        names.append(panel->model()->item(row, 0)->text());
    return names;
}

// The filter-model index of the first row with this name.
QModelIndex rowNamed(const HierarchyWindow *panel, const QString &name)
{
    // Searches from the first row with MatchRecursive, so members inside groups are found too. It
    // stops at the first exact hit. value(0) gives an invalid index when nothing matches.
    const QModelIndexList found = panel->proxyModel()->match(
        panel->proxyModel()->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return found.value(0);
}

// selectedRows(0) counts only rows with every column selected, which selectRows arranges. The
// result is sorted so that comparisons do not depend on the order of selection.
QStringList selectedNames(const HierarchyWindow *panel)
{
    QStringList names;
    const QModelIndexList rows = panel->treeView()->selectionModel()->selectedRows(0);
    for (const QModelIndex &row : rows)
        names.append(row.data().toString());
    names.sort();
    return names;
}

// Collects every named row into one selection and applies it with a single ClearAndSelect. The
// selection model then reports one change, not one per row, which selectionFollowsBothWays relies
// on when it counts sync requests.
void selectRows(HierarchyWindow *panel, const QStringList &names)
{
    QItemSelection selection;
    for (const QString &name : names) {
        const QModelIndex row = rowNamed(panel, name);
        // Spans columns 0 to 1 so each whole row is selected and selectedRows reports it.
        selection.select(row, row.siblingAtColumn(1));
    }
    panel->treeView()->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Skips every item that is not a note, then sorts the texts so that stacking order does not matter
// in comparisons.
QStringList noteTexts(const QList<QGraphicsItem *> &items)
{
    QStringList texts;
    for (const QGraphicsItem *item : items) {
        if (item->type() == ItemType::Note)
            texts.append(static_cast<const NoteItem *>(item)->toPlainText());
    }
    texts.sort();
    return texts;
}

// Sets the stacking value and position before the note goes onto the scene, so the board never
// holds it with defaults.
NoteItem *addNote(QGraphicsScene *scene, const QString &text, qreal z, QPointF pos = QPointF())
{
    auto *note = new NoteItem(text);
    note->setZValue(z);
    note->setPos(pos);
    scene->addItem(note);
    return note;
}

// The delta is the vertical angle delta: 120 is one standard notch, and a negative value scrolls
// down. The event is delivered through notify so that event filters and propagation to parents run
// as they would for real input.
void sendSpontaneousWheel(QWidget *target, QPoint at, int delta)
{
    QWheelEvent wheel(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    // A spontaneous event is handled like user input; the checks on zooming depend on that.
    QSpontaneKeyEvent::setSpontaneous(&wheel); // as if from the window system
    qApp->notify(target, &wheel);
}

// The selected board items, the selection gizmo left out.
QList<QGraphicsItem *> selectedOnBoard(const QGraphicsScene *scene)
{
    // The selection gizmo is itself a selected scene item, so it is filtered out to leave only the
    // board content.
    QList<QGraphicsItem *> items = scene->selectedItems();
    items.erase(std::remove_if(items.begin(), items.end(),
                    [](const QGraphicsItem *item) { return item->type() == ItemType::SelectionGizmo; }),
        items.end());
    return items;
}

// Maps the viewport's pixel rectangle into scene coordinates. The bounding rectangle of that
// polygon is the part of the board the view currently shows.
QRectF visibleBoard(const CanvasView *view) { return view->mapToScene(view->viewport()->rect()).boundingRect(); }

} // namespace

// Most tests drive a bare panel in a 1000 by 700 host widget with its own scene. Tests that need
// shortcuts, undo or the comment sidebar build a full window through WindowTestSupport instead.
class TestHierarchyWindow : public QObject
{
    Q_OBJECT

private:
    // Holds image files written by namesAndTags; it is recreated for each test.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QWidget> m_host;
    std::unique_ptr<CanvasScene> m_scene;
    // Owned by m_host as its Qt child, so it is destroyed with the host and is only a raw pointer
    // here.
    HierarchyWindow *m_panel = nullptr;
    // Set only by tests that need the whole window; cleanup resets it either way.
    std::unique_ptr<MainWindow> m_window;

    // The window's panel, shown with Ctrl+J.
    HierarchyWindow *openWindowPanel()
    {
        // Shows the window, then toggles the panel once, so the returned panel is visible and
        // listening.
        m_window = WindowTestSupport::showWindow();
        m_window->toggleHierarchy();
        return m_window->hierarchyWindow();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Runs once before all tests, so every test sees the same device id and user name.
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-HIER-AAA2"));
        WindowTestSupport::nameTheUser();
    }

    void init()
    {
        // Each test gets a fresh directory, scene, host and panel, so no rows or stacking values
        // leak between tests.
        m_dir = std::make_unique<QTemporaryDir>();
        m_scene = std::make_unique<CanvasScene>();
        m_host = std::make_unique<QWidget>();
        m_host->resize(1000, 700);
        m_panel = new HierarchyWindow(m_host.get());
        // The panel starts listing the scene only after it has been given the scene here.
        m_panel->setScene(m_scene.get());
    }

    void cleanup()
    {
        // Clears the modified flag so the window is destroyed with no unsaved board changes
        // pending.
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
        // The host, and with it the panel, goes before the scene that the panel was given, so the
        // panel never outlives it.
        m_host.reset();
        m_scene.reset();
    }

    void namesAndTags_data()
    {
        // The kind column picks the item to build. A "note:" prefix carries the note's text after
        // it.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("tag");
        QTest::newRow("image from a file") << "image"
                                           << "photo.png"
                                           << "IMAGE";
        QTest::newRow("image without a source path") << "pixmap"
                                                     << "Image File"
                                                     << "IMAGE";
        QTest::newRow("short note") << "note:Buy paint"
                                    << "Buy paint"
                                    << "NOTE";
        // Whitespace is simplified first, giving "Line one line two is here and more". The first
        // 22 characters, "Line one line two is h", plus three dots make 25.
        QTest::newRow("long note: 25 characters, simplified") << "note:Line one\n   line two is here and more"
                                                              << "Line one line two is h..."
                                                              << "NOTE";
        QTest::newRow("note of exactly 25 characters") << "note:abcdefghijklmnopqrstuvwxy"
                                                       << "abcdefghijklmnopqrstuvwxy"
                                                       << "NOTE";
        // A note holding only spaces has no usable text, so the row gets a fixed name instead.
        QTest::newRow("note of spaces") << "note:      "
                                        << "Text Sticky"
                                        << "NOTE";
        QTest::newRow("drawing") << "drawing"
                                 << "Ink Stroke"
                                 << "DRAW";
        QTest::newRow("group") << "group"
                               << "Group"
                               << "GROUP";
        QTest::newRow("palette") << "palette"
                                 << "Asset Item"
                                 << "OBJECT";
        QTest::newRow("any other item") << "rect"
                                        << "Asset Item"
                                        << "OBJECT";
    }

    void namesAndTags()
    {
        // The group branch puts the group on the scene before adding its member, so the item is
        // already on a scene and the addItem below is skipped. The member is a child, so the group
        // stays the only top-level row.
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, tag);
        QGraphicsItem *item = nullptr;
        if (kind == "image") {
            const QString file = m_dir->filePath(QStringLiteral("photo.png"));
            QImage picture(8, 8, QImage::Format_RGB32);
            picture.fill(Qt::red);
            QVERIFY(picture.save(file));
            // Built from a file on disk, so the row name is the file's base name; the pixmap case
            // below has no path.
            item = new ImageItem(file, QString());
        } else if (kind == "pixmap") {
            item = new ImageItem(QPixmap(8, 8));
        } else if (kind.startsWith("note:")) {
            item = new NoteItem(kind.mid(5));
        } else if (kind == "drawing") {
            item = new DrawingItem();
        } else if (kind == "group") {
            auto *group = new GroupItem();
            m_scene->addItem(group);
            group->addItem(addNote(m_scene.get(), QStringLiteral("member"), 0));
            item = group;
        } else if (kind == "palette") {
            item = new PaletteItem(nullptr, { Qt::red, Qt::blue });
        } else {
            item = new QGraphicsRectItem(0, 0, 10, 10);
        }
        if (!item->scene())
            m_scene->addItem(item);

        m_panel->refresh(m_scene->items());
        QStandardItem *cell = m_panel->model()->item(0, 0);
        QVERIFY(cell);
        QCOMPARE(cell->text(), name);
        QCOMPARE(m_panel->model()->item(0, 1)->text(), tag);
        // liveItem maps a row back to the board item it lists; here it must be the very item just
        // built.
        QCOMPARE(m_panel->liveItem(cell->index()), item);
        // Rows can be selected and dragged but not edited, and are not drop targets by flag.
        QCOMPARE(cell->flags(), Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled);
    }

    // Top-level items by stacking order with their children below them; the
    // tools and links never; the board's selection selected.
    void rowsFollowTheBoard()
    {
        m_panel->refresh(m_scene->items());
        // An empty board gives no rows, but the two column headers are still there.
        QCOMPARE(m_panel->model()->rowCount(), 0);
        QCOMPARE(m_panel->model()->horizontalHeaderItem(0)->text(), QStringLiteral("ASSET NAME"));
        QCOMPARE(m_panel->model()->horizontalHeaderItem(1)->text(), QStringLiteral("TYPE"));

        NoteItem *low = addNote(m_scene.get(), QStringLiteral("low"), 10);
        NoteItem *high = addNote(m_scene.get(), QStringLiteral("high"), 30);
        auto *group = new GroupItem();
        group->setZValue(20);
        m_scene->addItem(group);
        group->addItem(addNote(m_scene.get(), QStringLiteral("back member"), 1));
        group->addItem(addNote(m_scene.get(), QStringLiteral("front member"), 5));
        // A link between the two notes is on the board but must get no row.
        m_scene->addItem(new LinkItem(low, high));
        // The selection gizmo is added to the board here; the expected rows show it is never
        // listed.
        m_scene->resetSelectionGizmo();
        high->setSelected(true);

        m_panel->refresh(m_scene->items());
        // Highest stacking value first: high (30), Group (20), low (10). Inside the group, front
        // member (5) comes before back member (1).
        QCOMPARE(shownRows(m_panel), QStringList({ "high", "Group", "  front member", "  back member", "low" }));
        QCOMPARE(selectedNames(m_panel), QStringList { "high" });
        // The group's row comes out of a rebuild already expanded.
        QVERIFY(m_panel->treeView()->isExpanded(rowNamed(m_panel, QStringLiteral("Group"))));
    }

    void reorderByDragging_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("moved");
        // An empty target finds no row, so rowNamed gives an invalid index; with OnViewport that
        // stands for the blank area below the last row.
        QTest::addColumn<QString>("target"); // empty: the area under the rows
        // Stored as int because the data table holds plain values; it is cast back to
        // DropIndicatorPosition in the test.
        QTest::addColumn<int>("indicator");
        QTest::addColumn<QStringList>("expected");
        const int above = HierarchyTreeView::AboveItem;
        const int below = HierarchyTreeView::BelowItem;
        const int viewport = HierarchyTreeView::OnViewport;
        const QStringList abc { "A", "B", "C" };
        const QStringList abcd { "A", "B", "C", "D" };
        QTest::newRow("C above A") << abc << QStringList { "C" } << "A" << above << QStringList { "C", "A", "B" };
        QTest::newRow("D above B") << abcd << QStringList { "D" } << "B" << above << QStringList { "A", "D", "B", "C" };
        QTest::newRow("A below C") << abcd << QStringList { "A" } << "C" << below << QStringList { "B", "C", "A", "D" };
        // Moving A and C below B gives B, C, A.
        QTest::newRow("A and C together below B")
            << abc << QStringList { "A", "C" } << "B" << below << QStringList { "B", "C", "A" };
        QTest::newRow("A into the empty area")
            << abc << QStringList { "A" } << "" << viewport << QStringList { "B", "C", "A" };
    }

    void reorderByDragging()
    {
        QFETCH(QStringList, rows);
        QFETCH(QStringList, moved);
        QFETCH(QString, target);
        QFETCH(int, indicator);
        QFETCH(QStringList, expected);
        // Nothing may be pushed onto this stack; its count is checked at the end.
        TestUndoStack stack;
        QHash<QString, NoteItem *> notes;
        for (int i = 0; i < rows.size(); ++i)
            notes.insert(rows.at(i), addNote(m_scene.get(), rows.at(i), 900 - i));
        m_panel->refresh(m_scene->items());
        QCOMPARE(topNames(m_panel), rows);

        selectRows(m_panel, moved);
        // moveSelectedRows only changes the tree's rows; the board is untouched until
        // applyTreeOrder.
        QVERIFY(m_panel->treeView()->moveSelectedRows(
            rowNamed(m_panel, target), HierarchyTreeView::DropIndicatorPosition(indicator)));
        // Writes the tree order back as stacking values from 1000 downward. For "C above A", C
        // gets 1000, A 999 and B 998.
        m_panel->applyTreeOrder();

        QCOMPARE(topNames(m_panel), expected);
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(notes.value(expected.at(i))->zValue(), 1000.0 - i);
        // The rows lose their selection after the reorder is applied.
        QVERIFY(selectedNames(m_panel).isEmpty());
        // Stacking is not part of a saved board: no undo step, nothing to save.
        QCOMPARE(stack.count(), 0);
        QVERIFY(!m_scene->isModified());
    }

    // A row never goes inside itself; the tree's nesting is never written
    // back to the board.
    void dropsInsideTheMovedRow_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("indicator");
        QTest::newRow("onto its own member") << "first" << int(HierarchyTreeView::OnItem);
        QTest::newRow("between its own members") << "second" << int(HierarchyTreeView::AboveItem);
        QTest::newRow("onto itself") << "Group" << int(HierarchyTreeView::OnItem);
    }

    void dropsInsideTheMovedRow()
    {
        // The group sits at 900, above loose at 899, so the group is the first row and its members
        // follow it.
        QFETCH(QString, target);
        QFETCH(int, indicator);
        auto *group = new GroupItem();
        group->setZValue(900);
        m_scene->addItem(group);
        group->addItem(addNote(m_scene.get(), QStringLiteral("first"), 2));
        group->addItem(addNote(m_scene.get(), QStringLiteral("second"), 1));
        NoteItem *loose = addNote(m_scene.get(), QStringLiteral("loose"), 899);
        m_panel->refresh(m_scene->items());
        const QStringList before = shownRows(m_panel);

        selectRows(m_panel, { QStringLiteral("Group") });
        // Each of these drops lands on or inside the dragged group. moveSelectedRows refuses it
        // and returns false, and the tree must be exactly as before.
        QVERIFY(!m_panel->treeView()->moveSelectedRows(
            rowNamed(m_panel, target), HierarchyTreeView::DropIndicatorPosition(indicator)));
        QCOMPARE(shownRows(m_panel), before);

        // Another row may go into the group's row; the board keeps its parents.
        selectRows(m_panel, { QStringLiteral("loose") });
        // Dropping a different row onto the group's row is accepted and nests it under the group
        // in the tree.
        QVERIFY(m_panel->treeView()->moveSelectedRows(
            rowNamed(m_panel, QStringLiteral("Group")), HierarchyTreeView::OnItem));
        m_panel->applyTreeOrder();
        QCOMPARE(shownRows(m_panel), QStringList({ "Group", "  first", "  second", "  loose" }));
        // The board keeps loose as a top-level item. Only the group, the one top-level row left,
        // is renumbered to 1000, and loose keeps its own 899.
        QCOMPARE(loose->parentItem(), nullptr);
        QCOMPARE(loose->zValue(), 899.0);
        QCOMPARE(group->zValue(), 1000.0);
    }

    // A drop that did not start in this tree is not a reorder.
    void dropsFromElsewhereChangeNothing()
    {
        for (const char *name : { "A", "B" })
            addNote(m_scene.get(), QString::fromLatin1(name), name[0] == 'A' ? 2 : 1);
        m_panel->refresh(m_scene->items());
        selectRows(m_panel, { QStringLiteral("B") });
        bool reordered = false;
        // Replaces the tree's reorder hook with a flag, so the test can see whether a drop would
        // have started a reorder.
        m_panel->treeView()->reorderCallback = [&reordered] { reordered = true; };
        QMimeData data;
        // Empty mime data, sent straight to the viewport without any drag starting in the tree,
        // like a drop coming from another widget.
        QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_panel->treeView()->viewport(), &drop);
        QVERIFY(!reordered);
        QCOMPARE(topNames(m_panel), QStringList({ "A", "B" }));
    }

    void filterByWildcard_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QStringList>("shown");
        // Matching ignores case and looks anywhere in a name. A group stays shown when one of its
        // members matches.
        const QStringList all { "Group", "  inner pear", "Green apple", "grey stone", "Blue sky" };
        QTest::newRow("nothing typed") << "" << all;
        QTest::newRow("gr and a star, any case") << "gr*" << QStringList { "Group", "Green apple", "grey stone" };
        QTest::newRow("a question mark is one character") << "bl?e" << QStringList { "Blue sky" };
        // Only "inner pear" holds "er" or "ar". Group itself matches neither but stays as that
        // row's parent.
        QTest::newRow("a set of characters") << "[ae]r" << QStringList { "Group", "  inner pear" };
        QTest::newRow("a match keeps its ancestors") << "pear" << QStringList { "Group", "  inner pear" };
        QTest::newRow("upper case") << "GREEN" << QStringList { "Green apple" };
        QTest::newRow("no match") << "zebra" << QStringList {};
    }

    void filterByWildcard()
    {
        QFETCH(QString, pattern);
        QFETCH(QStringList, shown);
        auto *group = new GroupItem();
        group->setZValue(50);
        m_scene->addItem(group);
        group->addItem(addNote(m_scene.get(), QStringLiteral("inner pear"), 1));
        addNote(m_scene.get(), QStringLiteral("Green apple"), 40);
        addNote(m_scene.get(), QStringLiteral("grey stone"), 30);
        addNote(m_scene.get(), QStringLiteral("Blue sky"), 20);
        m_panel->refresh(m_scene->items());
        // Everything is collapsed first, so the expanded check below proves that filtering expands
        // the rows again.
        m_panel->treeView()->collapseAll();

        m_panel->searchField()->setText(pattern);
        QCOMPARE(shownRows(m_panel), shown);
        if (!pattern.isEmpty() && !shown.isEmpty())
            QVERIFY(m_panel->treeView()->isExpanded(m_panel->proxyModel()->index(0, 0)));

        // Clearing the field shows every row again.
        m_panel->searchField()->clear();
        QCOMPARE(shownRows(m_panel), QStringList({ "Group", "  inner pear", "Green apple", "grey stone", "Blue sky" }));
    }

    void resizeByTheLeftEdge_data()
    {
        QTest::addColumn<int>("drag");
        QTest::addColumn<int>("width");
        // The panel starts 200 wide; dragging its left edge 300 px left makes it 500. It is kept
        // between 150 and 800, so -900 stops at 800 and +120 (80) stops at 150.
        QTest::newRow("300 px to the left") << -300 << 500;
        QTest::newRow("far to the left stops at 800") << -900 << 800;
        QTest::newRow("to the right stops at 150") << 120 << 150;
    }

    void resizeByTheLeftEdge()
    {
        QFETCH(int, drag);
        QFETCH(int, width);
        m_host->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
        // Docked to the host's right edge at full height: x is 1000 minus the width of 200.
        m_panel->updatePosition();
        QCOMPARE(m_panel->geometry(), QRect(800, 0, 200, 700));

        // Three pixels in from the left edge counts as the resize grip; 60 pixels in, the cursor
        // is back to an arrow.
        QTest::mouseMove(m_panel, QPoint(3, 300));
        QCOMPARE(m_panel->cursor().shape(), Qt::SizeHorCursor);
        QTest::mousePress(m_panel, Qt::LeftButton, {}, QPoint(3, 300));
        QTest::mouseMove(m_panel, QPoint(3 + drag, 300));
        QTest::mouseRelease(m_panel, Qt::LeftButton, {}, QPoint(3 + drag, 300));

        QCOMPARE(m_panel->panelWidth(), width);
        // After the drag the panel stays flush with the right edge: x is 1000 minus the new width.
        QCOMPARE(m_panel->geometry(), QRect(1000 - width, 0, width, 700));
        QTest::mouseMove(m_panel, QPoint(60, 300));
        QCOMPARE(m_panel->cursor().shape(), Qt::ArrowCursor);
    }

    // Ctrl+J shows the panel docked at the right of the board; Ctrl+J and Esc hide it.
    void toggledByCtrlJAndEsc()
    {
        m_window = WindowTestSupport::showWindow();
        HierarchyWindow *panel = m_window->hierarchyWindow();
        QVERIFY(panel && !panel->isVisible());
        // The panel is a child of the board view's viewport, so it lies over the board instead of
        // beside it.
        QCOMPARE(panel->parentWidget(), m_window->view()->viewport());
        addNote(m_window->scene(), QStringLiteral("on the board"), 1);

        QTest::keyClick(m_window.get(), Qt::Key_J, Qt::ControlModifier);
        QVERIFY(panel->isVisible());
        const QSize board = m_window->view()->viewport()->size();
        // Width 200 and full height at the right edge of the board's viewport, not of the whole
        // window.
        QCOMPARE(panel->geometry(), QRect(board.width() - 200, 0, 200, board.height()));
        QCOMPARE(shownRows(panel), QStringList { "on the board" });
        QTest::keyClick(m_window.get(), Qt::Key_J, Qt::ControlModifier);
        QVERIFY(!panel->isVisible());

        m_window->toggleHierarchy();
        QVERIFY(panel->isVisible());
        // Esc is sent to the panel's tree and must hide the panel.
        QTest::keyClick(panel->treeView(), Qt::Key_Escape);
        QVERIFY(!panel->isVisible());
    }

    // With the comment sidebar open, Ctrl+J shows the panel in front of it:
    // the panel takes the clicks where both dock, also after the window
    // changed size, and the sidebar stays open. Hidden again (Ctrl+J, or Esc
    // in its tree), the panel gives the place back to the sidebar.
    void panelInFrontOfTheCommentSidebar_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("hidden by Ctrl+J") << false;
        QTest::newRow("hidden by Esc in the tree") << true;
    }

    void panelInFrontOfTheCommentSidebar()
    {
        QFETCH(bool, byEscape);
        m_window = WindowTestSupport::showWindow();
        HierarchyWindow *panel = m_window->hierarchyWindow();
        CommentSidebar *sidebar = m_window->commentSidebar();
        addNote(m_window->scene(), QStringLiteral("listed"), 1);
        // A double click on the empty board: a thread, and its sidebar.
        m_window->scene()->createCommentAt(QPointF(0, 0));
        QVERIFY(sidebar->isVisible());
        sidebar->input()->setFocus();
        // Where the two dock: the right edge of the window, below its top band.
        const auto pressAtTheRightEdge = [this] {
            // 60 px in from the right edge, halfway down, is inside both the sidebar and the
            // docked panel.
            const QPoint point(m_window->width() - 60, m_window->height() / 2);
            PressRecorder presses;
            QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, point);
            // The first widget that took the press, or null when none did.
            return presses.takers.isEmpty() ? nullptr : presses.takers.first().data();
        };
        const auto within = [](const QWidget *outer, const QWidget *inner) {
            // True when inner is outer itself or any widget inside it.
            return inner && (inner == outer || outer->isAncestorOf(inner));
        };
        QVERIFY(within(sidebar, pressAtTheRightEdge()));

        QTest::keyClick(m_window.get(), Qt::Key_J, Qt::ControlModifier);
        QVERIFY(panel->isVisible());
        QVERIFY(sidebar->isVisible());
        QVERIFY(within(panel, pressAtTheRightEdge()));
        // The keyboard is no longer in the reply box behind the board.
        QVERIFY(within(panel, QApplication::focusWidget()));
        // After a resize the panel must still be on top where both dock.
        m_window->resize(m_window->width() - 100, m_window->height());
        QVERIFY(within(panel, pressAtTheRightEdge()));

        if (byEscape)
            QTest::keyClick(panel->treeView(), Qt::Key_Escape);
        else
            QTest::keyClick(m_window.get(), Qt::Key_J, Qt::ControlModifier);
        QVERIFY(!panel->isVisible());
        QVERIFY(sidebar->isVisible());
        // With the panel hidden, the same point goes to the sidebar again.
        QVERIFY(within(sidebar, pressAtTheRightEdge()));
    }

    // The empty board's menu offers the panel in a window: chosen twice it
    // shows the panel and hides it again.
    void boardMenuTogglesThePanel()
    {
        m_window = WindowTestSupport::showWindow();
        addNote(m_window->scene(), QStringLiteral("listed"), 1);
        ContextMenuManager *menus = m_window->scene()->contextMenuManager();
        // A fresh menu each round: the first trigger shows the panel and the second hides it.
        for (const bool shown : { true, false }) {
            std::unique_ptr<QMenu> menu(menus->createCanvasMenu());
            QAction *entry = nullptr;
            for (QAction *action : menu->actions()) {
                // The entry is found by its visible text; the test fails if no action has this
                // text.
                if (action->text() == QStringLiteral("Overlay Hierarchy"))
                    entry = action;
            }
            QVERIFY(entry);
            entry->trigger();
            QCOMPARE(m_window->hierarchyWindow()->isVisible(), shown);
        }
        QCOMPARE(topNames(m_window->hierarchyWindow()), QStringList { "listed" });
    }

    // Many changes in one turn make one rebuild; a hidden panel rebuilds
    // only when shown again.
    void rebuildsAreCoalesced()
    {
        HierarchyWindow *panel = openWindowPanel();
        CanvasScene *scene = m_window->scene();
        QSignalSpy rebuilds(panel, &HierarchyWindow::rebuilt);

        // 50 notes, each followed by a change signal, all in one turn of the event loop.
        for (int i = 0; i < 50; ++i) {
            addNote(scene, QStringLiteral("note %1").arg(i), i);
            Q_EMIT scene->hierarchyModified();
        }
        Q_EMIT scene->noteAdded(nullptr);
        // No rebuild happens during the signals themselves. QTRY_COMPARE then spins the event loop
        // until exactly one rebuild covers all 50 notes.
        QCOMPARE(rebuilds.count(), 0);
        QTRY_COMPARE(rebuilds.count(), 1);
        QCOMPARE(panel->model()->rowCount(), 50);
        QCoreApplication::processEvents();
        // Spinning the loop again adds no second rebuild, so the queued request was used up.
        QCOMPARE(rebuilds.count(), 1);

        panel->hide();
        addNote(scene, QStringLiteral("while hidden"), 100);
        for (int i = 0; i < 20; ++i)
            Q_EMIT scene->hierarchyModified();
        QCoreApplication::processEvents();
        // While hidden, change signals cause no rebuild even after the loop runs.
        QCOMPARE(rebuilds.count(), 1);
        panel->updatePosition();
        // updatePosition on the hidden panel rebuilds at once, without waiting for the loop. The
        // note at 100 is above the others, so it is the first row.
        QCOMPARE(rebuilds.count(), 2);
        QCOMPARE(topNames(panel).value(0), QStringLiteral("while hidden"));
        QCoreApplication::processEvents();
        QCOMPARE(rebuilds.count(), 2);
    }

    void selectionFollowsBothWays()
    {
        HierarchyWindow *panel = openWindowPanel();
        CanvasScene *scene = m_window->scene();
        QHash<QString, NoteItem *> notes;
        for (const char *name : { "A", "B", "C" })
            notes.insert(QString::fromLatin1(name), addNote(scene, QString::fromLatin1(name), 'Z' - name[0]));
        m_window->toggleHierarchy();
        // Hiding and showing again makes the three new notes show up straight away, as topNames
        // checks next.
        m_window->toggleHierarchy();
        QCOMPARE(topNames(panel), QStringList({ "A", "B", "C" }));
        QSignalSpy requests(panel, &HierarchyWindow::selectionSyncRequested);

        // Board to tree, without asking the board back.
        notes.value("B")->setSelected(true);
        notes.value("C")->setSelected(true);
        // A board selection reaches the tree without the tree asking the board to select anything
        // in return.
        QTRY_COMPARE(selectedNames(panel), QStringList({ "B", "C" }));
        QCOMPARE(requests.count(), 0);

        // Tree to board, in one go; the tree keeps what was chosen.
        selectRows(panel, { QStringLiteral("A"), QStringLiteral("C") });
        // Selecting in the tree changes the board at once, with one sync request for the two rows
        // together.
        QCOMPARE(noteTexts(selectedOnBoard(scene)), QStringList({ "A", "C" }));
        QCOMPARE(requests.count(), 1);
        QCoreApplication::processEvents();
        // Once events settle, the tree still holds the rows that were chosen.
        QCOMPARE(selectedNames(panel), QStringList({ "A", "C" }));

        // A hidden panel catches up when shown.
        panel->hide();
        scene->clearSelection();
        notes.value("B")->setSelected(true);
        QCoreApplication::processEvents();
        // The panel missed the board's selection change while hidden; updatePosition brings the
        // tree in line.
        panel->updatePosition();
        QCOMPARE(selectedNames(panel), QStringList { "B" });

        // Selecting everything on the board selects every row.
        for (NoteItem *note : std::as_const(notes))
            note->setSelected(true);
        QTRY_COMPARE(selectedNames(panel), QStringList({ "A", "B", "C" }));
    }

    // Space fits the view around the first selected row's item, 100 units
    // around it, and makes it the only selected item.
    void spaceFocusesTheItem()
    {
        HierarchyWindow *panel = openWindowPanel();
        CanvasScene *scene = m_window->scene();
        auto *image = new ImageItem(QPixmap(200, 100));
        image->setPos(500, 400);
        image->setZValue(5);
        scene->addItem(image);
        // Far off and selected before Space, so the test can see Space replace that selection with
        // the image alone.
        NoteItem *other = addNote(scene, QStringLiteral("far away"), 1, QPointF(-4000, -4000));
        m_window->toggleHierarchy();
        m_window->toggleHierarchy();
        other->setSelected(true);
        QSignalSpy focus(panel, &HierarchyWindow::focusItem);

        selectRows(panel, { QStringLiteral("Image File") });
        QTest::keyClick(panel->treeView(), Qt::Key_Space);

        QCOMPARE(focus.count(), 1);
        QCOMPARE(selectedOnBoard(scene), QList<QGraphicsItem *> { image });
        // If the image's box is 200 by 100 at (500, 400), the wanted area is 400 by 300 starting
        // at (400, 300).
        const QRectF wanted = image->sceneBoundingRect().adjusted(-100, -100, 100, 100);
        const QRectF shown = visibleBoard(m_window->view());
        // The shown area may miss the wanted area by at most one unit on each side. The ratio
        // below must be under 1.05, so the view is fitted closely and not merely zoomed out.
        QVERIFY(shown.adjusted(-1, -1, 1, 1).contains(wanted));
        QVERIFY(qMin(shown.width() / wanted.width(), shown.height() / wanted.height()) < 1.05);

        // Without a selected row Space is the tree's own.
        panel->treeView()->clearSelection();
        QTest::keyClick(panel->treeView(), Qt::Key_Space);
        // With no selected row, Space must not emit focusItem.
        QCOMPARE(focus.count(), 1);
    }

    // The wheel over the panel scrolls the tree and never zooms the board.
    void wheelStaysInThePanel()
    {
        HierarchyWindow *panel = openWindowPanel();
        // 80 rows, enough to give the tree a scroll range.
        for (int i = 0; i < 80; ++i)
            addNote(m_window->scene(), QStringLiteral("note %1").arg(i), i);
        m_window->toggleHierarchy();
        m_window->toggleHierarchy();
        QScrollBar *scroll = panel->treeView()->verticalScrollBar();
        QVERIFY(scroll->maximum() > 0);
        const QTransform zoom = m_window->view()->transform();

        sendSpontaneousWheel(panel->treeView()->viewport(), QPoint(40, 40), -120);
        QVERIFY(scroll->value() > 0);
        scroll->setValue(scroll->maximum());
        // Even with the tree scrolled to its end, a further wheel must not reach the board and
        // zoom it. The same holds for the search field and the panel's bottom-left corner.
        sendSpontaneousWheel(panel->treeView()->viewport(), QPoint(40, 40), -120);
        sendSpontaneousWheel(panel->searchField(), QPoint(10, 10), 120);
        sendSpontaneousWheel(panel, QPoint(3, panel->height() - 3), 120);
        QCOMPARE(m_window->view()->transform(), zoom);

        // The board beside the panel still zooms.
        sendSpontaneousWheel(m_window->view()->viewport(), QPoint(40, 40), 120);
        // The board's own viewport, outside the panel, still zooms on the wheel.
        QVERIFY(m_window->view()->transform() != zoom);
    }

    // The window's title strip comes down over the top of the board, where
    // the panel is docked: the whole search field still takes clicks.
    void searchFieldLiesBelowTheTitleStrip()
    {
        HierarchyWindow *panel = openWindowPanel();
        // Makes the top bar show, as when the pointer reaches the top of the window.
        m_window->onHoverAtTop(true);
        QVERIFY(m_window->topBar()->isVisible());
        QLineEdit *search = panel->searchField();
        const QRect field(search->mapTo(m_window.get(), QPoint(0, 0)), search->size());
        // The window's own hit test, as a click from the window system takes it.
        for (int y = field.top(); y <= field.bottom(); ++y) {
            // Checks every pixel row of the field and every fifth column, using the window's
            // childAt hit test.
            for (int x = field.left(); x <= field.right(); x += 5) {
                QWidget *hit = m_window->childAt(QPoint(x, y));
                QVERIFY2(hit == search || search->isAncestorOf(hit),
                    qPrintable(QStringLiteral("%1,%2 hits %3")
                                   .arg(x)
                                   .arg(y)
                                   .arg(hit ? hit->metaObject()->className() : "nothing")));
            }
        }
    }

    // Undo and redo put items on the board and take them off without the
    // board's own signals: the tree follows them all the same.
    void treeFollowsUndoAndRedo()
    {
        HierarchyWindow *panel = openWindowPanel();
        CanvasScene *scene = m_window->scene();
        scene->addNote(QPointF(0, 0), QStringLiteral("kept"));
        // The rebuild is deferred, so QTRY_COMPARE waits until the tree lists the new note.
        QTRY_COMPARE(topNames(panel), QStringList { "kept" });

        // Selected in the tree, deleted, the delete undone: listed and selected again.
        selectRows(panel, { QStringLiteral("kept") });
        QCOMPARE(noteTexts(selectedOnBoard(scene)), QStringList { "kept" });
        scene->deleteSelection();
        QTRY_VERIFY(topNames(panel).isEmpty());
        // Ctrl+Z brings the note back; the tree lists it again and selects it, as it was before
        // the delete.
        QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(noteTexts(scene->items()), QStringList { "kept" });
        QTRY_COMPARE(topNames(panel), QStringList { "kept" });
        QCOMPARE(selectedNames(panel), QStringList { "kept" });
        // Ctrl+Y deletes it again, and the next Ctrl+Z brings it back once more.
        QTest::keyClick(m_window.get(), Qt::Key_Y, Qt::ControlModifier);
        QTRY_VERIFY(topNames(panel).isEmpty());
        QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(topNames(panel), QStringList { "kept" });

        // A new note, its creation undone: no row is left behind.
        QTest::keyClick(m_window.get(), Qt::Key_N, Qt::ControlModifier);
        // Ctrl+N adds a second note, which the tree picks up.
        QTRY_COMPARE(topNames(panel).size(), 2);
        // Esc comes before the undo; the test then expects the creation to be undone, leaving only
        // "kept".
        QTest::keyClick(m_window.get(), Qt::Key_Escape);
        QTest::keyClick(m_window.get(), Qt::Key_Z, Qt::ControlModifier);
        QTRY_COMPARE(topNames(panel), QStringList { "kept" });
    }

    // Ctrl+N while the search field has the keyboard: what is typed next
    // goes into the new note.
    void newNoteTakesTheKeyboardFromTheSearch()
    {
        HierarchyWindow *panel = openWindowPanel();
        QLineEdit *search = panel->searchField();
        search->setFocus();
        // Typing makes the field the focus widget, and QTRY_VERIFY waits until it holds focus.
        QTest::keyClicks(search, QStringLiteral("ke"));
        QTRY_VERIFY(search->hasFocus());
        QTest::keyClick(search, Qt::Key_N, Qt::ControlModifier);
        // Typed into whatever has focus now; the new note must get it.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("hi"));
        QCOMPARE(noteTexts(m_window->scene()->items()), QStringList { "hi" });
        // The search keeps "ke", so neither the shortcut nor the later typing went into it.
        QCOMPARE(search->text(), QStringLiteral("ke"));
    }

    // Rows whose items have left the board (an add undone and its command
    // dropped, which deletes the item) are skipped by every use.
    void staleRowsAreSkipped()
    {
        HierarchyWindow *panel = openWindowPanel();
        CanvasScene *scene = m_window->scene();
        QUndoStack *stack = globalUndoStack();
        NoteItem *kept = addNote(scene, QStringLiteral("kept"), 1);
        auto *gone = new NoteItem(QStringLiteral("gone"));
        gone->setZValue(2);
        // Pushing runs the command, so "gone" goes onto the board; at 2 it sits above "kept" at 1.
        stack->push(new AddRemoveItemCommand(scene, gone, true, QStringLiteral("Add")));
        m_window->toggleHierarchy();
        m_window->toggleHierarchy();
        // Hiding and showing the panel lists both notes, "gone" first.
        QCOMPARE(topNames(panel), QStringList({ "gone", "kept" }));
        QSignalSpy focus(panel, &HierarchyWindow::focusItem);

        // Off the board but alive.
        stack->undo();
        selectRows(panel, { QStringLiteral("gone"), QStringLiteral("kept") });
        // "gone" is off the board after the undo, so selecting both rows selects only "kept" on
        // the board.
        QCOMPARE(selectedOnBoard(scene), QList<QGraphicsItem *> { kept });

        // Deleted: click, Space and drop touch nothing of it.
        panel->treeView()->clearSelection();
        // The comment above says dropping the command deletes "gone". Its row stays until the next
        // rebuild.
        stack->clear();
        QCOMPARE(topNames(panel), QStringList({ "gone", "kept" }));
        selectRows(panel, { QStringLiteral("gone") });
        // Selecting the stale row selects nothing on the board.
        QVERIFY(selectedOnBoard(scene).isEmpty());
        QTest::keyClick(panel->treeView(), Qt::Key_Space);
        QCOMPARE(focus.count(), 0);
        selectRows(panel, { QStringLiteral("kept") });
        // The stale row can still act as a drop target. Applying the order gives "kept", the top
        // row after the move, the value 1000.
        QVERIFY(
            panel->treeView()->moveSelectedRows(rowNamed(panel, QStringLiteral("gone")), HierarchyTreeView::AboveItem));
        panel->applyTreeOrder();
        QCOMPARE(kept->zValue(), 1000.0);
        // The stale row no longer maps to any item.
        QCOMPARE(panel->liveItem(rowNamed(panel, QStringLiteral("gone"))), nullptr);

        // The next rebuild drops the row.
        Q_EMIT scene->hierarchyModified();
        QTRY_COMPARE(topNames(panel), QStringList { "kept" });
    }
};

VESK_TEST_MAIN(TestHierarchyWindow)
#include "tst_HierarchyWindow.moc"
