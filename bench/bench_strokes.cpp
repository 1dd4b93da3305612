// SPDX-License-Identifier: MIT
// Pen strokes: the time to build a free-hand stroke of 10,000 points point by
// point (as the pointer delivers them, each point rebuilding the path), on a
// board and off it; and the first erase of such a stroke (its conversion to
// a filled outline and one cut).
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_strokes.

#include "BenchMain.h"
#include "items/DrawingItem.h"

#include <QApplication>
#include <QGraphicsScene>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// A wavy hand-drawn line, one point per pointer event.
QPointF pointerAt(int i) { return QPointF(i * 0.5, 100.0 * std::sin(i * 0.01) + 5.0 * std::sin(i * 0.37)); }

void BM_BuildStroke(benchmark::State &state)
{
    const int points = int(state.range(0));
    const bool onBoard = state.range(1) != 0;
    QGraphicsScene scene;
    for (auto _ : state) {
        auto *stroke = new DrawingItem();
        if (onBoard)
            scene.addItem(stroke);
        for (int i = 0; i < points; ++i)
            stroke->addPoint(pointerAt(i));
        benchmark::DoNotOptimize(stroke->path().elementCount());
        delete stroke;
    }
    state.SetLabel(onBoard ? "on a board" : "off a board");
    state.counters["points"] = points;
}
BENCHMARK(BM_BuildStroke)->Args({ 10000, 0 })->Args({ 10000, 1 })->Unit(benchmark::kMillisecond);

void BM_FirstErase(benchmark::State &state)
{
    const int points = int(state.range(0));
    DrawingItem source;
    for (int i = 0; i < points; ++i)
        source.addPoint(pointerAt(i));
    QPainterPath eraser;
    eraser.addEllipse(pointerAt(points / 2), 6, 6);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<DrawingItem> stroke(source.clone());
        state.ResumeTiming();
        benchmark::DoNotOptimize(stroke->erase(eraser));
    }
    state.counters["points"] = points;
}
BENCHMARK(BM_FirstErase)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    QApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
