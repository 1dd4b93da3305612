// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestFiles.h"

#include <QProcess>
#include <QRegularExpression>

#include <csignal>

#include <sys/stat.h>
#include <sys/types.h>

using Fixture::readFile;

namespace {

const QString LogName = QStringLiteral("Vesk_Crash_Log.txt");

QString childProgram() { return QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_crash_child"); }

QStringList lines(const QString &path)
{
    const QString text = QString::fromUtf8(readFile(path));
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString expectedMessage(const QString &dumpPath, const QString &logPath)
{
    return QStringLiteral("Vesk has crashed. A crash report has been saved to:\n") + dumpPath + QLatin1Char('\n')
        + logPath + QStringLiteral("\n\nPlease send this to the developer.");
}

// Processes whose parent is the given process, as "pid: argv" with NUL-split
// arguments.
QList<QPair<qint64, QStringList>> childrenOf(qint64 parent)
{
    QList<QPair<qint64, QStringList>> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
        // "pid (comm) state ppid ...": comm may hold spaces, so split after ')'.
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(1).toLongLong() != parent)
            continue;
        QStringList argv;
        for (const QByteArray &arg : readFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).split('\0'))
            argv.append(QString::fromLocal8Bit(arg));
        found.append({ pid, argv });
    }
    return found;
}

// Whether the process is gone, or sleeps waiting for input as an event loop
// with nothing to do does: blocked in poll where the system shows the call,
// otherwise at least asleep.
bool isGoneOrWaiting(qint64 pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.isEmpty())
        return true;
    const QByteArray call = readFile(QStringLiteral("/proc/%1/syscall").arg(pid)).split(' ').value(0).trimmed();
#if defined(__x86_64__)
    if (!call.isEmpty())
        return call == "7" || call == "271"; // poll, ppoll
#endif
    return stat.mid(stat.lastIndexOf(')') + 2, 1) == "S";
}

} // namespace

// Each case crashes a child program that installed the handler, in a home
// folder of this test, and reads what the handler left behind.
class TestCrashHandler : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    QString m_marker;

    QProcessEnvironment childEnvironment(const QString &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // No user-dirs.dirs there: the desktop is "$HOME/Desktop".
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Local time 5:45 ahead of UTC, to see that the file names use it.
        env.insert(QStringLiteral("TZ"), QStringLiteral("XYZ-05:45"));
        // The sanitizers must leave these signals to the handler under test.
        QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty())
            asan += QLatin1Char(':');
        asan += QStringLiteral("handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                               "allow_user_segv_handler=1");
        env.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        return env;
    }

    static bool finish(QProcess &child)
    {
        if (child.waitForFinished(60000))
            return true;
        child.kill();
        child.waitForFinished();
        return false;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        QVERIFY(QFileInfo(childProgram()).isExecutable());
        m_marker = QStringLiteral("marker-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // An earlier crash log: new reports are appended after it.
        QFile log(m_home.filePath(LogName));
        QVERIFY(log.open(QIODevice::WriteOnly));
        log.write("an earlier report\n");
    }

    void crashIsReported_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("desktop");
        QTest::newRow("null write") << QStringLiteral("null-write") << SIGSEGV << false;
        QTest::newRow("abort") << QStringLiteral("abort") << SIGABRT << false;
        QTest::newRow("stack overflow") << QStringLiteral("stack-overflow") << SIGSEGV << false;
        QTest::newRow("uncaught exception") << QStringLiteral("uncaught-exception") << SIGABRT << false;
        QTest::newRow("SIGFPE") << QStringLiteral("raise-fpe") << SIGFPE << false;
        QTest::newRow("SIGBUS") << QStringLiteral("raise-bus") << SIGBUS << false;
        QTest::newRow("SIGILL") << QStringLiteral("raise-ill") << SIGILL << false;
        QTest::newRow("null write in a thread") << QStringLiteral("null-write-in-thread") << SIGSEGV << false;
        // Only one of two simultaneous crashes is reported.
        QTest::newRow("two threads at once") << QStringLiteral("two-threads") << SIGSEGV << false;
        QTest::newRow("desktop folder present") << QStringLiteral("null-write") << SIGSEGV << true;
    }

    void crashIsReported()
    {
        QFETCH(QString, mode);
        QFETCH(int, signal);
        QFETCH(bool, desktop);

        const QString desktopPath = m_home.filePath(QStringLiteral("Desktop"));
        QVERIFY(desktop ? QDir().mkpath(desktopPath) : QDir(desktopPath).removeRecursively());
        const QString folder = desktop ? desktopPath : m_home.path();
        const QString otherFolder = desktop ? m_home.path() : desktopPath;
        const QString logPath = QDir(folder).filePath(LogName);
        const QStringList before = lines(logPath);
        const QByteArray otherLogBefore = readFile(QDir(otherFolder).filePath(LogName));

        QProcess child;
        child.setProcessEnvironment(childEnvironment(m_home.path()));
        child.start(childProgram(), { mode, m_marker });
        QVERIFY2(finish(child), "the crashing child did not end within 60 s");
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());

        // The process still dies by the signal.
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), signal);

        // Five lines appended after what was there.
        const QStringList after = lines(logPath);
        QCOMPARE(after.size(), before.size() + 5);
        QCOMPARE(after.mid(0, before.size()), before);
        const QStringList block = after.mid(before.size());
        static const QRegularExpression report(
            QStringLiteral("^Crash Report: (\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d)$"));
        const QRegularExpressionMatch stamp = report.match(block.at(0));
        QVERIFY2(stamp.hasMatch(), qPrintable(block.at(0)));
        QCOMPARE(block.at(1), QStringLiteral("Exception Code: ") + QString::number(signal, 16));
        static const QRegularExpression address(QStringLiteral("^Exception Address: ([0-9a-f]+)$"));
        const QRegularExpressionMatch ip = address.match(block.at(2));
        QVERIFY2(ip.hasMatch() && !ip.captured(1).startsWith(QLatin1Char('0')), qPrintable(block.at(2)));
        const QString dumpName = QStringLiteral("Vesk_Crash_") + stamp.captured(1) + QStringLiteral(".dmp");
        QCOMPARE(block.at(3), QStringLiteral("Dump saved to: ") + dumpName);
        QCOMPARE(block.at(4), QString(50, QLatin1Char('-')));

        // The time stamp is local time.
        const QDateTime local = QDateTime::currentDateTimeUtc().addSecs(5 * 3600 + 45 * 60);
        const QDateTime written = QDateTime::fromString(stamp.captured(1), QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
        QVERIFY(written.isValid());
        QVERIFY2(qAbs(written.secsTo(QDateTime(local.date(), local.time()))) < 120, qPrintable(stamp.captured(1)));

        // The dump: private, not empty, no memory contents.
        const QString dumpPath = QDir(folder).filePath(dumpName);
        struct stat info
        {
        };
        QCOMPARE(::stat(QFile::encodeName(dumpPath).constData(), &info), 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        const QByteArray dump = readFile(dumpPath);
        QVERIFY(!dump.isEmpty());
        QVERIFY(dump.contains("Signal: " + QByteArray::number(signal) + " ("));
        QVERIFY(dump.contains("Instruction pointer: 0x" + ip.captured(1).toLatin1() + '\n'));
        QVERIFY(dump.contains("\nrip 0x") || dump.contains("\npc 0x"));
        QVERIFY(dump.contains("\nBacktrace:\n"));
        QVERIFY(dump.contains("vesk_crash_child"));
        QVERIFY(dump.contains("\nMemory map:\n"));
        QVERIFY(dump.contains("[stack]"));
        QVERIFY(!dump.contains(m_marker.toLatin1()));
        if (mode == QStringLiteral("null-write"))
            QVERIFY(dump.contains("Fault address: 0x0\n"));

        // The user is told the full paths.
        QVERIFY2(err.contains(expectedMessage(dumpPath, logPath)), qPrintable(err));
        QCOMPARE(readFile(QDir(otherFolder).filePath(LogName)), otherLogBefore);
    }

    // With a display, the message box program beside the executable shows the
    // message; the crashed process waits for it and then dies by the signal.
    void messageBoxIsShownAndAwaited()
    {
        QProcessEnvironment env = childEnvironment(m_home.path());
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":vesk-test"));
        // The box is shown off screen and stays until this test closes it.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QVERIFY(QDir(m_home.filePath(QStringLiteral("Desktop"))).removeRecursively());

        QProcess child;
        child.setProcessEnvironment(env);
        child.start(childProgram(), { QStringLiteral("null-write"), m_marker });
        QVERIFY(child.waitForStarted());

        QList<QPair<qint64, QStringList>> boxes;
        QTRY_VERIFY_WITH_TIMEOUT(
            !(boxes = childrenOf(child.processId())).isEmpty() || child.state() != QProcess::Running, 30000);
        if (boxes.size() != 1) {
            child.kill();
            child.waitForFinished();
            QFAIL("the message box program was not started");
        }
        const qint64 box = boxes.first().first;
        const QStringList argv = boxes.first().second;
        // Once it has come up and waits for the user, it must still be there,
        // and the crashed process waiting for it.
        QTRY_VERIFY_WITH_TIMEOUT(isGoneOrWaiting(box), 30000);
        const bool boxStayed = QFileInfo::exists(QStringLiteral("/proc/%1").arg(box));
        const bool childWaited = child.state() == QProcess::Running;
        ::kill(static_cast<pid_t>(box), SIGTERM);
        QVERIFY2(finish(child), "the crashed child did not end after the box closed");

        QVERIFY(boxStayed);
        QVERIFY(childWaited);
        QCOMPARE(argv.value(0), QCoreApplication::applicationDirPath() + QStringLiteral("/VeskCrashMessage"));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(argv.value(1).startsWith(QStringLiteral("Vesk has crashed. A crash report has been saved to:\n")),
            qPrintable(argv.value(1)));
        QVERIFY2(err.contains(argv.value(1)), qPrintable(err));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), int(SIGSEGV));
    }

    // Without a place for the dump the user is still told, and nothing is
    // logged.
    void dumpCannotBeCreated()
    {
        const QString missingHome = m_home.filePath(QStringLiteral("missing/home"));
        QProcess child;
        child.setProcessEnvironment(childEnvironment(missingHome));
        child.start(childProgram(), { QStringLiteral("abort"), m_marker });
        QVERIFY2(finish(child), "the crashing child did not end within 60 s");
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QCOMPARE(child.exitCode(), int(SIGABRT));
        const QString err = QString::fromLocal8Bit(child.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("Vesk crashed, could not create dump file.")), qPrintable(err));
        QVERIFY(!err.contains(QStringLiteral("Vesk has crashed.")));
        QVERIFY(!QFileInfo::exists(missingHome));
    }
};

VESK_TEST_MAIN(TestCrashHandler)
#include "tst_CrashHandler.moc"
