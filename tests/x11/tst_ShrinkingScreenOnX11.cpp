// SPDX-License-Identifier: MIT
// The window and a dialog waiting on it while the screen's free area
// shrinks under them, on an X server of its own with a window manager: a
// panel reserving bands of the screen comes and goes as the program runs.
#define VESK_TEST_X_SCREEN "1600x1000x24"
#include "X11Display.h"

#include "DialogOnScreen.h"

#include "BoardFixture.h"
#include "VeskTest.h"

#include "settings/IdentityManager.h"
#include "ui/DialogScreenKeeper.h"
#include "ui/MainWindow.h"
#include "ui/panels/SettingsDialog.h"

#include <QScreen>
#include <QWindow>

class TestShrinkingScreenOnX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(X11Display::chosen);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1600, 1000));
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-XSHR-AAA2"));
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        // As the program's start does.
        DialogScreenKeeper::install();
    }

    // The free area shrinks to 900x500 while the window and the settings
    // dialog waiting on it lie partly outside it: both come back within it,
    // the dialog with its buttons whole. A window maximised before the area
    // shrank and un-maximised after comes back at a size that fits.
    void windowAndDialogComeBackWithinAShrunkenScreen()
    {
        X11Display::WindowManager manager;
        QVERIFY(manager.start());
        QScreen *screen = QGuiApplication::primaryScreen();
        const QRect whole(0, 0, 1600, 1000);
        const QRect shrunk(0, 0, 900, 500);
        QTRY_COMPARE(screen->availableGeometry(), whole);

        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, VeskTest::TryTimeoutMs));
        window.setGeometry(300, 200, 1200, 700);
        QTRY_COMPARE(X11Display::serverGeometry(&window), QRect(300, 200, 1200, 700));

        SettingsDialog dialog(&window);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, VeskTest::TryTimeoutMs));
        QTRY_VERIFY(dialog.frameGeometry() != dialog.geometry());
        dialog.move(800, 400);
        QTRY_COMPARE(dialog.frameGeometry().topLeft(), QPoint(800, 400));
        QVERIFY(!shrunk.contains(dialog.frameGeometry()));

        X11Display::ReservedBands bands(700, 500);
        QVERIFY(bands.show());
        QTRY_COMPARE(screen->availableGeometry(), shrunk);
        QTRY_VERIFY2(shrunk.contains(X11Display::serverGeometry(&window)),
            qPrintable(DialogOnScreen::describe(X11Display::serverGeometry(&window))));
        QCOMPARE(window.geometry(), X11Display::serverGeometry(&window));
        QTRY_VERIFY2(shrunk.contains(dialog.frameGeometry()),
            qPrintable(
                QStringLiteral("frame %1, contents %2, least %3x%4")
                    .arg(DialogOnScreen::describe(dialog.frameGeometry()), DialogOnScreen::describe(dialog.geometry()))
                    .arg(dialog.minimumWidth())
                    .arg(dialog.minimumHeight())));
        QTRY_COMPARE(DialogOnScreen::notWhole(
                         &dialog, { QStringLiteral("OK"), QStringLiteral("Apply"), QStringLiteral("Close") }),
            QString());

        // Grown past the area while open, as a restyle of its contents can
        // make it: back within it.
        dialog.resize(1400, 900);
        QTRY_VERIFY2(
            shrunk.contains(dialog.frameGeometry()), qPrintable(DialogOnScreen::describe(dialog.frameGeometry())));
        QTRY_COMPARE(DialogOnScreen::notWhole(
                         &dialog, { QStringLiteral("OK"), QStringLiteral("Apply"), QStringLiteral("Close") }),
            QString());
        dialog.hide();

        // Maximised on the whole screen, then the area shrinks, then back.
        bands.hide();
        QTRY_COMPARE(screen->availableGeometry(), whole);
        window.setGeometry(200, 150, 1300, 800);
        QTRY_COMPARE(X11Display::serverGeometry(&window), QRect(200, 150, 1300, 800));
        window.showMaximized();
        QTRY_COMPARE(X11Display::serverGeometry(&window).size(), whole.size());
        QVERIFY(bands.show());
        QTRY_COMPARE(screen->availableGeometry(), shrunk);
        window.showNormal();
        QTRY_VERIFY(!(window.windowState() & Qt::WindowMaximized));
        QTRY_VERIFY2(shrunk.contains(X11Display::serverGeometry(&window))
                && window.geometry() == X11Display::serverGeometry(&window),
            qPrintable(DialogOnScreen::describe(X11Display::serverGeometry(&window))));
        QVERIFY(window.width() >= window.minimumWidth() && window.height() >= window.minimumHeight());
    }
};

VESK_TEST_MAIN(TestShrinkingScreenOnX11)
#include "tst_ShrinkingScreenOnX11.moc"
