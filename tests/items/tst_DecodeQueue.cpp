// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "DecodeBudgetHold.h"
#include "MessageCapture.h"
#include "UnansweredFifo.h"

#include "items/DecodeQueue.h"
#include "items/PictureLoad.h"
#include "items/ReadLane.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// What became of jobs run on the queue's threads: how many ran, and how
// many reported a failure.
struct Outcome
{
    std::atomic<int> ran { 0 };
    std::atomic<int> failed { 0 };
};

} // namespace

class TestDecodeQueue : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString picture(const QString &name, const QSize &size)
    {
        const QString path = m_dir.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkYellow);
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    void aJobThatThrowsIsReportedAsAFailure_data()
    {
        QTest::addColumn<bool>("isRead");
        QTest::addColumn<bool>("standardException");
        QTest::newRow("decode, std::bad_alloc") << false << true;
        QTest::newRow("decode, anything else") << false << false;
        QTest::newRow("read, std::bad_alloc") << true << true;
        QTest::newRow("read, anything else") << true << false;
    }

    // A job that throws does not end the process: its failure is logged and
    // reported to whoever asked for it, its share of the budget comes back
    // and the jobs after it run.
    void aJobThatThrowsIsReportedAsAFailure()
    {
        QFETCH(bool, isRead);
        QFETCH(bool, standardException);
        DecodeQueue &queue = DecodeQueue::instance();
        Fixture::DecodeBudgetScope scope(100);
        auto outcome = std::make_shared<Outcome>();
        const auto throwing = [standardException]() {
            if (standardException)
                throw std::bad_alloc();
            throw 42;
        };
        const auto failed = [outcome]() { ++outcome->failed; };
        MessageCapture log;
        if (isRead)
            queue.read(throwing, failed);
        else
            queue.run(100, throwing, failed);
        queue.run(100, [outcome]() { ++outcome->ran; });
        QTRY_COMPARE(outcome->ran.load(), 1);
        QTRY_COMPARE(outcome->failed.load(), 1);
        QTRY_COMPARE(queue.inFlight(), qint64(0));
        QCOMPARE(log.warningCount(QStringLiteral("DecodeQueue: a job failed")), 1);
    }

    // Reads have threads of their own and take nothing of the budget: while
    // reads hang on a file that never answers, decodes go on, and so do the
    // other reads as long as a read thread is left.
    void readsThatNeverReturnHoldBackNoDecode()
    {
        DecodeQueue &queue = DecodeQueue::instance();
        Fixture::UnansweredFifo fifo(m_dir.filePath(QStringLiteral("share")));
        QVERIFY(fifo.isMade());
        auto started = std::make_shared<QSemaphore>();
        auto ended = std::make_shared<std::atomic<int>>(0);
        const QString held = fifo.path();
        const auto hang = [started, ended, held]() {
            started->release();
            // Opened the plain way, as a file on a share that stopped answering.
            QFile file(held);
            if (file.open(QIODevice::ReadOnly))
                file.readAll();
            ++*ended;
        };
        for (int i = 0; i < DecodeQueue::ReadThreads - 1; ++i)
            queue.read(hang);
        QVERIFY(started->tryAcquire(DecodeQueue::ReadThreads - 1, 10000));

        // A read thread is left: a picture file's header and decode go on.
        const QString path = picture(QStringLiteral("beside.png"), QSize(48, 36));
        QObject owner;
        QSize decoded;
        PictureLoad::ofFile(
            &owner, path, QString(), {}, [&decoded](DecodedPicture picture) { decoded = picture.image.size(); });
        QTRY_COMPARE(decoded, QSize(48, 36));

        // Every read thread hangs: decodes still go on, with the whole budget.
        queue.read(hang);
        QVERIFY(started->tryAcquire(1, 10000));
        auto decodes = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 3; ++i)
            queue.run(queue.budget(), [decodes]() { ++*decodes; });
        QTRY_COMPARE(decodes->load(), 3);
        // A read asked for now waits for a read thread, and gets one once
        // the file answers.
        auto late = std::make_shared<std::atomic<bool>>(false);
        queue.read([late]() { *late = true; });
        QTRY_VERIFY((fifo.answer(), ended->load() == DecodeQueue::ReadThreads));
        QTRY_VERIFY(late->load());
    }

    // As the application object goes, the job waiting is dropped, its
    // failure reported, and the one running is waited for; a read that
    // never returns is not; after that, jobs fail at once.
    // The second program ends while a picture's read waits for a file that
    // answered its header and then stopped answering: the end does not
    // wait for it, and when the file answers after the end began, the read
    // starts nothing on the queue that ended.
    void theApplicationEndsTheQueuesWork_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("jobs running and waiting") << "vesk_decode_exit_child";
        QTest::newRow("a picture's read stalled past its header") << "vesk_stalled_exit_child";
    }

    void theApplicationEndsTheQueuesWork()
    {
        QFETCH(QString, program);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // The bytes a decode needs are read within its share of the budget; a
    // read left behind (its file stopped answering) gives its share back at
    // once, so the budget it held serves the others meanwhile, and when its
    // bytes come at last it waits for a share anew before its decode.
    void aReadLeftBehindGivesItsShareBack()
    {
        DecodeQueue &queue = DecodeQueue::instance();
        Fixture::DecodeBudgetScope scope(1000);
        const int stallMs = queue.readStallMs();
        const auto restore = qScopeGuard([stallMs]() { DecodeQueue::instance().setReadStallMs(stallMs); });
        queue.setReadStallMs(1);
        auto gate = std::make_shared<QSemaphore>();
        const std::shared_ptr<void> opens(nullptr, [gate](void *) { gate->release(); });
        auto reading = std::make_shared<QSemaphore>();
        auto decoded = std::make_shared<QByteArray>();
        auto held = std::make_shared<std::atomic<qint64>>(-1);
        auto outcome = std::make_shared<Outcome>();
        queue.readThenDecode(
            1000,
            [gate, reading]() -> DecodeQueue::Bytes {
                // A call to the file system that does not return.
                ReadLane::Call call(QStringLiteral("gone.jpg"));
                reading->release();
                gate->acquire();
                return QByteArray("late bytes");
            },
            [decoded, held](const DecodeQueue::Bytes &bytes) {
                *held = DecodeQueue::instance().inFlight();
                *decoded = bytes.value_or(QByteArray());
            },
            [outcome]() { ++outcome->failed; });
        QVERIFY(reading->tryAcquire(1, VeskTest::TryTimeoutMs));
        // The whole budget is free again: a job that needs it all runs.
        queue.run(1000, [outcome]() { ++outcome->ran; });
        QTRY_COMPARE(outcome->ran.load(), 1);
        QTRY_COMPARE(queue.inFlight(), qint64(0));
        gate->release();
        QTRY_COMPARE(*decoded, QByteArray("late bytes"));
        QCOMPARE(held->load(), qint64(1000));
        QTRY_COMPARE(queue.inFlight(), qint64(0));
        QCOMPARE(outcome->failed.load(), 0);
    }
};

VESK_TEST_MAIN(TestDecodeQueue)
#include "tst_DecodeQueue.moc"
