// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

#include <vector>

// The tables that Qt's HTML reader makes of a text, worked out the way the
// reader works them out, without building them. Building is what costs: the
// reader asks the document for every cell of a table's full grid at once,
// and lays it out on screen afterwards, so the size of a table has to be
// known before the reader sees the HTML.
//
// The reader is no ordinary HTML parser, and the grid follows from all of
// its habits: tag and attribute names may carry character references or
// quotes, unquoted values end at '<', '=' or "/>", a cell without a row or
// a table gets both made up around it, style sheets are markup like any
// other, a tag without a name can be counted twice as a cell of the same
// row, and a number may carry a sign. So this reads the HTML step by step
// as the reader does, node for node, and then sizes each table the way the
// reader sizes it.
//
// One thing the reader decides from the style sheets (whether a newline next
// to a tag is dropped, in a preformatted paragraph) can change which node a
// later tag reuses. Where that could change a table, the reading is marked
// uncertain rather than guessed. GUI thread or any other; no Qt object.
class NoteHtmlStructure
{
public:
    struct Attribute
    {
        QString name; // as the reader takes it: references decoded, lower case
        QString value; // as the reader takes it
        qsizetype valueStart = -1; // the value as written, quotes included;
        qsizetype valueEnd = -1; // -1 when the attribute has none
    };

    // A tag as the reader reads it.
    struct Tag
    {
        qsizetype start = 0; // the '<'
        qsizetype end = 0; // just after the '>', or the end of the text
        qsizetype nameStart = 0; // the name as written
        qsizetype nameEnd = 0;
        QString name; // as the reader takes it, in lower case
        bool closing = false;
        QList<Attribute> attributes;
        // An opening tag: how deep the element it opens lies, counting the
        // elements it lies in (an element at the top has depth 1).
        int depth = 0;
        // A closing tag: the opening tag of the element it ends; -1 when it
        // ends none, or one the reader made up.
        int closes = -1;
        // A tag of a table (isTableTag), opening or closing: the table it
        // belongs to, as an index into tables(); -1 otherwise.
        int table = -1;
    };

    struct Table
    {
        int rows = 0;
        int columns = 0; // as far as it was counted (see fits)
        bool fits = true;
        // The tables it lies in, itself included.
        int depth = 1;
    };

    // Reads the HTML; a table fits when it has at most maxColumns columns
    // and a grid of at most maxCells (its size is counted only that far).
    NoteHtmlStructure(const QString &html, int maxColumns, int maxCells);

    // The tags in the order the reader reads them (comments and
    // declarations left out).
    const std::vector<Tag> &tags() const { return m_tags; }
    // Every table the reader makes (also those it then hides, inside a
    // style sheet or a head), in the order their nodes come.
    const std::vector<Table> &tables() const { return m_tables; }
    // False where the reading could not be sure of a table (see above).
    bool isCertain() const { return m_certain; }
    // Every table fits and the reading is sure of it.
    bool fits() const;
    // The deepest element (see Tag::depth); 0 without any.
    int depth() const { return m_depth; }

    // Whether a tag of this name takes part in making a table.
    static bool isTableTag(const QString &name);

private:
    struct Node;
    class Reader;

    std::vector<Tag> m_tags;
    std::vector<Table> m_tables;
    bool m_certain = true;
    int m_depth = 0;
};
