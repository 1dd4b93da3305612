// SPDX-License-Identifier: MIT
#include "DocumentTables.h"
#include "ItemDrop.h"
#include "MessageCapture.h"
#include "VeskTest.h"

#include "items/NoteItem.h"
#include "items/NoteTables.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsSceneDragDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include <memory>

using Fixture::tablesOf;

namespace {

// Sends only a key press, straight to the note through the scene, then fails the test unless
// waitForPastes(scene) reports true. A QVERIFY inside a helper returns from the helper alone, so
// the caller carries on after QtTest has recorded the failure.
void sendKey(QGraphicsScene &scene, NoteItem *note, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    scene.sendEvent(note, &press);
    QVERIFY(waitForPastes(scene));
}

} // namespace

// Each test reads HTML into notes or documents and checks the result against the limits in
// NoteTables: at most MaxColumns columns, at most MaxCells cells, no lost text, and stored HTML
// that comes back unchanged.
class TestNoteTables : public QObject
{
    Q_OBJECT

private:
    // Puts the HTML into a new note by one road: the board's history, a
    // copy of a note that holds it, a paste by either key, a drop, or a paste
    // undone and done again.
    static NoteItem *noteBy(const QString &road, const QString &html, QGraphicsScene &scene)
    {
        // The note starts as "note ", which has no 'x' in it. The cell count can then look only at
        // pasted text, and one undo can be compared against this exact string.
        auto *note = new NoteItem(QStringLiteral("note "));
        scene.addItem(note);
        // These two roads fill the note from HTML without edit mode or the clipboard. "copy" then
        // returns a clone, so the checks run on whatever the clone carries over; the original also
        // stays in the scene.
        if (road == QLatin1String("replay") || road == QLatin1String("copy")) {
            note->fillFromHtml(html);
            if (road == QLatin1String("replay"))
                return note;
            NoteItem *copy = note->clone();
            scene.addItem(copy);
            return copy;
        }
        // A paste or drop needs edit mode and a cursor, placed at the end so the new content lands
        // after "note ".
        note->enterEditMode();
        QTextCursor end(note->document());
        end.movePosition(QTextCursor::End);
        note->setTextCursor(end);
        // The data carries the HTML together with a plain-text alternative, "plain". If a road
        // took the plain text instead, no 'x' would arrive and the cell count would fail.
        auto *data = new QMimeData;
        data->setHtml(html);
        data->setText(QStringLiteral("plain"));
        if (road == QLatin1String("drop")) {
            // On this road the test keeps ownership of the data: the unique_ptr deletes it when
            // noteBy returns, after dropOnItem has used it.
            const std::unique_ptr<QMimeData> owned(data);
            // Drops two units in from the bottom-right corner of the note's bounding rect, so the
            // drop point lies inside the note.
            dropOnItem(scene, note, data, note->boundingRect().bottomRight() - QPointF(2, 2));
            return note;
        }
        // The clipboard takes ownership of the data. The key sent next pastes it.
        QGuiApplication::clipboard()->setMimeData(data);
        if (road == QLatin1String("shift insert"))
            sendKey(scene, note, Qt::Key_Insert, Qt::ShiftModifier);
        else
            sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);
        // The paste is undone and then redone, so the checks see the document as redo rebuilds it.
        if (road == QLatin1String("redo")) {
            note->document()->undo();
            note->document()->redo();
        }
        return note;
    }

private Q_SLOTS:
    // Whatever road a table takes into a note, the grid it asks of the
    // layout is bounded, and none of its text is lost; tables within the
    // limits come in as they are.
    void tablesAreBounded_data()
    {
        // The road names how the HTML enters the note; noteBy lists the roads.
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("cells"); // cells with an "x" in them
        // A value of -1 skips the check on the first table's column count, and also allows the
        // note to end up with no table at all.
        QTest::addColumn<int>("firstColumns"); // of the first table

        // One row of 100 cells, then 100 rows of one cell each: 200 x's in all, which is the count
        // the row expects.
        const QString wideThenLong = QStringLiteral("<table><tr>") + QStringLiteral("<td>x</td>").repeated(100)
            + QStringLiteral("</tr>") + QStringLiteral("<tr><td>x</td></tr>").repeated(100)
            + QStringLiteral("</table>");
        // Ten one-cell rows, appended in several rows after an odd first cell to check that the
        // rows after it keep their text.
        const QString tenRows = QStringLiteral("<tr><td>x</td></tr>").repeated(10);
        // -1: whatever shape the bounded table takes, or none.
        const QList<std::tuple<const char *, QString, int, int>> pages {
            { "colspan=99999", QStringLiteral("<table><tr><td colspan=99999>x</td></tr></table>"), 1,
                NoteTables::MaxSpan },
            { "colspan=99999 on 40 rows",
                QStringLiteral("<table>") + QStringLiteral("<tr><td colspan=99999>x</td></tr>").repeated(40)
                    + QStringLiteral("</table>"),
                40, NoteTables::MaxSpan },
            { "colspan by character references, upper case",
                QStringLiteral("<TABLE><TR><TD COLSPAN = \"&#57;&#x39;999\">x</TD><Td>x</tD></TR></TABLE>"), 2,
                NoteTables::MaxColumns },
            { "rowspan=99999 under a wide row",
                QStringLiteral("<table><tr>") + QStringLiteral("<td rowspan=99999>x</td>").repeated(64)
                    + QStringLiteral("</tr><tr><td>x</td></tr></table>"),
                65, NoteTables::MaxColumns },
            { "a wide row, then many narrow ones", wideThenLong, 200, NoteTables::MaxColumns },
            { "an honest table",
                QStringLiteral("<table border=1><tr><td colspan=2>x</td><td>x</td></tr>"
                               "<tr><td>x</td><td rowspan=\"2\">x</td><td>x</td></tr><tr><td>x</td><td>x</td></tr>"
                               "</table>"),
                7, 3 },
            // Spellings the reader takes in its own way.
            { "a cell without a table", QStringLiteral("<p>x<td colspan=99999>x</td></p>"), 2, NoteTables::MaxSpan },
            { "a row without a table", QStringLiteral("<tr><td colspan=99999>x"), 1, NoteTables::MaxSpan },
            { "a cell without a table, ten rows under it", QStringLiteral("<td colspan=99999>x</td>") + tenRows, 11,
                NoteTables::MaxSpan },
            { "a reference in the tag name", QStringLiteral("<t&#100; colspan=99999>x"), 1, NoteTables::MaxSpan },
            { "a reference in the attribute name",
                QStringLiteral("<table><tr><td col&#115;pan=99999>x</td></tr>") + tenRows + QStringLiteral("</table>"),
                11, NoteTables::MaxSpan },
            { "a quoted tag name", QStringLiteral("<table><tr><\"td\" colspan=99999>x</tr></table>"), 1,
                NoteTables::MaxSpan },
            { "a value ended by <", QStringLiteral("<table><tr><td colspan=99999<>x</td></tr></table>"), 1,
                NoteTables::MaxSpan },
            { "a value ended by />", QStringLiteral("<table><tr><td colspan=99999/>x</td></tr></table>"), 1,
                NoteTables::MaxSpan },
            { "a signed reference in the value",
                QStringLiteral("<table><tr><td colspan=&#+57;9999>x</td></tr></table>"), 1, NoteTables::MaxSpan },
            { "a cell inside a style sheet within a row",
                QStringLiteral("<table><tr><style><td colspan=99999>x</td></style></tr></table>"), 1,
                NoteTables::MaxSpan },
            { "a cell inside a style sheet alone",
                QStringLiteral("<style>td:after { content: '<table><td colspan=99999>x' }</style><p>x</p>"), 2, -1 },
            { "nameless tags that list a cell again",
                QStringLiteral("<table><tr>") + QStringLiteral("<>").repeated(20)
                    + QStringLiteral("<td colspan=99999>x</td></tr>") + tenRows + QStringLiteral("</table>"),
                11, -1 },
        };
        // Each page is crossed with each of the six roads, and every data row is named "road,
        // page".
        for (const char *road : { "replay", "copy", "paste", "shift insert", "drop", "redo" }) {
            for (const auto &[name, html, cells, columns] : pages)
                QTest::addRow("%s, %s", road, name) << QString::fromLatin1(road) << html << cells << columns;
        }
    }

    void tablesAreBounded()
    {
        QFETCH(QString, road);
        QFETCH(QString, html);
        QFETCH(int, cells);
        QFETCH(int, firstColumns);

        MessageCapture log;
        QGraphicsScene scene;
        NoteItem *note = noteBy(road, html, scene);
        // Collects the tables reached from the note's root frame, as the document now holds them.
        const QList<QTextTable *> tables = tablesOf(note->document()->rootFrame());
        // Rows given -1 go straight to the bounds checks, which pass trivially if no table was
        // built.
        if (firstColumns >= 0) {
            QVERIFY(!tables.isEmpty());
            QCOMPARE(tables.first()->columns(), firstColumns);
        }
        for (QTextTable *table : tables) {
            QVERIFY2(table->columns() <= NoteTables::MaxColumns, qPrintable(QString::number(table->columns())));
            // The product is taken in qint64, so a huge row count times the columns cannot
            // overflow int before it is compared with MaxCells.
            QVERIFY2(qint64(table->rows()) * table->columns() <= NoteTables::MaxCells,
                qPrintable(QStringLiteral("%1 x %2").arg(table->rows()).arg(table->columns())));
        }
        // Neither "note " nor "plain" holds an 'x', so this counts only the cells' text. For "an
        // honest table" that is 7: three cells in the first row, three in the second, and two in
        // the last, minus the one covered by the rowspan.
        QCOMPARE(note->toPlainText().count(QLatin1Char('x')), cells);

        // The bounded table is what the note stores: it comes back the same.
        const QString stored = note->toHtml();
        // Bounding is expected to be a fixed point: HTML the note already stores must pass through
        // NoteTables::bounded unchanged.
        QCOMPARE(NoteTables::bounded(stored), stored);
        // Only roads through a paste or a drop put an edit on the undo stack to take back.
        if (road != QLatin1String("replay") && road != QLatin1String("copy")) {
            // One step takes the whole paste or drop back.
            note->document()->undo();
            // A single undo must bring back exactly "note ". The paste and any bounding done to it
            // must therefore form one undo step; on the "redo" road this undoes the redo.
            QCOMPARE(note->toPlainText(), QStringLiteral("note "));
        }
    }

    // Markdown may carry HTML of its own (and tables its reader pads out row
    // by row): a paste of it brings its plain text.
    void pastedMarkdownComesInAsText()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("note "));
        scene.addItem(note);
        note->enterEditMode();
        QTextCursor end(note->document());
        end.movePosition(QTextCursor::End);
        note->setTextCursor(end);
        // Raw HTML with a huge colspan, followed by a pipe table. Either part would build a table
        // if the markdown were read as rich text.
        const QByteArray markdown
            = "<table><tr><td colspan=99999>x</td></tr></table>\n\n| a | b |\n|---|---|\n| c | d |\n";
        auto *data = new QMimeData;
        data->setData(QStringLiteral("text/markdown"), markdown);
        // This plain text is the only part the paste is expected to take.
        data->setText(QStringLiteral("the text"));
        QGuiApplication::clipboard()->setMimeData(data);
        sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);
        // No table of any kind, from the HTML or from the pipe syntax, may reach the note.
        QVERIFY(tablesOf(note->document()->rootFrame()).isEmpty());
        QCOMPARE(note->toPlainText(), QStringLiteral("note the text"));
    }

    // The check made on what the reader built: a table counts by the rows
    // and columns it has in the document, wherever it sits (in a cell of
    // another table too), whatever the HTML said.
    void documentTablesAreMeasured_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("fits");
        const auto row = [](int cells) {
            return QStringLiteral("<tr>") + QStringLiteral("<td>x</td>").repeated(cells) + QStringLiteral("</tr>");
        };
        const auto table
            = [](const QString &rows) { return QStringLiteral("<table>") + rows + QStringLiteral("</table>"); };
        QTest::newRow("no table") << QStringLiteral("<p>text</p>") << true;
        QTest::newRow("as wide as may be") << table(row(NoteTables::MaxColumns)) << true;
        QTest::newRow("one column wider") << table(row(NoteTables::MaxColumns + 1)) << false;
        // MaxCells / MaxColumns rows of MaxColumns cells each. Integer division keeps the grid at
        // or under MaxCells, so it must fit.
        QTest::newRow("a grid as large as may be")
            << table(row(NoteTables::MaxColumns).repeated(NoteTables::MaxCells / NoteTables::MaxColumns)) << true;
        // With q = MaxCells / MaxColumns rows fitting, q + 1 rows always give (q + 1) × MaxColumns
        // > MaxCells cells, so this grid must fail.
        QTest::newRow("one row more") << table(
            row(NoteTables::MaxColumns).repeated(NoteTables::MaxCells / NoteTables::MaxColumns + 1))
                                      << false;
        // The outer table has one column and fits. The inner table, sitting in its cell, is one
        // column too wide, and that alone must make the document fail.
        QTest::newRow("too wide in a cell of another")
            << table(QStringLiteral("<tr><td>") + table(row(NoteTables::MaxColumns + 1)) + QStringLiteral("</td></tr>"))
            << false;
        // A single cell spanning 65 columns counts as 65 columns in the built table, not as one.
        QTest::newRow("a wide span") << QStringLiteral("<table><tr><td colspan=65>x</td></tr></table>") << false;
    }

    void documentTablesAreMeasured()
    {
        QFETCH(QString, html);
        QFETCH(bool, fits);
        QTextDocument document;
        // The document's own HTML reader builds the tables. NoteTables::fits then measures only
        // what was built, never the markup.
        document.setHtml(html);
        QCOMPARE(NoteTables::fits(document), fits);
    }

    // Markup that names no table is passed through untouched, even when it
    // looks like one.
    void otherMarkupIsLeftAlone_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("no table") << QStringLiteral("<p colspan=99999>x</p>");
        // The test expects this quoted value back exactly as written.
        QTest::newRow("a span in single quotes, read as written")
            << QStringLiteral("<table><tr><td colspan='&#57;9999'>x</td></tr></table>");
        // A span too long to be read as a number is left as it is.
        QTest::newRow("a span the reader cannot read") << QStringLiteral("<td colspan=99999999999>x</td>");
        QTest::newRow("in a comment") << QStringLiteral("<!-- <table><tr><td colspan=99999> -->x");
    }

    void otherMarkupIsLeftAlone()
    {
        QFETCH(QString, html);
        // Starts true, so the check below proves that bounded writes false, rather than merely
        // leaving the flag alone.
        bool changed = true;
        // Input that needs no bounding must come back character for character.
        QCOMPARE(NoteTables::bounded(html, &changed), html);
        QVERIFY(!changed);
    }
};

VESK_TEST_MAIN(TestNoteTables)
#include "tst_NoteTables.moc"
