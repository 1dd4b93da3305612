// SPDX-License-Identifier: MIT
// Loading a board by replaying its operation log (ArchiveManager::loadScene
// of a folder project: manifest, then clear and replay), for boards of notes
// and of images joined by links, at three sizes each, so that the cost per
// record shows: it must grow linearly (the reported BigO fit is O(N)).
//
//   BM_ReplayNotes/N           N notes, 10,000 at the largest
//   BM_ReplayImagesAndLinks/N  N images (distinct small PNG assets) and N links,
//                              2,000 each at the largest
//
// Counters: peak_MB is the process's peak resident memory while the
// benchmark ran (reset before it), peak_growth_MB that peak above the memory
// held when it started (memory freed by an earlier benchmark may be reused:
// run one benchmark a process, with --benchmark_filter, for exact figures),
// per_record the time per log record.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_replay.

#include "BenchMain.h"
#include "PeakMemory.h"

#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "project/AddOperation.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/LinkOperation.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace {

QString itemId(const char *kind, int i)
{
    return QStringLiteral("{%1-0000-0000-0000-%2}").arg(QLatin1String(kind)).arg(i, 12, 10, QLatin1Char('0'));
}

void stampPlacement(AddOperation &add, int i)
{
    add.id = add.targetId;
    add.sequence = i + 1;
    add.timestamp = 1700000000000 + i;
    add.userId = QStringLiteral("VESK-ABEN-CHMA-RK00");
    add.username = QStringLiteral("LocalUser");
    add.hasTransform = true;
    add.transform = QTransform::fromTranslate((i % 100) * 260.0, (i / 100) * 200.0);
}

// A folder project with a manifest and a log written by the caller.
struct Project
{
    QTemporaryDir dir;
    QString folder;
    int records = 0;

    Project()
    {
        folder = dir.filePath(QStringLiteral("board"));
        ArchiveManager(folder).createProject(QStringLiteral("VESK-ABEN-CHMA-RK00"));
    }

    void writeLog(const QByteArray &lines)
    {
        QFile log(folder + QStringLiteral("/operations.log"));
        log.open(QIODevice::WriteOnly | QIODevice::Truncate);
        log.write(lines);
    }
};

const Project &notesProject(int count)
{
    static std::map<int, std::unique_ptr<Project>> made;
    auto &project = made[count];
    if (!project) {
        project = std::make_unique<Project>();
        QByteArray lines;
        for (int i = 0; i < count; ++i) {
            AddOperation add(itemId("00000001", i), AddOperation::Note, QPointF());
            add.content
                = QStringLiteral("<p>Note <b>%1</b>: a few words of reference, as boards hold them.</p>").arg(i);
            stampPlacement(add, i);
            lines += add.toLogLine().toUtf8() + '\n';
        }
        project->writeLog(lines);
        project->records = count;
    }
    return *project;
}

const Project &imagesProject(int count)
{
    static std::map<int, std::unique_ptr<Project>> made;
    auto &project = made[count];
    if (!project) {
        project = std::make_unique<Project>();
        AssetManager store(project->folder + QStringLiteral("/assets"));
        QRandomGenerator random { quint32(count) };
        QImage picture(64, 48, QImage::Format_RGB32);
        QByteArray lines;
        for (int i = 0; i < count; ++i) {
            picture.fill(QColor::fromRgb(random.generate()));
            picture.setPixel(i % 64, (i / 64) % 48, random.generate());
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            AddOperation add(itemId("00000002", i), AddOperation::Image, QPointF());
            add.assetHash = store.storeAsset(png).hash;
            add.format = QStringLiteral("png");
            add.mimeType = QStringLiteral("image/png");
            stampPlacement(add, i);
            lines += add.toLogLine().toUtf8() + '\n';
        }
        for (int i = 0; i < count; ++i) {
            LinkOperation link;
            link.targetId = link.id;
            link.sourceNodeId = itemId("00000002", i);
            link.targetNodeId = itemId("00000002", (i + 1) % count);
            link.sequence = count + i + 1;
            lines += link.toLogLine().toUtf8() + '\n';
        }
        project->writeLog(lines);
        project->records = 2 * count;
    }
    return *project;
}

void replay(benchmark::State &state, const Project &project)
{
    CanvasScene scene;
    PeakMemory::reset();
    const double before = PeakMemory::currentMegabytes();
    for (auto _ : state) {
        // A fresh archive each time: a fresh pixmap cache, as when a board is opened.
        ArchiveManager archive(project.folder);
        if (!archive.loadScene(&scene))
            state.SkipWithError("load failed");
    }
    state.counters["peak_MB"] = PeakMemory::peakMegabytes();
    state.counters["peak_growth_MB"] = PeakMemory::peakMegabytes() - before;
    state.counters["per_record"] = benchmark::Counter(
        double(project.records), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["items"] = double(scene.items().size());
    state.SetComplexityN(state.range(0));
}

void BM_ReplayNotes(benchmark::State &state) { replay(state, notesProject(int(state.range(0)))); }
BENCHMARK(BM_ReplayNotes)
    ->Arg(625)
    ->Arg(2500)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

void BM_ReplayImagesAndLinks(benchmark::State &state) { replay(state, imagesProject(int(state.range(0)))); }
BENCHMARK(BM_ReplayImagesAndLinks)
    ->Arg(125)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    // The replay's per-record debug lines are not what is measured.
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    return BenchMain::runBenchmarks(argc, argv);
}
