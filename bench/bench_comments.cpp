// SPDX-License-Identifier: MIT
// Comment threads in the main window, with the comment sidebar wired as the
// program wires it (bubbles on the board, the sidebar refilled after the
// change):
//
//   BM_LoadComments/N        loading a board of N comments (threads of 10: a
//                            root, five replies and four replies to those)
//                            from its log, until the sidebar lists them;
//                            2,000 comments (200 threads) at the largest
//   BM_DeleteThread/N        deleting a thread of N replies from the
//                            sidebar's menu (no undo), until the bubble is
//                            gone and the sidebar refilled; 500 at the largest
//   BM_DeleteThreadUndoably/N  the same from the bubble's menu, which keeps
//                            the thread for undo
//   BM_KeyWithThreadsOffScreen/N  a key command (the look switched, Alt+1 and
//                            Alt+2, with the frames they paint) on a board of
//                            N one-comment threads, all but a few of them far
//                            from the view; 100,000 at the largest: the time
//                            should not depend on the threads nobody sees
//                            (its ratio, per thread, is then about 0.1)
//
// Each benchmark first measures the same work at a tenth of the size, in the
// same run, and reports ratio: the time per comment at N over the time per
// comment of that baseline. Linear work gives about 1; work that grows with
// the square of the size gives about 10.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_comments.

#include "BenchMain.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "comments/AddCommentOperation.h"
#include "comments/CommentManager.h"
#include "project/ArchiveManager.h"
#include "settings/IdentityManager.h"
#include "ui/CommentSidebar.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

namespace {

const QString DeviceId = QStringLiteral("VESK-BENC-HCOM-MENT");

QString commentId(int thread, int i)
{
    return QStringLiteral("{%1-0000-0000-0000-%2}")
        .arg(thread, 8, 10, QLatin1Char('0'))
        .arg(i, 12, 10, QLatin1Char('0'));
}

AddCommentOperation commentRecord(const QString &id, const QString &parentId, qint64 timestamp)
{
    AddCommentOperation add;
    add.commentId = id;
    add.parentId = parentId;
    add.targetId = QStringLiteral("BOARD");
    add.content = QStringLiteral("A remark on the reference, as boards hold them: light from the left.");
    add.userId = QStringLiteral("author");
    add.username = QStringLiteral("Ann Example");
    add.timestamp = timestamp;
    add.position = QPointF((timestamp % 40) * 120.0, (timestamp / 40 % 40) * 120.0);
    return add;
}

// A folder project whose log holds `threads` threads of ten comments.
struct CommentProject
{
    QTemporaryDir dir;
    QString folder;
    int comments = 0;

    explicit CommentProject(int threads)
    {
        folder = dir.filePath(QStringLiteral("board"));
        ArchiveManager(folder).createProject(DeviceId);
        QByteArray lines;
        int sequence = 0;
        for (int t = 0; t < threads; ++t) {
            const QString root = commentId(t, 0);
            for (int i = 0; i < 10; ++i) {
                // Replies 1-5 answer the root, 6-9 answer replies 1-4.
                const QString parent = i == 0 ? QString() : (i <= 5 ? root : commentId(t, i - 5));
                AddCommentOperation add = commentRecord(commentId(t, i), parent, t);
                add.sequence = ++sequence;
                lines += add.toLogLine().toUtf8() + '\n';
            }
        }
        QFile log(folder + QStringLiteral("/operations.log"));
        log.open(QIODevice::WriteOnly | QIODevice::Truncate);
        log.write(lines);
        comments = 10 * threads;
    }
};

const CommentProject &projectOf(int comments)
{
    static std::map<int, std::unique_ptr<CommentProject>> made;
    auto &project = made[comments];
    if (!project)
        project = std::make_unique<CommentProject>(comments / 10);
    return *project;
}

// The one window of the run (its undo stack is the process's).
MainWindow &window()
{
    static MainWindow *made = [] {
        auto *created = new MainWindow();
        created->resize(1280, 720);
        return created;
    }();
    return *made;
}

// Lets the window finish what it left for the event loop: the bubbles it
// let go, and the sidebar's refill.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, after one to warm up.
double bestOf(int runs, const std::function<double()> &run)
{
    run();
    double best = run();
    for (int i = 1; i < runs; ++i)
        best = std::min(best, run());
    return best;
}

// Runs the timed loop by hand and reports the ratio against the baseline.
void measureAgainstBaseline(
    benchmark::State &state, int size, int baselineSize, const std::function<double(int)> &timedRunOfSize)
{
    const double baseline = bestOf(3, [&] { return timedRunOfSize(baselineSize); });
    double best = 0;
    for (auto _ : state) {
        const double seconds = timedRunOfSize(size);
        state.SetIterationTime(seconds);
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    const double ratio = (best / size) / (baseline / baselineSize);
    state.counters["baseline_ms"] = baseline * 1000.0;
    state.counters["ratio"] = ratio;
    state.SetLabel("per comment vs " + std::to_string(baselineSize) + ": x" + std::to_string(ratio));
}

double loadOnce(int comments)
{
    const CommentProject &project = projectOf(comments);
    MainWindow &win = window();
    CanvasScene *scene = win.scene();
    const double seconds = secondsOf([&] {
        ArchiveManager archive(project.folder);
        if (!archive.loadScene(scene))
            qFatal("load failed");
        settle();
    });
    if (win.commentSidebar()->tree()->topLevelItemCount() != comments / 10)
        qFatal("the sidebar was not refilled");
    return seconds;
}

void BM_LoadComments(benchmark::State &state)
{
    const int comments = int(state.range(0));
    measureAgainstBaseline(state, comments, comments / 10, loadOnce);
}
BENCHMARK(BM_LoadComments)->Arg(2000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// A board of 20 other threads and one thread of `replies` replies (half to
// the root, half to the first of those), then the deletion, timed.
double deleteOnce(int replies, bool undoably)
{
    MainWindow &win = window();
    CanvasScene *scene = win.scene();
    QUndoStack *stack = globalUndoStack();
    stack->clear();
    scene->clearBoard();
    scene->commentManager()->clear();
    scene->resetSelectionGizmo();
    for (int t = 1; t <= 20; ++t)
        commentRecord(commentId(t, 0), QString(), t).apply(scene);
    const QString root = commentId(0, 0);
    commentRecord(root, QString(), 0).apply(scene);
    for (int i = 1; i <= replies; ++i)
        commentRecord(commentId(0, i), i <= replies / 2 ? root : commentId(0, 1), i).apply(scene);
    settle();

    const double seconds = secondsOf([&] {
        if (undoably)
            scene->deleteCommentThread(root);
        else
            win.onCommentDeleteRequested(root);
        settle();
    });
    if (scene->commentManager()->comment(root) || win.commentSidebar()->tree()->topLevelItemCount() != 20)
        qFatal("the thread was not deleted");
    return seconds;
}

void BM_DeleteThread(benchmark::State &state)
{
    const int replies = int(state.range(0));
    measureAgainstBaseline(state, replies, replies / 10, [](int size) { return deleteOnce(size, false); });
}
BENCHMARK(BM_DeleteThread)->Arg(500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_DeleteThreadUndoably(benchmark::State &state)
{
    const int replies = int(state.range(0));
    measureAgainstBaseline(state, replies, replies / 10, [](int size) { return deleteOnce(size, true); });
}
BENCHMARK(BM_DeleteThreadUndoably)->Arg(500)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A board of `threads` one-comment threads, a few by the view and the rest
// far away, then the look switched back and forth by its keys, with the
// frames that paints, timed.
double keyOnce(int threads)
{
    MainWindow &win = window();
    CanvasScene *scene = win.scene();
    static int loaded = -1;
    if (loaded != threads) {
        // Read from a log, as a board opens.
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("board"));
        ArchiveManager(folder).createProject(DeviceId);
        QByteArray lines;
        for (int t = 0; t < threads; ++t) {
            AddCommentOperation add = commentRecord(commentId(t, 0), QString(), t);
            add.position = t < 5 ? QPointF(t * 60.0, 0) : QPointF(100000.0 + (t % 400) * 90.0, (t / 400) * 90.0);
            add.sequence = t + 1;
            lines += add.toLogLine().toUtf8() + '\n';
        }
        QFile log(folder + QStringLiteral("/operations.log"));
        log.open(QIODevice::WriteOnly | QIODevice::Truncate);
        log.write(lines);
        log.close();
        ArchiveManager archive(folder);
        if (!archive.loadScene(scene))
            qFatal("load failed");
        // A profile with a name: no welcome over the window.
        IdentityManager::instance()->setUsername(QStringLiteral("Ann Example"));
        win.show();
        win.view()->centerOn(QPointF(120, 0));
        settle();
        loaded = threads;
    }
    const auto key = [&win](Qt::Key which) {
        QKeyEvent press(QEvent::KeyPress, which, Qt::AltModifier);
        QCoreApplication::sendEvent(&win, &press);
        win.view()->viewport()->repaint();
        QCoreApplication::processEvents();
    };
    return secondsOf([&] {
        key(Qt::Key_1);
        key(Qt::Key_2);
    });
}

void BM_KeyWithThreadsOffScreen(benchmark::State &state)
{
    const int threads = int(state.range(0));
    // Per thread, so a key that does not depend on them gives about 0.1.
    measureAgainstBaseline(state, threads, threads / 10, keyOnce);
}
BENCHMARK(BM_KeyWithThreadsOffScreen)->Arg(100000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    BenchMain::preferOffscreen();
    BenchMain::quietDebugOutput();
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    BenchMain::keepOffCredentialStore();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vesk"));
    BenchMain::writeOwnIdentity();
    const int result = BenchMain::runBenchmarks(argc, argv);
    delete &window();
    return result;
}
