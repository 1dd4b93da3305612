// SPDX-License-Identifier: MIT
#include "items/NoteTables.h"

#include "items/NoteHtmlStructure.h"

#include <QDebug>
#include <QList>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <vector>

namespace {

using HtmlTag = NoteHtmlStructure::Tag;
using HtmlAttribute = NoteHtmlStructure::Attribute;

// A span attribute's value as the reader takes it; false when it takes none.
bool spanValue(const HtmlAttribute &attribute, int *value)
{
    bool ok = false;
    *value = attribute.value.toInt(&ok);
    return ok;
}

// The spans the reader gives a cell: the last readable value of each.
void cellSpans(const HtmlTag &tag, int *colspan, int *rowspan)
{
    *colspan = 1;
    *rowspan = 1;
    for (const HtmlAttribute &attribute : tag.attributes) {
        int value = 0;
        if (attribute.name == QLatin1String("colspan") && spanValue(attribute, &value))
            *colspan = std::clamp(value, 1, 20480);
        else if (attribute.name == QLatin1String("rowspan") && spanValue(attribute, &value))
            *rowspan = std::max(1, value);
    }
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
    Bounder(const QString &html, const std::vector<HtmlTag> &tags)
        : m_html(html)
        , m_tags(tags)
    {
    }

    QString run()
    {
        for (const HtmlTag &tag : m_tags)
            handle(tag);
        m_out += QStringView(m_html).mid(m_copied);
        return m_out;
    }

private:
    void handle(const HtmlTag &tag)
    {
        const qsizetype at = tag.start;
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
        const bool cell = tag.name == QLatin1String("td") || tag.name == QLatin1String("th");
        if (m_tables.empty()) {
            // The reader makes up a table around a row or a cell without one.
            if (tag.closing || (tag.name != QLatin1String("tr") && tag.name != QLatin1String("td")))
                return;
            m_tables.push_back(Table());
            m_tables.back().openTag = QStringLiteral("<table>");
        }
        Table &table = m_tables.back();
        if (tag.name == QLatin1String("tr")) {
            if (tag.closing) {
                table.inRow = false;
                return;
            }
            newRow(at, table, QString(), QString());
            return;
        }
        if (tag.closing || !cell)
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
        cellSpans(tag, &colspan, &rowspan);
        colspan = std::min({ colspan, NoteTables::MaxSpan, NoteTables::MaxColumns - table.column });
        rowspan = std::min(rowspan, NoteTables::MaxSpan);
        const int columns = std::max(table.columns, table.column + colspan);
        if (table.rows > 1 && qint64(table.rows) * columns > NoteTables::MaxCells) {
            // The table goes on as a new one, from this cell's row on.
            split(at, table, QStringLiteral("<tr>"));
            table.startRow();
            colspan = std::min(colspan, NoteTables::MaxColumns - table.column);
        }
        for (const HtmlAttribute &attribute : tag.attributes) {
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
    }

    // A span the reader would take as bigger than the bounded one is
    // written out plainly as that one.
    void rewrite(const HtmlAttribute &attribute, int span)
    {
        int value = 0;
        if (attribute.valueStart < 0 || !spanValue(attribute, &value) || value <= span)
            return;
        m_out += QStringView(m_html).mid(m_copied, attribute.valueStart - m_copied);
        m_out += QStringLiteral("\"%1\"").arg(span);
        m_copied = attribute.valueEnd;
    }

    const QString &m_html;
    const std::vector<HtmlTag> &m_tags;
    QString m_out;
    qsizetype m_copied = 0;
    std::vector<Table> m_tables;
};

// The HTML with every tag that makes a table renamed to a division: the
// reader then makes no table of it at all, and the text stays.
QString withoutTables(const QString &html, const std::vector<HtmlTag> &tags)
{
    QString out;
    qsizetype copied = 0;
    for (const HtmlTag &tag : tags) {
        if (!NoteHtmlStructure::isTableTag(tag.name))
            continue;
        out += QStringView(html).mid(copied, tag.nameStart - copied);
        out += QLatin1String("div");
        copied = tag.nameEnd;
    }
    out += QStringView(html).mid(copied);
    return out;
}

} // namespace

QString NoteTables::bounded(const QString &html, bool *changed)
{
    if (changed)
        *changed = false;
    if (!html.contains(QLatin1Char('<')))
        return html;
    const NoteHtmlStructure read(html, MaxColumns, MaxCells);
    if (read.fits())
        return html;
    if (changed)
        *changed = true;
    if (read.isCertain()) {
        QString clamped = Bounder(html, read.tags()).run();
        if (NoteHtmlStructure(clamped, MaxColumns, MaxCells).fits())
            return clamped;
    }
    qWarning() << "NoteItem: a table the text layout could not bound is shown as plain paragraphs";
    return withoutTables(html, read.tags());
}

bool NoteTables::fits(const QTextDocument &document)
{
    // Every frame once, without recursion: a hostile note may nest deeply.
    std::vector<QTextFrame *> frames { document.rootFrame() };
    while (!frames.empty()) {
        QTextFrame *frame = frames.back();
        frames.pop_back();
        if (const auto *table = qobject_cast<const QTextTable *>(frame)) {
            if (table->columns() > MaxColumns || qint64(table->rows()) * table->columns() > MaxCells)
                return false;
        }
        const QList<QTextFrame *> children = frame->childFrames();
        frames.insert(frames.end(), children.cbegin(), children.cend());
    }
    return true;
}
