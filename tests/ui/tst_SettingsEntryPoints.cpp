// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "ModalDriver.h"
#include "PopupMenuPicker.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"
#include "ui/TaskbarButtons.h"
#include "ui/TopBar.h"
#include "ui/TrayThumbnailButtonBar.h"
#include "ui/WindowButton.h"
#include "ui/panels/SettingsDialog.h"

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace {

// Searches every descendant push button, not just direct children, and returns the first whose
// text matches exactly, or nullptr when none does; the callers below click the result without
// checking it.
QPushButton *buttonWithText(QWidget *parent, const QString &text)
{
    const QList<QPushButton *> buttons = parent->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Counts top-level widgets that are settings dialogs; a closed dialog that has not yet been
// deleted still counts, so the tests wait with QTRY before expecting zero.
int settingsDialogsAlive()
{
    int count = 0;
    const QList<QWidget *> windows = QApplication::topLevelWidgets();
    for (QWidget *window : windows)
        count += qobject_cast<SettingsDialog *>(window) ? 1 : 0;
    return count;
}

// Looks the entry up in the tray's current menu each time, since a restyle can replace that menu;
// nullptr when the tray has no menu yet or the entry is absent.
QAction *trayEntry(const TrayThumbnailButtonBar *tray, const QString &text)
{
    if (!tray->menu())
        return nullptr;
    const QList<QAction *> actions = tray->menu()->actions();
    for (QAction *action : actions) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// The window opens the settings dialog from its shortcut, its outside
// Settings button, the board's menu, the title strip's button and its own
// command: one parentless modal dialog at a time, gone once closed.
class TestSettingsEntryPoints : public QObject
{
    Q_OBJECT

private:
    // Owns the window for one test; cleanup resets it before checking that no dialog outlives it.
    std::unique_ptr<MainWindow> m_window;

    // Builds a parentless window around the given button bar and makes it active; a window that
    // never turns active only logs a warning, so the test carries on and any failure shows later.
    MainWindow *showWindow(ThumbnailButtonBar *bar)
    {
        m_window = std::make_unique<MainWindow>(nullptr, bar);
        m_window->show();
        QApplication::setActiveWindow(m_window.get());
        if (!QTest::qWaitForWindowActive(m_window.get()))
            qWarning("the window did not become active");
        return m_window.get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADSE-TWIN-AAA2"));
        // A named user: no first-run welcome comes up in the middle of a test.
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        // Keeps the application running when the dialog or the window closes between tests.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Each test starts from the same settings; glass is off, so the tray test can watch the dialog
    // turn it on.
    void init()
    {
        SettingsManager *settings = SettingsManager::instance();
        settings->setLocalDiscovery(false);
        settings->setDarkMode(true);
        settings->setGlassmorphism(false);
    }

    void cleanup()
    {
        // Clears the modified flag first, so tearing the window down meets no board with unsaved
        // changes.
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        m_window.reset();
        // Every test must leave no settings dialog behind.
        QCOMPARE(settingsDialogsAlive(), 0);
    }

    // Each row's string picks one branch of the dispatch in eachEntryOpensOneDialog.
    void eachEntryOpensOneDialog_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::newRow("Ctrl+,") << "shortcut";
        QTest::newRow("outside Settings button") << "outside";
        QTest::newRow("board menu's Settings...") << "menu";
        QTest::newRow("title strip's settings button") << "title";
        QTest::newRow("the window's command") << "command";
    }

    void eachEntryOpensOneDialog()
    {
        QFETCH(QString, entry);
        auto *bar = new RecordingThumbnailButtonBar;
        MainWindow *window = showWindow(bar);
        // The bar reports its buttons once the window has put them up; the Settings button is
        // clicked from among these three.
        QTRY_COMPARE(bar->shownButtons().size(), 3);

        int opened = 0;
        bool parentless = false;
        QPointer<SettingsDialog> seen;
        // Runs for each modal the driver sees; modals that are not settings dialogs are ignored,
        // and the dialog is closed through its own Close button once its count and parent are
        // recorded.
        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<SettingsDialog *>(modal);
            if (!dialog)
                return;
            ++opened;
            seen = dialog;
            parentless = dialog->parent() == nullptr;
            QCOMPARE(settingsDialogsAlive(), 1);
            buttonWithText(dialog, QStringLiteral("Close"))->click();
        });

        if (entry == "shortcut") {
            QTest::keyClick(window->view(), Qt::Key_Comma, Qt::ControlModifier);
        } else if (entry == "outside") {
            QVERIFY(bar->click(TaskbarButtons::SettingsButton));
        } else if (entry == "menu") {
            PopupMenuPicker picker(QStringLiteral("Settings..."));
            QWidget *port = window->view()->viewport();
            const QPoint at = port->rect().center();
            // A right press and release at the viewport's centre opens the board's menu; the
            // picker chooses the Settings... entry, and exactly one menu must have come up.
            QTest::mousePress(port, Qt::RightButton, Qt::NoModifier, at);
            QTest::mouseRelease(port, Qt::RightButton, Qt::NoModifier, at);
            QTRY_COMPARE(picker.menus, 1);
            QVERIFY(picker.entries.contains(QStringLiteral("Settings...")));
        } else if (entry == "title") {
            WindowButton *button = window->topBar()->button(WindowButton::Settings);
            QVERIFY(button);
            // Offered, now that the window listens.
            QVERIFY(!button->isHidden());
            button->click();
        } else {
            window->openSettingsDialog();
        }
        // One opening, one look by the driver: no entry opens a second dialog or shows the first
        // twice.
        QTRY_COMPARE(opened, 1);
        QVERIFY(parentless);
        // Destroyed as soon as it was closed.
        QTRY_VERIFY(seen.isNull());
        QCOMPARE(settingsDialogsAlive(), 0);
        QCOMPARE(driver.looks(), 1);
    }

    // The outside button stays reachable while the dialog is up; asking
    // again brings the open dialog forward instead of stacking a second.
    void askingAgainWhileOpenKeepsOneDialog()
    {
        auto *bar = new RecordingThumbnailButtonBar;
        showWindow(bar);
        QTRY_COMPARE(bar->shownButtons().size(), 3);

        // The first look asks again twice, by the outside button and by the window's command; the
        // dialog count must stay 1 at every later look, and the fifth look closes it.
        int looks = 0;
        bool closed = false;
        ModalDriver driver([&](QWidget *modal) {
            auto *dialog = qobject_cast<SettingsDialog *>(modal);
            if (!dialog)
                return;
            QCOMPARE(settingsDialogsAlive(), 1);
            if (++looks == 1) {
                QVERIFY(bar->click(TaskbarButtons::SettingsButton));
                m_window->openSettingsDialog();
            } else if (looks == 5) {
                // Several turns of the event loop later: the asks were answered.
                buttonWithText(dialog, QStringLiteral("Close"))->click();
                closed = true;
            }
        });
        QVERIFY(bar->click(TaskbarButtons::SettingsButton));
        QTRY_VERIFY(closed);
        QTRY_COMPARE(settingsDialogsAlive(), 0);
    }

    // Opened from the tray, the dialog turns on the glass look; the restyle
    // that follows makes the tray again, the entry that opened the dialog
    // included, while the dialog is still up. Closing it afterwards is
    // safe, and the new tray opens the dialog again.
    void trayMadeAgainUnderTheOpenDialog()
    {
        // A tray with an empty icon and a callback that always returns true.
        auto *tray = new TrayThumbnailButtonBar(QIcon(), [] { return true; });
        MainWindow *window = showWindow(tray);
        // The tray's menu with its Settings entry exists only after the window has restyled at
        // least once.
        QTRY_VERIFY(window->restyleCount() >= 1);
        QTRY_VERIFY(trayEntry(tray, QStringLiteral("Settings")));

        {
            bool applied = false;
            bool closed = false;
            // A guarded pointer: it turns null once the restyle deletes the menu that was current
            // when the dialog opened.
            QPointer<QMenu> menuWhenOpened;
            ModalDriver driver([&](QWidget *modal) {
                auto *dialog = qobject_cast<SettingsDialog *>(modal);
                if (!dialog || closed)
                    return;
                // The first look turns glass on and applies it; later looks close the dialog only
                // once the old menu is gone and the rebuilt tray offers Settings again.
                if (!applied) {
                    applied = true;
                    menuWhenOpened = tray->menu();
                    QVERIFY(menuWhenOpened);
                    dialog->glassBox()->setChecked(true);
                    buttonWithText(dialog, QStringLiteral("Apply"))->click();
                    return;
                }
                if (menuWhenOpened.isNull() && trayEntry(tray, QStringLiteral("Settings"))) {
                    closed = true;
                    buttonWithText(dialog, QStringLiteral("Close"))->click();
                }
            });
            trayEntry(tray, QStringLiteral("Settings"))->trigger();
            QTRY_VERIFY_WITH_TIMEOUT(closed, 30000);
            QTRY_COMPARE(settingsDialogsAlive(), 0);
        }
        // Glass outlives the dialog: it is stored in the settings and the window turns
        // translucent.
        QVERIFY(SettingsManager::instance()->glassmorphism());
        QTRY_VERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

        int opened = 0;
        ModalDriver again([&](QWidget *modal) {
            if (auto *dialog = qobject_cast<SettingsDialog *>(modal)) {
                ++opened;
                buttonWithText(dialog, QStringLiteral("Close"))->click();
            }
        });
        // The tray may be rebuilt again after the close, so the entry is looked up afresh before
        // triggering.
        QTRY_VERIFY(trayEntry(tray, QStringLiteral("Settings")));
        trayEntry(tray, QStringLiteral("Settings"))->trigger();
        QTRY_COMPARE(opened, 1);
        QTRY_COMPARE(settingsDialogsAlive(), 0);
    }
};

VESK_TEST_MAIN(TestSettingsEntryPoints)
#include "tst_SettingsEntryPoints.moc"
