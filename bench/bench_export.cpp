// SPDX-License-Identifier: MIT
// Exporting 200 board pictures (640 x 480, photo-like) into an empty folder
// through ImageExporter:
//
//   BM_ExportNumberedPng    prefix names, every picture as PNG
//   BM_ExportOriginalJpeg   original names and formats, JPEG sources
//   BM_ExportGifCopies      original names and formats, GIF sources copied
//
// Each first measures, in the same run, the floor of the same work: each
// picture written with QImage::save (the same encoder), or each GIF's bytes
// read and written whole, into an empty folder. It reports ratio: the export's
// best time over that baseline's. About 1 means the naming, the source
// checks and the careful writing cost next to nothing.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_export.

#include "BenchMain.h"
#include "menus/ImageExporter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace {

constexpr int PictureCount = 200;

QImage photo(int seed)
{
    QImage image(640, 480, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 480);
    gradient.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((seed * 91 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 40; ++i) {
        painter.setBrush(QColor::fromHsv((seed * 13 + i * 29) % 360, 180, 200, 160));
        painter.drawEllipse(QPointF((seed * 17 + i * 53) % 640, (seed * 7 + i * 31) % 480), 30 + i, 20 + i);
    }
    return image;
}

// Made once: the pictures, and their sources as JPEG and GIF files.
struct Sources
{
    QTemporaryDir folder;
    QList<QImage> images;
    QList<ImageExporter::Image> numbered; // no source files
    QList<ImageExporter::Image> jpegs;
    QList<ImageExporter::Image> gifs;

    Sources()
    {
        const QByteArray gifBytes = gifFile();
        for (int i = 0; i < PictureCount; ++i) {
            const QImage image = photo(i);
            images.append(image);
            const QPixmap pixmap = QPixmap::fromImage(image);
            numbered.append({ QString(), pixmap });
            const QString jpeg = folder.filePath(QStringLiteral("photo%1.jpg").arg(i));
            image.save(jpeg, "JPEG", 90);
            jpegs.append({ jpeg, pixmap });
            const QString gif = folder.filePath(QStringLiteral("clip%1.gif").arg(i));
            QFile file(gif);
            if (file.open(QIODevice::WriteOnly))
                file.write(gifBytes);
            gifs.append({ gif, pixmap });
        }
    }

    // A GIF of about 300 KB (no GIF writer is needed: the bytes only have
    // to be copied).
    static QByteArray gifFile()
    {
        QByteArray bytes("GIF89a");
        bytes.append(300 * 1024, '\x2a');
        return bytes;
    }
};

// Made on first use; dropped before the application object goes, since it
// holds pixmaps.
std::unique_ptr<Sources> &madeSources()
{
    static BenchMain::Kept<std::unique_ptr<Sources>> made;
    return *made;
}

Sources &sources()
{
    if (!madeSources())
        madeSources() = std::make_unique<Sources>();
    return *madeSources();
}

double secondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs the export in a fresh empty folder per iteration and reports the
// ratio of its best time to the best of three baseline runs.
void measure(benchmark::State &state, const std::function<void(const QString &)> &baseline,
    const std::function<int(const QString &)> &exportInto)
{
    double floor = 0;
    for (int run = 0; run < 3; ++run) {
        QTemporaryDir dir;
        const double seconds = secondsOf([&] { baseline(dir.path()); });
        floor = run == 0 ? seconds : std::min(floor, seconds);
    }
    double best = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        int exported = 0;
        const double seconds = secondsOf([&] { exported = exportInto(dir.path()); });
        if (exported != PictureCount)
            state.SkipWithError("not every picture was exported");
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["baseline_ms"] = floor * 1000.0;
    state.counters["ratio"] = best / floor;
    state.SetLabel(std::to_string(PictureCount) + " pictures, vs the plain writes: x" + std::to_string(best / floor));
}

ExportOptions choice(bool original, const QString &format)
{
    ExportOptions options;
    options.useOriginalFilenames = original;
    options.keepOriginalFormat = original;
    options.format = format;
    options.prefix = QStringLiteral("Board");
    return options;
}

void BM_ExportNumberedPng(benchmark::State &state)
{
    Sources &s = sources();
    measure(
        state,
        [&s](const QString &folder) {
            for (int i = 0; i < s.images.size(); ++i)
                s.images.at(i).save(QStringLiteral("%1/plain%2.png").arg(folder).arg(i), "PNG");
        },
        [&s](const QString &folder) {
            return ImageExporter().exportImages(s.numbered, choice(false, QStringLiteral("png")), folder).exported;
        });
}
BENCHMARK(BM_ExportNumberedPng)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ExportOriginalJpeg(benchmark::State &state)
{
    Sources &s = sources();
    measure(
        state,
        [&s](const QString &folder) {
            for (int i = 0; i < s.images.size(); ++i)
                s.images.at(i).save(QStringLiteral("%1/plain%2.jpg").arg(folder).arg(i), "JPG");
        },
        [&s](const QString &folder) {
            ImageExporter exporter;
            QStringList protectedFiles;
            for (const ImageExporter::Image &image : std::as_const(s.jpegs))
                protectedFiles.append(image.sourcePath);
            exporter.setProtectedFiles(protectedFiles);
            return exporter.exportImages(s.jpegs, choice(true, QString()), folder).exported;
        });
}
BENCHMARK(BM_ExportOriginalJpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ExportGifCopies(benchmark::State &state)
{
    Sources &s = sources();
    measure(
        state,
        [&s](const QString &folder) {
            for (int i = 0; i < s.gifs.size(); ++i) {
                QFile source(s.gifs.at(i).sourcePath);
                QFile target(QStringLiteral("%1/plain%2.gif").arg(folder).arg(i));
                if (source.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly))
                    target.write(source.readAll());
            }
        },
        [&s](const QString &folder) {
            return ImageExporter().exportImages(s.gifs, choice(true, QString()), folder).exported;
        });
}
BENCHMARK(BM_ExportGifCopies)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    QApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
