// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

class QTextDocument;

// Bounds what the tables in a note's HTML may ask of the text layout, before
// the HTML is read. A table is laid out as a full grid of rows by columns,
// in time that grows faster than the grid, and the grid is cheap to ask for:
// one cell with colspan=99999 is a row of twenty thousand columns, and a
// wide first row followed by many one-cell rows fills every one of those
// rows out to the full width. A few kilobytes of board would keep the
// window frozen for minutes.
//
// The tables are those Qt's reader makes of the HTML, worked out as it works
// them out (NoteHtmlStructure), whatever the spelling. As for the other
// limits of a note (the size of its pictures, their shared memory), tables
// are clamped rather than refused, and no text is lost: a cell spans at most
// MaxSpan columns and rows; a row that passes MaxColumns goes on in a new
// row; and a table whose grid would pass MaxCells goes on as a new table
// with the same attributes. Honest tables stay as they are, and only the
// markup that passes a limit is rewritten. Markup whose tables the clamp
// cannot bring within the limits (or whose reading is uncertain) has its
// table tags turned into divisions: its text comes in as paragraphs.
class NoteTables
{
public:
    static constexpr int MaxSpan = 64;
    static constexpr int MaxColumns = 64;
    static constexpr int MaxCells = 4096;

    // The HTML with its tables bounded; the HTML itself when nothing passes
    // a limit (changed then false).
    static QString bounded(const QString &html, bool *changed = nullptr);

    // Whether every table the document holds (nested ones too) is within
    // the limits: what the reader made of the HTML, however it was spelled.
    // The note checks it after every reading, so that a spelling the clamp
    // did not foresee costs one slow reading, not a slow note.
    static bool fits(const QTextDocument &document);
};
