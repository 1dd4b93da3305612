// SPDX-License-Identifier: MIT
#pragma once

// What the tests on a real X display share (tests/x11): the display that the
// test command starts (scripts/test-isolated.sh), a tray host and a window
// manager that a test starts and ends, and clicks that come from the X
// server itself.

#include "PressRecorder.h"
#include "VeskTest.h"

#include <QApplication>
#include <QByteArray>
#include <QHash>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <sys/prctl.h>

namespace X11Display {

// Before main: the test's application connects to the X display named by
// VESK_TEST_X_DISPLAY, through Qt's X11 platform. Without one the test
// cannot run at all, and says so.
inline const bool chosen = [] {
    const QByteArray display = qgetenv("VESK_TEST_X_DISPLAY");
    if (display.isEmpty()) {
        std::fputs("This test needs an X display: run it through scripts/test.sh, which starts one and names it "
                   "in VESK_TEST_X_DISPLAY.\n",
            stderr);
        std::exit(1);
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();

// Readies a desktop program the test starts and ends (a tray host, a window
// manager): its output is dropped and it ends with the test program, also
// when that one crashes. A program left behind would hold the test's output
// open, and ctest would wait for it to the end of its time limit.
inline void endsWithTheTest(QProcess &process)
{
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// A system tray host (trayer) on the display while it lives.
class TrayHost
{
public:
    TrayHost() = default;
    TrayHost(const TrayHost &) = delete;
    TrayHost &operator=(const TrayHost &) = delete;
    ~TrayHost() { stop(); }

    // True once the desktop has a system tray.
    bool start()
    {
        m_process.setProgram(QStringLiteral("trayer"));
        m_process.setArguments({ QStringLiteral("--edge"), QStringLiteral("bottom"), QStringLiteral("--align"),
            QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"), QStringLiteral("--width"),
            QStringLiteral("60"), QStringLiteral("--height"), QStringLiteral("24") });
        endsWithTheTest(m_process);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, VeskTest::TryTimeoutMs);
    }

    // Ends the host; true once the desktop has no tray left.
    bool stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return true;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        return QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, VeskTest::TryTimeoutMs);
    }

private:
    QProcess m_process;
};

// Runs an X tool to its end, its output dropped; true when it succeeded.
inline bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProgram(program);
    tool.setArguments(arguments);
    tool.setStandardOutputFile(QProcess::nullDevice());
    tool.setStandardErrorFile(QProcess::nullDevice());
    tool.start();
    return tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Whether the X server shows the window's native window now (mapped, its
// ancestors too); asked from outside the program.
inline bool isViewable(QWidget *window)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
            QStringLiteral("^%1$").arg(QRegularExpression::escape(window->windowTitle())) });
    if (!tool.waitForFinished(10000))
        return false;
    const QList<QByteArray> ids = tool.readAllStandardOutput().split('\n');
    return ids.contains(QByteArray::number(window->windowHandle()->winId()));
}

// Where the X server shows the window's native window now, on the screen
// (a window manager's frame around it left out); null when it cannot tell.
inline QRect serverGeometry(QWidget *window)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"),
        { QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
            QString::number(window->windowHandle()->winId()) });
    if (!tool.waitForFinished(10000))
        return {};
    QHash<QByteArray, int> values;
    const QList<QByteArray> lines = tool.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    return QRect(values.value("X"), values.value("Y"), values.value("WIDTH"), values.value("HEIGHT"));
}

// A window manager (openbox) on the display while it lives: it minimises
// windows and brings them back, and maps each window in the state the
// window asks for. Without one, nothing is ever minimised on the display.
class WindowManager
{
public:
    WindowManager() = default;
    WindowManager(const WindowManager &) = delete;
    WindowManager &operator=(const WindowManager &) = delete;
    ~WindowManager() { stop(); }

    // True once the window manager has taken over the display.
    bool start()
    {
        m_process.setProgram(QStringLiteral("openbox"));
        m_process.setArguments({ QStringLiteral("--sm-disable") });
        endsWithTheTest(m_process);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Only a window manager tells the number of desktops.
        return QTest::qWaitFor(
            [] { return runTool(QStringLiteral("xdotool"), { QStringLiteral("get_num_desktops") }); },
            VeskTest::TryTimeoutMs);
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    // Brings the window back from minimised and activates it, as Alt+Tab
    // or a taskbar does: true once the window manager has done so.
    static bool activate(QWidget *window)
    {
        return QTest::qWaitFor(
            [window] {
                // The native window as it is now (the widget's own id may
                // name one that Qt has made anew since).
                const QString id = QString::number(window->windowHandle()->winId());
                runTool(QStringLiteral("xdotool"), { QStringLiteral("windowactivate"), id });
                return QTest::qWaitFor(
                    [window] { return !window->isMinimized() && window->windowHandle()->isExposed(); }, 1000);
            },
            VeskTest::TryTimeoutMs);
    }

private:
    QProcess m_process;
};

// A desktop as users have it: a window manager that frames its windows,
// and a system tray, while it lives.
struct DesktopWithTray
{
    WindowManager manager;
    TrayHost tray;
    bool start() { return manager.start() && tray.start(); }
};

// A click of the left button at the screen point, made by the X server (as
// a user's click is): it reaches a window only where the window takes input.
inline bool clickAt(const QPoint &global)
{
    return QProcess::execute(QStringLiteral("xdotool"),
               { QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                   QStringLiteral("click"), QStringLiteral("1") })
        == 0;
}

// Whether a click at the screen point reaches the program: clicked again
// and again for a while, since a window being shown anew takes none in
// between. taker, when given, gets the widget that took it.
inline bool clickReaches(const QPoint &global, QWidget **taker = nullptr)
{
    PressRecorder recorder;
    const bool reached = QTest::qWaitFor(
        [&] {
            if (!clickAt(global))
                return false;
            return QTest::qWaitFor([&] { return recorder.presses.contains(global); }, 1000);
        },
        VeskTest::TryTimeoutMs);
    if (reached && taker)
        *taker = recorder.takers.at(recorder.presses.indexOf(global));
    return reached;
}

} // namespace X11Display
