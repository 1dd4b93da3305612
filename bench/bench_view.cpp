// SPDX-License-Identifier: MIT
// The board view: the time of one synchronous repaint of a full-HD viewport
// with 100 and 500 pictures of 1600 x 1200 (fit-all, zoom 0.2, zoom 1), and
// the time and peak memory of importing N generated photos (4000 x 3000 JPEG
// files, shown at 1600 x 1200): importAssets, which decodes on the thread
// pool, against making the same image items one by one, and the decoding
// step alone both ways.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_view.

#include "BenchMain.h"
#include "PeakMemory.h"
#include "PhotoGrid.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "items/DecodeQueue.h"
#include "items/ImageItem.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using namespace PhotoGrid;

// Everything the benchmarks keep between runs; emptied before the
// application object goes.
struct Shared
{
    std::vector<QPixmap> pool;
    std::map<int, std::unique_ptr<QWidget>> windows; // by picture count
    std::unique_ptr<QTemporaryDir> photos;
    std::unique_ptr<QUndoStack> stack;
};

Shared &shared()
{
    static Shared all;
    return all;
}

const std::vector<QPixmap> &pool() { return PhotoGrid::pool(shared().pool); }

struct Board
{
    QWidget *window = nullptr;
    CanvasScene *scene = nullptr;
    CanvasView *view = nullptr;
    QRectF content;
};

// A window with a board of count pictures in a grid, shown offscreen.
Board board(int count)
{
    std::unique_ptr<QWidget> &window = shared().windows[count];
    Board b;
    if (!window) {
        window = std::make_unique<QWidget>();
        window->setAttribute(Qt::WA_DontShowOnScreen);
        auto *scene = new CanvasScene(window.get());
        auto *view = new CanvasView(window.get());
        view->setCanvasScene(scene);
        for (int i = 0; i < count; ++i) {
            auto *item = new ImageItem(pool()[size_t(i % PoolSize)]);
            item->setPos(position(i, count));
            scene->addItem(item);
        }
        window->resize(FrameSize);
        view->setGeometry(QRect(QPoint(0, 0), FrameSize));
        window->show();
        QCoreApplication::processEvents();
        view->performOnboardingVisibilityCheck();
        // The frames timed are those of the board once its items have made
        // their reduced copies on the thread pool.
        QThreadPool::globalInstance()->waitForDone();
    }
    b.window = window.get();
    b.scene = window->findChild<CanvasScene *>();
    b.view = window->findChild<CanvasView *>();
    b.content = b.scene->itemsBoundingRect();
    return b;
}

void BM_ViewRepaint(benchmark::State &state)
{
    Board b = board(int(state.range(0)));
    const int mode = int(state.range(1));
    setViewMode(b.view, b.content, mode);
    QWidget *port = b.view->viewport();
    port->repaint(); // the first frame builds what later frames reuse
    for (auto _ : state)
        port->repaint();
    state.SetLabel(modeLabel(mode));
}

BENCHMARK(BM_ViewRepaint)
    ->ArgsProduct({ { 100, 500 }, { FitAll, Zoom02, Zoom1 } })
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// count photo files: four distinct encodings, copied as often as needed.
QStringList photos(int count)
{
    Shared &s = shared();
    if (!s.photos)
        s.photos = std::make_unique<QTemporaryDir>();
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = s.photos->filePath(QStringLiteral("photo%1.jpg").arg(i));
        if (!QFile::exists(path)) {
            const QString source = s.photos->filePath(QStringLiteral("photo%1.jpg").arg(i % 4));
            if (i < 4) {
                QImageWriter writer(path, "jpg");
                writer.setQuality(90);
                writer.write(photoLike(4000, 3000, 7 + quint32(i)));
            } else {
                QFile::copy(source, path);
            }
        }
        files.append(path);
    }
    return files;
}

// An empty board to import into.
Board importBoard()
{
    Shared &s = shared();
    if (!s.stack) {
        s.stack = std::make_unique<QUndoStack>();
        setGlobalUndoStack(s.stack.get());
    }
    return board(0);
}

void clearBoard(Board &b)
{
    shared().stack->clear();
    b.scene->clearBoard();
    b.scene->resetSelectionGizmo();
}

enum ImportWay { Parallel = 0, OneByOne = 1 };

void BM_Import(benchmark::State &state)
{
    const QStringList files = photos(int(state.range(0)));
    const int way = int(state.range(1));
    Board b = importBoard();
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearBoard(b);
        PeakMemory::reset();
        const double before = PeakMemory::currentMegabytes();
        state.ResumeTiming();
        if (way == Parallel) {
            b.view->importAssets(files, QPointF());
            // The items come once the pool has decoded the pictures.
            while (b.view->pendingPlacements() > 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        } else {
            // What an import did before: each picture decoded on the GUI thread in turn.
            for (const QString &path : files)
                b.scene->addItem(new ImageItem(path, QString()));
        }
        peak = std::max(peak, PeakMemory::peakMegabytes() - before);
    }
    clearBoard(b);
    state.SetLabel(way == Parallel ? "importAssets (thread pool)" : "one by one");
    state.counters["peak_MB"] = peak;
}

BENCHMARK(BM_Import)
    ->ArgsProduct({ { 8, 32 }, { Parallel, OneByOne } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// A paste of many paths (a list that names 1,000 small photos again and
// again): the time until every item stands on the board with its undo step,
// per path, at 1,000 and 10,000 paths. Placing must cost the same per path
// at both sizes: ratio_to_1000 near 1 (it grew with the number of paths).
void BM_PastePaths(benchmark::State &state)
{
    static double perPathAt1000 = 0;
    const int count = int(state.range(0));
    Shared &s = shared();
    if (!s.photos)
        s.photos = std::make_unique<QTemporaryDir>();
    QStringList files;
    for (int i = 0; i < count; ++i) {
        const QString path = s.photos->filePath(QStringLiteral("small%1.jpg").arg(i % 1000));
        if (i < 1000 && !QFile::exists(path)) {
            QImageWriter writer(path, "jpg");
            writer.write(photoLike(64, 48, 11 + quint32(i)));
        }
        files.append(path);
    }
    Board b = importBoard();
    double perPath = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clearBoard(b);
        state.ResumeTiming();
        QElapsedTimer placing;
        placing.start();
        b.view->importAssets(files, QPointF());
        while (b.view->waitsForPlacement())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        perPath = double(placing.nsecsElapsed()) / 1000.0 / count;
        state.PauseTiming();
        while (b.view->pendingPlacements() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.ResumeTiming();
    }
    clearBoard(b);
    if (count == 1000)
        perPathAt1000 = perPath;
    state.counters["us_per_path"] = perPath;
    if (count != 1000 && perPathAt1000 > 0)
        state.counters["ratio_to_1000"] = perPath / perPathAt1000;
}

BENCHMARK(BM_PastePaths)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_DecodeStills(benchmark::State &state)
{
    const QStringList files = photos(int(state.range(0)));
    const int way = int(state.range(1));
    for (auto _ : state) {
        if (way == Parallel) {
            // Each on the decoding queue, at its cost, as a load decodes it.
            QSemaphore done;
            for (const QString &path : files) {
                DecodeQueue::instance().run(
                    PictureReader::headerOf(path, QString()).cost,
                    [path, &done]() {
                        benchmark::DoNotOptimize(PictureReader::decodeStill(path, QString()).cacheKey());
                        done.release();
                    },
                    [&done]() { done.release(); });
            }
            done.acquire(int(files.size()));
        } else {
            for (const QString &path : files)
                benchmark::DoNotOptimize(PictureReader::decodeStill(path, QString()).cacheKey());
        }
    }
    state.SetLabel(way == Parallel ? "thread pool" : "one by one");
}

BENCHMARK(BM_DecodeStills)
    ->ArgsProduct({ { 8, 32 }, { Parallel, OneByOne } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    // The image loader's own log lines would drown the table.
    BenchMain::quietDebugOutput();
    QApplication app(argc, argv);
    ImageItem::raiseReaderAllocationLimit();
    BenchMain::runBenchmarks(argc, argv);
    setGlobalUndoStack(nullptr);
    Shared &s = shared();
    s.windows.clear();
    s.stack.reset();
    s.pool.clear();
    s.photos.reset();
    return 0;
}
