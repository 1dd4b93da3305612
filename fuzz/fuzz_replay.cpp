// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the log replay as the "operations.log" of a folder
// project whose store holds a small PNG and a small GIF (their hashes are in
// replay.dict). Every input must load (a log always opens) without a
// sanitizer report, a leak or a crash, leave no item nested deeper than the
// replay allows, and be taken again as a snapshot, as a save would.
#include "canvas/CanvasScene.h"
#include "items/ItemTypes.h"
#include "project/ArchiveManager.h"
#include "project/AssetManager.h"
#include "project/BoardSnapshot.h"
#include "project/Operation.h"
#include "project/OperationManager.h"
#include "project/ProjectLimits.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGraphicsItem>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

// A 1 x 1 PNG and a 1 x 1 GIF, byte for byte, so that their hashes stay fixed.
const QByteArray Png = QByteArray::fromHex(
    "89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63f8cfc0000003010100c9fe"
    "92ef0000000049454e44ae426082");
const QByteArray Gif
    = QByteArray::fromHex("47494638396101000100800000ff000000000021f90401000000002c00000000010001000002024401003b");

struct Harness
{
    std::unique_ptr<QApplication> app;
    QString folder;
    std::unique_ptr<CanvasScene> scene;
    std::unique_ptr<ArchiveManager> archive;
};

Harness *harness = nullptr;

void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

void fail(const char *what)
{
    std::fprintf(stderr, "fuzz_replay: %s\n", what);
    std::abort();
}

int depthOf(const QGraphicsItem *item)
{
    int depth = 0;
    for (; item; item = item->parentItem())
        ++depth;
    return depth;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(quiet);
    const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    const QString scratch = QStringLiteral("%1/vesk-fuzz-replay-%2").arg(base).arg(::getpid());
    QDir(scratch).removeRecursively();
    // The items read the user's settings: a home of the run's own.
    QDir().mkpath(scratch + QStringLiteral("/home"));
    const QByteArray home = QFile::encodeName(scratch + QStringLiteral("/home"));
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home);
    qputenv("XDG_DATA_HOME", home);
    qputenv("QT_QPA_PLATFORM", "offscreen");

    harness = new Harness;
    harness->app = std::make_unique<QApplication>(*argc, *argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    harness->folder = scratch + QStringLiteral("/board");
    harness->archive = std::make_unique<ArchiveManager>(harness->folder);
    if (!harness->archive->createProject(QStringLiteral("VESK-AFUZ-ZREP-LAY0")))
        fail("cannot make the project");
    harness->archive->assetManager()->storeAsset(Png);
    harness->archive->assetManager()->storeAsset(Gif);
    harness->scene = std::make_unique<CanvasScene>();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile log(harness->archive->operationsLogPath());
        if (!log.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || log.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            fail("cannot write the log");
    }
    CanvasScene *scene = harness->scene.get();
    if (!harness->archive->loadScene(scene))
        fail("a readable log did not load");

    const QList<QGraphicsItem *> items = scene->items();
    for (const QGraphicsItem *item : items) {
        if (!item->data(ItemIdKey).toString().isEmpty() && depthOf(item) > ProjectLimits::MaxNestingDepth)
            fail("an item nested deeper than the replay allows");
    }

    // The board the replay built is saved again as a snapshot (nothing written).
    BoardSnapshot snapshot = BoardSnapshot::take(scene, *harness->archive->assetManager(), {}, 0);
    const QList<QByteArray> lines = snapshot.logLines().split('\n');
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        const QJsonDocument record = QJsonDocument::fromJson(line);
        if (!record.isObject() || !OperationManager::createOperation(record.object()))
            fail("a record of the snapshot does not read back");
    }

    // Links whose ends went away remove themselves at the next tick.
    scene->advance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
