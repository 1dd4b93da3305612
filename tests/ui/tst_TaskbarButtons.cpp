// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "ui/TaskbarButtons.h"

#include <QApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QWidget>

using Step = RecordingThumbnailButtonBar::Step;
using Button = ThumbnailButtonBar::Button;
using StockIcon = ThumbnailButtonBar::StockIcon;

// Registers Step with the meta-type system, so that it can be a QTest data column read with
// QFETCH.
Q_DECLARE_METATYPE(Step)

namespace {

// Collects the tooltips in button order, so the tests can compare just the texts.
QStringList tips(const QVector<Button> &buttons)
{
    QStringList result;
    for (const Button &button : buttons)
        result.append(button.tip);
    return result;
}

// Tells the test when the controller gives it back on the way out.
class WatchedBar : public RecordingThumbnailButtonBar
{
public:
    // The flag belongs to the test and must outlive the bar, because release() writes through this
    // pointer.
    explicit WatchedBar(bool *released)
        : m_released(released)
    {
    }
    void release() override
    {
        *m_released = true;
        // The base call still runs, so the recording of steps is the same as for an unwatched bar.
        RecordingThumbnailButtonBar::release();
    }

private:
    bool *m_released;
};

} // namespace

class TestTaskbarButtons : public QObject
{
    Q_OBJECT

private:
    // The window owns m_buttons as its child, and m_buttons owns m_bar, as the ownership test
    // checks; resetting m_window frees all three.
    std::unique_ptr<QWidget> m_window;
    RecordingThumbnailButtonBar *m_bar = nullptr;
    TaskbarButtons *m_buttons = nullptr;

    // The setups waiting for their half second, oldest first.
    QList<QTimer *> pendingSetups() const
    {
        QList<QTimer *> waits;
        // Only active timers count, since a single-shot wait that has already fired may still be a
        // child.
        const QList<QTimer *> children = m_buttons->findChildren<QTimer *>(QStringLiteral("setupWait"));
        for (QTimer *wait : children) {
            if (wait->isActive())
                waits.append(wait);
        }
        return waits;
    }

    static constexpr Qt::WindowFlags Frameless = Qt::Window | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        // The window starts on top, so the tooltips after setup read "Disable Always on Top".
        m_window->setWindowFlags(Frameless | Qt::WindowStaysOnTopHint);
        m_bar = new RecordingThumbnailButtonBar;
        // The bar is handed to TaskbarButtons, which becomes its parent.
        m_buttons = new TaskbarButtons(m_window.get(), m_bar);
    }

    void cleanup() { m_window.reset(); }

    void ownership()
    {
        QCOMPARE(m_buttons->parent(), m_window.get());
        QCOMPARE(m_bar->parent(), m_buttons);
        QCOMPARE(m_buttons->bar(), m_bar);
        // Before any setup there are no buttons, so mouse transparency cannot be turned on.
        QVERIFY(!m_buttons->canEnableMouseTransparency());
    }

    // Added with the "when added" tips, then rewritten at once from the flags.
    void setupAddsThreeButtonsThenUpdatesTheirTips()
    {
        QSignalSpy available(m_buttons, &TaskbarButtons::mouseTransparencyAvailableChanged);
        m_buttons->setup();

        QCOMPARE(
            m_bar->steps(), (QVector<Step> { Step::Create, Step::Initialize, Step::AddButtons, Step::UpdateButtons }));
        // Calls 0 to 3 follow the steps above in order, so call 2 holds the buttons passed to
        // AddButtons and call 3 the ones passed to UpdateButtons.
        const QVector<Button> added = m_bar->calls().at(2).buttons;
        QCOMPARE(added,
            (QVector<Button> {
                { 0, StockIcon::Shield, QStringLiteral("Toggle Mouse Transparency (Ctrl+T)"), true },
                { 1, StockIcon::Information, QStringLiteral("Toggle Always on Top"), true },
                { 2, StockIcon::Application, QStringLiteral("Settings (Ctrl+,)"), true },
            }));
        // The window is on top and takes input, so the tips offer to enable transparency and to
        // disable always on top.
        QCOMPARE(tips(m_bar->calls().at(3).buttons),
            (QStringList { QStringLiteral("Enable Mouse Transparency"), QStringLiteral("Disable Always on Top"),
                QStringLiteral("Settings") }));
        QCOMPARE(tips(m_bar->shownButtons()), tips(m_bar->calls().at(3).buttons));

        QVERIFY(m_buttons->canEnableMouseTransparency());
        QCOMPARE(available.size(), 1);
        QCOMPARE(available.first().first().toBool(), true);

        // Again: the old bar goes first, and a successful re-creation is no
        // news to whoever guards mouse transparency.
        m_bar->clearCalls();
        m_buttons->setup();
        QCOMPARE(m_bar->steps(),
            (QVector<Step> { Step::Release, Step::Create, Step::Initialize, Step::AddButtons, Step::UpdateButtons }));
        // The availability stays true across the second setup, so no second signal is sent.
        QCOMPARE(available.size(), 1);
    }

    void tipsFollowTheFlags_data()
    {
        QTest::addColumn<Qt::WindowFlags>("flags");
        QTest::addColumn<QStringList>("expected");

        // Each flag turns its own tip from "Enable" to "Disable"; the settings tip never changes.
        QTest::newRow("plain") << Frameless
                               << QStringList { "Enable Mouse Transparency", "Enable Always on Top", "Settings" };
        QTest::newRow("on top") << (Frameless | Qt::WindowStaysOnTopHint)
                                << QStringList { "Enable Mouse Transparency", "Disable Always on Top", "Settings" };
        QTest::newRow("transparent") << (Frameless | Qt::WindowTransparentForInput)
                                     << QStringList { "Disable Mouse Transparency", "Enable Always on Top",
                                            "Settings" };
        QTest::newRow("both") << (Frameless | Qt::WindowTransparentForInput | Qt::WindowStaysOnTopHint)
                              << QStringList { "Disable Mouse Transparency", "Disable Always on Top", "Settings" };
    }

    void tipsFollowTheFlags()
    {
        QFETCH(Qt::WindowFlags, flags);
        QFETCH(QStringList, expected);

        m_buttons->setup();
        // The flags change after setup, so only the update() below can carry them to the bar.
        m_window->setWindowFlags(flags);
        m_bar->clearCalls();
        m_buttons->update();
        // update() sends UpdateButtons alone, without creating or adding buttons again.
        QCOMPARE(m_bar->steps(), QVector<Step> { Step::UpdateButtons });
        const QVector<Button> updated = m_bar->calls().first().buttons;
        QCOMPARE(tips(updated), expected);
        // update() sends exactly the button list that currentButtons gives for these flags.
        QCOMPARE(updated, TaskbarButtons::currentButtons(flags));
        for (int i = 0; i < updated.size(); ++i) {
            QCOMPARE(updated.at(i).id, i);
            QVERIFY(updated.at(i).enabled);
        }
    }

    // After a change of flags the bar is made again 500 ms later, with tips
    // for the new flags; each scheduled setup runs on its own.
    void recreatedHalfASecondAfterAFlagChange()
    {
        m_buttons->setup();
        m_bar->clearCalls();

        m_window->setWindowFlags(Frameless | Qt::WindowTransparentForInput);
        // Scheduling does nothing to the bar until its timer runs out.
        m_buttons->scheduleSetup();
        QCOMPARE(pendingSetups().size(), 1);
        QTimer *wait = pendingSetups().first();
        QVERIFY(wait->isSingleShot());
        QCOMPARE(wait->interval(), TaskbarButtons::SetupDelayMs);
        QVERIFY(m_bar->calls().isEmpty());

        // start(0) makes the single-shot timeout due at once, in place of the 500 ms wait.
        wait->start(0); // its half second is up
        // One setup is five calls: Release, Create, Initialize, AddButtons and UpdateButtons.
        QTRY_COMPARE(m_bar->calls().size(), 5);
        QCOMPARE(m_bar->steps(),
            (QVector<Step> { Step::Release, Step::Create, Step::Initialize, Step::AddButtons, Step::UpdateButtons }));
        QCOMPARE(tips(m_bar->shownButtons()),
            (QStringList { "Disable Mouse Transparency", "Enable Always on Top", "Settings" }));

        m_bar->clearCalls();
        m_buttons->scheduleSetup();
        // Two calls make two separate waits, not one; both run out below.
        m_buttons->scheduleSetup();
        const QList<QTimer *> waits = pendingSetups();
        QCOMPARE(waits.size(), 2);
        for (QTimer *each : waits)
            each->start(0);
        // Two setups of five calls each give 10.
        QTRY_COMPARE(m_bar->calls().size(), 10);
        QVERIFY(pendingSetups().isEmpty());
        QCoreApplication::processEvents();
        // Spinning the loop once more shows that no further setup was left to run.
        QCOMPARE(m_bar->calls().size(), 10);
    }

    // Every click is posted to the event loop; 1 carries whether the window
    // was on top at the click.
    void clickDispatchById()
    {
        m_buttons->setup();
        QSignalSpy transparency(m_buttons, &TaskbarButtons::toggleMouseTransparencyRequested);
        QSignalSpy onTop(m_buttons, &TaskbarButtons::toggleAlwaysOnTopRequested);
        QSignalSpy settings(m_buttons, &TaskbarButtons::settingsRequested);

        QVERIFY(m_bar->click(TaskbarButtons::MouseTransparencyButton));
        QCOMPARE(transparency.size(), 0);
        // The signal does not arrive during the click, only once the event loop runs.
        QTRY_COMPARE(transparency.size(), 1);

        QVERIFY(m_bar->click(TaskbarButtons::AlwaysOnTopButton));
        m_window->setWindowFlags(Frameless); // changes after the click do not count
        QCOMPARE(onTop.size(), 0);
        QTRY_COMPARE(onTop.size(), 1);
        // The window was on top when it was clicked, so the signal carries true, although the
        // flags were cleared before it was delivered.
        QCOMPARE(onTop.first().first().toBool(), true);

        QVERIFY(m_bar->click(TaskbarButtons::AlwaysOnTopButton));
        QTRY_COMPARE(onTop.size(), 2);
        // The window is no longer on top, so the second click carries false.
        QCOMPARE(onTop.last().first().toBool(), false);

        QVERIFY(m_bar->click(TaskbarButtons::SettingsButton));
        QCOMPARE(settings.size(), 0);
        QTRY_COMPARE(settings.size(), 1);

        // Ids beyond the three are answered and do nothing.
        Q_EMIT m_bar->buttonClicked(7);
        // Neither 7 nor -1 is one of the ids 0 to 2, so no signal comes, even after the loop has
        // run.
        Q_EMIT m_bar->buttonClicked(-1);
        QCoreApplication::processEvents();
        QCOMPARE(transparency.size(), 1);
        QCOMPARE(onTop.size(), 2);
        QCOMPARE(settings.size(), 1);
    }

    // A click on the program's entry (the tray icon) brings the window back
    // as a taskbar entry does: shown, out of minimised, but maximised when
    // it was maximised, and active.
    void activatingTheEntryBringsTheWindowBack_data()
    {
        QTest::addColumn<bool>("shown");
        QTest::addColumn<Qt::WindowStates>("before");
        QTest::addColumn<Qt::WindowStates>("after");
        // When shown is false, the window is never shown before the entry is activated, as in the
        // "hidden" row.
        QTest::newRow("minimised") << true << Qt::WindowStates(Qt::WindowMinimized)
                                   << Qt::WindowStates(Qt::WindowNoState);
        QTest::newRow("minimised from maximised")
            << true << (Qt::WindowMaximized | Qt::WindowMinimized) << Qt::WindowStates(Qt::WindowMaximized);
        QTest::newRow("behind others") << true << Qt::WindowStates(Qt::WindowNoState)
                                       << Qt::WindowStates(Qt::WindowNoState);
        QTest::newRow("hidden") << false << Qt::WindowStates(Qt::WindowNoState) << Qt::WindowStates(Qt::WindowNoState);
    }

    void activatingTheEntryBringsTheWindowBack()
    {
        QFETCH(bool, shown);
        QFETCH(Qt::WindowStates, before);
        QFETCH(Qt::WindowStates, after);
        QWidget other;
        other.show();
        // Making another window active first ensures m_window starts out inactive.
        QApplication::setActiveWindow(&other);
        QVERIFY(QTest::qWaitForWindowActive(&other));
        m_window->setWindowState(before);
        if (shown)
            m_window->show();
        QVERIFY(!m_window->isActiveWindow());

        Q_EMIT m_bar->activated();
        QVERIFY(m_window->isVisible());
        // WindowActive is masked out because activation may add it, and that is checked just
        // below.
        QCOMPARE(m_window->windowState() & ~Qt::WindowActive, after);
        QTRY_VERIFY(m_window->isActiveWindow());
    }

    void failures_data()
    {
        QTest::addColumn<Step>("failing");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QVector<Step>>("steps");
        // Whether the failed setup still holds a bar object, so that a later update() still calls
        // it.
        QTest::addColumn<bool>("held"); // a later update() reaches the bar

        // A failed Create holds nothing, so the later update() sends nothing and the next setup
        // starts with Create, not Release.
        QTest::newRow("create") << Step::Create << "TASKBAR: CoCreateInstance failed: -5"
                                << QVector<Step> { Step::Create } << false;
        QTest::newRow("initialize") << Step::Initialize << "TASKBAR: HrInit failed: -5"
                                    << QVector<Step> { Step::Create, Step::Initialize } << true;
        // After a failed AddButtons the UpdateButtons step still runs, yet no buttons are shown.
        QTest::newRow("add buttons") << Step::AddButtons << "TASKBAR: ThumbBarAddButtons failed: -5"
                                     << QVector<Step> { Step::Create, Step::Initialize, Step::AddButtons,
                                            Step::UpdateButtons }
                                     << true;
    }

    // Each failure is logged with its code and leaves no buttons, so mouse
    // transparency cannot be turned on.
    void failures()
    {
        QFETCH(Step, failing);
        QFETCH(QString, message);
        QFETCH(QVector<Step>, steps);
        QFETCH(bool, held);

        // The given step returns -5, and that code appears in the logged message.
        m_bar->setResult(failing, -5);
        QTest::ignoreMessage(QtDebugMsg, qPrintable(message));
        m_buttons->setup();
        QCOMPARE(m_bar->steps(), steps);
        QVERIFY(!m_buttons->canEnableMouseTransparency());
        QVERIFY(m_bar->shownButtons().isEmpty());

        m_bar->clearCalls();
        m_buttons->update();
        QCOMPARE(m_bar->steps(), held ? QVector<Step> { Step::UpdateButtons } : QVector<Step> {});

        // The next setup gives back what the failed one held.
        m_bar->setResult(failing, 0);
        m_bar->clearCalls();
        m_buttons->setup();
        // When a bar was held, the next setup releases it before creating anew.
        QCOMPARE(m_bar->steps().first(), held ? Step::Release : Step::Create);
        QVERIFY(m_buttons->canEnableMouseTransparency());
    }

    // Once the buttons are gone, mouse transparency has no way back: the
    // window is told, so it can turn transparency off.
    void losingTheButtonsIsAnnounced()
    {
        QSignalSpy available(m_buttons, &TaskbarButtons::mouseTransparencyAvailableChanged);
        m_buttons->setup();
        QVERIFY(m_buttons->canEnableMouseTransparency());

        // A second setup that fails at Create takes away buttons that were working.
        m_bar->setResult(Step::Create, -1);
        QTest::ignoreMessage(QtDebugMsg, "TASKBAR: CoCreateInstance failed: -1");
        m_buttons->setup();
        QVERIFY(!m_buttons->canEnableMouseTransparency());
        // With no buttons the click is refused, and the availability signal, true after the first
        // setup, now carries false.
        QVERIFY(!m_bar->click(TaskbarButtons::MouseTransparencyButton));
        QCOMPARE(available.size(), 2);
        QCOMPARE(available.at(0).first().toBool(), true);
        QCOMPARE(available.at(1).first().toBool(), false);
    }

    void withoutABar()
    {
        QWidget window;
        // With a null bar, setup and update do nothing, and transparency never becomes available.
        auto *buttons = new TaskbarButtons(&window, nullptr);
        buttons->setup();
        buttons->update();
        QVERIFY(!buttons->canEnableMouseTransparency());
        QVERIFY(!buttons->bar());
    }

    // Work still pending when the window goes is dropped with it, and the bar
    // is given back.
    void dyingWindowDropsPendingWork()
    {
        // Declared before the window, so the flag is still alive when the bar's release() writes
        // to it during the window's destruction.
        bool released = false;
        auto window = std::make_unique<QWidget>();
        auto *bar = new WatchedBar(&released);
        auto *buttons = new TaskbarButtons(window.get(), bar);
        buttons->setup();
        QSignalSpy transparency(buttons, &TaskbarButtons::toggleMouseTransparencyRequested);
        // The click is posted, so its signal would come only when the loop runs, which here is
        // after the window is gone.
        QVERIFY(bar->click(TaskbarButtons::MouseTransparencyButton));
        buttons->scheduleSetup();
        QPointer<RecordingThumbnailButtonBar> watchBar(bar);
        QPointer<QTimer> wait = buttons->findChild<QTimer *>(QStringLiteral("setupWait"));
        QVERIFY(wait && wait->isActive());

        // Destroying the window destroys the TaskbarButtons child, which releases and frees the
        // bar and takes the pending wait with it.
        window.reset();
        QVERIFY(watchBar.isNull());
        QVERIFY(released);
        QVERIFY(wait.isNull()); // the scheduled setup went with the window
        QCoreApplication::processEvents(); // the posted click finds nobody
        QCOMPARE(transparency.size(), 0);
    }
};

VESK_TEST_MAIN(TestTaskbarButtons)
#include "tst_TaskbarButtons.moc"
