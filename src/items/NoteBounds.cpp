// SPDX-License-Identifier: MIT
#include "items/NoteBounds.h"

#include "items/ImageItem.h"
#include "items/MemoryBudget.h"
#include "items/NoteDocument.h"
#include "items/NoteHtmlStructure.h"
#include "items/NoteTables.h"

#include <QAbstractTextDocumentLayout>
#include <QDebug>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>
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

// The length of a value no layout can take (not a number, an infinity)
// written at text[i], with the unit that follows it; 0 when there is none.
// The reader takes "NaN", "inf" and "infinity" in any case for numbers, and
// a length of them never ends the layout, or overflows the integers it is
// turned into.
qsizetype nonFiniteAt(const QString &text, qsizetype i)
{
    if (i > 0 && isIdentifierChar(text.at(i - 1)))
        return 0;
    qsizetype word = 0;
    for (const char *name : { "infinity", "inf", "nan" }) {
        const auto length = qsizetype(qstrlen(name));
        if (QStringView(text).mid(i, length).compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
            word = length;
            break;
        }
    }
    if (word == 0)
        return 0;
    qsizetype end = i + word;
    while (end < text.size() && (text.at(end).isLetterOrNumber() || text.at(end) == QLatin1Char('_')))
        ++end;
    const QStringView unit = QStringView(text).mid(i + word, end - i - word);
    if (!unit.isEmpty()) {
        bool known = false;
        for (const char *name : { "px", "pt", "em", "ex", "cm", "mm", "in", "pc", "q" })
            known = known || unit.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
        if (!known)
            return 0;
    }
    return end - i;
}

// The text with every number larger than MaxLength written as MaxLength
// (keeping its sign), and every value no layout can take (NaN, infinities)
// as 0; numbers inside url(...), colours and names are left alone. The
// text itself when none is larger.
QString clampedLengths(const QString &text, bool *changed)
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
        if (const qsizetype nonFinite = nonFiniteAt(text, i); nonFinite > 0) {
            out += QStringView(text).mid(copied, i - copied);
            out += QLatin1Char('0');
            i += nonFinite;
            copied = i;
            *changed = true;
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
        // A long run of digits that toDouble refuses ("1.2.3") is too large
        // all the same, and so is an exponent past what a double holds.
        const bool overflows
            = !ok && QStringView(text).mid(begin, digits).contains(QLatin1Char('e'), Qt::CaseInsensitive);
        if ((ok && !(std::fabs(value) <= NoteBounds::MaxLength)) || (!ok && (digits > 5 || overflows))) {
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
            // A reference is short: the search never runs past one, so a
            // text of ampersands costs no more than its length.
            const qsizetype semicolon = QStringView(text).mid(i + 1, 10).indexOf(QLatin1Char(';')) + i + 1;
            if (semicolon > i + 1) {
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

// The edits that bring the reading within the bounds (see NoteBounds).
std::vector<Edit> boundingEdits(const QString &html, const NoteHtmlStructure &read, qint64 cells)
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
            const QString clamped = clampedLengths(attribute.value, &changed);
            if (changed)
                edits.push_back({ attribute.valueStart, attribute.valueEnd,
                    QLatin1Char('"') + escaped(clamped) + QLatin1Char('"') });
        }
        if (tag.name == QLatin1String("style")) {
            // A style sheet: its text is read as text, references decoded.
            const qsizetype end = textEnd(tags, index, html.size());
            if (end > tag.end) {
                bool changed = false;
                const QString clamped = clampedLengths(decodedReferences(html.mid(tag.end, end - tag.end)), &changed);
                if (changed)
                    edits.push_back({ tag.end, end, escaped(clamped) });
            }
        }
    }
    return edits;
}

// Whether the reader starts a new line at an element of the name.
bool startsLine(const QString &name)
{
    for (const char *block :
        { "p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "dt", "dd", "hr" }) {
        if (name == QLatin1String(block))
            return true;
    }
    return false;
}

// Only the text of the HTML: every tag taken out, a block's tag leaving a
// line break; the text of style sheets and scripts goes with them.
QString textOnly(const QString &html, const std::vector<HtmlTag> &tags)
{
    std::vector<Edit> edits;
    for (size_t index = 0; index < tags.size(); ++index) {
        const HtmlTag &tag = tags[index];
        const bool block = startsLine(tag.name);
        qsizetype end = tag.end;
        if (!tag.closing && (tag.name == QLatin1String("style") || tag.name == QLatin1String("script")))
            end = std::max(end, textEnd(tags, index, html.size()));
        edits.push_back({ tag.start, end, block && !tag.closing ? QStringLiteral("<br>") : QString() });
    }
    return applyEdits(html, std::move(edits));
}

qreal positive(qreal length) { return std::isfinite(length) && length > 0 ? length : 0.0; }

// Upper bounds on how tall lines are laid out in a document, from their
// formats alone: nothing is laid out, so they hold for a document whose
// layout would never end.
class ExtentMeter
{
public:
    explicit ExtentMeter(const QTextDocument &document)
        : m_default(document.defaultFont())
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        m_dpi = std::max<qreal>(96, screen ? screen->logicalDotsPerInchY() : 96);
        m_defaultSize = pixelSize(m_default);
    }

    // A line of text in the format: its font's size, and some, as a font
    // standing in for a character it lacks may be taller; a size set by
    // adjustment (headings, "big", "font size") is taken from the default
    // font, at most about two and a half times it.
    // Index: the format's in the document, -1 for one outside it.
    qreal textLine(const QTextCharFormat &format, int index = -1)
    {
        const auto known = m_lines.constFind(index);
        if (index >= 0 && known != m_lines.constEnd())
            return *known;
        qreal size = pixelSize(format.font().resolve(m_default));
        if (format.hasProperty(QTextFormat::FontSizeAdjustment)
            && format.intProperty(QTextFormat::FontSizeAdjustment) > 0)
            size = std::max(size, m_defaultSize * 2.5);
        const qreal line = TextLineFactor * size + 2;
        if (index >= 0)
            m_lines.insert(index, line);
        return line;
    }

    // An image: the height it is given (bounded as NoteDocument bounds
    // it), or the tallest picture a note decodes.
    static qreal picture(const QTextImageFormat &format)
    {
        if (format.hasProperty(QTextFormat::ImageHeight))
            return std::min<qreal>(positive(format.height()), NoteBounds::MaxLength);
        if (format.hasProperty(QTextFormat::ImageWidth))
            return NoteBounds::MaxLength;
        return std::max(ImageItem::MaxSide, NoteDocument::EmptyFrameSide);
    }

private:
    // Ascent, descent and leading together stay well below three times the
    // size in every font a system holds.
    static constexpr qreal TextLineFactor = 3;

    qreal pixelSize(const QFont &font) const
    {
        const qreal size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * m_dpi / 72.0;
        return positive(size);
    }

    QFont m_default;
    qreal m_dpi = 96;
    qreal m_defaultSize = 16;
    QHash<int, qreal> m_lines;
};

bool isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(QChar::ParagraphSeparator)
        || c == QChar(QChar::LineSeparator);
}

// A line's height once the block's line height applies to it.
qreal lineHeight(const QTextBlockFormat &format, qreal natural)
{
    const qreal value = format.lineHeight();
    switch (format.lineHeightType()) {
    case QTextBlockFormat::ProportionalHeight:
        return natural * std::max<qreal>(1, positive(value) / 100);
    case QTextBlockFormat::FixedHeight:
    case QTextBlockFormat::MinimumHeight:
        return std::max(natural, positive(value));
    case QTextBlockFormat::LineDistanceHeight:
        return natural + positive(value);
    default:
        return natural;
    }
}

// What a frame in the format adds around what it holds: its margins,
// padding, borders and a height of its own.
qreal frameSides(const QTextFrameFormat &format)
{
    qreal extent = positive(format.topMargin()) + positive(format.bottomMargin()) + 2 * positive(format.padding())
        + 2 * positive(format.border());
    if (format.height().type() == QTextLength::FixedLength)
        extent += positive(format.height().rawValue());
    return extent;
}

// What a frame adds to the height of what it holds: its sides, and for a
// table the spacing and the padding and borders of every cell, as if no two
// cells shared a row.
qreal frameExtent(const QTextFrame &frame)
{
    qreal extent = frameSides(frame.frameFormat());
    const auto *table = qobject_cast<const QTextTable *>(&frame);
    if (!table)
        return extent;
    const QTextTableFormat tableFormat = table->format();
    const qreal border = positive(tableFormat.border());
    const qreal padding = positive(tableFormat.cellPadding());
    extent += positive(tableFormat.cellSpacing()) * (table->rows() + 1);
    for (int row = 0; row < table->rows(); ++row) {
        for (int column = 0; column < table->columns(); ++column) {
            const QTextTableCellFormat cell = table->cellAt(row, column).format().toTableCellFormat();
            const auto side = [&cell](QTextFormat::Property property, qreal fallback) {
                return cell.hasProperty(property) ? std::max(fallback, positive(cell.doubleProperty(property)))
                                                  : fallback;
            };
            extent += side(QTextFormat::TableCellTopPadding, padding)
                + side(QTextFormat::TableCellBottomPadding, padding) + side(QTextFormat::TableCellTopBorder, border)
                + side(QTextFormat::TableCellBottomBorder, border);
        }
    }
    return extent;
}

// A coarser bound than NoteBounds::extentOf, from the document's formats
// and its length alone: each character and each cell taken as a line of its
// own in the tallest of the formats, beside the widest margins, frame and
// cell sides. Cheap where the formats are few, as in most notes.
qreal roughExtentOf(const QTextDocument &document, qint64 cells)
{
    ExtentMeter meter(document);
    qreal text = meter.textLine(QTextCharFormat());
    qreal picture = 0;
    qreal margins = 0;
    qreal frame = 0;
    qreal spacing = 0;
    qreal cellPadding = 0;
    qreal cellBorder = 0;
    std::vector<QTextBlockFormat> blocks { QTextBlockFormat() };
    const QList<QTextFormat> formats = document.allFormats();
    for (const QTextFormat &format : formats) {
        if (format.isImageFormat()) {
            picture = std::max(picture, ExtentMeter::picture(format.toImageFormat()));
        } else if (format.isCharFormat()) {
            text = std::max(text, meter.textLine(format.toCharFormat()));
            for (const auto property : { QTextFormat::TableCellTopPadding, QTextFormat::TableCellBottomPadding })
                cellPadding = std::max(cellPadding, positive(format.doubleProperty(property)));
            for (const auto property : { QTextFormat::TableCellTopBorder, QTextFormat::TableCellBottomBorder })
                cellBorder = std::max(cellBorder, positive(format.doubleProperty(property)));
        } else if (format.isBlockFormat()) {
            const QTextBlockFormat block = format.toBlockFormat();
            margins = std::max(margins, positive(block.topMargin()) + positive(block.bottomMargin()));
            blocks.push_back(block);
        } else if (format.isFrameFormat()) {
            frame = std::max(frame, frameSides(format.toFrameFormat()));
            if (format.isTableFormat()) {
                const QTextTableFormat table = format.toTableFormat();
                spacing = std::max(spacing, positive(table.cellSpacing()));
                cellPadding = std::max(cellPadding, positive(table.cellPadding()));
                cellBorder = std::max(cellBorder, positive(table.border()));
            }
        }
    }
    qreal line = 0;
    for (const QTextBlockFormat &block : blocks)
        line = std::max(line, lineHeight(block, text + picture));
    const qreal each = margins + line + frame + 2 * spacing + 2 * cellPadding + 2 * cellBorder;
    return qreal(document.characterCount() + cells) * each;
}

// Whether a value the reader built is a length a layout can take: a
// number, not too far from 0. A value the reading did not foresee (a NaN
// turned into the smallest integer, a size of many thousand ems) is not.
bool isLayableLength(double value) { return std::isfinite(value) && std::fabs(value) <= NoteBounds::MaxReadLength; }

bool isLayable(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return isLayableLength(value.toDouble());
    default:
        break;
    }
    if (value.canView<QTextLength>())
        return isLayableLength(value.value<QTextLength>().rawValue());
    if (value.canView<QList<QTextLength>>()) {
        const QList<QTextLength> lengths = value.value<QList<QTextLength>>();
        return std::all_of(lengths.cbegin(), lengths.cend(),
            [](const QTextLength &length) { return isLayableLength(length.rawValue()); });
    }
    return true;
}

} // namespace

bool NoteBounds::hasLayableFormats(const QTextDocument &document)
{
    const QList<QTextFormat> formats = document.allFormats();
    for (const QTextFormat &format : formats) {
        const QMap<int, QVariant> properties = format.properties();
        for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
            if (!isLayable(it.value()))
                return false;
        }
        // A pixel size below 0 overflowed on its way in.
        if (format.hasProperty(QTextFormat::FontPixelSize) && format.intProperty(QTextFormat::FontPixelSize) < 0)
            return false;
    }
    return true;
}

QString NoteBounds::bounded(const QString &html, qint64 cells, bool *changed)
{
    if (changed)
        *changed = false;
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
        const std::vector<Edit> edits = boundingEdits(current, read, cells);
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

bool NoteBounds::fits(const QTextDocument &document, qint64 cells, qreal extentBeside)
{
    const qint64 held = cellsOf(document);
    if (!NoteTables::fits(document) || held > cells || !hasLayableFormats(document))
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
    // The walk over every line only when the coarse bound does not settle it.
    return extentBeside + roughExtentOf(document, held) <= MaxExtent || extentBeside + extentOf(document) <= MaxExtent;
}

qreal NoteBounds::extentOf(const QTextDocument &document)
{
    ExtentMeter meter(document);
    qreal extent = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // Its lines are as tall as its tallest text and picture together
        // (a line holds every one of them at the most), and only its line
        // separators break it: a note's text is laid out without a width
        // to wrap at, in tables too.
        qreal text = meter.textLine(block.charFormat(), block.charFormatIndex());
        qreal picture = 0;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                picture = std::max(picture, ExtentMeter::picture(format.toImageFormat()));
            else
                text = std::max(text, meter.textLine(format, fragment.charFormatIndex()));
        }
        const QTextBlockFormat format = block.blockFormat();
        const qsizetype lines = 1 + block.text().count(QChar(QChar::LineSeparator));
        extent += positive(format.topMargin()) + positive(format.bottomMargin())
            + qreal(lines) * lineHeight(format, text + picture);
    }
    std::vector<QTextFrame *> frames { document.rootFrame() };
    while (!frames.empty()) {
        const QTextFrame *frame = frames.back();
        frames.pop_back();
        extent += frameExtent(*frame);
        const QList<QTextFrame *> children = frame->childFrames();
        frames.insert(frames.end(), children.cbegin(), children.cend());
    }
    return extent;
}

QString NoteBounds::plainTextOf(const QString &html)
{
    const QStringView source(html);
    QString text;
    int preformatted = 0;
    bool space = false;
    const auto append = [&](QStringView run) {
        for (const QChar c : run) {
            if (preformatted > 0) {
                text += c;
            } else if (c.isSpace()) {
                space = true;
            } else {
                if (space && !text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
                    text += QLatin1Char(' ');
                space = false;
                text += c;
            }
        }
    };
    qsizetype i = 0;
    while (i < source.size()) {
        const qsizetype open = source.indexOf(QLatin1Char('<'), i);
        if (open < 0) {
            append(source.mid(i));
            break;
        }
        append(source.mid(i, open - i));
        if (source.mid(open).startsWith(QLatin1String("<!--"))) {
            const qsizetype end = source.indexOf(QLatin1String("-->"), open + 4);
            i = end < 0 ? source.size() : end + 3;
            continue;
        }
        const qsizetype close = source.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            break;
        qsizetype nameStart = open + 1;
        const bool closing = nameStart < close && source.at(nameStart) == QLatin1Char('/');
        if (closing)
            ++nameStart;
        qsizetype nameEnd = nameStart;
        while (nameEnd < close && source.at(nameEnd).isLetterOrNumber())
            ++nameEnd;
        const QString name = source.mid(nameStart, nameEnd - nameStart).toString().toLower();
        i = close + 1;
        if (!closing && (name == QLatin1String("style") || name == QLatin1String("script"))) {
            const qsizetype end = source.indexOf(QStringLiteral("</") + name, i, Qt::CaseInsensitive);
            i = end < 0 ? source.size() : end;
            continue;
        }
        if (name == QLatin1String("pre"))
            preformatted = std::max(0, preformatted + (closing ? -1 : 1));
        if (!closing && startsLine(name) && !text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) {
            text += QLatin1Char('\n');
            space = false;
        }
    }
    return decodedReferences(text);
}

QString NoteBounds::plainTextThatFits(const QString &text, const QTextDocument &document,
    const QTextBlockFormat &blockFormat, const QTextCharFormat &charFormat, qreal extentBeside)
{
    // Each line a paragraph of its own, as tall as one line in the formats
    // given can be.
    const qreal line = positive(blockFormat.topMargin()) + positive(blockFormat.bottomMargin())
        + lineHeight(blockFormat, ExtentMeter(document).textLine(charFormat));
    const qsizetype lines = std::max<qsizetype>(1, qsizetype((MaxExtent - extentBeside) / line));
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isLineBreak(text.at(i)) || ++breaks < lines)
            continue;
        // The lines past it are joined to the last one: their text stays.
        QString joined = text;
        for (qsizetype j = i; j < joined.size(); ++j) {
            if (isLineBreak(joined.at(j)))
                joined[j] = QLatin1Char(' ');
        }
        return joined;
    }
    return text;
}

bool NoteBounds::fitsLaidOut(QTextDocument &document)
{
    const QSizeF size = document.documentLayout()->documentSize();
    // A line too wide for the layout's numbers shows narrower than it is,
    // which costs nothing: only its height is bounded.
    return std::isfinite(size.width()) && std::isfinite(size.height()) && size.width() >= 0 && size.height() >= 0
        && size.height() <= MaxExtent;
}

MemoryBudget &NoteBounds::boardCells()
{
    static MemoryBudget budget(MaxBoardCells);
    return budget;
}
