// SPDX-License-Identifier: MIT
// Loading a 4000 × 3000 Photoshop document (RGB, three channels) at 8 and 16
// bits per channel, raw and PackBits-compressed: time per load, decoded
// throughput, and the peak memory that one load adds to the process.

#include "../tests/platform/PsdTestFile.h"
#include "BenchMain.h"
#include "PeakMemory.h"
#include "items/PSDLoader.h"

#include <QCoreApplication>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr quint32 Width = 4000;
constexpr quint32 Height = 3000;

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A picture with both kinds of content: smooth gradients in the upper half
// (long runs once compressed) and noise in the lower half (literals).
quint16 sample(int channel, quint32 x, quint32 y)
{
    if (y < Height / 2)
        return quint16((x / 16 * 40 + y / 24 * 7 + channel * 9000) & 0xFFFF);
    quint32 h = x * 73856093u ^ y * 19349663u ^ quint32(channel) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    return quint16(h >> 8);
}

// The document for one depth and compression, written once per process.
QString document(int depth, int compression)
{
    static QHash<int, QString> written;
    const int key = depth * 10 + compression;
    if (written.contains(key))
        return written.value(key);
    PsdTestFile::Layout layout;
    layout.width = Width;
    layout.height = Height;
    layout.depth = quint16(depth);
    layout.compression = quint16(compression);
    for (int c = 0; c < 3; ++c) {
        if (depth == 16)
            layout.planes.append(
                PsdTestFile::plane16(Width, Height, [c](quint32 x, quint32 y) { return sample(c, x, y); }));
        else
            layout.planes.append(
                PsdTestFile::plane8(Width, Height, [c](quint32 x, quint32 y) { return quint8(sample(c, x, y) >> 8); }));
    }
    const QString path = folder().filePath(QStringLiteral("doc-%1-%2.psd").arg(depth).arg(compression));
    if (!PsdTestFile::write(path, PsdTestFile::build(layout)))
        return QString();
    written.insert(key, path);
    return path;
}

// The highest resident memory that one load adds, measured in a child process
// so that nothing the benchmark itself holds counts. -1 on failure.
double peakBytesOfOneLoad(const QString &path)
{
    int channel[2];
    if (pipe(channel) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        PeakMemory::reset();
        const double before = PeakMemory::currentMegabytes();
        const QImage image = PSDLoader::load(path);
        const double peak = image.isNull() ? -1.0 : (PeakMemory::peakMegabytes() - before) * 1024.0 * 1024.0;
        const ssize_t written = write(channel[1], &peak, sizeof peak);
        _exit(written == sizeof peak ? 0 : 1);
    }
    close(channel[1]);
    double peak = -1;
    if (child < 0 || read(channel[0], &peak, sizeof peak) != sizeof peak)
        peak = -1;
    close(channel[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return peak;
}

void BM_PsdLoad(benchmark::State &state)
{
    const int depth = int(state.range(0));
    const int compression = int(state.range(1));
    const QString path = document(depth, compression);
    if (path.isEmpty()) {
        state.SkipWithError("cannot write the document");
        return;
    }
    for (auto _ : state) {
        const QImage image = PSDLoader::load(path);
        if (image.size() != QSize(Width, Height)) {
            state.SkipWithError("the document did not load");
            return;
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    const double decoded = double(Width) * Height * 3 * (depth / 8);
    state.SetBytesProcessed(int64_t(decoded) * state.iterations());
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
    state.counters["peak_MB"] = peakBytesOfOneLoad(path) / 1e6;
    state.SetLabel(QStringLiteral("%1 bit %2").arg(depth).arg(compression ? "rle" : "raw").toStdString());
}
BENCHMARK(BM_PsdLoad)
    ->ArgNames({ "depth", "rle" })
    ->Args({ 8, 0 })
    ->Args({ 8, 1 })
    ->Args({ 16, 0 })
    ->Args({ 16, 1 })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
