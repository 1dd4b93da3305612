// SPDX-License-Identifier: MIT
// Links on a board shown in a view: the time of one animation tick (the
// scene's advance plus the repaint it causes) with 100 and 500 links, while
// nothing moves (idle) and, as the reference, while every linked item moves a
// little on every tick.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_links.

#include "BenchMain.h"
#include "items/ImageItem.h"
#include "items/LinkItem.h"

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A board of `links` links, each joining two pictures of its own, laid out in
// a grid that fits the view.
struct LinkBoard
{
    explicit LinkBoard(int links)
    {
        view.resize(1920, 1080);
        view.setScene(&scene);
        const int columns = 25;
        for (int i = 0; i < links; ++i) {
            const QPointF cell(double(i % columns) * 400.0, double(i / columns) * 160.0);
            auto *start = new ImageItem(QPixmap(100, 80));
            auto *end = new ImageItem(QPixmap(100, 80));
            start->setPos(cell);
            end->setPos(cell + QPointF(250, 40));
            scene.addItem(start);
            scene.addItem(end);
            scene.addItem(new LinkItem(start, end));
            ends.append(end);
        }
        view.fitInView(scene.itemsBoundingRect(), Qt::KeepAspectRatio);
        view.show();
        tick();
        tick();
    }

    void tick()
    {
        scene.advance();
        QCoreApplication::processEvents();
    }

    QGraphicsScene scene;
    QGraphicsView view;
    QList<ImageItem *> ends;
};

void BM_IdleTick(benchmark::State &state)
{
    LinkBoard board(int(state.range(0)));
    for (auto _ : state)
        board.tick();
    state.SetLabel("links: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_IdleTick)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_MovingTick(benchmark::State &state)
{
    LinkBoard board(int(state.range(0)));
    qreal step = 1.0;
    for (auto _ : state) {
        // A transform change sends no signal: the tick itself must notice it.
        for (ImageItem *end : std::as_const(board.ends))
            end->setTransform(QTransform::fromTranslate(0, step));
        step = -step;
        board.tick();
    }
    state.SetLabel("links: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_MovingTick)->Arg(100)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    // The links read their colour from the settings: keep the user's own out of reach.
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
