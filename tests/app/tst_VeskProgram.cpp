// SPDX-License-Identifier: MIT
// Starts the built program itself, headless, in user folders of its own, and
// reads what it writes to the console.
#include "BoardFixture.h"
#include "VeskTest.h"

#include "project/Vesk.h"
#include "settings/SettingsManager.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

#include <csignal>
#include <sys/types.h>

namespace {

struct LogLine
{
    double seconds = 0; // since the program started
    QString type; // "debug", "info", "warning", "critical"; empty for lines not written through Qt
    QString text;
};

// The program's debug lines, which are off unless asked for.
enum class DebugLog { Off, On };

// The program under test, with its console output split into lines.
class Program
{
public:
    // In user folders of its own, or in those of the given home (another
    // run's, say): HOME, the XDG folders and the temporary folder (TMPDIR).
    Program(const QStringList &arguments, const QString &workingDirectory, DebugLog debugLog = DebugLog::On,
        const QString &givenHome = QString(), const QString &file = QStringLiteral(VESK_PROGRAM))
    {
        if (givenHome.isEmpty())
            m_home = std::make_unique<QTemporaryDir>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        m_homePath = givenHome.isEmpty() ? m_home->path() : givenHome;
        const QString home = m_homePath;
        QDir().mkpath(home + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Each line with the time since start and its level, so that the
        // order and the spacing of events can be read back.
        env.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time process}|%{type}|%{message}"));
        if (debugLog == DebugLog::On)
            env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vesk.debug=true"));
        else
            env.remove(QStringLiteral("QT_LOGGING_RULES"));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(workingDirectory);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(file, arguments);
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    bool isRunning() const { return m_process.state() == QProcess::Running; }
    QProcess &process() { return m_process; }
    QString home() const { return m_homePath; }
    // The program's own cache and temporary folders.
    QString cacheFolder() const { return m_homePath + QStringLiteral("/cache/Vesk"); }
    QString tempFolder() const { return m_homePath + QStringLiteral("/tmp"); }
    qint64 processId() const { return m_process.processId(); }
    QProcessEnvironment environment() const { return m_process.processEnvironment(); }

    // Every line written so far.
    QList<LogLine> lines()
    {
        m_buffer += m_process.readAll();
        int end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QString raw = QString::fromUtf8(m_buffer.left(end));
            m_buffer.remove(0, end + 1);
            LogLine line;
            line.text = raw;
            const QStringList fields = raw.split(QLatin1Char('|'));
            bool timed = false;
            if (fields.size() >= 3)
                line.seconds = fields.at(0).trimmed().toDouble(&timed);
            if (timed) {
                line.type = fields.at(1);
                line.text = raw.section(QLatin1Char('|'), 2);
            }
            m_lines.append(line);
        }
        return m_lines;
    }

    QStringList texts()
    {
        QStringList result;
        const QList<LogLine> all = lines();
        for (const LogLine &line : all)
            result.append(line.text);
        return result;
    }

    // Index of the first line starting with prefix, -1 when none came yet.
    int find(const QString &prefix)
    {
        const QStringList all = texts();
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).startsWith(prefix))
                return i;
        }
        return -1;
    }

    int count(const QString &prefix)
    {
        int found = 0;
        const QStringList all = texts();
        for (const QString &text : all)
            found += text.startsWith(prefix) ? 1 : 0;
        return found;
    }

    QString settingsFile() const { return m_homePath + QStringLiteral("/data/Vesk/settings.json"); }

private:
    std::unique_ptr<QTemporaryDir> m_home;
    QString m_homePath;
    QProcess m_process;
    QByteArray m_buffer;
    QList<LogLine> m_lines;
};

constexpr int StartTimeoutMs = 60000;

// Waits until the program has run half a second past building its window: it
// then sets up its outside buttons, which on this desktop logs that there is
// no system tray. A file given to open is opened before that (100 ms after
// the first show).
bool runsPastStartUp(Program &program)
{
    return QTest::qWaitFor([&program] { return program.find(QStringLiteral("TASKBAR:")) >= 0; }, StartTimeoutMs);
}

// The program's private folders (and their locks) in a folder, by name.
QStringList privateFoldersIn(const QString &folder)
{
    return QDir(folder).entryList({ QStringLiteral("Vesk_*") },
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList recentFilesIn(const QString &settingsFile)
{
    QStringList result;
    const QJsonArray recent = QJsonDocument::fromJson(Fixture::readFile(settingsFile))
                                  .object()
                                  .value(QStringLiteral("recentFiles"))
                                  .toArray();
    for (const QJsonValue &value : recent)
        result.append(value.toString());
    return result;
}

} // namespace

class TestVeskProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    // A container project written by the program's own store.
    QString makeProject(const QString &name)
    {
        const QString photo = m_dir->filePath(name + QStringLiteral(".jpg"));
        Fixture::writeFile(photo, Fixture::jpegBytes(3));
        CanvasScene scene;
        Fixture::buildBoard(scene, photo);
        Vesk core;
        core.setScene(&scene);
        if (!core.createProject(m_dir->filePath(name)) || !core.saveProject())
            return QString();
        return m_dir->filePath(name);
    }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    void startsWithoutAProject()
    {
        Program program({}, m_dir->path());
        QTRY_VERIFY_WITH_TIMEOUT(program.find(QStringLiteral("Arg 0 :")) >= 0, StartTimeoutMs);

        const QStringList lines = program.texts();
        const int header = lines.indexOf(QStringLiteral("=== Vesk Launch Sequence ==="));
        QVERIFY2(header >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
        // The window is built (settings read among others) before the log.
        const int settings = program.find(QStringLiteral("No settings.json found, using defaults."));
        QVERIFY(settings >= 0 && settings < header);
        QCOMPARE(lines.mid(header + 1, 3),
            QStringList({ QStringLiteral("CWD: \"%1\"").arg(m_dir->path()), QStringLiteral("Args Count: 1"),
                QStringLiteral("Arg 0 : %1").arg(QStringLiteral(VESK_PROGRAM)) }));

        // Running, and nothing to open.
        QVERIFY(runsPastStartUp(program));
        QVERIFY(program.isRunning());
        QCOMPARE(program.count(QStringLiteral("Setting pending file:")), 0);
        QCOMPARE(program.count(QStringLiteral("MainWindow::loadFile")), 0);
    }

    // The program runs as it was started: the one process, under the name it
    // was started by (a link named otherwise here), with the arguments and
    // the environment it was given, and its start logged once.
    void runsAsItWasStarted()
    {
        const QString link = m_dir->filePath(QStringLiteral("board-tool"));
        QVERIFY(QFile::link(QStringLiteral(VESK_PROGRAM), link));
        Program program({ QStringLiteral("--listed") }, m_dir->path(), DebugLog::On, QString(), link);
        QVERIFY(runsPastStartUp(program));
        QVERIFY(program.isRunning());
        const QString proc = QStringLiteral("/proc/%1/").arg(program.processId());

        QCOMPARE(Fixture::readFile(proc + QStringLiteral("comm")).trimmed(), QByteArray("board-tool"));
        QCOMPARE(Fixture::readFile(proc + QStringLiteral("cmdline")).split('\0').mid(0, 2),
            QList<QByteArray>({ QFile::encodeName(link), QByteArray("--listed") }));
        QCOMPARE(QFileInfo(proc + QStringLiteral("exe")).canonicalFilePath(),
            QFileInfo(QStringLiteral(VESK_PROGRAM)).canonicalFilePath());
        QStringList given = program.environment().toStringList();
        QStringList started;
        for (const QByteArray &variable : Fixture::readFile(proc + QStringLiteral("environ")).split('\0')) {
            if (!variable.isEmpty())
                started.append(QString::fromLocal8Bit(variable));
        }
        given.sort();
        started.sort();
        QCOMPARE(started, given);

        QCOMPARE(program.count(QStringLiteral("=== Vesk Launch Sequence ===")), 1);
        QCOMPARE(program.count(QStringLiteral("Arg 0 : %1").arg(link)), 1);
    }

    void opensTheProjectItIsGivenOnce()
    {
        const QString project = makeProject(QStringLiteral("board.vesk"));
        QVERIFY(!project.isEmpty());
        // Started from the project's folder with a relative path, and a
        // second argument that is only listed.
        Program program({ QStringLiteral("board.vesk"), QStringLiteral("--ignored") }, m_dir->path());
        QTRY_VERIFY_WITH_TIMEOUT(
            program.find(QStringLiteral("MainWindow::loadFile - Project opened successfully")) >= 0, StartTimeoutMs);

        const QList<LogLine> lines = program.lines();
        const QStringList texts = program.texts();
        const int header = texts.indexOf(QStringLiteral("=== Vesk Launch Sequence ==="));
        QVERIFY(header >= 0);
        QCOMPARE(texts.mid(header + 2, 4),
            QStringList(
                { QStringLiteral("Args Count: 3"), QStringLiteral("Arg 0 : %1").arg(QStringLiteral(VESK_PROGRAM)),
                    QStringLiteral("Arg 1 : board.vesk"), QStringLiteral("Arg 2 : --ignored") }));
        const int pending = program.find(QStringLiteral("Setting pending file:"));
        QCOMPARE(pending, header + 6);
        QCOMPARE(texts.at(pending), QStringLiteral("Setting pending file: \"%1\"").arg(project));

        // Opened once, a moment after the window was first shown.
        const int requested = program.find(QStringLiteral("MainWindow::loadFile requested for:"));
        QVERIFY(requested > pending);
        QCOMPARE(texts.at(requested), QStringLiteral("MainWindow::loadFile requested for: \"%1\"").arg(project));
        const double delay = lines.at(requested).seconds - lines.at(pending).seconds;
        QVERIFY2(delay >= 0.09, qPrintable(QString::number(delay)));

        // The board's records were all applied: the note, the photo, the
        // group, the link, and the threads with their reply and resolution.
        QCOMPARE(program.count(QStringLiteral("[REPLAY] FAILED")), 0);
        QCOMPARE(program.count(QStringLiteral("[REPLAY] Success:")), 8);

        QTRY_COMPARE(recentFilesIn(program.settingsFile()).value(0), project);
        QVERIFY(runsPastStartUp(program));
        QVERIFY(program.isRunning());
        QCOMPARE(program.count(QStringLiteral("MainWindow::loadFile requested for:")), 1);
    }

    // The onboarding screen's Help opens the page that lies next to the program.
    void helpPageLiesNextToTheProgram()
    {
        const QString page = QFileInfo(QStringLiteral(VESK_PROGRAM)).dir().filePath(QStringLiteral("help.html"));
        const QByteArray html = Fixture::readFile(page);
        QVERIFY2(html.startsWith("<!DOCTYPE html>"), qPrintable(page));
        for (const char *heading : { "<h2>Window</h2>", "<h2>Hierarchy panel</h2>", "<h2>Board: keys</h2>" })
            QVERIFY2(html.contains(heading), heading);
    }

    // A run killed while a board was open leaves its working copy (and
    // maybe pictures written aside) beside lock files no process holds; the
    // next start removes them, from the cache folder and from the temporary
    // folder where earlier versions kept them.
    void removesWhatACrashedRunLeft()
    {
        const QString project = makeProject(QStringLiteral("board.vesk"));
        QVERIFY(!project.isEmpty());
        QTemporaryDir home;
        const QString cache = home.path() + QStringLiteral("/cache/Vesk");
        const QString temp = home.path() + QStringLiteral("/tmp");
        {
            Program killed({ project }, m_dir->path(), DebugLog::On, home.path());
            QTRY_VERIFY_WITH_TIMEOUT(
                killed.find(QStringLiteral("MainWindow::loadFile - Project opened successfully")) >= 0, StartTimeoutMs);
            killed.process().kill();
            QVERIFY(killed.process().waitForFinished(StartTimeoutMs));
        }
        // Its working copy, with the lock that named the killed process.
        const QStringList left = privateFoldersIn(cache);
        QCOMPARE(left.size(), 2);
        QVERIFY(left.at(0).startsWith(QStringLiteral("Vesk_{")) && left.at(1) == left.at(0) + QStringLiteral(".lock"));
        const QByteArray deadLock = Fixture::readFile(cache + QLatin1Char('/') + left.at(1));
        QVERIFY(!deadLock.isEmpty());
        // Pictures the killed run wrote aside, and a working copy an earlier
        // version left in the temporary folder, their locks held by no one.
        const auto plant = [&deadLock](const QString &folder) {
            return Fixture::writeFile(folder + QStringLiteral("/1.png"), "pixels")
                && Fixture::writeFile(folder + QStringLiteral(".lock"), deadLock);
        };
        const QString uuid = QUuid::createUuid().toString(QUuid::WithBraces);
        QVERIFY(plant(cache + QStringLiteral("/Vesk_pictures_") + uuid));
        QVERIFY(plant(temp + QStringLiteral("/Vesk_") + uuid));
        // A working copy a running program holds stays.
        const QString held = QStringLiteral("Vesk_") + QUuid::createUuid().toString(QUuid::WithBraces);
        QVERIFY(Fixture::writeFile(cache + QLatin1Char('/') + held + QStringLiteral("/manifest.json"), "{}"));
        QLockFile holder(cache + QLatin1Char('/') + held + QStringLiteral(".lock"));
        QVERIFY(holder.tryLock(0));

        Program next({}, m_dir->path(), DebugLog::On, home.path());
        QVERIFY(runsPastStartUp(next));
        QCOMPARE(privateFoldersIn(cache), QStringList({ held, held + QStringLiteral(".lock") }));
        QCOMPARE(privateFoldersIn(temp), QStringList());
        QVERIFY(next.isRunning());
    }

    // Asked by the system to end (SIGTERM, as at a logout), the program
    // ends as a quit ends it: a normal exit that leaves nothing of the board
    // in the cache folder, and the unchanged board's file as it was.
    void endsOnSigtermAsOnAQuit()
    {
        const QString project = makeProject(QStringLiteral("quit.vesk"));
        QVERIFY(!project.isEmpty());
        const QByteArray before = Fixture::readFile(project);
        Program program({ project }, m_dir->path());
        QTRY_VERIFY_WITH_TIMEOUT(
            program.find(QStringLiteral("MainWindow::loadFile - Project opened successfully")) >= 0, StartTimeoutMs);
        QVERIFY(runsPastStartUp(program));
        QCOMPARE(privateFoldersIn(program.cacheFolder()).size(), 2); // the working copy and its lock

        QCOMPARE(::kill(pid_t(program.processId()), SIGTERM), 0);
        QVERIFY(program.process().waitForFinished(StartTimeoutMs));
        QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.process().exitCode(), 0);
        QVERIFY(program.find(QStringLiteral("Vesk: Asked to end (SIGTERM); ending as on a quit")) >= 0);
        QCOMPARE(privateFoldersIn(program.cacheFolder()), QStringList());
        QCOMPARE(Fixture::readFile(project), before);
    }

    void keepsRunningWhenTheProjectIsMissing()
    {
        Program program({ QStringLiteral("missing.vesk") }, m_dir->path());
        const QString absolute = m_dir->filePath(QStringLiteral("missing.vesk"));
        QTRY_VERIFY_WITH_TIMEOUT(
            program.find(QStringLiteral("MainWindow::loadFile - File does not exist:")) >= 0, StartTimeoutMs);
        QCOMPARE(program.texts().at(program.find(QStringLiteral("MainWindow::loadFile - File does not exist:"))),
            QStringLiteral("MainWindow::loadFile - File does not exist: \"%1\"").arg(absolute));
        QVERIFY(runsPastStartUp(program));
        QVERIFY(program.isRunning());
        QVERIFY(recentFilesIn(program.settingsFile()).isEmpty());
    }

    // Without logging rules the console holds the launch lines, information
    // and warnings, but no other debug line, also while a board opens.
    void debugLinesAreOffByDefault()
    {
        const QString project = makeProject(QStringLiteral("quiet.vesk"));
        QVERIFY(!project.isEmpty());
        Program program({ project }, m_dir->path(), DebugLog::Off);
        QTRY_COMPARE_WITH_TIMEOUT(recentFilesIn(program.settingsFile()).value(0), project, StartTimeoutMs);

        const QStringList launch { QStringLiteral("=== Vesk Launch Sequence ==="), QStringLiteral("CWD:"),
            QStringLiteral("Args Count:"), QStringLiteral("Arg "), QStringLiteral("Setting pending file:") };
        QStringList launchLines;
        QStringList archiveLines;
        QStringList otherDebugLines;
        const QList<LogLine> lines = program.lines();
        for (const LogLine &line : lines) {
            if (line.type != QLatin1String("debug"))
                continue;
            const bool isLaunch = std::any_of(launch.cbegin(), launch.cend(),
                [&line](const QString &prefix) { return line.text.startsWith(prefix); });
            if (isLaunch)
                launchLines.append(line.text);
            else if (line.text.startsWith(QLatin1String("[LOAD]")))
                archiveLines.append(line.text);
            else
                otherDebugLines.append(line.text);
        }
        QCOMPARE(launchLines.size(), 6);
        QCOMPARE(otherDebugLines, QStringList());
        QCOMPARE(program.count(QStringLiteral("[REPLAY]")), 0);
        QCOMPARE(archiveLines, QStringList());
    }
};

VESK_TEST_MAIN(TestVeskProgram)
#include "tst_VeskProgram.moc"
