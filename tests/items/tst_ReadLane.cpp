// SPDX-License-Identifier: MIT
#include "MessageCapture.h"
#include "StalledShare.h"
#include "VeskTest.h"

#include "items/ReadLane.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>

// The share below is mounted where nothing outside this test sees it.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

// A read that never returns holds its own thread and nobody else: whoever
// waits for a lane's reads gives up once they stop ending, and a lane that
// goes does not wait for them.
class TestReadLane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Reads whose calls keep returning are all waited for, however long
    // they take together, and however long they compute between calls; a
    // call that stops returning is given up on after the stall, naming its
    // file, and its read ends by itself once the file answers. The stall is
    // measured on the test's clock, which moves only when the test moves
    // it, for the lane as for the batch.
    void aBatchWaitsWhileReadsEndAndNotOnceTheyStop()
    {
        auto clock = std::make_shared<std::atomic<qint64>>(0);
        constexpr int StallMs = 1000;
        {
            ReadLane lane(1);
            lane.setClock([clock]() { return clock->load(); });
            lane.setJudgedByCalls(true);
            auto gates = std::make_shared<QSemaphore>();
            auto started = std::make_shared<std::atomic<int>>(0);
            auto ran = std::make_shared<std::atomic<int>>(0);
            auto answered = std::make_shared<std::atomic<int>>(0);
            auto result = std::make_shared<std::atomic<int>>(-1);
            std::unique_ptr<QThread> waiter(QThread::create([&lane, gates, started, ran, answered, result]() {
                *result = lane.readEach(
                    8,
                    [gates, started, ran, answered](int) {
                        // A slow call, then longer computing.
                        {
                            ReadLane::Call call(QStringLiteral("slow.jpg"));
                            ++*started;
                            gates->acquire();
                        }
                        ++*answered;
                        gates->acquire();
                        ++*ran;
                    },
                    StallMs);
            }));
            waiter->start();
            // Whatever fails, the waiter ends before it goes.
            const auto ends = qScopeGuard([&]() {
                gates->release(16);
                waiter->wait();
            });
            // Each read's call returns 400 ms after it began (below the
            // lane's own stall), then it computes for 2 s (above the
            // batch's): 19.2 s in all. Only one read runs at a time.
            for (int read = 1; read <= 8; ++read) {
                QTRY_COMPARE(started->load(), read);
                *clock += 400;
                gates->release();
                QTRY_COMPARE(answered->load(), read);
                *clock += 2 * StallMs;
                QVERIFY(!QTest::qWaitFor([&]() { return ran->load() == read; }, 50));
                QCOMPARE(started->load(), read);
                gates->release();
                QTRY_COMPARE(ran->load(), read);
                if (read < 8)
                    QCOMPARE(result->load(), -1);
            }
            QVERIFY(waiter->wait(VeskTest::TryTimeoutMs));
            QCOMPARE(result->load(), 1);
        }

        // One read never answers: the batch gives up once the stall has
        // passed since the last read ended, not before; the others ran.
        auto gate = std::make_shared<QSemaphore>();
        auto ended = std::make_shared<std::atomic<int>>(0);
        ReadLane wide(2);
        wide.setClock([clock]() { return clock->load(); });
        wide.setJudgedByCalls(true);
        // The lane's own stall is the batch's here: the call is left behind
        // as the batch gives up.
        wide.setStallMs(StallMs);
        auto result = std::make_shared<std::atomic<int>>(-1);
        auto silent = std::make_shared<QString>();
        auto calling = std::make_shared<std::atomic<bool>>(false);
        std::unique_ptr<QThread> waiter(QThread::create([&wide, gate, ended, result, silent, calling]() {
            QString file;
            *result = wide.readEach(
                3,
                [gate, ended, calling](int index) {
                    if (index == 1) {
                        ReadLane::Call call(QStringLiteral("/share/gone.jpg"));
                        *calling = true;
                        gate->acquire();
                    }
                    ++*ended;
                },
                StallMs, &file);
            *silent = file;
        }));
        waiter->start();
        const auto ends = qScopeGuard([&]() {
            gate->release();
            waiter->wait();
        });
        QTRY_COMPARE(ended->load(), 2);
        QTRY_VERIFY(calling->load());
        *clock += StallMs - 1;
        QVERIFY(!waiter->wait(100));
        QCOMPARE(result->load(), -1);
        *clock += 1;
        QVERIFY(waiter->wait(VeskTest::TryTimeoutMs));
        QCOMPARE(result->load(), 0);
        QCOMPARE(*silent, QStringLiteral("/share/gone.jpg"));
        gate->release();
        QTRY_COMPARE(ended->load(), 3);
    }

    // A read whose call does not return within the lane's stall time is
    // left behind: the reads after it go on although every place of the
    // lane was taken, and it still ends as a read does once its file
    // answers. Reads computing in their places, however long, are not. The
    // stall is measured on the test's clock only.
    void aReadThatStallsIsLeftBehindAndTheOthersGoOn()
    {
        auto clock = std::make_shared<std::atomic<qint64>>(0);
        ReadLane lane(2);
        lane.setClock([clock]() { return clock->load(); });
        lane.setJudgedByCalls(true);
        lane.setStallMs(10);
        auto gate = std::make_shared<QSemaphore>();
        auto stalled = std::make_shared<std::atomic<int>>(0);
        auto leftBehind = std::make_shared<std::atomic<int>>(0);
        auto ended = std::make_shared<std::atomic<int>>(0);
        auto calling = std::make_shared<std::atomic<int>>(0);
        auto computed = std::make_shared<QSemaphore>();
        const std::shared_ptr<void> opens(nullptr, [gate, computed](void *) {
            computed->release(2);
            gate->release(2);
        });
        for (int i = 0; i < 2; ++i) {
            lane.read(
                [gate, computed, stalled, ended, calling]() {
                    ++*stalled;
                    // Computing first: not a stall.
                    computed->acquire();
                    ReadLane::Call call(QStringLiteral("gone.jpg"));
                    ++*calling;
                    gate->acquire();
                    ++*ended;
                },
                {}, [leftBehind]() { ++*leftBehind; });
        }
        auto later = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 5; ++i)
            lane.read([later]() { ++*later; });
        QTRY_COMPARE(stalled->load(), 2);
        *clock += 1000;
        QVERIFY(!QTest::qWaitFor([&]() { return later->load() > 0; }, 100));
        QCOMPARE(leftBehind->load(), 0);
        computed->release(2);
        QTRY_COMPARE(calling->load(), 2);
        QVERIFY(!QTest::qWaitFor([&]() { return later->load() > 0; }, 100));
        *clock += 9;
        QVERIFY(!QTest::qWaitFor([&]() { return later->load() > 0; }, 100));
        *clock += 1;
        QTRY_COMPARE(later->load(), 5);
        QCOMPARE(leftBehind->load(), 2);
        QCOMPARE(ReadLane::leftBehind(), 2);
        QCOMPARE(ended->load(), 0);
        gate->release(2);
        QTRY_COMPARE(ended->load(), 2);
        QTRY_COMPARE(ReadLane::leftBehind(), 0);
        // A read that ends in time is never told it was left behind.
        auto told = std::make_shared<std::atomic<bool>>(false);
        auto done = std::make_shared<QSemaphore>();
        lane.setStallMs(-1);
        lane.read([done]() { done->release(); }, {}, [told]() { *told = true; });
        QVERIFY(done->tryAcquire(1, VeskTest::TryTimeoutMs));
        QVERIFY(!told->load());
    }

    // Threads left behind are bounded for the whole process: past the
    // bound, a read that stalls keeps its place, and a lane whose every
    // place is held so keeps what waits and what is asked for waiting (with
    // a warning that says why) until a read ends; then it reads them.
    void pastTheBoundStalledReadsKeepTheirPlaceAndTheRestWait()
    {
        ReadLane lane(1);
        lane.setStallMs(1);
        auto gate = std::make_shared<QSemaphore>();
        auto started = std::make_shared<std::atomic<int>>(0);
        const int stalling = ReadLane::MaxLeftBehind + 1;
        const std::shared_ptr<void> opens(nullptr, [gate, stalling](void *) { gate->release(stalling); });
        for (int i = 0; i < stalling; ++i) {
            lane.read([gate, started]() {
                ++*started;
                ReadLane::Call call(QStringLiteral("gone.jpg"));
                gate->acquire();
            });
        }
        QTRY_COMPARE(started->load(), stalling);
        QTRY_COMPARE(ReadLane::leftBehind(), ReadLane::MaxLeftBehind);

        MessageCapture log;
        auto failed = std::make_shared<std::atomic<int>>(0);
        auto ran = std::make_shared<std::atomic<int>>(0);
        lane.read([ran]() { ++*ran; }, [failed]() { ++*failed; });
        QTRY_VERIFY(log.contains(QStringLiteral("files do not answer")));
        lane.read([ran]() { ++*ran; }, [failed]() { ++*failed; });
        QVERIFY(!QTest::qWaitFor([&]() { return ran->load() + failed->load() > 0; }, 100));

        // One file answers: its thread comes free, the read that kept its
        // place is left behind in turn, and the reads that waited run.
        gate->release();
        QTRY_COMPARE(ran->load(), 2);
        QCOMPARE(failed->load(), 0);
        gate->release(stalling);
        QTRY_COMPARE(ReadLane::leftBehind(), 0);
    }

    // Files on a share that stopped answering hold every place of the lane
    // and every thread that may be left behind; reads of files on another
    // file system go on beside them all the same, in the few places kept
    // for that, which no further read for the share takes. Reads whose file
    // is not told wait as before. Once the share answers, its reads end and
    // those that waited for it are read.
    void aFileSystemThatAnswersIsReadBesideOneThatStalled()
    {
        constexpr int Shared = 100;
        Fixture::ShareOfFiles files(Shared, QStringLiteral("jpg"), QByteArrayLiteral("far"));
        QVERIFY(files.isWritten());
        if (!files.isMounted())
            QSKIP("No share of the test's own can be mounted here (root and /dev/fuse are needed)");
        const QString local = files.localPath(QStringLiteral("local.jpg"));
        {
            QFile file(local);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("near") == 4);
        }
        Fixture::StalledShare &share = files.share();
        share.hold();

        auto clock = std::make_shared<std::atomic<qint64>>(0);
        constexpr int Places = 2;
        ReadLane lane(Places);
        lane.setClock([clock]() { return clock->load(); });
        lane.setJudgedByCalls(true);
        lane.setStallMs(10);
        // Reads a file as the picture road does: each call marked.
        const auto readFile = [](const QString &path) {
            QFile file;
            file.setFileName(path);
            ReadLane::Call call(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        MessageCapture log;
        auto started = std::make_shared<std::atomic<int>>(0);
        auto far = std::make_shared<std::atomic<int>>(0);
        for (const QString &path : files.paths()) {
            lane.read(
                [readFile, path, started, far]() {
                    ++*started;
                    if (readFile(path) == "far")
                        ++*far;
                },
                {}, {}, path);
        }
        // The lane's clock moves on until the share holds every place and
        // every thread left behind.
        const int held = Places + ReadLane::MaxLeftBehind;
        QTRY_VERIFY(([&]() {
            *clock += 10;
            return ReadLane::leftBehind() == ReadLane::MaxLeftBehind && started->load() == held;
        })());
        // The reads in the lane's own places stall too: it is jammed.
        QTRY_VERIFY(([&]() {
            *clock += 10;
            return log.contains(QStringLiteral("files do not answer"));
        })());

        auto near = std::make_shared<std::atomic<int>>(0);
        auto untold = std::make_shared<std::atomic<bool>>(false);
        auto inMemory = std::make_shared<std::atomic<bool>>(false);
        lane.read([untold]() { *untold = true; });
        constexpr int Locals = ReadLane::ReservePlaces + 3;
        for (int i = 0; i < Locals; ++i) {
            lane.read(
                [readFile, local, near]() {
                    if (readFile(local) == "near")
                        ++*near;
                },
                {}, {}, local);
        }
        lane.readInMemory([inMemory]() { *inMemory = true; });
        QTRY_COMPARE(near->load(), Locals);
        QTRY_VERIFY(inMemory->load());
        // No read for the share took a place kept for the others, and the
        // read whose file is not told still waits for the share. The jam
        // was told once: the reads beside it, which ended, freed none of
        // its places.
        QCOMPARE(started->load(), held);
        QCOMPARE(far->load(), 0);
        QVERIFY(!untold->load());
        QCOMPARE(log.warningCount(QStringLiteral("ReadLane:")), 1);

        share.answer();
        QTRY_COMPARE(far->load(), Shared);
        QTRY_VERIFY(untold->load());
        QTRY_COMPARE(ReadLane::leftBehind(), 0);
    }

    // A read that throws counts as ended; its failure is reported.
    void aReadThatThrowsEndsTheBatch()
    {
        ReadLane lane(1);
        auto failed = std::make_shared<std::atomic<int>>(0);
        QTest::ignoreMessage(QtWarningMsg, "DecodeQueue: a job failed");
        QTest::ignoreMessage(QtWarningMsg, "DecodeQueue: a job failed");
        QVERIFY(lane.readEach(
            2,
            [](int index) {
                if (index == 0)
                    throw 42;
            },
            10000));
        lane.read([]() { throw 42; }, [failed]() { ++*failed; });
        QTRY_COMPARE(failed->load(), 1);
    }

    // A lane that finishes drops what waits (its failure reported), waits
    // for a stuck read only as long as it is told, and fails what comes
    // later at once; a lane that goes with a read stuck leaves it running.
    void finishingDoesNotWaitForAStuckRead()
    {
        auto gate = std::make_shared<QSemaphore>();
        auto started = std::make_shared<QSemaphore>();
        auto ended = std::make_shared<std::atomic<bool>>(false);
        const std::shared_ptr<void> opens(nullptr, [gate](void *) { gate->release(); });
        auto lane = std::make_unique<ReadLane>(1);
        // The stuck read keeps its place: the read after it waits.
        lane->setStallMs(-1);
        lane->read([gate, started, ended]() {
            started->release();
            gate->acquire();
            *ended = true;
        });
        QVERIFY(started->tryAcquire(1, 10000));
        auto dropped = std::make_shared<std::atomic<int>>(0);
        lane->read([]() {}, [dropped]() { ++*dropped; });

        QElapsedTimer waited;
        waited.start();
        QVERIFY(!lane->finish(50));
        QVERIFY(waited.elapsed() < 5000);
        QCOMPARE(dropped->load(), 1);
        lane->read([]() {}, [dropped]() { ++*dropped; });
        QCOMPARE(dropped->load(), 2);
        lane.reset();
        QVERIFY(!ended->load());
        // The read left behind ends whenever its file answers.
        gate->release();
        QTRY_VERIFY(ended->load());
    }

    // A lane whose reads have all ended leaves nothing behind when it goes,
    // although its threads may still be winding down: each lane below goes
    // the moment the last thing its reads held is released.
    void aLaneWhoseReadsEndedLeavesNoThreadBehind()
    {
        for (int round = 0; round < 50; ++round) {
            auto released = std::make_shared<QSemaphore>();
            auto threadsGone = std::make_shared<std::atomic<int>>(0);
            auto lane = std::make_unique<ReadLane>(2);
            for (int read = 0; read < 2; ++read) {
                const std::shared_ptr<void> held(nullptr, [released](void *) { released->release(); });
                lane->read([held, threadsGone]() {
                    QThread *thread = QThread::currentThread();
                    QObject::connect(
                        thread, &QObject::destroyed, thread, [threadsGone]() { ++*threadsGone; }, Qt::DirectConnection);
                });
            }
            QVERIFY(released->tryAcquire(2, 30000));
            lane.reset();
            QVERIFY2(threadsGone->load() > 0, qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }
};

VESK_TEST_MAIN(TestReadLane)
#include "tst_ReadLane.moc"
