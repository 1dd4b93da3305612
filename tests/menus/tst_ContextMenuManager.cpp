// SPDX-License-Identifier: MIT
#include "MenuSearch.h"
#include "TestFiles.h"
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/PDFItem.h"
#include "items/PaletteItem.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuHost.h"
#include "menus/ContextMenuManager.h"
#include "settings/SettingsManager.h"

#include <QGraphicsView>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Builds an image whose pixmap has the rect's size and puts its top-left corner at the rect's
// origin, so its bounds on the board match the rect until something scales it. For example,
// QRectF(100, 50, 80, 60) gives an 80x60 pixmap at (100, 50), which is why duplicateImage looks
// for the copy at (120, 70).
ImageItem *addImage(QGraphicsScene &scene, QRectF rect)
{
    auto *item = new ImageItem(QPixmap(rect.size().toSize()));
    item->setPos(rect.topLeft());
    scene.addItem(item);
    return item;
}

// Collects the texts of the top-level entries only. Shortcuts are left off and submenus are not
// entered, so a submenu shows as its own text. This is why dispatch compares against short names
// such as "Stacking Order" and never sees the Align entries that sit inside that submenu.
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
    // Entries are written in the menu's order, so a test compares placement as well as content.
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        // Separators come first because they carry no text. Each one still gets the indent, so a
        // separator inside a submenu reads "  -".
        if (action->isSeparator()) {
            lines.append(indent + QStringLiteral("-"));
            continue;
        }
        // A submenu line carries only its title and " >". Its entries follow at two more spaces of
        // indent, one level for each level of nesting.
        if (const QMenu *sub = action->menu()) {
            lines.append(indent + sub->title() + QStringLiteral(" >"));
            lines += dump(sub, indent + QStringLiteral("  "));
            continue;
        }
        // The suffixes always come in the same order: shortcut after a tab, then the check mark,
        // then "(off)". A disabled checkable entry would read "Text\tKey [ ] (off)".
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

// The four lines of the stacking submenu, placed at the given indent. With an empty indent the
// first line is "Stacking Order >" and each entry below it starts with two spaces.
const QStringList stackingEntries(const QString &indent)
{
    const QString inner = indent + QStringLiteral("  ");
    return { indent + QStringLiteral("Stacking Order >"), inner + QStringLiteral("Bring to Front\tCtrl+Shift+]"),
        inner + QStringLiteral("Bring Forward\tCtrl+]"), inner + QStringLiteral("Send Backward\tCtrl+["),
        inner + QStringLiteral("Send to Back\tCtrl+Shift+[") };
}

// The Align submenu's lines, including the separator that splits horizontal from vertical
// alignment. The rows pass "  " for the indent because this submenu is nested inside Stacking
// Order.
const QStringList alignEntries(const QString &indent)
{
    const QString inner = indent + QStringLiteral("  ");
    return { indent + QStringLiteral("Align Selection >"), inner + QStringLiteral("Align Left"),
        inner + QStringLiteral("Align Center"), inner + QStringLiteral("Align Right"), inner + QStringLiteral("-"),
        inner + QStringLiteral("Align Top"), inner + QStringLiteral("Align Middle"),
        inner + QStringLiteral("Align Bottom") };
}

// The Distribute submenu's lines. Only the "three" row expects them, the only list of three items.
const QStringList distributeEntries(const QString &indent)
{
    const QString inner = indent + QStringLiteral("  ");
    return { indent + QStringLiteral("Distribute Gaps >"), inner + QStringLiteral("Distribute Horizontally"),
        inner + QStringLiteral("Distribute Vertically") };
}

// The Export tail that hosted menus end with, always on the top level and always opened by a
// separator. "Export Selected Images..." is enabled only when selectedEnabled is true, and the
// "Selected" rows pass true because they select an image first.
const QStringList exportEntries(bool selectedEnabled)
{
    return { QStringLiteral("-"), QStringLiteral("Export >"), QStringLiteral("  Export All Images..."),
        selectedEnabled ? QStringLiteral("  Export Selected Images...")
                        : QStringLiteral("  Export Selected Images... (off)") };
}

// One entry for each opacity level from 100% down to 25%, under a "Set Opacity >" title. Notes use
// the indent "  " because their opacity submenu sits inside "Appearance".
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
    // Each override returns an empty value or does nothing, so an entry that asks the host for a
    // path or a file gets no answer back.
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
    void toggleHierarchy() override { }
};

// A host that counts the settings it was asked to open.
class SettingsHost : public IdleHost
{
public:
    // Counts calls so settingsEntryAsksTheWindow can show that an entry triggered after the host
    // was cleared leaves the count at 1.
    void openSettings() override { ++settingsOpened; }
    int settingsOpened = 0;
};

// A host that keeps the drawing colours the board showed it.
class ColorHost : public IdleHost
{
public:
    // Colours in the order they arrived. generateColorPalette expects one entry after two clicks,
    // because the second click comes after the host was removed.
    QList<QColor> shown;
    void showDrawingColor(const QColor &color) override { shown.append(color); }
};

// Walks every item in the scene, children included, and keeps the ones whose type is Palette. It
// finds a palette whether it hangs under its image or stands on the top level, which is what lets
// the "child" and "top level" rows be counted the same way.
QList<PaletteItem *> palettesOf(const QGraphicsScene &scene)
{
    QList<PaletteItem *> palettes;
    for (QGraphicsItem *item : scene.items()) {
        if (item->type() == ItemType::Palette)
            palettes.append(static_cast<PaletteItem *>(item));
    }
    return palettes;
}

// A small board for the menus: a plain image, a locked one, a group holding
// an image (that clips its children) and a note, a free note, a drawing and
// a PDF document.
struct MenuBoard
{
    // Declared first so the items below can be added to it. The item pointers do not own anything;
    // the scene holds the items. entriesOfAGoneItemDoNothing deletes some of them directly, and
    // from then on those pointers are stale, so the tests watch them through QPointer.
    CanvasScene scene;
    ImageItem *image = nullptr;
    ImageItem *locked = nullptr;
    GroupItem *group = nullptr;
    ImageItem *member = nullptr;
    NoteItem *memberNote = nullptr;
    NoteItem *note = nullptr;
    DrawingItem *drawing = nullptr;
    PDFItem *pdf = nullptr;

    // Every item is made here, so each test starts from the same board. Positions matter to the
    // tests: the image covers (0, 0) to (100, 80), which itemDeletedWhileItsMenuIsOpen clicks at
    // (50, 40), and the PDF sits at (600, 600), inside the larger view of pdfGetsItsOwnMenu.
    MenuBoard()
    {
        image = addImage(scene, QRectF(0, 0, 100, 80));
        locked = addImage(scene, QRectF(200, 0, 100, 80));
        // Locking comes before the sampling toggle, and the toggle flips the default. menuEntries
        // expects "Smooth Sampling [x]" on the plain image and "[ ]" on this one, and entriesAct
        // expects sampling back on after choosing the entry once.
        locked->setLocked(true);
        locked->toggleSmoothSampling();
        group = new GroupItem();
        scene.addItem(group);
        member = new ImageItem(QPixmap(60, 60));
        // The member clips its children. The "three" row, which lists this member, expects "Unmask
        // Selection", while the "two" row, without it, does not.
        member->setFlag(QGraphicsItem::ItemClipsChildrenToShape, true);
        group->addItem(member);
        memberNote = new NoteItem(QStringLiteral("inside"));
        group->addItem(memberNote);
        note = new NoteItem(QStringLiteral("free"));
        scene.addItem(note);
        // The note is moved after it is added, to (0, 300), well clear of the images at y 0 to 80.
        note->setPos(0, 300);
        drawing = new DrawingItem();
        scene.addItem(drawing);
        // The PDF is built from an empty path and placed at (600, 600), where pdfGetsItsOwnMenu
        // right-clicks its centre.
        pdf = new PDFItem(QString());
        scene.addItem(pdf);
        pdf->setPos(600, 600);
    }
};

} // namespace

// Drives ContextMenuManager directly or through right-clicks on a shown view. Each test makes its
// own TestUndoStack and scene, and several clear the global undo stack to exercise the path with
// no history.
class TestContextMenuManager : public QObject
{
    Q_OBJECT

private:
    // Runs a right-click at the scene point and returns the entries of the
    // menu that opened (empty when none did).
    QStringList rightClick(QGraphicsView &view, QPointF scenePos)
    {
        // Assumes the view shows a CanvasScene, because only that scene has a context menu
        // manager.
        auto *board = static_cast<CanvasScene *>(view.scene());
        QStringList seen;
        // The timer keeps firing while showContextMenu runs. Each time, it reads the open popup's
        // texts and closes it, so the call returns. If no popup ever opens, seen stays empty.
        QTimer closer;
        closer.setInterval(20);
        connect(&closer, &QTimer::timeout, &closer, [&]() {
            if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
                seen = actionTexts(menu);
                menu->close();
            }
        });
        closer.start();
        // showContextMenu takes a global screen position, so the scene point goes to view
        // coordinates and then to global ones through the viewport.
        board->contextMenuManager()->showContextMenu(view.viewport()->mapToGlobal(view.mapFromScene(scenePos)));
        closer.stop();
        // Lets the events queued by closing the menu run before the caller checks the selection or
        // clicks again.
        QApplication::processEvents();
        return seen;
    }

private Q_SLOTS:
    // Each case runs once with a history and once with the global stack cleared.
    void duplicateImage_data()
    {
        QTest::addColumn<bool>("withStack");
        QTest::newRow("with an undo stack") << true;
        QTest::newRow("without one") << false;
    }

    // The copy lands 20 units right and down, shares the pixmap and keeps the crop. It is not
    // selected, and it raises hierarchyModified exactly once in both rows.
    void duplicateImage()
    {
        QFETCH(bool, withStack);
        // The stack is made first. In the "without one" row, the global stack is then cleared, so
        // the manager has none, while this object still lives to the end of the test.
        TestUndoStack stack;
        if (!withStack)
            setGlobalUndoStack(nullptr);
        CanvasScene scene;
        // Counts structure changes so the test can require exactly one for a single duplicate.
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        auto *image = addImage(scene, QRectF(100, 50, 80, 60));
        // The crop is in fractions of the picture: (0, 0, 0.5, 0.5) is the top-left quarter.
        image->setCropRect(QRectF(0, 0, 0.5, 0.5));
        // A second image, far away, so the board has more than one top-level item when the copy's
        // z value is checked.
        addImage(scene, QRectF(500, 500, 10, 10));
        const int before = scene.items().size();

        scene.contextMenuManager()->duplicateItem(image);
        QCOMPARE(scene.items().size(), before + 1);
        QCOMPARE(modified.size(), 1);
        ImageItem *copy = nullptr;
        // The copy is found by its expected position: (100, 50) plus (20, 20) is (120, 70).
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Image && item->pos() == QPointF(120, 70))
                copy = static_cast<ImageItem *>(item);
        }
        QVERIFY(copy);
        // Equal cache keys show that the copy holds the same pixmap data instead of a new
        // rendering.
        QCOMPARE(copy->pixmap().cacheKey(), image->pixmap().cacheKey());
        QCOMPARE(copy->cropRect(), QRectF(0, 0, 0.5, 0.5));
        QVERIFY(!copy->isSelected());
        // Top-level items before the copy: two images and the wheel.
        QCOMPARE(copy->zValue(), 900.0 - 3);

        if (withStack) {
            QCOMPARE(stack.count(), 1);
            QCOMPARE(stack.text(0), QStringLiteral("Duplicate Item"));
            // After undo the copy is off the scene but still alive. Clearing the stack deletes it,
            // which the QPointer shows by turning null, so the removed copy belongs to the history
            // while it is undone.
            QPointer<ImageItem> watch(copy);
            stack.undo();
            QVERIFY(!watch->scene());
            stack.clear();
            QVERIFY(!watch);
        }
    }

    // A note copy keeps its text, scale and rotation and moves by (20, 20), so (10, 10) becomes
    // (30, 30). A null item and a PDF are turned down without an undo step or a hierarchy signal.
    void duplicateNote()
    {
        TestUndoStack stack;
        CanvasScene scene;
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        auto *note = new NoteItem(QStringLiteral("remember the milk"));
        note->setScale(2);
        note->setRotation(15);
        note->setPos(10, 10);
        scene.addItem(note);
        auto *pdf = new PDFItem(QString());
        scene.addItem(pdf);

        // Kinds that make no sense as a lone copy, and nothing at all.
        scene.contextMenuManager()->duplicateItem(nullptr);
        scene.contextMenuManager()->duplicateItem(pdf);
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

    // A drawing and a group are copied too, the group with copies of its
    // members; the originals stay as they are.
    void duplicateDrawingAndGroup()
    {
        // Both kinds go through duplicateItem, each as one "Duplicate Item" step.
        TestUndoStack stack;
        CanvasScene scene;
        auto *drawing = new DrawingItem();
        drawing->setPoints({ QPointF(0, 0), QPointF(50, 20) });
        scene.addItem(drawing);
        drawing->setPos(10, 10);
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setPos(300, 0);
        auto *member = new ImageItem(QPixmap(40, 30));
        member->setPos(5, 5);
        group->addItem(member);
        auto *memberNote = new NoteItem(QStringLiteral("inside"));
        group->addItem(memberNote);
        // Counted after the group has its two members, so the growth of four below is only the
        // copies: a drawing, a group, and the group's image and note.
        const int before = scene.items().size();

        scene.contextMenuManager()->duplicateItem(drawing);
        scene.contextMenuManager()->duplicateItem(group);
        QCOMPARE(stack.count(), 2);
        QCOMPARE(stack.text(1), QStringLiteral("Duplicate Item"));
        // A drawing, a group, an image and a note more.
        QCOMPARE(scene.items().size(), before + 4);

        DrawingItem *drawingCopy = nullptr;
        GroupItem *groupCopy = nullptr;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Drawing && item != drawing)
                drawingCopy = static_cast<DrawingItem *>(item);
            if (item->type() == ItemType::Group && item != group)
                groupCopy = static_cast<GroupItem *>(item);
        }
        QVERIFY(drawingCopy && groupCopy);
        QCOMPARE(drawingCopy->pos(), QPointF(30, 30));
        QCOMPARE(drawingCopy->points(), drawing->points());
        // The group moves from (300, 0) to (320, 20) and stays on the top level. It has its own
        // two children, and the original group keeps its members.
        QCOMPARE(groupCopy->pos(), QPointF(320, 20));
        QCOMPARE(groupCopy->parentItem(), nullptr);
        QCOMPARE(groupCopy->childItems().size(), 2);
        QCOMPARE(group->childItems().size(), 2);
        QCOMPARE(member->parentItem(), group);
        QVERIFY(!groupCopy->isSelected() && !drawingCopy->isSelected());

        // Two undos take both copies away, group members included, back to the count from before.
        stack.undo();
        stack.undo();
        QCOMPARE(scene.items().size(), before);
    }

    // The copy of an item inside a parent lands on the top level where the
    // item stands on the board, 20 units further right and down, looking as
    // it does there; from the menu and from an Alt-press alike.
    void duplicateMember_data()
    {
        // Each rotation and scale runs through the menu and through an Alt-press. Rotation 0 with
        // scale 1 is the case where the group only moves its member.
        QTest::addColumn<qreal>("groupRotation");
        QTest::addColumn<qreal>("groupScale");
        QTest::addColumn<bool>("altPress");
        QTest::newRow("plain group, menu") << 0.0 << 1.0 << false;
        QTest::newRow("plain group, Alt-press") << 0.0 << 1.0 << true;
        QTest::newRow("turned and scaled group, menu") << 30.0 << 2.0 << false;
        QTest::newRow("turned and scaled group, Alt-press") << 30.0 << 2.0 << true;
    }

    // The member is put on the scene at (700, 400) first and then into the group at (500, 300).
    // The group is turned and scaled last, so the transform captured below already holds the
    // group's effect.
    void duplicateMember()
    {
        QFETCH(qreal, groupRotation);
        QFETCH(qreal, groupScale);
        QFETCH(bool, altPress);
        TestUndoStack stack;
        CanvasScene scene;
        QGraphicsView view(&scene);
        view.resize(900, 700);
        view.setSceneRect(0, 0, 880, 680);
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setPos(500, 300);
        auto *member = new ImageItem(QPixmap(60, 40));
        scene.addItem(member);
        member->setPos(700, 400);
        group->addItem(member);
        member->setRotation(10);
        group->setRotation(groupRotation);
        group->setScale(groupScale);
        // Expected placement of the copy: this transform followed by a shift of (20, 20) on the
        // board. With Qt's row-vector order, memberOnBoard * translate maps through the member
        // first and then shifts in scene space.
        const QTransform memberOnBoard = member->sceneTransform();
        const QPointF memberPos = member->pos();

        if (altPress) {
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            // The gizmo is hidden so the Alt-press reaches the member beneath it and not the
            // gizmo.
            scene.selectionGizmo()->hide();
            // The press goes to the centre of the member's bounds, mapped through its turned and
            // scaled placement into view pixels.
            const QPoint at = view.mapFromScene(member->mapToScene(member->boundingRect().center()));
            QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::AltModifier, at);
            QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::AltModifier, at);
        } else {
            scene.contextMenuManager()->duplicateItem(member);
        }

        ImageItem *copy = nullptr;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::Image && item != member)
                copy = static_cast<ImageItem *>(item);
        }
        QVERIFY(copy);
        QCOMPARE(copy->parentItem(), nullptr);
        const QTransform expected = memberOnBoard * QTransform::fromTranslate(20, 20);
        const QTransform actual = copy->sceneTransform();
        // The four corners of the 60x40 pixmap are compared within 1e-6, because turned and scaled
        // matrices do not come out bit-equal.
        for (const QPointF &corner : { QPointF(0, 0), QPointF(60, 0), QPointF(0, 40), QPointF(60, 40) })
            QVERIFY2(QLineF(actual.map(corner), expected.map(corner)).length() < 1e-6,
                qPrintable(QStringLiteral("corner %1,%2").arg(corner.x()).arg(corner.y())));
        // The member itself stays where it was, in its group.
        QCOMPARE(member->parentItem(), group);
        QCOMPARE(member->pos(), memberPos);
        // Only when the group just moves its member can the copy's own rotation and transform
        // equal the member's. In the turned and scaled rows they must absorb the group's part.
        if (groupRotation == 0 && groupScale == 1) {
            // Under a parent that only moves it, the copy keeps its own
            // placement values.
            QCOMPARE(copy->rotation(), 10.0);
            QCOMPARE(copy->transform(), member->transform());
            QCOMPARE(copy->sceneBoundingRect().topLeft(), member->sceneBoundingRect().topLeft() + QPointF(20, 20));
        }
    }

    // "Delete Selection" takes the outermost listed items, with what they
    // hold, as one step: a group listed with its own member comes back
    // whole, the member inside it where it was.
    void deleteSelectionIsOneStep_data()
    {
        // One row with a history and one with the global stack cleared. Without a history, the
        // delete destroys the items outright.
        QTest::addColumn<bool>("withStack");
        QTest::newRow("with an undo stack") << true;
        QTest::newRow("without one") << false;
    }

    // The list holds the member, its own group and a free image. Only the group and the image are
    // outermost, so the member goes along inside the group and comes back with it.
    void deleteSelectionIsOneStep()
    {
        QFETCH(bool, withStack);
        TestUndoStack stack;
        if (!withStack)
            setGlobalUndoStack(nullptr);
        MenuBoard board;
        ContextMenuManager *manager = board.scene.contextMenuManager();
        // The group is moved so the member's board position is not the origin, which makes the
        // restored position a real check.
        board.group->setPos(400, 100);
        const QPointF memberOnBoard = board.member->scenePos();
        QPointer<GroupItem> group(board.group);
        QPointer<ImageItem> member(board.member);
        QPointer<ImageItem> image(board.image);
        QSignalSpy hierarchy(&board.scene, &CanvasScene::hierarchyModified);

        // The member is listed before its group to show that order in the list does not matter.
        std::unique_ptr<QMenu> menu(manager->createMultiSelectionMenu({ board.member, board.group, board.image }));
        findAction(menu.get(), QStringLiteral("Delete Selection"))->trigger();
        QCOMPARE(hierarchy.size(), 1);
        if (!withStack) {
            QVERIFY(!group && !member && !image);
            return;
        }
        // With a history, all three removals form a single "Delete Items" step, and the member
        // stays parented to the removed group.
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.text(0), QStringLiteral("Delete Items"));
        QVERIFY(!group->scene() && !image->scene());
        QCOMPARE(member->parentItem(), group.data());

        // Undo puts back the group with both children and the image, the member at its old board
        // position. Redo takes the group away again.
        stack.undo();
        QCOMPARE(group->scene(), &board.scene);
        QCOMPARE(image->scene(), &board.scene);
        QCOMPARE(member->parentItem(), group.data());
        QCOMPARE(group->childItems().size(), 2);
        QCOMPARE(member->scenePos(), memberOnBoard);
        stack.redo();
        QVERIFY(!group->scene());
    }

    // An image gets one palette, reused every time after; a swatch click
    // sets the pen colour and shows it in the window once, whichever way the
    // palette stands and whoever made it.
    void generateColorPalette_data()
    {
        // linkOpacity is the setting read by SettingsManager. madeByGizmo adds a palette for the
        // image before the menu is used.
        QTest::addColumn<bool>("linkOpacity"); // else: palettes stand on the top level
        QTest::addColumn<bool>("madeByGizmo"); // a palette the gizmo's handle made first
        QTest::newRow("child palette") << true << false;
        QTest::newRow("palette on the top level") << false << false;
        QTest::newRow("palette the gizmo made") << true << true;
    }

    // The link setting is global, so it is saved first and put back at the end.
    void generateColorPalette()
    {
        QFETCH(bool, linkOpacity);
        QFETCH(bool, madeByGizmo);
        SettingsManager *settings = SettingsManager::instance();
        const bool savedLink = settings->linkPaletteOpacity();
        settings->setLinkPaletteOpacity(linkOpacity);
        CanvasScene scene;
        ColorHost host;
        ContextMenuManager *manager = scene.contextMenuManager();
        manager->setHost(&host);
        // The 64x64 picture is built from 8-pixel blocks of different reds and greens, so there
        // are enough distinct colours for the palette to pick eight.
        QImage picture(64, 64, QImage::Format_RGB32);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 64; ++x)
                picture.setPixel(x, y, qRgb((x / 8) * 32, (y / 8) * 32, ((x + y) / 16) * 40));
        }
        auto *image = new ImageItem(QPixmap::fromImage(picture));
        scene.addItem(image);
        // A z value of 880 makes the palette's expected 880.1 sit just above its image.
        image->setZValue(880);
        image->setSelected(true);
        // A palette for this image already exists, so generateColorPalette must reuse it: the
        // count below stays at one.
        if (madeByGizmo)
            new PaletteItem(image, {}, image);

        manager->generateColorPalette(image);
        QCOMPARE(palettesOf(scene).size(), 1);
        PaletteItem *palette = palettesOf(scene).first();
        QCOMPARE(palette->sourceItem(), image);
        QCOMPARE(palette->colors().size(), 8);
        // Generating the palette clears the image's selection.
        QVERIFY(!image->isSelected());
        if (!madeByGizmo)
            QCOMPARE(palette->zValue(), 880.1);
        // The palette takes its stand as the setting says (as it does on
        // every change of the settings).
        palette->updateOpacityCompensation();
        // The palette is a child of its image exactly when opacity is linked, and stands on the
        // top level otherwise.
        QCOMPARE(palette->parentItem() == image, linkOpacity);

        // A second request for the same image and a null request both add nothing; the scene still
        // holds just that one palette.
        manager->generateColorPalette(image);
        manager->generateColorPalette(nullptr);
        QCOMPARE(palettesOf(scene), QList<PaletteItem *> { palette });

        // A swatch click sets the scene's pen colour and reports it to the host once.
        Q_EMIT palette->colorClicked(QColor(10, 20, 30));
        QCOMPARE(scene.penColor(), QColor(10, 20, 30));
        QCOMPARE(host.shown, QList<QColor> { QColor(10, 20, 30) });
        // Without a window the pen takes the colour all the same.
        manager->setHost(nullptr);
        Q_EMIT palette->colorClicked(QColor(40, 50, 60));
        QCOMPARE(scene.penColor(), QColor(40, 50, 60));
        QCOMPARE(host.shown.size(), 1);
        settings->setLinkPaletteOpacity(savedLink);
    }

    // With a history, deleteItem only takes the item off the board and undo brings it back. Once
    // the global stack is cleared, the same call deletes the item, which the QPointer shows by
    // turning null.
    void deleteItem()
    {
        TestUndoStack stack;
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

    // Shows which menu opens and what happens to the selection, depending on where the right-click
    // lands: empty board, an unselected item, a child of a selected group, or a selection under
    // the gizmo.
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
        // The member is made unselectable, so a click on it has to be resolved to its group.
        member->setParentItem(group);
        member->setFlag(QGraphicsItem::ItemIsSelectable, false);

        // Empty board: the board's menu, the selection untouched.
        a->setSelected(true);
        b->setSelected(true);
        // The board's menu without a host has just these two entries. The two selected images stay
        // selected.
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
        // The gizmo is visible over a when the click lands, so dispatch has to look through it to
        // find a.
        QVERIFY(scene.selectionGizmo()->isVisible());
        QVERIFY(rightClick(view, a->sceneBoundingRect().center()).contains(QStringLiteral("Flip Horizontal")));
        QCOMPARE(scene.selectedItems(), QList<QGraphicsItem *> { a });
        b->setSelected(true);
        QVERIFY(scene.selectionGizmo()->isVisible());
        // With two items selected, the selection menu opens. Align entries live inside the
        // Stacking Order submenu, so actionTexts, which stays on the top level, does not list
        // them.
        QCOMPARE(rightClick(view, a->sceneBoundingRect().center()),
            (QStringList {
                "Delete Selection", "Stacking Order", "Group Selection", "Link Transformation", "Mask Selection" }));
        QCOMPARE(scene.selectedItems().size(), 2);
    }

    // Every menu's entries, separators, shortcut texts, check marks and
    // submenus, and the conditions under which entries are there.
    void menuEntries_data()
    {
        // The first column is a key that menuEntries reads. A "Hosted" or "Selected" suffix gives
        // the manager a host, and "Selected" also selects the plain image.
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QStringList>("expected");
        // The shared tail of every image menu. Smooth Sampling is checked here for the plain
        // image, and the locked row swaps in the unchecked form.
        const QStringList imageTail = QStringList { "-", "Flip Horizontal", "Flip Vertical", "-" }
            + stackingEntries(QString()) + opacityEntries(QString())
            + QStringList { "Smooth Sampling [x]", "-", "Crop\tCtrl+Alt+Shift+C", "Reset Crop", "-",
                  "Generate Color Palette" };
        const QStringList image
            = QStringList { "Delete\tDel", "Duplicate", "-", "Lock\tCtrl+L", "Reset Size" } + imageTail;
        QTest::newRow("image") << "image" << image;
        QTest::newRow("image in a window") << "imageHosted" << image + exportEntries(false);
        QTest::newRow("image in a window, an image selected") << "imageSelected" << image + exportEntries(true);
        QStringList lockedTail = imageTail;
        lockedTail.replace(lockedTail.indexOf("Smooth Sampling [x]"), "Smooth Sampling [ ]");
        QTest::newRow("locked image") << "locked"
                                      << QStringList { "Delete\tDel", "Duplicate", "-", "Unlock\tCtrl+L", "Reset Size" }
                + lockedTail;
        // An image in a group gains "Unlink Transformation" and "Remove from Group" before the
        // Lock entry.
        QTest::newRow("image in a group") << "member"
                                          << QStringList { "Delete\tDel", "Duplicate", "Unlink Transformation\tAlt+U",
                                                 "Remove from Group\tCtrl+Shift+G", "-", "Lock\tCtrl+L", "Reset Size" }
                + imageTail;
        // On notes, opacity sits inside "Appearance", one indent deeper than on images.
        const QStringList noteTail
            = stackingEntries(QString()) + QStringList { "Appearance >" } + opacityEntries(QStringLiteral("  "));
        QTest::newRow("note") << "note"
                              << QStringList { "Edit Text\tReturn", "Delete\tDel", "Duplicate", "-" } + noteTail;
        QTest::newRow("note in a window")
            << "noteHosted"
            << QStringList { "Edit Text\tReturn", "Delete\tDel", "Duplicate", "-" } + noteTail + exportEntries(false);
        QTest::newRow("note in a group") << "memberNote"
                                         << QStringList { "Edit Text\tReturn", "Delete\tDel", "Duplicate", "-",
                                                "Remove from Group\tCtrl+Shift+G", "-" }
                + noteTail;
        // A drawing's menu has no opacity, sampling or crop entries, only delete, duplicate and
        // stacking.
        const QStringList drawing = QStringList { "Delete\tDel", "Duplicate", "-" } + stackingEntries(QString());
        QTest::newRow("drawing") << "drawing" << drawing;
        QTest::newRow("drawing in a window") << "drawingHosted" << drawing + exportEntries(false);
        const QStringList groupTail
            = QStringList { "Ungroup Container\tCtrl+Shift+G", "-", "Delete Group\tDel", "Duplicate Group", "-" }
            + stackingEntries(QString());
        // "Background Color..." appears only when something is connected to groupColorRequested,
        // which the "groupPicker" key arranges.
        QTest::newRow("group, nobody to pick a colour") << "group" << groupTail;
        QTest::newRow("group with a colour picker")
            << "groupPicker" << QStringList { "Background Color..." } + groupTail;
        QTest::newRow("group in a window") << "groupHosted" << groupTail + exportEntries(false);
        // The selection tail shared by every multi-item row, including the list of one.
        const QStringList selectionTail { "-", "Group Selection\tCtrl+G", "Link Transformation\tAlt+L" };
        QTest::newRow("two free items") << "two"
                                        << QStringList { "Delete Selection\tDel", "-" } + stackingEntries(QString())
                + QStringList { "  -" } + alignEntries(QStringLiteral("  ")) + selectionTail
                + QStringList { "Mask Selection" };
        QTest::newRow("two free items in a window") << "twoHosted"
                                                    << QStringList { "Delete Selection\tDel", "-" }
                + stackingEntries(QString()) + QStringList { "  -" } + alignEntries(QStringLiteral("  "))
                + selectionTail + QStringList { "Mask Selection" } + exportEntries(false);
        // Three items add the Distribute submenu. Having the grouped, clipping member in the list
        // adds Unlink, Remove from Group and "Unmask Selection".
        QTest::newRow("three items, one in a group and clipping")
            << "three"
            << QStringList { "Delete Selection\tDel", "-" } + stackingEntries(QString()) + QStringList { "  -" }
                + alignEntries(QStringLiteral("  ")) + distributeEntries(QStringLiteral("  ")) + selectionTail
                + QStringList { "Unlink Transformation\tAlt+U", "Remove from Group\tCtrl+Shift+G", "Mask Selection",
                      "Unmask Selection" };
        // A list of one has no Align and no Mask entries.
        QTest::newRow("a list of one") << "one"
                                       << QStringList { "Delete Selection\tDel", "-" } + stackingEntries(QString())
                + selectionTail;
        // Without a host, the board menu leaves out every file entry and Settings.
        QTest::newRow("empty board, no window")
            << "canvas" << QStringList { "Add New Note\tCtrl+N", "-", "Select All Assets\tCtrl+A" };
        QTest::newRow("empty board in a window")
            << "canvasHosted"
            << QStringList { "Load Image...", "Add New Note\tCtrl+N", "-", "Open Workspace...\tCtrl+O",
                   "Save Workspace\tCtrl+S", "Save Workspace As...\tCtrl+Shift+S", "Save Version Up\tCtrl+Alt+S", "-",
                   "Select All Assets\tCtrl+A", "Overlay Hierarchy\tCtrl+J" }
                + exportEntries(false) + QStringList { "Settings..." };
        QTest::newRow("empty board in a window, an image selected")
            << "canvasSelected"
            << QStringList { "Load Image...", "Add New Note\tCtrl+N", "-", "Open Workspace...\tCtrl+O",
                   "Save Workspace\tCtrl+S", "Save Workspace As...\tCtrl+Shift+S", "Save Version Up\tCtrl+Alt+S", "-",
                   "Select All Assets\tCtrl+A", "Overlay Hierarchy\tCtrl+J" }
                + exportEntries(true) + QStringList { "Settings..." };
    }

    // "Settings..." asks the window; a menu still open when the window has
    // gone does nothing.
    void settingsEntryAsksTheWindow()
    {
        // The first trigger goes through the host. After the host is cleared, the same old menu's
        // entry changes nothing, and a freshly built menu has no Settings entry at all.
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

    // Builds the menu named by the key and compares its dump line for line.
    void menuEntries()
    {
        QFETCH(QString, menu);
        QFETCH(QStringList, expected);
        MenuBoard board;
        IdleHost host;
        ContextMenuManager *manager = board.scene.contextMenuManager();
        std::unique_ptr<QMenu> built;
        // Only "Hosted" is stripped, so "imageHosted" builds the same menu as "image". The
        // "Selected" keys keep their names and are handled by their own branches below.
        if (menu.endsWith(QStringLiteral("Hosted")) || menu.endsWith(QStringLiteral("Selected"))) {
            manager->setHost(&host);
            menu.remove(QStringLiteral("Hosted"));
        }
        if (menu == "imageSelected") {
            board.image->setSelected(true);
            built.reset(manager->createImageMenu(board.image));
        } else if (menu == "canvasSelected") {
            board.image->setSelected(true);
            built.reset(manager->createCanvasMenu());
        } else if (menu == "image")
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
            // A connection that does nothing is enough to count as a receiver, which makes the
            // group menu offer "Background Color...".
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
        // An unknown key leaves built empty and fails here.
        QVERIFY(built);
        const QStringList lines = dump(built.get());
        // On a mismatch the whole built menu is printed on one line before QCOMPARE reports its
        // first difference.
        if (lines != expected)
            qWarning().noquote() << "built:" << lines.join(QStringLiteral(" | "));
        QCOMPARE(lines, expected);
    }

    // What the entries do, chosen from the menus of the fixture board.
    void entriesAct()
    {
        // Triggers entries from the board's menus and checks what each one does to the items and
        // the undo history.
        TestUndoStack stack;
        MenuBoard board;
        ContextMenuManager *manager = board.scene.contextMenuManager();

        // Entries on the locked image: Unlock, opacity and Smooth Sampling each act at once and
        // add no undo step.
        std::unique_ptr<QMenu> menu(manager->createImageMenu(board.locked));
        findAction(menu.get(), QStringLiteral("Unlock"))->trigger();
        QVERIFY(!board.locked->isLocked());
        QCOMPARE(stack.count(), 0);
        findAction(menu.get(), QStringLiteral("50%"))->trigger();
        QCOMPARE(board.locked->opacity(), 0.5);
        findAction(menu.get(), QStringLiteral("Smooth Sampling"))->trigger();
        QVERIFY(board.locked->isSmoothSampling());

        // Lock: the image can be neither selected nor moved, with no undo
        // step; other kinds are left alone.
        menu.reset(manager->createImageMenu(board.image));
        findAction(menu.get(), QStringLiteral("Lock"))->trigger();
        QVERIFY(board.image->isLocked());
        // After Lock, a selection attempt is refused and the item can no longer be moved. Locking
        // the note leaves it selectable, and unlocking the image lets selection work again. No
        // undo steps are added along the way.
        board.image->setSelected(true);
        QVERIFY(!board.image->isSelected());
        QVERIFY(!(board.image->flags() & QGraphicsItem::ItemIsMovable));
        manager->setItemLocked(board.note, true);
        QVERIFY(board.note->flags() & QGraphicsItem::ItemIsSelectable);
        manager->setItemLocked(board.image, false);
        board.image->setSelected(true);
        QVERIFY(board.image->isSelected());
        QCOMPARE(stack.count(), 0);

        // Crop mode on and off; Reset Crop ends it and shows the whole picture.
        findAction(menu.get(), QStringLiteral("Crop"))->trigger();
        QVERIFY(board.image->isCropMode());
        // A half-size crop is set first, so "Reset Crop" has something to undo: it returns the
        // crop to (0, 0, 1, 1) and the display to the full 100x80.
        board.image->setCropRect(QRectF(0, 0, 0.5, 0.5));
        findAction(menu.get(), QStringLiteral("Reset Crop"))->trigger();
        QVERIFY(!board.image->isCropMode());
        QCOMPARE(board.image->cropRect(), QRectF(0, 0, 1, 1));
        QCOMPARE(board.image->displayRect(), QRectF(0, 0, 100, 80));

        menu.reset(manager->createNoteMenu(board.note));
        findAction(menu.get(), QStringLiteral("25%"))->trigger();
        QCOMPARE(board.note->opacity(), 0.25);
        // Edit Text puts the note into editing. It is left again at once so later menus are not
        // affected.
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
        // The signal carries the group and the exact point the menu was built with.
        QCOMPARE(colour.first().at(1).toPoint(), QPoint(40, 30));

        // Ungroup Container dissolves the group as one undo step.
        board.scene.clearSelection();
        board.group->setSelected(true);
        QPointer<GroupItem> group(board.group);
        menu.reset(manager->createGroupMenu(board.group, QPoint()));
        const int before = stack.count();
        findAction(menu.get(), QStringLiteral("Ungroup Container"))->trigger();
        QCOMPARE(stack.count(), before + 1);
        // Either outcome passes: the group deleted, or kept alive off the board. Either way the
        // note inside it ends up on the top level.
        QVERIFY(!group || !group->scene());
        QCOMPARE(board.memberNote->parentItem(), nullptr);

        // Group Selection groups the listed items as one step.
        board.scene.clearSelection();
        // Cleared first so Group Selection acts on the listed image and note, not on leftover
        // selection.
        menu.reset(manager->createMultiSelectionMenu({ board.image, board.note }));
        const int beforeGrouping = stack.count();
        findAction(menu.get(), QStringLiteral("Group Selection"))->trigger();
        QCOMPARE(stack.count(), beforeGrouping + 1);
        QVERIFY(board.image->parentItem() && board.image->parentItem() == board.note->parentItem());
        QCOMPARE(board.image->parentItem()->type(), int(ItemType::Group));
        stack.undo();
        QCOMPARE(board.image->parentItem(), nullptr);

        // The drawing's and the group's Duplicate copy them.
        menu.reset(manager->createDrawingMenu(board.drawing));
        findAction(menu.get(), QStringLiteral("Duplicate"))->trigger();
        // index() - 1 is the step just pushed, whatever came before it.
        QCOMPARE(stack.text(stack.index() - 1), QStringLiteral("Duplicate Item"));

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
        // Each row removes the items in a different way: deleted outright, or taken off the board
        // by deleteItem with the undo history keeping them.
        QTest::addColumn<bool>("deleted"); // else: taken off the board, alive in the history
        QTest::newRow("item deleted") << true;
        QTest::newRow("item in the undo history") << false;
    }

    // Every menu is built while its items are still on the board. Then the items go, and each
    // entry is triggered.
    void entriesOfAGoneItemDoNothing()
    {
        QFETCH(bool, deleted);
        TestUndoStack stack;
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
        // Counted after the removals, so only the entries' own effect is measured against it.
        const int steps = stack.count();
        // The spy is made after the removals for the same reason: any signal it sees must come
        // from the entries.
        QSignalSpy hierarchy(&board.scene, &CanvasScene::hierarchyModified);

        for (const char *entry :
            { "Lock", "Delete", "Duplicate", "Reset Size", "Flip Horizontal", "Flip Vertical", "75%", "Smooth Sampling",
                "Crop", "Reset Crop", "Bring to Front", "Send Backward", "Generate Color Palette" })
            findAction(imageMenu.get(), QString::fromLatin1(entry))->trigger();
        for (const char *entry : { "Edit Text", "Delete", "Duplicate", "75%", "Send to Back" })
            findAction(noteMenu.get(), QString::fromLatin1(entry))->trigger();
        for (const char *entry : { "Delete Selection", "Bring Forward", "Align Left", "Group Selection" })
            findAction(selectionMenu.get(), QString::fromLatin1(entry))->trigger();
        for (const char *entry :
            { "Background Color...", "Ungroup Container", "Delete Group", "Duplicate Group", "Bring to Front" })
            findAction(groupMenu.get(), QString::fromLatin1(entry))->trigger();
        QCOMPARE(colour.size(), 0);

        QCOMPARE(stack.count(), steps);
        QCOMPARE(hierarchy.size(), 0);
        // A deleted image stays null. One kept by the history is still alive.
        QCOMPARE(bool(image), !deleted);
        if (!deleted) {
            // None of the entries locked, faded, put back or started editing an item that sits in
            // the history.
            QVERIFY(!image->scene() && !note->scene());
            QVERIFY(!image->isLocked());
            QCOMPARE(image->opacity(), 1.0);
            QVERIFY(!note->isEditing());
            // Three undos reverse the three deleteItem calls, putting the image and the note back
            // on the board.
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
        // Same check as entriesOfAGoneItemDoNothing, but with a real popup open while the item is
        // deleted.
        MenuBoard board;
        QGraphicsView view(&board.scene);
        view.resize(800, 600);
        view.setSceneRect(0, 0, 780, 580);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The gizmo is hidden so the right-click at (50, 40) lands on the image, which covers (0,
        // 0) to (100, 80).
        board.scene.selectionGizmo()->hide();
        QPointer<ImageItem> image(board.image);
        bool chose = false;
        QTimer chooser;
        chooser.setInterval(10);
        // Runs inside the open menu's loop. It deletes the image, then triggers Lock from the
        // still-open menu and closes it.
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
        // chose shows that a menu with a Lock entry actually opened, so the image menu was shown
        // before the image went.
        QVERIFY(chose);
        QVERIFY(!image);
    }

    // The dispatcher hands a PDF document its own menu.
    void pdfGetsItsOwnMenu()
    {
        // A PDF gets a menu of only its two entries, and the right-click selects it.
        MenuBoard board;
        QGraphicsView view(&board.scene);
        // The larger view keeps the PDF at (600, 600) inside the visible scene rect.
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
        // Each row lists the files present, the current name and the expected next path. The rows
        // cover padding kept and outgrown, a first version, the first match winning, dotted names,
        // folders, and skipping over names already taken.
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
        // A trailing slash on the current path is dropped from the result.
        QTest::newRow("folder with a trailing slash") << QStringList { "proj_v1/" } << "proj_v1/"
                                                      << "proj_v2";
        QTest::newRow("dotted folder") << QStringList { "my.proj/" } << "my.proj"
                                       << "my.proj_v001";
        QTest::newRow("next ones taken") << QStringList { "plan_v1.Vesk", "plan_v2.Vesk", "plan_v3.Vesk" }
                                         << "plan_v1.Vesk"
                                         << "plan_v4.Vesk";
        QTest::newRow("first version taken") << QStringList { "plan.Vesk", "plan_v001.Vesk" } << "plan.Vesk"
                                             << "plan_v002.Vesk";
        // A folder holding the next name also counts as taken, so v2 is skipped.
        QTest::newRow("a folder in the way") << QStringList { "plan_v1.Vesk", "plan_v2.Vesk/" } << "plan_v1.Vesk"
                                             << "plan_v3.Vesk";
        // Twenty nines exceed what a 64-bit integer holds, yet the result still goes up by one, to
        // twenty-one digits.
        QTest::newRow("a number too long for any integer")
            << QStringList { "plan_v99999999999999999999.Vesk" } << "plan_v99999999999999999999.Vesk"
            << "plan_v100000000000000000000.Vesk";
    }

    void versionUpPath()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, current);
        QFETCH(QString, expected);
        // Each row gets a fresh temporary folder, so taken names never carry over between rows.
        QTemporaryDir dir;
        // Names ending in "/" become folders; the rest become files holding "old".
        for (const QString &name : std::as_const(existing)) {
            if (name.endsWith(QLatin1Char('/')))
                QVERIFY(QDir(dir.path()).mkpath(name));
            else
                QVERIFY(Fixture::writeFile(dir.filePath(name), QByteArray("old")));
        }
        // The call only works out a path. The loop below checks that every file still holds "old".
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
        // With no host, the save commands report failure. Open and load change nothing, so the
        // board stays modified with no file path.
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
