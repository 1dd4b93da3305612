// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class CanvasScene;
class NoteItem;
class QGraphicsItem;
class QTimer;

// Tells when the text of any note on a board changes: typing, pasting,
// deleting, and formatting through the note's setters. Those edits are not
// undo commands, so the undo stack alone would leave the board looking
// unchanged after them.
//
// Notes are picked up when they take the keyboard focus (nobody types into a
// note without it) and, for notes changed from elsewhere, by a sweep of the
// board a moment after the board's items change. A board that loads
// thousands of items asks for a sweep per item; they all fold into one,
// which picks the notes up in turns of the event loop of at most SliceMs
// each (at least one note a turn), so that a board of thousands of notes
// leaves the window answering while they are picked up. Notes that exist
// when the watcher starts are swept at once.
//
// Changes made before a note is picked up (its creation, a load) are not
// reported, nor is a note reading its own HTML again to show backgrounds
// that arrived. GUI thread only.
class NoteChangeWatcher : public QObject
{
    Q_OBJECT

public:
    NoteChangeWatcher(CanvasScene *scene, QObject *parent = nullptr);
    ~NoteChangeWatcher() override;

    // Starts following one note; a note already followed is left as it is.
    void watch(NoteItem *note);

    // Picks up every note now on the board, at once.
    void sweep();

    static constexpr int DefaultSliceMs = 15;
    // How long one turn of a sweep in turns may pick notes up; 0 picks one
    // a turn (a test's setting).
    void setSliceMs(int milliseconds);
    // Whether a sweep in turns has notes left to pick up.
    bool isSweeping() const;

Q_SIGNALS:
    // A followed note's text or formatting changed.
    void noteChanged();

private:
    void onFocusItemChanged(QGraphicsItem *newFocus);
    void documentChanged();
    // The notes on the board, in no particular order.
    QList<QPointer<NoteItem>> notesOnBoard() const;
    // One turn of a sweep in turns.
    void sweepTurn();

    QPointer<CanvasScene> m_scene;
    QTimer *m_sweepTimer;
    // What the sweep in turns has still to pick up; the board changed again
    // since it began (m_sweepAgain): it sweeps once more after.
    QList<QPointer<NoteItem>> m_unswept;
    bool m_sweepAgain = false;
    int m_sliceMs = DefaultSliceMs;
};
