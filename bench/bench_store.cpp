// SPDX-License-Identifier: MIT
// Packing a project folder into a container and unpacking it again, against
// the floor for the same bytes: reading every asset file and hashing it with
// SHA-256 (unpacking hashes every asset to check it against its name).
//
// Sizes are megabytes of assets in 4 MiB files. By default 16 and 64 MB run;
// --store_max_mb=N extends the range by factors of 4 up to N, for example
// --store_max_mb=1024 for a gigabyte (needs about three times that on disk).
//
// BM_UnpackEmptyEntries/N unpacks a hostile container of N empty entries
// that no board needs (1,000,000 at the largest), against BM_ReadEntries:
// reading the same container's entries with a plain QDataStream; ratio is
// the unpack's best time over that floor's.

#include "BenchMain.h"
#include "PeakMemory.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace {

constexpr qint64 AssetSize = 4 << 20;

// One project folder per size, made once and shared by the benchmarks.
const QString &projectOfSize(int megabytes)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    static std::map<int, QString> paths;
    auto found = paths.find(megabytes);
    if (found != paths.end())
        return found->second;
    auto dir = std::make_unique<QTemporaryDir>();
    const QString project = dir->filePath(QStringLiteral("project"));
    QDir().mkpath(project);
    QFile manifest(project + QStringLiteral("/manifest.json"));
    manifest.open(QIODevice::WriteOnly);
    manifest.write("{}");
    manifest.close();
    AssetManager store(project + QStringLiteral("/assets"));
    QRandomGenerator random(megabytes);
    QByteArray bytes(AssetSize, Qt::Uninitialized);
    for (qint64 done = 0; done < qint64(megabytes) << 20; done += AssetSize) {
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        store.storeAsset(bytes);
    }
    folders[megabytes] = std::move(dir);
    return paths[megabytes] = project;
}

qint64 assetBytes(int megabytes) { return (qint64(megabytes) << 20) / AssetSize * AssetSize; }

// The peak resident size since the last PeakMemory::reset(), which each
// benchmark makes once its input exists: what its own loop needed, not what
// the earlier benchmarks or building the inputs did.
void reportPeakMemory(benchmark::State &state) { state.counters["peak_rss_MB"] = PeakMemory::peakMegabytes(); }

void BM_ReadAndHash(benchmark::State &state)
{
    const QString assets = projectOfSize(int(state.range(0))) + QStringLiteral("/assets");
    QByteArray chunk;
    PeakMemory::reset();
    for (auto _ : state) {
        QDirIterator walk(assets, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext()) {
            QFile file(walk.next());
            file.open(QIODevice::ReadOnly);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            while (!(chunk = file.read(1 << 20)).isEmpty())
                hash.addData(chunk);
            benchmark::DoNotOptimize(hash.result());
        }
    }
    state.SetBytesProcessed(state.iterations() * assetBytes(int(state.range(0))));
    reportPeakMemory(state);
}

void BM_Pack(benchmark::State &state)
{
    const QString project = projectOfSize(int(state.range(0)));
    QTemporaryDir out;
    const QString container = out.filePath(QStringLiteral("board.vesk"));
    PeakMemory::reset();
    for (auto _ : state) {
        if (!ArchiveManager::packContainer(project, container))
            state.SkipWithError("pack failed");
    }
    state.SetBytesProcessed(state.iterations() * assetBytes(int(state.range(0))));
    reportPeakMemory(state);
}

void BM_Unpack(benchmark::State &state)
{
    const QString project = projectOfSize(int(state.range(0)));
    QTemporaryDir out;
    const QString container = out.filePath(QStringLiteral("board.vesk"));
    ArchiveManager::packContainer(project, container);
    const QString target = out.filePath(QStringLiteral("unpacked"));
    PeakMemory::reset();
    for (auto _ : state) {
        if (!ArchiveManager::unpackContainer(container, target))
            state.SkipWithError("unpack failed");
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * assetBytes(int(state.range(0))));
    reportPeakMemory(state);
}

// A container of count empty entries with distinct names that no board
// needs, made once per count.
const QString &emptyEntriesContainer(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    static std::map<int, QString> paths;
    auto found = paths.find(count);
    if (found != paths.end())
        return found->second;
    auto dir = std::make_unique<QTemporaryDir>();
    const QString container = dir->filePath(QStringLiteral("empty.vesk"));
    QFile file(container);
    file.open(QIODevice::WriteOnly);
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_6_0);
    out << QStringLiteral("VESK-V1") << qint32(count);
    for (int i = 0; i < count; ++i)
        out << QString::number(i) << QByteArray();
    file.close();
    folders[count] = std::move(dir);
    return paths[count] = container;
}

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double readEntries(const QString &container)
{
    return secondsOf([&] {
        QFile file(container);
        file.open(QIODevice::ReadOnly);
        QDataStream in(&file);
        in.setVersion(QDataStream::Qt_6_0);
        QString magic;
        qint32 count = 0;
        in >> magic >> count;
        QString name;
        QByteArray data;
        for (qint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i)
            in >> name >> data;
        benchmark::DoNotOptimize(name);
    });
}

double unpackEntries(const QString &container)
{
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("unpacked"));
    return secondsOf([&] {
        if (!ArchiveManager::unpackContainer(container, target))
            qFatal("unpack failed");
    });
}

void reportAgainst(benchmark::State &state, const std::function<double()> &floorRun, const std::function<double()> &run)
{
    floorRun();
    double floor = floorRun();
    for (int i = 0; i < 2; ++i)
        floor = std::min(floor, floorRun());
    double best = 0;
    for (auto _ : state) {
        const double seconds = run();
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["baseline_ms"] = floor * 1000.0;
    state.counters["ratio"] = best / floor;
    state.SetLabel("vs reading the entries: x" + std::to_string(best / floor));
}

void BM_ReadEntries(benchmark::State &state)
{
    const QString &container = emptyEntriesContainer(int(state.range(0)));
    reportAgainst(
        state, [&] { return readEntries(container); }, [&] { return readEntries(container); });
}

void BM_UnpackEmptyEntries(benchmark::State &state)
{
    const QString &container = emptyEntriesContainer(int(state.range(0)));
    QLoggingCategory::setFilterRules(QStringLiteral("*.warning=false"));
    reportAgainst(
        state, [&] { return readEntries(container); }, [&] { return unpackEntries(container); });
    QLoggingCategory::setFilterRules(QString());
}

} // namespace

int main(int argc, char **argv)
{
    int maxMegabytes = 64;
    BenchMain::takeIntFlags(argc, argv, { { "--store_max_mb=", &maxMegabytes, 16 } });

    QCoreApplication app(argc, argv);
    for (auto *benchmark : { benchmark::RegisterBenchmark("BM_ReadAndHash", BM_ReadAndHash),
             benchmark::RegisterBenchmark("BM_Pack", BM_Pack), benchmark::RegisterBenchmark("BM_Unpack", BM_Unpack) })
        benchmark->RangeMultiplier(4)->Range(16, maxMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime();

    for (auto *benchmark : { benchmark::RegisterBenchmark("BM_ReadEntries", BM_ReadEntries),
             benchmark::RegisterBenchmark("BM_UnpackEmptyEntries", BM_UnpackEmptyEntries) })
        benchmark->Arg(10000)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond)->UseManualTime();

    return BenchMain::runBenchmarks(argc, argv);
}
