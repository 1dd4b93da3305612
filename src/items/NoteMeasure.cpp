// SPDX-License-Identifier: MIT
#include "items/NoteMeasure.h"

#include "items/MeasurePause.h"
#include "items/NoteBounds.h"
#include "items/NoteDocument.h"
#include "items/NoteResources.h"
#include "items/NoteText.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDebug>
#include <QImage>
#include <QMutex>
#include <QPainter>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <ctime>
#include <vector>

namespace {

// Guards currentBudget, so that budget() on a pool thread and setBudget() on another thread never
// see a half-written copy.
QMutex budgetMutex;
// Holds the Budget member defaults until setBudget replaces it.
NoteMeasure::Budget currentBudget;

// The processor time the calling thread has run, in milliseconds: a thread
// kept waiting by a busy machine does not count that wait.
qint64 threadCpuMillis()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // For example, tv_sec 2 and tv_nsec 345678901 give 2000 + 345 = 2345; time below a whole
    // millisecond is dropped.
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The side of the picture a note is painted into once: the whole note,
// scaled down to fit, as a view zoomed out shows it.
constexpr int PaintSide = 512;

// Draws the laid-out document into a throwaway image so that the cost of painting falls into the
// caller's thread CPU time; the image is dropped on return.
void paintOnce(QTextDocument &document, const QSizeF &size)
{
    // A size with no width or no height has nothing to draw, and returning here also keeps the
    // division below from dividing by zero.
    if (size.isEmpty())
        return;
    // A note of 2048×1024 gives scale min(1, 512/2048) = 0.25; a note of 300×200 keeps scale 1, so
    // nothing is ever enlarged.
    const qreal scale = std::min<qreal>(1.0, PaintSide / std::max(size.width(), size.height()));
    // Continuing the example, 2048×0.25+1 = 513 by 1024×0.25+1 = 257: the +1 takes in the partial
    // edge pixel, and boundedTo below trims the 513 back to 512.
    const QSize pixels(std::max(1, int(size.width() * scale) + 1), std::max(1, int(size.height() * scale) + 1));
    QImage image(pixels.boundedTo(QSize(PaintSide, PaintSide)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(scale, scale);
    QAbstractTextDocumentLayout::PaintContext context;
    // The clip is in document coordinates because the painter is already scaled, and it spans the
    // whole note so that every block is drawn.
    context.clip = QRectF(QPointF(0, 0), size);
    document.documentLayout()->draw(&painter, context);
}

// Sums the laid-out lines of every block, counting a block with a layout but no lines as one;
// blocks of 3, 0 and 1 lines give 5.
qint64 linesOf(const QTextDocument &document)
{
    qint64 lines = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (const QTextLayout *layout = block.layout())
            lines += std::max(1, layout->lineCount());
    }
    return lines;
}

} // namespace

NoteMeasure::Budget NoteMeasure::budget()
{
    QMutexLocker lock(&budgetMutex);
    return currentBudget;
}

void NoteMeasure::setBudget(const Budget &budget)
{
    QMutexLocker lock(&budgetMutex);
    currentBudget = budget;
}

// Walks the frame tree depth-first with an explicit stack. Each table adds rows×columns,
// multiplied by TableNestingFactor once for every table around it: a 10×10 table inside a 2×2
// table gives 4 + 100×4 = 404.
qint64 NoteMeasure::tableWorkOf(const QTextDocument &document)
{
    // Frames in frames, without recursion; a table's depth counts the
    // tables it lies in, itself included.
    constexpr qint64 Ceiling = qint64(1) << 50;
    qint64 work = 0;
    std::vector<std::pair<QTextFrame *, int>> frames { { document.rootFrame(), 0 } };
    while (!frames.empty()) {
        const auto [frame, depth] = frames.back();
        frames.pop_back();
        // tables becomes the nesting count handed to the children, with this frame included when
        // it is itself a table.
        int tables = depth;
        if (const auto *table = qobject_cast<const QTextTable *>(frame)) {
            ++tables;
            qint64 weight = qint64(table->rows()) * table->columns();
            // Multiplying stops once weight reaches Ceiling, so a deep pile of tables cannot
            // overflow qint64; the min below then caps the running sum.
            for (int level = 1; level < tables && weight < Ceiling; ++level)
                weight *= TableNestingFactor;
            work = std::min(Ceiling, work + weight);
        }
        const QList<QTextFrame *> children = frame->childFrames();
        for (QTextFrame *child : children)
            frames.emplace_back(child, tables);
    }
    return work;
}

// Takes the longest line and the longest run of marks over all blocks. The reasons are tried in a
// fixed order (tables, then line length, then marks), so only the first one past its limit is
// named. Marks are compared with NoteText::MaxMarks rather than a Budget field.
bool NoteMeasure::withinBudget(const QTextDocument &document, const Budget &budget, QString *why, Work *work)
{
    Work found;
    found.tableWork = tableWorkOf(document);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        found.longestLine = std::max(found.longestLine, NoteText::longestLine(text));
        found.marks = std::max(found.marks, NoteText::longestMarkRun(text));
    }
    // The counts are handed back before judging, so the caller gets them even when the document
    // fails.
    if (work)
        *work = found;
    QString reason;
    if (found.tableWork > budget.tableWork)
        reason = QStringLiteral("tables nested too richly");
    else if (found.longestLine > budget.lineCharacters)
        reason = QStringLiteral("a line too long");
    else if (found.marks > NoteText::MaxMarks)
        reason = QStringLiteral("too many marks on one character");
    if (why)
        *why = reason;
    return reason.isEmpty();
}

void NoteMeasure::Dropper::operator()(NoteDocument *document) const
{
    if (!document)
        return;
    // The resources object is deleted at once on its own thread; on any other thread deleteLater
    // hands the deletion to the event loop of the thread that owns it.
    if (document->resources()->thread() == QThread::currentThread())
        delete document->resources();
    else
        document->resources()->deleteLater();
}

// The steps are: read, judge the counts, lay out, and paint once. Each step is followed by a check
// of the CPU time spent so far, and the first failure turns the result into textOnly.
NoteMeasure::Result NoteMeasure::measure(const QString &html, qint64 cells, const Budget &budget,
    const QHash<QByteArray, QPixmap> &pictures, QThread *thread)
{
    // Every check compares the same running total with budget.cpuMillis, so reading, laying out
    // and painting share one allowance.
    const qint64 start = threadCpuMillis();
    const auto spent = [start]() { return threadCpuMillis() - start; };
    auto *read = new NoteDocument(nullptr);
    // Seeded pictures are answered at once, so they cost no decode while the HTML is read.
    read->resources()->seed(pictures);
    // The layout hears of what the reader built only once it is known to
    // fit: it lays out the start of a document at once, and a note too tall
    // would hold it for good.
    read->setLayoutEnabled(false);
    read->setHtml(NoteBounds::bounded(html, cells));

    Result result;
    QString why;
    // Only the first reason is kept. The empty branch exists because withinBudget writes its own
    // reason into why.
    if (!NoteBounds::fits(*read, cells))
        why = QStringLiteral("past the note's bounds");
    else if (!withinBudget(*read, budget, &why, &result.work))
        ;
    else if (spent() > budget.cpuMillis)
        why = QStringLiteral("too slow to read");
    if (why.isEmpty()) {
        // Layout is switched on only after the counts taken at read time have passed. documentSize
        // below then lays out the whole document.
        read->setLayoutEnabled(true);
        result.work.size = read->documentLayout()->documentSize();
        result.work.lines = linesOf(*read);
        if (!NoteBounds::fitsLaidOut(*read))
            why = QStringLiteral("too tall");
        else if (result.work.lines > budget.lines)
            why = QStringLiteral("too many lines");
        else if (spent() > budget.cpuMillis)
            why = QStringLiteral("too slow to lay out");
    }
    if (why.isEmpty()) {
        // Painting uses the laid-out size, and its cost is caught by the spent() check that
        // follows.
        paintOnce(*read, result.work.size);
        if (spent() > budget.cpuMillis)
            why = QStringLiteral("too slow to paint");
    }
    // The time spent is recorded on success as well as on failure.
    result.work.cpuMillis = spent();
    if (!why.isEmpty()) {
        qWarning().noquote() << QStringLiteral("NoteItem: a note past its budget (%1) keeps its text only").arg(why);
        // The fallback keeps the plain text of what was read. The read document is then freed
        // through its resources, on this thread, because it was never moved.
        Result text = textOnly(read->toPlainText(), thread);
        delete read->resources();
        text.why = why;
        // Set again after textOnly, so the time of building the fallback is included.
        text.work.cpuMillis = spent();
        return text;
    }
    // Only the resources object is moved; laidOutElsewhere tells the receiving thread that the
    // layout must be redone there.
    if (thread && thread != QThread::currentThread()) {
        read->resources()->moveToThread(thread);
        result.laidOutElsewhere = true;
    }
    // From here the Dropper frees the document if nobody takes it.
    result.document.reset(read);
    return result;
}

// Judges a paste in the same order as measure, but the document is built at a caret with the
// note's font and formats. Only the reason is returned.
QString NoteMeasure::measureInsertion(const QString &html, const QFont &font, const QTextBlockFormat &block,
    const QTextCharFormat &characters, qint64 cells, qreal extentBeside, const Budget &budget)
{
    const qint64 start = threadCpuMillis();
    const auto spent = [start]() { return threadCpuMillis() - start; };
    auto *read = new NoteDocument(nullptr);
    read->setDefaultFont(font);
    read->setLayoutEnabled(false);
    QTextCursor cursor(read);
    // The formats are set before insertFragment so that the fragment is read as a paste at a caret
    // carrying them.
    cursor.setBlockFormat(block);
    cursor.setCharFormat(characters);
    cursor.insertFragment(QTextDocumentFragment::fromHtml(html, read));
    QString why;
    if (!NoteBounds::fits(*read, cells, extentBeside))
        why = QStringLiteral("past the note's bounds");
    else if (!withinBudget(*read, budget, &why))
        ;
    else if (spent() > budget.cpuMillis)
        why = QStringLiteral("too slow to read");
    if (why.isEmpty()) {
        read->setLayoutEnabled(true);
        const QSizeF size = read->documentLayout()->documentSize();
        // The inserted part's height plus the extent the note already has must stay within
        // NoteBounds::MaxExtent.
        if (!NoteBounds::fitsLaidOut(*read) || size.height() + extentBeside > NoteBounds::MaxExtent)
            why = QStringLiteral("too tall");
        else if (linesOf(*read) > budget.lines)
            why = QStringLiteral("too many lines");
        else if (spent() > budget.cpuMillis)
            why = QStringLiteral("too slow to lay out");
        if (why.isEmpty()) {
            paintOnce(*read, size);
            if (spent() > budget.cpuMillis)
                why = QStringLiteral("too slow to paint");
        }
    }
    // The document is freed on every path; nothing of it outlives the call.
    delete read->resources();
    return why;
}

// No budget is checked here: the text is bounded so that it fits.
NoteMeasure::Result NoteMeasure::textOnly(const QString &text, QThread *thread)
{
    auto *document = new NoteDocument(nullptr);
    document->setLayoutEnabled(false);
    // The lines past the note's extent joined, then every line broken.
    document->setPlainText(NoteText::wrapped(NoteBounds::plainTextThatFits(
        NoteText::withBoundedMarks(text), *document, QTextBlockFormat(), QTextCharFormat(), 0)));
    document->setLayoutEnabled(true);
    Result result;
    result.textOnly = true;
    // documentSize performs the layout here, after setLayoutEnabled(true).
    result.work.size = document->documentLayout()->documentSize();
    result.work.lines = linesOf(*document);
    if (thread && thread != QThread::currentThread()) {
        document->resources()->moveToThread(thread);
        result.laidOutElsewhere = true;
    }
    result.document.reset(document);
    return result;
}

QThreadPool &NoteMeasure::pool()
{
    // Built once, on first use; initialisation of a function-local static is thread-safe.
    static QThreadPool *threads = [] {
        auto *made = new QThreadPool();
        // Beside the decoding queue and the reads: a board of many notes
        // never takes every core.
        made->setMaxThreadCount(std::max(1, std::min(2, QThread::idealThreadCount() / 2)));
        // The pool is never deleted (a static would go after the
        // application object, whose fonts the measuring uses).
        qAddPostRoutine([]() {
            // MeasurePause is released first. clear() then drops jobs that have not started, and
            // waitForDone blocks until the running ones finish.
            MeasurePause::release();
            pool().clear();
            pool().waitForDone();
        });
        return made;
    }();
    return *threads;
}

void NoteMeasure::runAway(std::function<void()> job)
{
    // The job is moved into the pool task, and each task waits for its turn before it runs.
    MeasurePause::install();
    pool().start([job = std::move(job)]() {
        MeasurePause::waitForTurn();
        job();
    });
}
