// SPDX-License-Identifier: MIT
#pragma once

// What the benchmark programs do around the benchmark library.

#include <QByteArray>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

namespace BenchMain {

// Board items read their colours from the user's settings: points HOME and
// the XDG folders at the given temporary folder so the user's own stay out
// of reach. Call before the application object exists.
inline void isolateUserFolders(const QTemporaryDir &home)
{
    const QByteArray path = home.path().toLocal8Bit();
    qputenv("HOME", path);
    qputenv("XDG_DATA_HOME", path);
    qputenv("XDG_CONFIG_HOME", path);
}

// Widgets without a display, unless the caller chose a platform.
inline void preferOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Per-item debug lines would drown the table.
inline void quietDebugOutput() { qputenv("QT_LOGGING_RULES", "*.debug=false"); }

// Runs the benchmarks the command line selects.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace BenchMain
