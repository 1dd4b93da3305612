// SPDX-License-Identifier: MIT
// Arrange operations on a selection of 100, 1,000 and 2,000 pictures: the
// stack (Shift+Left), the pack (Alt+P) and the breathing distribute
// (Ctrl+Shift+Left), each with its undo command. Every run starts from the
// same scattered layout, so the items collide as they would on a busy board.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_arrange.

#include "BenchMain.h"
#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "items/ImageItem.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainterPath>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUndoStack>

#include <benchmark/benchmark.h>

namespace {

struct ArrangeBoard
{
    explicit ArrangeBoard(int count)
    {
        undo.setUndoLimit(4);
        setGlobalUndoStack(&undo);
        QRandomGenerator random(7);
        const QPixmap picture(120, 90);
        for (int i = 0; i < count; ++i) {
            auto *image = new ImageItem(picture);
            image->setScale(0.5 + random.bounded(1.5));
            image->setPos(random.bounded(20000.0), random.bounded(3000.0));
            scene.addItem(image);
            images.append(image);
            starts.append(image->pos());
        }
        // One selection change for the whole lot.
        QPainterPath everything;
        everything.addRect(scene.sceneRect());
        scene.setSelectionArea(everything);
    }

    ~ArrangeBoard() { setGlobalUndoStack(nullptr); }

    void reset()
    {
        for (int i = 0; i < images.size(); ++i)
            images.at(i)->setPos(starts.at(i));
    }

    QUndoStack undo;
    CanvasScene scene;
    QList<ImageItem *> images;
    QList<QPointF> starts;
};

void runArrange(
    benchmark::State &state, bool (CanvasScene::*operation)(QKeyEvent *), int key, Qt::KeyboardModifiers modifiers)
{
    ArrangeBoard board(int(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        board.reset();
        state.ResumeTiming();
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        benchmark::DoNotOptimize((board.scene.*operation)(&event));
    }
    state.SetLabel("items: " + std::to_string(state.range(0)));
}

void BM_Stack(benchmark::State &state)
{
    runArrange(state, &CanvasScene::stackSelection, Qt::Key_Left, Qt::ShiftModifier);
}
BENCHMARK(BM_Stack)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Pack(benchmark::State &state) { runArrange(state, &CanvasScene::packSelection, Qt::Key_P, Qt::AltModifier); }
BENCHMARK(BM_Pack)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_Distribute(benchmark::State &state)
{
    runArrange(state, &CanvasScene::distributeSelection, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
}
BENCHMARK(BM_Distribute)->Arg(100)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    // The gizmo reads its colour from the settings: keep the user's own out of reach.
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
