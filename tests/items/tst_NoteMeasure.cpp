// SPDX-License-Identifier: MIT
#include "CostlyNotes.h"
#include "DocumentTables.h"
#include "ItemDrop.h"
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "items/NoteBounds.h"
#include "items/NoteDocument.h"
#include "items/NoteItem.h"
#include "items/NoteMeasure.h"
#include "items/NoteText.h"
#include "project/AddOperation.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QProcess>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <algorithm>

using Fixture::branchingTables;
using Fixture::piledMarks;
using Fixture::tablesOf;

namespace {

// Tables nested `depth` deep, one in another.
QString chainedTables(int depth)
{
    QString html = QStringLiteral("x");
    for (int level = 0; level < depth; ++level)
        html = QStringLiteral("<table border=1><tr><td>%1</td></tr></table>").arg(html);
    return html;
}

QString fullTable(int side)
{
    QString html = QStringLiteral("<table>");
    for (int row = 0; row < side; ++row) {
        html += QStringLiteral("<tr>");
        for (int column = 0; column < side; ++column)
            html += QStringLiteral("<td>x</td>");
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

// The longest run of combining marks, counted here on its own.
int longestMarkRun(const QString &text)
{
    int longest = 0;
    int run = 0;
    for (const QChar c : text) {
        run = c.combiningClass() != 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

qsizetype longestLine(const QString &text)
{
    qsizetype longest = 0;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\n\\x{2028}\\x{2029}]"))))
        longest = std::max(longest, line.size());
    return longest;
}

} // namespace

class TestNoteMeasure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { NoteMeasure::setBudget(NoteMeasure::Budget()); }

    // Costs that every shape bound lets through keep a note to its text,
    // bounded in turn; sound notes of the largest shapes the bounds allow
    // keep their markup. Judged by work, not by the machine's speed.
    void costlyNotesKeepTheirTextOnly_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("textOnly");
        QTest::addColumn<int>("letters"); // how many of the letter x or a show
        QTest::newRow("tables nested six deep that branch") << branchingTables(6) << true << 64;
        QTest::newRow("marks piled on one letter") << piledMarks(10, 10000) << true << 0;
        QTest::newRow("a line of 100,000 characters")
            << QStringLiteral("<p>%1</p>").arg(QString(100000, QLatin1Char('x'))) << true << 100000;
        QTest::newRow("a full table") << fullTable(64) << false << 4096;
        QTest::newRow("tables nested five deep that branch") << branchingTables(5) << false << 32;
        QTest::newRow("tables nested six deep, one in another") << chainedTables(6) << false << 1;
        QTest::newRow("marks as a language writes them") << piledMarks(3, 4) << false << 0;
    }

    void costlyNotesKeepTheirTextOnly()
    {
        QFETCH(QString, html);
        QFETCH(bool, textOnly);
        QFETCH(int, letters);
        NoteItem note { QString() };
        note.fillFromHtml(html);
        const QString text = note.document()->toPlainText();
        QCOMPARE(tablesOf(note.document()->rootFrame()).isEmpty(), textOnly || !html.contains(QLatin1String("<table")));
        if (letters > 0)
            QCOMPARE(text.count(QLatin1Char('x')), letters);
        QVERIFY2(longestMarkRun(text) <= NoteText::MaxMarks, qPrintable(QString::number(longestMarkRun(text))));
        QVERIFY(longestLine(text) <= NoteText::MaxLineCharacters);
        if (html.contains(QChar(0x0301)))
            QCOMPARE(text.count(QLatin1Char('a')), html.count(QLatin1Char('a')));
        // What the note writes back is what it was given: nothing is lost.
        QCOMPARE(note.storedHtml(), html);
        // A copy carries what the note was given and shows what it shows.
        const std::unique_ptr<NoteItem> copy(note.clone());
        QCOMPARE(copy->storedHtml(), html);
        QCOMPARE(copy->document()->toPlainText(), text);
    }

    // Markup pasted or dropped into a note is held to the same budget
    // before the note reads it: tables nested six deep that branch bring
    // their text only, every letter of it; tables five deep come as they
    // are. Judged on the markup alone: nothing of it is laid out here.
    void markupPastedOrDroppedIsHeldToTheBudget_data()
    {
        QTest::addColumn<bool>("drop");
        QTest::addColumn<int>("depth");
        QTest::addColumn<bool>("textOnly");
        QTest::newRow("pasted, six deep") << false << 6 << true;
        QTest::newRow("dropped, six deep") << true << 6 << true;
        QTest::newRow("pasted, five deep") << false << 5 << false;
    }

    void markupPastedOrDroppedIsHeldToTheBudget()
    {
        QFETCH(bool, drop);
        QFETCH(int, depth);
        QFETCH(bool, textOnly);
        CanvasScene scene;
        auto *note = new NoteItem(QStringLiteral("before "));
        scene.addItem(note);
        note->enterEditMode();
        QTextCursor end(note->document());
        end.movePosition(QTextCursor::End);
        note->setTextCursor(end);
        auto *data = new QMimeData;
        data->setHtml(branchingTables(depth));
        if (drop) {
            // Where the note begins.
            dropOnItem(scene, note, data, QPointF(1, 1));
            delete data;
        } else {
            QGuiApplication::clipboard()->setMimeData(data);
            QKeyEvent press(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
            scene.sendEvent(note, &press);
            QVERIFY(waitForPastes(scene));
        }
        QCOMPARE(tablesOf(note->document()->rootFrame()).isEmpty(), textOnly);
        const QString text = note->document()->toPlainText();
        QVERIFY(text.contains(QStringLiteral("before ")));
        QCOMPARE(text.count(QLatin1Char('x')), 1 << depth);
    }

    // The budget is what decides, and it can be given: a note within the
    // default budget but past a smaller one keeps its text only.
    void budgetCanBeInjected()
    {
        const QString html = fullTable(4);
        NoteMeasure::Result sound = NoteMeasure::measure(html, NoteBounds::MaxNoteCells, NoteMeasure::budget());
        QVERIFY(!sound.textOnly);
        QCOMPARE(sound.work.tableWork, 16);
        QVERIFY(sound.work.lines >= 16);

        NoteMeasure::Budget small;
        small.tableWork = 15;
        NoteMeasure::setBudget(small);
        NoteItem note { QString() };
        note.fillFromHtml(html);
        QVERIFY(tablesOf(note.document()->rootFrame()).isEmpty());
        QCOMPARE(note.document()->toPlainText().count(QLatin1Char('x')), 16);

        // The time spent is a last resort only: a budget of no processor
        // time at all leaves every note its text.
        small = NoteMeasure::Budget();
        small.cpuMillis = -1;
        const NoteMeasure::Result late = NoteMeasure::measure(html, NoteBounds::MaxNoteCells, small);
        QVERIFY(late.textOnly);
        QCOMPARE(late.document->toPlainText().count(QLatin1Char('x')), 16);
    }

    // Text past its bounds: at most 30 marks on one character (the rest
    // are left out), long lines broken, every letter kept.
    void textIsBounded()
    {
        bool changed = false;
        const QString piled = QStringLiteral("a") + QString(40, QChar(0x0301)) + QStringLiteral("b\u0301");
        const QString bounded = NoteText::withBoundedMarks(piled, &changed);
        QVERIFY(changed);
        QCOMPARE(bounded, QStringLiteral("a") + QString(NoteText::MaxMarks, QChar(0x0301)) + QStringLiteral("b\u0301"));
        QCOMPARE(
            NoteText::withBoundedMarks(QStringLiteral("e\u0301\u0302"), &changed), QStringLiteral("e\u0301\u0302"));
        QVERIFY(!changed);
        // Marks outside the basic plane count as marks too.
        const QString wide
            = QStringLiteral("a") + QString(40, QChar(0x0301)).replace(QChar(0x0301), QStringLiteral("\U0001D167"));
        QCOMPARE(NoteText::longestMarkRun(NoteText::withBoundedMarks(wide)), NoteText::MaxMarks);

        const QString line(NoteText::MaxLineCharacters * 2 + 5, QLatin1Char('y'));
        const QString wrapped = NoteText::wrapped(line + QStringLiteral("\nshort"));
        QCOMPARE(wrapped.count(QLatin1Char('y')), line.size());
        QCOMPARE(NoteText::longestLine(wrapped), NoteText::MaxLineCharacters);
        QVERIFY(wrapped.endsWith(QStringLiteral("\nshort")));
    }

    // A note that a board's log (or a peer) brings is read, laid out and
    // painted away from the GUI thread: the replay returns before any of it
    // is read, the note shows it once measured, and a save meanwhile
    // writes what the log held.
    void notesFromOutsideAreMeasuredAwayFromTheGuiThread()
    {
        CanvasScene scene;
        const QString costly = branchingTables(6);
        AddOperation record(QStringLiteral("{note}"), AddOperation::Note, QPointF(10, 20));
        record.content = costly;
        QVERIFY(record.apply(&scene));
        auto *note = static_cast<NoteItem *>(scene.itemById(QStringLiteral("{note}")));
        QVERIFY(note && note->type() == ItemType::Note);
        QVERIFY(note->isMeasuring());
        QVERIFY(note->document()->isEmpty());
        QCOMPARE(note->storedHtml(), costly);
        note->enterEditMode();
        QVERIFY(!note->isEditing());

        QTRY_VERIFY(!note->isMeasuring());
        QCOMPARE(note->document()->thread(), QThread::currentThread());
        QVERIFY(tablesOf(note->document()->rootFrame()).isEmpty());
        QCOMPARE(note->document()->toPlainText().count(QLatin1Char('x')), 64);
        QCOMPARE(note->storedHtml(), costly);
        QVERIFY(note->boundingRect().height() > 0);

        // A sound note from outside shows as it was written.
        AddOperation sound(QStringLiteral("{sound}"), AddOperation::Note, QPointF());
        sound.content = QStringLiteral("<p><b>bold</b> and plain</p>");
        QVERIFY(sound.apply(&scene));
        auto *soundNote = static_cast<NoteItem *>(scene.itemById(QStringLiteral("{sound}")));
        QTRY_VERIFY(!soundNote->isMeasuring());
        QCOMPARE(soundNote->document()->toPlainText(), QStringLiteral("bold and plain"));
        QVERIFY(!soundNote->isPlaceholder());

        // Deleted while measured: nothing arrives for it.
        AddOperation gone(QStringLiteral("{gone}"), AddOperation::Note, QPointF());
        gone.content = costly;
        QVERIFY(gone.apply(&scene));
        delete scene.itemById(QStringLiteral("{gone}"));
        scene.unregisterItem(QStringLiteral("{gone}"));
        AddOperation after(QStringLiteral("{after}"), AddOperation::Note, QPointF());
        after.content = QStringLiteral("after");
        QVERIFY(after.apply(&scene));
        auto *afterNote = static_cast<NoteItem *>(scene.itemById(QStringLiteral("{after}")));
        QTRY_VERIFY(!afterNote->isMeasuring());
    }

    // As the application object goes, the notes still waiting to be
    // measured are dropped and those being measured are waited for: the
    // measuring uses the application's fonts.
    void theApplicationEndsTheMeasuring_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("measuring") << QStringList();
        QTest::newRow("holding the measuring for a key") << QStringList { QStringLiteral("answering") };
    }

    void theApplicationEndsTheMeasuring()
    {
        QFETCH(QStringList, arguments);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_note_measure_exit_child"), arguments);
        // However long the measuring takes on a busy machine: the test's own
        // time bound catches a child that never ends.
        QVERIFY(child.waitForFinished(-1));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
};

VESK_TEST_MAIN(TestNoteMeasure)
#include "tst_NoteMeasure.moc"
