// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/NoteHtmlStructure.h"

#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

namespace {

// The tables Qt's reader builds of the HTML, as rows x columns, in the
// order their frames come.
QStringList builtTables(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    QStringList sizes;
    const std::function<void(QTextFrame *)> walk = [&](QTextFrame *frame) {
        const QList<QTextFrame *> children = frame->childFrames();
        for (QTextFrame *child : children) {
            if (auto *table = qobject_cast<QTextTable *>(child))
                sizes.append(QStringLiteral("%1x%2").arg(table->rows()).arg(table->columns()));
            walk(child);
        }
    };
    walk(document.rootFrame());
    return sizes;
}

// The tables the structure expects the reader to build (those without a
// column it does not build at all).
QStringList readTables(const NoteHtmlStructure &structure)
{
    QStringList sizes;
    for (const NoteHtmlStructure::Table &table : structure.tables()) {
        if (table.rows > 0 && table.columns > 0)
            sizes.append(QStringLiteral("%1x%2").arg(table.rows).arg(table.columns));
    }
    return sizes;
}

} // namespace

class TestNoteHtmlStructure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The reading sizes every table as Qt's reader builds it, whatever the
    // spelling; the cases are the ones the reader takes in its own way.
    void readsTablesAsTheReaderBuildsThem_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("tables");
        const auto add = [](const char *name, const QString &html, const QStringList &tables) {
            QTest::newRow(name) << html << tables;
        };
        add("plain", QStringLiteral("<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"),
            { QStringLiteral("2x2") });
        add("cell without a table, in a paragraph", QStringLiteral("<p>x<td colspan=30>y</td></p>"),
            { QStringLiteral("1x30") });
        add("row without a table", QStringLiteral("<tr><td colspan=30>y"), { QStringLiteral("1x30") });
        add("bare cell, then rows",
            QStringLiteral("<td colspan=20>y</td>") + QStringLiteral("<tr><td>r</td></tr>").repeated(5),
            { QStringLiteral("6x20") });
        add("reference in the tag name", QStringLiteral("<t&#100; colspan=30>y"), { QStringLiteral("1x30") });
        add("reference in the attribute name", QStringLiteral("<table><tr><td col&#115;pan=30>y</td></tr></table>"),
            { QStringLiteral("1x30") });
        add("quoted tag name", QStringLiteral("<table><tr><\"td\" colspan=30>y</tr></table>"),
            { QStringLiteral("1x30") });
        add("value ended by <", QStringLiteral("<table><tr><td colspan=30<>y</td></tr></table>"),
            { QStringLiteral("1x30") });
        add("value ended by />", QStringLiteral("<table><tr><td colspan=30/>y</td></tr></table>"),
            { QStringLiteral("1x30") });
        add("signed reference in the value", QStringLiteral("<table><tr><td colspan=&#+51;0>y</td></tr></table>"),
            { QStringLiteral("1x30") });
        add("single quotes keep references as written",
            QStringLiteral("<table><tr><td colspan='&#51;0'>y</td></tr></table>"), { QStringLiteral("1x1") });
        add("cell inside a style sheet within a row",
            QStringLiteral("<table><tr><style><td colspan=30>y</td></style></tr></table>"), { QStringLiteral("1x30") });
        add("cell inside a style sheet alone", QStringLiteral("<style><td colspan=30>y</td></style><p>x</p>"),
            { QStringLiteral("1x30") });
        add("nameless tags list a cell again",
            QStringLiteral("<table><tr>") + QStringLiteral("<>").repeated(3)
                + QStringLiteral("<td colspan=10>y</td></tr><tr><td>z</td></tr></table>"),
            { QStringLiteral("2x40") });
        add("rowspan covering the next rows",
            QStringLiteral("<table><tr><td rowspan=3>a</td><td>b</td></tr><tr><td>c</td><td>d</td></tr></table>"),
            { QStringLiteral("2x3") });
        add("rows in head and body parts",
            QStringLiteral("<table><thead><tr><td>a</td></tr></thead><tbody><tr><td>b</td><td>c</td></tr>"
                           "</tbody></table>"),
            { QStringLiteral("2x2") });
        add("nested tables",
            QStringLiteral("<table><tr><td><table><tr><td>a</td><td>b</td><td>c</td></tr></table></td></tr>"
                           "</table>"),
            { QStringLiteral("1x1"), QStringLiteral("1x3") });
        add("a paragraph leaves a table inside another paragraph",
            QStringLiteral("<p><table><tr><td>a</td></tr><p>b<tr><td>c</td><td>d</td></tr></table></p>"),
            { QStringLiteral("1x1"), QStringLiteral("1x2") });
        add("a comment hides a table", QStringLiteral("<!-- <table><tr><td colspan=30>y --><p>x</p>"), {});
        add("as Qt writes it",
            [] {
                QTextDocument document;
                document.setHtml(QStringLiteral("<table border=1><tr><td colspan=2>a</td></tr><tr><td>b</td>"
                                                "<td>c</td></tr></table><p>after</p>"));
                return document.toHtml();
            }(),
            { QStringLiteral("2x2") });
    }

    void readsTablesAsTheReaderBuildsThem()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, tables);
        const NoteHtmlStructure structure(html, 20480, 1 << 30);
        QVERIFY(structure.isCertain());
        QCOMPARE(builtTables(html), tables);
        QCOMPARE(readTables(structure), tables);
    }

    // A table is counted only as far as the bound: past it, it does not fit.
    void tablesPastTheBoundDoNotFit()
    {
        const NoteHtmlStructure wide(QStringLiteral("<td colspan=99999>y"), 64, 4096);
        QCOMPARE(int(wide.tables().size()), 1);
        QVERIFY(!wide.tables().front().fits);
        QVERIFY(!wide.fits());
        const NoteHtmlStructure tall(
            QStringLiteral("<table>") + QStringLiteral("<tr><td>a</td><td>b</td></tr>").repeated(2049), 64, 4096);
        QVERIFY(!tall.fits());
        const NoteHtmlStructure within(
            QStringLiteral("<table>") + QStringLiteral("<tr><td>a</td><td>b</td></tr>").repeated(2048), 64, 4096);
        QVERIFY(within.fits());
    }

    // Where a style sheet could decide which node a later tag reuses, and
    // with it a table, the reading says it is not sure.
    void readingIsUncertainWhereStyleSheetsDecide()
    {
        // A newline before the end of a preformatted division is dropped:
        // the nameless tag after it then reuses the node and lists the cell
        // a second time, or does not.
        const QString html = QStringLiteral("<table><tr><div><span>a</span><>\n</div><td>y</td></tr></table>");
        QVERIFY(!NoteHtmlStructure(html, 64, 4096).isCertain());
        QVERIFY(
            NoteHtmlStructure(QStringLiteral("<table><tr><td>y</td></tr></table>\n<p>x</p>"), 64, 4096).isCertain());
    }

    // The tags as the reader reads them, with where each is written.
    void tagsKeepWhereTheyAreWritten()
    {
        const QString html = QStringLiteral("<T&#68; COL&#115;PAN = \"&#57;9\">x</td >");
        const NoteHtmlStructure structure(html, 64, 4096);
        QCOMPARE(int(structure.tags().size()), 2);
        const NoteHtmlStructure::Tag &open = structure.tags().front();
        QCOMPARE(open.name, QStringLiteral("td"));
        QCOMPARE(html.mid(open.nameStart, open.nameEnd - open.nameStart), QStringLiteral("T&#68;"));
        QCOMPARE(open.attributes.size(), 1);
        QCOMPARE(open.attributes.front().name, QStringLiteral("colspan"));
        QCOMPARE(open.attributes.front().value, QStringLiteral("99"));
        QCOMPARE(html.mid(open.attributes.front().valueStart,
                     open.attributes.front().valueEnd - open.attributes.front().valueStart),
            QStringLiteral("\"&#57;9\""));
        const NoteHtmlStructure::Tag &close = structure.tags().back();
        QVERIFY(close.closing);
        QCOMPARE(close.name, QStringLiteral("td"));
    }
};

VESK_TEST_MAIN(TestNoteHtmlStructure)
#include "tst_NoteHtmlStructure.moc"
