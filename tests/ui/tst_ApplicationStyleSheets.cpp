// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasView.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/ApplicationStyleSheets.h"
#include "ui/MainWindow.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

// The lightest and darkest luminance (0..255) of a widget's pixels inside a
// rectangle, as a screen would show them: what the widget leaves transparent
// shows black, as a window that paints no background does.
QPair<int, int> luminanceRange(QWidget *widget, const QRect &area)
{
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int lightest = 0;
    int darkest = 255;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            const int luminance = (qRed(pixel) * 299 + qGreen(pixel) * 587 + qBlue(pixel) * 114) / 1000;
            lightest = std::max(lightest, luminance);
            darkest = std::min(darkest, luminance);
        }
    }
    return { darkest, lightest };
}

} // namespace

class TestApplicationStyleSheets : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> m_window;

    MainWindow *makeWindow(bool dark, bool glass)
    {
        SettingsManager::instance()->setDarkMode(dark);
        SettingsManager::instance()->setGlassmorphism(glass);
        m_window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        return m_window.get();
    }

    // Waits for the restyles so far and checks that none is pending.
    static bool restyledTo(MainWindow *window, int count)
    {
        const bool reached = QTest::qWaitFor([&]() { return window->restyleCount() >= count; }, VeskTest::TryTimeoutMs);
        auto *timer = window->findChild<QTimer *>(QStringLiteral("styleTimer"));
        return reached && timer && !timer->isActive() && window->restyleCount() == count;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-LOOK-AAA2"));
        // A named user: no first-run welcome comes up in the middle of a test.
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanup()
    {
        m_window.reset();
        qApp->setStyleSheet(QString());
    }

    // The sheets hold their rules in the order tool tips, menus, items,
    // selected items, disabled items, separators; the glass addition only
    // menus and selected items.
    void sheets()
    {
        const QString dark = ApplicationStyleSheets::dark();
        QVERIFY(dark.indexOf(QStringLiteral("QToolTip {")) < dark.indexOf(QStringLiteral("QMenu {")));
        QVERIFY(dark.contains(QStringLiteral("QMenu::item:disabled { color: #4a4a4e; }")));
        QVERIFY(dark.contains(QStringLiteral("background-color: rgba(20, 20, 25, 235)")));
        const QString light = ApplicationStyleSheets::light();
        QVERIFY(!light.contains(QStringLiteral(":disabled")));
        QVERIFY(light.contains(QStringLiteral("QToolTip { background-color: #ffffff; color: #2c2c2e;")));
        const QString glass = ApplicationStyleSheets::glassAddition();
        QCOMPARE(glass.count(QLatin1Char('{')), 2);
        QVERIFY(glass.contains(QStringLiteral("border-radius: 12px")));
        QCOMPARE(ApplicationStyleSheets::compose(false, true), light + glass);
        QCOMPARE(ApplicationStyleSheets::compose(true, false), dark);
    }

    // Each pair of settings gives its look; glass wins over dark and light.
    void looks_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("glass");
        QTest::addColumn<int>("theme");
        QTest::addColumn<QString>("brush");
        QTest::newRow("dark") << true << false << 0 << "#0f0f11";
        QTest::newRow("light") << false << false << 1 << "#f2f2f7";
        QTest::newRow("dark glass") << true << true << 2 << "#0f0f11";
        QTest::newRow("light glass") << false << true << 2 << "#f2f2f7";
    }

    // The stored look is shown from the start.
    void looks()
    {
        QFETCH(bool, dark);
        QFETCH(bool, glass);
        QFETCH(int, theme);
        QFETCH(QString, brush);
        MainWindow *window = makeWindow(dark, glass);
        window->setPinnedOnTop(false);
        QCOMPARE(window->property("isGlassMode"), QVariant(glass));
        QVERIFY(restyledTo(window, 1));

        QCOMPARE(window->view()->theme(), theme);
        QCOMPARE(qApp->styleSheet(), ApplicationStyleSheets::compose(dark, glass));
        QCOMPARE(window->view()->backgroundBrush().color(), QColor(brush));
        QCOMPARE(window->styleSheet(), glass ? ApplicationStyleSheets::glassWindow() : QString());
        QCOMPARE(window->testAttribute(Qt::WA_TranslucentBackground), glass);
        // Glass keeps the window on top even when it is not pinned.
        QCOMPARE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), glass);
        QVERIFY(window->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
    }

    // A burst of changes is restyled once, a debounce after its last change,
    // with the values of that last change.
    void burstIsRestyledOnce()
    {
        MainWindow *window = makeWindow(true, false);
        QVERIFY(restyledTo(window, 1));
        SettingsManager *settings = SettingsManager::instance();
        QElapsedTimer clock;
        settings->setDarkMode(false);
        settings->setGlassmorphism(true);
        clock.start();
        settings->setDarkMode(true);
        QCOMPARE(window->property("isGlassMode"), QVariant(true));
        QCOMPARE(window->restyleCount(), 1);

        QVERIFY(restyledTo(window, 2));
        // A coarse timer may fire up to 5 % early.
        QVERIFY(clock.elapsed() >= MainWindow::StyleDebounceMs * 95 / 100);
        QCOMPARE(window->view()->theme(), 2);
        QCOMPARE(qApp->styleSheet(), ApplicationStyleSheets::compose(true, true));
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));

        // Glass off again: an opaque window without a sheet of its own.
        settings->setGlassmorphism(false);
        QCOMPARE(window->property("isGlassMode"), QVariant(false));
        QVERIFY(restyledTo(window, 3));
        QVERIFY(window->styleSheet().isEmpty());
        QVERIFY(!window->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(window->view()->theme(), 0);
    }

    // The glass addition never piles up, however often the look changes;
    // a change of another setting restyles without changing the look.
    void sheetDoesNotGrow()
    {
        MainWindow *window = makeWindow(false, true);
        QVERIFY(restyledTo(window, 1));
        SettingsManager *settings = SettingsManager::instance();
        int restyles = 1;
        for (int round = 0; round < 6; ++round) {
            settings->setGlassmorphism(round % 2 == 1);
            QVERIFY(restyledTo(window, ++restyles));
        }
        QCOMPARE(qApp->styleSheet(), ApplicationStyleSheets::compose(false, true));
        settings->setGlassmorphism(false);
        QVERIFY(restyledTo(window, ++restyles));
        QCOMPARE(qApp->styleSheet(), ApplicationStyleSheets::compose(false, false));
        settings->setGlassmorphism(true);
        QVERIFY(restyledTo(window, ++restyles));
        const QString sheet = qApp->styleSheet();
        QCOMPARE(sheet, ApplicationStyleSheets::compose(false, true));

        const Qt::WindowFlags flags = window->windowFlags();
        settings->setUsername(QStringLiteral("Someone Else %1").arg(restyles));
        QVERIFY(restyledTo(window, ++restyles));
        QCOMPARE(qApp->styleSheet(), sheet);
        QCOMPARE(window->windowFlags(), flags);
        QCOMPARE(window->view()->theme(), 2);
    }

    // In glass mode a message box over the window keeps its own background:
    // its text is readable.
    void messageBoxReadableInGlass()
    {
        MainWindow *window = makeWindow(true, true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(restyledTo(window, 1));
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Save Failed"),
            QStringLiteral("The workspace could not be saved."), QMessageBox::Ok, window);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        QVERIFY(label);
        const QRect area(label->mapTo(&box, QPoint(0, 0)), label->size());
        const auto [darkest, lightest] = luminanceRange(&box, area);
        QVERIFY2(lightest - darkest > 100,
            qPrintable(QStringLiteral("text and background too alike: %1 to %2").arg(darkest).arg(lightest)));
    }
};

VESK_TEST_MAIN(TestApplicationStyleSheets)
#include "tst_ApplicationStyleSheets.moc"
