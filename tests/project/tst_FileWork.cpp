// SPDX-License-Identifier: MIT
#include "StalledShare.h"
#include "TestFiles.h"
#include "VeskTest.h"

#include "project/FileWork.h"

#include <QFile>
#include <QSemaphore>
#include <QTimer>

#include <atomic>

// Threads started later share the namespace the share is mounted in.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

class TestFileWork : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString path(const QString &name) const { return m_dir->filePath(name); }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { FileWork::setBound(FileWork::Bound()); }

    // One bound for the whole work: no progress for the stall time, or,
    // past the grace, less than the rate on average.
    void bound_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("sinceProgressMs");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("past");
        const qint64 mib = 1 << 20;
        QTest::newRow("just started") << qint64(0) << qint64(0) << qint64(0) << false;
        QTest::newRow("silent for less than the stall") << qint64(4999) << qint64(4999) << qint64(0) << false;
        QTest::newRow("silent for the stall") << qint64(5000) << qint64(5000) << qint64(0) << true;
        QTest::newRow("within the grace, little moved") << qint64(5000) << qint64(10) << mib / 10 << false;
        // A share that answers a little every few seconds: each answer comes
        // before the stall time, but the whole work falls behind the rate.
        QTest::newRow("answers now and then, past the grace") << qint64(20000) << qint64(4900) << mib << true;
        QTest::newRow("a large save at the rate") << qint64(60000) << qint64(10) << 55 * mib << false;
        QTest::newRow("a large save behind the rate") << qint64(60000) << qint64(10) << 54 * mib << true;
    }

    void bound()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, sinceProgressMs);
        QFETCH(qint64, bytes);
        QFETCH(bool, past);
        QCOMPARE(FileWork::isPast(FileWork::Bound(), elapsedMs, sinceProgressMs, bytes), past);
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
        FileWork::Bound bound;
        bound.stallMs = 500;
        FileWork::setBound(bound);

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
