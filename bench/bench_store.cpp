// SPDX-License-Identifier: MIT
// Packing a project folder into a container and unpacking it again, against
// the floor for the same bytes: reading every asset file and hashing it with
// SHA-256 (unpacking hashes every asset to check it against its name).
//
// Sizes are megabytes of assets in 4 MiB files. By default 16 and 64 MB run;
// --store_max_mb=N extends the range by factors of 4 up to N, for example
// --store_max_mb=1024 for a gigabyte (needs about three times that on disk).

#include "BenchMain.h"
#include "PeakMemory.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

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

} // namespace

int main(int argc, char **argv)
{
    int maxMegabytes = 64;
    BenchMain::takeIntFlags(argc, argv, { { "--store_max_mb=", &maxMegabytes, 16 } });

    QCoreApplication app(argc, argv);
    for (auto *benchmark : { benchmark::RegisterBenchmark("BM_ReadAndHash", BM_ReadAndHash),
             benchmark::RegisterBenchmark("BM_Pack", BM_Pack), benchmark::RegisterBenchmark("BM_Unpack", BM_Unpack) })
        benchmark->RangeMultiplier(4)->Range(16, maxMegabytes)->Unit(benchmark::kMillisecond)->UseRealTime();

    return BenchMain::runBenchmarks(argc, argv);
}
