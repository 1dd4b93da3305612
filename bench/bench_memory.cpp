// SPDX-License-Identifier: MIT
// What a board of dropped photos costs in resident memory against the budget
// of its pictures (PictureMemory's capacity), the way a user drops them: the
// view's import of many photo files, into the board's own view fitted to
// them, until every picture is in and the pictures have settled.
//
//   BM_DroppedPhotosMemory  --photos=N distinct photo files (default 1000)
//                           of 2000 x 1500 pixels (12 MB decoded each)
//                           through a budget of --budget_mb=M (default 512).
//
// Counters, each beyond what the process held before the drop: rss_MB once
// the pictures settled (PictureMemory::SettleMs and a little more), peak_MB
// while they came, mapped_MB the pictures' own mappings (PixelMemory), and
// held_MB what the picture memory counts. "ratio" is rss_MB over the budget:
// about 1 when what the process holds beyond its pictures' budget is small;
// the decoding in flight (a few pictures a thread) comes on top at the peak.
// --one_heap=0 leaves the C library one heap a thread, as it does unless
// told otherwise (the program tells it: PixelMemory::shareOneHeap).
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_BENCH=ON, then bench/bench_memory.

#include "BenchMain.h"
#include "PeakMemory.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/PendingPictures.h"
#include "items/PictureMemory.h"
#include "platform/PixelMemory.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

int g_photos = 1000;
int g_budgetMegabytes = 512;
int g_oneHeap = 1;

QByteArray photoJpeg(const QSize &size)
{
    QImage picture(size, QImage::Format_RGB32);
    QRandomGenerator random(11);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = 0xFF000000u | ((random.generate() & 0x1F1F1Fu) + 0x404040u * quint32((x / 300 + y / 200) % 3));
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    return jpeg;
}

void runEvents(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_DroppedPhotosMemory(benchmark::State &state)
{
    QTemporaryDir dir;
    const QByteArray jpeg = photoJpeg(QSize(2000, 1500));
    QStringList files;
    for (int i = 0; i < g_photos; ++i) {
        // Distinct files: what follows the end marker is ignored by decoders.
        const QString path = dir.filePath(QStringLiteral("photo_%1.jpg").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(jpeg + QByteArray::number(i));
        files.append(path);
    }
    const qint64 budget = qint64(g_budgetMegabytes) << 20;
    PictureMemory::instance().setCapacity(budget);

    double before = 0;
    double settled = 0;
    double peak = 0;
    double mapped = 0;
    double held = 0;
    double seconds = 0;
    for (auto _ : state) {
        CanvasScene scene;
        CanvasView view;
        view.setCanvasScene(&scene);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(1920, 1080);
        view.show();
        runEvents(200);
        PeakMemory::reset();
        before = PeakMemory::currentMegabytes();
        QElapsedTimer timer;
        timer.start();
        view.importAssets(files, QPointF(0, 0));
        // The import reads the headers first; then every picture arrives.
        while (scene.pendingPictures()->waiting() > 0 || scene.items().size() < g_photos) {
            runEvents(50);
            if (!scene.items().isEmpty())
                view.fitInView(scene.itemsBoundingRect(), Qt::KeepAspectRatio);
        }
        seconds = double(timer.nsecsElapsed()) / 1e9;
        runEvents(PictureMemory::SettleMs + 500);
        settled = PeakMemory::currentMegabytes() - before;
        peak = PeakMemory::peakMegabytes() - before;
        mapped = double(PixelMemory::mappedBytes()) / (1 << 20);
        held = double(PictureMemory::instance().used()) / (1 << 20);
        state.SetIterationTime(seconds);
    }
    state.SetLabel(g_oneHeap ? "one heap" : "a heap a thread");
    state.counters["photos"] = g_photos;
    state.counters["budget_MB"] = g_budgetMegabytes;
    state.counters["rss_MB"] = settled;
    state.counters["peak_MB"] = peak;
    state.counters["mapped_MB"] = mapped;
    state.counters["held_MB"] = held;
    state.counters["ratio"] = settled / g_budgetMegabytes;
}
BENCHMARK(BM_DroppedPhotosMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char **argv)
{
    BenchMain::takeIntFlags(argc, argv,
        { { "--photos=", &g_photos, 1 }, { "--budget_mb=", &g_budgetMegabytes, 1 }, { "--one_heap=", &g_oneHeap, 0 } });
    // As the program does, before any thread exists.
    if (g_oneHeap)
        PixelMemory::shareOneHeap();
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
