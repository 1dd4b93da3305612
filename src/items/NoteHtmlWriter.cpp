// SPDX-License-Identifier: MIT
#include "items/NoteHtmlWriter.h"

#include <QRegularExpression>
#include <QTextDocument>

namespace {

// What the editor writes for a paragraph with the default margins and
// indents, and the head rule it keeps for every paragraph.
const QString DefaultParagraph = QStringLiteral(
    " margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; text-indent:0px;");
const QString HeadRule = QStringLiteral("p, li { white-space: pre-wrap; }");

const QRegularExpression &defaultParagraph()
{
    // A paragraph's start tag, its attributes before its style (alignment,
    // direction) kept, and what its style holds besides the defaults.
    static const QRegularExpression pattern(
        QStringLiteral("<p((?: [a-z-]+=(?:\"[^\"]*\"|'[^']*'))*) style=\"(-qt-paragraph-type:empty;)?")
        + QRegularExpression::escape(DefaultParagraph) + QStringLiteral("([^\"]*)\">"));
    return pattern;
}

} // namespace

QString NoteHtmlWriter::compact(const QTextDocument &document)
{
    QString html = document.toHtml();
    const qsizetype head = html.indexOf(HeadRule);
    const qsizetype body = html.indexOf(QStringLiteral("<body"));
    // Only HTML laid out as expected is made compact; any other is stored
    // as the editor wrote it.
    if (head < 0 || body < head)
        return html;
    QString out;
    out.reserve(html.size());
    out += QStringView(html).left(body);
    qsizetype copied = body;
    QRegularExpressionMatchIterator matches = defaultParagraph().globalMatch(html, body);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        out += QStringView(html).mid(copied, match.capturedStart() - copied);
        out += QStringLiteral("<p");
        out += match.capturedView(1);
        const QStringView empty = match.capturedView(2);
        const QStringView rest = match.capturedView(3);
        if (!empty.isEmpty() || !rest.isEmpty()) {
            out += QStringLiteral(" style=\"");
            out += empty;
            out += rest;
            out += QLatin1Char('"');
        }
        out += QLatin1Char('>');
        copied = match.capturedEnd();
    }
    if (copied == body)
        return html;
    out += QStringView(html).mid(copied);
    // The defaults, once for every paragraph.
    out.insert(head + HeadRule.size(), QStringLiteral("\np {") + DefaultParagraph + QStringLiteral(" }"));
    return out;
}

qint64 NoteHtmlWriter::storedLength(const QString &html)
{
    // As the log's JSON writes a string: a backslash and a quote are
    // escaped, control characters too (the short escapes or \uXXXX).
    qint64 length = html.size();
    for (const QChar c : html) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'"')
            ++length;
        else if (u == u'\b' || u == u'\f' || u == u'\n' || u == u'\r' || u == u'\t')
            ++length;
        else if (u < 0x20)
            length += 5;
    }
    return length;
}
