// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "ui/TaskbarButtons.h"
#include "ui/TrayThumbnailButtonBar.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QWidget>

namespace {

QStringList texts(const QMenu *menu)
{
    QStringList result;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions)
        result.append(action->text());
    return result;
}

QStringList toolTips(const QMenu *menu)
{
    QStringList result;
    const QList<QAction *> actions = menu->actions();
    for (const QAction *action : actions)
        result.append(action->toolTip());
    return result;
}

} // namespace

// The tray bar on the offscreen desktop, which has no tray: where one is
// claimed, the icon and its menu are built all the same.
class TestTrayThumbnailButtonBar : public QObject
{
    Q_OBJECT

private:
    static void expectOffscreenTrayWarning()
    {
        // The offscreen platform lacks the signal the tray watches for its host window.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("No such signal .*systemTrayWindowChanged")));
    }

private Q_SLOTS:
    void noTrayNoButtons()
    {
        QWidget window;
        auto *bar = new TrayThumbnailButtonBar(QIcon(), [] { return false; });
        auto *buttons = new TaskbarButtons(&window, bar);

        // What this layer did, not the Windows calls it stands in for.
        QTest::ignoreMessage(QtDebugMsg, "TASKBAR: No system tray on this desktop: no tray icon, so no window buttons");
        buttons->setup();
        QVERIFY(!bar->trayIcon());
        QVERIFY(!bar->menu());
        QVERIFY(!buttons->canEnableMouseTransparency());
        QCOMPARE(bar->addButtons(TaskbarButtons::initialButtons()), TrayThumbnailButtonBar::NotCreated);
        QCOMPARE(bar->initialize(), TrayThumbnailButtonBar::NotCreated);
    }

    // The default asks the desktop, and the offscreen desktop has no tray.
    void defaultAsksTheDesktop()
    {
        TrayThumbnailButtonBar bar;
        QCOMPARE(bar.create(), QSystemTrayIcon::isSystemTrayAvailable() ? 0 : TrayThumbnailButtonBar::TrayUnavailable);
        bar.release();
    }

    void menuHoldsTheThreeButtons()
    {
        QWidget window;
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTransparentForInput);
        auto *bar = new TrayThumbnailButtonBar(QIcon(), [] { return true; });
        auto *buttons = new TaskbarButtons(&window, bar);

        expectOffscreenTrayWarning();
        buttons->setup();
        QVERIFY(buttons->canEnableMouseTransparency());
        QPointer<QSystemTrayIcon> tray = bar->trayIcon();
        QPointer<QMenu> menu = bar->menu();
        QVERIFY(tray);
        QVERIFY(menu);
        QCOMPARE(tray->contextMenu(), menu.data());
        QVERIFY(tray->isVisible());
        QVERIFY(!tray->icon().isNull());
        QVERIFY(menu->toolTipsVisible());

        const QStringList expected { "Disable Mouse Transparency", "Enable Always on Top", "Settings" };
        QCOMPARE(texts(menu), expected);
        QCOMPARE(toolTips(menu), expected);
        const QList<QAction *> actions = menu->actions();
        for (const QAction *action : actions) {
            QVERIFY(action->isEnabled());
            QVERIFY(!action->icon().isNull());
        }

        // The menu entries are the buttons: 0, 1, 2 in this order.
        QSignalSpy clicked(bar, &ThumbnailButtonBar::buttonClicked);
        QSignalSpy onTop(buttons, &TaskbarButtons::toggleAlwaysOnTopRequested);
        QSignalSpy settings(buttons, &TaskbarButtons::settingsRequested);
        QSignalSpy transparency(buttons, &TaskbarButtons::toggleMouseTransparencyRequested);
        for (QAction *action : actions)
            action->trigger();
        QCOMPARE(clicked.size(), 3);
        for (int id = 0; id < 3; ++id)
            QCOMPARE(clicked.at(id).first().toInt(), id);
        QTRY_COMPARE(settings.size(), 1);
        QTRY_COMPARE(onTop.size(), 1);
        QCOMPARE(onTop.first().first().toBool(), false);
        QTRY_COMPARE(transparency.size(), 1);

        // Updates rewrite the entries in place.
        window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        buttons->update();
        QCOMPARE(texts(menu), (QStringList { "Enable Mouse Transparency", "Disable Always on Top", "Settings" }));
        QCOMPARE(menu->actions().size(), 3);

        // Made again: the old icon and menu go, new ones come.
        expectOffscreenTrayWarning();
        buttons->setup();
        QVERIFY(tray.isNull());
        QVERIFY(menu.isNull());
        QVERIFY(bar->trayIcon());
        QCOMPARE(bar->menu()->actions().size(), 3);

        bar->release();
        QVERIFY(!bar->trayIcon());
        QVERIFY(!bar->menu());
    }

    // The settings dialog may restyle the window while it is open, which
    // makes the tray again. The request comes after the entry's own signal,
    // so the entry is never deleted inside it.
    void settingsRequestOutlivesARemadeTray()
    {
        QWidget window;
        auto *bar = new TrayThumbnailButtonBar(QIcon(), [] { return true; });
        auto *buttons = new TaskbarButtons(&window, bar);
        expectOffscreenTrayWarning();
        buttons->setup();
        QPointer<QMenu> firstMenu = bar->menu();
        QPointer<QAction> entry = firstMenu->actions().value(TaskbarButtons::SettingsButton);
        QVERIFY(entry);
        QCOMPARE(entry->text(), QStringLiteral("Settings"));

        int requests = 0;
        connect(buttons, &TaskbarButtons::settingsRequested, buttons, [&] {
            ++requests;
            expectOffscreenTrayWarning();
            buttons->setup();
        });
        // Connected after the bar's own handler: it runs only if the entry
        // is still alive when that handler returns.
        bool entryLived = false;
        connect(entry, &QAction::triggered, buttons, [&] { entryLived = true; });

        entry->trigger();
        QVERIFY(entryLived);
        QCOMPARE(requests, 0);
        QTRY_COMPARE(requests, 1);
        QVERIFY(firstMenu.isNull());
        QVERIFY(entry.isNull());
        QCOMPARE(texts(bar->menu()), (QStringList { "Enable Mouse Transparency", "Enable Always on Top", "Settings" }));
    }

    // Stock pictures: every one resolves to something on a style without a shield.
    void stockIcons()
    {
        using StockIcon = ThumbnailButtonBar::StockIcon;
        for (StockIcon icon : { StockIcon::Shield, StockIcon::Information, StockIcon::Application })
            QVERIFY(!TrayThumbnailButtonBar::stockIcon(icon).isNull());
    }
};

VESK_TEST_MAIN(TestTrayThumbnailButtonBar)
#include "tst_TrayThumbnailButtonBar.moc"
