// SPDX-License-Identifier: MIT
#pragma once

// What the tests on a real X display share (tests/x11): the display that the
// test command starts (scripts/test-isolated.sh), a tray host that a test
// starts and ends, and clicks that come from the X server itself.

#include <QApplication>
#include <QByteArray>
#include <QMouseEvent>
#include <QPoint>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTest>

#include <cstdio>
#include <cstdlib>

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
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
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
        return QTest::qWaitFor([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 20000);
    }

private:
    QProcess m_process;
};

// Records the presses of a mouse button that reach the program's widgets.
class PressRecorder : public QObject
{
public:
    PressRecorder() { qApp->installEventFilter(this); }

    // Where they were, on the screen, and the widgets that took them.
    QList<QPoint> presses;
    QList<QPointer<QWidget>> takers;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
            presses.append(static_cast<QMouseEvent *>(event)->globalPosition().toPoint());
            takers.append(static_cast<QWidget *>(watched));
        }
        return false;
    }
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
        10000);
    if (reached && taker)
        *taker = recorder.takers.at(recorder.presses.indexOf(global));
    return reached;
}

} // namespace X11Display
