// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QColor>
#include <QGraphicsTextItem>
#include <QTextCursor>

// The board's sticky note: a rich-text item shown directly on the canvas,
// moved as a whole in selection mode and edited in place in edit mode.
// Not complete yet: text editing keys, formatting, locking, the attention
// ring's painting and fading, links and the context menu are still to come;
// what is here is construction, entering and leaving edit mode with their
// signals, the flash state and cloning.
class NoteItem : public QGraphicsTextItem
{
    Q_OBJECT

public:
    enum { Type = ItemType::Note };

    explicit NoteItem(const QString &text, QGraphicsItem *parent = nullptr);
    ~NoteItem() override;

    int type() const override;

    // Text editing on: not movable, selected, focused, caret at the start of
    // a placeholder. Emits editModeEntered.
    void enterEditMode();
    // Back to selection mode; nothing while in no scene. Emits editModeExited.
    void exitEditMode();
    bool isEditing() const { return m_editing; }
    // Starts the attention ring at full strength in the given colour.
    void flash(const QColor &color);
    // A new, unparented note with this note's text, scale, rotation, z value,
    // placeholder state and text colour. The caller places and adds it.
    NoteItem *clone() const;

    bool isPlaceholder() const { return m_placeholder; }
    float flashIntensity() const { return m_flash; }
    QColor flashColor() const { return m_flashColor; }

Q_SIGNALS:
    void editModeEntered(NoteItem *item);
    void editModeExited(NoteItem *item);
    void formatChanged();

private:
    bool m_editing = false;
    bool m_placeholder = false;
    bool m_locked = false;
    QTextCursor m_savedCursor;
    float m_flash = 0.0f;
    QColor m_flashColor;
};
