// SPDX-License-Identifier: MIT
// The main window on a small screen (an X server of the test's own, 1024 x
// 600, with a window manager and a tray at its bottom right corner).
#define VESK_TEST_X_SCREEN "1024x600x24"
#include "X11Display.h"

#include "BoardFixture.h"
#include "VeskTest.h"

#include "settings/IdentityManager.h"
#include "ui/MainWindow.h"
#include "ui/TaskbarButtons.h"
#include "ui/TrayThumbnailButtonBar.h"

#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

class TestSmallScreenOnX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(X11Display::chosen);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 600));
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-XSML-AAA2"));
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
    }

    // Opened as the program opens it, the window lies wholly within the
    // screen's free area (its title strip's buttons and every edge can be
    // reached), and the tray icon it stays on top of is not covered.
    void windowOpensWithinTheScreen()
    {
        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, VeskTest::TryTimeoutMs));
        QTRY_COMPARE(X11Display::serverGeometry(&window), window.geometry());
        const QRect shown = window.geometry();
        const QRect available = window.screen()->availableGeometry();
        QVERIFY2(available.contains(shown),
            qPrintable(QStringLiteral("the window %1,%2 %3x%4 is not within the free area %5x%6")
                           .arg(shown.x())
                           .arg(shown.y())
                           .arg(shown.width())
                           .arg(shown.height())
                           .arg(available.width())
                           .arg(available.height())));
        QVERIFY(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));

        auto *bar = qobject_cast<TrayThumbnailButtonBar *>(window.taskbarButtons()->bar());
        QVERIFY(bar);
        QRect icon;
        QTRY_VERIFY(bar->trayIcon() && bar->trayIcon()->isVisible() && !(icon = bar->trayIcon()->geometry()).isEmpty()
            && icon.topLeft() != QPoint(0, 0));
        QVERIFY(X11Display::windowAt(icon.center()) != quint32(window.windowHandle()->winId()));
    }
};

VESK_TEST_MAIN(TestSmallScreenOnX11)
#include "tst_SmallScreenOnX11.moc"
