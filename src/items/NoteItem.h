// SPDX-License-Identifier: MIT
#pragma once

#include "items/ItemTypes.h"
#include "items/NoteMeasure.h"
#include "items/WorkerLink.h"
#include "project/ProjectLimits.h"

#include <QColor>
#include <QGraphicsTextItem>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <map>
#include <memory>

class QMimeData;
class QKeyEvent;
class QTextBlock;
class QTextBlockFormat;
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
// HTML that enters it (stored, copied, pasted by any key, dropped) is
// bounded, each table (NoteTables) and the note as a whole (NoteBounds): the
// note holds its tables' cells in the share of all notes while it exists.
// Every road into the note passes one gate, judged on what the note will lay
// out and write: HTML from outside (a board's file, a peer) is measured away
// from the GUI thread before the note takes it (receiveHtml, NoteMeasure);
// copies, pastes and drops are held to the same bounds and budget (past
// them their text comes in, bounded by NoteText), and a format that would
// make the note too tall or too long to save is not applied. What entered
// once is what undo and redo bring back. A paste or drop never makes the
// note longer than a board's save can write (MaxStoredLength): past it,
// only as much of its plain text as fits comes in, and the board shows why.
// A note filled from outside writes back what it was given while it is
// unchanged (storedHtml), so a board saves as it opened. The middle button
// pastes nothing: the view pans with it. GUI thread only.
class NoteItem : public QGraphicsTextItem
{
    Q_OBJECT

public:
    enum { Type = ItemType::Note };

    // The longest a note's HTML may be, written as a JSON string, so that
    // its record fits in a line of the board's log with room to spare for
    // the record's other keys.
    static constexpr qint64 MaxStoredLength = ProjectLimits::MaxLogLineLength - 8192;
    // The length of the document's HTML as a save writes it, counted as
    // the board's log writes it.
    static qint64 storedLength(const QTextDocument &document);

    // An empty text makes a placeholder note.
    explicit NoteItem(const QString &text, QGraphicsItem *parent = nullptr);
    ~NoteItem() override;
    // A note filled from outside (a board's log): receiveHtml on a note
    // that lays nothing out and holds no document of its own until it is
    // measured, so that a board of thousands of notes is set up at once and
    // they arrive while the window answers.
    static NoteItem *received(const QString &html);

    // Paints the note; a note whose lines are smaller on the screen than
    // MinReadablePixels is drawn as a faint box of its text colour, and one
    // buried under a pile of notes (NotePile) not at all, unless it is
    // being edited or flashes.
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override;
    int type() const override;
    static constexpr qreal MinReadablePixels = 6.0;
    static constexpr qreal BoxOpacity = 0.3;
    // Whether the note is drawn as a box at this level of detail (device
    // pixels per item unit).
    bool isDrawnAsBox(qreal levelOfDetail) const;
    // The height of one of its lines, in item units.
    qreal lineHeight() const;

    // A new, unparented note with this note's text, scale, rotation, z value,
    // placeholder state and text colour. Position, lock, flash and mode are
    // not copied. The caller places and adds it.
    NoteItem *clone() const;
    // Replaces the content by stored HTML (a note rebuilt from the board's
    // history or file). The note is a regular note afterwards, never a
    // placeholder, with the normal default text colour.
    // Reads the HTML and measures it here, on the calling thread, at once:
    // the board itself takes HTML from outside through receiveHtml.
    void fillFromHtml(const QString &html);
    // The same for HTML from outside, read, laid out and painted once on
    // NoteMeasure::pool(): the note is empty and cannot be edited until it
    // is measured (isMeasuring), then shows the HTML, or its text only when
    // past the budget.
    void receiveHtml(const QString &html);
    bool isMeasuring() const { return m_measuring; }
    // Whether rich text pasted or dropped is still being measured.
    bool isMeasuringPaste() const { return !m_pendingPastes.empty(); }
    // What a save writes: the HTML the note was filled with while the note
    // is unchanged since (also while it is being measured), else its HTML
    // written compactly (NoteHtmlWriter), so that its length follows its
    // text.
    QString storedHtml() const;
    // Gives a note made for pasted text that text, in the point size given:
    // bounded as every paste is (marks, the save's length, the extent), the
    // board told of what was left out.
    void setPastedText(const QString &text, int pointSize);

    // Text editing on: not movable, selected, focused, caret at the start of
    // a placeholder. Nothing when already editing. Emits editModeEntered.
    void enterEditMode();
    // Back to selection mode; drops the saved cursor. Nothing when not
    // editing or while in no scene. Emits editModeExited.
    void exitEditMode();
    bool isEditing() const { return m_editing; }
    bool isPlaceholder() const { return m_placeholder; }
    // Whether the document changes now because the note reads its own HTML
    // again to show the backgrounds that arrived: no edit of the user's.
    bool isShowingArrivedBackgrounds() const { return m_showingBackgrounds; }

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
    // into the whole note. Not when the note would be too tall or too long
    // to save with it (the board is told): false then.
    bool applyFormat(const QTextCharFormat &format);
    // Merges a format into the live selection, or into the whole document
    // when nothing is selected, within the bounds applyFormat keeps. No
    // signal; ignores the saved cursor.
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
    // The note shows another document (once measured, or read again with
    // its backgrounds); document() is the new one.
    void documentReplaced(NoteItem *item);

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
    struct Unfilled
    {
    };
    // A note with no document yet, neither placeholder nor text (received).
    explicit NoteItem(Unfilled);
    // Removes the placeholder text; what is typed next appears in the
    // normal text colour. Nothing for a regular note.
    void clearPlaceholder();
    void pasteWithLinks(const QString &text);
    bool continueCheckboxList();
    void showLinkUnder(const QPointF &pos, const QPoint &screenPos);
    void finishFormat(const QTextCharFormat &format);
    // The attention ring, while it shows.
    void paintFlash(QPainter *painter);
    // Its text as a faint box of its colour.
    void paintBox(QPainter *painter);
    // Reads HTML into the note, bounded and measured on this thread.
    void setBoundedHtml(const QString &html);
    // Measures HTML on the pool; the note shows it once it is in.
    void measureAway(const QString &html, bool backgrounds);
    // Shows a measured document in place of the note's own.
    void adopt(NoteMeasure::Result result, const QString &html, bool backgrounds);
    // Whether merging the format into the cursor's selection (the whole
    // note when it has none) keeps the note within its bounds and what a
    // save writes; the board is told when not.
    bool admitsFormat(const QTextCursor &cursor, const QTextCharFormat &format);
    // What each further paragraph of plain text in these formats adds to
    // what the note writes, its one character aside.
    qint64 paragraphCost(const QTextBlockFormat &block, const QTextCharFormat &characters) const;
    // Whether typing the text at the caret keeps the note within what a
    // save writes; the board is told when not. Counted from an upper bound
    // kept as the note is typed into, the note's exact length taken only
    // when that bound comes near the limit.
    bool admitsTyping(const QString &text);
    // While a key is typed into a long paragraph, the text layout keeps
    // that paragraph's shaped text from one layout to the next, so that
    // moving the caret and painting the paragraph shape it no more: a key
    // then shapes it once, for its layout. The paragraph kept before lets
    // go of its shapes. An invalid block keeps none.
    void keepShapesOf(const QTextBlock &block);
    // Whether the key takes characters out at the caret (backspace,
    // delete, a word, a line) and, when it does, whether the note stays
    // within what a save writes once they are out (refused, and the board
    // told, when not); the upper bound kept as the note is typed into
    // counts it, without counting the whole note again away from the limit.
    enum class Deletion { None, Counted, Refused };
    Deletion admitsDeletion(const QKeyEvent *event);
    // Follows the changes of the document the note shows.
    void watchDocument();
    // Plain text pasted at the caret, bounded (see above).
    QString admittedText(QString text, bool tooLong, qint64 room);
    // Inserts pasted data at the caret as the text control would, bounded.
    void pasteBounded(const QMimeData *data);
    // Rich text pasted or dropped goes in at `at` once it has been
    // measured away from the GUI thread in the note's formats
    // (NoteMeasure::measureInsertion); past the budget, its text only.
    void measurePaste(const QString &html, const QTextCursor &at, const QTextDocumentFragment &fragment);
    void finishPaste(int ticket, const QString &why);
    // What a paste or a drop of the data puts into the note, bounded (see
    // above); null when the data can go in as it is.
    // The fragment read to decide, when there was one, in *fragment.
    std::unique_ptr<QMimeData> admitted(
        const QMimeData *data, const QTextDocument *provider, QTextDocumentFragment *fragment = nullptr);
    // The cells this note's tables may hold together: its own share and
    // what all notes have left.
    qint64 cellAllowance() const;
    // Takes the share of the cells the note's tables now hold.
    void holdCells();
    // A message for the board's user.
    void notify(const QString &message);

    bool m_editing = false;
    bool m_placeholder = false;
    bool m_locked = false;
    QTextCursor m_savedCursor;
    float m_flash = 0.0f;
    QColor m_flashColor;
    // Pictures arrived while the note was not shown are laid out after the
    // frame that first shows it.
    bool m_picturesLayoutPending = false;
    // A frame is asked for to make the note's picture of the scale shown
    // (NoteTextCache).
    bool m_pictureFramePending = false;
    // Held in NoteBounds::boardCells; only grows while the note exists, so
    // that undo and redo, which bring back what entered once, stay within it.
    qint64 m_cells = 0;
    // The HTML read last while backgrounds it names are on their way, and
    // the document's revision after that reading.
    QString m_backgroundHtml;
    int m_backgroundRevision = 0;
    // While the note reads its HTML again to show backgrounds that arrived.
    bool m_showingBackgrounds = false;
    // The HTML the note was filled with, written back while the document
    // is unmodified since; null for a note made on this board.
    QString m_sourceHtml;
    bool m_measuring = false;
    // Whether the note was given a document of its own yet (a received
    // note is given its first once measured).
    bool m_hasDocument = true;
    // At least what the note writes, while known (else -1): its length
    // when last taken, and what was typed since at the most.
    qint64 m_lengthBound = -1;
    // What a change typed in formats of its own may add to what the note
    // writes in markup, at the most (a span opened, a paragraph's formats
    // written again).
    static constexpr qint64 SpanMarkup = 512;
    // Paragraphs longer than this keep their shapes while typed into.
    static constexpr int KeptShapesLength = 4096;
    // Where the paragraph whose shapes are kept lies; null when none.
    QTextCursor m_shapesKept;
    // While typed text goes in: the bound counts it already.
    bool m_typing = false;
    // Pastes and drops being measured, by ticket: where each goes (the
    // cursor follows the edits made meanwhile) and what it brings.
    struct PendingPaste
    {
        QTextCursor at;
        QTextDocumentFragment fragment;
    };
    std::map<int, PendingPaste> m_pendingPastes;
    int m_pasteTicket = 0;
    // The latest measurement asked for; earlier ones are dropped.
    int m_measureTicket = 0;
    std::shared_ptr<WorkerLink<NoteItem>> m_link;
};
