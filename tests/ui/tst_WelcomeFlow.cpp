// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "ColorContrast.h"
#include "VeskTest.h"
#include "WindowTestSupport.h"

#include "canvas/CanvasView.h"
#include "settings/DeviceIdentity.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/OnboardingDialog.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace {

// Answers every welcome dialog that comes up while it lives: types the
// text, then confirms with the button, with Return, or leaves with Escape.
class WelcomeAnswerer : public QObject
{
public:
    enum Action { Confirm, Return, Escape };

    WelcomeAnswerer(const QString &text, Action action)
        : m_text(text)
        , m_action(action)
    {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, &WelcomeAnswerer::poll);
        m_timer.start();
    }

    int asked = 0;
    // Whether "Get Started" could be clicked once the text was typed.
    bool startEnabled = false;
    QPoint position;

private:
    void poll()
    {
        auto *dialog = qobject_cast<OnboardingDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog == m_last)
            return;
        m_last = dialog;
        ++asked;
        position = dialog->pos();
        QTest::keyClicks(dialog->nameField(), m_text);
        startEnabled = dialog->startButton()->isEnabled();
        switch (m_action) {
        case Confirm:
            dialog->startButton()->click();
            break;
        case Return:
            QTest::keyClick(dialog->nameField(), Qt::Key_Return);
            break;
        case Escape:
            break;
        }
        // A confirmation that was refused leaves the dialog open: leave it.
        if (dialog->isVisible())
            QTest::keyClick(dialog, Qt::Key_Escape);
    }

    QString m_text;
    Action m_action;
    QPointer<OnboardingDialog> m_last;
    QTimer m_timer;
};

// True once a timer started now with this delay has fired; timers of equal
// delay started earlier have fired by then.
class AfterDelay : public QObject
{
public:
    explicit AfterDelay(int ms)
    {
        QTimer::singleShot(ms, this, [this] {
            done = true;
            modalSeen = QApplication::activeModalWidget() != nullptr;
        });
    }
    bool done = false;
    bool modalSeen = false;
};

} // namespace

class TestWelcomeFlow : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<MainWindow> m_window;

    static void setProfileName(const QString &name) { IdentityManager::instance()->setUsername(name); }

private Q_SLOTS:
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-WELC-AAA2"));
        IdentityManager::instance()->initialize();
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void cleanup() { m_window.reset(); }

    // Runs first: the first show of the process asks once, 200 ms later;
    // later shows, of this window or another, never ask again.
    void firstShowAsksOnce()
    {
        IdentityManager *profile = IdentityManager::instance();
        QVERIFY(!profile->hasChosenName());
        QCOMPARE(profile->userName(), IdentityManager::defaultUserName(profile->userId()));

        WelcomeAnswerer answerer(QStringLiteral("  Ada  "), WelcomeAnswerer::Confirm);
        m_window = WindowTestSupport::makeWindow();
        m_window->show();
        QTRY_COMPARE(answerer.asked, 1);
        QTRY_COMPARE(profile->userName(), QStringLiteral("Ada"));
        QVERIFY(answerer.startEnabled);
        QCOMPARE(DeviceIdentity::instance()->deviceName(), QStringLiteral("Ada"));
        QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Welcome, Ada!"));
        // Centred on the window's screen.
        const QRect screen = m_window->windowHandle()->screen()->geometry();
        QCOMPARE(answerer.position, screen.center() - QRect(0, 0, 400, 280).center());

        // Even without a name, no later show asks.
        setProfileName(QStringLiteral("Anonymous"));
        m_window->hide();
        m_window->show();
        auto second = WindowTestSupport::makeWindow();
        second->show();
        AfterDelay later(MainWindow::WelcomeDelayMs);
        QTRY_VERIFY(later.done);
        QVERIFY(!later.modalSeen);
        QCOMPARE(answerer.asked, 1);
    }

    void theDialog()
    {
        OnboardingDialog dialog;
        QCOMPARE(dialog.size(), QSize(OnboardingDialog::Width, OnboardingDialog::Height));
        QVERIFY(dialog.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(dialog.isModal());
        QStringList texts;
        for (const QLabel *label : dialog.findChildren<QLabel *>())
            texts.append(label->text());
        QCOMPARE(texts,
            QStringList({ "Welcome to Vesk",
                "Please enter your name to identify yourself in comments and collaboration features." }));
        QCOMPARE(dialog.nameField()->placeholderText(), QStringLiteral("Enter your name..."));
        QStringList buttons;
        for (const QPushButton *button : dialog.findChildren<QPushButton *>()) {
            buttons.append(button->text());
            QVERIFY(!button->isDefault());
        }
        QCOMPARE(buttons, QStringList({ "Quit App", "Get Started" }));
        QVERIFY(!dialog.startButton()->isEnabled());
        QVERIFY(dialog.findChild<QGraphicsDropShadowEffect *>());

        // Shown where the screen has room, it shows all of itself at once,
        // and what is typed goes to the name field.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.focusWidget(), dialog.nameField());
        QWidgetList parts { dialog.nameField() };
        for (QWidget *part : dialog.findChildren<QLabel *>())
            parts.append(part);
        for (QWidget *part : dialog.findChildren<QPushButton *>())
            parts.append(part);
        for (QWidget *part : std::as_const(parts))
            QCOMPARE(part->visibleRegion().boundingRect(), part->rect());
    }

    void nameIsValidated_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("name");
        QTest::newRow("nothing") << "" << false << "";
        QTest::newRow("spaces only") << "    " << false << "";
        QTest::newRow("tabs and spaces") << " \t " << false << "";
        QTest::newRow("a name") << "Bo" << true << "Bo";
        QTest::newRow("a name among spaces") << "  Ada  " << true << "Ada";
    }

    void nameIsValidated()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        QFETCH(QString, name);
        OnboardingDialog dialog;
        dialog.nameField()->setText(typed);
        QCOMPARE(dialog.startButton()->isEnabled(), enabled);
        QCOMPARE(dialog.name(), name);
        // Return confirms exactly what the button would.
        QTest::keyClick(dialog.nameField(), Qt::Key_Return);
        QCOMPARE(dialog.result(), enabled ? int(QDialog::Accepted) : int(QDialog::Rejected));
    }

    // What the flow stores for each answer, and when it asks at all.
    void answers_data()
    {
        QTest::addColumn<QString>("before"); // "default": the name a new profile gets
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("action");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QString>("after");
        const int confirm = WelcomeAnswerer::Confirm;
        const int enter = WelcomeAnswerer::Return;
        const int escape = WelcomeAnswerer::Escape;
        QTest::newRow("new profile, Ada") << "default"
                                          << "  Ada  " << confirm << true << "Ada";
        QTest::newRow("Anonymous, Return") << "Anonymous"
                                           << "Bo" << enter << true << "Bo";
        QTest::newRow("blank name, Return refused") << "Anonymous"
                                                    << "   " << enter << true << "Anonymous";
        QTest::newRow("Escape stores nothing") << "Anonymous"
                                               << "Cy" << escape << true << "Anonymous";
        QTest::newRow("lower-case anonymous is a name") << "anonymous"
                                                        << "Dee" << confirm << false << "anonymous";
        QTest::newRow("a chosen name") << "Eve"
                                       << "Fay" << confirm << false << "Eve";
    }

    void answers()
    {
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(int, action);
        QFETCH(bool, asked);
        QFETCH(QString, after);
        IdentityManager *profile = IdentityManager::instance();
        setProfileName(before == "default" ? IdentityManager::defaultUserName(profile->userId()) : before);
        DeviceIdentity::instance()->setDeviceName(QStringLiteral("device"));
        m_window = WindowTestSupport::makeWindow();

        WelcomeAnswerer answerer(typed, WelcomeAnswerer::Action(action));
        m_window->showWelcomeIfNeeded();

        QCOMPARE(answerer.asked, asked ? 1 : 0);
        QCOMPARE(profile->userName(), after);
        const bool stored = asked && after != (before == "default" ? QString() : before);
        QCOMPARE(DeviceIdentity::instance()->deviceName(), stored ? after : QStringLiteral("device"));
        QCOMPARE(
            m_window->statusBar()->currentMessage(), stored ? QStringLiteral("Welcome, %1!").arg(after) : QString());

        // What the next start finds in the profile file.
        IdentityManager nextStart(profile->filePath());
        nextStart.load();
        QCOMPARE(nextStart.userName(), after);
        QCOMPARE(nextStart.hasChosenName(), after != QStringLiteral("Anonymous"));
    }

    // The greeting can be read in every theme, over whatever the desktop
    // shows behind a translucent window (black here), and its strip leaves
    // with it, giving the board its room back.
    void greetingIsReadableAndLeaves_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("glass");
        QTest::newRow("dark") << true << false;
        QTest::newRow("light") << false << false;
        QTest::newRow("glass") << true << true;
    }

    void greetingIsReadableAndLeaves()
    {
        QFETCH(bool, dark);
        QFETCH(bool, glass);
        SettingsManager::instance()->setDarkMode(dark);
        SettingsManager::instance()->setGlassmorphism(glass);
        // A first show of the process has asked its own question by then.
        setProfileName(QStringLiteral("Tester"));
        m_window = WindowTestSupport::showWindow();
        AfterDelay settled(MainWindow::WelcomeDelayMs);
        QTRY_VERIFY(settled.done);
        const int boardHeight = m_window->view()->height();
        setProfileName(QStringLiteral("Anonymous"));
        {
            WelcomeAnswerer answerer(QStringLiteral("Ada"), WelcomeAnswerer::Confirm);
            m_window->showWelcomeIfNeeded();
            QCOMPARE(answerer.asked, 1);
        }
        QStatusBar *strip = m_window->statusBar();
        QCOMPARE(strip->currentMessage(), QStringLiteral("Welcome, Ada!"));
        QTRY_VERIFY(strip->isVisible());

        QImage shown(strip->size(), QImage::Format_ARGB32_Premultiplied);
        shown.fill(Qt::black);
        {
            QPainter painter(&shown);
            strip->render(&painter);
        }
        // A corner shows the strip's own colour, the pixel farthest from it
        // the core of the letters.
        const QColor ground = shown.pixelColor(1, 1);
        double contrast = 1;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x)
                contrast = std::max(contrast, ColorContrast::ratio(shown.pixelColor(x, y), ground));
        }
        QVERIFY2(contrast >= 4.5, qPrintable(QString::number(contrast)));

        // The greeting ends: so does its strip.
        strip->clearMessage();
        QVERIFY(!strip->isVisible());
        QTRY_COMPARE(m_window->view()->height(), boardHeight);
        SettingsManager::instance()->setDarkMode(true);
        SettingsManager::instance()->setGlassmorphism(false);
    }

    // Typing "Anonymous" stores it, and the question comes back.
    void anonymousAsksAgain()
    {
        setProfileName(QStringLiteral("Anonymous"));
        m_window = WindowTestSupport::makeWindow();
        {
            WelcomeAnswerer answerer(QStringLiteral("Anonymous"), WelcomeAnswerer::Confirm);
            m_window->showWelcomeIfNeeded();
            QCOMPARE(answerer.asked, 1);
        }
        QCOMPARE(m_window->statusBar()->currentMessage(), QStringLiteral("Welcome, Anonymous!"));
        WelcomeAnswerer again(QStringLiteral("Gil"), WelcomeAnswerer::Confirm);
        m_window->showWelcomeIfNeeded();
        QCOMPARE(again.asked, 1);
        QCOMPARE(IdentityManager::instance()->userName(), QStringLiteral("Gil"));
    }
};

VESK_TEST_MAIN(TestWelcomeFlow)
#include "tst_WelcomeFlow.moc"
