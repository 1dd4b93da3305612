// SPDX-License-Identifier: MIT
#include "TestFiles.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/PDFItem.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuHost.h"
#include "menus/ContextMenuManager.h"
#include "ui/GlobalUndoStack.h"

#include <QGraphicsView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

namespace {

ImageItem *addImage(QGraphicsScene &scene, QRectF rect)
{
    auto *item = new ImageItem(QPixmap(rect.size().toSize()));
    item->setPos(rect.topLeft());
    scene.addItem(item);
    return item;
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts.append(action->text());
    }
    return texts;
}

// A menu as text, one line an entry: "-" for a separator, the text with
// its shortcut after a tab, "[x]" or "[ ]" for a checkable entry, "(off)"
// for a disabled one, and a submenu as "Title >" with its entries indented.
QStringList dump(const QMenu *menu, const QString &indent = QString())
{
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator()) {
            lines.append(indent + QStringLiteral("-"));
            continue;
        }
        if (const QMenu *sub = action->menu()) {
            lines.append(indent + sub->title() + QStringLiteral(" >"));
            lines += dump(sub, indent + QStringLiteral("  "));
            continue;
        }
        QString line = indent + action->text();
        if (!action->shortcut().isEmpty())
            line += QLatin1Char('\t') + action->shortcut().toString();
        if (action->isCheckable())
            line += action->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]");
        if (!action->isEnabled())
            line += QStringLiteral(" (off)");
        lines.append(line);
    }
    return lines;
}

QAction *findAction(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
        if (action->menu()) {
            if (QAction *inner = findAction(action->menu(), text))
                return inner;
        }
    }
    return nullptr;
}

const QStringList opacityEntries(const QString &indent)
{
    QStringList lines { indent + QStringLiteral("Set Opacity >") };
    for (const char *level : { "100%", "75%", "50%", "25%" })
        lines.append(indent + QStringLiteral("  ") + QString::fromLatin1(level));
    return lines;
}

// A host that is there, and answers nothing: the menus only look for one.
class IdleHost : public ContextMenuHost
{
public:
    Vesk *core() const override { return nullptr; }
    QString askOpenFileName(const QString &, const QString &, const QString &) override { return {}; }
    QStringList askOpenFileNames(const QString &, const QString &, const QString &) override { return {}; }
    QString askSaveFileName(const QString &, const QString &, const QString &, const QString &) override { return {}; }
    QString askExistingDirectory(const QString &, const QString &) override { return {}; }
    void showWarning(const QString &, const QString &) override { }
    void beginSaving(const QString &) override { }
    void setSavingProgress(int) override { }
    void endSaving(bool) override { }
    void openProject(const QString &) override { }
    void importFiles(const QStringList &, const QPointF &) override { }
    void openSettings() override { }
};

// A host that counts the settings it was asked to open.
class SettingsHost : public IdleHost
{
public:
    void openSettings() override { ++settingsOpened; }
    int settingsOpened = 0;
};

// A small board for the menus: a plain image, a locked one, a group holding
// an image (that clips its children) and a note, a free note, a drawing and
// a PDF document.
struct MenuBoard
{
    CanvasScene scene;
    ImageItem *image = nullptr;
    ImageItem *locked = nullptr;
    GroupItem *group = nullptr;
    ImageItem *member = nullptr;
    NoteItem *memberNote = nullptr;
    NoteItem *note = nullptr;
    DrawingItem *drawing = nullptr;
    PDFItem *pdf = nullptr;

    MenuBoard()
    {
        image = addImage(scene, QRectF(0, 0, 100, 80));
        locked = addImage(scene, QRectF(200, 0, 100, 80));
        locked->setLocked(true);
        locked->toggleSmoothSampling();
        group = new GroupItem();
        scene.addItem(group);
        member = new ImageItem(QPixmap(60, 60));
        member->setFlag(QGraphicsItem::ItemClipsChildrenToShape, true);
        group->addItem(member);
        memberNote = new NoteItem(QStringLiteral("inside"));
        group->addItem(memberNote);
        note = new NoteItem(QStringLiteral("free"));
        scene.addItem(note);
        note->setPos(0, 300);
        drawing = new DrawingItem();
        scene.addItem(drawing);
        pdf = new PDFItem(QString());
        scene.addItem(pdf);
        pdf->setPos(600, 600);
    }
};

} // namespace

class TestContextMenuManager : public QObject
{
    Q_OBJECT

private:
    // Runs a right-click at the scene point and returns the entries of the
    // menu that opened (empty when none did).
    QStringList rightClick(QGraphicsView &view, QPointF scenePos)
    {
        auto *board = static_cast<CanvasScene *>(view.scene());
        QStringList seen;
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, &closer, [&]() {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                seen = actionTexts(menu);
                menu->close();
            }
        });
        closer.start();
        board->contextMenuManager()->showContextMenu(view.viewport()->mapToGlobal(view.mapFromScene(scenePos)));
        closer.stop();
        QApplication::processEvents();
        return seen;
    }

private Q_SLOTS:
    void cleanup() { setGlobalUndoStack(nullptr); }

    void duplicateImage_data()
    {
        QTest::addColumn<bool>("withStack");
        QTest::newRow("with an undo stack") << true;
        QTest::newRow("without one") << false;
    }

    void duplicateImage()
    {
        QFETCH(bool, withStack);
        QUndoStack stack;
        if (withStack)
            setGlobalUndoStack(&stack);
        CanvasScene scene;
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        auto *image = addImage(scene, QRectF(100, 50, 80, 60));
        image->setCropRect(QRectF(0, 0, 0.5, 0.5));
        addImage(scene, QRectF(500, 500, 10, 10));
        const int before = scene.items().size();

        scene.contextMenuManager()->duplicateItem(image);
        QCOMPARE(scene.items().size(), before + 1);
        QCOMPARE(modified.size(), 1);
        ImageItem *copy = nullptr;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Image && item->pos() == QPointF(120, 70))
                copy = static_cast<ImageItem *>(item);
        }
        QVERIFY(copy);
        QCOMPARE(copy->pixmap().cacheKey(), image->pixmap().cacheKey());
        QCOMPARE(copy->cropRect(), QRectF(0, 0, 0.5, 0.5));
        QVERIFY(!copy->isSelected());
        // Top-level items before the copy: two images and the wheel.
        QCOMPARE(copy->zValue(), 900.0 - 3);

        if (withStack) {
            QCOMPARE(stack.count(), 1);
            QCOMPARE(stack.text(0), QStringLiteral("Duplicate Item"));
            QPointer<ImageItem> watch(copy);
            stack.undo();
            QVERIFY(!watch->scene());
            stack.clear();
            QVERIFY(!watch);
        }
    }

    void duplicateOtherKinds()
    {
        QUndoStack stack;
        setGlobalUndoStack(&stack);
        CanvasScene scene;
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        auto *note = new NoteItem(QStringLiteral("remember the milk"));
        note->setScale(2);
        note->setRotation(15);
        note->setPos(10, 10);
        scene.addItem(note);
        auto *drawing = new DrawingItem();
        scene.addItem(drawing);

        scene.contextMenuManager()->duplicateItem(nullptr);
        scene.contextMenuManager()->duplicateItem(drawing);
        QCOMPARE(stack.count(), 0);
        QCOMPARE(modified.size(), 0);

        scene.contextMenuManager()->duplicateItem(note);
        QCOMPARE(stack.count(), 1);
        NoteItem *copy = nullptr;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Note && item != note)
                copy = static_cast<NoteItem *>(item);
        }
        QVERIFY(copy);
        QCOMPARE(copy->toPlainText(), QStringLiteral("remember the milk"));
        QCOMPARE(copy->scale(), 2.0);
        QCOMPARE(copy->rotation(), 15.0);
        QCOMPARE(copy->pos(), QPointF(30, 30));
        // The copy's edit mode is wired to the gizmo: editing it hides the frame.
        copy->setSelected(true);
        QVERIFY(scene.selectionGizmo()->isVisible());
        copy->enterEditMode();
        QVERIFY(!scene.selectionGizmo()->isVisible());
    }

    void deleteItem()
    {
        QUndoStack stack;
        setGlobalUndoStack(&stack);
        CanvasScene scene;
        auto *image = addImage(scene, QRectF(0, 0, 10, 10));
        QPointer<ImageItem> watch(image);
        scene.contextMenuManager()->deleteItem(image);
        QVERIFY(watch && !watch->scene());
        stack.undo();
        QCOMPARE(watch->scene(), &scene);

        setGlobalUndoStack(nullptr);
        scene.contextMenuManager()->deleteItem(image);
        QVERIFY(!watch);
    }

    void dispatch()
    {
        CanvasScene scene;
        QGraphicsView view(&scene);
        view.resize(800, 600);
        view.setSceneRect(0, 0, 780, 580);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *a = addImage(scene, QRectF(50, 50, 100, 100));
        auto *b = addImage(scene, QRectF(300, 50, 100, 100));
        auto *c = addImage(scene, QRectF(50, 300, 100, 100));
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setPos(500, 300);
        auto *member = new ImageItem(QPixmap(50, 50));
        member->setParentItem(group);
        member->setFlag(QGraphicsItem::ItemIsSelectable, false);

        // Empty board: the board's menu, the selection untouched.
        a->setSelected(true);
        b->setSelected(true);
        QCOMPARE(rightClick(view, QPointF(700, 550)), (QStringList { "Add New Note", "Select All Assets" }));
        QCOMPARE(scene.selectedItems().size(), 2);

        // An unselected item while others are selected: it alone, its menu.
        scene.selectionGizmo()->hide();
        const QStringList imageMenu = rightClick(view, c->sceneBoundingRect().center());
        QCOMPARE(scene.selectedItems(), QList<QGraphicsItem *> { c });
        QVERIFY(imageMenu.contains(QStringLiteral("Flip Horizontal")));
        QVERIFY(imageMenu.contains(QStringLiteral("Lock")));

        // A child of the selected group: the selection stays, the group's menu.
        scene.clearSelection();
        group->setSelected(true);
        const QStringList groupMenu = rightClick(view, member->sceneBoundingRect().center());
        QCOMPARE(scene.selectedItems(), QList<QGraphicsItem *> { group });
        QVERIFY(groupMenu.contains(QStringLiteral("Delete Group")));

        // The gizmo lies on top of the selection: it is looked through, so
        // the selection stays and its menu opens.
        scene.clearSelection();
        a->setSelected(true);
        QVERIFY(scene.selectionGizmo()->isVisible());
        QVERIFY(rightClick(view, a->sceneBoundingRect().center()).contains(QStringLiteral("Flip Horizontal")));
        QCOMPARE(scene.selectedItems(), QList<QGraphicsItem *> { a });
        b->setSelected(true);
        QVERIFY(scene.selectionGizmo()->isVisible());
        QCOMPARE(rightClick(view, a->sceneBoundingRect().center()),
            (QStringList { "Delete Selection", "Link Transformation", "Mask Selection" }));
        QCOMPARE(scene.selectedItems().size(), 2);
    }

    // Every menu's entries, separators, shortcut texts, check marks and
    // submenus, and the conditions under which entries are there.
    void menuEntries_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("expected");
        const QStringList imageTail = QStringList { "-", "Flip Horizontal", "Flip Vertical", "-" }
            + opacityEntries(QString())
            + QStringList { "Smooth Sampling [x]", "-", "Crop\tCtrl+Alt+Shift+C", "Reset Crop" };
        QTest::newRow("image") << "image"
                               << QStringList { "Delete\tDel", "Duplicate", "-", "Lock\tCtrl+L", "Reset Size" }
                + imageTail;
        QStringList lockedTail = imageTail;
        lockedTail.replace(lockedTail.indexOf("Smooth Sampling [x]"), "Smooth Sampling [ ]");
        QTest::newRow("locked image") << "locked"
                                      << QStringList { "Delete\tDel", "Duplicate", "-", "Unlock\tCtrl+L", "Reset Size" }
                + lockedTail;
        QTest::newRow("image in a group") << "member"
                                          << QStringList { "Delete\tDel", "Duplicate", "Unlink Transformation\tAlt+U",
                                                 "Remove from Group\tCtrl+Shift+G", "-", "Lock\tCtrl+L", "Reset Size" }
                + imageTail;
        QTest::newRow("note") << "note"
                              << QStringList { "Edit Text\tReturn", "Delete\tDel", "Duplicate", "-", "Appearance >" }
                + opacityEntries(QStringLiteral("  "));
        QTest::newRow("note in a group") << "memberNote"
                                         << QStringList { "Edit Text\tReturn", "Delete\tDel", "Duplicate", "-",
                                                "Remove from Group\tCtrl+Shift+G", "-", "Appearance >" }
                + opacityEntries(QStringLiteral("  "));
        QTest::newRow("drawing") << "drawing" << QStringList { "Delete\tDel" };
        QTest::newRow("group, nobody to pick a colour")
            << "group" << QStringList { "Ungroup Container\tCtrl+Shift+G", "-", "Delete Group\tDel" };
        QTest::newRow("group with a colour picker")
            << "groupPicker"
            << QStringList { "Background Color...", "Ungroup Container\tCtrl+Shift+G", "-", "Delete Group\tDel" };
        QTest::newRow("two free items") << "two"
                                        << QStringList { "Delete Selection\tDel", "-", "Link Transformation\tAlt+L",
                                               "Mask Selection" };
        QTest::newRow("three items, one in a group and clipping")
            << "three"
            << QStringList { "Delete Selection\tDel", "-", "Link Transformation\tAlt+L", "Unlink Transformation\tAlt+U",
                   "Remove from Group\tCtrl+Shift+G", "Mask Selection", "Unmask Selection" };
        QTest::newRow("a list of one") << "one"
                                       << QStringList { "Delete Selection\tDel", "-", "Link Transformation\tAlt+L" };
        QTest::newRow("empty board, no window")
            << "canvas" << QStringList { "Add New Note\tCtrl+N", "-", "Select All Assets\tCtrl+A" };
        QTest::newRow("empty board in a window")
            << "canvasHosted"
            << QStringList { "Load Image...", "Add New Note\tCtrl+N", "-", "Open Workspace...\tCtrl+O",
                   "Save Workspace\tCtrl+S", "Save Workspace As...\tCtrl+Shift+S", "Save Version Up\tCtrl+Alt+S", "-",
                   "Select All Assets\tCtrl+A", "-", "Settings..." };
    }

    // "Settings..." asks the window; a menu still open when the window has
    // gone does nothing.
    void settingsEntryAsksTheWindow()
    {
        MenuBoard board;
        SettingsHost host;
        ContextMenuManager *manager = board.scene.contextMenuManager();
        manager->setHost(&host);
        std::unique_ptr<QMenu> menu(manager->createCanvasMenu());
        findAction(menu.get(), QStringLiteral("Settings..."))->trigger();
        QCOMPARE(host.settingsOpened, 1);

        manager->setHost(nullptr);
        findAction(menu.get(), QStringLiteral("Settings..."))->trigger();
        QCOMPARE(host.settingsOpened, 1);
        menu.reset(manager->createCanvasMenu());
        QVERIFY(!findAction(menu.get(), QStringLiteral("Settings...")));
    }

    void menuEntries()
    {
        QFETCH(QString, menu);
        QFETCH(QStringList, expected);
        MenuBoard board;
        IdleHost host;
        ContextMenuManager *manager = board.scene.contextMenuManager();
        std::unique_ptr<QMenu> built;
        if (menu == "image")
            built.reset(manager->createImageMenu(board.image));
        else if (menu == "locked")
            built.reset(manager->createImageMenu(board.locked));
        else if (menu == "member")
            built.reset(manager->createImageMenu(board.member));
        else if (menu == "note")
            built.reset(manager->createNoteMenu(board.note));
        else if (menu == "memberNote")
            built.reset(manager->createNoteMenu(board.memberNote));
        else if (menu == "drawing")
            built.reset(manager->createDrawingMenu(board.drawing));
        else if (menu == "group")
            built.reset(manager->createGroupMenu(board.group, QPoint(5, 5)));
        else if (menu == "groupPicker") {
            connect(manager, &ContextMenuManager::groupColorRequested, this, [] {});
            built.reset(manager->createGroupMenu(board.group, QPoint(5, 5)));
        } else if (menu == "two")
            built.reset(manager->createMultiSelectionMenu({ board.image, board.note }));
        else if (menu == "three")
            built.reset(manager->createMultiSelectionMenu({ board.image, board.note, board.member }));
        else if (menu == "one")
            built.reset(manager->createMultiSelectionMenu({ board.image }));
        else if (menu == "canvas")
            built.reset(manager->createCanvasMenu());
        else if (menu == "canvasHosted") {
            manager->setHost(&host);
            built.reset(manager->createCanvasMenu());
        }
        QVERIFY(built);
        const QStringList lines = dump(built.get());
        if (lines != expected)
            qWarning().noquote() << "built:" << lines.join(QStringLiteral(" | "));
        QCOMPARE(lines, expected);
    }

    // What the entries do, chosen from the menus of the fixture board.
    void entriesAct()
    {
        QUndoStack stack;
        setGlobalUndoStack(&stack);
        MenuBoard board;
        ContextMenuManager *manager = board.scene.contextMenuManager();

        std::unique_ptr<QMenu> menu(manager->createImageMenu(board.locked));
        findAction(menu.get(), QStringLiteral("Unlock"))->trigger();
        QVERIFY(!board.locked->isLocked());
        QCOMPARE(stack.count(), 0);
        findAction(menu.get(), QStringLiteral("50%"))->trigger();
        QCOMPARE(board.locked->opacity(), 0.5);
        findAction(menu.get(), QStringLiteral("Smooth Sampling"))->trigger();
        QVERIFY(board.locked->isSmoothSampling());

        menu.reset(manager->createNoteMenu(board.note));
        findAction(menu.get(), QStringLiteral("25%"))->trigger();
        QCOMPARE(board.note->opacity(), 0.25);
        findAction(menu.get(), QStringLiteral("Edit Text"))->trigger();
        QVERIFY(board.note->isEditing());
        board.note->exitEditMode();

        // Remove from Group works on the selection when it runs.
        board.scene.clearSelection();
        board.member->setSelected(true);
        menu.reset(manager->createImageMenu(board.member));
        findAction(menu.get(), QStringLiteral("Remove from Group"))->trigger();
        QCOMPARE(board.member->parentItem(), nullptr);

        // Background Color... asks for a colour for the group, at the click.
        QSignalSpy colour(manager, &ContextMenuManager::groupColorRequested);
        menu.reset(manager->createGroupMenu(board.group, QPoint(40, 30)));
        findAction(menu.get(), QStringLiteral("Background Color..."))->trigger();
        QCOMPARE(colour.size(), 1);
        QCOMPARE(colour.first().at(0).value<GroupItem *>(), board.group);
        QCOMPARE(colour.first().at(1).toPoint(), QPoint(40, 30));

        // Ungroup Container dissolves the group as one undo step.
        board.scene.clearSelection();
        board.group->setSelected(true);
        QPointer<GroupItem> group(board.group);
        menu.reset(manager->createGroupMenu(board.group, QPoint()));
        const int before = stack.count();
        findAction(menu.get(), QStringLiteral("Ungroup Container"))->trigger();
        QCOMPARE(stack.count(), before + 1);
        QVERIFY(!group || !group->scene());
        QCOMPARE(board.memberNote->parentItem(), nullptr);

        // Select All Assets takes what can be selected: not the locked image.
        board.locked->setLocked(true);
        menu.reset(manager->createCanvasMenu());
        findAction(menu.get(), QStringLiteral("Select All Assets"))->trigger();
        const QList<QGraphicsItem *> selected = board.scene.selectedItems();
        QVERIFY(selected.contains(board.image));
        QVERIFY(selected.contains(board.note));
        QVERIFY(selected.contains(board.pdf));
        QVERIFY(!selected.contains(board.locked));
    }

    // An item deleted while its menu is open (a failed download takes its
    // placeholder away), or taken off the board into the undo history: its
    // entries do nothing.
    void entriesOfAGoneItemDoNothing_data()
    {
        QTest::addColumn<bool>("deleted"); // else: taken off the board, alive in the history
        QTest::newRow("item deleted") << true;
        QTest::newRow("item in the undo history") << false;
    }

    void entriesOfAGoneItemDoNothing()
    {
        QFETCH(bool, deleted);
        QUndoStack stack;
        setGlobalUndoStack(&stack);
        MenuBoard board;
        ContextMenuManager *manager = board.scene.contextMenuManager();
        std::unique_ptr<QMenu> imageMenu(manager->createImageMenu(board.image));
        std::unique_ptr<QMenu> noteMenu(manager->createNoteMenu(board.note));
        std::unique_ptr<QMenu> selectionMenu(manager->createMultiSelectionMenu({ board.image, board.note }));
        QSignalSpy colour(manager, &ContextMenuManager::groupColorRequested);
        std::unique_ptr<QMenu> groupMenu(manager->createGroupMenu(board.group, QPoint()));
        QPointer<ImageItem> image(board.image);
        QPointer<NoteItem> note(board.note);
        if (deleted) {
            delete board.image;
            delete board.note;
            delete board.group;
        } else {
            manager->deleteItem(board.image);
            manager->deleteItem(board.note);
            manager->deleteItem(board.group);
        }
        const int steps = stack.count();
        QSignalSpy hierarchy(&board.scene, &CanvasScene::hierarchyModified);

        for (const char *entry : { "Lock", "Delete", "Duplicate", "Reset Size", "Flip Horizontal", "Flip Vertical",
                 "75%", "Smooth Sampling", "Crop", "Reset Crop" })
            findAction(imageMenu.get(), QString::fromLatin1(entry))->trigger();
        for (const char *entry : { "Edit Text", "Delete", "Duplicate", "75%" })
            findAction(noteMenu.get(), QString::fromLatin1(entry))->trigger();
        findAction(selectionMenu.get(), QStringLiteral("Delete Selection"))->trigger();
        for (const char *entry : { "Background Color...", "Ungroup Container", "Delete Group" })
            findAction(groupMenu.get(), QString::fromLatin1(entry))->trigger();
        QCOMPARE(colour.size(), 0);

        QCOMPARE(stack.count(), steps);
        QCOMPARE(hierarchy.size(), 0);
        QCOMPARE(bool(image), !deleted);
        if (!deleted) {
            QVERIFY(!image->scene() && !note->scene());
            QVERIFY(!image->isLocked());
            QCOMPARE(image->opacity(), 1.0);
            QVERIFY(!note->isEditing());
            stack.undo();
            stack.undo();
            stack.undo();
            QCOMPARE(image->scene(), &board.scene);
            QCOMPARE(note->scene(), &board.scene);
        }
    }

    // The same through a menu that is open: the item goes while the user
    // looks at its menu, then the user chooses Lock.
    void itemDeletedWhileItsMenuIsOpen()
    {
        MenuBoard board;
        QGraphicsView view(&board.scene);
        view.resize(800, 600);
        view.setSceneRect(0, 0, 780, 580);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        board.scene.selectionGizmo()->hide();
        QPointer<ImageItem> image(board.image);
        bool chose = false;
        QTimer chooser;
        chooser.setInterval(10);
        connect(&chooser, &QTimer::timeout, &chooser, [&]() {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            delete image.data();
            QAction *lock = findAction(menu, QStringLiteral("Lock"));
            if (lock) {
                lock->trigger();
                chose = true;
            }
            menu->close();
        });
        chooser.start();
        board.scene.contextMenuManager()->showContextMenu(
            view.viewport()->mapToGlobal(view.mapFromScene(QPointF(50, 40))));
        chooser.stop();
        QApplication::processEvents();
        QVERIFY(chose);
        QVERIFY(!image);
    }

    // The dispatcher hands a PDF document its own menu.
    void pdfGetsItsOwnMenu()
    {
        MenuBoard board;
        QGraphicsView view(&board.scene);
        view.resize(900, 900);
        view.setSceneRect(0, 0, 880, 880);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QStringList seen = rightClick(view, board.pdf->sceneBoundingRect().center());
        QCOMPARE(seen, (QStringList { "Explode into Individual Pages", "Delete PDF" }));
        QCOMPARE(board.scene.selectedItems(), QList<QGraphicsItem *> { board.pdf });
    }

    // The next version's path, next to the files that are there already.
    void versionUpPath_data()
    {
        QTest::addColumn<QStringList>("existing"); // a trailing "/" makes a folder
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one up") << QStringList { "plan_v1.Vesk" } << "plan_v1.Vesk"
                                << "plan_v2.Vesk";
        QTest::newRow("padding kept") << QStringList { "plan_v009.Vesk" } << "plan_v009.Vesk"
                                      << "plan_v010.Vesk";
        QTest::newRow("padding outgrown") << QStringList { "plan_v99.Vesk" } << "plan_v99.Vesk"
                                          << "plan_v100.Vesk";
        QTest::newRow("first version") << QStringList { "plan.Vesk" } << "plan.Vesk"
                                       << "plan_v001.Vesk";
        QTest::newRow("first match counts") << QStringList { "a_v2_b_v7.Vesk" } << "a_v2_b_v7.Vesk"
                                            << "a_v3_b_v7.Vesk";
        QTest::newRow("dotted name") << QStringList { "my.plan.Vesk" } << "my.plan.Vesk"
                                     << "my.plan_v001.Vesk";
        QTest::newRow("dotted name with a version") << QStringList { "my.plan_v3.vesk" } << "my.plan_v3.vesk"
                                                    << "my.plan_v4.vesk";
        QTest::newRow("folder with a trailing slash") << QStringList { "proj_v1/" } << "proj_v1/"
                                                      << "proj_v2";
        QTest::newRow("dotted folder") << QStringList { "my.proj/" } << "my.proj"
                                       << "my.proj_v001";
        QTest::newRow("next ones taken") << QStringList { "plan_v1.Vesk", "plan_v2.Vesk", "plan_v3.Vesk" }
                                         << "plan_v1.Vesk"
                                         << "plan_v4.Vesk";
        QTest::newRow("first version taken") << QStringList { "plan.Vesk", "plan_v001.Vesk" } << "plan.Vesk"
                                             << "plan_v002.Vesk";
        QTest::newRow("a folder in the way") << QStringList { "plan_v1.Vesk", "plan_v2.Vesk/" } << "plan_v1.Vesk"
                                             << "plan_v3.Vesk";
        QTest::newRow("a number too long for any integer")
            << QStringList { "plan_v99999999999999999999.Vesk" } << "plan_v99999999999999999999.Vesk"
            << "plan_v100000000000000000000.Vesk";
    }

    void versionUpPath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        for (const QString &name : std::as_const(existing)) {
            if (name.endsWith(QLatin1Char('/')))
                QVERIFY(QDir(dir.path()).mkpath(name));
            else
                QVERIFY(Fixture::writeFile(dir.filePath(name), QByteArray("old")));
        }
        QCOMPARE(ContextMenuManager::versionUpPath(dir.path() + QLatin1Char('/') + current), dir.filePath(expected));
        // Nothing was touched.
        for (const QString &name : std::as_const(existing)) {
            if (!name.endsWith(QLatin1Char('/')))
                QCOMPARE(Fixture::readFile(dir.filePath(name)), QByteArray("old"));
        }
    }

    // Without a window the workspace commands have nobody to ask and do nothing.
    void workspaceCommandsWithoutAHost()
    {
        CanvasScene scene;
        addImage(scene, QRectF(0, 0, 10, 10));
        scene.setModified(true);
        ContextMenuManager *manager = scene.contextMenuManager();
        QVERIFY(!manager->saveWorkspace());
        QVERIFY(!manager->saveWorkspaceAs());
        QVERIFY(!manager->saveVersionUp());
        manager->openWorkspace();
        manager->loadImages();
        QVERIFY(scene.isModified());
        QVERIFY(scene.currentFilePath().isEmpty());
    }
};

VESK_TEST_MAIN(TestContextMenuManager)
#include "tst_ContextMenuManager.moc"
