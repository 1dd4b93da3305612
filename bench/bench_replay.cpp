// SPDX-License-Identifier: MIT
// Loading a board by replaying its operation log (ArchiveManager::loadScene
// of a folder project: manifest, pictures, then clear and replay), at
// 1,000, 10,000 and 100,000 records, so that the cost per record shows:
//
//   BM_ReplayNotes/N           N notes
//   BM_ReplayImagesAndLinks/N  N/2 images (distinct small PNG assets) and
//                              N/2 links, each image linked to the next
//   BM_ReplayNestedGroups/N    a chain of N groups, each inside the one
//                              before (a hostile board), 1,000 and 20,000
//
// Each benchmark first measures the same kind of board at 1,000 records, in
// the same run, and reports per_record_us (the time per record at N) and
// ratio: that time over the time per record at 1,000. Linear work gives
// about 1; work that grows with the square of the size gives about N/1,000.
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
#include "items/ItemTypes.h"
#include "project/AddOperation.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/LinkOperation.h"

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

// The seconds of one load of the project into the scene.
double loadOnce(const Project &project, CanvasScene &scene)
{
    const auto start = std::chrono::steady_clock::now();
    {
        // A fresh archive each time: a fresh pixmap cache, as when a board is opened.
        ArchiveManager archive(project.folder);
        if (!archive.loadScene(&scene))
            qFatal("load failed");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds per record at the baseline size, the best of three after a warm-up;
// measured once per kind of board.
double baselinePerRecord(const char *kind, const ProjectMaker &make)
{
    static std::map<std::string, double> measured;
    const auto found = measured.find(kind);
    if (found != measured.end())
        return found->second;
    const Project &project = projectOf(kind, BaselineRecords, make);
    CanvasScene scene;
    loadOnce(project, scene);
    double best = loadOnce(project, scene);
    for (int i = 0; i < 2; ++i)
        best = std::min(best, loadOnce(project, scene));
    return measured[kind] = best / BaselineRecords;
}

void replay(benchmark::State &state, const char *kind, const ProjectMaker &make)
{
    const int records = int(state.range(0));
    if (records > g_maxRecords) {
        state.SkipWithError("above --replay_max");
        return;
    }
    const double baseline = baselinePerRecord(kind, make);
    const Project &project = projectOf(kind, records, make);
    CanvasScene scene;
    PeakMemory::reset();
    double best = 0;
    for (auto _ : state) {
        const double seconds = loadOnce(project, scene);
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    const double perRecord = best / records;
    state.counters["per_record_us"] = perRecord * 1e6;
    state.counters["baseline_per_record_us"] = baseline * 1e6;
    state.counters["ratio"] = perRecord / baseline;
    state.counters["peak_MB"] = PeakMemory::peakMegabytes();
    state.counters["items"] = double(scene.items().size());
    state.SetLabel("per record vs " + std::to_string(BaselineRecords) + ": x" + std::to_string(perRecord / baseline));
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
        else
            benchmark->Arg(1000)->Arg(10000)->Arg(100000);
        benchmark->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();
    }
    return BenchMain::runBenchmarks(argc, argv);
}
