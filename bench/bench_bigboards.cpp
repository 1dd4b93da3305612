// SPDX-License-Identifier: MIT
// Opening boards whose logs hold very many records, as a hostile or broken
// board may: a ".vesk" container opened with ArchiveManager::loadScene
// into a fresh scene, until its pictures are in.
//
//   BM_OpenMissingAssets/N  N images naming assets the container lacks
//                           (each shows the error picture)
//   BM_OpenOneAsset/N       N images of one small photo the container holds
//   BM_OpenNotes/N          N notes of a few words each
//   BM_OpenComments/N       N comment threads of a few words each
//
// Each is measured at 1,000 records too, in the same run. Counters: seconds
// (the open, until the pictures are in), items (on the board afterwards),
// peak_MB (growth of the process's resident peak during the open), and
// ratio: the open's seconds per item on the board over the same at 1,000
// records (about 1 when the cost per item does not grow with the board).
// A board past the replay's ceiling opens up to it, so its items stay at
// the ceiling.
//
// --boards_max=N leaves out the sizes above N (for a quick run).
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_bigboards.

#include "BenchMain.h"
#include "PeakMemory.h"

#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace {

constexpr int BaselineRecords = 1000;
int g_maxRecords = 1000000;

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A 320 x 240 picture with some detail, as PNG.
QByteArray smallPhoto()
{
    QImage picture(320, 240, QImage::Format_RGB32);
    QPainter painter(&picture);
    for (int y = 0; y < 240; y += 16) {
        for (int x = 0; x < 320; x += 16)
            painter.fillRect(x, y, 16, 16, QColor::fromHsv((x + y) % 360, 180, 40 + (x * 7 + y * 3) % 200));
    }
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return png;
}

enum class Content { MissingAssets, OneAsset, Notes, Comments };

// The log line of record i: an image of the hash, a note or a comment.
QByteArray recordLine(int i, Content content, const QString &hash)
{
    const int x = (i % 1000) * 210;
    const int y = (i / 1000) * 210;
    if (content == Content::Comments) {
        return QStringLiteral("{\"type\":\"ADD_COMMENT\",\"id\":\"c%1\",\"commentId\":\"c%1\",\"targetId\":\"\","
                              "\"parentId\":\"\",\"content\":\"words %1\",\"x\":%2,\"y\":%3}\n")
            .arg(i)
            .arg(x)
            .arg(y)
            .toUtf8();
    }
    if (content == Content::Notes) {
        return QStringLiteral("{\"type\":\"ADD\",\"id\":\"n%1\",\"targetId\":\"n%1\",\"itemType\":1,\"content\":"
                              "\"<p>Note <b>%1</b>: a few words.</p>\",\"x\":%2,\"y\":%3}\n")
            .arg(i)
            .arg(x)
            .arg(y)
            .toUtf8();
    }
    return QStringLiteral("{\"type\":\"ADD\",\"id\":\"i%1\",\"targetId\":\"i%1\",\"itemType\":0,\"assetHash\":"
                          "\"%2\",\"x\":%3,\"y\":%4}\n")
        .arg(i)
        .arg(hash)
        .arg(x)
        .arg(y)
        .toUtf8();
}

// A container whose log holds `records` short records of the content,
// holding the asset's bytes when they are given.
QString makeContainer(const char *kind, int records, Content content, const QString &hash, const QByteArray &asset)
{
    const QString name = QStringLiteral("%1-%2").arg(QLatin1String(kind)).arg(records);
    const QString work = folder().filePath(name);
    ArchiveManager(work).createProject(QStringLiteral("VESK-ABEN-CHMA-RK00"));
    if (!asset.isEmpty()) {
        const QString path = work + QStringLiteral("/assets/") + AssetManager::relativePath(hash);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(asset);
    }
    QFile log(work + QStringLiteral("/operations.log"));
    log.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray lines;
    for (int i = 0; i < records; ++i) {
        lines += recordLine(i, content, hash);
        if (lines.size() > (8 << 20)) {
            log.write(lines);
            lines.clear();
        }
    }
    log.write(lines);
    log.close();
    const QString container = folder().filePath(name + QStringLiteral(".vesk"));
    if (!ArchiveManager::packContainer(work, container))
        qFatal("packing failed");
    QDir(work).removeRecursively();
    return container;
}

struct Opened
{
    double seconds = 0;
    double peakMegabytes = 0;
    int items = 0;
};

Opened openOnce(const QString &container)
{
    PeakMemory::reset();
    const double before = PeakMemory::currentMegabytes();
    Opened opened;
    const auto start = std::chrono::steady_clock::now();
    {
        CanvasScene scene;
        ArchiveManager archive(container);
        if (!archive.loadScene(&scene))
            qFatal("load failed");
        while (scene.pendingPictures()->waiting() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        opened.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        opened.items = int(scene.items().size());
        opened.peakMegabytes = PeakMemory::peakMegabytes() - before;
    }
    QCoreApplication::processEvents();
    return opened;
}

void open(benchmark::State &state, const char *kind, Content content)
{
    const int records = int(state.range(0));
    if (records > g_maxRecords) {
        state.SkipWithError("above --boards_max");
        return;
    }
    static const QByteArray photo = smallPhoto();
    const QByteArray asset = content == Content::OneAsset ? photo : QByteArray();
    const QString hash
        = content == Content::OneAsset ? AssetManager::computeHash(photo) : QString(64, QLatin1Char('e'));
    static std::map<std::string, Opened> baselines;
    auto found = baselines.find(kind);
    if (found == baselines.end()) {
        const QString small = makeContainer(kind, BaselineRecords, content, hash, asset);
        openOnce(small); // warm-up
        found = baselines.emplace(kind, openOnce(small)).first;
    }
    const Opened baseline = found->second;
    const QString container = makeContainer(kind, records, content, hash, asset);
    Opened opened;
    for (auto _ : state) {
        opened = openOnce(container);
        state.SetIterationTime(opened.seconds);
    }
    state.counters["seconds"] = opened.seconds;
    state.counters["items"] = opened.items;
    state.counters["peak_MB"] = opened.peakMegabytes;
    state.counters["ratio"] = (opened.seconds / std::max(1, opened.items)) / (baseline.seconds / baseline.items);
    QFile::remove(container);
}

void BM_OpenMissingAssets(benchmark::State &state) { open(state, "missing", Content::MissingAssets); }
void BM_OpenOneAsset(benchmark::State &state) { open(state, "one-asset", Content::OneAsset); }
void BM_OpenNotes(benchmark::State &state) { open(state, "notes", Content::Notes); }
void BM_OpenComments(benchmark::State &state) { open(state, "comments", Content::Comments); }

} // namespace

int main(int argc, char **argv)
{
    BenchMain::takeIntFlags(argc, argv, { { "--boards_max=", &g_maxRecords, BaselineRecords } });
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));

    benchmark::RegisterBenchmark("BM_OpenMissingAssets", BM_OpenMissingAssets)
        ->Arg(BaselineRecords)
        ->Arg(1000000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_OpenOneAsset", BM_OpenOneAsset)
        ->Arg(BaselineRecords)
        ->Arg(200000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_OpenNotes", BM_OpenNotes)
        ->Arg(BaselineRecords)
        ->Arg(200000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_OpenComments", BM_OpenComments)
        ->Arg(BaselineRecords)
        ->Arg(200000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    return BenchMain::runBenchmarks(argc, argv);
}
