// SPDX-License-Identifier: MIT
#include "items/NoteText.h"

#include <QStringView>

#include <algorithm>

namespace {

// A combining mark: a character of a canonical combining class above zero
// (a "non-starter").
bool isMark(char32_t codePoint) { return QChar::combiningClass(codePoint) != 0; }

// Reads the code point at i and sets width to its UTF-16 length: 2 for a high surrogate followed
// by a low one, else 1, so a lone surrogate counts as its own code point.
char32_t codePointAt(const QString &text, qsizetype i, qsizetype *width)
{
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    *width = 1;
    return c.unicode();
}

} // namespace

QString NoteText::withBoundedMarks(const QString &text, bool *changed)
{
    if (changed)
        *changed = false;
    // Scanning first means text without a long run comes back as it was, with changed left false.
    if (longestMarkRun(text) <= MaxMarks)
        return text;
    QString out;
    out.reserve(text.size());
    int run = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        const char32_t codePoint = codePointAt(text, i, &width);
        // The run goes on counting past MaxMarks, so every mark after the first MaxMarks in a run
        // is left out: a letter with 35 marks keeps 30 and drops 5.
        run = isMark(codePoint) ? run + 1 : 0;
        if (run <= MaxMarks)
            out += QStringView(text).mid(i, width);
        i += width;
    }
    if (changed)
        *changed = true;
    return out;
}

int NoteText::longestMarkRun(const QString &text)
{
    int longest = 0;
    int run = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        run = isMark(codePointAt(text, i, &width)) ? run + 1 : 0;
        longest = std::max(longest, run);
        i += width;
    }
    return longest;
}

QString NoteText::wrapped(const QString &text)
{
    if (longestLine(text) <= MaxLineCharacters)
        return text;
    QString out;
    // Room for one separator per MaxLineCharacters code units, plus one.
    out.reserve(text.size() + text.size() / MaxLineCharacters + 1);
    qsizetype line = 0;
    for (qsizetype i = 0; i < text.size();) {
        qsizetype width = 1;
        const char32_t codePoint = codePointAt(text, i, &width);
        if (isLineBreak(text.at(i))) {
            line = 0;
        } else {
            // The break goes before the first non-mark once the line holds MaxLineCharacters code
            // units, so a mark stays with its base even when that line runs a little over; a
            // surrogate pair adds 2 to line.
            if (line >= MaxLineCharacters && !isMark(codePoint)) {
                out += QChar(QChar::LineSeparator);
                line = 0;
            }
            line += width;
        }
        out += QStringView(text).mid(i, width);
        i += width;
    }
    return out;
}

qsizetype NoteText::longestLine(const QString &text)
{
    qsizetype longest = 0;
    qsizetype line = 0;
    for (const QChar c : text) {
        // Counts UTF-16 code units, as wrapped does, so text that passes here needs no wrapping
        // there.
        line = isLineBreak(c) ? 0 : line + 1;
        longest = std::max(longest, line);
    }
    return longest;
}

qint64 NoteText::storedCost(QChar c, qint64 paragraphCost)
{
    switch (c.unicode()) {
    case '\n':
    case '\r':
    case 0x2029:
    case 0x2028:
        // A line break costs the caller's paragraphCost, but never less than ParagraphCost.
        return std::max(ParagraphCost, paragraphCost);
    case '<':
    case '>':
    case '&':
    case '"':
        return 7;
    case '\\':
        // The log writes it escaped, as two.
        return 2;
    default:
        // Any other control character costs 6; everything else costs 1 per code unit.
        return c.unicode() < 0x20 ? 6 : 1;
    }
}

qint64 NoteText::storedCost(const QString &text, qint64 paragraphCost)
{
    qint64 cost = 0;
    for (const QChar c : text)
        cost += storedCost(c, paragraphCost);
    return cost;
}

QString NoteText::startThatFits(const QString &text, qint64 room, qint64 paragraphCost)
{
    qint64 cost = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        cost += storedCost(text.at(i), paragraphCost);
        // The character that takes the cost past room is the first one left out: with room 8,
        // "ab<" costs 1, 2, then 9, so the result is "ab". When that character is a low surrogate,
        // its high surrogate goes too.
        if (cost > room) {
            // Never half a surrogate pair.
            if (i > 0 && text.at(i).isLowSurrogate())
                --i;
            return text.left(i);
        }
    }
    return text;
}

bool NoteText::isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(QChar::ParagraphSeparator)
        || c == QChar(QChar::LineSeparator);
}
