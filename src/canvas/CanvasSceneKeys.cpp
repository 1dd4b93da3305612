// SPDX-License-Identifier: MIT
// The board's keyboard map. The view takes its own keys first (tools, paste)
// and hands the rest here; what this map leaves goes on to the focused item
// (a note being edited) or stays unaccepted, so that the view's standard
// handling and then the main window may use it. The rows are tried in a
// fixed order; a row either takes the key or lets the next rows try it.

#include "canvas/CanvasScene.h"
#include "canvas/LockCommand.h"
#include "canvas/ReverseLinksCommand.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "ui/GlobalUndoStack.h"

#include <QDebug>
#include <QKeyEvent>

#include <algorithm>

namespace SceneKeys {

bool isLocked(const QGraphicsItem *item)
{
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

bool isArrow(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

} // namespace SceneKeys

QStringList CanvasScene::shortcutList() const
{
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
    if (hasType(ItemType::Note) && selection.size() == 1)
        lines << QStringLiteral("Enter: Edit Text");
    lines << QStringLiteral("Ctrl + Alt + Arrows: Normalize Size");
    return lines;
}

void CanvasScene::releaseCropKey()
{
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
        if (links.contains(link))
            continue;
        const QGraphicsItem *start = link->startItem();
        const QGraphicsItem *end = link->endItem();
        if (start && end && start->isSelected() && end->isSelected())
            links.append(link);
    }
    if (links.isEmpty())
        return false;
    pushOrApply(new ReverseLinksCommand(links));
    return true;
}

void CanvasScene::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool alt = modifiers & Qt::AltModifier;
    const bool shift = modifiers & Qt::ShiftModifier;
    const bool plain = modifiers == Qt::NoModifier;
    const bool editing = isEditingNote(focusItem());
    const auto take = [event]() { event->accept(); };

    // A note being edited types every key that carries neither Ctrl nor Alt.
    if (editing && !ctrl && !alt) {
        QGraphicsScene::keyPressEvent(event);
        return;
    }

    // Held C repeats its press; the crop preview, the crop toggle and the
    // comment act once per press.
    const bool repeatedC = key == Qt::Key_C && event->isAutoRepeat();
    if (key == Qt::Key_C && !repeatedC) {
        m_cropKeyHeld = true;
        if (m_gizmo)
            m_gizmo->hide();
        const QList<QGraphicsItem *> selected = selectedItems();
        for (QGraphicsItem *item : selected) {
            if (item->type() == ItemType::Image)
                static_cast<ImageItem *>(item)->setCropPreview(true);
        }
    }

    if (key == Qt::Key_QuoteLeft) {
        Q_EMIT shortcutHelperRequested(shortcutList());
        return take();
    }

    if (key == Qt::Key_G && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        QList<QGraphicsItem *> selection = selectedItems();
        selection.removeAll(m_gizmo);
        const bool anyParent = std::any_of(
            selection.cbegin(), selection.cend(), [](const QGraphicsItem *item) { return item->parentItem(); });
        const bool anyGroup = std::any_of(selection.cbegin(), selection.cend(),
            [](const QGraphicsItem *item) { return item->type() == ItemType::Group; });
        if (anyParent && !anyGroup)
            extractSelectionFromGroups();
        else
            ungroupSelection();
        return take();
    }

    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
        if (editing) {
            QGraphicsScene::keyPressEvent(event);
            return;
        }
        deleteSelection();
        return take();
    }

    if (key == Qt::Key_L && alt) {
        parentLinkSelection();
        return take();
    }
    if (key == Qt::Key_L && ctrl) {
        toggleLockSelection();
        return take();
    }
    if (key == Qt::Key_L && (plain || modifiers == Qt::ShiftModifier)) {
        // Said only when there was something to link.
        if (linkSelection(shift))
            Q_EMIT notificationRequested(
                shift ? QStringLiteral("Chain Link Created") : QStringLiteral("Hub Link Created"));
        return take();
    }
    if (key == Qt::Key_U && plain) {
        unlinkParentSelection();
        return take();
    }
    if (key == Qt::Key_T && alt) {
        const QList<QGraphicsItem *> selected = selectedItems();
        for (QGraphicsItem *item : selected) {
            if (item->type() == ItemType::Image)
                static_cast<ImageItem *>(item)->toggleSmoothSampling();
        }
        return take();
    }
    if (key == Qt::Key_D && ctrl) {
        setDrawMode(!m_drawMode);
        return take();
    }
    if (key == Qt::Key_G && ctrl) {
        if (shift)
            ungroupSelection();
        else
            groupSelection();
        return take();
    }
    if (key == Qt::Key_N && ctrl) {
        addNote(m_lastMousePos, QString());
        return take();
    }
    if (key == Qt::Key_C && ctrl && alt && shift) {
        if (!repeatedC) {
            const QList<QGraphicsItem *> selected = selectedItems();
            for (QGraphicsItem *item : selected) {
                if (item->type() == ItemType::Image) {
                    auto *image = static_cast<ImageItem *>(item);
                    image->setCropMode(!image->isCropMode());
                }
            }
        }
        return take();
    }
    if (key == Qt::Key_C && alt) {
        if (!repeatedC) {
            qDebug() << "Alt+C pressed. Creating comment at" << m_lastMousePos;
            createCommentAt(m_lastMousePos);
        }
        return take();
    }
    if (key == Qt::Key_BracketLeft || key == Qt::Key_BracketRight) {
        stepLinkWidth(key == Qt::Key_BracketRight ? 0.5 : -0.5);
        return take();
    }
    if (key == Qt::Key_O && modifiers == Qt::AltModifier) {
        optimizeScale();
        return take();
    }
    if (key == Qt::Key_X && plain) {
        if (reverseSelectedLinks())
            return take();
    }
    // The keypad's Enter always carries the keypad flag; it is no modifier here.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier) {
        QList<QGraphicsItem *> selection = selectedItems();
        selection.removeAll(m_gizmo);
        if (selection.size() == 1 && selection.first()->type() == ItemType::Note) {
            static_cast<NoteItem *>(selection.first())->enterEditMode();
            return take();
        }
    }
    if (SceneKeys::isArrow(key)) {
        bool taken = false;
        if (ctrl && alt && shift)
            taken = normalizeSelection(event);
        else if (ctrl && shift && !alt)
            taken = distributeSelection(event);
        else if (ctrl && !shift && !alt)
            taken = alignSelection(event);
        else if (shift && !ctrl && !alt)
            taken = stackSelection(event);
        if (taken)
            return take();
    }
    if ((key == Qt::Key_P || key == Qt::Key_O) && alt && !ctrl) {
        packSelection(event);
        return take();
    }

    QGraphicsScene::keyPressEvent(event);
}

void CanvasScene::keyReleaseEvent(QKeyEvent *event)
{
    QGraphicsScene::keyReleaseEvent(event);
    // Held keys repeat as release and press pairs on some systems; only the
    // real release ends the crop preview.
    if (event->key() != Qt::Key_C || event->isAutoRepeat())
        return;
    releaseCropKey();
}
