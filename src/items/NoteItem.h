// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"

#include <QColor>
#include <QGraphicsTextItem>
#include <QTextCursor>

class QMimeData;
class QTextCharFormat;

// The board's sticky note: a rich-text item shown directly on the canvas.
//
// In selection mode (the normal state) it is moved, selected and transformed
// as a whole and its text cannot be touched. In edit mode the caret, the keys
// and the mouse work on its text and the note cannot be dragged. A note built
// without text shows the grey placeholder "New Note" until the first typed,
// pasted, dropped or composed text replaces it.
//
// Focus leaving the note ends edit mode, except when it goes to the
// formatting tools: a widget whose object name (or an ancestor's) contains
// "Toolbar" or "ColorPicker", or a popup. The note then keeps the text cursor
// it had (the saved cursor), and the formatting setters apply to it.
//
// The note has no fixed text width: it grows with its longest line. Its
// document (NoteDocument) reads nothing from outside the board, and the
// tables of the HTML that enters it (stored, copied, pasted by any key,
// dropped) are bounded (NoteTables); what entered once is what undo and redo
// bring back. The middle button pastes nothing: the view pans with it.
// GUI thread only.
class NoteItem : public QGraphicsTextItem
{
    Q_OBJECT

public:
    enum { Type = ItemType::Note };

    // An empty text makes a placeholder note.
    explicit NoteItem(const QString &text, QGraphicsItem *parent = nullptr);
    ~NoteItem() override;

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;

    // A new, unparented note with this note's text, scale, rotation, z value,
    // placeholder state and text colour. Position, lock, flash and mode are
    // not copied. The caller places and adds it.
    NoteItem *clone() const;
    // Replaces the content by stored HTML (a note rebuilt from the board's
    // history or file). The note is a regular note afterwards, never a
    // placeholder, with the normal default text colour.
    void fillFromHtml(const QString &html);

    // Text editing on: not movable, selected, focused, caret at the start of
    // a placeholder. Nothing when already editing. Emits editModeEntered.
    void enterEditMode();
    // Back to selection mode; drops the saved cursor. Nothing when not
    // editing or while in no scene. Emits editModeExited.
    void exitEditMode();
    bool isEditing() const { return m_editing; }
    bool isPlaceholder() const { return m_placeholder; }

    // A locked note is neither movable nor selectable; locking an editing
    // note ends edit mode.
    void setLocked(bool locked);
    bool isLocked() const { return m_locked; }

    // Starts the attention ring at full strength in the given colour; it
    // fades by 0.045 on every scene advance.
    void flash(const QColor &color);
    float flashIntensity() const { return m_flash; }
    QColor flashColor() const { return m_flashColor; }

    // Formatting setters: each builds one character format, applies it
    // through applyFormat and emits formatChanged. setFontSize first resets
    // the note's scale to 1.
    void setFontFamily(const QFont &font);
    void setFontSize(int size);
    void setBold(bool bold);
    void setItalic(bool italic);
    void setUnderline(bool underline);
    void setStrikeOut(bool strikeOut);
    void setTextColor(const QColor &color);
    void setHighlightColor(const QColor &color);

    // Merges a format into: the saved cursor's selection while the
    // formatting tools have the focus, else the live selection; without a
    // selection, in edit mode, into what is typed next; in selection mode,
    // into the whole note.
    void applyFormat(const QTextCharFormat &format);
    // Merges a format into the live selection, or into the whole document
    // when nothing is selected. No signal; ignores the saved cursor.
    void mergeFormat(const QTextCharFormat &format);
    QTextCharFormat currentCharFormat() const;
    // The note's highlight: the background of the first block's character
    // format, else of the first character; opaque black when neither has one.
    QColor highlightColor() const;
    // Cycles the caret line's prefix: none, "☐ ", "☑ ", none.
    void toggleCheckbox();

    // The text cursor remembered while the formatting tools have the focus;
    // null otherwise.
    QTextCursor savedCursor() const { return m_savedCursor; }

    // A cursor at the character under an item position.
    QTextCursor cursorForPosition(const QPointF &pos) const;
    // The web address under an item position (both ends of the address
    // count), or an empty string.
    QString linkAt(const QPointF &pos) const;

Q_SIGNALS:
    void editModeEntered(NoteItem *item);
    void editModeExited(NoteItem *item);
    void formatChanged();

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;
    void contextMenuEvent(QGraphicsSceneContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;
    void dropEvent(QGraphicsSceneDragDropEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    void advance(int phase) override;

private:
    // Removes the placeholder text; what is typed next appears in the
    // normal text colour. Nothing for a regular note.
    void clearPlaceholder();
    void pasteWithLinks(const QString &text);
    bool continueCheckboxList();
    void showLinkUnder(const QPointF &pos, const QPoint &screenPos);
    void finishFormat(const QTextCharFormat &format);
    // Reads HTML into the note with its tables bounded.
    void setBoundedHtml(const QString &html);
    // Inserts pasted data at the caret as the text control would, with the
    // tables of its HTML bounded.
    void pasteBounded(const QMimeData *data);

    bool m_editing = false;
    bool m_placeholder = false;
    bool m_locked = false;
    QTextCursor m_savedCursor;
    float m_flash = 0.0f;
    QColor m_flashColor;
    // Pictures arrived while the note was not shown are laid out after the
    // frame that first shows it.
    bool m_picturesLayoutPending = false;
};
