// SPDX-License-Identifier: MIT
// Saving and opening whole boards through the application core, as the user
// does with container projects:
//
//   BM_SavePhotosFirst   the first save of a board of photos into a new
//                        project (every photo read, hashed, stored, packed)
//   BM_SavePhotosAgain   saving it again with nothing changed (no asset is
//                        read or stored; the log, manifest and container are
//                        written again)
//   BM_OpenPhotos        opening that project (unpack, replay, decode)
//   BM_SaveNotesFirst, BM_SaveNotesAgain, BM_OpenNotes: the same for a
//                        board of notes
//
// Sizes are flags, small by default: --photos=N photos (default 8) of about
// --photo_mb=M megabytes each (default 5), and --notes=N notes (default
// 10000). The board of 200 photos, about 1 GB: --photos=200 (needs about
// 4 GB of free disk in the temporary folder).
//
// Counters: peak_MB is the process's peak resident memory while the
// benchmark ran (reset before it, after the board was built); bytes/s counts
// the photos' bytes.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_project.

#include "BenchMain.h"
#include "PeakMemory.h"

#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "project/ArchiveManager.h"
#include "project/Vesk.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

int g_photos = 8;
int g_photoMegabytes = 5;
int g_notes = 10000;

// A board in a scene of its own, with a folder for its projects.
struct Board
{
    QTemporaryDir dir;
    CanvasScene scene;
    QList<ImageItem *> images;
    qint64 bytes = 0; // of the photos' files
    QString savedProject; // saved once, for the "again" and open runs
    std::unique_ptr<Vesk> core;
    int projects = 0;

    QString newProjectPath() { return dir.filePath(QStringLiteral("project_%1.vesk").arg(++projects)); }
};

Board &photoBoard()
{
    static std::unique_ptr<Board> board;
    if (board)
        return *board;
    board = std::make_unique<Board>();
    // One noisy JPEG (noise does not compress: a photo's size), made distinct
    // per photo by what follows its end marker, which decoders ignore.
    QImage picture(2400, 1600, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = 0xFF000000u | ((random.generate() & 0x3F3F3Fu) + 0x404040u * quint32((x / 300 + y / 200) % 3));
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 92);
    const qint64 target = qint64(g_photoMegabytes) << 20;
    for (int i = 0; i < g_photos; ++i) {
        QByteArray bytes = jpeg;
        bytes += QByteArray::number(i);
        if (bytes.size() < target)
            bytes += QByteArray(target - bytes.size(), char(i));
        const QString path = board->dir.filePath(QStringLiteral("photo_%1.jpg").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        board->bytes += bytes.size();
        auto *image = new ImageItem(path, QString());
        board->scene.addItem(image);
        image->setPos((i % 20) * 1700.0, (i / 20) * 1200.0);
        board->images.append(image);
    }
    return *board;
}

Board &noteBoard()
{
    static std::unique_ptr<Board> board;
    if (board)
        return *board;
    board = std::make_unique<Board>();
    for (int i = 0; i < g_notes; ++i) {
        auto *note = new NoteItem(QString());
        note->fillFromHtml(
            QStringLiteral("<p>Note <b>%1</b>: a few words of reference, as boards hold them.</p>").arg(i));
        board->scene.addItem(note);
        note->setPos((i % 100) * 260.0, (i / 100) * 200.0);
    }
    return *board;
}

void finish(benchmark::State &state, const Board &board)
{
    state.counters["peak_MB"] = PeakMemory::peakMegabytes();
    if (board.bytes > 0)
        state.SetBytesProcessed(state.iterations() * board.bytes);
}

void saveFirst(benchmark::State &state, Board &board)
{
    PeakMemory::reset();
    for (auto _ : state) {
        state.PauseTiming();
        auto core = std::make_unique<Vesk>();
        const QString path = board.newProjectPath();
        // A board that was never saved: every picture is read and stored.
        for (ImageItem *image : std::as_const(board.images))
            image->setAssetHash(QString());
        if (!core->createProject(path))
            state.SkipWithError("create failed");
        state.ResumeTiming();
        if (!core->saveProject(&board.scene))
            state.SkipWithError("save failed");
        state.PauseTiming();
        core.reset();
        QFile::remove(path);
        state.ResumeTiming();
    }
    finish(state, board);
}

// Saves the board once into a project that the later runs reuse.
void ensureSaved(benchmark::State &state, Board &board)
{
    if (board.core)
        return;
    board.core = std::make_unique<Vesk>();
    board.savedProject = board.newProjectPath();
    if (!board.core->createProject(board.savedProject) || !board.core->saveProject(&board.scene))
        state.SkipWithError("first save failed");
}

void saveAgain(benchmark::State &state, Board &board)
{
    ensureSaved(state, board);
    PeakMemory::reset();
    for (auto _ : state) {
        if (!board.core->saveProject(&board.scene))
            state.SkipWithError("save failed");
    }
    finish(state, board);
}

void open(benchmark::State &state, Board &board)
{
    ensureSaved(state, board);
    CanvasScene scene;
    Vesk core;
    core.setScene(&scene);
    PeakMemory::reset();
    for (auto _ : state) {
        if (!core.openProject(board.savedProject))
            state.SkipWithError("open failed");
    }
    state.counters["items"] = double(scene.items().size());
    finish(state, board);
}

void BM_SavePhotosFirst(benchmark::State &state) { saveFirst(state, photoBoard()); }
void BM_SavePhotosAgain(benchmark::State &state) { saveAgain(state, photoBoard()); }
void BM_OpenPhotos(benchmark::State &state) { open(state, photoBoard()); }
void BM_SaveNotesFirst(benchmark::State &state) { saveFirst(state, noteBoard()); }
void BM_SaveNotesAgain(benchmark::State &state) { saveAgain(state, noteBoard()); }
void BM_OpenNotes(benchmark::State &state) { open(state, noteBoard()); }

} // namespace

int main(int argc, char **argv)
{
    BenchMain::takeIntFlags(argc, argv,
        { { "--photos=", &g_photos, 1 }, { "--photo_mb=", &g_photoMegabytes, 1 }, { "--notes=", &g_notes, 1 } });

    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));

    for (auto *benchmark : {
             benchmark::RegisterBenchmark("BM_SavePhotosFirst", BM_SavePhotosFirst),
             benchmark::RegisterBenchmark("BM_SavePhotosAgain", BM_SavePhotosAgain),
             benchmark::RegisterBenchmark("BM_OpenPhotos", BM_OpenPhotos),
             benchmark::RegisterBenchmark("BM_SaveNotesFirst", BM_SaveNotesFirst),
             benchmark::RegisterBenchmark("BM_SaveNotesAgain", BM_SaveNotesAgain),
             benchmark::RegisterBenchmark("BM_OpenNotes", BM_OpenNotes),
         })
        benchmark->Unit(benchmark::kMillisecond)->UseRealTime();

    return BenchMain::runBenchmarks(argc, argv);
}
