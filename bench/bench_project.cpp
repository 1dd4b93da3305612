// SPDX-License-Identifier: MIT
// Saving and opening whole boards through the application core, as the user
// does with container projects, each against the floor for the same bytes
// measured in the same run:
//
//   BM_SavePhotosFirst      the first save of a board of photos into a new
//                           project, against BM_ReadHashWrite: reading every
//                           photo file, hashing it (SHA-256) and writing it
//                           into one file that is then synced to the disk
//   BM_SavePhotosUnchanged  saving again with nothing changed, against
//                           BM_CopyContainer: one copy of the container file,
//                           synced (it must write nothing: written_MB is 0)
//   BM_SavePhotosOneChange  saving after one note's text changed, against
//                           BM_CopyContainer (the floor for an atomic rewrite
//                           of one file)
//   BM_OpenPhotos           opening the project (unpack, check, replay)
//                           until every picture is in, against
//                           BM_DecodeOneThread: one thread
//                           decoding the same photo files as the board shows
//                           them (at most 1600 pixels on a side)
//   BM_SaveNotesFirst, BM_SaveNotesOneChange, BM_OpenNotes: a board of notes
//   BM_SaveManyPhotosFirst  the first save of a board of --many_photos=N
//                           photo files (default 1000, about 1.3 MB each,
//                           as a camera's are: small pictures padded to that
//                           size, or with --many_photo_px=W pictures W pixels
//                           wide, 4:3, that the board decodes and holds),
//                           against BM_CopyManyPhotos:
//                           copying the same files into one file, synced.
//                           A save costs about what moving its bytes costs
//                           (goal: at most 2, as a save moves them twice:
//                           into the project's store, then into its file)
//   BM_SaveManyPhotosUnchanged, BM_SaveManyPhotosOneAdded: saving that
//                           board again with nothing changed (it writes
//                           nothing), and after one photo was added (the
//                           container is written anew), against
//                           BM_CopyContainer's floor: one copy of its
//                           container file, synced
//   BM_HashManyPhotos       hashing the same photos' bytes (SHA-256) as a
//                           save does, against the portable code (ratio
//                           below 1 when the processor's SHA instructions
//                           are used)
//
// ratio is the benchmark's best time over its baseline's best time (three
// runs after a warm-up, measured once per run). Goals: first save at most
// 1.2, one change at most 1.2, open at most 0.5 (64 and 200 photos); an
// unchanged save writes nothing.
//
// Sizes are flags, small by default: --photos=N photos (default 8) of
// 2400 x 1600 pixels, each padded to --photo_mb=M megabytes when M is not 0
// (default 0: the JPEG's own size, about 0.8 MB), and --notes=N notes
// (default 10000). The board of the goals: --photos=200.
//
// Counters: peak_MB is the process's peak resident memory while the
// benchmark ran (reset before it, after the board was built); written_MB the
// bytes the process wrote per save; all_threads_cpu_s the processor time of
// all the process's threads in the last run; bytes/s counts the photos' bytes.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_project.

#include "BenchMain.h"
#include "PeakMemory.h"
#include "PhotoGrid.h"

#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "platform/Sha256.h"
#include "project/ArchiveManager.h"
#include "project/Vesk.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

int g_photos = 8;
int g_photoMegabytes = 0;
int g_notes = 10000;
int g_manyPhotos = 1000;
int g_manyPhotoWidth = 0;

// Bytes this process has handed to write() so far.
double writtenBytes()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    double value = 0;
    while (io >> key >> value) {
        if (key == "wchar:")
            return value;
    }
    return 0;
}

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A board in a scene of its own, with a folder for its projects.
struct Board
{
    QTemporaryDir dir;
    CanvasScene scene;
    QList<ImageItem *> images;
    QStringList photoFiles;
    NoteItem *note = nullptr; // the one that changes
    qint64 bytes = 0; // of the photos' files
    QString savedProject; // saved once, for the later runs
    std::unique_ptr<Vesk> core;
    int projects = 0;
    int edits = 0;

    QString newProjectPath() { return dir.filePath(QStringLiteral("project_%1.vesk").arg(++projects)); }
};

NoteItem *addNote(CanvasScene &scene, int i)
{
    auto *note = new NoteItem(QString());
    note->fillFromHtml(QStringLiteral("<p>Note <b>%1</b>: a few words of reference, as boards hold them.</p>").arg(i));
    scene.addItem(note);
    note->setPos((i % 100) * 260.0, (i / 100) * 200.0 - 400.0);
    return note;
}

Board &photoBoard()
{
    static BenchMain::Kept<std::unique_ptr<Board>> kept;
    std::unique_ptr<Board> &board = *kept;
    if (board)
        return *board;
    board = std::make_unique<Board>();
    // One noisy JPEG, made distinct per photo by what follows its end
    // marker, which decoders ignore.
    QImage picture(2400, 1600, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = 0xFF000000u | ((random.generate() & 0x1F1F1Fu) + 0x404040u * quint32((x / 300 + y / 200) % 3));
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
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
        board->photoFiles.append(path);
        auto *image = new ImageItem(path, QString());
        board->scene.addItem(image);
        image->setPos((i % 20) * 1700.0, (i / 20) * 1200.0);
        board->images.append(image);
    }
    board->note = addNote(board->scene, 0);
    return *board;
}

// Photos as a camera leaves them, about 1.3 MB each, many of them: small
// pictures (quick to show) padded to that size, each one distinct.
Board &manyPhotoBoard()
{
    static BenchMain::Kept<std::unique_ptr<Board>> kept;
    std::unique_ptr<Board> &board = *kept;
    if (board)
        return *board;
    board = std::make_unique<Board>();
    QRandomGenerator random(13);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    const bool cameraSized = g_manyPhotoWidth > 0;
    if (cameraSized) {
        // A photo of the camera's own size, which the board decodes and
        // holds as such: smooth gradients with noise, as photos compress.
        PhotoGrid::photoLike(g_manyPhotoWidth, g_manyPhotoWidth * 3 / 4, 13).save(&buffer, "JPEG", 90);
    } else {
        QImage picture(320, 240, QImage::Format_RGB32);
        for (int y = 0; y < picture.height(); ++y) {
            auto *line = reinterpret_cast<quint32 *>(picture.scanLine(y));
            for (int x = 0; x < picture.width(); ++x)
                line[x] = 0xFF000000u | random.generate();
        }
        picture.save(&buffer, "JPEG", 85);
    }
    const qint64 target = qMax(qint64(1300) << 10, qint64(jpeg.size()) + 4096);
    QByteArray padding(target, Qt::Uninitialized);
    for (int i = 0; i < g_manyPhotos; ++i) {
        // Each one distinct, by what follows its end marker (which decoders
        // ignore).
        random.fillRange(reinterpret_cast<quint32 *>(padding.data()), padding.size() / 4);
        const QByteArray bytes = jpeg + padding.left(target - jpeg.size());
        const QString path = board->dir.filePath(QStringLiteral("camera_%1.jpg").arg(i));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        board->bytes += bytes.size();
        board->photoFiles.append(path);
        auto *image = new ImageItem(path, QString());
        board->scene.addItem(image);
        image->setPos((i % 50) * 400.0, (i / 50) * 300.0);
        board->images.append(image);
    }
    board->note = addNote(board->scene, 0);
    return *board;
}

Board &noteBoard()
{
    static BenchMain::Kept<std::unique_ptr<Board>> kept;
    std::unique_ptr<Board> &board = *kept;
    if (board)
        return *board;
    board = std::make_unique<Board>();
    for (int i = 0; i < g_notes; ++i) {
        NoteItem *note = addNote(board->scene, i);
        if (i == 0)
            board->note = note;
    }
    return *board;
}

// Saves the board once into a project that the later runs reuse.
void ensureSaved(Board &board)
{
    if (board.core)
        return;
    board.core = std::make_unique<Vesk>();
    board.savedProject = board.newProjectPath();
    if (!board.core->createProject(board.savedProject) || !board.core->saveProject(&board.scene))
        qFatal("first save failed");
}

// The baselines, each measured once per run: the best of three after a warm-up.
double baseline(const std::string &name, const std::function<double()> &run)
{
    static std::map<std::string, double> measured;
    const auto found = measured.find(name);
    if (found != measured.end())
        return found->second;
    run();
    double best = run();
    for (int i = 0; i < 2; ++i)
        best = std::min(best, run());
    return measured[name] = best;
}

double readHashWrite(Board &board)
{
    const QString out = board.dir.filePath(QStringLiteral("copy.bin"));
    const double seconds = secondsOf([&] {
        QFile target(out);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QString &path : std::as_const(board.photoFiles)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            const QByteArray bytes = file.readAll();
            benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
            target.write(bytes);
        }
        target.flush();
        ::fsync(target.handle());
    });
    QFile::remove(out);
    return seconds;
}

double copyPhotos(Board &board)
{
    const QString out = board.dir.filePath(QStringLiteral("copy.bin"));
    const double seconds = secondsOf([&] {
        QFile target(out);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QString &path : std::as_const(board.photoFiles)) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            target.write(file.readAll());
        }
        target.flush();
        ::fsync(target.handle());
    });
    QFile::remove(out);
    return seconds;
}

double copyContainer(Board &board)
{
    ensureSaved(board);
    const QString out = board.dir.filePath(QStringLiteral("copy.vesk"));
    const double seconds = secondsOf([&] {
        QFile source(board.savedProject);
        QFile target(out);
        source.open(QIODevice::ReadOnly);
        target.open(QIODevice::WriteOnly | QIODevice::Truncate);
        QByteArray chunk;
        while (!(chunk = source.read(8 << 20)).isEmpty())
            target.write(chunk);
        target.flush();
        ::fsync(target.handle());
    });
    QFile::remove(out);
    return seconds;
}

double decodeOneThread(Board &board)
{
    return secondsOf([&] {
        for (const QString &path : std::as_const(board.photoFiles))
            benchmark::DoNotOptimize(PictureReader::decodeStill(path, QString()));
    });
}

// Runs the timed loop by hand and reports the best time against the baseline.
void measure(
    benchmark::State &state, const Board &board, double baselineSeconds, const std::function<double()> &timedRun)
{
    PeakMemory::reset();
    double best = 0;
    double written = 0;
    double processor = 0;
    for (auto _ : state) {
        const double before = writtenBytes();
        const std::clock_t processorBefore = std::clock();
        const double seconds = timedRun();
        processor = double(std::clock() - processorBefore) / CLOCKS_PER_SEC;
        written = writtenBytes() - before;
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.counters["baseline_ms"] = baselineSeconds * 1000.0;
    state.counters["ratio"] = best / baselineSeconds;
    state.counters["written_MB"] = written / (1 << 20);
    state.counters["all_threads_cpu_s"] = processor;
    state.counters["peak_MB"] = PeakMemory::peakMegabytes();
    if (board.bytes > 0)
        state.SetBytesProcessed(state.iterations() * board.bytes);
    state.SetLabel("vs baseline: x" + std::to_string(best / baselineSeconds));
}

double saveFirstOnce(Board &board)
{
    auto core = std::make_unique<Vesk>();
    const QString path = board.newProjectPath();
    // A board that was never saved: every picture is read and stored.
    for (ImageItem *image : std::as_const(board.images))
        image->setAssetHash(QString());
    if (!core->createProject(path))
        qFatal("create failed");
    const double seconds = secondsOf([&] {
        if (!core->saveProject(&board.scene))
            qFatal("save failed");
    });
    core.reset();
    QFile::remove(path);
    return seconds;
}

double saveAgainOnce(Board &board, bool change)
{
    ensureSaved(board);
    if (change)
        board.note->fillFromHtml(QStringLiteral("<p>Changed <b>%1</b> times.</p>").arg(++board.edits));
    return secondsOf([&] {
        if (!board.core->saveProject(&board.scene))
            qFatal("save failed");
    });
}

double openOnce(Board &board, Vesk &core, CanvasScene &scene)
{
    ensureSaved(board);
    return secondsOf([&] {
        if (!core.openProject(board.savedProject))
            qFatal("open failed");
        // The board is open once its pictures are in.
        while (scene.pendingPictures()->waiting() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    });
}

void saveFirst(benchmark::State &state, Board &board, const std::string &baselineName)
{
    const double floor = baseline(baselineName, [&] { return readHashWrite(board); });
    measure(state, board, floor, [&] { return saveFirstOnce(board); });
}

void saveAgain(benchmark::State &state, Board &board, bool change)
{
    const double floor = baseline("copy " + std::to_string(quintptr(&board)), [&] { return copyContainer(board); });
    measure(state, board, floor, [&] { return saveAgainOnce(board, change); });
}

void open(benchmark::State &state, Board &board, const std::function<double()> &floorRun, const std::string &name)
{
    const double floor = baseline(name, floorRun);
    CanvasScene scene;
    Vesk core;
    core.setScene(&scene);
    measure(state, board, floor, [&] { return openOnce(board, core, scene); });
    state.counters["items"] = double(scene.items().size());
}

void BM_ReadHashWrite(benchmark::State &state)
{
    Board &board = photoBoard();
    measure(state, board, baseline("read hash write", [&] { return readHashWrite(board); }),
        [&] { return readHashWrite(board); });
}
void BM_CopyContainer(benchmark::State &state)
{
    Board &board = photoBoard();
    measure(state, board, baseline("copy " + std::to_string(quintptr(&board)), [&] { return copyContainer(board); }),
        [&] { return copyContainer(board); });
}
void BM_DecodeOneThread(benchmark::State &state)
{
    Board &board = photoBoard();
    measure(state, board, baseline("decode", [&] { return decodeOneThread(board); }),
        [&] { return decodeOneThread(board); });
}
void BM_CopyManyPhotos(benchmark::State &state)
{
    Board &board = manyPhotoBoard();
    measure(state, board, baseline("copy many", [&] { return copyPhotos(board); }), [&] { return copyPhotos(board); });
}
void BM_SaveManyPhotosFirst(benchmark::State &state)
{
    Board &board = manyPhotoBoard();
    const double floor = baseline("copy many", [&] { return copyPhotos(board); });
    measure(state, board, floor, [&] { return saveFirstOnce(board); });
}
// Adds one photo the board has not held yet, as the user pastes one.
void addManyPhoto(Board &board)
{
    QFile source(board.photoFiles.first());
    source.open(QIODevice::ReadOnly);
    QByteArray bytes = source.readAll();
    const int index = int(board.photoFiles.size());
    bytes += "added " + QByteArray::number(index);
    const QString path = board.dir.filePath(QStringLiteral("camera_%1.jpg").arg(index));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
    board.photoFiles.append(path);
    auto *image = new ImageItem(path, QString());
    board.scene.addItem(image);
    image->setPos((index % 50) * 400.0, (index / 50) * 300.0);
    board.images.append(image);
}
void BM_SaveManyPhotosUnchanged(benchmark::State &state)
{
    Board &board = manyPhotoBoard();
    const double floor = baseline("copy " + std::to_string(quintptr(&board)), [&] { return copyContainer(board); });
    measure(state, board, floor, [&] { return saveAgainOnce(board, false); });
}
void BM_SaveManyPhotosOneAdded(benchmark::State &state)
{
    Board &board = manyPhotoBoard();
    const double floor = baseline("copy " + std::to_string(quintptr(&board)), [&] { return copyContainer(board); });
    measure(state, board, floor, [&] {
        ensureSaved(board);
        addManyPhoto(board);
        return secondsOf([&] {
            if (!board.core->saveProject(&board.scene))
                qFatal("save failed");
        });
    });
}
double hashPhotos(const Board &board, Sha256::Engine engine)
{
    std::vector<QByteArray> contents;
    for (const QString &path : std::as_const(board.photoFiles)) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        contents.push_back(file.readAll());
    }
    return secondsOf([&] {
        for (const QByteArray &bytes : contents)
            benchmark::DoNotOptimize(Sha256::hash(bytes, engine));
    });
}
void BM_HashManyPhotos(benchmark::State &state)
{
    Board &board = manyPhotoBoard();
    const double floor = baseline("hash many", [&] { return hashPhotos(board, Sha256::Engine::Portable); });
    measure(state, board, floor, [&] { return hashPhotos(board, Sha256::bestEngine()); });
}
void BM_SavePhotosFirst(benchmark::State &state) { saveFirst(state, photoBoard(), "read hash write"); }
void BM_SavePhotosUnchanged(benchmark::State &state) { saveAgain(state, photoBoard(), false); }
void BM_SavePhotosOneChange(benchmark::State &state) { saveAgain(state, photoBoard(), true); }
void BM_OpenPhotos(benchmark::State &state)
{
    Board &board = photoBoard();
    open(
        state, board, [&] { return decodeOneThread(board); }, "decode");
}
void BM_SaveNotesFirst(benchmark::State &state)
{
    Board &board = noteBoard();
    const double floor = baseline("copy " + std::to_string(quintptr(&board)), [&] { return copyContainer(board); });
    measure(state, board, floor, [&] { return saveFirstOnce(board); });
}
void BM_SaveNotesOneChange(benchmark::State &state) { saveAgain(state, noteBoard(), true); }
void BM_OpenNotes(benchmark::State &state)
{
    Board &board = noteBoard();
    open(
        state, board, [&] { return copyContainer(board); }, "copy " + std::to_string(quintptr(&board)));
}

} // namespace

int main(int argc, char **argv)
{
    BenchMain::takeIntFlags(argc, argv,
        { { "--photos=", &g_photos, 1 }, { "--photo_mb=", &g_photoMegabytes, 0 }, { "--notes=", &g_notes, 1 },
            { "--many_photos=", &g_manyPhotos, 1 }, { "--many_photo_px=", &g_manyPhotoWidth, 0 } });

    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));

    for (auto *benchmark : {
             benchmark::RegisterBenchmark("BM_ReadHashWrite", BM_ReadHashWrite),
             benchmark::RegisterBenchmark("BM_SavePhotosFirst", BM_SavePhotosFirst),
             benchmark::RegisterBenchmark("BM_CopyContainer", BM_CopyContainer),
             benchmark::RegisterBenchmark("BM_SavePhotosUnchanged", BM_SavePhotosUnchanged),
             benchmark::RegisterBenchmark("BM_SavePhotosOneChange", BM_SavePhotosOneChange),
             benchmark::RegisterBenchmark("BM_DecodeOneThread", BM_DecodeOneThread),
             benchmark::RegisterBenchmark("BM_OpenPhotos", BM_OpenPhotos),
             benchmark::RegisterBenchmark("BM_SaveNotesFirst", BM_SaveNotesFirst),
             benchmark::RegisterBenchmark("BM_SaveNotesOneChange", BM_SaveNotesOneChange),
             benchmark::RegisterBenchmark("BM_OpenNotes", BM_OpenNotes),
             benchmark::RegisterBenchmark("BM_CopyManyPhotos", BM_CopyManyPhotos),
             benchmark::RegisterBenchmark("BM_SaveManyPhotosFirst", BM_SaveManyPhotosFirst),
             benchmark::RegisterBenchmark("BM_SaveManyPhotosUnchanged", BM_SaveManyPhotosUnchanged),
             benchmark::RegisterBenchmark("BM_SaveManyPhotosOneAdded", BM_SaveManyPhotosOneAdded),
             benchmark::RegisterBenchmark("BM_HashManyPhotos", BM_HashManyPhotos),
         })
        benchmark->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

    return BenchMain::runBenchmarks(argc, argv);
}
