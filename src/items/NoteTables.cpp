// SPDX-License-Identifier: MIT
#include "items/NoteTables.h"

#include <QList>

#include <algorithm>
#include <vector>

namespace {

bool isSpace(QChar c) { return c.isSpace(); }

struct Attribute
{
    QString name; // lower case
    qsizetype valueStart = -1; // the value as written, quotes included
    qsizetype valueEnd = -1;
    QString value; // without quotes
    bool singleQuoted = false;
};

struct Tag
{
    QString name; // lower case
    bool closing = false;
    qsizetype end = -1; // just after the '>', or the end of the text
    QList<Attribute> attributes;
};

// Reads the tag that starts at the '<' at `at`; an empty name when no tag
// starts there.
Tag readTag(const QString &html, qsizetype at)
{
    Tag tag;
    const qsizetype size = html.size();
    qsizetype p = at + 1;
    while (p < size && isSpace(html.at(p)))
        ++p;
    if (p < size && html.at(p) == QLatin1Char('/')) {
        tag.closing = true;
        ++p;
        while (p < size && isSpace(html.at(p)))
            ++p;
    }
    const qsizetype nameStart = p;
    while (p < size && html.at(p).isLetterOrNumber())
        ++p;
    tag.name = html.mid(nameStart, p - nameStart).toLower();
    if (tag.name.isEmpty())
        return tag;
    while (p < size) {
        const QChar c = html.at(p);
        if (c == QLatin1Char('>')) {
            tag.end = p + 1;
            return tag;
        }
        if (isSpace(c) || c == QLatin1Char('/')) {
            ++p;
            continue;
        }
        Attribute attribute;
        const qsizetype keyStart = p;
        while (p < size && !isSpace(html.at(p)) && html.at(p) != QLatin1Char('=') && html.at(p) != QLatin1Char('>'))
            ++p;
        attribute.name = html.mid(keyStart, p - keyStart).toLower();
        while (p < size && isSpace(html.at(p)))
            ++p;
        if (p < size && html.at(p) == QLatin1Char('=')) {
            ++p;
            while (p < size && isSpace(html.at(p)))
                ++p;
            attribute.valueStart = p;
            if (p < size && (html.at(p) == QLatin1Char('"') || html.at(p) == QLatin1Char('\''))) {
                const QChar quote = html.at(p);
                attribute.singleQuoted = quote == QLatin1Char('\'');
                const qsizetype close = html.indexOf(quote, p + 1);
                const qsizetype valueEnd = close < 0 ? size : close;
                attribute.value = html.mid(p + 1, valueEnd - p - 1);
                p = close < 0 ? size : close + 1;
            } else {
                const qsizetype valueStart = p;
                while (p < size && !isSpace(html.at(p)) && html.at(p) != QLatin1Char('>'))
                    ++p;
                attribute.value = html.mid(valueStart, p - valueStart);
            }
            attribute.valueEnd = p;
        }
        tag.attributes.append(attribute);
    }
    tag.end = size;
    return tag;
}

// Numeric character references ("&#57;", "&#x39;") decoded, as the reader
// decodes them in attribute values (it leaves those in single quotes as
// they are).
QString decodedReferences(const QString &value)
{
    if (!value.contains(QLatin1Char('&')))
        return value;
    QString result;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == QLatin1Char('&') && i + 2 < value.size() && value.at(i + 1) == QLatin1Char('#')) {
            const qsizetype semicolon = value.indexOf(QLatin1Char(';'), i + 2);
            const bool hex = value.at(i + 2).toLower() == QLatin1Char('x');
            const qsizetype digits = i + (hex ? 3 : 2);
            qsizetype end = digits;
            const auto isDigitOf
                = [hex](QChar c) { return c.isDigit() || (hex && QStringLiteral("abcdefABCDEF").contains(c)); };
            while (end < value.size() && isDigitOf(value.at(end)))
                ++end;
            bool ok = false;
            const uint code = value.mid(digits, end - digits).toUInt(&ok, hex ? 16 : 10);
            if (ok && code < 0x110000) {
                result += QString::fromUcs4(reinterpret_cast<const char32_t *>(&code), 1);
                i = (semicolon == end) ? end : end - 1;
                continue;
            }
        }
        result += value.at(i);
    }
    return result;
}

// A span attribute as the reader takes it: a whole number; 0 when it is none
// (the reader then keeps its default).
int writtenSpan(const Attribute &attribute)
{
    bool ok = false;
    const int value = (attribute.singleQuoted ? attribute.value : decodedReferences(attribute.value)).toInt(&ok);
    return ok ? value : 0;
}

struct Table
{
    QString openTag;
    // Of the part of the table written since it (or its last part) began.
    int rows = 0;
    int columns = 0;
    bool inRow = false;
    int column = 0;
    // Per column, the last row that a cell from above reaches down to.
    std::vector<int> coveredUntil;

    void restart()
    {
        rows = 0;
        columns = 0;
        inRow = false;
        column = 0;
        coveredUntil.clear();
    }
    void startRow()
    {
        ++rows;
        inRow = true;
        column = 0;
        skipCovered();
    }
    void skipCovered()
    {
        while (column < int(coveredUntil.size()) && coveredUntil[size_t(column)] >= rows)
            ++column;
    }
};

class Bounder
{
public:
    explicit Bounder(const QString &html)
        : m_html(html)
    {
    }

    QString run(bool *changed)
    {
        const qsizetype size = m_html.size();
        qsizetype at = 0;
        while ((at = m_html.indexOf(QLatin1Char('<'), at)) >= 0) {
            if (m_html.mid(at, 4) == QLatin1String("<!--")) {
                const qsizetype end = m_html.indexOf(QLatin1String("-->"), at + 4);
                if (end < 0)
                    break;
                at = end + 3;
                continue;
            }
            const Tag tag = readTag(m_html, at);
            if (tag.name.isEmpty()) {
                ++at;
                continue;
            }
            if (!tag.closing && (tag.name == QLatin1String("style") || tag.name == QLatin1String("script"))) {
                // Their text is no markup.
                const qsizetype close = m_html.indexOf(QLatin1String("</") + tag.name, tag.end, Qt::CaseInsensitive);
                at = close < 0 ? size : close;
                continue;
            }
            handle(at, tag);
            at = tag.end;
        }
        if (changed)
            *changed = m_changed;
        if (!m_changed)
            return m_html;
        m_out += QStringView(m_html).mid(m_copied);
        return m_out;
    }

private:
    void handle(qsizetype at, const Tag &tag)
    {
        if (tag.name == QLatin1String("table")) {
            if (tag.closing) {
                if (!m_tables.empty())
                    m_tables.pop_back();
            } else {
                m_tables.push_back(Table());
                m_tables.back().openTag = m_html.mid(at, tag.end - at);
            }
            return;
        }
        if (m_tables.empty())
            return;
        Table &table = m_tables.back();
        if (tag.name == QLatin1String("tr")) {
            if (tag.closing) {
                table.inRow = false;
                return;
            }
            newRow(at, table, QString(), QString());
            return;
        }
        if (tag.closing || (tag.name != QLatin1String("td") && tag.name != QLatin1String("th")))
            return;

        if (!table.inRow)
            newRow(at, table, QString(), QString());
        while (table.column >= NoteTables::MaxColumns) {
            // The row goes on in a new one (cells from above may fill that
            // one too, for at most MaxSpan rows).
            newRow(at, table, QStringLiteral("</tr><tr>"), QStringLiteral("<tr>"));
        }
        int colspan = 1;
        int rowspan = 1;
        for (const Attribute &attribute : tag.attributes) {
            if (attribute.name == QLatin1String("colspan"))
                colspan = std::max(writtenSpan(attribute), 1);
            else if (attribute.name == QLatin1String("rowspan"))
                rowspan = std::max(writtenSpan(attribute), 1);
        }
        colspan = std::min({ colspan, NoteTables::MaxSpan, NoteTables::MaxColumns - table.column });
        rowspan = std::min(rowspan, NoteTables::MaxSpan);
        const int columns = std::max(table.columns, table.column + colspan);
        if (table.rows > 1 && qint64(table.rows) * columns > NoteTables::MaxCells) {
            // The table goes on as a new one, from this cell's row on.
            split(at, table, QStringLiteral("<tr>"));
            table.startRow();
            colspan = std::min(colspan, NoteTables::MaxColumns - table.column);
        }
        for (const Attribute &attribute : tag.attributes) {
            if (attribute.name == QLatin1String("colspan"))
                rewrite(attribute, colspan);
            else if (attribute.name == QLatin1String("rowspan"))
                rewrite(attribute, rowspan);
        }
        const int last = table.column + colspan;
        if (int(table.coveredUntil.size()) < last)
            table.coveredUntil.resize(size_t(last), 0);
        for (int c = table.column; c < last; ++c)
            table.coveredUntil[size_t(c)] = table.rows + rowspan - 1;
        table.column = last;
        table.columns = std::max(table.columns, last);
        table.skipCovered();
    }

    // Starts a row at the tag at `at`, inserting `text` before it; when the
    // row would take the table's grid past MaxCells, the table goes on as a
    // new one from there instead, with `afterSplit` after the new table tag.
    void newRow(qsizetype at, Table &table, const QString &text, const QString &afterSplit)
    {
        if (table.rows > 0 && qint64(table.rows + 1) * std::max(table.columns, 1) > NoteTables::MaxCells)
            split(at, table, afterSplit);
        else if (!text.isEmpty())
            insert(at, text);
        table.startRow();
    }

    void split(qsizetype at, Table &table, const QString &after)
    {
        insert(at, QStringLiteral("</table>") + table.openTag + after);
        table.restart();
    }

    void insert(qsizetype at, const QString &text)
    {
        m_out += QStringView(m_html).mid(m_copied, at - m_copied);
        m_out += text;
        m_copied = at;
        m_changed = true;
    }

    // A span the reader would take as bigger than the bounded one is
    // written out plainly as that one.
    void rewrite(const Attribute &attribute, int span)
    {
        if (attribute.valueStart < 0 || writtenSpan(attribute) <= span)
            return;
        m_out += QStringView(m_html).mid(m_copied, attribute.valueStart - m_copied);
        m_out += QStringLiteral("\"%1\"").arg(span);
        m_copied = attribute.valueEnd;
        m_changed = true;
    }

    const QString &m_html;
    QString m_out;
    qsizetype m_copied = 0;
    bool m_changed = false;
    std::vector<Table> m_tables;
};

} // namespace

QString NoteTables::bounded(const QString &html, bool *changed)
{
    // Tag names take no character references: without these letters there
    // is no table.
    if (!html.contains(QLatin1String("table"), Qt::CaseInsensitive)) {
        if (changed)
            *changed = false;
        return html;
    }
    return Bounder(html).run(changed);
}
