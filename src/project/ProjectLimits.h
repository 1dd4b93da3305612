// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// What one project can hold. The readers refuse what goes beyond these
// limits (the container's reader skips a larger entry and refuses a larger
// or longer container; the log's reader skips a longer line), and every
// writer checks them before it writes anything, so that whatever a save
// writes, an open reads back. These values are the only ones: a reader may
// be handed narrower limits (tests do), a writer never other ones.
struct ProjectLimits
{
    // The largest container entry: one asset, the log or the manifest.
    qint64 maxEntrySize = 262144000; // 250 MiB
    // All entries of one container together.
    qint64 maxTotalSize = qint64(16) << 30;
    qint32 maxEntryCount = 1000000;

    // The longest log line that holds a record, in UTF-16 code units.
    static constexpr int MaxLogLineLength = 1048576;

    // The deepest an item is nested when a log is replayed (groups in
    // groups, items attached to items), the top level counting as 1. An
    // item that would lie deeper is placed at the top level where it is on
    // screen.
    static constexpr int MaxNestingDepth = 64;

    // The most records one board's log holds (lines that hold a JSON
    // object, of any kind), and the most of them that put an item on the
    // board (ADD, LINK, ADD_COMMENT). A replay stops at whichever it reaches
    // first: the board opens up to there, with one warning, and is reported
    // as cut short; a save of a board that needs more writes nothing. They
    // bound the time and memory an open may take (every item costs its
    // object, its place in the scene's index and its painting), far above
    // what a board made by hand holds.
    static constexpr int MaxRecordCount = 200000;
    static constexpr int MaxItemCount = 100000;
    // Of those items, the most that are notes: a note is by far the
    // heaviest item to set up (a text document each, about 20 KB and a
    // tenth of a millisecond or more), so a board of notes alone would
    // otherwise take gigabytes and tens of seconds to open. A replay stops
    // at the note past this as it stops at the other ceilings.
    static constexpr int MaxNoteCount = 25000;
};
