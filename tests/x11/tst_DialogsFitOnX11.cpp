// SPDX-License-Identifier: MIT
// Every dialog and panel the program shows, on small and scaled screens:
// each screen an X server of its own with a window manager and a tray at
// its bottom right corner. Each row runs in a copy of this test program,
// started with its screen's size and Qt's scale factor.
#include "X11Display.h"

#include "DialogOnScreen.h"

#include "BoardFixture.h"
#include "VeskTest.h"

#include "settings/IdentityManager.h"
#include "ui/CollaborationDialog.h"
#include "ui/DialogScreenKeeper.h"
#include "ui/HierarchyWindow.h"
#include "ui/MainWindow.h"
#include "ui/OnboardingDialog.h"
#include "ui/PromptProvider.h"
#include "ui/TaskbarButtons.h"
#include "ui/panels/ExportDialog.h"
#include "ui/panels/SavingProgressDialog.h"
#include "ui/panels/SettingsDialog.h"
#include "ui/panels/ThemedFileDialog.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/ImageItem.h"
#include "menus/ContextMenuManager.h"

#include <QColorDialog>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <functional>

namespace {

// Empty once the window, framed by the window manager, shows whole with its
// named buttons and leaves the tray icon uncovered (waited for: the window
// manager frames it and the program may fit it after it first shows); else
// what is wrong.
QString shownWhole(QWidget *window, const QStringList &buttons, double scale, const QRect &trayIcon)
{
    if (!QTest::qWaitForWindowExposed(window, VeskTest::TryTimeoutMs))
        return QStringLiteral("\"%1\" never showed").arg(window->windowTitle());
    if (window->windowHandle()->devicePixelRatio() != scale)
        return QStringLiteral("the screen is not at the row's scale");
    QString wrong;
    // Framed, as a rule, within a while (the frame asked of the X server:
    // the one the program keeps was seen to stay as it was while the window
    // manager framed the window, 0x0, on a busy machine); else the window
    // itself must lie whole within the free area.
    QElapsedTimer framing;
    framing.start();
    const bool whole = QTest::qWaitFor(
        [&] {
            // A window without a frame is all its own geometry.
            const bool frameless = window->windowFlags().testFlag(Qt::FramelessWindowHint);
            QRect framed = frameless ? window->geometry() : X11Display::framedOnServer(window);
            if (framed.isNull() && framing.elapsed() < 10000) {
                wrong = QStringLiteral("\"%1\" was never framed").arg(window->windowTitle());
                return false;
            }
            if (framed.isNull())
                framed = window->geometry();
            if (X11Display::serverGeometry(window).size() != window->size() * scale) {
                wrong = QStringLiteral("\"%1\" is not yet where the program put it").arg(window->windowTitle());
                return false;
            }
            wrong = DialogOnScreen::notWhole(window, buttons, trayIcon, framed);
            return wrong.isEmpty();
        },
        VeskTest::TryTimeoutMs);
    return whole ? QString() : QStringLiteral("%1: %2").arg(window->windowTitle(), wrong);
}

// Runs open, which shows a modal dialog and waits on it as the program
// does; once the dialog waits, checks it and closes it. Empty when it
// showed whole.
QString modalShownWhole(
    const std::function<void()> &open, const QStringList &buttons, double scale, const QRect &trayIcon)
{
    QString failure = QStringLiteral("no dialog came");
    bool ran = false;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (ran || !dialog)
            return;
        ran = true;
        poll.stop();
        failure = shownWhole(dialog, buttons, scale, trayIcon);
        dialog->reject();
    });
    poll.start();
    open();
    return failure;
}

} // namespace

class TestDialogsFitOnX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(X11Display::chosen);
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-XDLG-AAA2"));
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        // As the program's start does.
        DialogScreenKeeper::install();
    }

    // Shown as the program shows it, each dialog lies within the screen's
    // free area with its frame, leaves the tray icon in its corner
    // uncovered, and the buttons that answer it show whole on the screen;
    // the hierarchy panel's list ends within the panel.
    void dialogFitsTheScreen_data()
    {
        QTest::addColumn<QByteArray>("screen");
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<QString>("dialog");
        const QStringList dialogs { QStringLiteral("collaboration"), QStringLiteral("export"), QStringLiteral("colour"),
            QStringLiteral("unsaved changes"), QStringLiteral("open file"), QStringLiteral("save file"),
            QStringLiteral("saving progress"), QStringLiteral("hierarchy"), QStringLiteral("picture's menu"),
            QStringLiteral("welcome") };
        for (const QString &dialog : dialogs) {
            QTest::addRow("%s, 640x480 at 100%%", qPrintable(dialog))
                << QByteArrayLiteral("640x480x24") << QByteArrayLiteral("1") << dialog;
            QTest::addRow("%s, 1024x600 at 200%%", qPrintable(dialog))
                << QByteArrayLiteral("1024x600x24") << QByteArrayLiteral("2") << dialog;
        }
    }

    void dialogFitsTheScreen()
    {
        QFETCH(QByteArray, screen);
        QFETCH(QByteArray, scale);
        QFETCH(QString, dialog);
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
        const double factor = scale.toDouble();
        QString wrong;
        if (dialog == QLatin1String("collaboration")) {
            CollaborationDialog shown(nullptr);
            shown.show();
            wrong = shownWhole(
                &shown, { QStringLiteral("Generate Magic Link"), QStringLiteral("Copy to Clipboard") }, factor, icon);
        } else if (dialog == QLatin1String("export")) {
            ExportDialog shown;
            shown.show();
            wrong = shownWhole(
                &shown, { QStringLiteral("Cancel"), QStringLiteral("Next: Select Folder...") }, factor, icon);
        } else if (dialog == QLatin1String("welcome")) {
            OnboardingDialog shown;
            shown.show();
            wrong = shownWhole(&shown, { QStringLiteral("Quit App"), QStringLiteral("Get Started") }, factor, icon);
            // And the field it asks the user to fill in, in sight at once.
            if (wrong.isEmpty() && !QTest::qWaitFor([&] {
                    QLineEdit *field = shown.nameField();
                    return field->visibleRegion().boundingRect() == field->rect();
                }))
                wrong = QStringLiteral("the name field is not in sight");
        } else if (dialog == QLatin1String("saving progress")) {
            SavingProgressDialog shown;
            shown.show();
            wrong = shownWhole(&shown, { QStringLiteral("Cancel") }, factor, icon);
        } else if (dialog == QLatin1String("colour")) {
            // From a colour swatch of the settings' Visuals page.
            SettingsDialog settings;
            settings.show();
            QVERIFY(QTest::qWaitForWindowExposed(&settings, VeskTest::TryTimeoutMs));
            settings.pages()->setCurrentIndex(1);
            QPushButton *swatch = nullptr;
            for (QPushButton *button : settings.pages()->widget(1)->findChildren<QPushButton *>()) {
                if (button->size() == QSize(60, 24))
                    swatch = button;
            }
            QVERIFY(swatch);
            wrong = modalShownWhole(
                [swatch] { swatch->click(); }, { QStringLiteral("OK"), QStringLiteral("Cancel") }, factor, icon);
        } else if (dialog == QLatin1String("unsaved changes")) {
            QWidget owner;
            owner.setWindowTitle(QStringLiteral("Board"));
            owner.resize(200, 150);
            owner.show();
            QVERIFY(QTest::qWaitForWindowExposed(&owner, VeskTest::TryTimeoutMs));
            wrong = modalShownWhole(
                [&owner] {
                    PromptProvider::instance()->question(&owner, QStringLiteral("Unsaved Changes"),
                        QStringLiteral("You have unsaved changes. Do you want to save before closing?"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
                },
                { QStringLiteral("Save"), QStringLiteral("Discard"), QStringLiteral("Cancel") }, factor, icon);
        } else if (dialog == QLatin1String("open file") || dialog == QLatin1String("save file")) {
            QTemporaryDir folder;
            QVERIFY(folder.isValid());
            const bool save = dialog == QLatin1String("save file");
            // Over a window where the program's own first opens, as the
            // program asks for a file.
            QWidget owner;
            owner.setWindowTitle(QStringLiteral("Board"));
            owner.setGeometry(MainWindow::initialGeometry(owner.screen()->availableGeometry()));
            owner.show();
            QVERIFY(QTest::qWaitForWindowExposed(&owner, VeskTest::TryTimeoutMs));
            wrong = modalShownWhole(
                [&] {
                    if (save)
                        ThemedFileDialog::getSaveFileName(&owner, QStringLiteral("Save Board"), folder.path(),
                            QStringLiteral("Vesk boards (*.vesk)"), QStringLiteral("vesk"));
                    else
                        ThemedFileDialog::getOpenFileName(&owner, QStringLiteral("Open Board"), folder.path(),
                            QStringLiteral("Vesk boards (*.vesk)"));
                },
                { save ? QStringLiteral("Save") : QStringLiteral("Open"), QStringLiteral("Cancel") }, factor, icon);
        } else if (dialog == QLatin1String("hierarchy")) {
            MainWindow window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window, VeskTest::TryTimeoutMs));
            window.toggleHierarchy();
            HierarchyWindow *panel = window.hierarchyWindow();
            QVERIFY(panel);
            QTRY_VERIFY(panel->isVisible());
            auto *list = panel->findChild<QTreeView *>();
            QVERIFY(list);
            const QRect available = window.screen()->availableGeometry();
            QTRY_VERIFY(available.contains(window.frameGeometry()));
            const QRect panelShown(panel->mapToGlobal(QPoint(0, 0)), panel->size());
            const QRect listShown(list->mapToGlobal(QPoint(0, 0)), list->size());
            if (!panelShown.contains(listShown) || !available.contains(panelShown))
                wrong = QStringLiteral("the list %1 does not end within the panel %2 on the free area %3")
                            .arg(DialogOnScreen::describe(listShown), DialogOnScreen::describe(panelShown),
                                DialogOnScreen::describe(available));
        } else if (dialog == QLatin1String("picture's menu")) {
            // The longest of the board's menus, opened by a right click on a
            // picture in the program's window, lies within the screen: its
            // entries scroll where the screen is too short for them.
            MainWindow window;
            window.show();
            // As a user finds it: active, and its tray icon up (showing the
            // icon closes a menu open then).
            QVERIFY(QTest::qWaitForWindowActive(&window, VeskTest::TryTimeoutMs));
            QTRY_VERIFY_WITH_TIMEOUT(
                window.taskbarButtons()->findChildren<QTimer *>(QStringLiteral("setupWait")).isEmpty(),
                VeskTest::TryTimeoutMs);
            auto *picture = new ImageItem(QPixmap(120, 90));
            window.scene()->addItem(picture);
            // Away from what an empty board shows at its middle.
            picture->setPos(10000, 10000);
            window.view()->centerOn(picture);
            const QPoint at = window.view()->viewport()->mapToGlobal(
                window.view()->mapFromScene(picture->sceneBoundingRect().center()));
            wrong = QStringLiteral("no menu came");
            bool ran = false;
            QTimer poll;
            poll.setInterval(50);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
                if (ran || !menu || !menu->isVisible())
                    return;
                ran = true;
                poll.stop();
                if (!QTest::qWaitForWindowExposed(menu, VeskTest::TryTimeoutMs)) {
                    wrong = QStringLiteral("the menu never showed");
                } else {
                    // In the screen's pixels, as the X server holds it.
                    const QRect logical = menu->screen()->geometry();
                    const QRect screenArea(logical.topLeft() * factor, logical.size() * factor);
                    const QRect shown = X11Display::serverGeometry(menu);
                    // An entry cut by the menu's edge cannot be read; one
                    // below its end is scrolled to.
                    QStringList cut;
                    for (QAction *entry : menu->actions()) {
                        const QRect where = menu->actionGeometry(entry);
                        if (where.left() < 0 || where.right() >= menu->width())
                            cut.append(entry->text());
                    }
                    if (menu->actions().size() < 10)
                        wrong = QStringLiteral("not the picture's menu (%1 entries)").arg(menu->actions().size());
                    else if (!screenArea.contains(shown))
                        wrong = QStringLiteral("the menu of %1 entries at %2 is not within the screen %3")
                                    .arg(menu->actions().size())
                                    .arg(DialogOnScreen::describe(shown), DialogOnScreen::describe(screenArea));
                    else if (!cut.isEmpty())
                        wrong = QStringLiteral("the menu %1 wide cuts its entries %2")
                                    .arg(menu->width())
                                    .arg(cut.join(QStringLiteral(", ")));
                    else
                        wrong.clear();
                }
                menu->close();
            });
            poll.start();
            // A menu closed before it was seen (the tray's icon shown anew
            // meanwhile, as a tray host that comes late makes it) is opened
            // again.
            for (int attempt = 0; attempt < 3 && !ran; ++attempt)
                window.scene()->contextMenuManager()->showContextMenu(at);
        } else {
            QFAIL("no such dialog");
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
};

VESK_TEST_MAIN(TestDialogsFitOnX11)
#include "tst_DialogsFitOnX11.moc"
