// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/ReadLane.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <memory>

// A read that never returns holds its own thread and nobody else: whoever
// waits for a lane's reads gives up once they stop ending, and a lane that
// goes does not wait for them.
class TestReadLane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Reads that keep ending are all waited for, however long they take
    // together; reads that stop ending are given up on after the stall, and
    // end by themselves once their file answers.
    void aBatchWaitsWhileReadsEndAndNotOnceTheyStop()
    {
        ReadLane lane(1);
        auto ran = std::make_shared<std::atomic<int>>(0);
        // Eight reads of 300 ms each, one after another: 2.4 s in all, well
        // above the stall of a second that no single read comes near.
        QVERIFY(lane.readEach(
            8,
            [ran](int) {
                QThread::msleep(300);
                ++*ran;
            },
            1000));
        QCOMPARE(ran->load(), 8);

        // One read never answers: the batch gives up, the others ran.
        auto gate = std::make_shared<QSemaphore>();
        auto ended = std::make_shared<std::atomic<int>>(0);
        const std::shared_ptr<void> opens(nullptr, [gate](void *) { gate->release(); });
        ReadLane wide(2);
        QVERIFY(!wide.readEach(
            3,
            [gate, ended](int index) {
                if (index == 1)
                    gate->acquire();
                ++*ended;
            },
            200));
        QTRY_COMPARE(ended->load(), 2);
        gate->release();
        QTRY_COMPARE(ended->load(), 3);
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
