// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/NoteDocument.h"
#include "items/NoteHtmlWriter.h"
#include "items/NoteResources.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

namespace {

// A note's document read from the HTML, as a note reads it.
struct ReadNote
{
    explicit ReadNote(const QString &html)
        : document(new NoteDocument(nullptr))
    {
        document->setHtml(html);
    }
    ~ReadNote() { delete document->resources(); }
    ReadNote(const ReadNote &) = delete;
    ReadNote &operator=(const ReadNote &) = delete;

    NoteDocument *document;
};

} // namespace

class TestNoteHtmlWriter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Read back, the compact HTML gives the document the editor's own HTML
    // gives when read back: the same HTML written again.
    void readsBackAsTheEditorsOwn_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("plain lines") << QStringLiteral("<div>one</div><div>two</div><div>three</div>");
        QTest::newRow("formatted spans") << QStringLiteral(
            "<div><b>bold</b> and <span style='font-size:20pt; color:#ff0000'>red</span></div>");
        QTest::newRow("empty paragraphs in a size")
            << QStringLiteral("<div style='font-size:15pt'>a</div><div style='font-size:15pt'><br></div><div>b</div>");
        QTest::newRow("paragraphs with margins") << QStringLiteral("<p>spaced</p><p style='margin-left:20px'>in</p>");
        QTest::newRow("aligned and right to left")
            << QStringLiteral("<div align=center>middle</div><div dir=rtl>\u05e9\u05dc\u05d5\u05dd</div>");
        QTest::newRow("line height and indent")
            << QStringLiteral("<div style='line-height:150%; text-indent:12px'>tall</div><div>flat</div>");
        QTest::newRow("lists") << QStringLiteral("<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol><div>d</div>");
        QTest::newRow("a table") << QStringLiteral(
            "<table border=1><tr><td>cell</td><td><div>second</div></td></tr></table><div>x</div>");
        QTest::newRow("a link and a highlight") << QStringLiteral(
            "<div><a href='https://example.com'>link</a> <span style='background:#00ff00'>hi</span></div>");
        QTest::newRow("text that reads like markup")
            << QStringLiteral("<div>&lt;p style=\" margin-top:0px;\"&gt; \\ &amp;</div>");
        QTest::newRow("preformatted") << QStringLiteral("<pre>a  b\n  c</pre><div>d</div>");
    }

    void readsBackAsTheEditorsOwn()
    {
        QFETCH(QString, html);
        ReadNote original(html);
        const QString compact = NoteHtmlWriter::compact(*original.document);
        QVERIFY(compact.size() <= original.document->toHtml().size());
        ReadNote again(compact);
        ReadNote editors(original.document->toHtml());
        QCOMPARE(again.document->toHtml(), editors.document->toHtml());
        QCOMPARE(again.document->toPlainText(), original.document->toPlainText());
        // Written again, it is what the editor's own read back writes.
        QCOMPARE(NoteHtmlWriter::compact(*again.document), NoteHtmlWriter::compact(*editors.document));
    }

    // What a note writes follows its text: a note of 9,000 short lines
    // writes a few characters a line besides its text, where the editor's
    // own HTML writes more than a hundred.
    void sizeFollowsTheText()
    {
        QString html;
        QString text;
        for (int line = 0; line < 9000; ++line) {
            const QString words = QStringLiteral("line %1 here").arg(line);
            html += QStringLiteral("<div>%1</div>").arg(words);
            text += words;
        }
        ReadNote note(html);
        QTextCursor(note.document).insertText(QStringLiteral("x"));
        const QString compact = NoteHtmlWriter::compact(*note.document);
        QVERIFY2(compact.size() < text.size() + 9000 * 12 + 2000, qPrintable(QString::number(compact.size())));
        QVERIFY(note.document->toHtml().size() > text.size() + 9000 * 100);
    }

    // The length is counted as the log's JSON writes the string.
    void storedLengthCountsTheLogsEscapes_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("plain") << QStringLiteral("<p>text</p>");
        QTest::newRow("backslashes") << QStringLiteral("\\").repeated(1000);
        QTest::newRow("quotes") << QStringLiteral("<p style=\"x\">\"</p>");
        QTest::newRow("controls") << QStringLiteral("a\tb\nc\rd\x01\x1f\be\ff");
        QTest::newRow("beyond ASCII") << QStringLiteral("\u00e9\u2610\U0001F600");
    }

    void storedLengthCountsTheLogsEscapes()
    {
        QFETCH(QString, html);
        const QString written = QString::fromUtf8(QJsonDocument(QJsonArray { html }).toJson(QJsonDocument::Compact));
        // Less the brackets and quotes around it.
        QCOMPARE(NoteHtmlWriter::storedLength(html), qint64(written.size() - 4));
    }
};

QTEST_MAIN(TestNoteHtmlWriter)
#include "tst_NoteHtmlWriter.moc"
