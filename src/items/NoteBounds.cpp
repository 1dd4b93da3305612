// SPDX-License-Identifier: MIT
#include "items/NoteBounds.h"

#include "items/MemoryBudget.h"
#include "items/NoteHtmlStructure.h"
#include "items/NoteTables.h"

#include <QAbstractTextDocumentLayout>
#include <QDebug>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

// Character references decoded by the reader's own table of names.
#include <QtGui/private/qtexthtmlparser_p.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A length from which many together could overflow the layout.
constexpr double LargeLength = 1000;

using HtmlTag = NoteHtmlStructure::Tag;

struct Edit
{
    qsizetype start;
    qsizetype end;
    QString text;
};

QString applyEdits(const QString &html, std::vector<Edit> edits)
{
    std::stable_sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.start < b.start; });
    QString out;
    qsizetype copied = 0;
    for (const Edit &edit : edits) {
        if (edit.start < copied)
            continue; // inside a tag already taken out
        out += QStringView(html).mid(copied, edit.start - copied);
        out += edit.text;
        copied = edit.end;
    }
    out += QStringView(html).mid(copied);
    return out;
}

bool isIdentifierChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('#') || c == QLatin1Char('\\')
        || c == QLatin1Char('.');
}

// The text with every number larger than MaxLength written as MaxLength
// (keeping its sign); numbers inside url(...), colours and names are left
// alone. The text itself when none is larger.
QString clampedLengths(const QString &text, bool *changed, bool *large)
{
    *changed = false;
    QString out;
    qsizetype copied = 0;
    qsizetype i = 0;
    const qsizetype size = text.size();
    while (i < size) {
        const QChar c = text.at(i);
        if ((c == QLatin1Char('u') || c == QLatin1Char('U'))
            && text.mid(i, 4).compare(QLatin1String("url("), Qt::CaseInsensitive) == 0) {
            const qsizetype close = text.indexOf(QLatin1Char(')'), i);
            i = close < 0 ? size : close + 1;
            continue;
        }
        const bool startsNumber = c.isDigit() || (c == QLatin1Char('.') && i + 1 < size && text.at(i + 1).isDigit());
        if (!startsNumber) {
            ++i;
            continue;
        }
        if (i > 0 && isIdentifierChar(text.at(i - 1))) {
            // Part of a name or a colour: skip all of it.
            while (i < size && isIdentifierChar(text.at(i)))
                ++i;
            continue;
        }
        const qsizetype begin = i;
        while (i < size && (text.at(i).isDigit() || text.at(i) == QLatin1Char('.')))
            ++i;
        if (i + 1 < size && (text.at(i) == QLatin1Char('e') || text.at(i) == QLatin1Char('E'))) {
            qsizetype exponent = i + 1;
            if (exponent < size && (text.at(exponent) == QLatin1Char('+') || text.at(exponent) == QLatin1Char('-')))
                ++exponent;
            if (exponent < size && text.at(exponent).isDigit()) {
                i = exponent;
                while (i < size && text.at(i).isDigit())
                    ++i;
            }
        }
        bool ok = false;
        const double value = QStringView(text).mid(begin, i - begin).toDouble(&ok);
        const qsizetype digits = i - begin;
        if (!ok || std::fabs(value) >= LargeLength)
            *large = true;
        // A long run of digits that toDouble refuses ("1.2.3") is too large
        // all the same.
        if ((ok && std::fabs(value) > NoteBounds::MaxLength) || (!ok && digits > 5)) {
            out += QStringView(text).mid(copied, begin - copied);
            out += QString::number(NoteBounds::MaxLength);
            copied = i;
            *changed = true;
        }
    }
    if (!*changed)
        return text;
    out += QStringView(text).mid(copied);
    return out;
}

// The text with its character references decoded, as the reader takes it.
QString decodedReferences(const QString &text)
{
    if (!text.contains(QLatin1Char('&')))
        return text;
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&')) {
            const qsizetype semicolon = text.indexOf(QLatin1Char(';'), i + 1);
            if (semicolon > i + 1 && semicolon - i <= 10) {
                const QString decoded = QTextHtmlParser::parseEntity(QStringView(text).mid(i + 1, semicolon - i - 1));
                if (!decoded.isNull()) {
                    out += decoded;
                    i = semicolon;
                    continue;
                }
            }
        }
        out += text.at(i);
    }
    return out;
}

QString escaped(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('"'), QLatin1String("&quot;"));
    return out;
}

bool isLengthAttribute(const QString &name)
{
    for (const char *length : { "width", "height", "cellpadding", "cellspacing", "border", "style" }) {
        if (name == QLatin1String(length))
            return true;
    }
    return false;
}

// Where the text of the element opened by tags[index] ends: at the next tag.
qsizetype textEnd(const std::vector<HtmlTag> &tags, size_t index, qsizetype size)
{
    return index + 1 < tags.size() ? tags[index + 1].start : size;
}

qint64 cellsOfTable(const NoteHtmlStructure::Table &table) { return qint64(table.rows) * table.columns; }

bool structureFits(const NoteHtmlStructure &read, qint64 cells)
{
    if (!read.fits() || read.depth() > NoteBounds::MaxDepth)
        return false;
    qint64 total = 0;
    for (const NoteHtmlStructure::Table &table : read.tables()) {
        if (table.depth > NoteBounds::MaxTableDepth)
            return false;
        total += cellsOfTable(table);
    }
    return total <= cells;
}

// The edits that bring the reading within the bounds (see NoteBounds);
// *large when a length is large enough that many of them could overflow the
// layout together.
std::vector<Edit> boundingEdits(const QString &html, const NoteHtmlStructure &read, qint64 cells, bool *large)
{
    const std::vector<HtmlTag> &tags = read.tags();
    std::vector<bool> dropTable(read.tables().size(), false);
    qint64 total = 0;
    for (size_t t = 0; t < read.tables().size(); ++t) {
        const NoteHtmlStructure::Table &table = read.tables()[t];
        if (table.depth > NoteBounds::MaxTableDepth || total + cellsOfTable(table) > cells)
            dropTable[t] = true;
        else
            total += cellsOfTable(table);
    }
    std::vector<bool> removed(tags.size(), false);
    std::vector<Edit> edits;
    // Whether anything shows since the last line break put in for a table
    // taken out: empty rows make no empty lines.
    bool shownSinceBreak = false;
    for (size_t index = 0; index < tags.size(); ++index) {
        const HtmlTag &tag = tags[index];
        const qsizetype textStart = index > 0 ? tags[index - 1].end : 0;
        if (!QStringView(html).mid(textStart, tag.start - textStart).trimmed().isEmpty())
            shownSinceBreak = true;
        if ((!tag.closing && tag.depth > NoteBounds::MaxDepth)
            || (tag.closing && tag.closes >= 0 && removed[size_t(tag.closes)])) {
            removed[index] = true;
            edits.push_back({ tag.start, tag.end, QString() });
            continue;
        }
        if (tag.table >= 0 && dropTable[size_t(tag.table)]) {
            // Its text stays, cells apart and rows on lines of their own;
            // nothing of it nests (divisions in place of its tags would nest
            // all that follows an unclosed cell).
            const bool cell = tag.name == QLatin1String("td") || tag.name == QLatin1String("th");
            QString text;
            if (!tag.closing && cell) {
                text = QStringLiteral(" ");
            } else if (!tag.closing && shownSinceBreak) {
                text = QStringLiteral("<br>");
                shownSinceBreak = false;
            }
            removed[index] = !tag.closing;
            edits.push_back({ tag.start, tag.end, text });
            continue;
        }
        shownSinceBreak = true;
        if (tag.closing)
            continue;
        for (const NoteHtmlStructure::Attribute &attribute : tag.attributes) {
            if (attribute.valueStart < 0 || !isLengthAttribute(attribute.name))
                continue;
            bool changed = false;
            const QString clamped = clampedLengths(attribute.value, &changed, large);
            if (changed)
                edits.push_back({ attribute.valueStart, attribute.valueEnd,
                    QLatin1Char('"') + escaped(clamped) + QLatin1Char('"') });
        }
        if (tag.name == QLatin1String("style")) {
            // A style sheet: its text is read as text, references decoded.
            const qsizetype end = textEnd(tags, index, html.size());
            if (end > tag.end) {
                bool changed = false;
                const QString clamped
                    = clampedLengths(decodedReferences(html.mid(tag.end, end - tag.end)), &changed, large);
                if (changed)
                    edits.push_back({ tag.end, end, escaped(clamped) });
            }
        }
    }
    return edits;
}

// Only the text of the HTML: every tag taken out, a block's tag leaving a
// line break; the text of style sheets and scripts goes with them.
QString textOnly(const QString &html, const std::vector<HtmlTag> &tags)
{
    std::vector<Edit> edits;
    for (size_t index = 0; index < tags.size(); ++index) {
        const HtmlTag &tag = tags[index];
        bool block = false;
        for (const char *name : { "p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre",
                 "dt", "dd", "hr" }) {
            if (tag.name == QLatin1String(name))
                block = true;
        }
        qsizetype end = tag.end;
        if (!tag.closing && (tag.name == QLatin1String("style") || tag.name == QLatin1String("script")))
            end = std::max(end, textEnd(tags, index, html.size()));
        edits.push_back({ tag.start, end, block && !tag.closing ? QStringLiteral("<br>") : QString() });
    }
    return applyEdits(html, std::move(edits));
}

} // namespace

QString NoteBounds::bounded(const QString &html, qint64 cells, bool *changed, bool *large)
{
    if (changed)
        *changed = false;
    bool largeLengths = false;
    // Past the rounds, what was seen there stands.
    const auto seen = qScopeGuard([&] {
        if (large)
            *large = largeLengths;
    });
    if (!html.contains(QLatin1Char('<')))
        return html;
    // Each table bounded alone first, when one needs it.
    NoteHtmlStructure first(html, NoteTables::MaxColumns, NoteTables::MaxCells);
    bool tablesChanged = false;
    QString current = html;
    if (!first.fits()) {
        current = NoteTables::bounded(html, &tablesChanged);
        first = NoteHtmlStructure(current, NoteTables::MaxColumns, NoteTables::MaxCells);
    }
    // Markup taken out may let what follows it nest differently: a few
    // rounds bring that within the bounds too.
    for (int round = 0; round < 4; ++round) {
        const NoteHtmlStructure read
            = round == 0 ? std::move(first) : NoteHtmlStructure(current, NoteTables::MaxColumns, NoteTables::MaxCells);
        const std::vector<Edit> edits = boundingEdits(current, read, cells, &largeLengths);
        if (edits.empty() && structureFits(read, cells)) {
            if (changed)
                *changed = tablesChanged || round > 0;
            return current;
        }
        if (edits.empty())
            break;
        current = applyEdits(current, edits);
    }
    if (changed)
        *changed = true;
    qWarning() << "NoteItem: markup the note could not bound is shown as plain text";
    return textOnly(html, NoteHtmlStructure(html, NoteTables::MaxColumns, NoteTables::MaxCells).tags());
}

qint64 NoteBounds::cellsOf(const QTextDocument &document)
{
    qint64 total = 0;
    std::vector<QTextFrame *> frames { document.rootFrame() };
    while (!frames.empty()) {
        QTextFrame *frame = frames.back();
        frames.pop_back();
        if (const auto *table = qobject_cast<const QTextTable *>(frame))
            total += qint64(table->rows()) * table->columns();
        const QList<QTextFrame *> children = frame->childFrames();
        frames.insert(frames.end(), children.cbegin(), children.cend());
    }
    return total;
}

bool NoteBounds::fits(const QTextDocument &document, qint64 cells)
{
    if (!NoteTables::fits(document) || cellsOf(document) > cells)
        return false;
    // Frames in frames, without recursion.
    std::vector<std::pair<QTextFrame *, int>> frames { { document.rootFrame(), 0 } };
    while (!frames.empty()) {
        const auto [frame, depth] = frames.back();
        frames.pop_back();
        if (depth > MaxTableDepth)
            return false;
        const QList<QTextFrame *> children = frame->childFrames();
        for (QTextFrame *child : children)
            frames.emplace_back(child, depth + 1);
    }
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().indent() > MaxDepth)
            return false;
        if (const QTextList *list = block.textList(); list && list->format().indent() > MaxDepth)
            return false;
    }
    return true;
}

bool NoteBounds::fitsLaidOut(QTextDocument &document)
{
    const QSizeF size = document.documentLayout()->documentSize();
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() >= 0 && size.height() >= 0
        && size.width() <= MaxExtent && size.height() <= MaxExtent;
}

MemoryBudget &NoteBounds::boardCells()
{
    static MemoryBudget budget(MaxBoardCells);
    return budget;
}
