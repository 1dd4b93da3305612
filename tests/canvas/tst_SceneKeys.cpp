// SPDX-License-Identifier: MIT
// The board's keyboard map, driven through the view as a user's keys arrive:
// what each key does in which state, and whether it is taken, passed on to
// the window, or left to the view's own scrolling.
#include "ItemCount.h"
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "comments/CommentManager.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"

#include <QKeyEvent>
#include <QScrollBar>
#include <QSignalSpy>

#include <algorithm>
#include <iterator>
#include <memory>

namespace {

// The window around the view: records the keys that reach it, as the main
// window's keyPressEvent would receive them.
class KeyRecorder : public QWidget
{
public:
    // Key codes of the presses that reach the window, with modifier keys left out. An empty list
    // means the view kept the key.
    QList<int> keys;

protected:
    // Modifier keys are not recorded, because QTest::keyClick with modifiers also sends presses of
    // the modifier keys themselves. Accepting stops the event here.
    void keyPressEvent(QKeyEvent *event) override
    {
        static const int modifierKeys[] = { Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta };
        if (std::find(std::begin(modifierKeys), std::end(modifierKeys), event->key()) == std::end(modifierKeys))
            keys.append(event->key());
        event->accept();
    }
};

} // namespace

// The view sits in a KeyRecorder, so a key the view does not accept travels up to the window and
// is recorded there; scroll bar changes show the view's own scrolling.
class TestSceneKeys : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestUndoStack> m_stack;
    std::unique_ptr<KeyRecorder> m_window;
    // The scene and the view are children of m_window and are deleted with it; these are plain
    // pointers to them.
    CanvasScene *m_scene = nullptr;
    CanvasView *m_view = nullptr;
    // The board of every case: two images joined by a link, and a note.
    ImageItem *m_a = nullptr;
    // Both images are 200 x 150, so their link joins two items the map can link, align or pack.
    ImageItem *m_b = nullptr;
    NoteItem *m_note = nullptr;
    LinkItem *m_link = nullptr;

    // The picture is sized to the rect and placed at its top-left corner. It is not selected, so
    // each test chooses its own selection.
    ImageItem *addImage(const QRectF &rect)
    {
        auto *image = new ImageItem(QPixmap(rect.size().toSize()));
        image->setPos(rect.topLeft());
        m_scene->addItem(image);
        return image;
    }

    // The names come from keyMap's state column. "none", or any unknown name, leaves the board as
    // init built it. "editing" also checks that the note has focus.
    void setState(const QString &state)
    {
        if (state == QLatin1String("A")) {
            m_a->setSelected(true);
        } else if (state == QLatin1String("AB")) {
            m_a->setSelected(true);
            m_b->setSelected(true);
        } else if (state == QLatin1String("note")) {
            m_note->setSelected(true);
        } else if (state == QLatin1String("image and note")) {
            m_a->setSelected(true);
            m_note->setSelected(true);
        } else if (state == QLatin1String("link")) {
            m_link->setSelected(true);
        } else if (state == QLatin1String("editing")) {
            m_note->enterEditMode();
            QCOMPARE(m_scene->focusItem(), m_note);
        } else if (state == QLatin1String("draw")) {
            m_scene->setDrawMode(true);
        }
    }

    // Keys go to the view, not the scene, so the view decides whether a key is taken, passed on to
    // the window or used for scrolling.
    void press(int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(m_view, &event);
    }
    void releaseKey(int key, Qt::KeyboardModifiers modifiers)
    {
        QKeyEvent event(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(m_view, &event);
    }

private Q_SLOTS:
    // The view fills an 800 x 600 window, which must be active before the view takes focus, or the
    // key events would find no focus item.
    void init()
    {
        m_stack = std::make_unique<TestUndoStack>();
        m_window = std::make_unique<KeyRecorder>();
        m_window->resize(800, 600);
        m_scene = new CanvasScene(m_window.get());
        m_view = new CanvasView(m_window.get());
        m_view->setGeometry(0, 0, 800, 600);
        m_view->setCanvasScene(m_scene);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_view->setFocus();

        m_a = addImage(QRectF(0, 0, 200, 150));
        m_b = addImage(QRectF(400, 100, 200, 150));
        m_note = new NoteItem(QStringLiteral("note"));
        m_note->setPos(0, 400);
        m_scene->addItem(m_note);
        // The note's signals are connected here because it is added by hand and not through the
        // scene's own note creation.
        m_scene->connectNoteSignals(m_note);
        m_link = new LinkItem(m_a, m_b);
        m_scene->addItem(m_link);
        m_link->setLineWidth(3.0);
    }

    void cleanup()
    {
        // Deleting the window deletes the scene and the view, so their pointers are cleared right
        // after.
        m_window.reset();
        m_scene = nullptr;
        m_view = nullptr;
        m_stack.reset();
    }

    // fired lists the effects in the fixed order keyMap collects them, joined by ", ", and is
    // empty when nothing happens. outcome is taken, passed or scrolled. Modifiers are stored as
    // int so they fit a data column.
    void keyMap_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("fired");
        QTest::addColumn<QString>("outcome");

        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        const int alt = Qt::AltModifier;
        const int shift = Qt::ShiftModifier;
        const auto row
            = [](const char *name, int key, int modifiers, const char *state, const char *fired, const char *outcome) {
                  QTest::newRow(name) << key << modifiers << QString::fromLatin1(state) << QString::fromLatin1(fired)
                                      << QString::fromLatin1(outcome);
              };

        // C holds the crop key and shows previews, yet the key still reaches the window.
        row("C shows the crop boxes, then goes on", Qt::Key_C, none, "A", "crop key", "passed");
        // The shortcut list's length depends on the state: 12 with nothing selected, 16 with an
        // image and 7 in draw mode. Shift does not stop the backtick.
        row("backtick, nothing selected", Qt::Key_QuoteLeft, none, "none", "shortcuts:12", "taken");
        row("backtick with an image", Qt::Key_QuoteLeft, shift, "A", "shortcuts:16", "taken");
        row("backtick in draw mode", Qt::Key_QuoteLeft, none, "draw", "shortcuts:7", "taken");
        row("Ctrl+Shift+G with nothing to ungroup", Qt::Key_G, ctrl | shift, "AB", "", "taken");
        row("Delete", Qt::Key_Delete, none, "A", "undo:Delete Items", "taken");
        row("Backspace with Ctrl", Qt::Key_Backspace, ctrl, "AB", "undo:Delete Items", "taken");
        // Alt+L and Ctrl+Alt+L both make a parent link; Ctrl+L and Ctrl+Shift+L both lock; plain L
        // makes a hub link.
        row("Alt+L parent link", Qt::Key_L, alt, "AB", "undo:Link Transformation, notify:Parent Link Created", "taken");
        row("Ctrl+Alt+L is a parent link", Qt::Key_L, ctrl | alt, "AB",
            "undo:Link Transformation, notify:Parent Link Created", "taken");
        row("Ctrl+L locks", Qt::Key_L, ctrl, "A", "undo:Lock Items", "taken");
        row("Ctrl+Shift+L locks too", Qt::Key_L, ctrl | shift, "A", "undo:Lock Items", "taken");
        row("L hub link", Qt::Key_L, none, "AB", "undo:Link Assets, notify:Hub Link Created", "taken");
        // With one item, L and Shift+L link nothing and send no notice, but the key is still
        // taken.
        row("Shift+L with one item links nothing and says nothing", Qt::Key_L, shift, "A", "", "taken");
        row("L with one item says nothing", Qt::Key_L, none, "A", "", "taken");
        row("U with nothing attached", Qt::Key_U, none, "AB", "", "taken");
        // Plain U is taken even with nothing attached, while Shift+U goes on to the window.
        row("Shift+U is not the map's", Qt::Key_U, shift, "AB", "", "passed");
        row("Alt+T smoothing", Qt::Key_T, alt, "A", "smoothing", "taken");
        row("Ctrl+D draw mode", Qt::Key_D, ctrl, "none", "draw on", "taken");
        row("Ctrl+D while a note is edited", Qt::Key_D, ctrl, "editing", "draw on", "taken");
        row("Ctrl+G group", Qt::Key_G, ctrl, "AB", "undo:Group Items, notify:Group Created", "taken");
        row("Ctrl+N note", Qt::Key_N, ctrl, "none", "undo:Create Note", "taken");
        row("Ctrl+Alt+Shift+C crop mode", Qt::Key_C, ctrl | alt | shift, "A", "crop key, crop mode", "taken");
        row("Alt+C comment", Qt::Key_C, alt, "none", "crop key, undo:Add Comment", "taken");
        // The bracket keys step the selected link's width by 0.5: 3 becomes 3.5. With no link they
        // do nothing but are still taken.
        row("] on a link", Qt::Key_BracketRight, none, "link", "width 3.5", "taken");
        row("[ without a link", Qt::Key_BracketLeft, ctrl, "none", "", "taken");
        row("Alt+O optimize", Qt::Key_O, alt, "A", "undo:Optimize Scale", "taken");
        row("Alt+Shift+O packs", Qt::Key_O, alt | shift, "AB", "undo:Pack Items", "taken");
        row("Alt+P packs", Qt::Key_P, alt, "AB", "undo:Pack Items", "taken");
        // Ctrl+Alt+P is not a pack and reaches the window, unlike Alt+P.
        row("Ctrl+Alt+P is no pack", Qt::Key_P, ctrl | alt, "AB", "", "passed");
        row("X on a link", Qt::Key_X, none, "link", "undo:Reverse Links", "taken");
        row("X on two linked items", Qt::Key_X, none, "AB", "undo:Reverse Links", "taken");
        // X is passed on when there is nothing to reverse, unlike L and U, which are taken even
        // when they do nothing.
        row("X with nothing to reverse", Qt::Key_X, none, "A", "", "passed");
        row("Return edits the note", Qt::Key_Return, none, "note", "edit", "taken");
        row("keypad Enter edits the note", Qt::Key_Enter, Qt::KeypadModifier, "note", "edit", "taken");
        row("Return without a note", Qt::Key_Return, none, "A", "", "passed");
        row("Shift+Return", Qt::Key_Return, shift, "note", "", "passed");
        row("Ctrl+Left aligns", Qt::Key_Left, ctrl, "AB", "undo:Align Overlap", "taken");
        // The arrow rows need more than one item; Ctrl+Left with one image, or Alt+Left, falls
        // through to the view's scrolling.
        row("Ctrl+Left with one item", Qt::Key_Left, ctrl, "A", "", "scrolled");
        row("Shift+Down stacks", Qt::Key_Down, shift, "AB", "undo:Stack Vertical", "taken");
        row("Ctrl+Shift+Right distributes", Qt::Key_Right, ctrl | shift, "AB", "undo:Breathing Distribute (H)",
            "taken");
        row("Ctrl+Alt+Shift+Up normalises", Qt::Key_Up, ctrl | alt | shift, "AB", "undo:Normalize Size", "taken");
        row("Alt+Left matches no arrow row", Qt::Key_Left, alt, "AB", "", "scrolled");
        row("an unmapped key", Qt::Key_Z, none, "none", "", "passed");
    }

    // The state is read before the press and the changes after it are joined into one string,
    // compared with fired. The view's answer is then classed as passed, scrolled or taken.
    void keyMap()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, state);
        QFETCH(QString, fired);
        QFETCH(QString, outcome);

        setState(state);
        QSignalSpy notifications(m_scene, &CanvasScene::notificationRequested);
        QSignalSpy shortcuts(m_scene, &CanvasScene::shortcutHelperRequested);
        const int undoBefore = m_stack->count();
        const bool drawBefore = m_scene->isDrawMode();
        const bool cropModeBefore = m_a->isCropMode();
        const bool smoothBefore = m_a->isSmoothSampling();
        const double widthBefore = m_link->lineWidth();
        const bool editingBefore = m_note->isEditing();
        const int hBefore = m_view->horizontalScrollBar()->value();
        const int vBefore = m_view->verticalScrollBar()->value();

        // No release is sent yet, so a held C is still seen as held when the effects are read.
        press(key, Qt::KeyboardModifiers(modifiers));

        QStringList effects;
        if (m_scene->isCropKeyHeld())
            effects << QStringLiteral("crop key");
        if (m_a->isCropMode() != cropModeBefore)
            effects << QStringLiteral("crop mode");
        // Only the steps this press pushed are named, counted from undoBefore.
        for (int i = undoBefore; i < m_stack->count(); ++i)
            effects << QStringLiteral("undo:") + m_stack->text(i);
        for (const QList<QVariant> &signal : std::as_const(notifications))
            effects << QStringLiteral("notify:") + signal.first().toString();
        for (const QList<QVariant> &signal : std::as_const(shortcuts))
            effects << QStringLiteral("shortcuts:") + QString::number(signal.first().toStringList().size());
        if (m_scene->isDrawMode() != drawBefore)
            effects << (m_scene->isDrawMode() ? QStringLiteral("draw on") : QStringLiteral("draw off"));
        if (m_a->isSmoothSampling() != smoothBefore)
            effects << QStringLiteral("smoothing");
        if (m_link->lineWidth() != widthBefore)
            effects << QStringLiteral("width ") + QString::number(m_link->lineWidth());
        if (m_note->isEditing() != editingBefore)
            effects << QStringLiteral("edit");
        QCOMPARE(effects.join(QStringLiteral(", ")), fired);

        QString seen = QStringLiteral("taken");
        // Passed wins over scrolled: the window's record is checked first.
        if (!m_window->keys.isEmpty())
            seen = QStringLiteral("passed");
        else if (m_view->horizontalScrollBar()->value() != hBefore || m_view->verticalScrollBar()->value() != vBefore)
            seen = QStringLiteral("scrolled");
        QCOMPARE(seen, outcome);
        releaseKey(key, Qt::KeyboardModifiers(modifiers));
        // Releasing the key must clear the crop key in every row.
        QVERIFY(!m_scene->isCropKeyHeld());
    }

    // While a note is being edited, unmodified board keys type into it instead of acting on the
    // board.
    void editingNoteTypesTheBoardKeys()
    {
        m_a->setSelected(true);
        // The note is emptied first, so the typed text can be compared whole.
        m_note->setPlainText(QString());
        m_note->enterEditMode();
        QCOMPARE(m_scene->focusItem(), m_note);
        const int undoBefore = m_stack->count();

        for (int key : { Qt::Key_L, Qt::Key_U, Qt::Key_X, Qt::Key_C, Qt::Key_BracketLeft, Qt::Key_BracketRight }) {
            QTest::keyClick(m_view, Qt::Key(key));
            QVERIFY(!m_scene->isCropKeyHeld());
        }
        QTest::keyClick(m_view, Qt::Key_QuoteLeft);
        // C typed into the note neither held the crop key nor cropped the selected image.
        QCOMPARE(m_note->toPlainText(), QStringLiteral("luxc[]`"));
        QTest::keyClick(m_view, Qt::Key_Backspace);
        QTest::keyClick(m_view, Qt::Key_Home);
        QTest::keyClick(m_view, Qt::Key_Delete);
        // Backspace drops the backtick, Home goes to the start and Delete drops the l: "luxc[]`"
        // becomes "uxc[]".
        QCOMPARE(m_note->toPlainText(), QStringLiteral("uxc[]"));
        QTest::keyClick(m_view, Qt::Key_Return);
        // Return adds a line break, giving 6 characters, and editing goes on.
        QCOMPARE(m_note->toPlainText().size(), 6);
        QVERIFY(m_note->isEditing());
        QCOMPARE(m_stack->count(), undoBefore);
        QVERIFY(m_a->scene()); // Delete removed a letter, not the selected image
        QCOMPARE(countOfType(m_scene, ItemType::Link), 1);

        // Keys with Ctrl or Alt still reach the map.
        QTest::keyClick(m_view, Qt::Key_D, Qt::ControlModifier);
        QVERIFY(m_scene->isDrawMode());
    }

    // The backtick's list depends on the selection; each call reads the list of the newest signal.
    void shortcutLists()
    {
        QSignalSpy lists(m_scene, &CanvasScene::shortcutHelperRequested);
        const auto shown = [&]() {
            QTest::keyClick(m_view, Qt::Key_QuoteLeft);
            return lists.takeLast().first().toStringList();
        };

        const QStringList empty = shown();
        QCOMPARE(empty.size(), 12);
        QCOMPARE(empty.first(), QStringLiteral("LMB: Select / Move"));
        QCOMPARE(empty.last(), QStringLiteral("Ctrl + D: Draw Mode"));

        m_note->setSelected(true);
        const QStringList note = shown();
        // A selected note gives 13 entries; "Enter: Edit Text" is the second last.
        QCOMPARE(note.size(), 13);
        QCOMPARE(note.first(), QStringLiteral("Q / W / E / R: Tools"));
        QCOMPARE(note.at(10), QStringLiteral("Ctrl + Shift + Arrows: Distribute"));
        QCOMPARE(note.at(11), QStringLiteral("Enter: Edit Text"));
        QCOMPARE(note.last(), QStringLiteral("Ctrl + Alt + Arrows: Normalize Size"));

        m_a->setSelected(true);
        const QStringList mixed = shown();
        // A note together with an image gives 16 entries: the crop and opacity lines come in and
        // the note's editing line goes.
        QCOMPARE(mixed.size(), 16);
        QVERIFY(!mixed.contains(QStringLiteral("Enter: Edit Text")));
        QCOMPARE(mixed.mid(11, 4),
            (QStringList { "Ctrl + Alt + Shift + C: Toggle Crop", "Hold C: Show Crop Box",
                "Shift + C + Click: Reset Crop", "Ctrl + Alt + Shift + Drag: Opacity" }));

        m_scene->clearSelection();
        m_scene->setDrawMode(true);
        // In draw mode the list is read straight from shortcutList(), with no key pressed.
        QCOMPARE(m_scene->shortcutList(),
            (QStringList { "Q: Exit Draw Mode", "D: Pencil Tool", "E: Eraser Tool", "A: Arrow Tool", "I: Color Picker",
                "[ / ]: Brush Size", "Shift + [ / ]: Smoothness" }));
    }

    // The width moves in steps of 0.5 and stays within 1.0 to 200.0. 199.8 plus 0.5 is held at 200
    // and stays there; 1.2 minus 0.5 is held at 1.0; 3.0 goes to 2.5 and then 2.0.
    void linkWidthStaysWithinBounds_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<double>("first");
        QTest::addColumn<double>("second");
        QTest::newRow("up to the top") << 199.8 << int(Qt::Key_BracketRight) << 200.0 << 200.0;
        QTest::newRow("down to the floor") << 1.2 << int(Qt::Key_BracketLeft) << 1.0 << 1.0;
        QTest::newRow("half steps") << 3.0 << int(Qt::Key_BracketLeft) << 2.5 << 2.0;
    }

    void linkWidthStaysWithinBounds()
    {
        QFETCH(double, start);
        QFETCH(int, key);
        QFETCH(double, first);
        QFETCH(double, second);
        m_link->setLineWidth(start);
        // An image is selected too, yet the brackets still change the link, and no undo step is
        // pushed for the width.
        m_link->setSelected(true);
        m_a->setSelected(true);
        QTest::keyClick(m_view, Qt::Key(key));
        QCOMPARE(m_link->lineWidth(), first);
        QTest::keyClick(m_view, Qt::Key(key));
        QCOMPARE(m_link->lineWidth(), second);
        QCOMPARE(m_stack->count(), 0);
    }

    void lockRule()
    {
        // A drawing has no lock and counts as unlocked: with it the toggle locks.
        auto *drawing = new DrawingItem();
        drawing->setFlag(QGraphicsItem::ItemIsSelectable, true);
        drawing->addPoint(QPointF(0, 0));
        drawing->addPoint(QPointF(50, 50));
        m_scene->addItem(drawing);
        m_a->setSelected(true);
        m_note->setSelected(true);
        drawing->setSelected(true);
        QTest::keyClick(m_view, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Lock Items"));
        QVERIFY(m_a->isLocked());
        QVERIFY(m_note->isLocked());
        // A locked item cannot be selected, so the map can only lock; undo unlocks.
        QVERIFY(!m_a->isSelected());
        // Only the drawing is left selected after the lock.
        QCOMPARE(m_scene->selectedItems(), QList<QGraphicsItem *> { drawing });
        m_stack->undo();
        QVERIFY(!m_a->isLocked());
        QVERIFY(!m_note->isLocked());

        // Nothing selected: taken, nothing happens.
        m_scene->clearSelection();
        // Ctrl+L with nothing selected pushes no step and does not reach the window.
        QTest::keyClick(m_view, Qt::Key_L, Qt::ControlModifier);
        QCOMPARE(m_stack->count(), 1);
        QVERIFY(m_window->keys.isEmpty());

        // Without an undo stack the state changes directly.
        setGlobalUndoStack(nullptr);
        m_b->setSelected(true);
        QTest::keyClick(m_view, Qt::Key_L, Qt::ControlModifier);
        QVERIFY(m_b->isLocked());
        QCOMPARE(m_stack->count(), 1);
    }

    // Ctrl+Shift+G takes selected members out of their group, and dissolves a selected group.
    void ungroupOrExtract()
    {
        auto *group = new GroupItem();
        m_scene->addItem(group);
        // The group's bounds are updated after both images join it.
        group->addItem(m_a);
        group->addItem(m_b);
        group->updateBounds();

        // Members without their group: taken out of it.
        m_a->setSelected(true);
        QTest::keyClick(m_view, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_a->parentItem(), nullptr);
        QCOMPARE(m_b->parentItem(), group);

        // The group itself: dissolved.
        m_scene->clearSelection();
        group->setSelected(true);
        QTest::keyClick(m_view, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(m_b->parentItem(), nullptr);
        QCOMPARE(countOfType(m_scene, ItemType::Group), 0);
    }

    void chainLinksAndReversal()
    {
        // A third image, so that Shift+L can chain three selected items.
        auto *c = addImage(QRectF(800, 0, 100, 100));
        m_a->setSelected(true);
        m_b->setSelected(true);
        c->setSelected(true);
        QSignalSpy notifications(m_scene, &CanvasScene::notificationRequested);
        QTest::keyClick(m_view, Qt::Key_L, Qt::ShiftModifier);
        // The board already had one link; with the chain it has three in all.
        QCOMPARE(countOfType(m_scene, ItemType::Link), 3);
        QCOMPARE(notifications.takeFirst().first().toString(), QStringLiteral("Chain Link Created"));

        // X reverses the links among the selected items, the old one included.
        m_scene->clearSelection();
        m_a->setSelected(true);
        m_b->setSelected(true);
        // X reverses the link between the two selected items, including the link made in init.
        QTest::keyClick(m_view, Qt::Key_X);
        QCOMPARE(m_link->startItem(), m_b);
        QCOMPARE(m_link->endItem(), m_a);
        m_stack->undo();
        QCOMPARE(m_link->startItem(), m_a);
    }

    // Crop keys held down: auto-repeat events must not toggle again or add further comments.
    void heldCropKeys()
    {
        m_a->setSelected(true);
        // The toggle acts once per press, not on the key's repeats.
        const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
        press(Qt::Key_C, chord);
        QVERIFY(m_a->isCropMode());
        for (int i = 0; i < 3; ++i) {
            // Auto-repeat sends release and press pairs, both marked as repeats. Each repeated
            // press is accepted but does not switch crop mode back off.
            QKeyEvent up(QEvent::KeyRelease, Qt::Key_C, chord, QString(), true);
            QApplication::sendEvent(m_view, &up);
            QKeyEvent down(QEvent::KeyPress, Qt::Key_C, chord, QString(), true);
            QApplication::sendEvent(m_view, &down);
            QVERIFY(down.isAccepted());
        }
        QVERIFY(m_a->isCropMode());
        QVERIFY(m_scene->isCropKeyHeld());
        // Only the real release ends the hold and takes the preview away.
        releaseKey(Qt::Key_C, chord);
        QVERIFY(!m_scene->isCropKeyHeld());
        QVERIFY(!m_a->isCropPreview());

        // Alt+C makes one comment at the last pointer position, however long it is held.
        QCOMPARE(m_scene->commentManager()->allComments().size(), 0);
        press(Qt::Key_C, Qt::AltModifier);
        QVERIFY(m_a->isCropPreview());
        // A repeated Alt+C still shows the preview but adds no second comment.
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_C, Qt::AltModifier, QString(), true);
        QApplication::sendEvent(m_view, &repeat);
        QCOMPARE(m_scene->commentManager()->allComments().size(), 1);
        // The comment is placed at the scene's last pointer position.
        QCOMPARE(m_scene->commentManager()->allComments().first()->position, m_scene->lastMousePos());
        releaseKey(Qt::Key_C, Qt::AltModifier);
        QVERIFY(!m_a->isCropPreview());
    }
};

VESK_TEST_MAIN(TestSceneKeys)
#include "tst_SceneKeys.moc"
