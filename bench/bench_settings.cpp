// SPDX-License-Identifier: MIT
// Cost of one effective settings change (a whole-file rewrite through a
// temporary file, flushed to the disk) and of a typed read.

#include "BenchMain.h"
#include "settings/SettingsManager.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

static void BM_SettingsChange(benchmark::State &state)
{
    QTemporaryDir dir;
    SettingsManager settings(dir.filePath(QStringLiteral("settings.json")));
    for (int i = 0; i < 10; ++i)
        settings.addRecentFile(QStringLiteral("/boards/project%1.vesk").arg(i));
    int value = 1;
    for (auto _ : state) {
        settings.setMaxPaletteColors(value);
        value = value % 60 + 1;
    }
}
BENCHMARK(BM_SettingsChange);

static void BM_SettingsRead(benchmark::State &state)
{
    QTemporaryDir dir;
    SettingsManager settings(dir.filePath(QStringLiteral("settings.json")));
    for (auto _ : state)
        benchmark::DoNotOptimize(settings.gizmoColor());
}
BENCHMARK(BM_SettingsRead);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
