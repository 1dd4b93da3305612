// SPDX-License-Identifier: MIT
// Loading a board by replaying its operation log (ArchiveManager::loadScene
// of a folder project: manifest, clear and replay, until its pictures are
// in), at
// 1,000, 10,000 and 100,000 records, so that the cost per record shows:
//
//   BM_ReplayNotes/N           N notes, up to 25,000 (the most notes a
//                              board holds, ProjectLimits::MaxNoteCount)
//   BM_ReplayImagesAndLinks/N  N/2 images (distinct small PNG assets) and
//                              N/2 links, each image linked to the next
//   BM_ReplayNestedGroups/N    a chain of N groups, each inside the one
//                              before (a hostile board), 1,000 and 20,000
//
// Each benchmark loads its board three times into one scene: first into the
// fresh scene, then twice replacing the board of the load before (settled as
// a board that was shown: polished, its index built), as when a board is
// opened while one of the same size is open. It first measures the same kind
// of board at 1,000 records the same way, in the same run, and reports
// per_record_us (the best replacing load's time per record at N) and ratio:
// that time over the same at 1,000 (goal: at most 1.2); fresh_ratio compares
// the fresh loads, cpu_ratio the replacing loads by the CPU time of the
// loading thread (steadier on a busy machine). Linear work gives about 1; work that grows with the square
// of the size gives about N/1,000.
//
// Counters: peak_MB is the process's peak resident memory while the
// benchmark ran (reset before it); items the items on the board afterwards.
// --replay_max=N leaves out the sizes above N (for a quick run).
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_replay.

#include "BenchMain.h"
#include "PeakMemory.h"

#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "items/ItemTypes.h"
#include "project/AddOperation.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/LinkOperation.h"
#include "project/ProjectLimits.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <time.h>

namespace {

constexpr int BaselineRecords = 1000;
int g_maxRecords = 100000;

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

    // Puts bytes in the store directly: a hundred thousand synced writes
    // would make the setup the longest part of the run.
    QString writeAsset(const QByteArray &bytes)
    {
        const QString hash = AssetManager::computeHash(bytes);
        const QString path = folder + QStringLiteral("/assets/") + AssetManager::relativePath(hash);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return hash;
    }
};

using ProjectMaker = std::function<void(Project &, int)>;

const Project &projectOf(const char *kind, int records, const ProjectMaker &make)
{
    static std::map<std::pair<std::string, int>, std::unique_ptr<Project>> made;
    auto &project = made[{ kind, records }];
    if (!project) {
        project = std::make_unique<Project>();
        make(*project, records);
        project->records = records;
    }
    return *project;
}

void makeNotes(Project &project, int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        AddOperation add(itemId("00000001", i), AddOperation::Note, QPointF());
        add.content = QStringLiteral("<p>Note <b>%1</b>: a few words of reference, as boards hold them.</p>").arg(i);
        stampPlacement(add, i);
        lines += add.toLogLine().toUtf8() + '\n';
    }
    project.writeLog(lines);
}

void makeImagesAndLinks(Project &project, int records)
{
    const int count = records / 2;
    QRandomGenerator random { quint32(count) };
    QImage picture(32, 24, QImage::Format_RGB32);
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        picture.fill(QColor::fromRgb(random.generate()));
        picture.setPixel(i % 32, (i / 32) % 24, random.generate());
        picture.setPixel((i / 768) % 32, 0, random.generate());
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        AddOperation add(itemId("00000002", i), AddOperation::Image, QPointF());
        add.assetHash = project.writeAsset(png);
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
    project.writeLog(lines);
}

void makeNestedGroups(Project &project, int count)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i) {
        AddOperation add(itemId("00000003", i), AddOperation::Group, QPointF());
        add.color = QColor(40, 80, 120, 60);
        if (i > 0)
            add.parentId = itemId("00000003", i - 1);
        stampPlacement(add, 0);
        add.sequence = i + 1;
        lines += add.toLogLine().toUtf8() + '\n';
    }
    project.writeLog(lines);
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The CPU seconds of this thread in the last loadOnce: on a busy machine
// they show the work of the replay without the waits for a core.
double g_lastCpuSeconds = 0;

// The seconds of one load of the project into the scene.
double loadOnce(const Project &project, CanvasScene &scene)
{
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = threadCpuSeconds();
    {
        // A fresh archive each time: a fresh pixmap cache, as when a board is opened.
        ArchiveManager archive(project.folder);
        if (!archive.loadScene(&scene))
            qFatal("load failed");
        // The board is loaded once its pictures are in.
        while (scene.pendingPictures()->waiting() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    g_lastCpuSeconds = threadCpuSeconds() - cpuStart;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What a board shown for a while has behind it: its items polished and the
// scene's index built (the view's first paint asks for it).
void settle(CanvasScene &scene)
{
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(scene.items(scene.itemsBoundingRect()).size());
    QCoreApplication::processEvents();
}

// Seconds per record of loads of the project: the first into a fresh scene,
// the others into the same scene, each replacing the board of the load
// before (settled as a shown board is). Returns the fresh one and the best
// replacing one.
struct PerRecord
{
    double fresh = 0;
    double replacing = 0;
    double replacingCpu = 0; // of this thread
};

PerRecord measureLoads(const Project &project, CanvasScene &scene, int loads, benchmark::State *state)
{
    PerRecord result;
    for (int i = 0; i < loads; ++i) {
        const double seconds = loadOnce(project, scene) / project.records;
        if (state)
            state->SetIterationTime(seconds * project.records);
        const double cpu = g_lastCpuSeconds / project.records;
        if (i == 0) {
            result.fresh = seconds;
        } else {
            result.replacing = result.replacing == 0 ? seconds : std::min(result.replacing, seconds);
            result.replacingCpu = result.replacingCpu == 0 ? cpu : std::min(result.replacingCpu, cpu);
        }
        settle(scene);
    }
    return result;
}

// Per record at the baseline size (a fresh load, then the best of three
// replacing ones); measured once per kind of board.
PerRecord baselinePerRecord(const char *kind, const ProjectMaker &make)
{
    static std::map<std::string, PerRecord> measured;
    const auto found = measured.find(kind);
    if (found != measured.end())
        return found->second;
    const Project &project = projectOf(kind, BaselineRecords, make);
    // A warm-up board first, so that the fresh load is not the process's first.
    {
        CanvasScene warm;
        loadOnce(project, warm);
    }
    // The measured boards' fresh loads start with the freed memory given
    // back to the system (PeakMemory::reset): so does this one.
    PeakMemory::reset();
    CanvasScene scene;
    return measured[kind] = measureLoads(project, scene, 4, nullptr);
}

void replay(benchmark::State &state, const char *kind, const ProjectMaker &make)
{
    const int records = int(state.range(0));
    if (records > g_maxRecords) {
        state.SkipWithError("above --replay_max");
        return;
    }
    const PerRecord baseline = baselinePerRecord(kind, make);
    const Project &project = projectOf(kind, records, make);
    CanvasScene scene;
    PeakMemory::reset();
    PerRecord best;
    int loads = 0;
    for (auto _ : state) {
        // The iterations are loads: the first fresh, the others replacing.
        const PerRecord one = measureLoads(project, scene, 1, &state);
        const double cpu = g_lastCpuSeconds / project.records;
        if (loads++ == 0) {
            best.fresh = one.fresh;
        } else {
            best.replacing = best.replacing == 0 ? one.fresh : std::min(best.replacing, one.fresh);
            best.replacingCpu = best.replacingCpu == 0 ? cpu : std::min(best.replacingCpu, cpu);
        }
    }
    state.counters["per_record_us"] = best.replacing * 1e6;
    state.counters["baseline_per_record_us"] = baseline.replacing * 1e6;
    state.counters["ratio"] = best.replacing / baseline.replacing;
    state.counters["fresh_ratio"] = best.fresh / baseline.fresh;
    state.counters["cpu_ratio"] = best.replacingCpu / baseline.replacingCpu;
    state.counters["peak_MB"] = PeakMemory::peakMegabytes();
    state.counters["items"] = double(scene.items().size());
    state.SetLabel("per record vs " + std::to_string(BaselineRecords) + ", replacing a board of the same size: x"
        + std::to_string(best.replacing / baseline.replacing));
}

void BM_ReplayNotes(benchmark::State &state) { replay(state, "notes", makeNotes); }
void BM_ReplayImagesAndLinks(benchmark::State &state) { replay(state, "images and links", makeImagesAndLinks); }
void BM_ReplayNestedGroups(benchmark::State &state) { replay(state, "nested groups", makeNestedGroups); }

} // namespace

int main(int argc, char **argv)
{
    BenchMain::takeIntFlags(argc, argv, { { "--replay_max=", &g_maxRecords, BaselineRecords } });
    BenchMain::preferOffscreen();
    // The replay's per-record debug lines are not what is measured.
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));

    const std::initializer_list<std::pair<const char *, void (*)(benchmark::State &)>> kinds {
        { "BM_ReplayNotes", BM_ReplayNotes },
        { "BM_ReplayImagesAndLinks", BM_ReplayImagesAndLinks },
        { "BM_ReplayNestedGroups", BM_ReplayNestedGroups },
    };
    for (const auto &[name, function] : kinds) {
        auto *benchmark = benchmark::RegisterBenchmark(name, function);
        if (function == BM_ReplayNestedGroups)
            benchmark->Arg(1000)->Arg(20000);
        else if (function == BM_ReplayNotes)
            benchmark->Arg(1000)->Arg(10000)->Arg(ProjectLimits::MaxNoteCount);
        else
            benchmark->Arg(1000)->Arg(10000)->Arg(100000);
        benchmark->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();
    }
    return BenchMain::runBenchmarks(argc, argv);
}
