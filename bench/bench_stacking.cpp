// SPDX-License-Identifier: MIT
// The stacking-order operations on a board of 10,000 pictures, with 100 and
// 1,000 of them selected (scattered through the stacking order), run as the
// window's keys run them (on the selection):
//
//   BM_BringToFront, BM_SendToBack, BM_BringForward, BM_SendBackward
//
// Each iteration starts from the same stacking order. Each benchmark first
// measures, in the same run, the floor of any re-ranking: reading the board's
// items in stacking order and writing a new z value to every top-level one.
// It reports ratio: the operation's best time over that baseline's. About 1
// means choosing and moving the items costs next to nothing beside the
// re-ranking every operation makes.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_stacking.

#include "BenchMain.h"
#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "menus/ContextMenuManager.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int BoardSize = 10000;

struct StackingBoard
{
    explicit StackingBoard(int chosen)
    {
        QRandomGenerator random(11);
        const QPixmap picture(64, 48);
        for (int i = 0; i < BoardSize; ++i) {
            auto *image = new ImageItem(picture);
            image->setPos(random.bounded(20000.0), random.bounded(20000.0));
            image->setZValue(900 - i);
            scene.addItem(image);
            images.append(image);
        }
        for (int i = 0; i < chosen; ++i)
            images.at(int(qint64(i) * BoardSize / chosen) + random.bounded(BoardSize / chosen))->setSelected(true);
    }

    void reset()
    {
        for (int i = 0; i < images.size(); ++i)
            images.at(i)->setZValue(900 - i);
    }

    CanvasScene scene;
    QList<ImageItem *> images;
};

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Reads the board in stacking order and writes every top-level z once,
// values that differ from the present ones.
void rewriteEveryZ(QGraphicsScene &scene, qreal offset)
{
    const QList<QGraphicsItem *> all = scene.items(Qt::DescendingOrder);
    int rank = 0;
    for (QGraphicsItem *item : all) {
        if (!item->parentItem())
            item->setZValue(offset - rank++);
    }
}

void runStacking(benchmark::State &state, void (ContextMenuManager::*operation)(const QList<QGraphicsItem *> &))
{
    StackingBoard board(int(state.range(0)));
    ContextMenuManager *manager = board.scene.contextMenuManager();
    double floor = 0;
    for (int run = 0; run < 3; ++run) {
        board.reset();
        const double seconds = secondsOf([&] { rewriteEveryZ(board.scene, 5000 + run); });
        floor = run == 0 ? seconds : std::min(floor, seconds);
    }
    double best = 0;
    for (auto _ : state) {
        board.reset();
        const double seconds = secondsOf([&] { (manager->*operation)({}); });
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["baseline_ms"] = floor * 1000.0;
    state.counters["ratio"] = best / floor;
    state.SetLabel(std::to_string(state.range(0)) + " of " + std::to_string(BoardSize) + " chosen, vs one re-ranking: x"
        + std::to_string(best / floor));
}

void BM_BringToFront(benchmark::State &state) { runStacking(state, &ContextMenuManager::bringToFront); }
BENCHMARK(BM_BringToFront)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_SendToBack(benchmark::State &state) { runStacking(state, &ContextMenuManager::sendToBack); }
BENCHMARK(BM_SendToBack)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_BringForward(benchmark::State &state) { runStacking(state, &ContextMenuManager::bringForward); }
BENCHMARK(BM_BringForward)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_SendBackward(benchmark::State &state) { runStacking(state, &ContextMenuManager::sendBackward); }
BENCHMARK(BM_SendBackward)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    // Board items read their colours from the settings: keep the user's own out of reach.
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
