// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

class MemoryBudget;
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
//   fixed-point numbers hold overflows them (a negative height) or keeps the
//   layout busy for minutes, so each is at most MaxLength.
//
// As for the tables, markup past a bound keeps its text: a table past the
// cells or the depth has its table tags turned into divisions, an element
// past the depth loses its tags, a length is written as the bound. The
// bound is then checked again on what the reader built (fits, fitsLaidOut):
// a spelling the reading did not foresee costs one reading, not a slow note.
// GUI thread or any other, except boardCells (GUI thread).
class NoteBounds
{
public:
    static constexpr int MaxDepth = 100;
    static constexpr int MaxTableDepth = 6;
    static constexpr qint64 MaxNoteCells = 4096;
    static constexpr qint64 MaxBoardCells = 16384;
    static constexpr int MaxLength = 10000;
    // The largest extent a laid-out note may have, well inside what the
    // layout's fixed-point numbers hold.
    static constexpr qreal MaxExtent = 8000000.0;

    // The HTML bounded as a whole, its tables holding at most `cells` cells
    // together; the HTML itself when nothing passes a bound (changed then
    // false). *large when it holds a length large enough that many of them
    // together could overflow the layout (fitsLaidOut tells then).
    static QString bounded(const QString &html, qint64 cells, bool *changed = nullptr, bool *large = nullptr);

    // The cells of every table the document holds (nested ones too).
    static qint64 cellsOf(const QTextDocument &document);
    // Whether what the reader built keeps within the bounds, its tables
    // holding at most `cells` cells together.
    static bool fits(const QTextDocument &document, qint64 cells);
    // Whether the laid-out document's extent is within MaxExtent (an
    // overflow shows as a negative one). Lays the document out.
    static bool fitsLaidOut(QTextDocument &document);

    // The cells all notes' tables hold together; each note holds its share
    // while it exists.
    static MemoryBudget &boardCells();
};
