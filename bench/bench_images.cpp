// SPDX-License-Identifier: MIT
// Image items on a board: the time of one full-HD frame with 100 and 500
// pictures of 1600 x 1200 (fit-all, zoom 0.2, zoom 1; smooth sampling on),
// drawn by ImageItem and, in the same run, by Qt's plain QGraphicsPixmapItem
// as the reference; the first fit-all frame of a board just opened against
// a warm frame of the same board (the ratio is printed); and the decode time
// and peak memory of one picture per file format.
//
// The pictures come from a pool of distinct pixmaps (PoolSize), so that the
// reference reads as much memory per frame as a board of distinct photos
// would, while the run stays within a few hundred megabytes.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_images.

#include "BenchMain.h"
#include "PeakMemory.h"
#include "PhotoGrid.h"
#include "items/ImageItem.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

using namespace PhotoGrid;

enum class Kind { Image, PlainPixmap };
std::vector<QPixmap> &pixmapPool();

const std::vector<QPixmap> &pool() { return PhotoGrid::pool(pixmapPool()); }

// One board with its view, kept for all benchmarks of the same kind and size.
struct Board
{
    std::unique_ptr<QGraphicsScene> scene;
    std::unique_ptr<QGraphicsView> view;
    QRectF content;
};

// Kept for every benchmark of the same kind and size; emptied before the
// application object goes.
std::map<std::pair<int, int>, Board> &boards()
{
    static BenchMain::Kept<std::map<std::pair<int, int>, Board>> all;
    return *all;
}

std::vector<QPixmap> &pixmapPool()
{
    static BenchMain::Kept<std::vector<QPixmap>> pixmaps;
    return *pixmaps;
}

Board &board(Kind kind, int count)
{
    Board &b = boards()[{ int(kind), count }];
    if (b.scene)
        return b;
    b.scene = std::make_unique<QGraphicsScene>();
    for (int i = 0; i < count; ++i) {
        const QPixmap &pixmap = pool()[size_t(i % PoolSize)];
        QGraphicsItem *item = nullptr;
        if (kind == Kind::Image) {
            item = new ImageItem(pixmap);
        } else {
            auto *plain = new QGraphicsPixmapItem(pixmap);
            plain->setTransformationMode(Qt::SmoothTransformation);
            item = plain;
        }
        item->setPos(position(i, count));
        b.scene->addItem(item);
    }
    b.content = b.scene->itemsBoundingRect();
    b.scene->setSceneRect(b.content.adjusted(-5000, -5000, 5000, 5000));
    b.view = std::make_unique<QGraphicsView>(b.scene.get());
    b.view->setAttribute(Qt::WA_DontShowOnScreen);
    b.view->setFrameShape(QFrame::NoFrame);
    b.view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    b.view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    b.view->resize(FrameSize);
    b.view->show();
    // The items make their reduced copies on the thread pool: the frames
    // timed are those of the board once that is done, as the user sees them.
    QThreadPool::globalInstance()->waitForDone();
    return b;
}

void BM_Frame(benchmark::State &state, Kind kind)
{
    const int count = int(state.range(0));
    const int mode = int(state.range(1));
    Board &b = board(kind, count);
    setViewMode(b.view.get(), b.content, mode);
    QImage frame(FrameSize, QImage::Format_ARGB32_Premultiplied);
    auto draw = [&]() {
        QPainter painter(&frame);
        b.view->render(&painter, QRectF(QPointF(0, 0), FrameSize), QRect(QPoint(0, 0), FrameSize));
    };
    draw(); // the first frame builds what later frames reuse
    for (auto _ : state) {
        draw();
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.SetLabel(modeLabel(mode));
}

void BM_FrameImageItem(benchmark::State &state) { BM_Frame(state, Kind::Image); }
void BM_FramePlainPixmapItem(benchmark::State &state) { BM_Frame(state, Kind::PlainPixmap); }

void frameArgs(benchmark::internal::Benchmark *bench)
{
    for (int count : { 100, 500 })
        for (int mode : { FitAll, Zoom02, Zoom1 })
            bench->Args({ count, mode });
    bench->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
}

BENCHMARK(BM_FrameImageItem)->Apply(frameArgs);
BENCHMARK(BM_FramePlainPixmapItem)->Apply(frameArgs);

// The pool's pictures as JPEG files, decoded as opening a board decodes
// them (on the thread pool, reduced copies included); made once.
const QList<DecodedPicture> &decodedPool()
{
    static QTemporaryDir dir;
    static BenchMain::Kept<QList<DecodedPicture>> kept;
    QList<DecodedPicture> &decoded = *kept;
    if (decoded.isEmpty()) {
        QStringList files;
        for (int i = 0; i < PoolSize; ++i) {
            const QString path = dir.filePath(QStringLiteral("photo%1.jpg").arg(i));
            QImageWriter writer(path, "jpg");
            writer.setQuality(90);
            writer.write(pool()[size_t(i)].toImage());
            files.append(path);
        }
        for (const QString &path : std::as_const(files))
            decoded.append(PictureReader::decodePicture(path, QString()));
    }
    return decoded;
}

enum FirstFrameSource { DecodedFiles = 0, Pixmaps = 1, PlainItems = 2 };

// The first fit-all frame of a board of count pictures just made, against
// the next (warm) frame of the same board. Items from decoded files bring
// their reduced copies; items from pixmaps (a paste, the board's pixmap
// cache) have them made on the thread pool meanwhile; Qt's plain pixmap
// items show what the first frame costs Qt itself. The board is shown and
// its pending events run before the first frame. This is the first frame of
// pictures placed from decoded files or pastes; the first frame after opening
// a board, the path a user takes, is bench_open's BM_OpenFirstFrame.
void BM_FirstFrame(benchmark::State &state)
{
    const int count = int(state.range(0));
    const auto source = FirstFrameSource(state.range(1));
    const QList<DecodedPicture> &decoded = decodedPool();
    double first = 0;
    double warm = 0;
    int runs = 0;
    // One board (built outside the timing); returns the first and the warm
    // frame in milliseconds.
    auto firstAndWarm = [&](benchmark::State *timing) {
        if (timing)
            timing->PauseTiming();
        QGraphicsScene scene;
        for (int i = 0; i < count; ++i) {
            const int k = i % PoolSize;
            QGraphicsItem *item = nullptr;
            if (source == DecodedFiles) {
                item = new ImageItem(QStringLiteral("photo%1.jpg").arg(k), QString(), decoded.at(k));
            } else if (source == Pixmaps) {
                item = new ImageItem(pool()[size_t(k)]);
            } else {
                auto *plain = new QGraphicsPixmapItem(pool()[size_t(k)]);
                plain->setTransformationMode(Qt::SmoothTransformation);
                item = plain;
            }
            item->setPos(position(i, count));
            scene.addItem(item);
        }
        const QRectF content = scene.itemsBoundingRect();
        scene.setSceneRect(content.adjusted(-5000, -5000, 5000, 5000));
        QGraphicsView view(&scene);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.setFrameShape(QFrame::NoFrame);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.resize(FrameSize);
        view.show();
        setViewMode(&view, content, FitAll);
        QCoreApplication::processEvents();
        QImage frame(FrameSize, QImage::Format_ARGB32_Premultiplied);
        auto draw = [&]() {
            QPainter painter(&frame);
            view.render(&painter, QRectF(QPointF(0, 0), FrameSize), QRect(QPoint(0, 0), FrameSize));
        };
        if (timing)
            timing->ResumeTiming();
        QElapsedTimer timer;
        timer.start();
        draw();
        const double firstMs = double(timer.nsecsElapsed()) / 1e6;
        timer.restart();
        draw();
        const double warmMs = double(timer.nsecsElapsed()) / 1e6;
        benchmark::DoNotOptimize(frame.constBits());
        return std::make_pair(firstMs, warmMs);
    };
    // The program has shown a board before this one opens: its own
    // first-use costs (styles, fonts, the painter) are not this board's.
    firstAndWarm(nullptr);
    for (auto _ : state) {
        const auto [firstMs, warmMs] = firstAndWarm(&state);
        first += firstMs;
        warm += warmMs;
        ++runs;
    }
    const char *const labels[] = { "fit-all, decoded files", "fit-all, pixmaps", "fit-all, plain Qt items" };
    state.SetLabel(labels[source]);
    state.counters["first_ms"] = first / runs;
    state.counters["warm_ms"] = warm / runs;
    state.counters["first_vs_warm"] = first / warm;
}

BENCHMARK(BM_FirstFrame)
    ->ArgsProduct({ { 100, 500 }, { DecodedFiles, Pixmaps, PlainItems } })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

const char *const Formats[] = { "jpg", "png", "webp", "tiff", "bmp" };

void BM_Decode(benchmark::State &state)
{
    // A 4000 x 3000 photo, shown at 1600 x 1200.
    static QTemporaryDir dir;
    const char *format = Formats[state.range(0)];
    const QString path = dir.filePath(QStringLiteral("photo.") + QLatin1String(format));
    if (!QFile::exists(path)) {
        QImageWriter writer(path, format);
        writer.setQuality(90);
        writer.write(photoLike(4000, 3000, 7));
    }
    double peak = 0;
    for (auto _ : state) {
        PeakMemory::reset();
        const double before = PeakMemory::currentMegabytes();
        ImageItem item(path, QString());
        benchmark::DoNotOptimize(item.pixmap().cacheKey());
        peak = std::max(peak, PeakMemory::peakMegabytes() - before);
    }
    state.SetLabel(format);
    state.counters["peak_MB"] = peak;
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

BENCHMARK(BM_Decode)->DenseRange(0, int(std::size(Formats)) - 1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    // The image loader's own log lines would drown the table.
    BenchMain::quietDebugOutput();
    QApplication app(argc, argv);
    ImageItem::raiseReaderAllocationLimit();
    return BenchMain::runBenchmarks(argc, argv);
}
