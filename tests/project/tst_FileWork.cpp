// SPDX-License-Identifier: MIT
#include "StalledShare.h"
#include "TestFiles.h"
#include "UnansweredFifo.h"
#include "VeskTest.h"

#include "platform/FileSync.h"
#include "project/FileWork.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Threads started later share the namespace the share is mounted in.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

namespace {

// The bound's clock, moved by the work itself: how much time passes in
// a call or a computation is the row's, never the machine's.
std::atomic<qint64> clockMs { 0 };
std::atomic<int> waiterLooks { 0 };
qint64 testClock()
{
    if (QThread::currentThread() == qApp->thread())
        ++waiterLooks;
    return clockMs.load();
}

// Returns once the waiting GUI thread has looked at the clock a few
// times since (so it has judged the work as it stands now).
void letTheWaiterLook()
{
    const int seen = waiterLooks.load();
    QDeadlineTimer safety(120000);
    while (waiterLooks.load() < seen + 4 && !safety.hasExpired())
        QThread::msleep(2);
}

void waitUntilGivenUp(FileWork::Progress &progress)
{
    QDeadlineTimer safety(120000);
    while (!progress.isAbandoned() && !safety.hasExpired())
        QThread::msleep(2);
}

} // namespace

class TestFileWork : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { FileWork::setBound(FileWork::Bound()); }

    // Work is given up only once a call to the file system has gone the
    // bound without returning: answers that come slowly, however few bytes
    // they move, time spent computing and a commit that takes its time are
    // not silence.
    void givenUpOnlyWhenTheFileSystemStopsAnswering_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<FileWork::Outcome>("outcome");
        QTest::newRow("answers slowly, a little at a time") << "slowly" << FileWork::Outcome::Done;
        QTest::newRow("answers after long computing") << "computing" << FileWork::Outcome::Done;
        QTest::newRow("puts its result in place slowly") << "committing" << FileWork::Outcome::Done;
        QTest::newRow("stops answering") << "stops" << FileWork::Outcome::NoAnswer;
        QTest::newRow("stops answering after computing") << "computing, then stops" << FileWork::Outcome::NoAnswer;
    }

    void givenUpOnlyWhenTheFileSystemStopsAnswering()
    {
        QFETCH(QString, how);
        QFETCH(FileWork::Outcome, outcome);
        clockMs = 0;
        FileWork::setClock(&testClock);
        const auto realClock = qScopeGuard([] { FileWork::setClock(nullptr); });
        auto committed = std::make_shared<std::atomic<bool>>(false);
        auto moved = std::make_shared<std::atomic<qint64>>(0);
        FileWork::Watch watch(FileWork::Bound { 5000 });
        QString silent;
        const FileWork::Outcome got = FileWork::run(
            [how, committed, moved](FileWork::Progress &progress) {
                progress.setCurrent(QStringLiteral("the file"));
                if (how == QLatin1String("slowly")) {
                    // A minute for 12 KB: far below any rate, every call back
                    // within the bound.
                    for (int call = 0; call < 12; ++call) {
                        clockMs += 4900;
                        letTheWaiterLook();
                        progress.advance(1024);
                    }
                } else if (how.startsWith(QLatin1String("computing"))) {
                    progress.advance();
                    {
                        const FileWork::Computing computing(&progress);
                        clockMs += 60000;
                        letTheWaiterLook();
                    }
                    progress.advance();
                }
                if (how == QLatin1String("committing")) {
                    progress.advance();
                    progress.commit([] {
                        clockMs += 60000;
                        letTheWaiterLook();
                    });
                }
                if (how.endsWith(QLatin1String("stops"))) {
                    clockMs += 5000;
                    waitUntilGivenUp(progress);
                }
                *moved = progress.bytes();
                progress.commit([committed] { *committed = true; });
            },
            watch, &silent);
        QCOMPARE(got, outcome);
        if (outcome == FileWork::Outcome::Done) {
            QVERIFY(committed->load());
            QVERIFY(silent.isEmpty());
            QCOMPARE(watch.earlierBytes(), moved->load());
        } else {
            QCOMPARE(silent, QStringLiteral("the file"));
            QTRY_VERIFY(FileWork::pool()->activeThreadCount() == 0);
            QVERIFY(!committed->load());
        }
    }

    // On the program's own clock, work whose thread is seen running is not
    // silent, however long it goes without a word (it computes, unmarked,
    // or a busy machine holds it back); work held in a call that does not
    // return is given up.
    void onlyWorkHeldInACallIsSilent_data()
    {
        QTest::addColumn<bool>("computes");
        QTest::addColumn<FileWork::Outcome>("outcome");
        QTest::newRow("computes long past the bound, unmarked") << true << FileWork::Outcome::Done;
        QTest::newRow("held in a call past the bound") << false << FileWork::Outcome::NoAnswer;
    }

    void onlyWorkHeldInACallIsSilent()
    {
        QFETCH(bool, computes);
        QFETCH(FileWork::Outcome, outcome);
        constexpr int BoundMs = 200;
        Fixture::UnansweredFifo fifo(path(QStringLiteral("unanswered")));
        QVERIFY(fifo.isMade());
        const QString held = fifo.path();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        FileWork::Watch watch(FileWork::Bound { BoundMs });
        const FileWork::Outcome got = FileWork::run(
            [computes, held, ended](FileWork::Progress &progress) {
                progress.setCurrent(held);
                if (computes) {
                    // Six bounds on any machine, and never a call that waits.
                    QElapsedTimer spent;
                    spent.start();
                    volatile quint64 sum = 0;
                    while (spent.elapsed() < 6 * BoundMs) {
                        for (int i = 0; i < 10000; ++i)
                            sum = sum + quint64(i);
                    }
                } else {
                    QFile file(held);
                    (void)file.open(QIODevice::ReadOnly);
                }
                *ended = true;
            },
            watch);
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                fifo.answer();
                return ended->load();
            }(),
            120000);
        QTRY_VERIFY(FileWork::pool()->activeThreadCount() == 0);
        QCOMPARE(got, outcome);
    }

    // A block written to a medium that takes it slowly (a stick, a share
    // over a weak link) answers call by call, so the work goes on however
    // long the block takes; it is given up only when the medium stops
    // taking bytes. The medium is a FIFO whose reader takes the bytes at
    // 300 KB/s on the bound's clock.
    void aBlockWrittenSlowlyAnswersCallByCall_data()
    {
        QTest::addColumn<qint64>("stopsAfter");
        QTest::addColumn<FileWork::Outcome>("outcome");
        QTest::newRow("a medium that takes 300 KB/s") << qint64(-1) << FileWork::Outcome::Done;
        QTest::newRow("a medium that stops taking bytes") << qint64(1 << 20) << FileWork::Outcome::NoAnswer;
    }

    void aBlockWrittenSlowlyAnswersCallByCall()
    {
        QFETCH(qint64, stopsAfter);
        QFETCH(FileWork::Outcome, outcome);
        // As large as the blocks the container is written in.
        constexpr qint64 BlockBytes = 4 << 20;
        constexpr qint64 BytesPerSecond = 300 * 1024;
        const QByteArray fifo = QFile::encodeName(path(QStringLiteral("medium")));
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        clockMs = 0;
        FileWork::setClock(&testClock);
        const auto realClock = qScopeGuard([] { FileWork::setClock(nullptr); });
        std::atomic<bool> givenUp { false };
        std::atomic<qint64> taken { 0 };
        std::thread medium([&] {
            const int fd = ::open(fifo.constData(), O_RDONLY);
            std::vector<char> buffer(64 * 1024);
            qint64 sinceLook = 0;
            bool stopped = false;
            for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
                taken += got;
                if (givenUp)
                    continue;
                clockMs += got * 1000 / BytesPerSecond;
                sinceLook += got;
                if (sinceLook >= BytesPerSecond) {
                    sinceLook = 0;
                    letTheWaiterLook();
                }
                if (stopsAfter >= 0 && taken >= stopsAfter && !stopped) {
                    // Silent past the bound; taking bytes again once the
                    // work was given up, so that its call returns.
                    stopped = true;
                    clockMs += 5000;
                    QDeadlineTimer safety(120000);
                    while (!givenUp && !safety.hasExpired())
                        QThread::msleep(2);
                }
            }
            if (fd >= 0)
                ::close(fd);
        });
        auto written = std::make_shared<std::atomic<bool>>(false);
        FileWork::Watch watch(FileWork::Bound { 5000 });
        const FileWork::Outcome got = FileWork::run(
            [fifo, written](FileWork::Progress &progress) {
                QFile file(QFile::decodeName(fifo));
                if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                    return;
                progress.advance();
                const QByteArray block(BlockBytes, 'v');
                *written = FileSync::writeAll(file, block.constData(), block.size(), nullptr,
                    [&progress](qint64 bytes) { progress.advance(bytes); });
            },
            watch);
        givenUp = true;
        medium.join();
        QTRY_VERIFY(FileWork::pool()->activeThreadCount() == 0);
        QCOMPARE(got, outcome);
        QCOMPARE(taken.load(), BlockBytes);
        QVERIFY(written->load());
        if (outcome == FileWork::Outcome::Done)
            QVERIFY(clockMs.load() > 10000);
    }

    // While the work puts its result in place, the GUI thread waiting for it
    // neither gives it up (it is reported as done) nor waits on it with its
    // event loop stopped: events keep coming through the commit.
    void theWindowAnswersThroughACommit()
    {
        clockMs = 0;
        FileWork::setClock(&testClock);
        const auto realClock = qScopeGuard([] { FileWork::setClock(nullptr); });
        auto handled = std::make_shared<std::atomic<int>>(0);
        QTimer events;
        connect(&events, &QTimer::timeout, this, [handled] { ++*handled; });
        events.start(1);
        auto eventsDuringCommit = std::make_shared<std::atomic<int>>(0);
        FileWork::Watch watch(FileWork::Bound { 1000 });
        const FileWork::Outcome outcome = FileWork::run(
            [handled, eventsDuringCommit](FileWork::Progress &progress) {
                progress.commit([&] {
                    // Held long past the bound, until the GUI thread has
                    // handled events meanwhile.
                    clockMs += 3000;
                    letTheWaiterLook();
                    const int before = handled->load();
                    QDeadlineTimer safety(120000);
                    while (handled->load() < before + 5 && !safety.hasExpired())
                        QThread::msleep(2);
                    *eventsDuringCommit = handled->load() - before;
                });
            },
            watch);
        QCOMPARE(outcome, FileWork::Outcome::Done);
        QVERIFY(eventsDuringCommit->load() >= 5);
    }

    // The GUI thread waits for one work at a time: a run asked for from
    // inside a wait (an action taken meanwhile) is refused unrun, not
    // waited for inside the wait.
    void aRunInsideAWaitIsRefused()
    {
        auto inner = std::make_shared<std::atomic<bool>>(false);
        auto release = std::make_shared<QSemaphore>();
        FileWork::Outcome nested = FileWork::Outcome::Done;
        bool waitingSeen = false;
        QTimer::singleShot(0, this, [&, inner, release] {
            waitingSeen = FileWork::isWaiting();
            nested = FileWork::run([inner](FileWork::Progress &) { *inner = true; });
            release->release();
        });
        QVERIFY(!FileWork::isWaiting());
        const FileWork::Outcome outcome = FileWork::run([release](FileWork::Progress &) { release->acquire(); });
        QCOMPARE(outcome, FileWork::Outcome::Done);
        QVERIFY(waitingSeen);
        QCOMPARE(nested, FileWork::Outcome::Busy);
        QVERIFY(!inner->load());
        QVERIFY(!FileWork::isWaiting());
        // Once the wait is over, runs are taken again.
        QCOMPARE(FileWork::run([inner](FileWork::Progress &) { *inner = true; }), FileWork::Outcome::Done);
        QVERIFY(inner->load());
    }

    // The user may cancel a wait, until the work puts its result in place.
    void aWaitCanBeCancelled()
    {
        auto committed = std::make_shared<std::atomic<bool>>(false);
        auto returned = std::make_shared<QSemaphore>();
        QTimer::singleShot(0, this, [] { FileWork::cancelWaiting(); });
        const FileWork::Outcome outcome = FileWork::run([committed, returned](FileWork::Progress &progress) {
            waitUntilGivenUp(progress);
            progress.commit([committed] { *committed = true; });
            returned->release();
        });
        QCOMPARE(outcome, FileWork::Outcome::Cancelled);
        QVERIFY(returned->tryAcquire(1, 120000));
        QVERIFY(!committed->load());
    }

    // Runs whose files never answer hold threads of one shared pool, never
    // more than it has: those that find none free are given up as well.
    void threadsHeldByFilesThatDoNotAnswerAreBounded()
    {
        const auto threads = [] {
            return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
        };
        QTRY_VERIFY(FileWork::pool()->activeThreadCount() == 0);
        const qsizetype before = threads();
        // Every look of the waiter takes a third of the bound.
        clockMs = 0;
        FileWork::setClock([] {
            if (QThread::currentThread() == qApp->thread())
                clockMs += 100;
            return clockMs.load();
        });
        const auto realClock = qScopeGuard([] { FileWork::setClock(nullptr); });
        auto held = std::make_shared<QSemaphore>();
        auto ran = std::make_shared<std::atomic<int>>(0);
        const int runs = 3 * FileWork::MaxThreads;
        FileWork::Watch watch(FileWork::Bound { 300 });
        for (int i = 0; i < runs; ++i) {
            const FileWork::Outcome outcome = FileWork::run(
                [held, ran](FileWork::Progress &) {
                    ++*ran;
                    held->acquire();
                },
                watch);
            QCOMPARE(outcome, FileWork::Outcome::NoAnswer);
        }
        QVERIFY(FileWork::pool()->activeThreadCount() <= FileWork::MaxThreads);
        QVERIFY2(threads() - before <= FileWork::MaxThreads + 2, qPrintable(QString::number(threads() - before)));
        held->release(runs);
        QTRY_VERIFY(FileWork::pool()->activeThreadCount() == 0);
        // Those given up before a thread took them never ran.
        QVERIFY2(ran->load() <= FileWork::MaxThreads, qPrintable(QString::number(ran->load())));
    }

    // The wait runs the event loop: what the GUI thread has queued runs
    // while the work goes on (here the work waits for it).
    void theEventLoopRunsWhileTheWorkGoesOn()
    {
        auto go = std::make_shared<QSemaphore>();
        QTimer::singleShot(0, qApp, [go] { go->release(); });
        auto ran = std::make_shared<std::atomic<bool>>(false);
        const FileWork::Outcome outcome = FileWork::run([go, ran](FileWork::Progress &progress) {
            go->acquire();
            progress.commit([&ran] { *ran = true; });
        });
        QCOMPARE(outcome, FileWork::Outcome::Done);
        QVERIFY(ran->load());
    }

    // Work on a file that does not answer is given up within the bound; when
    // the file answers after all, the work commits nothing.
    void workOnAFileThatDoesNotAnswerIsGivenUp()
    {
        const QString backing = path(QStringLiteral("backing"));
        const QString share = path(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(share));
        QVERIFY(Fixture::writeFile(backing + QStringLiteral("/board.vesk"), QByteArray(100, 'x')));
        Fixture::StalledShare stalled(backing, share);
        if (!stalled.isMounted())
            QSKIP("A file system of the test's own cannot be mounted here (root and /dev/fuse needed)");
        FileWork::setBound(FileWork::Bound { 500 });

        stalled.hold();
        auto committed = std::make_shared<std::atomic<bool>>(false);
        auto returned = std::make_shared<std::atomic<bool>>(false);
        const QString file = share + QStringLiteral("/board.vesk");
        QString silent;
        FileWork::Watch watch;
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, this, [&] { ticks += stalled.isHeld() ? 1 : 0; });
        tick.start(10);
        const FileWork::Outcome outcome = FileWork::run(
            [file, committed, returned](FileWork::Progress &progress) {
                progress.setCurrent(file);
                QFile read(file);
                read.open(QIODevice::ReadOnly);
                const QByteArray bytes = read.readAll();
                progress.commit([&committed] { *committed = true; });
                *returned = true;
            },
            watch, &silent);
        QCOMPARE(outcome, FileWork::Outcome::NoAnswer);
        QCOMPARE(silent, file);
        QVERIFY(ticks > 0);

        stalled.answer();
        QTRY_VERIFY(returned->load());
        QVERIFY(!committed->load());
    }
};

VESK_TEST_MAIN(TestFileWork)
#include "tst_FileWork.moc"
