// SPDX-License-Identifier: MIT
// An idle board: a shown view over a board where nothing moves, counted over
// a few seconds of the event loop. Counts, not time: how often the viewport
// is painted and how much of it ("viewports_per_s": painted area in whole
// viewports), with the process's CPU time beside them as a share of one core.
//
// BM_IdleRepaints boards: empty; 500 links between 1,000 pictures; the same
// with 10 small animated GIFs (10 frames a second each) among them. The
// baseline, measured in the same run on the same board, is a plain
// QGraphicsView whose 32 ms clock always runs, advancing the scene and
// repainting the viewport on every tick, as the board's view did before its
// clock learned to rest. "ratio" is the view's paints per second over the
// baseline's. BM_IdleGifs and BM_IdleSelection say what they compare below.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_idle (--seconds=N to count
// longer; 3 by default).

#include "BenchMain.h"
#include "GifFixture.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/ImageItem.h"
#include "items/LinkItem.h"
#include "items/SelectionGizmo.h"
#include "platform/PixelMemory.h"
#include "ui/SidebarToolbar.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsView>
#include <QMovie>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace {

int countSeconds = 3;

enum BoardKind { Empty = 0, Links = 1, GifsAndLinks = 2 };

const char *boardLabel(int kind)
{
    switch (kind) {
    case Empty:
        return "empty board";
    case Links:
        return "500 links";
    default:
        return "10 GIFs + 500 links";
    }
}

// An animated GIF looping for ever: whole frames of one colour each, taken
// in turn from four.
QByteArray animatedGif(int width, int height, int frames, int delay)
{
    QList<GifFixture::Frame> list;
    for (int frame = 0; frame < frames; ++frame) {
        GifFixture::Frame one;
        one.rect = QRect(0, 0, width, height);
        one.indices = QByteArray(qsizetype(width) * height, char(frame % 4));
        one.delayHundredths = delay;
        list.append(one);
    }
    const QList<QRgb> palette
        = { qRgb(0x20, 0x80, 0xc0), qRgb(0xe0, 0x60, 0x20), qRgb(0x40, 0xc0, 0x40), qRgb(0xf0, 0xf0, 0xf0) };
    return GifFixture::gif(QSize(width, height), palette, list, 0);
}

QString gifFile()
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("small.gif"));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(animatedGif(96, 96, 8, 10));
    }
    return path;
}

void fillBoard(QGraphicsScene &scene, int kind)
{
    if (kind == Empty)
        return;
    const int columns = 25;
    for (int i = 0; i < 500; ++i) {
        const QPointF cell(double(i % columns) * 400.0, double(i / columns) * 160.0);
        auto *start = new ImageItem(QPixmap(100, 80));
        auto *end = new ImageItem(QPixmap(100, 80));
        start->setPos(cell);
        end->setPos(cell + QPointF(250, 40));
        scene.addItem(start);
        scene.addItem(end);
        scene.addItem(new LinkItem(start, end));
    }
    if (kind == GifsAndLinks) {
        for (int i = 0; i < 10; ++i) {
            auto *gif = new ImageItem(gifFile(), QString());
            gif->setPos(double(i) * 1000.0 + 120.0, 1700.0);
            scene.addItem(gif);
        }
    }
}

// Paint events of one widget and the area they covered.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    ~PaintCounter() override { m_widget->removeEventFilter(this); }

    qint64 paints = 0;
    qint64 pixels = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint) {
            ++paints;
            for (const QRect &rect : static_cast<QPaintEvent *>(event)->region())
                pixels += qint64(rect.width()) * rect.height();
        }
        return false;
    }

private:
    QWidget *m_widget;
};

struct Count
{
    double paintsPerSecond = 0;
    double viewportsPerSecond = 0;
    double cpuShare = 0;
};

void runEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets the view settle (the window's tool strip slides away once after the
// start), then counts its viewport's paints over the set time.
Count countIdle(QGraphicsView *view)
{
    runEventLoop(SidebarToolbar::InitialCheckMs + SidebarToolbar::SlideMs + 600);
    PaintCounter counter(view->viewport());
    QElapsedTimer wall;
    const std::clock_t cpuStart = std::clock();
    wall.start();
    runEventLoop(countSeconds * 1000);
    const double seconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const QSize size = view->viewport()->size();
    Count count;
    count.paintsPerSecond = double(counter.paints) / seconds;
    count.viewportsPerSecond = double(counter.pixels) / (double(size.width()) * size.height()) / seconds;
    count.cpuShare = cpu / seconds * 100.0;
    return count;
}

void BM_IdleRepaints(benchmark::State &state)
{
    const int kind = int(state.range(0));
    Count board;
    Count baseline;
    for (auto _ : state) {
        CanvasScene scene;
        fillBoard(scene, kind);
        const QRectF content = scene.itemsBoundingRect();
        {
            QWidget window;
            auto *view = new CanvasView(&window);
            view->setCanvasScene(&scene);
            window.resize(1600, 900);
            view->setGeometry(0, 0, 1600, 900);
            window.show();
            if (!content.isEmpty())
                view->fitInView(content, Qt::KeepAspectRatio);
            board = countIdle(view);
        }
        {
            // What the board's view did before: its clock never rested.
            QGraphicsView plain(&scene);
            plain.setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
            plain.resize(1600, 900);
            plain.show();
            if (!content.isEmpty())
                plain.fitInView(content, Qt::KeepAspectRatio);
            QTimer clock;
            QObject::connect(&clock, &QTimer::timeout, &plain, [&scene, &plain]() {
                scene.advance();
                plain.viewport()->update();
            });
            clock.start(CanvasView::AnimationMs);
            baseline = countIdle(&plain);
        }
    }
    state.SetLabel(boardLabel(kind));
    state.counters["paints_per_s"] = board.paintsPerSecond;
    state.counters["viewports_per_s"] = board.viewportsPerSecond;
    state.counters["cpu_pct"] = board.cpuShare;
    state.counters["base_paints_per_s"] = baseline.paintsPerSecond;
    state.counters["base_cpu_pct"] = baseline.cpuShare;
    state.counters["ratio"] = baseline.paintsPerSecond > 0 ? board.paintsPerSecond / baseline.paintsPerSecond : 0;
}
BENCHMARK(BM_IdleRepaints)
    ->Arg(Empty)
    ->Arg(Links)
    ->Arg(GifsAndLinks)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

enum SelectionKind { AllSelected = 0, CornersSelected = 1 };

// A shown view over a board of `count` pictures in a grid, fitted in
// 1600 x 900, with a selection at rest: all of them (what a paste leaves
// selected; only the frame is drawn and nothing moves), or the two at
// opposite corners, whose outlines sweep over everything under the frame.
Count idleSelection(int count, int kind)
{
    CanvasScene scene;
    const int columns = int(std::ceil(std::sqrt(double(count))));
    QPixmap picture(100, 80);
    picture.fill(QColor(40, 120, 200));
    QList<ImageItem *> images;
    for (int i = 0; i < count; ++i) {
        auto *image = new ImageItem(picture);
        image->setPos(double(i % columns) * 130.0, double(i / columns) * 100.0);
        scene.addItem(image);
        images.append(image);
    }
    if (kind == AllSelected) {
        for (ImageItem *image : std::as_const(images))
            image->setSelected(true);
    } else {
        images.first()->setSelected(true);
        images.last()->setSelected(true);
    }
    // The sweep is measured, not the machine: it must not fall back to the
    // plain drawing after one slow paint.
    scene.selectionGizmo()->setSlowPaintLimit(std::numeric_limits<qint64>::max());
    scene.updateSelectionGizmo();
    QWidget window;
    auto *view = new CanvasView(&window);
    view->setCanvasScene(&scene);
    window.resize(1600, 900);
    view->setGeometry(0, 0, 1600, 900);
    window.show();
    view->fitInView(scene.itemsBoundingRect(), Qt::KeepAspectRatio);
    return countIdle(view);
}

// The cost of a selection at rest, with 100 and 5,000 pictures selected or
// under the selection's frame: CPU, paints and painted area per second of
// each. "ratio" is the CPU with 5,000 over that with 100 (about 1 when what
// the selection holds or covers costs its animation nothing; it grew with it
// while every tick of the sweep repainted the whole view).
void BM_IdleSelection(benchmark::State &state)
{
    const int kind = int(state.range(0));
    Count few;
    Count many;
    for (auto _ : state) {
        few = idleSelection(100, kind);
        many = idleSelection(5000, kind);
    }
    state.SetLabel(kind == AllSelected ? "all selected, 100 and 5,000" : "2 selected over 100 and 5,000");
    state.counters["cpu_pct_100"] = few.cpuShare;
    state.counters["cpu_pct_5000"] = many.cpuShare;
    state.counters["paints_per_s_5000"] = many.paintsPerSecond;
    state.counters["viewports_per_s_100"] = few.viewportsPerSecond;
    state.counters["viewports_per_s_5000"] = many.viewportsPerSecond;
    state.counters["ratio"] = few.cpuShare > 0 ? many.cpuShare / few.cpuShare : 0;
}
BENCHMARK(BM_IdleSelection)
    ->Arg(AllSelected)
    ->Arg(CornersSelected)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// What the held pictures cost a program at rest. The window wakes only for
// its network timers (about twice a second, announcements and what they
// bring back; nothing is painted), but on a virtual machine that keeps page
// tables in software every wake-up costs in proportion to the pages the
// process has. The run holds --held_mb of photos (decoded pictures, as a
// board holds them) and wakes as the window does: once with the pictures in
// the heap's small pages, once in the memory the program gives large
// pictures (PixelMemory: a mapping each, advised for huge pages), against
// the same wakes with nothing held. "ratio" is the CPU with the program's
// pictures over that with small pages; on bare metal and ordinary virtual
// machines both are about the baseline, and the ratio about 1.
int heldMegabytes = 2048;

double cpuOfIdleWakes(int wakes)
{
    const std::clock_t cpuStart = std::clock();
    for (int i = 0; i < wakes; ++i)
        runEventLoop(500);
    return double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
}

// The CPU of the wakes while pictures made by make are held.
double cpuHolding(int wakes, const std::function<QImage()> &make)
{
    std::vector<QImage> pictures;
    const qint64 pictureBytes = qint64(1600) * 1200 * 4;
    for (qint64 bytes = 0; bytes < (qint64(heldMegabytes) << 20); bytes += pictureBytes) {
        pictures.push_back(make());
        pictures.back().fill(QColor::fromHsv(int(pictures.size() % 360), 120, 200));
    }
    return cpuOfIdleWakes(wakes);
}

void BM_IdleWithPictures(benchmark::State &state)
{
    const int wakes = countSeconds * 2;
    double small = 0;
    double huge = 0;
    double none = 0;
    for (auto _ : state) {
        none = cpuOfIdleWakes(wakes);
        small = cpuHolding(wakes, []() { return QImage(1600, 1200, QImage::Format_RGB32); });
        huge = cpuHolding(wakes, []() { return PixelMemory::image(QSize(1600, 1200), QImage::Format_RGB32); });
    }
    const double seconds = wakes * 0.5;
    state.SetLabel("held pictures: the program's memory over small pages");
    state.counters["held_MB"] = heldMegabytes;
    state.counters["cpu_pct"] = huge / seconds * 100.0;
    state.counters["small_pages_cpu_pct"] = small / seconds * 100.0;
    state.counters["base_cpu_pct"] = none / seconds * 100.0;
    state.counters["ratio"] = small > 0 ? huge / small : 0;
}
BENCHMARK(BM_IdleWithPictures)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A looping GIF of photo-like frames (noise over gradients in 256
// colours, as a converted clip has them), 10 frames a second.
QString photoGifFile()
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("clip.gif"));
    if (QFile::exists(path))
        return path;
    const QSize size(320, 240);
    QList<QRgb> palette;
    for (int i = 0; i < 256; ++i)
        palette.append(qRgb(i, (i * 7) & 255, 255 - i));
    QList<GifFixture::Frame> frames;
    quint32 noise = 12345;
    for (int frame = 0; frame < 5; ++frame) {
        GifFixture::Frame one;
        one.rect = QRect(QPoint(0, 0), size);
        one.delayHundredths = 10;
        one.indices.resize(qsizetype(size.width()) * size.height());
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                noise = noise * 1664525u + 1013904223u;
                one.indices[qsizetype(y) * size.width() + x] = char((x / 2 + y / 3 + frame * 40 + (noise >> 28)) & 255);
            }
        }
        frames.append(one);
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(GifFixture::gif(size, palette, frames, 0));
    return path;
}

// Ten shown GIFs and nothing else moving: the board's view over ten GIF
// images against the plainest way Qt has to play them, a QMovie per GIF
// feeding a QGraphicsPixmapItem in a plain QGraphicsView. Both count the
// process's CPU time over the same span; "ratio" is ours over plain (goal:
// at most 0.3, and below 2 % of a core for ours).
void BM_IdleGifs(benchmark::State &state)
{
    const QString file = photoGifFile();
    const QSize window(1600, 900);
    const auto place = [](int i) { return QPointF(double(i % 5) * 360.0, double(i / 5) * 280.0); };
    Count board;
    Count baseline;
    for (auto _ : state) {
        {
            CanvasScene scene;
            for (int i = 0; i < 10; ++i) {
                auto *gif = new ImageItem(file, QString());
                gif->setPos(place(i));
                scene.addItem(gif);
            }
            QWidget top;
            auto *view = new CanvasView(&top);
            view->setCanvasScene(&scene);
            top.resize(window);
            view->setGeometry(QRect(QPoint(0, 0), window));
            top.show();
            view->fitInView(scene.itemsBoundingRect(), Qt::KeepAspectRatio);
            board = countIdle(view);
        }
        {
            QGraphicsScene scene;
            std::vector<std::unique_ptr<QMovie>> movies;
            for (int i = 0; i < 10; ++i) {
                auto *item = new QGraphicsPixmapItem();
                item->setPos(place(i));
                scene.addItem(item);
                auto movie = std::make_unique<QMovie>(file);
                QObject::connect(movie.get(), &QMovie::frameChanged, &scene,
                    [item, clip = movie.get()]() { item->setPixmap(clip->currentPixmap()); });
                movie->start();
                movies.push_back(std::move(movie));
            }
            QGraphicsView plain(&scene);
            plain.resize(window);
            plain.show();
            plain.fitInView(scene.itemsBoundingRect(), Qt::KeepAspectRatio);
            baseline = countIdle(&plain);
        }
    }
    state.SetLabel("10 GIFs 320x240, 5 frames; ratio = ours/plain CPU, goal <= 0.3");
    state.counters["cpu_pct"] = board.cpuShare;
    state.counters["base_cpu_pct"] = baseline.cpuShare;
    state.counters["paints_per_s"] = board.paintsPerSecond;
    state.counters["base_paints_per_s"] = baseline.paintsPerSecond;
    state.counters["ratio"] = baseline.cpuShare > 0 ? board.cpuShare / baseline.cpuShare : 0;
}
BENCHMARK(BM_IdleGifs)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // As the program does.
    PixelMemory::shareOneHeap();
    BenchMain::takeIntFlags(argc, argv, { { "--seconds=", &countSeconds, 1 }, { "--held_mb=", &heldMegabytes, 0 } });
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    // The items read their colours from the settings: keep the user's own out of reach.
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
