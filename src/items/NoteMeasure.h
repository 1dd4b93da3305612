// SPDX-License-Identifier: MIT
#pragma once

#include "items/NoteText.h"

#include <QByteArray>
#include <QHash>
#include <QPixmap>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

class NoteDocument;
class QFont;
class QTextBlockFormat;
class QTextCharFormat;
class QTextDocument;
class QThread;
class QThreadPool;

// What a note's HTML costs, measured rather than guessed: the HTML is read
// (bounded, NoteBounds), laid out and painted once, and the note takes it
// only within a budget that a sound note never needs. Past the budget, or
// past the bounds, the note keeps its text only, itself bounded (NoteText).
//
// The budget is counted in work, so that a busy machine never makes a sound
// note look costly: the cells of tables weighted by how deeply they nest
// (the layout goes over a table's cells again for every table it lies in),
// the longest line (a line is shaped and drawn whole whenever any of it
// shows), combining marks piled on one character, and the lines laid out.
// The processor time the reading thread spent is the last resort, for
// costs no count foresees; it is generous, and it counts only the time the
// thread ran, not the time it waited for the processor.
//
// measure runs on any thread (a note from outside is measured on pool(),
// away from the GUI thread); the document it makes lives on the thread
// named. Its lines hold the fonts of the thread that laid them out: the
// note lays it out again before it shows it.
class NoteMeasure
{
public:
    struct Budget
    {
        // Cells of every table, each weighted by TableNestingFactor for
        // every table around its own.
        qint64 tableWork = 65536;
        qsizetype lineCharacters = NoteText::MaxLineCharacters;
        qint64 lines = 262144;
        qint64 cpuMillis = 8000;
    };
    static constexpr qint64 TableNestingFactor = 4;

    // The budget notes are measured against; setBudget lets a caller (a
    // test) inject another. Any thread.
    static Budget budget();
    static void setBudget(const Budget &budget);

    // The work found so far.
    struct Work
    {
        qint64 tableWork = 0;
        qsizetype longestLine = 0;
        int marks = 0;
        qint64 lines = 0;
        qint64 cpuMillis = 0;
        QSizeF size;
    };

    // Whether what the reader built keeps within the budget, before it is
    // laid out; the first count past it named in *why.
    static bool withinBudget(
        const QTextDocument &document, const Budget &budget, QString *why = nullptr, Work *work = nullptr);
    // The cells of the document's tables, weighted by nesting.
    static qint64 tableWorkOf(const QTextDocument &document);

    // Hands a made document over to whoever takes it; deletes it when
    // nobody did (on its own thread: at once there, else later).
    struct Dropper
    {
        void operator()(NoteDocument *document) const;
    };
    using DocumentPointer = std::unique_ptr<NoteDocument, Dropper>;

    struct Result
    {
        DocumentPointer document; // laid out and painted once; no owner yet
        bool textOnly = false; // past the budget or the bounds
        // Laid out on a thread other than the one the document was handed
        // to: it must be laid out again there before it shows.
        bool laidOutElsewhere = false;
        QString why; // what was past it
        Work work;
    };

    // Reads the HTML into a new note document whose tables hold at most
    // `cells` cells, with the pictures given known already (no decode for
    // them), judges it, lays it out and paints it once; past the budget or
    // the bounds the document holds the HTML's text only. The document is
    // moved to `thread` (null: stays on the calling thread).
    static Result measure(const QString &html, qint64 cells, const Budget &budget,
        const QHash<QByteArray, QPixmap> &pictures = {}, QThread *thread = nullptr);
    // What inserting the HTML into a note costs, judged as measure judges
    // a note: read as the note reads a paste (into a document of the note's
    // font, at a caret in the formats given), its tables holding at most
    // `cells` cells, beside what the note's extent is already, then laid
    // out and painted once. Empty when within the budget and the bounds,
    // else what was past them. Meant for pool(): nothing of it outlives the
    // call.
    static QString measureInsertion(const QString &html, const QFont &font, const QTextBlockFormat &block,
        const QTextCharFormat &characters, qint64 cells, qreal extentBeside, const Budget &budget);
    // A document of the text alone, bounded (see NoteText), laid out.
    static Result textOnly(const QString &text, QThread *thread = nullptr);

    // The threads notes from outside are measured on. As the application
    // object goes, the notes waiting there are dropped and those being
    // measured are waited for: no measuring outlives the fonts it uses.
    static QThreadPool &pool();
    // Runs job on pool() once the window is not answering the user
    // (MeasurePause, installed here when called on the GUI thread).
    static void runAway(std::function<void()> job);
};
