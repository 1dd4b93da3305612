// SPDX-License-Identifier: MIT
// Boards of many small notes, as the window meets them.
//
//   BM_NotesArrive/N       N notes of twelve characters replayed onto a board
//                          shown in a view (as a board's log brings them),
//                          then the event loop run until every note is
//                          measured and shows. "longest_turn_ms" is the
//                          longest the GUI thread went without taking an
//                          event (a key waits that long), the replay itself
//                          included; "kb_per_note" the resident memory the
//                          notes added, per note. "vs_control" is the
//                          longest turn against the same work for a board
//                          of 10 notes in this run. Goal: longest turn well
//                          under 1 s at 20,000.
//   BM_BoardOpens/N        a board of N notes in a grid opened from its
//                          folder as the window opens it: read and parsed
//                          first (off the GUI thread), then its log
//                          replayed in turns of the event loop while the
//                          view shows it, until every note is in.
//                          "longest_turn_ms" is the longest the GUI thread
//                          went without taking an event, from the start of
//                          the replay; "one_go_ms" the same for the log
//                          replayed in one call, in this run, and
//                          "vs_one_go" the ratio of the two.
//   BM_KeyWhileArriving/N  Ctrl+A on a board of N notes in a grid, pressed
//                          100 ms into its arrival: the rest of the board
//                          applied, every note selected, the frame that
//                          shows it ("finish_ms", "select_ms", "frame_ms";
//                          the time is their sum, the worst iteration).
//                          "whole_ms" the same key once the board arrived
//                          whole (its notes still measured), "vs_whole" the
//                          ratio of the two. Goal: well under 1 s at 20,000.
//   BM_PaintStacked/N      one repaint of a 1280 x 720 view, zoom 1, over N
//                          notes lying at one spot, after a wheel step;
//                          "vs_control" against 10 notes at that spot.
//                          Goal: well under 0.5 s at 1,000 and 5,000.
//   BM_PaintStackedNear/N  the same zoomed in 8 times on the pile, where
//                          each note's letters are too large for the glyph
//                          cache: the notes are drawn from pictures of them
//                          (NoteTextCache), made within a budget a frame.
//                          "frame_ms" is the frame right after a step;
//                          "sharp_ms" the frames until every note shows at
//                          the scale of the step (no picture left to make);
//                          "picture_mb" what the pictures hold.
//   BM_PaintZoomedOut/N    one repaint of the view over N notes in a grid,
//                          zoomed out so that all of them show (each a few
//                          pixels); "vs_control" against 10 notes.
//
// The threads share one heap, as in the program (PixelMemory); --one_heap=0
// leaves the C library one heap a thread.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_BENCH=ON, then bench/bench_notes.

#include "BenchMain.h"
#include "PeakMemory.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/NoteIntake.h"
#include "items/NoteItem.h"
#include "items/NoteTextCache.h"
#include "menus/ContextMenuManager.h"
#include "platform/PixelMemory.h"
#include "project/AddOperation.h"
#include "project/ArchiveManager.h"
#include "project/BoardArrival.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int ControlCount = 10;

QString noteHtml(int i)
{
    // As the editor writes a note of twelve characters.
    return QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" \"http://www.w3.org/TR/REC-html40/strict.dtd\">\n"
        "<html><head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /><style "
        "type=\"text/css\">\np, li { white-space: pre-wrap; }\n</style></head><body style=\" "
        "font-family:'Segoe UI'; font-size:12pt; font-weight:400; font-style:normal;\">\n<p style=\" "
        "margin-top:0px; margin-bottom:0px; margin-left:0px; margin-right:0px; -qt-block-indent:0; "
        "text-indent:0px;\">Note %1</p></body></html>")
        .arg(i, 7, 10, QLatin1Char('0'));
}

struct Board
{
    Board()
    {
        view.resize(1280, 720);
        view.setCanvasScene(&scene);
        view.show();
        QCoreApplication::processEvents();
    }

    // Notes as the log's replay makes them: `stacked` at one spot, else in
    // a grid.
    void replay(int count, bool stacked)
    {
        for (int i = 0; i < count; ++i) {
            const QPointF at
                = stacked ? QPointF((i % 7) * 3.0, (i % 5) * 3.0) : QPointF((i % 150) * 140.0, (i / 150) * 60.0);
            AddOperation add(QStringLiteral("{00000003-0000-0000-0000-%1}").arg(i, 12, 10, QLatin1Char('0')),
                AddOperation::Note, at);
            add.id = add.targetId;
            add.content = noteHtml(i);
            add.sequence = i + 1;
            add.apply(&scene);
        }
    }

    bool allIn() const
    {
        if (NoteIntake::waiting() > 0)
            return false;
        const QList<QGraphicsItem *> all = scene.items();
        return std::none_of(all.cbegin(), all.cend(), [](QGraphicsItem *item) {
            auto *note = qgraphicsitem_cast<NoteItem *>(item);
            return note && note->isMeasuring();
        });
    }

    // Runs the event loop until every note is in; the longest stretch the
    // loop went without a turn, in milliseconds.
    double settle(const QElapsedTimer &since)
    {
        double longest = since.nsecsElapsed() / 1e6;
        QElapsedTimer turn;
        turn.start();
        while (!allIn()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            longest = std::max(longest, turn.nsecsElapsed() / 1e6);
            turn.restart();
        }
        return longest;
    }

    double repaintMs()
    {
        QElapsedTimer clock;
        clock.start();
        view.viewport()->repaint();
        return clock.nsecsElapsed() / 1e6;
    }

    // Frames after the first of a step, until a frame makes no picture of
    // a note; what all of them took.
    double sharpenMs()
    {
        QElapsedTimer clock;
        clock.start();
        qint64 made = -1;
        while (made != NoteTextCache::made()) {
            made = NoteTextCache::made();
            view.viewport()->repaint();
        }
        return clock.nsecsElapsed() / 1e6;
    }

    CanvasScene scene;
    CanvasView view;
};

// Replays `count` notes into a fresh board and lets them arrive.
double arrive(int count, double *kilobytesPerNote = nullptr)
{
    Board board;
    PeakMemory::reset();
    const double before = PeakMemory::currentMegabytes();
    QElapsedTimer clock;
    clock.start();
    board.replay(count, false);
    const double longest = board.settle(clock);
    if (kilobytesPerNote)
        *kilobytesPerNote = (PeakMemory::currentMegabytes() - before) * 1024.0 / count;
    return longest;
}

void BM_NotesArrive(benchmark::State &state)
{
    const int count = int(state.range(0));
    double longest = 0;
    double control = 0;
    double perNote = 0;
    for (auto _ : state) {
        const double ms = arrive(count, &perNote);
        state.SetIterationTime(ms / 1000.0);
        longest = std::max(longest, ms);
        control = std::max(control, arrive(ControlCount));
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["kb_per_note"] = perNote;
    state.counters["vs_control"] = control > 0 ? longest / control : 0;
}
BENCHMARK(BM_NotesArrive)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// A folder project of `count` notes in a grid, as a save writes them.
bool writeProject(const QString &folder, int count)
{
    if (!QDir().mkpath(folder + QStringLiteral("/assets")))
        return false;
    QFile manifest(folder + QStringLiteral("/manifest.json"));
    if (!manifest.open(QIODevice::WriteOnly) || manifest.write("{\"fileId\":\"bench\"}") < 0)
        return false;
    QFile log(folder + QStringLiteral("/operations.log"));
    if (!log.open(QIODevice::WriteOnly))
        return false;
    for (int i = 0; i < count; ++i) {
        AddOperation add(QStringLiteral("{00000003-0000-0000-0000-%1}").arg(i, 12, 10, QLatin1Char('0')),
            AddOperation::Note, QPointF((i % 150) * 140.0, (i / 150) * 60.0));
        add.id = add.targetId;
        add.content = noteHtml(i);
        add.sequence = i + 1;
        if (log.write(add.toLogLine().toUtf8() + '\n') < 0)
            return false;
    }
    return true;
}

// A folder project of `count` notes in a grid, in a temporary folder of its
// own that goes with it.
struct BoardFolder
{
    explicit BoardFolder(int count)
        : folder(dir.filePath(QStringLiteral("board")))
        , written(writeProject(folder, count))
    {
    }

    QTemporaryDir dir;
    const QString folder;
    const bool written;
};

// Opens the project into a fresh board shown in a view, in turns or in one
// call, and lets every note in; the longest turn from the replay on.
double openBoard(const QString &folder, bool inTurns)
{
    Board board;
    ArchiveManager archive(folder);
    if (!archive.readProject())
        return -1;
    QElapsedTimer clock;
    clock.start();
    if (inTurns)
        archive.showProject(&board.scene, [] {});
    else
        archive.showProject(&board.scene);
    double longest = clock.nsecsElapsed() / 1e6;
    QElapsedTimer turn;
    turn.start();
    while (board.scene.isArriving() || !board.allIn()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        longest = std::max(longest, turn.nsecsElapsed() / 1e6);
        turn.restart();
    }
    return longest;
}

void BM_BoardOpens(benchmark::State &state)
{
    const BoardFolder board(int(state.range(0)));
    if (!board.written) {
        state.SkipWithError("the board could not be written");
        return;
    }
    const QString &folder = board.folder;
    double longest = 0;
    double oneGo = 0;
    for (auto _ : state) {
        const double ms = openBoard(folder, true);
        state.SetIterationTime(ms / 1000.0);
        longest = std::max(longest, ms);
        oneGo = std::max(oneGo, openBoard(folder, false));
    }
    state.counters["longest_turn_ms"] = longest;
    state.counters["one_go_ms"] = oneGo;
    state.counters["vs_one_go"] = oneGo > 0 ? longest / oneGo : 0;
}
BENCHMARK(BM_BoardOpens)->Arg(20000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

// Ctrl+A as the window answers it while a board of notes arrives: the key
// reaches the board as the window delivers it (the rest of the board is
// applied first), the window's shortcut selects every note, then the frame
// that shows them. `turnsMs` of turns run before the key; 0 lets the board
// arrive whole first (the notes still being measured). Each phase in
// milliseconds.
struct KeyPhases
{
    double finish = 0;
    double select = 0;
    double frame = 0;
    double total() const { return finish + select + frame; }
};

KeyPhases keyWhileArriving(const QString &folder, int turnsMs)
{
    KeyPhases phases;
    Board board;
    ArchiveManager archive(folder);
    if (!archive.readProject())
        return phases;
    archive.showProject(&board.scene, [] {});
    QElapsedTimer since;
    since.start();
    while (board.scene.isArriving() && (turnsMs == 0 || since.elapsed() < turnsMs))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QElapsedTimer clock;
    clock.start();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(board.view.viewport(), &key);
    phases.finish = clock.nsecsElapsed() / 1e6;
    clock.restart();
    board.scene.contextMenuManager()->selectAll();
    phases.select = clock.nsecsElapsed() / 1e6;
    clock.restart();
    // What the selection left to do, then the frame, as the window's event
    // loop runs them.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 0);
    board.view.viewport()->repaint();
    phases.frame = clock.nsecsElapsed() / 1e6;
    return phases;
}

void BM_KeyWhileArriving(benchmark::State &state)
{
    const BoardFolder board(int(state.range(0)));
    if (!board.written) {
        state.SkipWithError("the board could not be written");
        return;
    }
    const QString &folder = board.folder;
    KeyPhases worst;
    double whole = 0;
    for (auto _ : state) {
        const KeyPhases key = keyWhileArriving(folder, 100);
        state.SetIterationTime(key.total() / 1000.0);
        if (key.total() > worst.total())
            worst = key;
        whole = std::max(whole, keyWhileArriving(folder, 0).total());
    }
    state.counters["finish_ms"] = worst.finish;
    state.counters["select_ms"] = worst.select;
    state.counters["frame_ms"] = worst.frame;
    state.counters["whole_ms"] = whole;
    state.counters["vs_whole"] = whole > 0 ? worst.total() / whole : 0;
}
BENCHMARK(BM_KeyWhileArriving)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

// A board whose notes are all in, shown at zoom 1 around the first note.
std::unique_ptr<Board> shownBoard(int count, bool stacked, qreal zoom)
{
    auto board = std::make_unique<Board>();
    board->replay(count, stacked);
    board->settle(QElapsedTimer());
    board->view.setTransform(QTransform::fromScale(zoom, zoom));
    board->view.centerOn(stacked ? QPointF(40, 20) : board->scene.itemsBoundingRect().center());
    board->repaintMs();
    return board;
}

void paintSteps(benchmark::State &state, bool stacked, qreal zoom)
{
    const int count = int(state.range(0));
    const std::unique_ptr<Board> board = shownBoard(count, stacked, zoom);
    const std::unique_ptr<Board> control = shownBoard(ControlCount, stacked, zoom);
    double ours = 0;
    double sharp = 0;
    double baseline = 0;
    int steps = 0;
    for (auto _ : state) {
        // A wheel step in and out again, each a frame, as the user zooms.
        const qreal factor = (steps % 2) ? 1.0 / 1.15 : 1.15;
        board->view.scale(factor, factor);
        control->view.scale(factor, factor);
        const double ms = board->repaintMs();
        state.SetIterationTime(ms / 1000.0);
        ours += ms;
        sharp += ms + board->sharpenMs();
        baseline += control->repaintMs();
        control->sharpenMs();
        ++steps;
    }
    state.counters["frame_ms"] = ours / std::max(1, steps);
    state.counters["sharp_ms"] = sharp / std::max(1, steps);
    state.counters["picture_mb"] = NoteTextCache::heldBytes() / (1024.0 * 1024.0);
    state.counters["vs_control"] = baseline > 0 ? ours / baseline : 0;
}

void BM_PaintStacked(benchmark::State &state) { paintSteps(state, true, 1.0); }
BENCHMARK(BM_PaintStacked)->Arg(1000)->Arg(5000)->Iterations(20)->Unit(benchmark::kMillisecond)->UseManualTime();

// The same zoomed in on the pile, each note's text large on the screen.
void BM_PaintStackedNear(benchmark::State &state) { paintSteps(state, true, 8.0); }
BENCHMARK(BM_PaintStackedNear)->Arg(1000)->Iterations(6)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PaintZoomedOut(benchmark::State &state) { paintSteps(state, false, 0.05); }
BENCHMARK(BM_PaintZoomedOut)->Arg(20000)->Iterations(10)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    int oneHeap = 1;
    BenchMain::takeIntFlags(argc, argv, { { "--one_heap=", &oneHeap, 0 } });
    // As the program does, before any thread exists.
    if (oneHeap)
        PixelMemory::shareOneHeap();
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
