// SPDX-License-Identifier: MIT
// What a note's HTML costs as it comes in, hostile beside ordinary, each
// against the same at a tenth of the size in the same run:
//
//   BM_BoundReferences/N   bounding the tables of a note whose one span is
//                          written as N character references ("&#" repeated,
//                          the longest a log line holds at 1 MB)
//   BM_BoundHonestTable/N  bounding N ordinary cells, in tables within the
//                          bounds
//   BM_TinyPictures/N      a note of N distinct 1 x 1 embedded pictures,
//                          from its HTML until it shows with all of them
//
// ratio: the time per unit (byte, cell or picture) over the same at a tenth
// of the size; about 1 when the cost grows with the size, about 10 when it
// grows with its square.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_notehtml.

#include "BenchMain.h"

#include "items/NoteDocument.h"
#include "items/NoteItem.h"
#include "items/NoteResources.h"
#include "items/NoteTables.h"

#include <QApplication>
#include <QBuffer>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void measureAgainstTenth(benchmark::State &state, const std::function<double(int)> &timedRunOfSize)
{
    const int size = int(state.range(0));
    const double baseline = timedRunOfSize(size / 10);
    double best = 0;
    for (auto _ : state) {
        const double seconds = timedRunOfSize(size);
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["baseline_ms"] = baseline * 1000.0;
    state.counters["ratio"] = (best / size) / (baseline / (size / 10));
}

double boundOnce(const QString &html)
{
    return secondsOf([&html] { benchmark::DoNotOptimize(NoteTables::bounded(html)); });
}

void BM_BoundReferences(benchmark::State &state)
{
    measureAgainstTenth(state, [](int bytes) {
        return boundOnce(QStringLiteral("<table><tr><td colspan=\"") + QString(QStringLiteral("&#")).repeated(bytes / 2)
            + QStringLiteral("\">x</td></tr></table>"));
    });
}
BENCHMARK(BM_BoundReferences)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_BoundHonestTable(benchmark::State &state)
{
    measureAgainstTenth(state, [](int cells) {
        // Tables of 64 rows of 8 cells: within the bounds, left as they are.
        QString html;
        for (int row = 0; row < cells / 8; ++row) {
            if (row % 64 == 0)
                html += row ? QStringLiteral("</table><table>") : QStringLiteral("<table>");
            html += QStringLiteral(
                "<tr><td>a</td><td>b</td><td>c</td><td>d</td><td>e</td><td>f</td><td>g</td><td>h</td></tr>");
        }
        return boundOnce(html + QStringLiteral("</table>"));
    });
}
BENCHMARK(BM_BoundHonestTable)->Arg(40000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

double picturesOnce(int count)
{
    QString html = QStringLiteral("<p>");
    for (int i = 0; i < count; ++i) {
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(QColor::fromRgb(QRgb(0xff000000u | uint(i * 7919))));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        pixel.save(&buffer, "PNG");
        html += QStringLiteral("<img src=\"data:image/png;base64,%1\">").arg(QString::fromLatin1(png.toBase64()));
    }
    QGraphicsScene scene;
    return secondsOf([&] {
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        note->fillFromHtml(html);
        auto *document = static_cast<NoteDocument *>(note->document());
        while (document->resources()->pendingPictures() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QImage frame(64, 64, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        QStyleOptionGraphicsItem option;
        note->paint(&painter, &option, nullptr);
        while (document->hasArrivedPictures())
            QCoreApplication::processEvents();
    });
}

void BM_TinyPictures(benchmark::State &state) { measureAgainstTenth(state, picturesOnce); }
BENCHMARK(BM_TinyPictures)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
