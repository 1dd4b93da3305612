// SPDX-License-Identifier: MIT
// The board's keyboard map. The view takes its own keys first (tools, paste)
// and hands the rest here; what this map leaves goes on to the focused item
// (a note being edited) or stays unaccepted, so that the view's standard
// handling and then the main window may use it. The map is a table of rows
// tried in a fixed order (SceneKeyMap below); a row either takes the key,
// hands it to the focused item, or lets the next rows try it.

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/KeyTable.h"
#include "canvas/LockCommand.h"
#include "canvas/ReverseLinksCommand.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "platform/Logging.h"

#include <QDebug>
#include <QKeyEvent>

#include <algorithm>

namespace SceneKeys {

bool isLocked(const QGraphicsItem *item)
{
    // Only images, notes and groups have a lock; every other item type reports unlocked. The item
    // must not be null.
    switch (item->type()) {
    case ItemType::Image:
        return static_cast<const ImageItem *>(item)->isLocked();
    case ItemType::Note:
        return static_cast<const NoteItem *>(item)->isLocked();
    case ItemType::Group:
        return static_cast<const GroupItem *>(item)->isLocked();
    default:
        return false;
    }
}

} // namespace SceneKeys

QStringList CanvasScene::shortcutList() const
{
    // Three lists: one for draw mode, one for an empty selection (the gizmo does not count), and
    // one for a selection with extras that depend on what is selected.
    if (m_drawMode) {
        return { QStringLiteral("Q: Exit Draw Mode"), QStringLiteral("D: Pencil Tool"),
            QStringLiteral("E: Eraser Tool"), QStringLiteral("A: Arrow Tool"), QStringLiteral("I: Color Picker"),
            QStringLiteral("[ / ]: Brush Size"), QStringLiteral("Shift + [ / ]: Smoothness") };
    }

    QList<QGraphicsItem *> selection = selectedItems();
    selection.removeAll(m_gizmo);
    if (selection.isEmpty()) {
        return { QStringLiteral("LMB: Select / Move"), QStringLiteral("LMB + Drag: Box Select"),
            QStringLiteral("MMB: Pan (Canvas)"), QStringLiteral("RMB + Drag: Pan (Window)"),
            QStringLiteral("Wheel: Zoom"), QStringLiteral("Q: Select Mode"), QStringLiteral("W: Move Mode"),
            QStringLiteral("E: Scale Mode"), QStringLiteral("R: Rotate Mode"), QStringLiteral("Ctrl + N: New Note"),
            QStringLiteral("Ctrl + V: Paste / Import"), QStringLiteral("Ctrl + D: Draw Mode") };
    }

    QStringList lines { QStringLiteral("Q / W / E / R: Tools"), QStringLiteral("Delete: Remove Item"),
        QStringLiteral("Ctrl + G / Shift + G: Group / Ungroup"), QStringLiteral("L / Shift + L: Arrow / Chain Link"),
        QStringLiteral("Alt + L / U: Parent Link / Unlink"), QStringLiteral("Alt + P: Pack Items (Grid)"),
        QStringLiteral("Alt + T: Toggle Smoothing"), QStringLiteral("X: Reverse Link Direction"),
        QStringLiteral("Ctrl + Arrows: Align"), QStringLiteral("Shift + Arrows: Stack"),
        QStringLiteral("Ctrl + Shift + Arrows: Distribute") };
    const auto hasType = [&selection](int type) {
        return std::any_of(
            selection.cbegin(), selection.cend(), [type](const QGraphicsItem *item) { return item->type() == type; });
    };
    if (hasType(ItemType::Image)) {
        lines << QStringLiteral("Ctrl + Alt + Shift + C: Toggle Crop") << QStringLiteral("Hold C: Show Crop Box")
              << QStringLiteral("Shift + C + Click: Reset Crop")
              << QStringLiteral("Ctrl + Alt + Shift + Drag: Opacity");
    }
    // "Enter: Edit Text" is listed only when the whole selection is a single note, matching
    // editSelectedNote.
    if (hasType(ItemType::Note) && selection.size() == 1)
        lines << QStringLiteral("Enter: Edit Text");
    // The normalize line is always appended last, whatever the selection holds.
    lines << QStringLiteral("Ctrl + Alt + Arrows: Normalize Size");
    return lines;
}

void CanvasScene::releaseCropKey()
{
    // Ends the held-C preview. Only images still selected are turned back; the gizmo, hidden when
    // the preview began, is refreshed when there is a selection.
    m_cropKeyHeld = false;
    const QList<QGraphicsItem *> selected = selectedItems();
    if (!selected.isEmpty())
        updateSelectionGizmo();
    for (QGraphicsItem *item : selected) {
        if (item->type() == ItemType::Image)
            static_cast<ImageItem *>(item)->setCropPreview(false);
    }
}

void CanvasScene::toggleLockSelection()
{
    QList<QGraphicsItem *> selection = selectedItems();
    selection.removeAll(m_gizmo);
    if (selection.isEmpty())
        return;
    // Lock unless every item is locked already; kinds without a lock count
    // as unlocked.
    const bool lock = std::any_of(
        selection.cbegin(), selection.cend(), [](const QGraphicsItem *item) { return !SceneKeys::isLocked(item); });
    pushOrApply(new LockCommand(selection, lock));
}

void CanvasScene::stepLinkWidth(double step)
{
    const QList<QGraphicsItem *> selection = selectedItems();
    for (QGraphicsItem *item : selection) {
        if (item->type() != ItemType::Link)
            continue;
        auto *link = static_cast<LinkItem *>(item);
        // The new width is kept between 1 and 200, so a width of 1.2 stepped by -0.5 becomes 1.
        // The change is applied directly, not through the undo stack.
        link->setLineWidth(std::clamp(link->lineWidth() + step, 1.0, 200.0));
    }
}

bool CanvasScene::reverseSelectedLinks()
{
    QList<QGraphicsItem *> selection = selectedItems();
    selection.removeAll(m_gizmo);
    QList<LinkItem *> links;
    for (QGraphicsItem *item : std::as_const(selection)) {
        if (item->type() == ItemType::Link)
            links.append(static_cast<LinkItem *>(item));
    }
    // Selecting two linked items reverses the links between them.
    const QList<QGraphicsItem *> all = items();
    for (QGraphicsItem *item : all) {
        if (item->type() != ItemType::Link)
            continue;
        auto *link = static_cast<LinkItem *>(item);
        // A link that is selected and also joins two selected items is reversed only once.
        if (links.contains(link))
            continue;
        const QGraphicsItem *start = link->startItem();
        const QGraphicsItem *end = link->endItem();
        if (start && end && start->isSelected() && end->isSelected())
            links.append(link);
    }
    // False when nothing qualifies, so the X key can pass on.
    if (links.isEmpty())
        return false;
    pushOrApply(new ReverseLinksCommand(links));
    return true;
}

// The keyboard map: one row a line, tried from the top. A row's action
// either takes the key, hands it to the standard scene handling (the focus
// item, a note being edited) or lets the rows below try it.
class SceneKeyMap
{
public:
    using Keys = KeyTable<CanvasScene>;
    using Outcome = Keys::Outcome;
    using Modifiers = Keys::Modifiers;

    // Row order decides meaning. The first row sends any key without Ctrl or Alt to a note being
    // edited, so typing L, X or C edits text, while Ctrl or Alt chords still reach the rows below.
    static Outcome press(CanvasScene &scene, QKeyEvent *event)
    {
        constexpr Qt::KeyboardModifiers Ctrl = Qt::ControlModifier;
        constexpr Qt::KeyboardModifiers Alt = Qt::AltModifier;
        constexpr Qt::KeyboardModifiers Shift = Qt::ShiftModifier;
        // The keypad's Enter always carries the keypad flag; it is no modifier here.
        constexpr Qt::KeyboardModifiers AnyButKeypad
            = Qt::KeyboardModifiers(Qt::KeyboardModifierMask) & ~Qt::KeyboardModifiers(Qt::KeypadModifier);
        using M = Modifiers;
        // Key O appears twice: the exact Alt+O row runs optimizeScale first, and other Alt+O
        // chords without Ctrl fall to pack. The exact Ctrl+Shift+G row comes before the Ctrl+G
        // row.
        static const Keys::Row rows[] = {
            // { keys }, modifiers, condition (null: always), action
            { { Keys::AnyKey }, M::without(Ctrl | Alt), &editingNote, &toFocusItem },
            { { Qt::Key_C }, M::any(), nullptr, &showCropPreview },
            { { Qt::Key_QuoteLeft }, M::any(), nullptr, &listShortcuts },
            { { Qt::Key_G }, M::exactly(Ctrl | Shift), nullptr, &extractOrUngroup },
            { { Qt::Key_Delete, Qt::Key_Backspace }, M::any(), &editingNote, &toFocusItem },
            { { Qt::Key_Delete, Qt::Key_Backspace }, M::any(), nullptr, &deleteSelection },
            { { Qt::Key_L }, M::with(Alt), nullptr, &parentLink },
            { { Qt::Key_L }, M::with(Ctrl), nullptr, &toggleLock },
            { { Qt::Key_L }, M::none(), nullptr, &hubLink },
            { { Qt::Key_L }, M::exactly(Shift), nullptr, &chainLink },
            { { Qt::Key_U }, M::none(), nullptr, &unlinkParent },
            { { Qt::Key_T }, M::with(Alt), nullptr, &toggleSmoothing },
            { { Qt::Key_D }, M::with(Ctrl), nullptr, &toggleDrawMode },
            { { Qt::Key_G }, M::with(Ctrl), nullptr, &groupOrUngroup },
            { { Qt::Key_N }, M::with(Ctrl), nullptr, &newNote },
            { { Qt::Key_C }, M::with(Ctrl | Alt | Shift), nullptr, &toggleCropMode },
            { { Qt::Key_C }, M::with(Alt), nullptr, &commentAtPointer },
            { { Qt::Key_BracketLeft, Qt::Key_BracketRight }, M::any(), nullptr, &stepLinkWidth },
            { { Qt::Key_O }, M::exactly(Alt), nullptr, &optimizeScale },
            { { Qt::Key_X }, M::none(), nullptr, &reverseLinks },
            { { Qt::Key_Return, Qt::Key_Enter }, M::without(AnyButKeypad), nullptr, &editSelectedNote },
            { Arrows, M::with(Ctrl | Alt | Shift), nullptr, &normalize },
            { Arrows, M::with(Ctrl | Shift).butNot(Alt), nullptr, &distribute },
            { Arrows, M::with(Ctrl).butNot(Shift | Alt), nullptr, &align },
            { Arrows, M::with(Shift).butNot(Ctrl | Alt), nullptr, &stack },
            { { Qt::Key_P, Qt::Key_O }, M::with(Alt).butNot(Ctrl), nullptr, &pack },
        };
        return Keys::run(rows, scene, event);
    }

private:
    // Key codes shared by the four arrange rows.
    static constexpr std::array<int, 4> Arrows { Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down };

    // Held C repeats its press; the crop preview, the crop toggle and the
    // comment act once per press.
    static bool isFirstPress(const QKeyEvent *event) { return !event->isAutoRepeat(); }

    // The selection without the gizmo, for actions that count or inspect items.
    static QList<QGraphicsItem *> selection(const CanvasScene &scene)
    {
        QList<QGraphicsItem *> items = scene.selectedItems();
        items.removeAll(scene.m_gizmo);
        return items;
    }

    // Calls apply on each selected item of type ItemKind. apply is a plain function pointer, so
    // only lambdas without captures can be passed.
    template <typename Item, int ItemKind> static void forEachSelected(const CanvasScene &scene, void (*apply)(Item *))
    {
        const QList<QGraphicsItem *> selected = scene.selectedItems();
        for (QGraphicsItem *item : selected) {
            if (item->type() == ItemKind)
                apply(static_cast<Item *>(item));
        }
    }

    // True while the focus item is a note in text editing.
    static bool editingNote(const CanvasScene &scene) { return CanvasScene::isEditingNote(scene.focusItem()); }

    // Standard sends the key to the base scene handling, which delivers it to the focus item.
    static Outcome toFocusItem(CanvasScene &, QKeyEvent *) { return Keys::Standard; }

    static Outcome showCropPreview(CanvasScene &scene, QKeyEvent *event)
    {
        if (isFirstPress(event)) {
            // The flag is set and the gizmo hidden so the crop box is visible; releaseCropKey
            // undoes both on the real release.
            scene.m_cropKeyHeld = true;
            if (scene.m_gizmo)
                scene.m_gizmo->hide();
            forEachSelected<ImageItem, ItemType::Image>(scene, [](ImageItem *image) { image->setCropPreview(true); });
        }
        return Keys::Next;
    }

    // The backquote key with any modifiers asks for the list that fits the current mode and
    // selection.
    static Outcome listShortcuts(CanvasScene &scene, QKeyEvent *)
    {
        Q_EMIT scene.shortcutHelperRequested(scene.shortcutList());
        return Keys::Taken;
    }

    // Items inside groups, and no group among them, come out of their
    // groups; anything else is an ungroup.
    static Outcome extractOrUngroup(CanvasScene &scene, QKeyEvent *)
    {
        const QList<QGraphicsItem *> items = selection(scene);
        const bool anyParent
            = std::any_of(items.cbegin(), items.cend(), [](const QGraphicsItem *item) { return item->parentItem(); });
        const bool anyGroup = std::any_of(
            items.cbegin(), items.cend(), [](const QGraphicsItem *item) { return item->type() == ItemType::Group; });
        // Items inside groups with no group among them, such as two notes inside G, are extracted;
        // a selection that holds a group, or holds no child items, is ungrouped.
        if (anyParent && !anyGroup)
            scene.extractSelectionFromGroups();
        else
            scene.ungroupSelection();
        return Keys::Taken;
    }

    static Outcome deleteSelection(CanvasScene &scene, QKeyEvent *)
    {
        scene.deleteSelection();
        return Keys::Taken;
    }

    static Outcome parentLink(CanvasScene &scene, QKeyEvent *)
    {
        scene.parentLinkSelection();
        return Keys::Taken;
    }

    static Outcome toggleLock(CanvasScene &scene, QKeyEvent *)
    {
        scene.toggleLockSelection();
        return Keys::Taken;
    }

    // Said only when there was something to link.
    static Outcome hubLink(CanvasScene &scene, QKeyEvent *)
    {
        if (scene.linkSelection(false))
            Q_EMIT scene.notificationRequested(QStringLiteral("Hub Link Created"));
        return Keys::Taken;
    }

    static Outcome chainLink(CanvasScene &scene, QKeyEvent *)
    {
        if (scene.linkSelection(true))
            Q_EMIT scene.notificationRequested(QStringLiteral("Chain Link Created"));
        return Keys::Taken;
    }

    static Outcome unlinkParent(CanvasScene &scene, QKeyEvent *)
    {
        scene.unlinkParentSelection();
        return Keys::Taken;
    }

    static Outcome toggleSmoothing(CanvasScene &scene, QKeyEvent *)
    {
        forEachSelected<ImageItem, ItemType::Image>(scene, [](ImageItem *image) { image->toggleSmoothSampling(); });
        return Keys::Taken;
    }

    static Outcome toggleDrawMode(CanvasScene &scene, QKeyEvent *)
    {
        // Flips draw mode from the scene's current flag.
        scene.setDrawMode(!scene.m_drawMode);
        return Keys::Taken;
    }

    static Outcome groupOrUngroup(CanvasScene &scene, QKeyEvent *event)
    {
        // Shift chords that the exact Ctrl+Shift row above does not match still ungroup here.
        if (event->modifiers() & Qt::ShiftModifier)
            scene.ungroupSelection();
        else
            scene.groupSelection();
        return Keys::Taken;
    }

    static Outcome newNote(CanvasScene &scene, QKeyEvent *)
    {
        // The note appears at the last known pointer position; with no text it opens for editing.
        scene.addNote(scene.m_lastMousePos, QString());
        return Keys::Taken;
    }

    static Outcome toggleCropMode(CanvasScene &scene, QKeyEvent *event)
    {
        if (isFirstPress(event)) {
            forEachSelected<ImageItem, ItemType::Image>(
                scene, [](ImageItem *image) { image->setCropMode(!image->isCropMode()); });
        }
        return Keys::Taken;
    }

    static Outcome commentAtPointer(CanvasScene &scene, QKeyEvent *event)
    {
        if (isFirstPress(event)) {
            qCDebug(lcVesk) << "Alt+C pressed. Creating comment at" << scene.m_lastMousePos;
            scene.createCommentAt(scene.m_lastMousePos);
        }
        return Keys::Taken;
    }

    static Outcome stepLinkWidth(CanvasScene &scene, QKeyEvent *event)
    {
        // ] widens selected links by 0.5 and [ narrows them, within the 1 to 200 range set by
        // stepLinkWidth.
        scene.stepLinkWidth(event->key() == Qt::Key_BracketRight ? 0.5 : -0.5);
        return Keys::Taken;
    }

    static Outcome optimizeScale(CanvasScene &scene, QKeyEvent *)
    {
        scene.optimizeScale();
        return Keys::Taken;
    }

    // Passed on when there is no link to reverse.
    static Outcome reverseLinks(CanvasScene &scene, QKeyEvent *)
    {
        return scene.reverseSelectedLinks() ? Keys::Taken : Keys::Next;
    }

    // Passed on unless exactly one note is selected.
    static Outcome editSelectedNote(CanvasScene &scene, QKeyEvent *)
    {
        const QList<QGraphicsItem *> items = selection(scene);
        // A selection of two notes, or of one image, falls through to later handling.
        if (items.size() != 1 || items.first()->type() != ItemType::Note)
            return Keys::Next;
        static_cast<NoteItem *>(items.first())->enterEditMode();
        return Keys::Taken;
    }

    // The arrange operations take the key only with at least two items.
    static Outcome normalize(CanvasScene &scene, QKeyEvent *event)
    {
        return scene.normalizeSelection(event) ? Keys::Taken : Keys::Next;
    }

    static Outcome distribute(CanvasScene &scene, QKeyEvent *event)
    {
        return scene.distributeSelection(event) ? Keys::Taken : Keys::Next;
    }

    static Outcome align(CanvasScene &scene, QKeyEvent *event)
    {
        return scene.alignSelection(event) ? Keys::Taken : Keys::Next;
    }

    static Outcome stack(CanvasScene &scene, QKeyEvent *event)
    {
        return scene.stackSelection(event) ? Keys::Taken : Keys::Next;
    }

    static Outcome pack(CanvasScene &scene, QKeyEvent *event)
    {
        // Pack takes the key whatever the selection holds.
        scene.packSelection(event);
        return Keys::Taken;
    }
};

void CanvasScene::keyPressEvent(QKeyEvent *event)
{
    // Taken keys are accepted here. Standard and Next both go to the base handling, which passes
    // them to the focus item or leaves them unaccepted.
    switch (SceneKeyMap::press(*this, event)) {
    case SceneKeyMap::Keys::Taken:
        event->accept();
        break;
    case SceneKeyMap::Keys::Standard:
    case SceneKeyMap::Keys::Next:
        QGraphicsScene::keyPressEvent(event);
        break;
    }
}

void CanvasScene::keyReleaseEvent(QKeyEvent *event)
{
    // The base handling runs first, so the focus item sees every release, including that of C.
    QGraphicsScene::keyReleaseEvent(event);
    // Held keys repeat as release and press pairs on some systems; only the
    // real release ends the crop preview.
    if (event->key() != Qt::Key_C || event->isAutoRepeat())
        return;
    releaseCropKey();
}
