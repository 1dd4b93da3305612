// SPDX-License-Identifier: MIT
// The main window on a real X display: what only a window system shows (the
// region of the window that takes clicks, the alpha channel of its surface,
// a system tray that comes and goes, a window manager that minimises the
// window and brings it back).
#include "X11Display.h"

#include "BoardFixture.h"
#include "VeskTest.h"

#include "../ui/RecordingThumbnailButtonBar.h"
#include "canvas/CanvasView.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"
#include "ui/ShortcutNotification.h"
#include "ui/TaskbarButtons.h"
#include "ui/TopBar.h"
#include "ui/TrayThumbnailButtonBar.h"

#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <memory>

namespace {

void pressCtrlT(QWidget *window)
{
    QKeyEvent event(QEvent::KeyPress, Qt::Key_T, Qt::ControlModifier);
    QApplication::sendEvent(window, &event);
}

bool isTransparent(const QWidget *window) { return window->windowFlags().testFlag(Qt::WindowTransparentForInput); }

// The window's surface as the window system made it.
bool surfaceHasAlpha(const QWidget *window)
{
    const QWindow *native = window->windowHandle();
    return native && native->handle() && native->format().hasAlpha();
}

// Minimised as the window manager shows it: off the screen.
bool minimizedOnScreen(const QWidget *window) { return window->isMinimized() && !window->windowHandle()->isExposed(); }

bool setupsWaiting(const MainWindow *window)
{
    const QList<QTimer *> waits = window->taskbarButtons()->findChildren<QTimer *>(QStringLiteral("setupWait"));
    return std::any_of(waits.cbegin(), waits.cend(), [](const QTimer *wait) { return wait->isActive(); });
}

} // namespace

class TestWindowOnX11 : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> m_window;
    RecordingThumbnailButtonBar *m_bar = nullptr;

    // A window with a button bar that is always there, shown at a known
    // place and styled.
    MainWindow *showWindow(const QRect &geometry)
    {
        m_bar = new RecordingThumbnailButtonBar;
        m_window = std::make_unique<MainWindow>(nullptr, m_bar);
        m_window->setGeometry(geometry);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get(), VeskTest::TryTimeoutMs))
            return nullptr;
        if (!QTest::qWaitFor([this] { return m_window->restyleCount() > 0 && m_bar->shownButtons().size() == 3; },
                VeskTest::TryTimeoutMs))
            return nullptr;
        return m_window.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(X11Display::chosen);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-XWIN-AAA2"));
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        SettingsManager::instance()->setDarkMode(true);
        SettingsManager::instance()->setGlassmorphism(false);
    }

    void cleanup()
    {
        m_window.reset();
        m_bar = nullptr;
    }

    // Mouse transparency on and off, then the window grows: clicks reach
    // it everywhere it shows, the grown part included.
    void clicksReachTheWholeWindowAfterTransparency()
    {
        MainWindow *window = showWindow(QRect(40, 60, 500, 350));
        QVERIFY(window);
        pressCtrlT(window);
        QVERIFY(isTransparent(window));
        pressCtrlT(window);
        QVERIFY(!isTransparent(window));
        QTRY_VERIFY(window->windowHandle() && window->windowHandle()->isExposed());

        window->resize(900, 650);
        QTRY_COMPARE(window->windowHandle()->geometry().size(), QSize(900, 650));
        QTRY_VERIFY(window->windowHandle()->isExposed());

        // The part it had before, and the parts it grew by (right, bottom, corner).
        for (const QPoint local : { QPoint(250, 200), QPoint(800, 200), QPoint(250, 600), QPoint(800, 600) }) {
            QVERIFY2(X11Display::clickReaches(window->mapToGlobal(local)),
                qPrintable(QStringLiteral("no click at %1,%2 of the window").arg(local.x()).arg(local.y())));
        }
    }

    // The surface has an alpha channel exactly in glass mode, pinned or
    // not, whichever way the look changes while the program runs.
    void glassSurfaceFollowsTheLook_data()
    {
        QTest::addColumn<bool>("pinned");
        QTest::addColumn<bool>("glass");
        QTest::newRow("pinned, glass on") << true << true;
        QTest::newRow("pinned, glass off") << true << false;
        QTest::newRow("not pinned, glass on") << false << true;
        QTest::newRow("not pinned, glass off") << false << false;
    }

    void glassSurfaceFollowsTheLook()
    {
        QFETCH(bool, pinned);
        QFETCH(bool, glass);
        SettingsManager::instance()->setGlassmorphism(!glass);
        MainWindow *window = showWindow(QRect(60, 60, 400, 300));
        QVERIFY(window);
        window->setPinnedOnTop(pinned);
        QTRY_COMPARE(surfaceHasAlpha(window), !glass);

        SettingsManager::instance()->setGlassmorphism(glass);
        QTRY_COMPARE(window->testAttribute(Qt::WA_TranslucentBackground), glass);
        QTRY_COMPARE(surfaceHasAlpha(window), glass);
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QCOMPARE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), glass || pinned);
        QCOMPARE(window->geometry().size(), QSize(400, 300));
    }

    // A dialog waiting for an answer stays in front of the window when the
    // window is made anew for its new look: a click on it reaches it.
    void waitingDialogStaysInFront()
    {
        MainWindow *window = showWindow(QRect(60, 60, 600, 400));
        QVERIFY(window);
        QDialog dialog(window);
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.setGeometry(200, 160, 200, 120);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, VeskTest::TryTimeoutMs));

        SettingsManager::instance()->setGlassmorphism(true);
        QTRY_VERIFY(surfaceHasAlpha(window));
        QTRY_VERIFY(window->windowHandle()->isExposed());

        const QPoint centre = dialog.mapToGlobal(dialog.rect().center());
        QWidget *taker = nullptr;
        QVERIFY(X11Display::clickReaches(centre, &taker));
        QCOMPARE(taker->window(), &dialog);
    }

    // The tray comes after the program, and goes while the window ignores
    // the mouse and the keyboard: the buttons come at once, and the window
    // takes input again when they go.
    void trayHostComesAndGoes()
    {
        QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
        m_window = std::make_unique<MainWindow>();
        MainWindow *window = m_window.get();
        window->setGeometry(60, 60, 400, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, VeskTest::TryTimeoutMs));
        QTRY_VERIFY(window->restyleCount() > 0);
        QTRY_VERIFY(!setupsWaiting(window));
        auto *bar = qobject_cast<TrayThumbnailButtonBar *>(window->taskbarButtons()->bar());
        QVERIFY(bar);
        QVERIFY(!bar->trayIcon());
        QVERIFY(!window->taskbarButtons()->canEnableMouseTransparency());

        X11Display::TrayHost host;
        QVERIFY(host.start());
        QTRY_VERIFY(bar->trayIcon() && bar->trayIcon()->isVisible());
        QVERIFY(window->taskbarButtons()->canEnableMouseTransparency());

        pressCtrlT(window);
        QVERIFY(isTransparent(window));
        QVERIFY(host.stop());
        QTRY_VERIFY_WITH_TIMEOUT(!isTransparent(window), 20000);
        QVERIFY(window->isVisible());

        // Without a tray the window stays within reach.
        pressCtrlT(window);
        QVERIFY(!isTransparent(window));
        QVERIFY(window->view()->shortcutNotification()->isVisible());
    }

    // Minimised, its flags changed while minimised (the window made anew),
    // brought back by the window manager: mouse transparency on and off
    // leaves it on the screen, and it takes clicks again.
    void restoredWindowStaysOnScreenAsItsFlagsChange()
    {
        X11Display::WindowManager manager;
        QVERIFY(manager.start());
        MainWindow *window = showWindow(QRect(80, 80, 500, 350));
        QVERIFY(window);
        QTRY_VERIFY(window->windowHandle()->isExposed());

        Q_EMIT window->topBar()->minimizeRequested();
        QTRY_VERIFY(minimizedOnScreen(window));
        // "Disable Always on Top" from the outside buttons.
        window->toggleAlwaysOnTop(true);
        QVERIFY(window->isMinimized());
        QVERIFY(X11Display::WindowManager::activate(window));

        // On, the window is shown again: on the screen, click-through.
        pressCtrlT(window);
        QVERIFY(isTransparent(window));
        QTRY_VERIFY_WITH_TIMEOUT(X11Display::isViewable(window), 10000);
        QVERIFY(!window->isMinimized());
        // Off, it takes clicks again.
        pressCtrlT(window);
        QVERIFY(!isTransparent(window));
        QVERIFY2(X11Display::clickReaches(window->mapToGlobal(window->rect().center())),
            window->isMinimized() ? "the window went back to minimised" : "no click reached the window");
        QVERIFY(!window->isMinimized());
    }

    // A click on the tray icon brings a minimised window back in front of
    // the others (the tray stands in for the taskbar entry).
    void trayIconClickBringsTheWindowBack()
    {
        X11Display::WindowManager manager;
        QVERIFY(manager.start());
        X11Display::TrayHost host;
        QVERIFY(host.start());
        m_window = std::make_unique<MainWindow>();
        MainWindow *window = m_window.get();
        window->setGeometry(80, 80, 500, 350);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, VeskTest::TryTimeoutMs));
        auto *bar = qobject_cast<TrayThumbnailButtonBar *>(window->taskbarButtons()->bar());
        QVERIFY(bar);
        QTRY_VERIFY(bar->trayIcon() && bar->trayIcon()->isVisible() && !bar->trayIcon()->geometry().isEmpty());
        // Not kept on top: only a raise puts it over another window.
        window->setPinnedOnTop(false);
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QWidget other;
        other.setWindowTitle(QStringLiteral("Other"));
        other.setGeometry(window->geometry());
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, VeskTest::TryTimeoutMs));
        const QPoint centre = window->mapToGlobal(window->rect().center());
        QWidget *taker = nullptr;
        QVERIFY(X11Display::clickReaches(centre, &taker));
        QCOMPARE(taker->window(), &other);

        Q_EMIT window->topBar()->minimizeRequested();
        QTRY_VERIFY(minimizedOnScreen(window));
        // The icon takes clicks once the tray host has embedded it: clicked
        // until the window is back.
        const QPoint icon = bar->trayIcon()->geometry().center();
        QVERIFY(QTest::qWaitFor(
            [window, icon] {
                return X11Display::clickAt(icon)
                    && QTest::qWaitFor(
                        [window] { return !window->isMinimized() && window->windowHandle()->isExposed(); }, 1000);
            },
            VeskTest::TryTimeoutMs));
        QTRY_VERIFY(window->isActiveWindow());
        QVERIFY(X11Display::clickReaches(centre, &taker));
        QCOMPARE(taker->window(), window);
    }
};

VESK_TEST_MAIN(TestWindowOnX11)
#include "tst_WindowOnX11.moc"
