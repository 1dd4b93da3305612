// SPDX-License-Identifier: MIT
// Feeds arbitrary text to a note as stored HTML, the road a board's log and
// its copies take (pastes and drops read through the same bounds). Whatever
// Qt's reader makes of it, the note must cost no more than a sound note may:
// the HTML handed to the reader nests no deeper than the bound (the reader's
// time grows with the square of the depth); in the document it built, no
// table passes its own bounds, the tables together hold no more cells than
// a note may, tables lie no deeper in one another than the bound (each
// level costs the layout several times the one inside it), and no list or
// block is indented past the bound, and the bound on its height, taken
// from its formats alone, is within what the layout holds (past it the
// layout never ends, which the run's time-out catches); laid out, the note
// is no taller than that bound, and no size of it is negative (an overflow).
// The whole road is taken, as a note from outside takes it: read, judged
// against the budget, laid out and painted once (NoteMeasure), then the
// note's own HTML read the same way again (what a changed note saves and
// opens as); a note kept as its text only holds text within the text's
// bounds (marks, line length, extent).
// Each input has a limit on time: the processor time of its road may be at
// most RoadFactor times that of the costliest sound note the bounds let
// through (a note of MaxNoteCells cells), measured at the start of the run,
// so that the limit holds in this build (the sanitizers slow Qt's layout
// many times over) and on a busy machine alike. In a release build that
// is a few hundred milliseconds; a cost no count foresees (tables nested so
// that the layout goes over them again and again, marks or lines drawn
// whole) passes it. libFuzzer's own -timeout stays the backstop for an
// input that never ends. And it must come through without a sanitizer
// report, a leak or a crash.
#include "FuzzSupport.h"

#include "items/NoteBounds.h"
#include "items/NoteHtmlStructure.h"
#include "items/NoteItem.h"
#include "items/NoteMeasure.h"
#include "items/NoteTables.h"
#include "items/NoteText.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace {

// Lives for the whole run: destroyed at exit, after Qt's own globals, it
// would crash.
QApplication *application = nullptr;

void checkTables(QTextFrame *frame)
{
    const QList<QTextFrame *> children = frame->childFrames();
    for (QTextFrame *child : children) {
        if (auto *table = qobject_cast<QTextTable *>(child)) {
            if (table->columns() > NoteTables::MaxColumns)
                FuzzSupport::fail("a table wider than the bound reached the note");
            if (qint64(table->rows()) * table->columns() > NoteTables::MaxCells)
                FuzzSupport::fail("a table grid past the bound reached the note");
        }
        checkTables(child);
    }
}

void checkDocument(QTextDocument &document)
{
    checkTables(document.rootFrame());
    if (NoteBounds::cellsOf(document) > NoteBounds::MaxNoteCells)
        FuzzSupport::fail("the note's tables together hold more cells than a note may");
    if (!NoteBounds::fits(document, NoteBounds::MaxNoteCells))
        FuzzSupport::fail("tables, lists or blocks nested past the bound, or a note too tall, reached the note");
    if (!NoteBounds::fitsLaidOut(document))
        FuzzSupport::fail("the laid-out note passes the extent the layout holds");
    if (document.documentLayout()->documentSize().height() > NoteBounds::extentOf(document))
        FuzzSupport::fail("the laid-out note is taller than the bound taken from its formats");
}

// The note as measured: kept as it came within the budget, else its text
// within the text's bounds.
void checkMeasured(NoteItem &note)
{
    QTextDocument &document = *note.document();
    checkDocument(document);
    const QString text = document.toPlainText();
    if (NoteText::longestMarkRun(text) > NoteText::MaxMarks)
        FuzzSupport::fail("a note holds more marks on one character than the bound");
    if (!NoteMeasure::withinBudget(document, NoteMeasure::budget()))
        FuzzSupport::fail("a note past its budget was taken as it is");
}

// Read, measured, laid out and painted, then read again from its own HTML.
void takeRoad(const QString &html)
{
    NoteItem note { QString() };
    note.fillFromHtml(html);
    checkMeasured(note);
    NoteItem again { QString() };
    again.fillFromHtml(note.toHtml());
    checkMeasured(again);
}

qint64 threadCpuMicros()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

qint64 roadMicros(const QString &html)
{
    const qint64 start = threadCpuMicros();
    takeRoad(html);
    return threadCpuMicros() - start;
}

// A table of side x side cells, each holding a word.
QString fullTable(int side)
{
    QString html = QStringLiteral("<table border=1>");
    for (int row = 0; row < side; ++row) {
        html += QStringLiteral("<tr>");
        for (int column = 0; column < side; ++column)
            html += QStringLiteral("<td>cell</td>");
        html += QStringLiteral("</tr>");
    }
    return html + QStringLiteral("</table>");
}

constexpr qint64 RoadFactor = 3;
// The least limit, for a build fast enough to measure a sound note in no
// time at all.
constexpr qint64 LeastLimitMicros = 100000;
qint64 roadLimitMicros = 0;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(FuzzSupport::quiet);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString home = QStringLiteral("%1/vesk-fuzz-notehtml-%2").arg(base).arg(::getpid());
    QDir().mkpath(home);
    // The note reads the user's settings: a home of the run's own.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = new QApplication(*argc, *argv);
    // The fonts are found once, before the first input's time runs.
    takeRoad(QStringLiteral("<p><b>warm</b> <i>up</i></p><table><tr><td>x</td></tr></table>"));
    // The costliest sound note: as many cells as a note may hold, measured
    // a quarter at a time (the layout's cost grows with the cells), the
    // best of two.
    const QString quarter = fullTable(int(std::sqrt(double(NoteBounds::MaxNoteCells / 4))));
    const qint64 sound = 4 * std::min(roadMicros(quarter), roadMicros(quarter));
    roadLimitMicros = std::max(LeastLimitMicros, RoadFactor * sound);
    std::fprintf(stderr,
        "fuzz_notehtml: the road of an input may take %lld ms of processor time (%lld times that of "
        "a note of %lld cells)\n",
        roadLimitMicros / 1000, RoadFactor, NoteBounds::MaxNoteCells);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString handed = NoteBounds::bounded(html, NoteBounds::MaxNoteCells);
    if (NoteHtmlStructure(handed, NoteTables::MaxColumns, NoteTables::MaxCells).depth() > NoteBounds::MaxDepth)
        FuzzSupport::fail("HTML nested past the bound was handed to the reader");
    const qint64 spent = roadMicros(html);
    if (spent > roadLimitMicros) {
        std::fprintf(stderr, "fuzz_notehtml: the road took %lld ms, past the limit of %lld ms\n", spent / 1000,
            roadLimitMicros / 1000);
        FuzzSupport::fail("an input cost more time than a sound note may");
    }
    return 0;
}
