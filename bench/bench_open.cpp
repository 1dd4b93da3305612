// SPDX-License-Identifier: MIT
// Opening a board of photos and dropping photos on it, the way a user does:
// through the application core (Vesk::openProject of a container project) or
// the view's import, into the board's own view, until the pictures show.
//
//   BM_OpenFirstFrame/N     N photos of 1600 x 1200 (200, 500): once the
//                           board is open and its pictures are in, the first
//                           fit-all frame of the view against the next (warm)
//                           frame of the same view (first_vs_warm), and
//                           against the first frame that Qt's plain pixmap
//                           items in a plain view take for the same pictures
//                           (first_vs_plain_qt). Goals: at most 3 and 2.
//   BM_OpenFirstPicture/N   N photos of 2000 x 1500 (300): the time from the
//   BM_DropFirstPicture/N   open (or the drop of the files) until the first
//                           picture shows (first_ms, goal within 1 s) and
//                           until the last (all_ms); ratio is first_ms over
//                           one thread decoding one of the photos as the
//                           board shows it, measured in the same run.
//
// Each reports the mean of its iterations (3); runs are independent boards.
// --photos=N replaces every photo count (a quick run: --photos=20).
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=ON, then bench/bench_open.

#include "BenchMain.h"
#include "PhotoGrid.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/PendingPictures.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "project/AddOperation.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/Vesk.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <memory>

namespace {

using namespace PhotoGrid;

int g_photos = 0; // 0: each benchmark's own count

int photoCount(benchmark::State &state) { return g_photos > 0 ? g_photos : int(state.range(0)); }

// One photo-like JPEG of the size, made distinct per copy by what follows
// its end marker, which decoders ignore.
QByteArray jpegOf(const QSize &size)
{
    static std::map<std::pair<int, int>, QByteArray> made;
    QByteArray &jpeg = made[{ size.width(), size.height() }];
    if (jpeg.isEmpty()) {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        photoLike(size.width(), size.height(), 7).save(&buffer, "JPEG", 85);
    }
    return jpeg;
}

QByteArray photoBytes(const QSize &size, int i) { return jpegOf(size) + QByteArray::number(i); }

// A container project of count photos in a grid, written directly (the
// assets stored, the log of their records, the container packed), so that
// nothing is decoded while it is made.
struct Project
{
    QTemporaryDir dir;
    QString container;

    Project(int count, const QSize &size)
    {
        const QString folder = dir.filePath(QStringLiteral("board"));
        ArchiveManager archive(folder);
        archive.createProject(QStringLiteral("VESK-ABEN-CHMA-RK00"));
        QByteArray lines;
        for (int i = 0; i < count; ++i) {
            const AssetManager::StoreResult stored = archive.assetManager()->storeAsset(photoBytes(size, i));
            AddOperation add(QStringLiteral("{00000001-0000-0000-0000-%1}").arg(i, 12, 10, QLatin1Char('0')),
                AddOperation::Image, QPointF());
            add.id = add.targetId;
            add.sequence = i + 1;
            add.assetHash = stored.hash;
            add.format = QStringLiteral("jpeg");
            add.mimeType = QStringLiteral("image/jpeg");
            add.hasTransform = true;
            add.transform = QTransform::fromTranslate(position(i, count).x(), position(i, count).y());
            lines += add.toLogLine().toUtf8() + '\n';
        }
        QFile log(archive.operationsLogPath());
        log.open(QIODevice::WriteOnly);
        log.write(lines);
        log.close();
        container = dir.filePath(QStringLiteral("board.vesk"));
        if (!ArchiveManager::packContainer(folder, container))
            qFatal("pack failed");
    }
};

const Project &projectOf(int count, const QSize &size)
{
    static std::map<std::tuple<int, int, int>, std::unique_ptr<Project>> made;
    auto &project = made[{ count, size.width(), size.height() }];
    if (!project)
        project = std::make_unique<Project>(count, size);
    return *project;
}

// The board's window as the program has it: a scene, its view and the core.
struct Window
{
    CanvasScene scene;
    CanvasView view;
    Vesk core;

    Window()
    {
        view.setCanvasScene(&scene);
        view.setAttribute(Qt::WA_DontShowOnScreen);
        view.resize(FrameSize);
        view.show();
        core.setScene(&scene);
    }
};

bool anyPictureShown(const CanvasScene &scene)
{
    const QList<QGraphicsItem *> all = scene.items();
    for (const QGraphicsItem *item : all) {
        if (item->type() == ItemType::Image) {
            const auto *image = static_cast<const ImageItem *>(item);
            if (!image->isLoading() && image->showsPicture())
                return true;
        }
    }
    return false;
}

void runEventsUntil(const std::function<bool()> &done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// One frame of the view's whole viewport, in milliseconds.
double frameMs(QGraphicsView &view, QImage &frame)
{
    QElapsedTimer timer;
    timer.start();
    {
        QPainter painter(&frame);
        view.render(&painter, QRectF(QPointF(0, 0), FrameSize), QRect(QPoint(0, 0), FrameSize));
    }
    benchmark::DoNotOptimize(frame.constBits());
    return double(timer.nsecsElapsed()) / 1e6;
}

// The first frame of Qt's plain pixmap items showing the same pictures.
double plainFirstFrameMs(const CanvasScene &board, const QRectF &content)
{
    QGraphicsScene scene;
    const QList<QGraphicsItem *> all = board.items();
    for (const QGraphicsItem *item : all) {
        if (item->type() != ItemType::Image)
            continue;
        auto *plain = new QGraphicsPixmapItem(static_cast<const ImageItem *>(item)->pixmap());
        plain->setTransformationMode(Qt::SmoothTransformation);
        plain->setPos(item->scenePos());
        scene.addItem(plain);
    }
    scene.setSceneRect(content.adjusted(-5000, -5000, 5000, 5000));
    QGraphicsView view(&scene);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(FrameSize);
    view.show();
    setViewMode(&view, content, FitAll);
    QCoreApplication::processEvents();
    QImage frame(FrameSize, QImage::Format_ARGB32_Premultiplied);
    return frameMs(view, frame);
}

void BM_OpenFirstFrame(benchmark::State &state)
{
    const int count = photoCount(state);
    const Project &project = projectOf(count, QSize(PictureWidth, PictureHeight));
    double first = 0, warm = 0, plain = 0;
    int runs = 0;
    for (auto _ : state) {
        Window window;
        QImage frame(FrameSize, QImage::Format_ARGB32_Premultiplied);
        // The window has shown a board before this one opens: its own
        // first-use costs (the watermark, the painter) are not this board's.
        frameMs(window.view, frame);
        if (!window.core.openProject(project.container))
            qFatal("open failed");
        runEventsUntil([&] { return window.scene.pendingPictures()->waiting() == 0; });
        const QRectF content = window.scene.itemsBoundingRect();
        setViewMode(&window.view, content, FitAll);
        QCoreApplication::processEvents();
        first += frameMs(window.view, frame);
        warm += frameMs(window.view, frame);
        plain += plainFirstFrameMs(window.scene, content);
        ++runs;
    }
    state.counters["first_ms"] = first / runs;
    state.counters["warm_ms"] = warm / runs;
    state.counters["plain_qt_first_ms"] = plain / runs;
    state.counters["first_vs_warm"] = first / warm;
    state.counters["first_vs_plain_qt"] = first / plain;
    state.SetLabel("fit-all after open");
}

// One thread decoding one of the photos as the board shows it, in ms: the
// best of five.
double oneDecodeMs(const QSize &size)
{
    static std::map<std::pair<int, int>, double> measured;
    double &best = measured[{ size.width(), size.height() }];
    if (best > 0)
        return best;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("one.jpg"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(photoBytes(size, 0));
    file.close();
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(PictureReader::decodeStill(path, QString()));
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        best = best > 0 ? std::min(best, ms) : ms;
    }
    return best;
}

// Runs start (an open or a drop) and measures until the first picture shows
// (a frame drawn with it) and until the last has arrived.
void firstPicture(benchmark::State &state, const QSize &size,
    const std::function<void(Window &, const QStringList &files, const QString &container)> &start)
{
    const int count = photoCount(state);
    const Project &project = projectOf(count, size);
    QStringList files;
    const QString folder = project.dir.filePath(QStringLiteral("files"));
    QDir().mkpath(folder);
    for (int i = 0; i < count; ++i) {
        const QString path = folder + QStringLiteral("/photo_%1.jpg").arg(i);
        if (!QFileInfo::exists(path)) {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(photoBytes(size, i));
        }
        files.append(path);
    }
    const double decodeMs = oneDecodeMs(size);
    double first = 0, all = 0;
    int runs = 0;
    for (auto _ : state) {
        Window window;
        QImage frame(FrameSize, QImage::Format_ARGB32_Premultiplied);
        QElapsedTimer timer;
        timer.start();
        start(window, files, project.container);
        runEventsUntil([&] { return anyPictureShown(window.scene); });
        frameMs(window.view, frame);
        first += double(timer.nsecsElapsed()) / 1e6;
        runEventsUntil(
            [&] { return window.scene.pendingPictures()->waiting() == 0 && window.view.pendingPlacements() == 0; });
        all += double(timer.nsecsElapsed()) / 1e6;
        ++runs;
    }
    state.counters["first_ms"] = first / runs;
    state.counters["all_ms"] = all / runs;
    state.counters["one_decode_ms"] = decodeMs;
    state.counters["ratio"] = first / runs / decodeMs;
}

void BM_OpenFirstPicture(benchmark::State &state)
{
    firstPicture(state, QSize(2000, 1500), [](Window &window, const QStringList &, const QString &container) {
        if (!window.core.openProject(container))
            qFatal("open failed");
    });
}

void BM_DropFirstPicture(benchmark::State &state)
{
    firstPicture(state, QSize(2000, 1500), [](Window &window, const QStringList &files, const QString &) {
        window.view.importAssets(files, QPointF(0, 0));
    });
}

BENCHMARK(BM_OpenFirstFrame)->Arg(200)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFirstPicture)->Arg(300)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DropFirstPicture)->Arg(300)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::takeIntFlags(argc, argv, { { "--photos=", &g_photos, 1 } });
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    ImageItem::raiseReaderAllocationLimit();
    return BenchMain::runBenchmarks(argc, argv);
}
