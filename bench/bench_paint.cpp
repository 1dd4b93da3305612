// SPDX-License-Identifier: MIT
// One frame at zoom 1 of a board of 500 photos (1600 x 1200) in a full-HD
// viewport, as the user sees it: the viewport's synchronous repaint, on the
// GUI thread, once the board's own background work (reduced copies made on
// the thread pool) is done.
//
// - ItemAlone: ImageItem against Qt's plain QGraphicsPixmapItem (smooth
//   sampling on), each in a plain QGraphicsView. Goal: speed >= 1.
// - WholeView: the board's CanvasView (background, watermark, tool sidebar
//   expanded) in a window like the program's (frameless, painting its own
//   frame around the view), against a plain QGraphicsView of plain pixmap
//   items in a plain window. Goal: speed >= 0.9.
//
// The platform is offscreen unless QT_QPA_PLATFORM names another (xcb with
// a DISPLAY measures the frames a real X display gets).
//
// Each iteration repaints both, one after the other, so that the load of a
// busy machine falls on both alike. "ours_ms" and "plain_ms" are the median
// frame times, "ours_min_ms" and "plain_min_ms" the fastest; "speed" is
// plain / ours of the medians: above 1 ours is faster, 0.5 twice as slow.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_paint.

#include "BenchMain.h"
#include "PhotoGrid.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/ImageItem.h"
#include "ui/SidebarToolbar.h"
#include "ui/WindowBorderPainter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace PhotoGrid;

constexpr int PhotoCount = 500;

std::vector<QPixmap> &pixmapPool()
{
    static BenchMain::Kept<std::vector<QPixmap>> pixmaps;
    return *pixmaps;
}

const QPixmap &photo(int i) { return PhotoGrid::pool(pixmapPool())[size_t(i % PoolSize)]; }

QGraphicsItem *plainItem(int i)
{
    auto *item = new QGraphicsPixmapItem(photo(i));
    item->setTransformationMode(Qt::SmoothTransformation);
    return item;
}

void fill(QGraphicsScene *scene, QGraphicsItem *(*make)(int))
{
    for (int i = 0; i < PhotoCount; ++i) {
        QGraphicsItem *item = make(i);
        item->setPos(position(i, PhotoCount));
        scene->addItem(item);
    }
    scene->setSceneRect(scene->itemsBoundingRect().adjusted(-5000, -5000, 5000, 5000));
}

// A window holding one view over its scene, shown at full HD and at zoom 1
// on the board's centre; margin pixels of the window are left around it.
struct Shown
{
    std::unique_ptr<QWidget> window;
    QGraphicsView *view = nullptr;

    void show(QGraphicsView *v, int margin = 0)
    {
        view = v;
        window->resize(FrameSize + QSize(2 * margin, 2 * margin));
        view->setGeometry(QRect(QPoint(margin, margin), FrameSize));
        window->show();
        QCoreApplication::processEvents();
        setViewMode(view, view->scene()->itemsBoundingRect(), Zoom1);
    }
};

// The program's window in its dark and light themes: frameless and opaque,
// painting its own frame on the pixel it leaves around the view.
class BoardWindow : public QWidget
{
public:
    static constexpr int Margin = 1;

    BoardWindow() { setWindowFlag(Qt::FramelessWindowHint); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        WindowBorderPainter::paint(painter, rect(), false);
    }
};

std::unique_ptr<QWidget> newWindow(bool boardWindow = false)
{
    std::unique_ptr<QWidget> window = boardWindow ? std::make_unique<BoardWindow>() : std::make_unique<QWidget>();
    window->setAttribute(Qt::WA_DontShowOnScreen);
    return window;
}

QGraphicsView *plainView(QWidget *window, QGraphicsScene *scene)
{
    auto *view = new QGraphicsView(scene, window);
    view->setFrameShape(QFrame::NoFrame);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return view;
}

double repaint(QWidget *port)
{
    QElapsedTimer timer;
    timer.start();
    port->repaint();
    return double(timer.nsecsElapsed()) / 1e6;
}

void compare(benchmark::State &state, QWidget *ours, QWidget *plain)
{
    // The first frames make what later frames reuse.
    for (int i = 0; i < 3; ++i) {
        ours->repaint();
        plain->repaint();
    }
    std::vector<double> oursMs, plainMs;
    bool oursFirst = true;
    for (auto _ : state) {
        // Taking turns to go first: neither gains from what the other left in the caches.
        if (oursFirst)
            oursMs.push_back(repaint(ours));
        plainMs.push_back(repaint(plain));
        if (!oursFirst)
            oursMs.push_back(repaint(ours));
        oursFirst = !oursFirst;
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double oursMedian = median(oursMs);
    const double plainMedian = median(plainMs);
    state.counters["ours_ms"] = oursMedian;
    state.counters["plain_ms"] = plainMedian;
    state.counters["ours_min_ms"] = *std::min_element(oursMs.begin(), oursMs.end());
    state.counters["plain_min_ms"] = *std::min_element(plainMs.begin(), plainMs.end());
    state.counters["speed"] = plainMedian / oursMedian;
}

// Waits for the reduced copies the items make on the thread pool: the
// frames of a board that has settled.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

void BM_ItemAlone(benchmark::State &state)
{
    QGraphicsScene oursScene;
    fill(&oursScene, [](int i) -> QGraphicsItem * { return new ImageItem(photo(i)); });
    QGraphicsScene plainScene;
    fill(&plainScene, plainItem);
    Shown ours { newWindow() };
    ours.show(plainView(ours.window.get(), &oursScene));
    Shown plain { newWindow() };
    plain.show(plainView(plain.window.get(), &plainScene));
    settle();
    compare(state, ours.view->viewport(), plain.view->viewport());
    state.SetLabel("ImageItem vs QGraphicsPixmapItem, zoom 1; speed = plain/ours, goal >= 1");
}
BENCHMARK(BM_ItemAlone)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeView(benchmark::State &state)
{
    CanvasScene oursScene;
    fill(&oursScene, [](int i) -> QGraphicsItem * { return new ImageItem(photo(i)); });
    QGraphicsScene plainScene;
    fill(&plainScene, plainItem);
    Shown ours { newWindow(true) };
    auto *view = new CanvasView(ours.window.get());
    view->setCanvasScene(&oursScene);
    ours.show(view, BoardWindow::Margin);
    view->performOnboardingVisibilityCheck();
    Shown plain { newWindow() };
    plain.show(plainView(plain.window.get(), &plainScene));
    settle();
    // Building the board may have outlasted the strip's first collapse
    // check: the user has it out, as when the pointer is over it.
    SidebarToolbar *sidebar = view->sidebarToolbar();
    sidebar->setCollapsed(false);
    compare(state, view->viewport(), plain.view->viewport());
    const bool expanded = sidebar->isVisible() && !sidebar->isCollapsed() && sidebar->slideFactor() == 1.0;
    state.SetLabel(expanded ? "CanvasView (sidebar expanded) vs plain QGraphicsView, zoom 1; speed = plain/ours, "
                              "goal >= 0.9"
                            : "sidebar NOT expanded: not the case measured");
}
BENCHMARK(BM_WholeView)->Iterations(400)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    // The view reads its colours from the settings: keep the user's own out of reach.
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
