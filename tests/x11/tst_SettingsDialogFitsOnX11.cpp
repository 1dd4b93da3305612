// SPDX-License-Identifier: MIT
// The settings dialog on small and scaled screens, each an X server of its
// own with a window manager and a tray at its bottom right corner. Each row
// runs in a copy of this test program, started with its screen's size and
// Qt's scale factor.
#include "X11Display.h"

#include "DialogOnScreen.h"

#include "BoardFixture.h"
#include "VeskTest.h"

#include "settings/IdentityManager.h"
#include "ui/panels/SettingsDialog.h"

#include <QListWidget>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QWindow>

class TestSettingsDialogFitsOnX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(X11Display::chosen);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-XFIT-AAA2"));
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
    }

    // Shown as the program shows it, the dialog lies within the screen's
    // free area with its frame, leaving the tray icon in its corner
    // uncovered, and its OK, Apply and Close buttons show whole on the
    // screen; what the pages hold scrolls.
    void dialogFitsTheScreen_data()
    {
        QTest::addColumn<QByteArray>("screen");
        QTest::addColumn<QByteArray>("scale");
        QTest::newRow("640x480 at 100%") << QByteArrayLiteral("640x480x24") << QByteArrayLiteral("1");
        QTest::newRow("1024x600 at 200%") << QByteArrayLiteral("1024x600x24") << QByteArrayLiteral("2");
        QTest::newRow("1600x1000 at 200%") << QByteArrayLiteral("1600x1000x24") << QByteArrayLiteral("2");
    }

    void dialogFitsTheScreen()
    {
        QFETCH(QByteArray, screen);
        QFETCH(QByteArray, scale);
        if (qgetenv("VESK_TEST_X_OWN_SCREEN") != screen) {
            const QString failure = X11Display::runRowOnOwnScreen(screen, scale);
            QVERIFY2(failure.isEmpty(), qPrintable(failure));
            return;
        }

        X11Display::DesktopWithTray desktop;
        QVERIFY(desktop.start());
        X11Display::TrayIcon tray;
        const QRect icon = tray.shown();
        QVERIFY(!icon.isNull());
        SettingsDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog, VeskTest::TryTimeoutMs));
        QCOMPARE(dialog.windowHandle()->devicePixelRatio(), scale.toDouble());
        // Once the window manager has framed it and told where.
        QTRY_VERIFY(dialog.frameGeometry() != dialog.geometry());
        QTRY_COMPARE(X11Display::serverGeometry(&dialog).size(), dialog.size() * scale.toInt());
        const QString wrong = DialogOnScreen::notWhole(
            &dialog, { QStringLiteral("OK"), QStringLiteral("Apply"), QStringLiteral("Close") }, icon);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // Every page fits the width the dialog has: nothing of it lies to
        // the right, to be scrolled to, in the pages' room or in a list of
        // a page.
        QStringList scrolling;
        for (int row = 0; row < dialog.sidebar()->count(); ++row) {
            dialog.sidebar()->setCurrentRow(row);
            QWidget *page = dialog.pages()->currentWidget();
            const QString name = dialog.sidebar()->item(row)->text();
            QTRY_VERIFY(page->isVisible());
            QString scrolled;
            const auto fits = [&] {
                QList<QScrollArea *> rooms = page->findChildren<QScrollArea *>();
                rooms.prepend(dialog.findChild<QScrollArea *>(QStringLiteral("pageRoom")));
                for (QScrollArea *room : rooms) {
                    if (!room || !room->isVisible())
                        continue;
                    const int contents = room->widget()->width();
                    const int shown = room->viewport()->width();
                    if (room->horizontalScrollBar()->isVisible() || contents > shown) {
                        scrolled = QStringLiteral("the page %1 is %2 px wide in a room of %3 px (%4 px in the dialog's "
                                                  "%5 px; a scroll bar shows: %6)")
                                       .arg(name)
                                       .arg(contents)
                                       .arg(shown)
                                       .arg(page->minimumSizeHint().width())
                                       .arg(dialog.width())
                                       .arg(room->horizontalScrollBar()->isVisible());
                        return false;
                    }
                }
                return true;
            };
            if (!QTest::qWaitFor(fits, VeskTest::TryTimeoutMs))
                scrolling.append(scrolled);
        }
        QVERIFY2(scrolling.isEmpty(), qPrintable(scrolling.join(QLatin1String("; "))));
    }
};

VESK_TEST_MAIN(TestSettingsDialogFitsOnX11)
#include "tst_SettingsDialogFitsOnX11.moc"
