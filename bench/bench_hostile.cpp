// SPDX-License-Identifier: MIT
// Memory of hostile content on a board, each beside an ordinary case of the
// same shape measured in the same run:
// - ten notes that each embed a grey PNG of 16000 x 16000 (250 KB of board
//   each, left out at once), or of 8000 x 8000 (the largest decoded),
//   against ten notes with a 1000 x 1000 one;
// - an image item playing a GIF whose logical screen is 16000 x 16000 (a file
//   of a few hundred bytes), against one of 1000 x 1000, 40 frames each;
// - four PDF items of a 300-page document (all together within one render
//   budget), against one.
// The peak_MB counter is the growth of the resident peak while the board is
// built and shown.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_hostile.

#include "BenchMain.h"
#include "GifFixture.h"
#include "PeakMemory.h"
#include "PngFixture.h"
#include "canvas/CanvasScene.h"
#include "items/GifPlayer.h"
#include "items/ImageItem.h"
#include "items/NoteDocument.h"
#include "items/NoteItem.h"
#include "items/NoteResources.h"
#include "items/PDFItem.h"

#include <QApplication>
#include <QFile>
#include <QMovie>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

QImage drawScene(QGraphicsScene &scene)
{
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    scene.render(&painter, QRectF(frame.rect()), scene.itemsBoundingRect());
    return frame;
}

void BM_TenNotesWithPictures(benchmark::State &state)
{
    const int side = int(state.range(0));
    const QByteArray png = PngFixture::blackGrey(side, side);
    const QString html = QStringLiteral("<p>picture <img src=\"data:image/png;base64,%1\"></p>")
                             .arg(QString::fromLatin1(png.toBase64()));
    double peak = 0;
    for (auto _ : state) {
        PeakMemory::reset();
        const double before = PeakMemory::currentMegabytes();
        CanvasScene scene;
        std::vector<NoteItem *> notes;
        for (int i = 0; i < 10; ++i) {
            auto *note = new NoteItem(QString());
            note->setPos(i * 1700.0, 0);
            scene.addItem(note);
            note->fillFromHtml(html);
            notes.push_back(note);
        }
        // The pictures are decoded away from the GUI thread: all of them
        // are in before the board is drawn.
        const auto pending = [&notes]() {
            int count = 0;
            for (NoteItem *note : notes)
                count += static_cast<NoteDocument *>(note->document())->resources()->pendingPictures();
            return count;
        };
        while (pending() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(drawScene(scene));
        peak = std::max(peak, PeakMemory::peakMegabytes() - before);
    }
    state.counters["peak_MB"] = peak;
    state.counters["board_KB"] = 10.0 * html.size() / 1024.0;
}

void BM_GifOnTheBoard(benchmark::State &state)
{
    const int side = int(state.range(0));
    const QString path = folder().filePath(QStringLiteral("screen-%1.gif").arg(side));
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(GifFixture::gif(QSize(side, side), { qRgb(255, 0, 0), qRgb(0, 0, 255) },
            { GifFixture::filled(QRect(0, 0, 10, 10), 0), GifFixture::filled(QRect(side / 2, side / 2, 10, 10), 1) },
            0));
    }
    double peak = 0;
    for (auto _ : state) {
        PeakMemory::reset();
        const double before = PeakMemory::currentMegabytes();
        CanvasScene scene;
        auto *item = new ImageItem(path, QString());
        scene.addItem(item);
        for (int frame = 0; frame < 40; ++frame) {
            if (item->gifPlayer())
                item->gifPlayer()->jumpToNextFrame();
            else if (item->movie())
                item->movie()->jumpToNextFrame();
            benchmark::DoNotOptimize(item->pixmap().cacheKey());
        }
        peak = std::max(peak, PeakMemory::peakMegabytes() - before);
    }
    state.counters["peak_MB"] = peak;
}

QString document300()
{
    const QString path = folder().filePath(QStringLiteral("pages-300.pdf"));
    if (QFile::exists(path))
        return path;
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    QPainter painter(&writer);
    for (int page = 0; page < 300; ++page) {
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRectF(36, 36, 540, 720), QColor::fromHsv((page * 29) % 360, 160, 220));
    }
    painter.end();
    return path;
}

void BM_PdfItems(benchmark::State &state)
{
    const int count = int(state.range(0));
    const QString path = document300();
    double peak = 0;
    for (auto _ : state) {
        PeakMemory::reset();
        const double before = PeakMemory::currentMegabytes();
        std::vector<std::unique_ptr<PDFItem>> items;
        for (int i = 0; i < count; ++i)
            items.push_back(std::make_unique<PDFItem>(path));
        // Rendered off the GUI thread: the peak is reached once every page is in.
        for (const auto &item : items) {
            while (!item->isRendered())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        peak = std::max(peak, PeakMemory::peakMegabytes() - before);
        if (items.front()->pageCount() != 300)
            state.SkipWithError("the document did not load");
    }
    state.counters["peak_MB"] = peak;
}

BENCHMARK(BM_TenNotesWithPictures)->Arg(1000)->Arg(8000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_GifOnTheBoard)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PdfItems)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    ImageItem::raiseReaderAllocationLimit();
    return BenchMain::runBenchmarks(argc, argv);
}
