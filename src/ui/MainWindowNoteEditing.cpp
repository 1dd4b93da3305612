// SPDX-License-Identifier: MIT
// The main window's share of note editing and colour picking: the text
// toolbar over the edited note, what its controls do to the note, and the
// four purposes of the one colour picker.
#include "ui/MainWindow.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/ChangeGroupColorCommand.h"
#include "canvas/GlobalUndoStack.h"
#include "items/GroupItem.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "menus/ContextMenuManager.h"
#include "platform/Logging.h"
#include "ui/OverlayPlacement.h"
#include "ui/panels/DrawingToolbar.h"
#include "ui/panels/ModernColorPicker.h"
#include "ui/panels/TextFormatToolbar.h"

#include <QApplication>
#include <QDebug>
#include <QLatin1String>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

namespace {

const char *const PickTypeProperty = "pickType";
const QString PickText = QStringLiteral("text");
const QString PickBackground = QStringLiteral("background");
const QString PickDrawing = QStringLiteral("drawing");
const QString PickGroupBackground = QStringLiteral("group_background");

// Widgets whose focus keeps the text toolbar: open lists and menus, whose
// classes are told apart by name.
bool isPopupClass(const char *className)
{
    const QLatin1String name(className);
    return name.contains(QLatin1String("QComboBox")) || name.contains(QLatin1String("ItemView"))
        || name.contains(QLatin1String("QMenu"));
}

} // namespace

NoteItem *MainWindow::editedNote() const { return m_editedNote; }

void MainWindow::setupNoteEditing()
{
    QWidget *viewport = m_view->viewport();

    if (ContextMenuManager *menus = m_scene->contextMenuManager())
        connect(menus, &ContextMenuManager::groupColorRequested, this, &MainWindow::openPickerForGroup);

    m_textToolbar = new TextFormatToolbar(viewport);
    m_textToolbar->hide();

    connect(m_view, &CanvasView::windowMoveRequested, this, &MainWindow::replaceTextToolbar);
    connect(m_scene, &QGraphicsScene::focusItemChanged, this, &MainWindow::onFocusItemChanged);
    connect(m_scene, &QGraphicsScene::selectionChanged, this, &MainWindow::onSelectionChangedForToolbar);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, &MainWindow::replaceTextToolbar);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &MainWindow::replaceTextToolbar);
    connect(m_view, &CanvasView::viewportTransformChanged, this, &MainWindow::replaceTextToolbar);

    // A choice first takes back what the lists previewed, so the note ends
    // up with the choice alone, whichever of the two the toolbar reports first.
    connect(m_textToolbar, &TextFormatToolbar::fontFamilyChanged, this, [this](const QFont &font) {
        if (NoteItem *note = m_editedNote) {
            m_formatPreview.revert();
            note->setFontFamily(font);
        }
    });
    connect(m_textToolbar, &TextFormatToolbar::fontSizeChanged, this, [this](int size) {
        if (NoteItem *note = m_editedNote) {
            m_formatPreview.revert();
            note->setScale(1.0);
            note->setFontSize(size);
            m_scene->updateSelectionGizmo();
            // A size the note could not take leaves the box showing the
            // size it has.
            m_textToolbar->updateFromFormat(displayedFormat(note));
        }
    });
    connect(m_textToolbar, &TextFormatToolbar::boldToggled, this, [this](bool checked) {
        if (m_editedNote)
            m_editedNote->setBold(checked);
    });
    connect(m_textToolbar, &TextFormatToolbar::italicToggled, this, [this](bool checked) {
        if (m_editedNote)
            m_editedNote->setItalic(checked);
    });
    connect(m_textToolbar, &TextFormatToolbar::underlineToggled, this, [this](bool checked) {
        if (m_editedNote)
            m_editedNote->setUnderline(checked);
    });
    connect(m_textToolbar, &TextFormatToolbar::strikeToggled, this, [this](bool checked) {
        if (m_editedNote)
            m_editedNote->setStrikeOut(checked);
    });
    connect(m_textToolbar, &TextFormatToolbar::fontFamilyPreview, this, [this](const QFont &font) {
        QTextCharFormat format;
        format.setFontFamilies(QStringList { font.family() });
        m_formatPreview.preview(m_editedNote, format);
    });
    connect(m_textToolbar, &TextFormatToolbar::fontSizePreview, this, [this](int size) {
        if (size <= 0)
            return;
        QTextCharFormat format;
        format.setFontPointSize(size);
        m_formatPreview.preview(m_editedNote, format);
    });
    connect(m_textToolbar, &TextFormatToolbar::previewReset, this, [this]() {
        m_formatPreview.revert();
        if (NoteItem *note = m_editedNote)
            m_textToolbar->updateFromFormat(displayedFormat(note));
    });

    m_colorPicker = new ModernColorPicker(viewport);
    m_colorPicker->hide();

    connect(m_colorPicker, &ModernColorPicker::colorSelected, this, &MainWindow::applyPickedColor);
    connect(m_textToolbar, &TextFormatToolbar::colorRequested, this, &MainWindow::openPickerForText);
    connect(m_textToolbar, &TextFormatToolbar::bgColorRequested, this, &MainWindow::openPickerForBackground);
    connect(m_textToolbar, &TextFormatToolbar::checkboxInserted, this, [this]() {
        if (m_editedNote)
            m_editedNote->toggleCheckbox();
    });
    if (DrawingToolbar *drawing = m_view->drawingToolbar())
        connect(drawing, &DrawingToolbar::colorRequested, this, &MainWindow::openPickerForDrawing);
}

void MainWindow::stopNoteEditing()
{
    // The scene and the view die with the window's children, after this part
    // of the window: none of their last signals may reach it.
    if (m_scene) {
        disconnect(m_scene, nullptr, this, nullptr);
        if (ContextMenuManager *menus = m_scene->contextMenuManager())
            disconnect(menus, nullptr, this, nullptr);
    }
    if (m_view) {
        disconnect(m_view->horizontalScrollBar(), nullptr, this, nullptr);
        disconnect(m_view->verticalScrollBar(), nullptr, this, nullptr);
        if (DrawingToolbar *drawing = m_view->drawingToolbar())
            disconnect(drawing, nullptr, this, nullptr);
    }
    disconnect(m_textToolbar, nullptr, this, nullptr);
    disconnect(m_colorPicker, nullptr, this, nullptr);
}

void MainWindow::showTextToolbarForNote(NoteItem *note)
{
    if (!note || !m_textToolbar)
        return;
    if (m_formatPreview.note() != note)
        m_formatPreview.revert();
    m_editedNote = note;

    // A toolbar never shown has no size of its own yet.
    m_textToolbar->adjustSize();
    const QRectF onBoard = note->mapRectToScene(note->boundingRect());
    const QPoint topLeft = m_view->mapFromScene(onBoard.topLeft());
    const QPoint bottomLeft = m_view->mapFromScene(onBoard.bottomLeft());
    m_textToolbar->move(
        OverlayPlacement::textToolbar(topLeft, bottomLeft, m_textToolbar->size(), m_view->viewport()->width()));
    if (m_textToolbar->isHidden())
        m_textToolbar->show();
    m_textToolbar->raise();
    m_textToolbar->updateFromFormat(displayedFormat(note));
}

void MainWindow::hideTextToolbar()
{
    m_formatPreview.revert();
    if (m_textToolbar)
        m_textToolbar->hide();
    m_editedNote = nullptr;
}

void MainWindow::replaceTextToolbar()
{
    if (m_editedNote && m_textToolbar && m_textToolbar->isVisible())
        showTextToolbarForNote(m_editedNote);
}

void MainWindow::refreshTextToolbarFormat()
{
    if (m_editedNote && m_textToolbar && m_textToolbar->isVisible() && !m_formatPreview.isActive())
        m_textToolbar->updateFromFormat(displayedFormat(m_editedNote));
}

QTextCharFormat MainWindow::displayedFormat(NoteItem *note) const
{
    // The cursor's own format is the character's before it, and at the start
    // of a line the line's, which carries no size of the text on it.
    const QTextCursor cursor = note->textCursor();
    QTextCharFormat text = cursor.charFormat();
    if (cursor.hasSelection() || (cursor.atBlockStart() && cursor.block().length() > 1)) {
        QTextCursor first(note->document());
        first.setPosition(cursor.selectionStart());
        first.movePosition(QTextCursor::NextCharacter);
        text = first.charFormat();
    }
    // Text that carries no font of its own is shown in the note's font.
    QTextCharFormat shown;
    shown.setFont(note->font());
    shown.merge(text);
    if (note->scale() != 1.0)
        shown.setFontPointSize(std::max(1.0, shown.fontPointSize() * note->scale()));
    return shown;
}

void MainWindow::onFocusItemChanged(QGraphicsItem *newFocus, QGraphicsItem *, Qt::FocusReason)
{
    qCDebug(lcVesk) << "focusItemChanged signal received, newFocus:" << (newFocus ? "EXISTS" : "NULL");
    if (newFocus && newFocus->type() == ItemType::Note) {
        auto *note = static_cast<NoteItem *>(newFocus);
        if (note->isEditing()) {
            qCDebug(lcVesk) << "New focus is a NoteItem in EDIT MODE, showing toolbar";
            showTextToolbarForNote(note);
            return;
        }
    }
    qCDebug(lcVesk) << "New focus is NOT a NoteItem";

    bool keep = false;
    QWidget *focusWidget = QApplication::focusWidget();
    if (!focusWidget) {
        qCDebug(lcVesk) << "No focusWidget found";
    } else {
        qCDebug(lcVesk) << "focusWidget exists:" << focusWidget->objectName()
                        << "class:" << focusWidget->metaObject()->className();
        keep = isSupportChain(focusWidget);
    }
    // A popup without a focus widget of its own (an open drop-down list)
    // takes the focus from the board and leaves the focus widget where it
    // was: the popup itself tells where the focus went.
    if (!keep) {
        if (QWidget *popup = QApplication::activePopupWidget())
            keep = isSupportChain(popup);
    }
    if (keep) {
        qCDebug(lcVesk) << "KEEPING TOOLBAR VISIBLE";
        return;
    }
    qCDebug(lcVesk) << "HIDING TOOLBAR from focusItemChanged";
    hideTextToolbar();
}

bool MainWindow::isSupportChain(QObject *start) const
{
    for (QObject *walk = start; walk; walk = walk->parent()) {
        const char *className = walk->metaObject()->className();
        if (walk == m_textToolbar || walk->objectName() == QLatin1String("TextFormatToolbar") || walk == m_colorPicker
            || qstrcmp(className, "ModernColorPicker") == 0) {
            qCDebug(lcVesk) << "Focus is on support UI, keeping visible";
            return true;
        }
        if (isPopupClass(className)) {
            qCDebug(lcVesk) << "Focus is on popup/itemview, keeping visible";
            return true;
        }
    }
    return false;
}

void MainWindow::onSelectionChangedForToolbar()
{
    if (m_scene->selectedItems().isEmpty() && !m_scene->focusItem())
        hideTextToolbar();
}

void MainWindow::openColorPicker(const QString &pickType, const QColor &start, const QPoint &pos)
{
    m_colorPicker->setProperty(PickTypeProperty, pickType);
    m_colorPicker->setColor(start);
    m_colorPicker->move(pos);
    m_colorPicker->show();
    m_colorPicker->raise();
}

void MainWindow::openPickerForText()
{
    NoteItem *note = m_editedNote;
    if (!note)
        return;
    // Text without a colour of its own starts the picker at opaque black.
    const QColor start = note->currentCharFormat().foreground().color();
    openColorPicker(PickText, start,
        OverlayPlacement::pickerBelowToolbar(
            m_textToolbar->geometry(), m_colorPicker->size(), m_view->viewport()->size()));
}

void MainWindow::openPickerForBackground()
{
    NoteItem *note = m_editedNote;
    if (!note)
        return;
    openColorPicker(PickBackground, note->highlightColor(),
        OverlayPlacement::pickerBelowToolbar(
            m_textToolbar->geometry(), m_colorPicker->size(), m_view->viewport()->size()));
}

void MainWindow::openPickerForDrawing()
{
    DrawingToolbar *drawing = m_view->drawingToolbar();
    if (!drawing)
        return;
    QWidget *viewport = m_view->viewport();
    // The drawing toolbar belongs to the view, the picker to its viewport.
    const QRect toolbar(viewport->mapFrom(m_view, drawing->pos()), drawing->size());
    openColorPicker(PickDrawing, m_scene->penColor(),
        OverlayPlacement::pickerBesideToolbar(toolbar, m_colorPicker->size(), viewport->size()));
}

void MainWindow::openPickerForGroup(GroupItem *group, const QPoint &globalPos)
{
    if (!group)
        return;
    m_colorTargetGroup = group;
    QWidget *viewport = m_view->viewport();
    openColorPicker(PickGroupBackground, group->color(),
        OverlayPlacement::pickerAtPoint(viewport->mapFromGlobal(globalPos), m_colorPicker->size(), viewport->size()));
}

void MainWindow::applyPickedColor(const QColor &color)
{
    const QString pickType = m_colorPicker->property(PickTypeProperty).toString();
    NoteItem *note = m_editedNote;
    if (pickType == PickText) {
        if (note) {
            note->setTextColor(color);
            m_textToolbar->updateColorIndicator(color);
        }
    } else if (pickType == PickBackground) {
        if (note)
            note->setHighlightColor(color);
    } else if (pickType == PickDrawing) {
        if (DrawingToolbar *drawing = m_view->drawingToolbar())
            drawing->updateColorIndicator(color);
    } else if (pickType == PickGroupBackground) {
        // The group menu may have been opened while a note was edited: the
        // colour is the group's all the same.
        if (GroupItem *group = m_colorTargetGroup)
            pushOrApply(new ChangeGroupColorCommand(group, group->color(), color));
    }
}
