// SPDX-License-Identifier: MIT
// One step of a gizmo drag with 1, 50 and 200 selected pictures: the items
// recomputed from the press snapshot, the frame refitted, and the board
// painted again (a full-HD picture of the area around the items). The move
// step is the common case; the scale step recomputes every transform.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_drag.

#include "BenchMain.h"
#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "items/SelectionGizmo.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct DragBoard
{
    DragBoard(int count, int mode)
        : frame(1920, 1080, QImage::Format_ARGB32_Premultiplied)
    {
        const int columns = 20;
        QImage picture(160, 120, QImage::Format_RGB32);
        picture.fill(QColor(90, 140, 200));
        const QPixmap pixmap = QPixmap::fromImage(picture);
        for (int i = 0; i < count; ++i) {
            auto *image = new ImageItem(pixmap);
            image->setPos((i % columns) * 200.0, (i / columns) * 160.0);
            scene.addItem(image);
        }
        QPainterPath everything;
        everything.addRect(scene.sceneRect());
        scene.setSelectionArea(everything);
        scene.setTransformMode(mode);
        gizmo = scene.selectionGizmo();
        area = scene.itemsBoundingRect().adjusted(-400, -400, 400, 400);
    }

    void render()
    {
        frame.fill(Qt::white);
        QPainter painter(&frame);
        scene.render(&painter, QRectF(frame.rect()), area, Qt::KeepAspectRatio);
    }

    CanvasScene scene;
    SelectionGizmo *gizmo = nullptr;
    QRectF area;
    QImage frame;
};

void BM_DragMoveStep(benchmark::State &state)
{
    DragBoard board(int(state.range(0)), 1);
    const QPointF press = board.gizmo->scenePos();
    board.gizmo->beginDrag(press);
    qreal step = 0;
    for (auto _ : state) {
        step = step >= 100 ? 0 : step + 3;
        board.gizmo->updateDrag(press + QPointF(step, step / 2), Qt::NoModifier);
        board.render();
    }
    board.gizmo->endDrag();
    state.SetLabel("items: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_DragMoveStep)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_DragScaleStep(benchmark::State &state)
{
    DragBoard board(int(state.range(0)), 2);
    const QPointF corner = board.gizmo->mapToScene(board.gizmo->frameRect().bottomRight());
    board.gizmo->dragStart(4, corner);
    qreal step = 0;
    for (auto _ : state) {
        step = step >= 100 ? 0 : step + 3;
        board.gizmo->dragMove(corner + QPointF(step, step), Qt::NoModifier);
        board.render();
    }
    board.gizmo->dragEnd();
    state.SetLabel("items: " + std::to_string(state.range(0)));
}
BENCHMARK(BM_DragScaleStep)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    // The gizmo reads its colour from the settings: keep the user's own out of reach.
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
