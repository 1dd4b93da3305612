// SPDX-License-Identifier: MIT
// Palette extraction on a 1600 × 1600 picture (the image item's largest
// decoded size), for the palette item's first 8 colours and the full 64.

#include "BenchMain.h"
#include "items/PaletteExtraction.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// Photograph-like content: broad colour gradients with fine noise, so the
// histogram holds thousands of colours.
QImage picture()
{
    QImage image(1600, 1600, QImage::Format_ARGB32);
    quint32 seed = 12345;
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int(seed >> 28) - 8;
            line[x] = qRgb(qBound(0, x * 255 / 1599 + noise, 255), qBound(0, y * 255 / 1599 - noise, 255),
                qBound(0, (x + y) * 255 / 3198 + noise, 255));
        }
    }
    return image;
}

void BM_PaletteExtraction(benchmark::State &state)
{
    const QImage image = picture();
    const int count = int(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(extractDominantColors(image, count));
}
BENCHMARK(BM_PaletteExtraction)->ArgName("count")->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// The same picture already in the working copy's format and size: the cost of
// the histogram, the scores and the split alone.
void BM_PaletteExtractionWorkingCopy(benchmark::State &state)
{
    const QImage image = picture().scaled(300, 300, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    for (auto _ : state)
        benchmark::DoNotOptimize(extractDominantColors(image, 64));
}
BENCHMARK(BM_PaletteExtractionWorkingCopy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
