// SPDX-License-Identifier: MIT
// The board view's background pass (CanvasView::drawBackground) while a
// selection is dragged: the theme fill, the watermark and the fully shown
// lattice on a full-HD viewport, against the zoom and the number of selected
// items (1, 50, 1000) spread over the visible area. One frame must stay
// under 8 ms with 1000 selected items at the worst zoom; the "marks" counter
// is the number of lattice marks painted per frame.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_background.

#include "BenchMain.h"
#include "canvas/CanvasBackground.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/ImageItem.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

const QSize FrameSize(1920, 1080);
// 0.2, 0.08 and 0.02 are where the spacing doubles; just above each is the
// densest lattice of its band on screen.
const double Zooms[] = { 1.0, 0.2, 0.1, 0.081, 0.05, 0.021, 0.01, 0.002 };

class BenchView : public CanvasView
{
public:
    using CanvasView::CanvasView;
    using CanvasView::drawBackground;
};

struct Board
{
    std::unique_ptr<QWidget> window;
    CanvasScene *scene = nullptr;
    BenchView *view = nullptr;
    QList<ImageItem *> items;
};

std::map<int, Board> &boards()
{
    static BenchMain::Kept<std::map<int, Board>> all;
    return *all;
}

Board &board(int count)
{
    Board &b = boards()[count];
    if (b.window)
        return b;
    b.window = std::make_unique<QWidget>();
    b.window->setAttribute(Qt::WA_DontShowOnScreen);
    b.scene = new CanvasScene(b.window.get());
    b.view = new BenchView(b.window.get());
    b.view->setCanvasScene(b.scene);
    const QPixmap picture(160, 120);
    for (int i = 0; i < count; ++i) {
        auto *item = new ImageItem(picture);
        b.scene->addItem(item);
        b.items.append(item);
    }
    b.window->resize(FrameSize);
    b.view->setGeometry(QRect(QPoint(0, 0), FrameSize));
    b.window->show();
    QCoreApplication::processEvents();
    return b;
}

// Spreads the items over the visible area in a grid, each a third of its
// cell, selects them all and drags with the left button until the lattice
// shows fully.
void prepare(Board &b, double zoom)
{
    b.scene->clearSelection();
    b.view->setTransform(QTransform::fromScale(zoom, zoom));
    b.view->centerOn(0, 0);
    const QRectF visible = b.view->mapToScene(b.view->viewport()->rect()).boundingRect();
    const int count = int(b.items.size());
    const int columns = std::max(1, int(std::ceil(std::sqrt(count * visible.width() / visible.height()))));
    const int rows = (count + columns - 1) / columns;
    const double cellW = visible.width() / columns;
    const double cellH = visible.height() / rows;
    for (int i = 0; i < count; ++i) {
        ImageItem *item = b.items.at(i);
        item->setScale(cellW / 3 / 160);
        item->setPos(visible.left() + (i % columns + 0.33) * cellW, visible.top() + (i / columns + 0.33) * cellH);
        item->setSelected(true);
    }
    b.view->performOnboardingVisibilityCheck();

    QWidget *port = b.view->viewport();
    const QPoint at(960, 540);
    QMouseEvent drag(
        QEvent::MouseMove, QPointF(at), QPointF(port->mapToGlobal(at)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &drag);
    QElapsedTimer waited;
    waited.start();
    while (b.view->hoverAlpha() < 1.0f && waited.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_DrawBackground(benchmark::State &state)
{
    const double zoom = Zooms[state.range(0)];
    Board &b = board(int(state.range(1)));
    prepare(b, zoom);
    if (b.view->hoverAlpha() < 1.0f || !b.view->hasContent()) {
        state.SkipWithError("the lattice did not show");
        return;
    }

    QImage frame(FrameSize, QImage::Format_ARGB32_Premultiplied);
    const QRectF exposed = b.view->mapToScene(b.view->viewport()->rect()).boundingRect();
    const QTransform toViewport = b.view->viewportTransform();
    auto paintFrame = [&]() {
        QPainter painter(&frame);
        painter.setRenderHints(b.view->renderHints());
        painter.setWorldTransform(toViewport);
        b.view->drawBackground(&painter, exposed);
    };
    paintFrame(); // the first frame makes the logo and the mark sprites
    for (auto _ : state)
        paintFrame();

    const QList<CanvasBackground::FocusArea> areas = CanvasBackground::focusAreas(b.scene, true, QPointF());
    state.counters["marks"] = double(CanvasBackground::latticeMarks(exposed, zoom, areas, 0.0f).size());
    state.SetLabel(QStringLiteral("zoom %1, %2 selected").arg(zoom).arg(state.range(1)).toStdString());
}

BENCHMARK(BM_DrawBackground)
    ->ArgsProduct({ benchmark::CreateDenseRange(0, int(std::size(Zooms)) - 1, 1), { 1, 50, 1000 } })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
