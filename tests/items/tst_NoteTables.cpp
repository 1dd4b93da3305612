// SPDX-License-Identifier: MIT
#include "ItemDrop.h"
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
#include <QTextFrame>
#include <QTextTable>

#include <memory>

namespace {

QString repeated(const QString &part, int count)
{
    QString result;
    for (int i = 0; i < count; ++i)
        result += part;
    return result;
}

// Every table of the document, nested ones included.
QList<QTextTable *> tablesOf(QTextFrame *frame)
{
    QList<QTextTable *> tables;
    const QList<QTextFrame *> children = frame->childFrames();
    for (QTextFrame *child : children) {
        if (auto *table = qobject_cast<QTextTable *>(child))
            tables.append(table);
        tables += tablesOf(child);
    }
    return tables;
}

void sendKey(QGraphicsScene &scene, NoteItem *note, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    scene.sendEvent(note, &press);
}

} // namespace

class TestNoteTables : public QObject
{
    Q_OBJECT

private:
    // Puts the HTML into a new note by one road: the board's history, a
    // paste or a drop.
    static NoteItem *noteBy(const QString &road, const QString &html, QGraphicsScene &scene)
    {
        auto *note = new NoteItem(QStringLiteral("note "));
        scene.addItem(note);
        if (road == QLatin1String("replay")) {
            note->fillFromHtml(html);
            return note;
        }
        note->enterEditMode();
        QTextCursor end(note->document());
        end.movePosition(QTextCursor::End);
        note->setTextCursor(end);
        auto *data = new QMimeData;
        data->setHtml(html);
        data->setText(QStringLiteral("plain"));
        if (road == QLatin1String("paste")) {
            QGuiApplication::clipboard()->setMimeData(data);
            sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);
            return note;
        }
        const std::unique_ptr<QMimeData> owned(data);
        dropOnItem(scene, note, data, note->boundingRect().bottomRight() - QPointF(2, 2));
        return note;
    }

private Q_SLOTS:
    // Whatever road a table takes into a note, the grid it asks of the
    // layout is bounded, and none of its text is lost; tables within the
    // limits come in as they are.
    void tablesAreBounded_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("cells"); // cells with an "x" in them
        QTest::addColumn<int>("firstColumns"); // of the first table

        const QString wideThenLong = QStringLiteral("<table><tr>") + repeated(QStringLiteral("<td>x</td>"), 100)
            + QStringLiteral("</tr>") + repeated(QStringLiteral("<tr><td>x</td></tr>"), 100)
            + QStringLiteral("</table>");
        const QList<std::tuple<const char *, QString, int, int>> pages {
            { "colspan=99999", QStringLiteral("<table><tr><td colspan=99999>x</td></tr></table>"), 1,
                NoteTables::MaxSpan },
            { "colspan=99999 on 40 rows",
                QStringLiteral("<table>") + repeated(QStringLiteral("<tr><td colspan=99999>x</td></tr>"), 40)
                    + QStringLiteral("</table>"),
                40, NoteTables::MaxSpan },
            { "colspan by character references, upper case",
                QStringLiteral("<TABLE><TR><TD COLSPAN = \"&#57;&#x39;999\">x</TD><Td>x</tD></TR></TABLE>"), 2,
                NoteTables::MaxColumns },
            { "rowspan=99999 under a wide row",
                QStringLiteral("<table><tr>") + repeated(QStringLiteral("<td rowspan=99999>x</td>"), 64)
                    + QStringLiteral("</tr><tr><td>x</td></tr></table>"),
                65, NoteTables::MaxColumns },
            { "a wide row, then many narrow ones", wideThenLong, 200, NoteTables::MaxColumns },
            { "an honest table",
                QStringLiteral("<table border=1><tr><td colspan=2>x</td><td>x</td></tr>"
                               "<tr><td>x</td><td rowspan=\"2\">x</td><td>x</td></tr><tr><td>x</td><td>x</td></tr>"
                               "</table>"),
                7, 3 },
        };
        for (const char *road : { "replay", "paste", "drop" }) {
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

        QGraphicsScene scene;
        NoteItem *note = noteBy(road, html, scene);
        const QList<QTextTable *> tables = tablesOf(note->document()->rootFrame());
        QVERIFY(!tables.isEmpty());
        QCOMPARE(tables.first()->columns(), firstColumns);
        for (QTextTable *table : tables) {
            QVERIFY2(table->columns() <= NoteTables::MaxColumns, qPrintable(QString::number(table->columns())));
            QVERIFY2(qint64(table->rows()) * table->columns() <= NoteTables::MaxCells,
                qPrintable(QStringLiteral("%1 x %2").arg(table->rows()).arg(table->columns())));
        }
        QCOMPARE(note->toPlainText().count(QLatin1Char('x')), cells);

        // The bounded table is what the note stores: it comes back the same.
        const QString stored = note->toHtml();
        QCOMPARE(NoteTables::bounded(stored), stored);
        if (road != QLatin1String("replay")) {
            // One step takes the whole paste or drop back.
            note->document()->undo();
            QCOMPARE(note->toPlainText(), QStringLiteral("note "));
        }
    }

    // Markup that names no table is passed through untouched, even when it
    // looks like one.
    void otherMarkupIsLeftAlone_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("no table") << QStringLiteral("<p colspan=99999>x</p>");
        QTest::newRow("cells outside any table") << QStringLiteral("<td colspan=99999>x</td>");
        QTest::newRow("a span in single quotes, read as written")
            << QStringLiteral("<table><tr><td colspan='&#57;9999'>x</td></tr></table>");
        QTest::newRow("in a comment") << QStringLiteral("<!-- <table><tr><td colspan=99999> -->x");
        QTest::newRow("in a style sheet")
            << QStringLiteral("<style>td:after { content: '<table><td colspan=99999>' }</style><p>x</p>");
    }

    void otherMarkupIsLeftAlone()
    {
        QFETCH(QString, html);
        bool changed = true;
        QCOMPARE(NoteTables::bounded(html, &changed), html);
        QVERIFY(!changed);
    }
};

VESK_TEST_MAIN(TestNoteTables)
#include "tst_NoteTables.moc"
