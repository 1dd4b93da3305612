// SPDX-License-Identifier: MIT
// PDF items: the time and peak memory of making one item for a document of
// 100 US-letter pages (every page loaded and rendered at twice its point
// size, off the GUI thread, until the last page is in), with 10 pages beside
// it for scale. Each page carries text, lines and filled shapes, so that
// rendering does real work.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_pdf.

#include "BenchMain.h"
#include "PeakMemory.h"
#include "items/PDFItem.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

QString documentOf(int pages)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages-%1.pdf").arg(pages));
    if (QFile::exists(path))
        return path;
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QPageSize::Letter));
    QPainter painter(&writer);
    QFont font(QStringLiteral("Sans"));
    font.setPointSizeF(10);
    painter.setFont(font);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRectF(36, 36, 540, 60), QColor::fromHsv((page * 29) % 360, 160, 220));
        painter.drawText(QPointF(48, 72), QStringLiteral("Page %1").arg(page + 1));
        for (int line = 0; line < 50; ++line) {
            painter.drawText(QPointF(48, 120 + line * 12),
                QStringLiteral("Line %1 of page %2: the quick brown fox jumps over the lazy dog.")
                    .arg(line + 1)
                    .arg(page + 1));
        }
        painter.setPen(QPen(Qt::darkBlue, 1.5));
        for (int i = 0; i < 20; ++i)
            painter.drawEllipse(QPointF(306, 740), 10.0 + i * 2, 6.0 + i);
    }
    painter.end();
    return path;
}

void BM_PdfConstruct(benchmark::State &state)
{
    const int pages = int(state.range(0));
    const QString path = documentOf(pages);
    double peak = 0;
    for (auto _ : state) {
        PeakMemory::reset();
        const double before = PeakMemory::currentMegabytes();
        PDFItem item(path);
        // Made off the GUI thread: measured until the last page is in.
        while (!item.isRendered())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        benchmark::DoNotOptimize(item.pageCount());
        peak = std::max(peak, PeakMemory::peakMegabytes() - before);
        if (item.pageCount() != pages)
            state.SkipWithError("the document did not load");
    }
    state.counters["peak_MB"] = peak;
    state.counters["file_MB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["pages"] = benchmark::Counter(double(pages), benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_PdfConstruct)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    QApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
