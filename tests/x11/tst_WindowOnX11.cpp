// SPDX-License-Identifier: MIT
// The main window on a real X display: what only a window system shows (the
// region of the window that takes clicks, the alpha channel of its surface,
// a system tray that comes and goes, a window manager that minimises the
// window and brings it back).
#include "X11Display.h"

#include "BoardFixture.h"
#include "VeskTest.h"

#include "../ui/RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/ImageItem.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"
#include "ui/ShortcutNotification.h"
#include "ui/TaskbarButtons.h"
#include "ui/TopBar.h"
#include "ui/TrayThumbnailButtonBar.h"
#include "ui/WindowButton.h"
#include "ui/panels/SettingsDialog.h"

#include <QAction>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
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

// The tray icon's middle on the screen, once the tray host has embedded it
// (before, the icon stands alone at the screen's corner); null if never.
QPoint trayIconCentre(TrayThumbnailButtonBar *bar)
{
    QRect icon;
    const auto embedded = [bar, &icon] {
        icon = bar->trayIcon() && bar->trayIcon()->isVisible() ? bar->trayIcon()->geometry() : QRect();
        return !icon.isEmpty() && icon.topLeft() != QPoint(0, 0);
    };
    return QTest::qWaitFor(embedded, VeskTest::TryTimeoutMs) ? icon.center() : QPoint();
}

// Clicks the tray icon until the minimised window is back.
bool clickTrayUntilBack(TrayThumbnailButtonBar *bar, QWidget *window)
{
    return QTest::qWaitFor(
        [bar, window] {
            const QPoint icon = trayIconCentre(bar);
            return !icon.isNull() && X11Display::clickAt(icon)
                && QTest::qWaitFor(
                    [window] { return !window->isMinimized() && window->windowHandle()->isExposed(); }, 1000);
        },
        VeskTest::TryTimeoutMs);
}

// The window's entry of the tray menu for the button.
QAction *trayEntry(TrayThumbnailButtonBar *bar, int id)
{
    const QList<QAction *> actions = bar->menu() ? bar->menu()->actions() : QList<QAction *>();
    for (QAction *action : actions) {
        if (action->property("thumbnailButtonId").toInt() == id)
            return action;
    }
    return nullptr;
}

bool dialogShown(QWidget *dialog) { return dialog && dialog->isVisible() && dialog->windowHandle()->isExposed(); }

// What a user of the waiting dialog relies on: it names the window's
// present native window as its owner, and the X server shows it (not the
// board) at its own middle. Empty when so, else what is wrong.
QString dialogInFront(QWidget *window, QWidget *dialog)
{
    const quint32 owner = X11Display::transientFor(dialog);
    const quint32 present = quint32(window->windowHandle()->winId());
    if (owner != present)
        return QStringLiteral("the dialog names window 0x%1 as its owner, not the window's 0x%2")
            .arg(owner, 0, 16)
            .arg(present, 0, 16);
    const quint32 shown = X11Display::windowAt(dialog->geometry().center());
    const quint32 own = quint32(dialog->windowHandle()->winId());
    if (shown != own)
        return QStringLiteral(
            "at the dialog's middle the X server shows 0x%1 (the window is 0x%2), not the dialog 0x%3")
            .arg(shown, 0, 16)
            .arg(present, 0, 16)
            .arg(own, 0, 16);
    return QString();
}

// A point of the window, well inside it, that the dialog does not cover.
QPoint besideTheDialog(QWidget *window, QWidget *dialog)
{
    const QRect shown = window->geometry().adjusted(40, 60, -40, -40);
    const QRect covered = dialog->frameGeometry().adjusted(-20, -20, 20, 20);
    for (const QPoint point : { QPoint(shown.left(), shown.center().y()), QPoint(shown.right(), shown.center().y()),
             QPoint(shown.center().x(), shown.bottom()), shown.topLeft() }) {
        if (!covered.contains(point))
            return point;
    }
    return QPoint();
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
        QTRY_VERIFY(!isTransparent(window));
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
        QTRY_VERIFY(X11Display::isViewable(window));
        QVERIFY(!window->isMinimized());
        // Off, it takes clicks again.
        pressCtrlT(window);
        QVERIFY(!isTransparent(window));
        QVERIFY2(X11Display::clickReaches(window->mapToGlobal(window->rect().center())),
            window->isMinimized() ? "the window went back to minimised" : "no click reached the window");
        QVERIFY(!window->isMinimized());
    }

    // A window started with the tray there, under a window manager; its tray bar.
    TrayThumbnailButtonBar *showTrayWindow(const QRect &geometry)
    {
        m_window = std::make_unique<MainWindow>();
        m_window->setGeometry(geometry);
        m_window->show();
        if (!QTest::qWaitForWindowExposed(m_window.get(), VeskTest::TryTimeoutMs))
            return nullptr;
        auto *bar = qobject_cast<TrayThumbnailButtonBar *>(m_window->taskbarButtons()->bar());
        if (!bar
            || !QTest::qWaitFor(
                [this] { return m_window->taskbarButtons()->canEnableMouseTransparency(); }, VeskTest::TryTimeoutMs))
            return nullptr;
        return bar;
    }

    // Under a window manager that frames its windows, mouse transparency
    // lets a click over the window reach what lies beneath it (another
    // window, the tray icon), maximised too; off again, the window takes
    // clicks and is in the state it was (maximised again).
    void clicksPassThroughUnderAFramingWindowManager_data()
    {
        QTest::addColumn<bool>("maximised");
        QTest::newRow("normal, over the tray icon") << false;
        QTest::newRow("maximised") << true;
    }

    void clicksPassThroughUnderAFramingWindowManager()
    {
        QFETCH(bool, maximised);
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        QWidget other;
        other.setWindowTitle(QStringLiteral("Beneath"));
        other.setGeometry(300, 300, 500, 300);
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other, VeskTest::TryTimeoutMs));

        TrayThumbnailButtonBar *bar = showTrayWindow(QRect(200, 200, 700, 500));
        QVERIFY(bar);
        MainWindow *window = m_window.get();
        const QPoint icon = trayIconCentre(bar);
        QVERIFY(!icon.isNull());
        if (maximised) {
            window->showMaximized();
            QTRY_VERIFY(window->isMaximized() && window->geometry().width() > 700);
        } else {
            // Over the tray icon as well as over the other window.
            window->setGeometry(QRect(QPoint(250, 250), icon + QPoint(10, 10)));
        }
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QTRY_VERIFY(window->isActiveWindow());
        // Where the window manager put it, once it has told.
        QTRY_COMPARE(X11Display::serverGeometry(window), window->geometry());
        const QRect covered = window->geometry();
        const QPoint over = other.mapToGlobal(other.rect().center());
        QVERIFY(covered.contains(over));
        QWidget *taker = nullptr;
        QVERIFY(X11Display::clickReaches(over, &taker));
        QCOMPARE(taker->window(), window);

        pressCtrlT(window);
        QVERIFY(isTransparent(window));
        QTRY_VERIFY(X11Display::isViewable(window));
        QCOMPARE(X11Display::serverGeometry(window), covered);
        QVERIFY(X11Display::clickReaches(over, &taker));
        QCOMPARE(taker->window(), &other);
        // The tray icon beneath takes its click (the way back).
        QVERIFY(covered.contains(icon));
        QSignalSpy activated(bar, &ThumbnailButtonBar::activated);
        QVERIFY(QTest::qWaitFor(
            [&] { return X11Display::clickAt(icon) && QTest::qWaitFor([&] { return !activated.isEmpty(); }, 1000); },
            20000));
        QVERIFY(isTransparent(window));

        // Off again, as the tray menu does it.
        QAction *entry = trayEntry(bar, TaskbarButtons::MouseTransparencyButton);
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Disable Mouse Transparency"));
        entry->trigger();
        QTRY_VERIFY(!isTransparent(window));
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QCOMPARE(window->isMaximized(), maximised);
        // Where the window manager puts it back.
        QTRY_COMPARE(X11Display::serverGeometry(window), covered);
        QVERIFY(X11Display::clickReaches(over, &taker));
        QCOMPARE(taker->window(), window);
    }

    // Minimised and brought back, mouse transparency on and then off from
    // the tray while the pointer rests elsewhere (each makes the native
    // window anew): the board stays where it was, zoom and scroll.
    void boardStaysInPlaceAsTheNativeWindowIsMadeAnew()
    {
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        TrayThumbnailButtonBar *bar = showTrayWindow(QRect(80, 80, 700, 500));
        QVERIFY(bar);
        MainWindow *window = m_window.get();
        auto *picture = new ImageItem(QPixmap(400, 300));
        picture->setPos(5000, -3000);
        window->scene()->addItem(picture);
        CanvasView *view = window->view();
        view->setTransform(QTransform::fromScale(0.5, 0.5));
        view->centerOn(picture);
        // The pointer over the board: its point there is what Qt's view
        // would centre on again.
        const QPoint inside = view->viewport()->mapToGlobal(QPoint(500, 350));
        QVERIFY(X11Display::runTool(QStringLiteral("xdotool"),
            { QStringLiteral("mousemove"), QString::number(inside.x()), QString::number(inside.y()) }));
        QTRY_VERIFY(view->underMouse());
        const QTransform before = view->viewportTransform();

        Q_EMIT window->topBar()->minimizeRequested();
        QTRY_VERIFY(minimizedOnScreen(window));
        QVERIFY(X11Display::WindowManager::activate(window));
        QCOMPARE(view->viewportTransform(), before);
        pressCtrlT(window);
        QVERIFY(isTransparent(window));
        QTRY_VERIFY(X11Display::isViewable(window));
        QCOMPARE(view->viewportTransform(), before);

        // "Disable Mouse Transparency", the pointer on the far corner.
        QVERIFY(X11Display::runTool(
            QStringLiteral("xdotool"), { QStringLiteral("mousemove"), QStringLiteral("1590"), QStringLiteral("990") }));
        QAction *entry = trayEntry(bar, TaskbarButtons::MouseTransparencyButton);
        QVERIFY(entry);
        entry->trigger();
        QTRY_VERIFY(!isTransparent(window));
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QCOMPARE(view->viewportTransform(), before);
        // The picture is where it was: a click on it selects it.
        const QPoint onPicture
            = view->viewport()->mapToGlobal(view->mapFromScene(picture->sceneBoundingRect().center()));
        QVERIFY(X11Display::clickReaches(onPicture));
        QTRY_VERIFY(picture->isSelected());
    }

    // A dialog waits for an answer while the window is minimised (the
    // first-run welcome; the settings chosen from the tray menu): a click on
    // the tray icon brings back the window with the dialog in front of it.
    void trayIconBringsBackTheWindowAndItsWaitingDialog_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::newRow("welcome") << false;
        QTest::newRow("settings from the tray") << true;
    }

    void trayIconBringsBackTheWindowAndItsWaitingDialog()
    {
        QFETCH(bool, settings);
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        TrayThumbnailButtonBar *bar = showTrayWindow(QRect(80, 80, 700, 500));
        QVERIFY(bar);
        MainWindow *window = m_window.get();
        QVERIFY(!trayIconCentre(bar).isNull());
        QTRY_VERIFY(window->windowHandle()->isExposed());

        // The dialog runs its own event loop: the steps run inside it, and
        // say what went wrong.
        QString failure = QStringLiteral("the dialog never came");
        const auto steps = [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!QTest::qWaitFor([dialog] { return dialogShown(dialog); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the dialog was not shown");
            } else if (settings && !qobject_cast<SettingsDialog *>(dialog)) {
                failure = QStringLiteral("not the settings dialog");
            } else if (settings
                && !QTest::qWaitFor([window] { return !window->isMinimized(); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the settings came with the window still minimised");
            } else {
                Q_EMIT window->topBar()->minimizeRequested();
                if (!QTest::qWaitFor([window] { return minimizedOnScreen(window); }, VeskTest::TryTimeoutMs))
                    failure = QStringLiteral("the window was not minimised");
                else if (!clickTrayUntilBack(bar, window))
                    failure = QStringLiteral("the tray icon did not bring the window back");
                else if (!QTest::qWaitFor([dialog] { return dialogShown(dialog) && dialog->isActiveWindow(); },
                             VeskTest::TryTimeoutMs))
                    failure = QStringLiteral("the dialog did not come back in front");
                else
                    failure.clear();
            }
            static_cast<QDialog *>(dialog)->reject();
        };
        // Run once the dialog's loop runs (the timer fires inside it).
        bool ran = false;
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (ran || !QApplication::activeModalWidget())
                return;
            ran = true;
            poll.stop();
            steps();
        });
        poll.start();
        if (settings) {
            Q_EMIT window->topBar()->minimizeRequested();
            QTRY_VERIFY(minimizedOnScreen(window));
            // The menu's entries are made anew whenever the buttons are set
            // up again (after each show): taken once that has settled.
            QTRY_VERIFY(!setupsWaiting(window));
            const QPointer<QAction> entry = trayEntry(bar, TaskbarButtons::SettingsButton);
            QVERIFY(entry);
            entry->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(ran && !QApplication::activeModalWidget(), 60000);
        } else {
            IdentityManager::instance()->setUsername(QStringLiteral("Anonymous"));
            window->showWelcomeIfNeeded();
            IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        }
        poll.stop();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A dialog waits on the window (the settings, the first-run welcome)
    // while the tray's buttons change the window (each makes its native
    // window anew or maps it again): the dialog names the window's present
    // native window as its owner, stays in front of it, and so after a click
    // on the window beside it. Mouse transparency waits for the dialog, with
    // a word why; a window already transparent takes input again when a
    // dialog comes to wait on it.
    void waitingDialogStaysInFrontOfTheWindow_data()
    {
        QTest::addColumn<bool>("settings");
        QTest::addColumn<QString>("change");
        const QStringList changes { QStringLiteral("mouse transparency"), QStringLiteral("always on top off"),
            QStringLiteral("always on top off and on"), QStringLiteral("always on top off while minimised"),
            QStringLiteral("glass on"), QStringLiteral("glass on and off"),
            QStringLiteral("transparent before the dialog") };
        for (const bool settings : { true, false }) {
            for (const QString &change : changes) {
                const QString row = QStringLiteral("%1, %2").arg(settings ? "settings" : "welcome", change);
                QTest::newRow(qPrintable(row)) << settings << change;
            }
        }
    }

    void waitingDialogStaysInFrontOfTheWindow()
    {
        QFETCH(bool, settings);
        QFETCH(QString, change);
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        TrayThumbnailButtonBar *bar = showTrayWindow(QRect(60, 40, 1400, 900));
        QVERIFY(bar);
        MainWindow *window = m_window.get();
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QTRY_VERIFY(!setupsWaiting(window));
        const bool transparentFirst = change == QLatin1String("transparent before the dialog");
        if (transparentFirst) {
            window->toggleMouseTransparency();
            QVERIFY(isTransparent(window));
            QTRY_VERIFY(X11Display::isViewable(window));
        }

        // The steps run inside the dialog's own event loop.
        QString failure = QStringLiteral("the dialog never came");
        const auto inFront = [&](QWidget *dialog, const QString &when) {
            QString wrong;
            if (!QTest::qWaitFor(
                    [&] {
                        wrong = dialogInFront(window, dialog);
                        return wrong.isEmpty();
                    },
                    VeskTest::TryTimeoutMs))
                failure = when + QLatin1String(": ") + wrong;
            return wrong.isEmpty();
        };
        // The dialog is the active window and the X server gives it the keys.
        const auto hasKeyboard = [&](QWidget *dialog, const QString &when) {
            const bool has = QTest::qWaitFor(
                [&] {
                    return dialog->isActiveWindow()
                        && X11Display::inputFocus() == quint32(dialog->windowHandle()->winId());
                },
                VeskTest::TryTimeoutMs);
            if (!has)
                failure = when
                    + QStringLiteral(": the keyboard is with 0x%1 (the window is 0x%2), not the dialog")
                          .arg(X11Display::inputFocus(), 0, 16)
                          .arg(quint32(window->windowHandle()->winId()), 0, 16);
            return has;
        };
        const auto settled = [&] {
            return QTest::qWaitFor(
                [&] { return window->windowHandle()->isExposed() && !setupsWaiting(window); }, VeskTest::TryTimeoutMs);
        };
        const auto glass = [&](bool on) {
            SettingsManager::instance()->setGlassmorphism(on);
            return QTest::qWaitFor([&] { return surfaceHasAlpha(window) == on; }, VeskTest::TryTimeoutMs) && settled();
        };
        const auto steps = [&](QWidget *dialog) {
            if (!QTest::qWaitFor([dialog] { return dialogShown(dialog); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the dialog was not shown");
                return;
            }
            if (transparentFirst
                && !QTest::qWaitFor([window] { return !isTransparent(window); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the window stayed transparent with the dialog waiting");
                return;
            }
            if (!inFront(dialog, QStringLiteral("as the dialog came")))
                return;
            if (!hasKeyboard(dialog, QStringLiteral("as the dialog came")))
                return;
            bool changed = true;
            if (change == QLatin1String("mouse transparency")) {
                // From the tray, and typed in the dialog: refused, with a
                // word why on the dialog, where it shows.
                for (const bool typed : { false, true }) {
                    if (typed)
                        X11Display::runTool(
                            QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+t") });
                    else
                        window->toggleMouseTransparency();
                    const QString how = typed ? QStringLiteral("Ctrl+T") : QStringLiteral("the tray");
                    ShortcutNotification *notice = nullptr;
                    const bool shown = QTest::qWaitFor(
                        [&] {
                            notice = dialog->findChild<ShortcutNotification *>();
                            return notice && notice->isVisible();
                        },
                        VeskTest::TryTimeoutMs);
                    if (isTransparent(window)) {
                        failure = QStringLiteral("the window became transparent over the waiting dialog (%1)").arg(how);
                        return;
                    }
                    if (!shown || !notice->message().contains(QLatin1String("dialog"))) {
                        failure = QStringLiteral("no word on the dialog why transparency waits (%1)").arg(how);
                        return;
                    }
                    notice->hide();
                }
            } else if (change == QLatin1String("always on top off while minimised")) {
                // Made anew while minimised: the dialog follows the new
                // window at once, and comes back with it from the tray.
                Q_EMIT window->topBar()->minimizeRequested();
                changed = QTest::qWaitFor([&] { return minimizedOnScreen(window); }, VeskTest::TryTimeoutMs);
                if (changed) {
                    window->toggleAlwaysOnTop(true);
                    if (!QTest::qWaitFor(
                            [&] {
                                const quint32 present = quint32(window->windowHandle()->winId());
                                return X11Display::transientFor(dialog) == present;
                            },
                            VeskTest::TryTimeoutMs)) {
                        failure
                            = QStringLiteral("the dialog does not follow the window made anew while minimised: %1 %2")
                                  .arg(X11Display::transientFor(dialog), 0, 16)
                                  .arg(quint32(window->windowHandle()->winId()), 0, 16);
                        return;
                    }
                    changed = clickTrayUntilBack(bar, window) && settled();
                }
            } else if (change.startsWith(QLatin1String("always on top"))) {
                window->toggleAlwaysOnTop(true);
                changed = settled();
                if (changed && change.endsWith(QLatin1String("on"))) {
                    window->toggleAlwaysOnTop(false);
                    changed = settled();
                }
            } else if (change.startsWith(QLatin1String("glass"))) {
                changed = glass(true) && (!change.endsWith(QLatin1String("off")) || glass(false));
            }
            if (!changed) {
                failure = QStringLiteral("the window did not come back after the change");
                return;
            }
            if (!inFront(dialog, QStringLiteral("after the change")))
                return;
            if (!hasKeyboard(dialog, QStringLiteral("after the change")))
                return;
            const QPoint beside = besideTheDialog(window, dialog);
            if (beside.isNull()) {
                failure = QStringLiteral("the dialog covers the whole window");
                return;
            }
            X11Display::NativePressRecorder presses;
            const quint32 board = quint32(window->windowHandle()->winId());
            if (!X11Display::clickAt(beside)
                || !QTest::qWaitFor([&] { return presses.windows.contains(board); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the click beside the dialog did not reach the window");
                return;
            }
            if (inFront(dialog, QStringLiteral("after a click on the window beside it")))
                failure.clear();
        };
        bool ran = false;
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (ran || !dialog)
                return;
            ran = true;
            poll.stop();
            steps(dialog);
            static_cast<QDialog *>(dialog)->reject();
        });
        poll.start();
        if (settings) {
            window->openSettingsDialog();
        } else {
            IdentityManager::instance()->setUsername(QStringLiteral("Anonymous"));
            window->showWelcomeIfNeeded();
            IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        }
        poll.stop();
        SettingsManager::instance()->setGlassmorphism(false);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A drag of the maximised window's title strip, made by the X server as
    // a user makes it: the window leaves maximised at its normal size under
    // the pointer (on the strip, as far along it as before) and follows the
    // rest of the drag, wholly on the screen.
    void draggingAMaximisedWindowRestoresItUnderThePointer()
    {
        X11Display::WindowManager manager;
        QVERIFY(manager.start());
        MainWindow *window = showWindow(QRect(200, 150, 700, 500));
        QVERIFY(window);
        QTRY_VERIFY(window->windowHandle()->isExposed());
        const QSize normal = window->size();
        window->toggleMaximized();
        QTRY_VERIFY(window->isMaximized() && window->width() > normal.width());
        QTRY_COMPARE(X11Display::serverGeometry(window), window->geometry());
        const QRect whole = window->geometry();

        // The pointer at the top of the board brings the strip down; the
        // press is on its free part, three quarters along.
        const QPoint grab = whole.topLeft() + QPoint(whole.width() * 3 / 4, TopBar::Height / 2);
        const auto xdotool
            = [](const QStringList &arguments) { return X11Display::runTool(QStringLiteral("xdotool"), arguments); };
        const auto moveTo = [&](const QPoint &point) {
            return xdotool({ QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()) });
        };
        QVERIFY(moveTo(grab));
        QTRY_VERIFY(window->topBar()->isVisible() && window->topBar()->underMouse());
        QSignalSpy drags(window->topBar(), &TopBar::dragRequested);
        QVERIFY(xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") }));
        // Within a click's slop the window stays as it is.
        QVERIFY(moveTo(grab + QPoint(2, 1)));
        QTRY_COMPARE(drags.size(), 1);
        QVERIFY(window->isMaximized());
        // Each step of the drag as the window sees it.
        for (int step = 1; step <= 10; ++step) {
            QVERIFY(moveTo(grab + QPoint(-20 * step, 20 * step)));
            QTRY_COMPARE(drags.size(), 1 + step);
        }
        QVERIFY(xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") }));
        const QPoint released = grab + QPoint(-200, 200);

        QTRY_VERIFY(!window->isMaximized());
        QTRY_COMPARE(window->size(), normal);
        QTRY_COMPARE(X11Display::serverGeometry(window), window->geometry());
        const QRect shown = window->geometry();
        QVERIFY2(shown.contains(released) && released.y() - shown.y() < TopBar::Height,
            qPrintable(QStringLiteral("the pointer at %1,%2 is not on the strip of the window at %3,%4")
                           .arg(released.x())
                           .arg(released.y())
                           .arg(shown.x())
                           .arg(shown.y())));
        // Taken where it was pressed: three quarters along, as deep.
        QCOMPARE(released - shown.topLeft(), QPoint(normal.width() * 3 / 4, grab.y() - whole.y()));
        QVERIFY(window->screen()->geometry().contains(shown));
    }

    // Ctrl+T typed on the keyboard, as the X server delivers it, turns mouse
    // transparency on and then off again: while clicks pass through, the
    // window keeps the keyboard it had.
    void ctrlTTypedTurnsTransparencyOnAndOff()
    {
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        QVERIFY(showTrayWindow(QRect(100, 100, 700, 500)));
        MainWindow *window = m_window.get();
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QTRY_VERIFY(!setupsWaiting(window));
        QVERIFY(X11Display::WindowManager::activate(window));
        QTRY_VERIFY(window->isActiveWindow());
        const auto typeCtrlT = [] {
            return X11Display::runTool(QStringLiteral("xdotool"), { QStringLiteral("key"), QStringLiteral("ctrl+t") });
        };
        QVERIFY(typeCtrlT());
        QTRY_VERIFY(isTransparent(window));
        QTRY_VERIFY(X11Display::isViewable(window));
        // The X server gives the keys to the window, as before.
        QTRY_COMPARE(X11Display::inputFocus(), quint32(window->windowHandle()->winId()));
        // And again when the window manager lets go of the old window only
        // now (a busy machine), giving the keyboard to nobody.
        QVERIFY(X11Display::giveKeyboardToNobody());
        QTRY_COMPARE(X11Display::inputFocus(), quint32(window->windowHandle()->winId()));
        QVERIFY(typeCtrlT());
        QTRY_VERIFY(!isTransparent(window));
        QTRY_VERIFY(window->windowHandle()->isExposed());
        // Input is back: the keyboard, and clicks.
        QTRY_VERIFY(window->isActiveWindow());
        QVERIFY(X11Display::clickReaches(window->mapToGlobal(window->rect().center())));
    }

    // The frameless window's edges and corners under a window manager, with
    // presses made by the X server: a tap (press and release at once, as a
    // touchpad's tap-to-click sends it) resizes nothing, neither then nor as
    // the pointer moves on; a press held while the pointer moves resizes
    // from that edge, the opposite edges staying where they are. The window
    // is never made smaller than keeps its top bar's buttons.
    void resizeEdgesTakeAHeldPressNotATap_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QPoint>("outward");
        // In the 600x400 window's own pixels; outward is the way that edge grows.
        QTest::newRow("left") << QPoint(2, 200) << QPoint(-1, 0);
        QTest::newRow("right") << QPoint(597, 200) << QPoint(1, 0);
        QTest::newRow("top") << QPoint(300, 2) << QPoint(0, -1);
        QTest::newRow("bottom") << QPoint(300, 397) << QPoint(0, 1);
        QTest::newRow("top-left") << QPoint(2, 2) << QPoint(-1, -1);
        QTest::newRow("bottom-right") << QPoint(597, 397) << QPoint(1, 1);
    }

    void resizeEdgesTakeAHeldPressNotATap()
    {
        QFETCH(QPoint, at);
        QFETCH(QPoint, outward);
        X11Display::WindowManager manager;
        QVERIFY(manager.start());
        MainWindow *window = showWindow(QRect(400, 250, 600, 400));
        QVERIFY(window);
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QTRY_COMPARE(X11Display::serverGeometry(window), window->geometry());
        const QRect before = window->geometry();
        const QPoint press = before.topLeft() + at;
        const auto xdotool
            = [](const QStringList &arguments) { return X11Display::runTool(QStringLiteral("xdotool"), arguments); };
        const auto moveTo = [&](const QPoint &point) {
            return xdotool({ QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()) });
        };

        // The tap, then the pointer goes on outward and back in without a
        // button; a click in the middle (which would also end a resize the
        // window manager had started) reaches the window.
        QVERIFY(moveTo(press));
        QVERIFY(xdotool({ QStringLiteral("click"), QStringLiteral("1") }));
        for (const int step : { 20, 60, 100 })
            QVERIFY(moveTo(press + outward * step));
        QVERIFY(moveTo(press - outward * 50));
        QVERIFY(X11Display::clickReaches(before.center()));
        QCOMPARE(X11Display::serverGeometry(window), before);
        QCOMPARE(window->geometry(), before);

        // Held, and moved outward: the edge follows. The window manager
        // takes the drag over once the pointer moves; its resize shows once
        // a move reaches it.
        QVERIFY(moveTo(press));
        QVERIFY(xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") }));
        int step = 2;
        QVERIFY(QTest::qWaitFor(
            [&] {
                step = qMin(step + 2, 40);
                return moveTo(press + outward * step) && X11Display::serverGeometry(window) != before;
            },
            VeskTest::TryTimeoutMs));
        QVERIFY(moveTo(press + outward * 60));
        const QRect grown = before.adjusted(
            outward.x() < 0 ? -40 : 0, outward.y() < 0 ? -40 : 0, outward.x() > 0 ? 40 : 0, outward.y() > 0 ? 40 : 0);
        QRect shown;
        QVERIFY(QTest::qWaitFor(
            [&] {
                shown = X11Display::serverGeometry(window);
                return shown.contains(grown);
            },
            VeskTest::TryTimeoutMs));
        QVERIFY(xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") }));
        // The opposite edges stayed.
        if (outward.x() < 0)
            QCOMPARE(shown.right(), before.right());
        if (outward.x() > 0)
            QCOMPARE(shown.left(), before.left());
        if (outward.y() < 0)
            QCOMPARE(shown.bottom(), before.bottom());
        if (outward.y() > 0)
            QCOMPARE(shown.top(), before.top());
        QVERIFY(shown.width() <= before.width() + 62 && shown.height() <= before.height() + 62);

        // Pushed inward far beyond the window, the window keeps the top
        // bar's buttons.
        QTRY_COMPARE(window->geometry(), shown);
        const QPoint edge = shown.topLeft()
            + QPoint(outward.x() < 0 ? 2 : (outward.x() > 0 ? shown.width() - 3 : at.x()),
                outward.y() < 0 ? 2 : (outward.y() > 0 ? shown.height() - 3 : at.y()));
        QVERIFY(moveTo(edge));
        QVERIFY(xdotool({ QStringLiteral("mousedown"), QStringLiteral("1") }));
        step = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                step = qMin(step + 2, 40);
                return moveTo(edge - outward * step) && X11Display::serverGeometry(window) != shown;
            },
            VeskTest::TryTimeoutMs));
        QVERIFY(moveTo(edge - outward * 700));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QSize size = X11Display::serverGeometry(window).size();
                return (outward.x() == 0 || size.width() == window->minimumWidth())
                    && (outward.y() == 0 || size.height() == window->minimumHeight());
            },
            VeskTest::TryTimeoutMs));
        QVERIFY(xdotool({ QStringLiteral("mouseup"), QStringLiteral("1") }));
        QTRY_COMPARE(window->size(), X11Display::serverGeometry(window).size());
        const QList<WindowButton *> buttons = window->topBar()->findChildren<WindowButton *>();
        QVERIFY(!buttons.isEmpty());
        QVERIFY(window->minimumWidth() >= window->topBar()->widthForAllButtons());
        QVERIFY(window->minimumHeight() > TopBar::Height);
    }

    // An application-modal dialog waits (a file dialog, the colour picker,
    // the unsaved-changes question): a click on the tray icon still brings
    // the program back, the window and the dialog in front of it with the
    // keyboard, whether the window was minimised by its own button or by
    // the window manager, with the dialog minimised too.
    void trayIconAnswersWhileAnApplicationModalDialogWaits_data()
    {
        QTest::addColumn<bool>("byWindowManager");
        QTest::newRow("minimised by its button") << false;
        QTest::newRow("minimised by the window manager") << true;
    }

    void trayIconAnswersWhileAnApplicationModalDialogWaits()
    {
        QFETCH(bool, byWindowManager);
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        TrayThumbnailButtonBar *bar = showTrayWindow(QRect(80, 80, 700, 500));
        QVERIFY(bar);
        MainWindow *window = m_window.get();
        QVERIFY(!trayIconCentre(bar).isNull());
        QTRY_VERIFY(window->windowHandle()->isExposed());
        QTRY_VERIFY(!setupsWaiting(window));

        QDialog dialog(window);
        dialog.setWindowTitle(QStringLiteral("Question"));
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.resize(300, 150);
        QString failure = QStringLiteral("the dialog never came");
        const auto minimise = [&](QWidget *which) {
            if (!byWindowManager) {
                which->showMinimized();
                return;
            }
            X11Display::runTool(QStringLiteral("xdotool"),
                { QStringLiteral("windowminimize"), QString::number(which->windowHandle()->winId()) });
        };
        const auto steps = [&] {
            if (!QTest::qWaitFor([&] { return dialogShown(&dialog); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the dialog was not shown");
                return;
            }
            minimise(window);
            if (!QTest::qWaitFor([&] { return minimizedOnScreen(window); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the window was not minimised");
                return;
            }
            minimise(&dialog);
            if (!QTest::qWaitFor([&] { return !dialog.windowHandle()->isExposed(); }, VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the dialog was not minimised");
                return;
            }
            if (!clickTrayUntilBack(bar, window)) {
                failure = QStringLiteral("the tray icon did not bring the window back");
                return;
            }
            if (!QTest::qWaitFor(
                    [&] {
                        return dialogShown(&dialog) && dialog.isActiveWindow()
                            && X11Display::inputFocus() == quint32(dialog.windowHandle()->winId());
                    },
                    VeskTest::TryTimeoutMs)) {
                failure = QStringLiteral("the dialog did not come back in front with the keyboard");
                return;
            }
            failure.clear();
        };
        bool ran = false;
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (ran || QApplication::activeModalWidget() != &dialog)
                return;
            ran = true;
            poll.stop();
            steps();
            dialog.reject();
        });
        poll.start();
        dialog.exec();
        poll.stop();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // A click on the tray icon brings a minimised window back in front of
    // the others (the tray stands in for the taskbar entry).
    void trayIconClickBringsTheWindowBack()
    {
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        m_window = std::make_unique<MainWindow>();
        MainWindow *window = m_window.get();
        window->setGeometry(80, 80, 500, 350);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, VeskTest::TryTimeoutMs));
        auto *bar = qobject_cast<TrayThumbnailButtonBar *>(window->taskbarButtons()->bar());
        QVERIFY(bar);
        QVERIFY(!trayIconCentre(bar).isNull());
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
        QVERIFY(clickTrayUntilBack(bar, window));
        QTRY_VERIFY(window->isActiveWindow());
        QVERIFY(X11Display::clickReaches(centre, &taker));
        QCOMPARE(taker->window(), window);
    }
};

VESK_TEST_MAIN(TestWindowOnX11)
#include "tst_WindowOnX11.moc"
