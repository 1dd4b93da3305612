// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

class MemoryBudget;
class QTextBlockFormat;
class QTextCharFormat;
class QTextDocument;

// Bounds what a note's HTML may ask of Qt's reader and text layout as a
// whole, where NoteTables bounds each table alone. Every one of these costs
// without bound in a few kilobytes of board:
//
// - depth: the reader takes time that grows with the square of how deeply
//   its elements nest (lists, quotes, every block, every span), so at most
//   MaxDepth elements lie in one another;
// - tables in tables: each level costs the layout several times the one
//   inside it, so at most MaxTableDepth tables lie in one another;
// - cells: the layout of a table costs by the cells of its grid, and a
//   table at NoteTables' limits is a few hundred bytes, so a note's tables
//   together hold at most MaxNoteCells, and all notes together (the board's
//   notes) at most MaxBoardCells (boardCells);
// - lengths: a width, height, spacing or line height past what the layout's
//   fixed-point numbers hold overflows them (a negative height), so each is
//   at most MaxLength;
// - values: a length that is not a number or infinite ("NaN" is what a
//   script writes when its arithmetic fails) never ends the layout, or
//   overflows the integers it is turned into, so it is written as 0;
// - extent: the layout never ends once a line starts past 8,388,607 px (it
//   waits for a page that never comes), which a few hundred paragraphs of
//   long margins or line heights reach, or a few hundred thousand plain
//   lines: what the reader built may be at most MaxExtent tall, by a bound
//   taken from its formats alone (extentOf), before it is laid out.
//
// As for the tables, markup past a bound keeps its text: a table past the
// cells or the depth has its table tags turned into divisions, an element
// past the depth loses its tags, a length is written as the bound. The
// bound is then checked again on what the reader built (fits): a spelling
// the reading did not foresee costs one reading, not a slow note. The
// extent is checked only there.
// GUI thread or any other, except boardCells (GUI thread).
class NoteBounds
{
public:
    static constexpr int MaxDepth = 100;
    static constexpr int MaxTableDepth = 6;
    static constexpr qint64 MaxNoteCells = 4096;
    static constexpr qint64 MaxBoardCells = 16384;
    static constexpr int MaxLength = 10000;
    // The tallest a note may be laid out, below where the layout stops
    // ending.
    static constexpr qreal MaxExtent = 8000000.0;
    // The largest length (a margin, a size, a width) a read document may
    // hold in any of its formats: lengths written past MaxLength are written
    // as it, relative ones (ems, percents) may grow some way past it.
    static constexpr qreal MaxReadLength = 1000000.0;

    // The HTML bounded as a whole, its tables holding at most `cells` cells
    // together; the HTML itself when nothing passes a bound (changed then
    // false).
    static QString bounded(const QString &html, qint64 cells, bool *changed = nullptr);

    // The cells of every table the document holds (nested ones too).
    static qint64 cellsOf(const QTextDocument &document);
    // Whether every length of every format of the document is a number
    // the layout can take: never NaN nor an infinity, and at most
    // MaxReadLength away from 0.
    static bool hasLayableFormats(const QTextDocument &document);
    // Whether what the reader built keeps within the bounds (its formats
    // layable among them), its tables
    // holding at most `cells` cells together, and its extent together with
    // extentBeside (what it joins) at most MaxExtent. Lays nothing out.
    static bool fits(const QTextDocument &document, qint64 cells, qreal extentBeside = 0);
    // At least as tall as the document is once laid out, from its formats
    // alone: it lays nothing out.
    static qreal extentOf(const QTextDocument &document);
    // The text the reader would show of the HTML, taken in one pass without
    // building a document, for HTML too long to be read: tags are dropped (a
    // block's tag starts a new line), style sheets, scripts and comments go
    // with their text, white space outside preformatted text is collapsed
    // and character references are decoded.
    static QString plainTextOf(const QString &html);
    // The text with the lines past what fits within MaxExtent beside
    // extentBeside joined to the last one by spaces, each line taken as a
    // paragraph of the document in the formats given.
    static QString plainTextThatFits(const QString &text, const QTextDocument &document,
        const QTextBlockFormat &blockFormat, const QTextCharFormat &charFormat, qreal extentBeside);
    // Whether the laid-out document is at most MaxExtent tall and no size
    // of it is negative (an overflow). Lays the document out: only once it
    // fits.
    static bool fitsLaidOut(QTextDocument &document);

    // The cells all notes' tables hold together; each note holds its share
    // while it exists.
    static MemoryBudget &boardCells();
};
