// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the container reader as a ".vesk" file on disk.
// Every input must end in a refused container or in a working folder that
// holds only what a board is made of ("manifest.json", "operations.log",
// "thumbnail.png" and assets each under its own SHA-256), with nothing
// written beside the folder and no temporary file left, without a sanitizer
// report, a leak or a crash; reading the container's assets by hash (as a
// save does) must find exactly the assets that were unpacked.
#include "project/AssetManager.h"
#include "project/ContainerCodec.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString scratch; // holds the input file and the output folder, nothing else
QString inputPath;
QString outputPath;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz_container: %s %s\n", what, qPrintable(detail));
    std::abort();
}

bool writeInput(const uint8_t *data, size_t size)
{
    QFile file(inputPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The reader warns about every refused entry; at thousands of inputs a
    // second that is noise.
    qInstallMessageHandler(quiet);
    // A folder per process, in memory where the system offers it.
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    scratch = QStringLiteral("%1/vesk-fuzz-container-%2").arg(base).arg(::getpid());
    QDir(scratch).removeRecursively();
    if (!QDir().mkpath(scratch))
        fail("cannot make", scratch);
    inputPath = scratch + QStringLiteral("/input.vesk");
    outputPath = scratch + QStringLiteral("/work");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!QDir(outputPath).removeRecursively() || !writeInput(data, size))
        fail("cannot prepare", scratch);

    // Narrow limits keep every run small; the checks are the same.
    ContainerCodec::Limits limits;
    limits.maxEntrySize = 1 << 20;
    limits.maxTotalSize = 4 << 20;
    limits.maxEntryCount = 100000;
    QStringList damaged;
    const bool unpacked = ContainerCodec::unpack(inputPath, outputPath, limits, nullptr, &damaged);

    // Nothing beside the folder.
    const QStringList beside
        = QDir(scratch).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : beside) {
        if (name != QLatin1String("input.vesk") && name != QLatin1String("work"))
            fail("wrote beside the folder:", name);
    }
    if (!unpacked)
        return 0;

    QSet<QString> assets;
    qint64 total = 0;
    QDirIterator walk(outputPath, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        const QString name = QDir(outputPath).relativeFilePath(path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail("cannot read back", name);
        const QByteArray bytes = file.readAll();
        total += bytes.size();
        if (bytes.size() > limits.maxEntrySize)
            fail("entry above the limit:", name);
        if (name == ContainerCodec::ManifestName || name == ContainerCodec::LogName
            || name == ContainerCodec::ThumbnailName)
            continue;
        // An asset whose bytes do not match its name is kept as it is, and
        // reported as damaged.
        const QString hash = AssetManager::computeHash(bytes);
        const QString named = name.section(QLatin1Char('/'), -1);
        if (name != QStringLiteral("assets/") + AssetManager::relativePath(named))
            fail("a file that is not an asset under a hash:", name);
        if (named != hash) {
            if (!damaged.contains(named))
                fail("a damaged asset not reported:", name);
            continue;
        }
        if (damaged.contains(named))
            fail("a sound asset reported damaged:", name);
        assets.insert(hash);
    }
    if (total > limits.maxTotalSize)
        fail("more than the total limit");

    // What a save reads from the container agrees with what was unpacked.
    if (!assets.isEmpty()) {
        const QHash<QString, QByteArray> found = ContainerCodec::readAssets(inputPath, assets);
        if (QSet<QString>(found.keyBegin(), found.keyEnd()) != assets)
            fail("readAssets disagrees with unpack");
    }
    return 0;
}
