// SPDX-License-Identifier: MIT
#pragma once

#include <QPointer>

class NoteItem;
class QTextCharFormat;

// The hover previews of the text-format toolbar on the edited note. While
// the pointer moves over the open font or size list, each entry is merged
// into the note at once (NoteItem::mergeFormat) so the user sees it; the
// preview only lasts until the list is left or an entry is chosen.
//
// The first preview notes where the note's own undo history stands; revert()
// undoes the note back to there and drops the undone previews from its redo
// history, so a preview that ends without a choice leaves the note exactly as
// it was, and none of it can be redone into the note later. A note whose
// undo history is switched off gets no preview at all, since nothing could
// take it back. A preview on another note reverts the first note's previews.
//
// Holds the note through a guarded pointer: a note destroyed mid-preview is
// simply forgotten. GUI thread only.
class NoteFormatPreview
{
public:
    // Merges the format into the note as a preview. Null is ignored.
    void preview(NoteItem *note, const QTextCharFormat &format);
    // Takes every preview back; nothing when none is shown.
    void revert();
    bool isActive() const { return !m_note.isNull(); }
    // True while a preview is being put on a note or taken back: the note's
    // changes then are no edits of the board.
    bool isChanging() const { return m_changing; }
    // The note the previews are on; null when none is shown.
    NoteItem *note() const;

private:
    QPointer<NoteItem> m_note;
    // The note's undo steps before its first preview.
    int m_baseline = 0;
    bool m_changing = false;
};
