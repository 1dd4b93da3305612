// SPDX-License-Identifier: MIT
#pragma once

// What the benchmark programs do around the benchmark library.

#include "settings/CryptoUtils.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace BenchMain {

// What empties the Kept statics, the last made first.
inline std::vector<std::function<void()>> &keptReleases()
{
    static std::vector<std::function<void()>> releases;
    return releases;
}

// What a benchmark program keeps from one run to the next (boards, windows,
// pictures, projects) lives in a static of its own. Whatever it holds of the
// board (items, scenes, pixmaps) reaches statics that the board's classes
// make later, and that are therefore destroyed earlier, and it needs the
// application object: held in a plain static it would go after both, and
// the program would crash as it ends. Declared as a Kept static instead, it
// is emptied (given a default value) by runBenchmarks once the benchmarks
// have run, while everything it uses is still there.
template <typename T> class Kept
{
public:
    Kept()
    {
        keptReleases().push_back([this]() { m_value = T(); });
    }
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;

    T &operator*() { return m_value; }
    T *operator->() { return &m_value; }

private:
    T m_value {};
};

// Empties every Kept static, the last made first.
inline void releaseKept()
{
    std::vector<std::function<void()>> releases = std::exchange(keptReleases(), {});
    for (auto release = releases.rbegin(); release != releases.rend(); ++release)
        (*release)();
}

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

// For programs that open the main window, which asks the credential store
// for the device key: no session bus, so that it cannot reach the user's own
// store; the window then runs without a usable identity, which the
// benchmarks do not need. Call before the application object exists.
inline void keepOffCredentialStore() { qunsetenv("DBUS_SESSION_BUS_ADDRESS"); }

// An identity file of the program's own in its data folder, so that the
// window generates none. Call once the application object (and its name)
// exists, after isolateUserFolders.
inline void writeOwnIdentity()
{
    const QByteArray publicKey(32, '\x5a');
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    QFile identity(data + QStringLiteral("/identity.json"));
    if (!identity.open(QIODevice::WriteOnly))
        qFatal("The benchmark's identity file cannot be written: %s", qPrintable(identity.fileName()));
    identity.write("{\"deviceId\":\"" + CryptoUtils::deviceIdFromPublicKey(publicKey).toUtf8() + "\",\"publicKey\":\""
        + publicKey.toHex() + "\"}");
}

// Widgets without a display, unless the caller chose a platform.
inline void preferOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// Per-item debug lines would drown the table.
inline void quietDebugOutput() { qputenv("QT_LOGGING_RULES", "*.debug=false"); }

// One of a program's own integer options, "--name=value".
struct IntFlag
{
    const char *prefix; // "--name="
    int *value;
    int minimum;
};

// Takes the program's own options out of the command line, before the
// benchmark library reads the rest; each one found sets its value (at least
// its minimum).
inline void takeIntFlags(int &argc, char **argv, std::initializer_list<IntFlag> flags)
{
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        bool taken = false;
        for (const IntFlag &flag : flags) {
            const size_t length = std::strlen(flag.prefix);
            if (std::strncmp(argv[i], flag.prefix, length) == 0) {
                *flag.value = std::max(flag.minimum, std::atoi(argv[i] + length));
                taken = true;
                break;
            }
        }
        if (!taken)
            argv[kept++] = argv[i];
    }
    argc = kept;
}

// Runs the benchmarks the command line selects, then empties what they kept
// (Kept) while the application object still exists.
inline int runBenchmarks(int &argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    releaseKept();
    return 0;
}

} // namespace BenchMain
