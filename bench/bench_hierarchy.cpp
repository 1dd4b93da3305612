// SPDX-License-Identifier: MIT
// The hierarchy panel beside the board: what it adds to opening a board and
// to selecting everything on it.
//
//   BM_OpenBoardPanelHidden/N, BM_OpenBoardPanelShown/N
//                          replaying a board of N notes (1,000, 3,000 and
//                          10,000) into a scene whose panel is hidden or
//                          shown, then letting the event loop run the
//                          panel's rebuild. The replay announces every record
//                          to the panel; the panel must rebuild once (shown)
//                          or not at all (hidden), so the time grows linearly
//                          (the BigO fit is O(N)).
//   BM_SelectAll/N/shown   selecting all of 5,000 notes (one selection change)
//                          and the event-loop turn that copies the selection
//                          into the panel, with the panel shown (1) or
//                          hidden (0).
//
// Counters: vs_baseline is the time against the same work done in this run
// with the panel hidden, per_item the time per item.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_hierarchy.

#include "BenchMain.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/NoteItem.h"
#include "project/AddOperation.h"
#include "project/ArchiveManager.h"
#include "ui/HierarchyTreeView.h"
#include "ui/HierarchyWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

// A folder project of N notes, written once per size.
const QString &boardOfNotes(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    static std::map<int, QString> folders;
    auto &dir = made[count];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        const QString folder = dir->filePath(QStringLiteral("board"));
        ArchiveManager(folder).createProject(QStringLiteral("VESK-ABEN-CHHI-ER00"));
        QByteArray lines;
        for (int i = 0; i < count; ++i) {
            AddOperation add(QStringLiteral("{00000003-0000-0000-0000-%1}").arg(i, 12, 10, QLatin1Char('0')),
                AddOperation::Note, QPointF());
            add.id = add.targetId;
            add.content = QStringLiteral("<p>Reference note %1</p>").arg(i);
            add.sequence = i + 1;
            add.hasTransform = true;
            add.transform = QTransform::fromTranslate((i % 100) * 260.0, (i / 100) * 200.0);
            lines += add.toLogLine().toUtf8() + '\n';
        }
        QFile log(folder + QStringLiteral("/operations.log"));
        log.open(QIODevice::WriteOnly | QIODevice::Truncate);
        log.write(lines);
        folders[count] = folder;
    }
    return folders[count];
}

// A board view with the panel docked in it, wired as the main window wires it.
struct Board
{
    Board()
    {
        view.resize(1600, 900);
        view.setCanvasScene(&scene);
        panel = new HierarchyWindow(view.viewport());
        panel->setScene(&scene);
        QObject::connect(&scene, &CanvasScene::hierarchyModified, panel, &HierarchyWindow::scheduleRefresh);
        QObject::connect(&scene, &QGraphicsScene::selectionChanged, panel, &HierarchyWindow::scheduleSelectionSync);
        view.show();
    }

    void setPanelShown(bool shown)
    {
        if (shown) {
            panel->refresh(scene.items(Qt::DescendingOrder));
            panel->updatePosition();
        } else {
            panel->hide();
        }
    }

    // Opens the board and runs the event loop until the panel has caught up.
    bool open(const QString &folder)
    {
        ArchiveManager archive(folder);
        const bool loaded = archive.loadScene(&scene);
        QCoreApplication::processEvents();
        return loaded;
    }

    CanvasScene scene;
    CanvasView view;
    HierarchyWindow *panel = nullptr;
};

double secondsToOpen(Board &board, const QString &folder)
{
    QElapsedTimer clock;
    clock.start();
    board.open(folder);
    return clock.nsecsElapsed() / 1e9;
}

void openBoard(benchmark::State &state, bool shown)
{
    const int count = int(state.range(0));
    const QString &folder = boardOfNotes(count);
    Board board;
    board.open(folder);
    board.setPanelShown(shown);
    double measured = 0;
    int runs = 0;
    for (auto _ : state) {
        const double seconds = secondsToOpen(board, folder);
        state.SetIterationTime(seconds);
        measured += seconds;
        ++runs;
        if (board.panel->isVisible() && board.panel->model()->rowCount() != count)
            state.SkipWithError("the panel did not catch up");
    }
    // The same opening with the panel hidden, in this run.
    board.setPanelShown(false);
    double baseline = 0;
    for (int i = 0; i < runs; ++i)
        baseline += secondsToOpen(board, folder);
    state.counters["vs_baseline"] = baseline > 0 ? measured / baseline : 0;
    state.counters["per_item"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(count);
}

void BM_OpenBoardPanelHidden(benchmark::State &state) { openBoard(state, false); }
BENCHMARK(BM_OpenBoardPanelHidden)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Complexity(benchmark::oN);

void BM_OpenBoardPanelShown(benchmark::State &state) { openBoard(state, true); }
BENCHMARK(BM_OpenBoardPanelShown)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3)
    ->Complexity(benchmark::oN);

double secondsToSelectAll(Board &board)
{
    board.scene.clearSelection();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    QPainterPath everything;
    everything.addRect(board.scene.itemsBoundingRect().adjusted(-10, -10, 10, 10));
    board.scene.setSelectionArea(everything);
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1e9;
}

void BM_SelectAll(benchmark::State &state)
{
    const int count = int(state.range(0));
    const bool shown = state.range(1) != 0;
    Board board;
    for (int i = 0; i < count; ++i) {
        auto *note = new NoteItem(QStringLiteral("note %1").arg(i));
        note->setPos((i % 100) * 260.0, (i / 100) * 200.0);
        board.scene.addItem(note);
    }
    board.setPanelShown(shown);
    double measured = 0;
    int runs = 0;
    for (auto _ : state) {
        const double seconds = secondsToSelectAll(board);
        state.SetIterationTime(seconds);
        measured += seconds;
        ++runs;
        if (shown && board.panel->treeView()->selectionModel()->selectedRows().size() != count)
            state.SkipWithError("the panel did not follow the selection");
    }
    // The same selection with the panel hidden, in this run.
    board.setPanelShown(false);
    double baseline = 0;
    for (int i = 0; i < runs; ++i)
        baseline += secondsToSelectAll(board);
    state.counters["vs_baseline"] = baseline > 0 ? measured / baseline : 0;
    state.counters["per_item"] = benchmark::Counter(
        double(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SelectAll)
    ->ArgsProduct({ { 5000 }, { 0, 1 } })
    ->ArgNames({ "items", "shown" })
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
