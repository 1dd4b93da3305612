// SPDX-License-Identifier: MIT
// Pen strokes: building a free-hand stroke point by point (as the pointer
// delivers them, each point extending the path), and the first erase of such
// a stroke (its conversion to a filled outline and one cut).
//
// BM_StrokeLength draws a stroke of 2,000 points and one of 20,000 in every
// iteration, the short one being the baseline: "ratio_20k_2k" is the long
// stroke's time over the short one's (10 when the cost per point does not
// grow with the stroke; the goal is at most 10). Strokes are drawn on an item
// off any board ("item") and through the board's pointer input in draw mode
// ("pointer"), which is how the user draws them.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_strokes.

#include "BenchMain.h"
#include "canvas/CanvasScene.h"
#include "items/DrawingItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace {

// A wavy hand-drawn line, one point per pointer event.
QPointF pointerAt(int i) { return QPointF(i * 0.5, 100.0 * std::sin(i * 0.01) + 5.0 * std::sin(i * 0.37)); }

enum Way { OnItem = 0, ThroughPointer = 1 };

void sendPointer(QGraphicsScene &scene, QEvent::Type type, const QPointF &pos)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(pos);
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
    QCoreApplication::sendEvent(&scene, &event);
}

// Seconds to draw one stroke of `points` points the given way.
double drawStroke(int points, int way)
{
    QElapsedTimer timer;
    if (way == OnItem) {
        // Off a board: the stroke's own cost, without a scene index.
        DrawingItem stroke;
        timer.start();
        for (int i = 0; i < points; ++i)
            stroke.addPoint(pointerAt(i));
        benchmark::DoNotOptimize(stroke.boundingRect());
        return double(timer.nsecsElapsed()) / 1e9;
    }
    CanvasScene scene;
    scene.setDrawMode(true);
    timer.start();
    sendPointer(scene, QEvent::GraphicsSceneMousePress, pointerAt(0));
    for (int i = 1; i < points; ++i)
        sendPointer(scene, QEvent::GraphicsSceneMouseMove, pointerAt(i));
    sendPointer(scene, QEvent::GraphicsSceneMouseRelease, pointerAt(points - 1));
    return double(timer.nsecsElapsed()) / 1e9;
}

void BM_StrokeLength(benchmark::State &state)
{
    const int way = int(state.range(0));
    double shortSeconds = 0;
    double longSeconds = 0;
    for (auto _ : state) {
        shortSeconds += drawStroke(2000, way);
        longSeconds += drawStroke(20000, way);
    }
    const double n = double(state.iterations());
    state.SetLabel(way == OnItem ? "item" : "pointer");
    state.counters["ms_2k"] = shortSeconds / n * 1e3;
    state.counters["ms_20k"] = longSeconds / n * 1e3;
    state.counters["us_per_point_20k"] = longSeconds / n / 20000 * 1e6;
    state.counters["ratio_20k_2k"] = shortSeconds > 0 ? longSeconds / shortSeconds : 0;
}
BENCHMARK(BM_StrokeLength)->Arg(OnItem)->Arg(ThroughPointer)->Unit(benchmark::kMillisecond)->Iterations(3);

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
    // The board reads its pen and colours from the settings: keep the user's own out of reach.
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
