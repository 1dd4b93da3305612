// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

class QTextDocument;

// Writes a note's document as HTML the way a board stores it: compactly,
// so that what a note writes follows its text. The text editor's own HTML
// spells every paragraph's margins and indents out, more than a hundred
// characters a paragraph even when they are the defaults; here a style
// sheet in the head gives paragraphs those defaults once, and a paragraph
// writes only what differs from them. Read back, the HTML gives the same
// document as the editor's own (the same HTML written again).
// GUI thread or any other (the document's own).
class NoteHtmlWriter
{
public:
    static QString compact(const QTextDocument &document);
    // The length of the HTML as the board's log writes it: a string inside
    // a record's JSON, its escapes counted, less its quotes.
    static qint64 storedLength(const QString &html);
};
