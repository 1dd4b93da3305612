// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

// Where notes measured away from the GUI thread (NoteMeasure) are taken in.
// Taking one in lays its document out again on the GUI thread (lines laid
// out on another thread hold that thread's fonts), which costs as much as
// the measuring's layout did; a board's notes, measured a few at a time,
// would otherwise be taken in one after another as their results arrive,
// and hold the window for the sum of them. The intake takes them in their
// order of arrival, as many in one turn of the event loop as fit in SliceMs
// (at least one), and lets the window answer between turns: the board
// fills in while it answers. What a single note may cost is the
// measuring's budget (NoteMeasure::Budget).
//
// GUI thread only; the intake belongs to the application object.
class NoteIntake : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultSliceMs = 15;

    // Runs work in its turn, on the GUI thread. Work must check that what
    // it touches still exists.
    static void take(std::function<void()> work);
    // Work not run yet.
    static int waiting();
    // How long one turn may go on taking work in; 0 takes one a turn (a
    // test's setting).
    static void setSliceMs(int milliseconds);

private:
    explicit NoteIntake(QObject *parent);
    static NoteIntake *instance();
    void runSlice();

    std::deque<std::function<void()>> m_waiting;
    QTimer m_turn;
    int m_sliceMs = DefaultSliceMs;
};
