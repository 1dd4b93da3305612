// SPDX-License-Identifier: MIT
#include "DocumentTables.h"
#include "ItemDrop.h"
#include "MessageCapture.h"
#include "NotePastes.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "items/MemoryBudget.h"
#include "items/NoteBounds.h"
#include "items/NoteHtmlStructure.h"
#include "items/NoteItem.h"
#include "items/NoteTables.h"
#include "project/ArchiveManager.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>

#include <cmath>
#include <memory>

using Fixture::tablesOf;

namespace {

// How deeply the document's tables lie in one another.
int tableDepth(QTextFrame *frame)
{
    int deepest = 0;
    const QList<QTextFrame *> children = frame->childFrames();
    for (QTextFrame *child : children)
        deepest = std::max(deepest, (qobject_cast<QTextTable *>(child) ? 1 : 0) + tableDepth(child));
    return deepest;
}

qint64 cellsOf(const QTextDocument &document)
{
    qint64 cells = 0;
    for (const QTextTable *table : tablesOf(document.rootFrame()))
        cells += qint64(table->rows()) * table->columns();
    return cells;
}

int deepestList(const QTextDocument &document)
{
    int deepest = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (const QTextList *list = block.textList())
            deepest = std::max(deepest, list->format().indent());
    }
    return deepest;
}

// A 64 x 64 grid in a few hundred bytes: one wide cell, then rows the
// reader pads out to the full width.
QString fullTable(const QString &text)
{
    return QStringLiteral("<table><tr><td colspan=64>%1").arg(text) + QStringLiteral("<tr>").repeated(63)
        + QStringLiteral("</table>");
}

QString nestedTables(int levels)
{
    QString html;
    for (int level = 0; level < levels; ++level)
        html += QStringLiteral("<table border=1><tr><td>a%1</td><td>b</td><td>").arg(level);
    return html + QStringLiteral("deepest") + QStringLiteral("</td></tr></table>").repeated(levels);
}

void sendKey(QGraphicsScene &scene, NoteItem *note, Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    scene.sendEvent(note, &press);
    QVERIFY(waitForPastes(scene));
}

NoteItem *editingNote(QGraphicsScene &scene, const QString &text)
{
    auto *note = new NoteItem(text);
    scene.addItem(note);
    note->enterEditMode();
    QTextCursor end(note->document());
    end.movePosition(QTextCursor::End);
    note->setTextCursor(end);
    return note;
}

} // namespace

class TestNoteBounds : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { QCOMPARE(NoteBounds::boardCells().used(), qint64(0)); }

    // The shapes that cost the reader or the layout without bound, though
    // each of their tables keeps within its own limits: what the note holds
    // keeps within the bounds of the note as a whole, and keeps the text.
    void shapesAreBoundedAsAWhole_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("tables twelve deep") << nestedTables(12) << QStringList { "a0", "a11", "deepest" };
        QTest::newRow("one-cell tables eighteen deep")
            << QStringLiteral("<table><tr><td>").repeated(18) + QStringLiteral("inside") << QStringList { "inside" };
        QTest::newRow("a hundred full tables") << fullTable(QStringLiteral("first"))
                + fullTable(QStringLiteral("t")).repeated(98) + fullTable(QStringLiteral("last"))
                                               << QStringList { "first", "last" };
        QTest::newRow("full tables in a full table") << QStringLiteral("<table><tr><td colspan=64>")
                + fullTable(QStringLiteral("in")).repeated(3) + QStringLiteral("<tr>").repeated(63)
                + QStringLiteral("</table>") << QStringList { "in" };
        QTest::newRow("a list 2,000 deep")
            << QStringLiteral("<ul><li>").repeated(2000) + QStringLiteral("bottom") << QStringList { "bottom" };
        QTest::newRow("an ordered list 4,000 deep")
            << QStringLiteral("<ol>").repeated(4000) + QStringLiteral("bottom") << QStringList { "bottom" };
        QTest::newRow("quotes and divisions") << QStringLiteral("<blockquote><div>").repeated(1000)
                + QStringLiteral("bottom") + QStringLiteral("</div></blockquote>").repeated(1000)
                + QStringLiteral("after") << QStringList { "bottom", "after" };
        QTest::newRow("bare cells, each a table of its own") << QStringLiteral("<td colspan=64>cell").repeated(5)
                + QStringLiteral("<tr>").repeated(200) << QStringList { "cell" };
    }

    void shapesAreBoundedAsAWhole()
    {
        QFETCH(QString, html);
        QFETCH(QStringList, texts);
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(html);
        const QTextDocument &built = *note->document();
        QVERIFY2(tableDepth(built.rootFrame()) <= NoteBounds::MaxTableDepth,
            qPrintable(QString::number(tableDepth(built.rootFrame()))));
        QVERIFY2(cellsOf(built) <= NoteBounds::MaxNoteCells, qPrintable(QString::number(cellsOf(built))));
        QVERIFY(deepestList(built) <= NoteBounds::MaxDepth);
        for (const QString &text : std::as_const(texts))
            QVERIFY2(built.toPlainText().contains(text), qPrintable(text));
        // What the reader is handed nests no deeper than the bound.
        const QString handed = NoteBounds::bounded(html, NoteBounds::MaxNoteCells);
        QVERIFY(
            NoteHtmlStructure(handed, NoteTables::MaxColumns, NoteTables::MaxCells).depth() <= NoteBounds::MaxDepth);
        // A copy, and a paste of the note's HTML, keep within them too.
        const std::unique_ptr<NoteItem> copy(note->clone());
        QVERIFY2(cellsOf(*copy->document()) <= NoteBounds::MaxNoteCells,
            qPrintable(QString::number(cellsOf(*copy->document()))));
        QVERIFY(tableDepth(copy->document()->rootFrame()) <= NoteBounds::MaxTableDepth);
    }

    // Honest notes pass unchanged: markup within every bound is handed to
    // the reader as written.
    void honestMarkupIsLeftAlone_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("qt's own") << QStringLiteral(
            "<html><head><style type=\"text/css\">p, li { white-space: pre-wrap; }</style></head><body "
            "style=\" font-family:'Segoe UI'; font-size:12pt;\"><p style=\" margin-top:0px; "
            "margin-bottom:0px;\">text</p></body></html>");
        QTest::newRow("tables three deep") << nestedTables(3);
        QTest::newRow("a list ten deep") << QStringLiteral("<ul><li>").repeated(10) + QStringLiteral("x");
        QTest::newRow("one full table") << fullTable(QStringLiteral("x"));
        QTest::newRow("ordinary lengths") << QStringLiteral(
            "<table width=\"100%\" cellspacing=\"2\" height=9999><tr><td style=\"line-height:150%; "
            "padding:4px; color:#1000000\">x</td></tr></table><img width=\"640\" height=\"480\" src=\"a1000000b\">");
        QTest::newRow("plain text") << QStringLiteral("1000000000 & more");
    }

    void honestMarkupIsLeftAlone()
    {
        QFETCH(QString, html);
        bool changed = true;
        QCOMPARE(NoteBounds::bounded(html, NoteBounds::MaxNoteCells, &changed), html);
        QVERIFY(!changed);
    }

    // A length past what the layout's fixed-point numbers hold made a note
    // of negative height, or kept the layout busy for minutes: each is
    // bounded, however it is written. Lengths within the bound add up: once
    // a line starts past 8,388,607 px the layout never ends, so what a note
    // holds is bounded by its height as a whole, before it is laid out, the
    // first lines too. The note keeps its text.
    void hugeLengthsAreBounded_data()
    {
        QTest::addColumn<QString>("html");
        QTest::newRow("table height") << QStringLiteral("<table height=1000000000><tr><td>x</td></tr></table>");
        QTest::newRow("line height") << QStringLiteral("<p style='line-height:1000000000px'>x</p><p>y</p>");
        QTest::newRow("line height in percent") << QStringLiteral("<p style='line-height:100000000%'>x</p><p>y</p>");
        QTest::newRow("picture height") << QStringLiteral("<img width=10 height=1e9>x");
        QTest::newRow("margin") << QStringLiteral("<p style='margin-bottom:1000000000px'>x</p><p>y</p>");
        QTest::newRow("cell spacing") << QStringLiteral("<table cellspacing=1000000000><tr><td>x</td></tr></table>");
        QTest::newRow("cell padding") << QStringLiteral("<table cellpadding=1000000000><tr><td>x</td></tr></table>");
        QTest::newRow("table margin in a style sheet")
            << QStringLiteral("<style>table { margin: 1000000000px }</style><table><tr><td>x</td></tr></table>");
        QTest::newRow("written with references")
            << QStringLiteral("<p style='line-height:1&#48;00000000px'>x</p><p>y</p>");
        QTest::newRow("a thousand paragraphs of line height 10,000 px")
            << QStringLiteral("<p style='line-height:10000px'>x</p>").repeated(1000);
        QTest::newRow("a thousand paragraphs of margins 10,000 px")
            << QStringLiteral("<p style='margin-bottom:10000px'>x</p>").repeated(1000);
        QTest::newRow("margins from a style sheet")
            << QStringLiteral("<style>p { margin-top: 9999px }</style>") + QStringLiteral("<p>x</p>").repeated(1000);
        QTest::newRow("cells of padding 10,000 px") << QStringLiteral("<table cellpadding=10000>")
                + QStringLiteral("<tr><td>x</td></tr>").repeated(500) + QStringLiteral("</table>");
        QTest::newRow("nine lines of the largest font, spaced out")
            << QStringLiteral("<p style='font-size:10000px; line-height:10000%'>x</p>").repeated(9);
        QTest::newRow("pictures 10,000 px tall on lines of their own")
            << QStringLiteral("<img width=10 height=10000><br>x").repeated(1000);
        QTest::newRow("rules with margins") << QStringLiteral("<hr style='margin:10000px'>x").repeated(1000);
        QTest::newRow("many lines of a large font") << QStringLiteral("<pre style='font-size:2000px'>")
                + QStringLiteral("x\n").repeated(5000) + QStringLiteral("</pre>");
    }

    void hugeLengthsAreBounded()
    {
        QFETCH(QString, html);
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(html);
        // Laid out to the end, as it is once shown; and so is a copy.
        const std::unique_ptr<NoteItem> copy(note->clone());
        for (NoteItem *laidOut : { note, copy.get() }) {
            const QSizeF size = laidOut->document()->documentLayout()->documentSize();
            QVERIFY2(std::isfinite(size.height()) && size.height() > 0 && size.height() <= NoteBounds::MaxExtent,
                qPrintable(QString::number(size.height())));
            QVERIFY(size.width() > 0 && size.width() <= NoteBounds::MaxExtent);
            QVERIFY(laidOut->toPlainText().contains(QLatin1Char('x')));
        }
    }

    // The cells of all notes together are bounded: a note past what is left
    // keeps the text of its tables, and a note that goes gives its share back.
    void cellsOfAllNotesAreBounded()
    {
        QGraphicsScene scene;
        const qint64 perNote = NoteBounds::MaxNoteCells;
        std::vector<NoteItem *> notes;
        for (qint64 held = 0; held + perNote <= NoteBounds::MaxBoardCells; held += perNote) {
            auto *note = new NoteItem(QString());
            scene.addItem(note);
            note->fillFromHtml(fullTable(QStringLiteral("full")));
            QCOMPARE(cellsOf(*note->document()), perNote);
            notes.push_back(note);
        }
        auto *late = new NoteItem(QString());
        scene.addItem(late);
        late->fillFromHtml(fullTable(QStringLiteral("late")));
        QCOMPARE(cellsOf(*late->document()), qint64(0));
        QVERIFY(late->toPlainText().contains(QStringLiteral("late")));
        // A copy of a full note is no way around it.
        const std::unique_ptr<NoteItem> copy(notes.front()->clone());
        QCOMPARE(cellsOf(*copy->document()), qint64(0));
        QVERIFY(copy->toPlainText().contains(QStringLiteral("full")));

        delete notes.back();
        notes.pop_back();
        auto *next = new NoteItem(QString());
        scene.addItem(next);
        next->fillFromHtml(fullTable(QStringLiteral("next")));
        QCOMPARE(cellsOf(*next->document()), perNote);
        // Pasting a table into a note counts against the same share.
        NoteItem *editing = editingNote(scene, QStringLiteral("note "));
        auto *data = new QMimeData;
        data->setHtml(fullTable(QStringLiteral("pasted")));
        QGuiApplication::clipboard()->setMimeData(data);
        sendKey(scene, editing, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(cellsOf(*editing->document()), qint64(0));
        QVERIFY(editing->toPlainText().contains(QStringLiteral("pasted")));
    }

    // The text of markup too long to be read is taken in one pass: what the
    // reader would show, line breaks where its blocks begin.
    void textOfMarkupTooLongToRead_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::newRow("paragraphs") << QStringLiteral("<p>one</p><P class=x>two</p>") << QStringLiteral("one\ntwo");
        QTest::newRow("white space collapsed") << QStringLiteral("a  \n\t b<br>  c") << QStringLiteral("a b\nc");
        QTest::newRow("preformatted kept") << QStringLiteral("<pre>a  b\n c</pre>") << QStringLiteral("a  b\n c");
        QTest::newRow("style, script and comments dropped")
            << QStringLiteral("<style>p { x: 1 }</style>a<!-- <p>b</p> -->c<SCRIPT>d</script>e")
            << QStringLiteral("ace");
        QTest::newRow("references") << QStringLiteral("a &amp; b &lt;c&gt; &#65;") << QStringLiteral("a & b <c> A");
        QTest::newRow("an unclosed tag ends it") << QStringLiteral("a<b") << QStringLiteral("a");
        QTest::newRow("ampersands without an end")
            << QStringLiteral("&").repeated(200000) << QStringLiteral("&").repeated(200000);
    }

    void textOfMarkupTooLongToRead()
    {
        QFETCH(QString, html);
        QFETCH(QString, text);
        QCOMPARE(NoteBounds::plainTextOf(html), text);
    }

    // A paste never makes a note longer than a save can write: past it only
    // the start of its text comes in, the board says why, and the board
    // saves; once the note is full, nothing more comes in.
    void aPastePastWhatASaveWritesIsCut_data()
    {
        QTest::addColumn<bool>("rich");
        QTest::addColumn<bool>("plain");
        QTest::newRow("plain text") << false << true;
        QTest::newRow("one preformatted line") << true << true;
        // Some programs offer markup alone: its text comes in.
        QTest::newRow("preformatted markup alone") << true << false;
    }

    void aPastePastWhatASaveWritesIsCut()
    {
        QFETCH(bool, rich);
        QFETCH(bool, plain);
        QTemporaryDir folder;
        CanvasScene scene;
        QSignalSpy notices(&scene, &CanvasScene::notificationRequested);
        NoteItem *note = editingNote(scene, QStringLiteral("start "));
        QString text;
        for (int line = 0; text.size() < 10'000'000; ++line)
            text += QStringLiteral("line %1 of the pasted text, with words <and> marks\n").arg(line);
        auto *data = new QMimeData;
        if (rich)
            data->setHtml(QStringLiteral("<pre>") + text.toHtmlEscaped() + QStringLiteral("</pre>"));
        if (plain)
            data->setText(text);
        QGuiApplication::clipboard()->setMimeData(data);
        sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);

        QVERIFY(NoteItem::storedLength(*note->document()) <= NoteItem::MaxStoredLength);
        const QString held = note->toPlainText();
        QVERIFY(held.size() > 100000);
        QVERIFY(held.startsWith(QStringLiteral("start line 0 of the pasted text")));
        QVERIFY(text.startsWith(held.mid(6).chopped(1)));
        QCOMPARE(notices.count(), 1);
        QVERIFY2(notices.first().first().toString().contains(QStringLiteral("no more than a board can save")),
            qPrintable(notices.first().first().toString()));

        sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);
        QVERIFY(NoteItem::storedLength(*note->document()) <= NoteItem::MaxStoredLength);
        QCOMPARE(notices.count(), 2);

        ArchiveManager archive(folder.filePath(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY2(archive.saveScene(&scene), qPrintable(archive.lastError()));
    }

    // Every road into a note (a paste into a note being edited, a paste
    // onto the board, a drop, typing into a note filled from a board)
    // leaves a note that is laid out to its end and a board that saves:
    // a length no layout takes (NaN) comes in as 0, text the log writes
    // longer than it is (backslashes) is cut to what a save writes with the
    // board told why, and a note edited once writes about what it came as.
    void everyRoadLeavesANoteThatSaves_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        const QString nanTable
            = QStringLiteral("<table style=\"margin-top:NaNpx\" border=1><tr><td>t</td></tr></table>");
        const QString otherNans = QStringLiteral("<table cellpadding=NaN cellspacing=inf width=nan><tr>"
                                                 "<td style='padding:-Infinitypx'>t</td></tr></table>"
                                                 "<img width=NaN height=1e400><p style='line-height:NaN%'>t</p>");
        const QString backslashes = QStringLiteral("\\").repeated(700000);
        for (const char *road : { "paste into a note", "drop into a note" }) {
            QTest::addRow("%s, NaN margin", road)
                << QString::fromLatin1(road) << nanTable << QStringLiteral("t") << false;
            QTest::addRow("%s, other NaNs", road)
                << QString::fromLatin1(road) << otherNans << QStringLiteral("t") << false;
        }
        for (const char *road : { "paste into a note", "drop into a note", "paste onto the board" })
            QTest::addRow("%s, 700,000 backslashes", road)
                << QString::fromLatin1(road) << QString() << backslashes << true;
        QString lines;
        for (int line = 0; line < 9000; ++line)
            lines += QStringLiteral("<div>line %1 of it</div>").arg(line);
        QTest::newRow("a character typed into 9,000 lines") << QStringLiteral("type") << lines << QString() << false;
    }

    void everyRoadLeavesANoteThatSaves()
    {
        QFETCH(QString, road);
        QFETCH(QString, html);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        QTemporaryDir folder;
        CanvasScene scene;
        QSignalSpy notices(&scene, &CanvasScene::notificationRequested);
        NoteItem *note = nullptr;
        if (road == QLatin1String("paste onto the board")) {
            scene.addNote(QPointF(0, 0), text);
            for (QGraphicsItem *item : scene.items()) {
                if (auto *made = qgraphicsitem_cast<NoteItem *>(item))
                    note = made;
            }
        } else if (road == QLatin1String("type")) {
            note = new NoteItem(QString());
            scene.addItem(note);
            note->fillFromHtml(html);
            note->enterEditMode();
            QTextCursor end(note->document());
            end.movePosition(QTextCursor::End);
            note->setTextCursor(end);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            scene.sendEvent(note, &press);
            QVERIFY(note->toPlainText().endsWith(QStringLiteral("of itx")));
        } else {
            note = editingNote(scene, QStringLiteral("before "));
            auto *data = new QMimeData;
            if (!html.isEmpty())
                data->setHtml(html);
            if (!text.isEmpty())
                data->setText(text);
            if (road == QLatin1String("drop into a note")) {
                dropOnItem(scene, note, data, note->boundingRect().bottomRight() - QPointF(2, 2));
                delete data;
            } else {
                QGuiApplication::clipboard()->setMimeData(data);
                sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);
            }
        }
        QVERIFY(note);
        // Laid out to its end.
        const QSizeF size = note->document()->documentLayout()->documentSize();
        QVERIFY2(std::isfinite(size.height()) && size.height() > 0 && size.height() <= NoteBounds::MaxExtent,
            qPrintable(QString::number(size.height())));
        QVERIFY(std::isfinite(size.width()) && size.width() > 0);
        QVERIFY(NoteBounds::hasLayableFormats(*note->document()));
        if (!text.isEmpty() && !cut)
            QVERIFY(note->toPlainText().contains(text));
        if (cut) {
            QVERIFY(note->toPlainText().size() < text.size());
            QVERIFY(note->toPlainText().size() > 100000);
            QCOMPARE(notices.count(), 1);
            QVERIFY2(notices.first().first().toString().contains(QStringLiteral("no more than a board can save")),
                qPrintable(notices.first().first().toString()));
        }
        QVERIFY(NoteItem::storedLength(*note->document()) <= NoteItem::MaxStoredLength);
        QCOMPARE(NoteItem::storedLength(*note->document()),
            QString::fromUtf8(QJsonDocument(QJsonArray { note->storedHtml() }).toJson(QJsonDocument::Compact)).size()
                - 4);

        ArchiveManager archive(folder.filePath(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY2(archive.saveScene(&scene), qPrintable(archive.lastError()));
    }

    // A note typed up to what a board can save takes no more keys, and
    // says so as the key is typed, not at the next save: the board saves.
    void typingStopsWhereASaveWould()
    {
        QTemporaryDir folder;
        CanvasScene scene;
        QSignalSpy notices(&scene, &CanvasScene::notificationRequested);
        NoteItem *note = editingNote(scene, QStringLiteral("start"));
        // Filled up by a paste first, lines of backslashes, which the log
        // writes as two characters each: cut where a save would be.
        auto *data = new QMimeData;
        data->setText((QStringLiteral("\\").repeated(999) + QLatin1Char('\n')).repeated(600));
        QGuiApplication::clipboard()->setMimeData(data);
        sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(notices.count(), 1);
        const auto typeKey = [&scene, note](Qt::Key key, const QString &typed) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, typed);
            scene.sendEvent(note, &press);
        };
        // Typed up to a few characters short of it (as an input method
        // commits text): it all goes in.
        const qint64 room = NoteItem::MaxStoredLength - NoteItem::storedLength(*note->document());
        QVERIFY(room >= 0);
        QInputMethodEvent commit(QString(), {});
        commit.setCommitString(QStringLiteral("a").repeated(std::max<qint64>(0, room - 20)));
        scene.sendEvent(note, &commit);
        QCOMPARE(notices.count(), 1);
        int typed = 0;
        for (; typed < 300 && notices.count() == 1; ++typed)
            typeKey(Qt::Key_A, QStringLiteral("a"));
        QCOMPARE(notices.count(), 2);
        QVERIFY(typed > 1);
        QVERIFY2(notices.last().first().toString().contains(QStringLiteral("as long as a board can save")),
            qPrintable(notices.last().first().toString()));
        const QString full = note->toPlainText();
        QVERIFY(NoteItem::storedLength(*note->document()) <= NoteItem::MaxStoredLength);
        // A new paragraph is refused too; taking characters out makes room.
        typeKey(Qt::Key_Return, QStringLiteral("\r"));
        QCOMPARE(note->toPlainText(), full);
        QCOMPARE(notices.count(), 3);
        typeKey(Qt::Key_Backspace, QStringLiteral("\b"));
        typeKey(Qt::Key_Backspace, QStringLiteral("\b"));
        typeKey(Qt::Key_A, QStringLiteral("a"));
        QCOMPARE(note->toPlainText(), full.chopped(2) + QLatin1Char('a'));
        QCOMPARE(notices.count(), 3);

        ArchiveManager archive(folder.filePath(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY2(archive.saveScene(&scene), qPrintable(archive.lastError()));
    }

    // Deleting is counted as typing is: near the bound, a deletion that
    // would make the note write more (an emptied paragraph is written with
    // its formats and a line break) is refused with the notice, while one
    // that makes it write less (joining two paragraphs, a character out of
    // a long one) goes through; the board saves after all of it.
    void deletingStopsWhereASaveWould()
    {
        QTemporaryDir folder;
        CanvasScene scene;
        QSignalSpy notices(&scene, &CanvasScene::notificationRequested);
        NoteItem *note = editingNote(scene, QStringLiteral("start"));
        // Paragraphs of one character in a size of their own, then a long
        // one, up to a few characters short of the bound.
        QTextCharFormat large;
        large.setFontPointSize(20);
        QTextCursor caret = note->textCursor();
        caret.setCharFormat(large);
        note->setTextCursor(caret);
        QInputMethodEvent lines(QString(), {});
        lines.setCommitString(QStringLiteral("\nxy") + QStringLiteral("\nx").repeated(2000) + QStringLiteral("\nb"));
        scene.sendEvent(note, &lines);
        const qint64 room = NoteItem::MaxStoredLength - NoteItem::storedLength(*note->document());
        QInputMethodEvent fill(QString(), {});
        fill.setCommitString(QStringLiteral("a").repeated(std::max<qint64>(0, room - 4)));
        scene.sendEvent(note, &fill);
        QCOMPARE(notices.count(), 0);
        QVERIFY(NoteItem::MaxStoredLength - NoteItem::storedLength(*note->document()) < 10);

        const auto keyAt = [&scene, note](int position, Qt::Key key, const QString &text,
                               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            QTextCursor at(note->document());
            at.setPosition(position);
            note->setTextCursor(at);
            QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
            scene.sendEvent(note, &press);
        };
        const QTextBlock one = note->document()->findBlockByNumber(5);
        QCOMPARE(one.text(), QStringLiteral("x"));
        const QString full = note->toPlainText();
        // Emptying a paragraph: refused, the board told.
        keyAt(one.position() + 1, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(note->toPlainText(), full);
        QCOMPARE(notices.count(), 1);
        QVERIFY2(notices.last().first().toString().contains(QStringLiteral("longer than a board can save")),
            qPrintable(notices.last().first().toString()));
        // A paragraph of one word, taken out with Ctrl, is emptied just
        // the same.
        const QTextBlock word = note->document()->findBlockByNumber(1);
        QCOMPARE(word.text(), QStringLiteral("xy"));
        keyAt(word.position() + 2, Qt::Key_Backspace, QStringLiteral("\b"), Qt::ControlModifier);
        QCOMPARE(note->toPlainText(), full);
        QCOMPARE(notices.count(), 2);
        // Joining it to the next one, and a character out of the long one.
        keyAt(one.position() + 1, Qt::Key_Delete, QString());
        QCOMPARE(note->document()->findBlockByNumber(5).text(), QStringLiteral("xx"));
        keyAt(note->document()->characterCount() - 1, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(note->toPlainText().size(), full.size() - 2);
        QCOMPARE(notices.count(), 2);
        QVERIFY(NoteItem::storedLength(*note->document()) <= NoteItem::MaxStoredLength);
        // Away from the bound, emptying a paragraph goes through.
        QTextCursor cut(note->document());
        cut.movePosition(QTextCursor::End);
        cut.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
        const QTextBlock another = note->document()->findBlockByNumber(7);
        QCOMPARE(another.text(), QStringLiteral("x"));
        keyAt(another.position() + 1, Qt::Key_Backspace, QStringLiteral("\b"));
        QCOMPARE(note->document()->findBlockByNumber(7).text(), QString());
        QCOMPARE(notices.count(), 2);

        ArchiveManager archive(folder.filePath(QStringLiteral("board.vesk")));
        QVERIFY(archive.createProject());
        QVERIFY2(archive.saveScene(&scene), qPrintable(archive.lastError()));
    }

    // Pasted plain text takes the caret's format, a paragraph for each of
    // its lines: lines that would make the note taller than the layout
    // holds are joined to the last one that fits, and all the text stays.
    void aPasteTallerThanTheLayoutHoldsIsJoined()
    {
        QGraphicsScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(QStringLiteral("<p style='font-size:10000px'>start</p>"));
        note->enterEditMode();
        QTextCursor end(note->document());
        end.movePosition(QTextCursor::End);
        note->setTextCursor(end);
        QStringList lines;
        for (int line = 0; line < 2000; ++line)
            lines.append(QStringLiteral("line%1").arg(line));
        auto *data = new QMimeData;
        data->setText(lines.join(QLatin1Char('\n')));
        QGuiApplication::clipboard()->setMimeData(data);
        sendKey(scene, note, Qt::Key_V, Qt::ControlModifier);

        const QSizeF size = note->document()->documentLayout()->documentSize();
        QVERIFY2(
            size.height() > 0 && size.height() <= NoteBounds::MaxExtent, qPrintable(QString::number(size.height())));
        QVERIFY2(note->document()->blockCount() < 2000, qPrintable(QString::number(note->document()->blockCount())));
        QVERIFY(note->document()->blockCount() > 100);
        QCOMPARE(note->toPlainText().simplified(), QStringLiteral("start") + lines.join(QLatin1Char(' ')));
    }
};

QTEST_MAIN(TestNoteBounds)
#include "tst_NoteBounds.moc"
