// SPDX-License-Identifier: MIT
#pragma once

// What the tests on a real X display share (tests/x11): the display that the
// test command starts (scripts/test-isolated.sh), a tray host and a window
// manager that a test starts and ends, and clicks that come from the X
// server itself.

#include "PressRecorder.h"
#include "VeskTest.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpression>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <QtMath>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace X11Display {

// A screen of the test's own: an X server of that size that the test starts
// before main and that ends with it; the display's number, or an empty text
// when the server did not start.
inline QByteArray startOwnServer(const char *screen)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return QByteArray();
    const pid_t server = ::fork();
    if (server == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(ready[0]);
        // The server writes its display number to descriptor 3 once it takes clients.
        if (ready[1] != 3) {
            ::dup2(ready[1], 3);
            ::close(ready[1]);
        }
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset",
            static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    QByteArray number;
    char c = 0;
    while (server > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
        number.append(c);
    ::close(ready[0]);
    return number.isEmpty() ? number : QByteArray(":") + number;
}

// Before main: the test's application connects to the X display named by
// VESK_TEST_X_DISPLAY, through Qt's X11 platform; a test that needs a screen
// of another size defines VESK_TEST_X_SCREEN (as "1024x600x24") before it
// includes this header and gets a display of its own. Without a display the
// test cannot run at all, and says so.
// A copy of a test program that a row starts for a screen of another size
// names it in VESK_TEST_X_OWN_SCREEN.
inline const bool chosen = [] {
#ifdef VESK_TEST_X_SCREEN
    const QByteArray display = startOwnServer(VESK_TEST_X_SCREEN);
#else
    const QByteArray own = qgetenv("VESK_TEST_X_OWN_SCREEN");
    const QByteArray display = own.isEmpty() ? qgetenv("VESK_TEST_X_DISPLAY") : startOwnServer(own.constData());
#endif
    if (display.isEmpty()) {
        std::fputs("This test needs an X display: run it through scripts/test.sh, which starts one and names it "
                   "in VESK_TEST_X_DISPLAY (a test with a screen of its own needs Xvfb).\n",
            stderr);
        std::exit(1);
    }
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();

// How long a copy that runs a row may take in all: many times what a row
// takes on a busy machine.
constexpr int RowCopyBoundMs = 300000;

// Runs the test function's present row in a copy of the test program on a
// screen of its own (as "1024x600x24") at a scale; empty when the copy
// passed, else what it printed (or that it did not end within the bound).

inline QString runRowOnOwnScreen(const QByteArray &screen, const QByteArray &scale)
{
    QProcess copy;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
    environment.insert(QStringLiteral("VESK_TEST_X_OWN_SCREEN"), QString::fromLatin1(screen));
    copy.setProcessEnvironment(environment);
    copy.setProcessChannelMode(QProcess::MergedChannels);
    copy.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("%1:%2").arg(
            QString::fromLatin1(QTest::currentTestFunction()), QString::fromLatin1(QTest::currentDataTag())) });
    if (!copy.waitForStarted(VeskTest::TryTimeoutMs))
        return QStringLiteral("the copy of the test did not start: %1").arg(copy.errorString());
    // The copy's own waits are bounded; this bounds the whole of it, well
    // within the test function's own time limit, so that a copy that hangs
    // fails its row with what it printed so far.
    if (!copy.waitForFinished(RowCopyBoundMs)) {
        copy.kill();
        copy.waitForFinished(10000);
        return QStringLiteral("the copy of the test did not end within %1 s; it printed:\n%2")
            .arg(RowCopyBoundMs / 1000)
            .arg(QString::fromLocal8Bit(copy.readAll()));
    }
    if (copy.exitStatus() != QProcess::NormalExit || copy.exitCode() != 0)
        return QString::fromLocal8Bit(copy.readAll());
    return QString();
}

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

// An icon of the test's own in the tray while it lives, as the program
// shows its own.
class TrayIcon
{
public:
    TrayIcon()
    {
        QPixmap picture(22, 22);
        picture.fill(Qt::red);
        m_icon.setIcon(QIcon(picture));
        m_icon.show();
    }

    // Where it shows on the screen once the tray host has embedded it
    // (before, it stands alone at the screen's corner); null if never.
    QRect shown()
    {
        QRect where;
        const auto embedded = [this, &where] {
            where = m_icon.isVisible() ? m_icon.geometry() : QRect();
            return !where.isEmpty() && where.topLeft() != QPoint(0, 0);
        };
        return QTest::qWaitFor(embedded, VeskTest::TryTimeoutMs) ? where : QRect();
    }

private:
    QSystemTrayIcon m_icon;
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

    // True once the window manager shows the windows mapped from now on.
    bool start()
    {
        m_process.setProgram(QStringLiteral("openbox"));
        m_process.setArguments({ QStringLiteral("--sm-disable") });
        endsWithTheTest(m_process);
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return false;
        // Only a window manager tells the number of desktops. That is not
        // yet a sign that it shows windows: the number an earlier window
        // manager left on the root window answers at once, and a window
        // mapped while openbox is still starting is never shown.
        if (!QTest::qWaitFor([] { return runTool(QStringLiteral("xdotool"), { QStringLiteral("get_num_desktops") }); },
                VeskTest::TryTimeoutMs))
            return false;
        // So a window of its own is mapped until the window manager shows
        // it framed (mapped anew whenever it has not within a while).
        QWidget probe;
        probe.setWindowTitle(QStringLiteral("Window manager probe"));
        probe.setGeometry(0, 0, 40, 30);
        return QTest::qWaitFor(
            [&probe] {
                probe.hide();
                probe.show();
                // Framed: shown by the window manager, not just mapped
                // before it took the display over.
                return QTest::qWaitFor(
                    [&probe] { return probe.windowHandle()->isExposed() && probe.frameGeometry() != probe.geometry(); },
                    5000);
            },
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

// The test's own connection to the X server (Qt's).
inline xcb_connection_t *connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};

// The innermost window that the X server shows at the screen point, asked
// window by window down from the root (what takes a click there); 0 if none.
inline quint32 windowAt(const QPoint &global)
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    xcb_window_t found = root;
    for (int depth = 0; depth < 64; ++depth) {
        const std::unique_ptr<xcb_translate_coordinates_reply_t, FreeReply> reply(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, root, found, qint16(global.x()), qint16(global.y())), nullptr));
        if (!reply || reply->child == XCB_WINDOW_NONE)
            break;
        found = reply->child;
    }
    return found == root ? 0 : found;
}

// The atom of the name on the test's connection; XCB_ATOM_NONE if none.
inline xcb_atom_t atom(const char *name)
{
    xcb_connection_t *c = connection();
    if (!c)
        return XCB_ATOM_NONE;
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Where the X server shows the window with the frame its window manager
// draws around it now (the extents the window manager announces on the
// window), in the program's own coordinates; null while the window has no
// frame yet. Asked of the server each time: the frame the program keeps
// for a window may be one seen while the window manager was still framing
// it.
inline QRect framedOnServer(QWidget *window)
{
    xcb_connection_t *c = connection();
    const QRect shown = serverGeometry(window);
    if (!c || shown.isEmpty())
        return {};
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(c,
        xcb_get_property(
            c, 0, xcb_window_t(window->windowHandle()->winId()), atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
        nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4 * sizeof(quint32))
        return {};
    // Left, right, top, bottom.
    const auto *extents = static_cast<const quint32 *>(xcb_get_property_value(reply.get()));
    const QRect framed = shown.adjusted(-int(extents[0]), -int(extents[2]), int(extents[1]), int(extents[3]));
    if (framed == shown)
        return {};
    // Whole pixels of the program that hold every pixel of the frame.
    const double ratio = window->windowHandle()->devicePixelRatio();
    return QRect(QPoint(qFloor(framed.left() / ratio), qFloor(framed.top() / ratio)),
        QPoint(qCeil((framed.right() + 1) / ratio) - 1, qCeil((framed.bottom() + 1) / ratio) - 1));
}

// A panel that reserves bands along the screen's right and bottom edges
// while it is shown (a dock window with struts, as a taskbar or a second
// monitor's panel is): a window manager takes the bands out of the screen's
// free area, which shrinks while the program runs.
class ReservedBands
{
public:
    ReservedBands(int right, int bottom)
        : m_right(right)
        , m_bottom(bottom)
    {
    }
    ReservedBands(const ReservedBands &) = delete;
    ReservedBands &operator=(const ReservedBands &) = delete;
    ~ReservedBands()
    {
        if (xcb_connection_t *c = connection(); c && m_window) {
            xcb_destroy_window(c, m_window);
            xcb_flush(c);
        }
    }

    // Maps the panel; the free area shrinks once the window manager has it.
    bool show()
    {
        xcb_connection_t *c = connection();
        if (!c)
            return false;
        if (!m_window) {
            const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            const int width = screen->width_in_pixels;
            const int height = screen->height_in_pixels;
            m_window = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, m_window, screen->root, qint16(width - m_right), 0,
                quint16(m_right), quint16(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
            const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
            xcb_change_property(
                c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &dock);
            const quint32 strut[4] = { 0, quint32(m_right), 0, quint32(m_bottom) };
            xcb_change_property(
                c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT"), XCB_ATOM_CARDINAL, 32, 4, strut);
            // left, right, top, bottom, then where along its edge each band lies.
            const quint32 partial[12] = { 0, quint32(m_right), 0, quint32(m_bottom), 0, 0, 0, quint32(height - 1), 0, 0,
                0, quint32(width - 1) };
            xcb_change_property(
                c, XCB_PROP_MODE_REPLACE, m_window, atom("_NET_WM_STRUT_PARTIAL"), XCB_ATOM_CARDINAL, 32, 12, partial);
        }
        xcb_map_window(c, m_window);
        xcb_flush(c);
        return true;
    }

    // Unmaps the panel: the bands are free again.
    void hide()
    {
        if (xcb_connection_t *c = connection(); c && m_window) {
            xcb_unmap_window(c, m_window);
            xcb_flush(c);
        }
    }

private:
    int m_right;
    int m_bottom;
    xcb_window_t m_window = 0;
};

// The window the X server holds as the window's owner (WM_TRANSIENT_FOR); 0 for none.
inline quint32 transientFor(const QWidget *window)
{
    xcb_connection_t *c = connection();
    if (!c || !window->windowHandle())
        return 0;
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(xcb_get_property_reply(c,
        xcb_get_property(
            c, 0, xcb_window_t(window->windowHandle()->winId()), XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1),
        nullptr));
    if (!reply || reply->type != XCB_ATOM_WINDOW || xcb_get_property_value_length(reply.get()) < 4)
        return 0;
    return *static_cast<const xcb_window_t *>(xcb_get_property_value(reply.get()));
}

// The window that has the keyboard's input focus, as the X server holds it.
inline quint32 inputFocus()
{
    xcb_connection_t *c = connection();
    if (!c)
        return 0;
    const std::unique_ptr<xcb_get_input_focus_reply_t, FreeReply> reply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return reply ? reply->focus : 0;
}

// Gives the keyboard to nobody, as a window manager does once it lets go
// of the window that had it.
inline bool giveKeyboardToNobody()
{
    xcb_connection_t *c = connection();
    if (!c)
        return false;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    xcb_flush(c);
    return true;
}

// Records the X windows that receive a press of a mouse button while it
// lives, as the X server delivers them: also to a window that a modal
// dialog keeps from input (Qt drops those presses before any widget sees
// them), and only once the window manager has done what it does on a click.
class NativePressRecorder : public QAbstractNativeEventFilter
{
public:
    NativePressRecorder()
    {
        // Qt takes the pointer through the X input extension where the
        // server has it: its presses come as that extension's events.
        static const char Name[] = "XInputExtension";
        if (xcb_connection_t *c = connection()) {
            const std::unique_ptr<xcb_query_extension_reply_t, FreeReply> reply(
                xcb_query_extension_reply(c, xcb_query_extension(c, sizeof(Name) - 1, Name), nullptr));
            if (reply && reply->present)
                m_inputExtension = reply->major_opcode;
        }
        qApp->installNativeEventFilter(this);
    }
    ~NativePressRecorder() override { qApp->removeNativeEventFilter(this); }
    NativePressRecorder(const NativePressRecorder &) = delete;
    NativePressRecorder &operator=(const NativePressRecorder &) = delete;

    QList<quint32> windows;

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const int type = event->response_type & ~0x80;
        if (type == XCB_BUTTON_PRESS) {
            windows.append(reinterpret_cast<const xcb_button_press_event_t *>(event)->event);
        } else if (type == XCB_GE_GENERIC && m_inputExtension) {
            // The extension's device events: its number at byte 8, the
            // window the event is for at byte 24.
            const auto *generic = static_cast<const xcb_ge_generic_event_t *>(message);
            const auto *bytes = static_cast<const uchar *>(message);
            quint16 eventType = 0;
            quint32 window = 0;
            std::memcpy(&eventType, bytes + 8, sizeof eventType);
            std::memcpy(&window, bytes + 24, sizeof window);
            if (generic->extension == m_inputExtension && eventType == ButtonPressEvent)
                windows.append(window);
        }
        return false;
    }

private:
    static constexpr quint16 ButtonPressEvent = 4;
    quint8 m_inputExtension = 0;
};

} // namespace X11Display
