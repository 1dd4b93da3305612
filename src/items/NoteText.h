// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

// Bounds on a note's plain text, whichever road it comes by (a paste onto
// the board or into a note, a note from outside kept as its text only):
//
// - marks: a character with thousands of combining marks piled on it costs
//   seconds to shape and draw on every paint, so at most MaxMarks marks
//   follow one another, as Unicode's stream-safe text format allows (those
//   past it are left out);
// - lines: a line is shaped and drawn whole whenever any of it shows, so a
//   text kept without its markup breaks a line after MaxLineCharacters
//   characters (wrapped);
// - the save: what a note holds is written back as HTML, in which some
//   characters take more room than in the text, and the board's log
//   writes some of those again longer (storedCost, startThatFits).
// GUI thread or any other.
class NoteText
{
public:
    static constexpr int MaxMarks = 30;
    // A line of this many characters, shown at the note's own size, is
    // many times as wide as any screen: every paint of it draws them all.
    static constexpr qsizetype MaxLineCharacters = 4096;

    // The text with at most MaxMarks combining marks in a row; the text
    // itself when it has no longer run (changed then false).
    static QString withBoundedMarks(const QString &text, bool *changed = nullptr);
    // The longest run of combining marks in the text.
    static int longestMarkRun(const QString &text);
    // The text with a line break after every MaxLineCharacters characters
    // of a line (never inside a surrogate pair or before a mark).
    static QString wrapped(const QString &text);
    // The length of the longest line of the text.
    static qsizetype longestLine(const QString &text);

    // What a paragraph writes besides its text, at the least: its own
    // markup, without that of its characters' formats.
    // An empty one, the longest in the note's defaults, writes about 50.
    static constexpr qint64 ParagraphCost = 64;
    // At most what a character of plain text costs once saved as a note's
    // HTML: a line break starts a paragraph (paragraphCost, at least
    // ParagraphCost), some characters are written as references or escapes.
    static qint64 storedCost(QChar c, qint64 paragraphCost = ParagraphCost);
    static qint64 storedCost(const QString &text, qint64 paragraphCost = ParagraphCost);
    // The longest start of the text whose saved HTML takes at most room.
    static QString startThatFits(const QString &text, qint64 room, qint64 paragraphCost = ParagraphCost);

    static bool isLineBreak(QChar c);
};
