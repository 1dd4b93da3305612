// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

// The window answers the user before notes are measured. The measuring
// threads (NoteMeasure::pool) allocate as hard as the GUI thread does, from
// the one heap all of the program's threads share (PixelMemory): while a
// board's thousands of notes are measured, every allocation of the GUI
// thread queues behind theirs, and a key that finishes the board, selects
// it or opens a dialog takes twice as long or more. So from an input event
// (a key, a press, a wheel turn, a drag, a drop) until the GUI thread's
// event loop waits again, a measuring thread does not begin another note.
// A note being measured is finished; nothing is measured on the GUI thread.
//
// install once on the GUI thread (later calls do nothing); waitForTurn on
// the measuring threads, before each note.
class MeasurePause : public QObject
{
    Q_OBJECT

public:
    static void install();
    ~MeasurePause() override;
    // Returns once the window is not answering the user; at once when the
    // pause is not installed or the application ends.
    static void waitForTurn();
    // Whether measuring waits now.
    static bool isPaused();
    // Lets every wait go for good (the application ends).
    static void release();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit MeasurePause(QObject *parent);
    static void setPaused(bool paused);
};
