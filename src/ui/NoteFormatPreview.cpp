// SPDX-License-Identifier: MIT
#include "ui/NoteFormatPreview.h"

#include "items/NoteItem.h"

#include <QScopedValueRollback>
#include <QTextCharFormat>
#include <QTextDocument>

NoteItem *NoteFormatPreview::note() const { return m_note; }

void NoteFormatPreview::preview(NoteItem *note, const QTextCharFormat &format)
{
    if (!note)
        return;
    if (m_note != note) {
        revert();
        if (!note->document()->isUndoRedoEnabled())
            return;
        m_note = note;
        m_baseline = note->document()->availableUndoSteps();
    }
    const QScopedValueRollback<bool> changing(m_changing, true);
    note->mergeFormat(format);
}

void NoteFormatPreview::revert()
{
    if (!m_note) {
        m_note = nullptr;
        return;
    }
    QTextDocument *document = m_note->document();
    m_note = nullptr;
    const QScopedValueRollback<bool> changing(m_changing, true);
    while (document->availableUndoSteps() > m_baseline) {
        const int before = document->availableUndoSteps();
        document->undo();
        // A step that cannot be undone would hold the loop forever.
        if (document->availableUndoSteps() >= before)
            break;
    }
    document->clearUndoRedoStacks(QTextDocument::RedoStack);
}
