// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "DecodeBudgetHold.h"
#include "ItemCount.h"
#include "MessageCapture.h"
#include "ScriptedPrompts.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/PendingPictures.h"
#include "items/ItemTypes.h"
#include "items/NoteItem.h"
#include "project/Vesk.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"
#include "ui/OnboardingScreen.h"
#include "ui/ShortcutNotification.h"
#include "ui/SidebarToolbar.h"
#include "ui/TaskbarButtons.h"
#include "ui/TopBar.h"
#include "ui/WindowButton.h"
#include "ui/panels/DrawingToolbar.h"
#include "ui/panels/ModernToolButton.h"

#include <QAbstractButton>
#include <QCursor>
#include <QGraphicsRectItem>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <QUndoStack>

#include <algorithm>
#include <functional>

using Step = RecordingThumbnailButtonBar::Step;

namespace {

// Gathers the notes on the board by their type tag, which is what makes the static_cast sound. The
// order is whatever scene->items() gives, so callers use first() only once they have checked that
// exactly one note is there.
QList<NoteItem *> notesOf(const QGraphicsScene *scene)
{
    QList<NoteItem *> notes;
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        if (item->type() == ItemType::Note)
            notes.append(static_cast<NoteItem *>(item));
    }
    return notes;
}

// Builds one key press and delivers it straight to the target with sendEvent. No window has to be
// shown or focused for this. The tests use the accepted flag it returns to tell a key the window
// handled from one it passed on.
bool sendKey(QWidget *target, int key, Qt::KeyboardModifiers modifiers)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// The part of the board the view shows, in scene units.
QRectF visibleBoard(const CanvasView *view) { return view->mapToScene(view->viewport()->rect()).boundingRect(); }

} // namespace

// Each test builds its own window with makeWindow or showWindow. cleanup destroys that window and
// checks that the global undo stack went with it, so no state carries from one test to the next.
class TestMainWindow : public QObject
{
    Q_OBJECT

private:
    // A fresh folder for each test, made in init. Projects, photos and broken files are written
    // here and go away with it.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Owns the window under test. Resetting it destroys the window, and with it the undo stack the
    // window made.
    std::unique_ptr<MainWindow> m_window;
    // The bar handed to the window at construction. It is kept here only to read its recorded
    // steps and shown buttons, and to script its results. The test never deletes it, and clears
    // the pointer once the window is gone.
    RecordingThumbnailButtonBar *m_bar = nullptr;

    // Only valid after init has made m_dir.
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Builds the window but does not show it, so tests that need no event loop or focus stay
    // synchronous. Any earlier window in m_window is destroyed by the assignment.
    MainWindow *makeWindow()
    {
        // A new bar for each window, so its recorded steps start empty.
        m_bar = new RecordingThumbnailButtonBar;
        m_window = std::make_unique<MainWindow>(nullptr, m_bar);
        return m_window.get();
    }

    // The setups of the outside buttons that wait for their half second.
    static QList<QTimer *> pendingSetups(MainWindow *window)
    {
        // Collects the outside buttons' delayed setups that have not run yet.
        QList<QTimer *> waits;
        // findChildren searches the whole tree under the taskbar buttons, so a wait timer is found
        // at any depth as long as its object name matches.
        const QList<QTimer *> children = window->taskbarButtons()->findChildren<QTimer *>(QStringLiteral("setupWait"));
        for (QTimer *wait : children) {
            // An inactive timer has already fired or was never started, so it is not waiting.
            if (wait->isActive())
                waits.append(wait);
        }
        return waits;
    }

    // Runs every waiting setup of the outside buttons at once, and those
    // they lead to, until none waits.
    static void runOutPendingSetups(MainWindow *window)
    {
        // Twenty rounds bound the loop. A setup that keeps scheduling another cannot hang the
        // test; the final check then fails instead.
        for (int round = 0; round < 20 && !pendingSetups(window).isEmpty(); ++round) {
            // A wait that ran deletes itself.
            QList<QPointer<QTimer>> waits;
            for (QTimer *wait : pendingSetups(window)) {
                waits.append(wait);
                // A zero interval makes each wait fire on the next pass of the event loop instead
                // of after its half second.
                wait->start(0);
            }
            // Spins the event loop until every wait has fired or is gone.
            QTRY_VERIFY(std::none_of(
                waits.cbegin(), waits.cend(), [](const QPointer<QTimer> &wait) { return wait && wait->isActive(); }));
            // Lets whatever the fired setups posted run, for example deletions or new waits,
            // before the next round looks again.
            QCoreApplication::processEvents();
        }
        // Nothing may be left waiting. Otherwise a late setup could record steps in the middle of
        // the test that follows.
        QVERIFY(pendingSetups(window).isEmpty());
    }

    // Shows the window and makes it the active one. A failed activation only warns, so the test
    // goes on with a window that is shown but may lack focus.
    MainWindow *showWindow()
    {
        MainWindow *window = makeWindow();
        window->show();
        QApplication::setActiveWindow(window);
        if (!QTest::qWaitForWindowActive(window))
            qWarning("the window did not become active");
        return window;
    }

    // A container project written by the program's own store: a note, a
    // group holding a photo, a link between them and two comment threads.
    QString makeProject(const QString &name)
    {
        // The photo sits beside the project under the same base name, with ".jpg" added.
        const QString photo = path(name + QStringLiteral(".jpg"));
        // Seed 7 gives the photo fixed content, so every project built here holds the same
        // picture.
        Fixture::writeFile(photo, Fixture::jpegBytes(7));
        {
            // The scene and the core live only for the save and are gone before the path is
            // returned.
            CanvasScene scene;
            Fixture::buildBoard(scene, photo);
            Vesk core;
            core.setScene(&scene);
            // An empty path tells the caller the save failed; callers check isEmpty before going
            // on.
            if (!core.createProject(path(name)) || !core.saveProject())
                return QString();
        }
        // Clears the recent list so that later checks of it see only what the window itself adds.
        SettingsManager::instance()->clearRecentFiles();
        return path(name);
    }

    // Notes in the project file, read back by a core of its own.
    int notesSavedIn(const QString &project)
    {
        // A separate scene and core read the file back, so the count reflects what was saved and
        // not what the window still shows.
        CanvasScene scene;
        Vesk core;
        core.setScene(&scene);
        // -1 when the file does not open, which cannot be mistaken for any count of notes.
        return core.openProject(project) ? countOfType(&scene, ItemType::Note) : -1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // A fixed device id keeps anything derived from it the same from run to run.
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-WIND-AAA2"));
        // A named user: no first-run welcome comes up in the middle of a test.
        IdentityManager::instance()->initialize();
        // Setting a name once for the whole run is what keeps the welcome away.
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        // Closing a window in a test must not end event loops run later.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    // Resets the shared settings before every test: an empty recent list, dark mode, no glass.
    // Tests such as themeKeys start from other values and set them themselves.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        // The settings are a single shared instance, so whatever one test leaves there would reach
        // the next unless it is reset here.
        SettingsManager *settings = SettingsManager::instance();
        settings->clearRecentFiles();
        settings->setDarkMode(true);
        settings->setGlassmorphism(false);
    }

    // The reset order matters. The modified mark goes first, then the window, then the check that
    // the global stack has gone.
    void cleanup()
    {
        // Whatever a test left modified must not ask a question on the way out.
        if (m_window && m_window->scene())
            m_window->scene()->setModified(false);
        // Destroying the window also takes the bar it was given, which is why m_bar is cleared
        // next.
        m_window.reset();
        m_bar = nullptr;
        // The stack the window made goes with it.
        QCOMPARE(globalUndoStack(), nullptr);
    }

    // Checks what construction alone sets up, before any show: title, size, flags, who owns what,
    // and the window shortcuts.
    void constructionBuildsTheWindow()
    {
        MainWindow *window = makeWindow();
        QCOMPARE(window->windowTitle(), QStringLiteral("Vesk"));
        // The preferred size where it fits, else within the screen's free area.
        const QRect available = window->screen()->availableGeometry();
        // Uses the same rule that initialGeometryFitsTheScreen checks against fixed numbers.
        QCOMPARE(window->size(), MainWindow::initialGeometry(available).size());
        // Only the sizes are compared, both placed at the origin, because where the window
        // actually lands is up to the platform.
        QVERIFY(QRect(QPoint(0, 0), available.size()).contains(QRect(QPoint(0, 0), window->size())));
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        // False because init turned glass mode off.
        QCOMPARE(window->property("isGlassMode"), QVariant(false));
        QCOMPARE(window->centralWidget(), window->view());
        QCOMPARE(window->view()->scene(), window->scene());
        // The scene, the core and the undo stack are all owned by the window, so destroying it
        // frees them.
        QCOMPARE(window->scene()->parent(), window);
        QCOMPARE(window->core()->parent(), window);
        QVERIFY(globalUndoStack());
        QCOMPARE(globalUndoStack()->parent(), window);
        // Mouse tracking is set on the window, the view and the viewport alike, so moves without a
        // button pressed reach each of them.
        QVERIFY(window->hasMouseTracking());
        QVERIFY(window->view()->hasMouseTracking());
        QVERIFY(window->view()->viewport()->hasMouseTracking());
        // Construction does not show the window; tests that need it shown call show or showWindow.
        QVERIFY(!window->isVisible());

        QStringList keys;
        // Only the window's direct children are counted, so shortcuts that belong to child widgets
        // do not enter the list.
        const QList<QShortcut *> shortcuts = window->findChildren<QShortcut *>(QString(), Qt::FindDirectChildrenOnly);
        for (const QShortcut *shortcut : shortcuts) {
            keys.append(shortcut->key().toString());
            // Every one of these shortcuts must fire anywhere inside the window, not only in the
            // widget that has focus.
            QCOMPARE(shortcut->context(), Qt::WindowShortcut);
        }
        // The list is compared in order, and the order is that of the children list, so a new
        // shortcut added among these changes where the expected entry must go.
        QCOMPARE(keys,
            QStringList({ "Ctrl+J", "Ctrl+,", "Ctrl+S", "Ctrl+Shift+S", "Ctrl+Alt+S", "Ctrl+O", "Ctrl+N",
                "Ctrl+Shift+]", "Ctrl+Shift+[", "Ctrl+]", "Ctrl+[", "Ctrl+A" }));
    }

    // The first size: 1280 x 720 wherever the free area holds it; on a
    // smaller screen the window fits inside with a margin, in the middle.
    void initialGeometryFitsTheScreen_data()
    {
        // The free area of the screen, as initialGeometry receives it.
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QRect>("expected");
        // 1920 x 1050 holds 1280 x 720, so the rows expect the preferred size, placed at the
        // area's origin.
        QTest::newRow("large") << QRect(0, 0, 1920, 1050) << QRect(0, 0, 1280, 720);
        QTest::newRow("exactly the size") << QRect(0, 0, 1280, 720) << QRect(0, 0, 1280, 720);
        // 922 x 540 is nine tenths of 1024 x 600 (921.6 rounds to 922). The corner (51, 30)
        // centres it: (1024 - 922) / 2 = 51 and (600 - 540) / 2 = 30.
        QTest::newRow("netbook") << QRect(0, 0, 1024, 600) << QRect(51, 30, 922, 540);
        // A panel of 24 on top leaves a height of 576. Nine tenths of that is 518.4, rounded to
        // 518, and the top is 24 + (576 - 518) / 2 = 53.
        QTest::newRow("netbook, panel at the top") << QRect(0, 24, 1024, 576) << QRect(51, 53, 922, 518);
        // Only the width is cut: 922 wide, and x = 1920 + 51 = 1971. The 720 height fits in 1000,
        // so it is kept and centred at (1000 - 720) / 2 = 140.
        QTest::newRow("too narrow only") << QRect(1920, 0, 1024, 1000) << QRect(1971, 140, 922, 720);
        // An empty rect stands for an unknown screen; the preferred rect at the origin comes back
        // unchanged.
        QTest::newRow("unknown screen") << QRect() << QRect(0, 0, 1280, 720);
    }

    void initialGeometryFitsTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QRect, expected);
        const QRect placed = MainWindow::initialGeometry(available);
        QCOMPARE(placed, expected);
        // An empty area contains nothing, so the containment check would fail for the unknown
        // screen; it is skipped there.
        if (!available.isEmpty())
            QVERIFY(available.contains(placed));
    }

    // Each row drives one connection the window makes between its parts and checks the effect it
    // leaves.
    void wiredSignals_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("undo stack push") << "push";
        QTest::newRow("undo stack undo") << "undo";
        QTest::newRow("undo stack clear") << "clear";
        QTest::newRow("view asks to move the window") << "move";
        QTest::newRow("outside button: mouse transparency") << "transparency";
        QTest::newRow("outside button: always on top, was on top") << "unpin";
        QTest::newRow("outside button: always on top, was not") << "pin";
        QTest::newRow("outside buttons gone while transparent") << "buttonsGone";
        QTest::newRow("comment thread removed by undo") << "comment";
    }

    // All rows start the same way: a shown window, its three outside buttons up, one step on the
    // undo stack, and the board unmodified.
    void wiredSignals()
    {
        QFETCH(QString, row);
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        QUndoStack *stack = globalUndoStack();
        // QTRY, because the outside buttons come up only a moment after the window is shown.
        QTRY_COMPARE(m_bar->shownButtons().size(), 3);

        // A step on the stack gives undo and clear something to act on in their rows.
        stack->push(new QUndoCommand(QStringLiteral("one")));
        scene->setModified(false);
        const QPoint start = window->pos();

        if (row == "push") {
            stack->push(new QUndoCommand(QStringLiteral("two")));
            // Any change of the undo stack marks the board modified, and the next two rows show
            // the same for undo and clear.
            QVERIFY(scene->isModified());
        } else if (row == "undo") {
            stack->undo();
            QVERIFY(scene->isModified());
        } else if (row == "clear") {
            stack->clear();
            QVERIFY(scene->isModified());
        } else if (row == "move") {
            Q_EMIT window->view()->windowMoveRequested(QPoint(15, -7));
            // Moving the window is no edit of the board, so the board stays unmodified.
            QCOMPARE(window->pos(), start + QPoint(15, -7));
            QVERIFY(!scene->isModified());
        } else if (row == "transparency") {
            // Changing window flags hides a Qt widget, so every row that changes a flag also
            // checks that the window stays visible.
            Q_EMIT window->taskbarButtons()->toggleMouseTransparencyRequested();
            QVERIFY(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
            QVERIFY(window->isVisible());
            Q_EMIT window->taskbarButtons()->toggleMouseTransparencyRequested();
            QVERIFY(!window->windowFlags().testFlag(Qt::WindowTransparentForInput));
        } else if (row == "unpin") {
            // The argument is the state before the click: true means the window was on top, so the
            // request unpins it.
            Q_EMIT window->taskbarButtons()->toggleAlwaysOnTopRequested(true);
            QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            QVERIFY(!window->isPinned());
            QVERIFY(window->isVisible());
            // The flag rule keeps it off from now on, as the pin says.
            window->resize(1000, 700);
            QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        } else if (row == "pin") {
            // Unpinning and then pinning again brings the hint back, which the row checks through
            // both the flag and isPinned.
            Q_EMIT window->taskbarButtons()->toggleAlwaysOnTopRequested(true);
            Q_EMIT window->taskbarButtons()->toggleAlwaysOnTopRequested(false);
            QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            QVERIFY(window->isPinned());
        } else if (row == "buttonsGone") {
            Q_EMIT window->taskbarButtons()->toggleMouseTransparencyRequested();
            QVERIFY(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
            // The next Create reports -1, so the setup below ends with no outside buttons.
            m_bar->setResult(Step::Create, -1);
            window->taskbarButtons()->setup();
            QVERIFY(m_bar->shownButtons().isEmpty());
            // With the buttons gone nothing could lift transparency again, so the window lifts it
            // itself.
            QVERIFY(!window->windowFlags().testFlag(Qt::WindowTransparentForInput));
        } else if (row == "comment") {
            // Emptying the stack first leaves the comment as the only step that undo can take
            // back.
            stack->clear();
            scene->createCommentAt(QPointF(40, 40));
            QCOMPARE(countOfType(scene, ItemType::CommentBubble), 1);
            scene->setModified(false);
            // Its bubble leaves with the thread, and comes back once.
            stack->undo();
            QCOMPARE(countOfType(scene, ItemType::CommentBubble), 0);
            QVERIFY(scene->isModified());
            // The redo brings the bubble back. The undo and redo that follow must still leave one
            // bubble, not two.
            stack->redo();
            QCOMPARE(countOfType(scene, ItemType::CommentBubble), 1);
            stack->undo();
            stack->redo();
            QCOMPARE(countOfType(scene, ItemType::CommentBubble), 1);
        }
    }

    // Follows the outside buttons from the window's first show through changes to its flags.
    void outsideButtonsFollowTheWindow()
    {
        MainWindow *window = showWindow();
        // Put up a moment after construction: acquire, add, then tips from the flags.
        QTRY_COMPARE(m_bar->shownButtons().size(), 3);
        // The first four recorded steps must be the whole put-up, in this order; later steps are
        // not looked at here.
        const QVector<Step> first = m_bar->steps().mid(0, 4);
        QCOMPARE(first, QVector<Step>({ Step::Create, Step::Initialize, Step::AddButtons, Step::UpdateButtons }));
        // Button 1 is the always-on-top one. A new window is pinned, so its tip offers to disable.
        QCOMPARE(m_bar->shownButtons().at(1).tip, QStringLiteral("Disable Always on Top"));

        // A click on "always on top" lets the window go behind others; the
        // buttons are put back with tips that say so.
        m_bar->clearCalls();
        // click reports whether the bar had that button to press.
        QVERIFY(m_bar->click(TaskbarButtons::AlwaysOnTopButton));
        QTRY_VERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        // Changing the always-on-top flag puts the buttons up again, which the tip below confirms.
        QTRY_VERIFY(m_bar->steps().contains(Step::AddButtons));
        QTRY_COMPARE(m_bar->shownButtons().at(1).tip, QStringLiteral("Enable Always on Top"));

        QVERIFY(m_bar->click(TaskbarButtons::MouseTransparencyButton));
        QTRY_VERIFY(window->windowFlags().testFlag(Qt::WindowTransparentForInput));
        QTRY_COMPARE(m_bar->shownButtons().at(0).tip, QStringLiteral("Disable Mouse Transparency"));
        QVERIFY(m_bar->click(TaskbarButtons::MouseTransparencyButton));
        QTRY_VERIFY(!window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    }

    // What the title strip asks of the window: pin, maximise, move.
    void titleStripCommands()
    {
        // Checks what the title strip asks of the window, pin, maximise and move, without going
        // through the strip itself.
        MainWindow *window = showWindow();
        QTRY_COMPARE(m_bar->shownButtons().size(), 3);
        // The set-ups that showing the window scheduled run out.
        runOutPendingSetups(window);
        m_bar->clearCalls();

        window->setPinnedOnTop(false);
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->isVisible());
        window->setPinnedOnTop(true);
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->isVisible());
        // The outside buttons stay up (no setup waits); only their tips follow.
        QCoreApplication::processEvents();
        QVERIFY(pendingSetups(window).isEmpty());
        QVERIFY(!m_bar->steps().isEmpty());
        // Only tip updates may follow a pin change; a new Create or AddButtons would mean the
        // buttons were put up again.
        for (Step step : m_bar->steps())
            QCOMPARE(step, Step::UpdateButtons);

        window->toggleMaximized();
        // QTRY, because the maximised state arrives from the window system only after the request.
        QTRY_VERIFY(window->isMaximized());
        window->toggleMaximized();
        QTRY_VERIFY(!window->isMaximized());

        const QPoint start = window->pos();
        // The move is relative to where the window stands, not an absolute position.
        window->moveWindowBy(QPoint(-12, 30));
        QCOMPARE(window->pos(), start + QPoint(-12, 30));
    }

    // A resize applies the window's flag rule. Out of glass mode that means no drop shadow, on top
    // while pinned, opaque, and a margin of one on each side.
    void resizeAppliesTheFlagRule()
    {
        MainWindow *window = showWindow();
        window->resize(900, 600);
        QVERIFY(window->windowFlags().testFlag(Qt::NoDropShadowWindowHint));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)); // pinned
        QVERIFY(!window->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(window->contentsMargins(), QMargins(1, 1, 1, 1));
        QVERIFY(window->isVisible());

        // Glass mode: translucent and on top even when not pinned (with a
        // new native window, made from the event loop).
        Q_EMIT window->taskbarButtons()->toggleAlwaysOnTopRequested(true);
        SettingsManager::instance()->setGlassmorphism(true);
        window->resize(920, 600);
        // QTRY, because translucency needs a new native window and that is made from the event
        // loop.
        QTRY_VERIFY(window->testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QVERIFY(window->isVisible());
        // Making the new native window must keep the size the resize asked for.
        QCOMPARE(window->size(), QSize(920, 600));
    }

    void noteEditsMarkTheBoardModified()
    {
        // The project is written before the window exists, so the window opens a board that is
        // already on disk.
        const QString project = makeProject(QStringLiteral("notes.vesk"));
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();

        // Typing into a new note.
        window->addNoteAtCursor();
        QList<NoteItem *> notes = notesOf(scene);
        QCOMPARE(notes.size(), 1);
        NoteItem *note = notes.first();
        QVERIFY(note->isEditing());
        // The mark is cleared after the note is added, so only the typing can set it again.
        scene->setModified(false);
        window->view()->setFocus();
        // The keys go to the view, which passes them on to the note being edited.
        QTest::keyClicks(window->view(), QStringLiteral("abc"));
        QVERIFY(note->toPlainText().contains(QStringLiteral("abc")));
        QVERIFY(scene->isModified());

        // Formatting a note that came with an opened board.
        scene->setModified(false);
        // Opening a board must not mark it modified.
        window->loadFile(project);
        QVERIFY(!scene->isModified());
        notes = notesOf(scene);
        QCOMPARE(notes.size(), 1);
        // The loaded note settles (measured away from the window, watched from here).
        QTRY_VERIFY_WITH_TIMEOUT(!notes.first()->isMeasuring(), VeskTest::TryTimeoutMs);
        QVERIFY(!scene->isModified());
        // Formatting alone, with no change to the text, marks the board modified.
        notes.first()->setBold(true);
        QVERIFY(scene->isModified());

        scene->setModified(false);
        // Editing the note's document through a cursor, with no keys involved, must mark the board
        // as well.
        QTextCursor cursor(notes.first()->document());
        cursor.insertText(QStringLiteral("pasted "));
        QVERIFY(scene->isModified());
    }

    // The undo stack is global. The first window makes it, later windows share it, and it goes
    // when the window that made it goes.
    void windowsOneAfterAnother()
    {
        // Kept outside m_window, so the test can destroy it in the middle and check what happens
        // to the stack.
        auto first = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        QUndoStack *stack = globalUndoStack();
        QVERIFY(stack);
        {
            // A second window uses the stack that is there.
            MainWindow second(nullptr, new RecordingThumbnailButtonBar);
            QCOMPARE(globalUndoStack(), stack);
            second.scene()->setModified(false);
            first->scene()->setModified(false);
            // A single push marks the scenes of both windows.
            stack->push(new QUndoCommand(QStringLiteral("shared")));
            QVERIFY(second.scene()->isModified());
            QVERIFY(first->scene()->isModified());
            // Cleared so that destroying the second window at the end of the block asks nothing.
            second.scene()->setModified(false);
        }
        // The second window went; the stack and the first window stay wired.
        QCOMPARE(globalUndoStack(), stack);
        first->scene()->setModified(false);
        // The second window's end must not cut the first window's connection to the stack.
        stack->undo();
        QVERIFY(first->scene()->isModified());

        // The owner goes: nobody finds its stack afterwards.
        QPointer<QUndoStack> guard(stack);
        first->scene()->setModified(false);
        // Destroying the window that made the stack deletes the stack, and the global pointer
        // falls back to null.
        first.reset();
        QVERIFY(guard.isNull());
        QCOMPARE(globalUndoStack(), nullptr);

        // The next window makes a fresh one.
        MainWindow *third = makeWindow();
        QVERIFY(globalUndoStack());
        third->scene()->setModified(false);
        globalUndoStack()->push(new QUndoCommand(QStringLiteral("again")));
        QVERIFY(third->scene()->isModified());
    }

    void addNoteAtCursor_data()
    {
        QTest::addColumn<bool>("overBoard");
        QTest::newRow("cursor over the board") << true;
        QTest::newRow("cursor outside the window") << false;
    }

    // The cursor is placed at 100, 80 in the viewport, or well off the window. A note lands under
    // the cursor when the cursor is over the board, otherwise at the middle of the viewport.
    void addNoteAtCursor()
    {
        QFETCH(bool, overBoard);
        MainWindow *window = showWindow();
        QWidget *viewport = window->view()->viewport();
        const QPoint inside(100, 80);
        // -200, -200 from the window's top left corner is off the window altogether.
        QCursor::setPos(overBoard ? viewport->mapToGlobal(inside) : window->mapToGlobal(QPoint(-200, -200)));
        const QPoint expectedAt = overBoard ? inside : QRect(QPoint(0, 0), viewport->size()).center();
        // The expected position is in scene coordinates, mapped from the viewport point through
        // the view's current transform.
        const QPointF expected = window->view()->mapToScene(expectedAt);

        window->addNoteAtCursor();
        const QList<NoteItem *> notes = notesOf(window->scene());
        QCOMPARE(notes.size(), 1);
        // The note's position must match the expected point exactly, not just lie near it.
        QCOMPARE(notes.first()->pos(), expected);
        QVERIFY(notes.first()->isEditing());
        QVERIFY(window->scene()->isModified());
    }

    // Ctrl+N goes to the focused view the way a key press reaches it, not through sendKey straight
    // to the window.
    void ctrlNCreatesANote()
    {
        MainWindow *window = showWindow();
        window->view()->setFocus();
        QTest::keyClick(window->view(), Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(notesOf(window->scene()).size(), 1);
    }

    // Alt+1, Alt+2 and Alt+3 pick the view's themes 0, 1 and 2. settingWrites counts the
    // settingsChanged signals one key causes.
    void themeKeys_data()
    {
        QTest::addColumn<bool>("startDark");
        QTest::addColumn<bool>("startGlass");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("theme");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("glass");
        QTest::addColumn<int>("settingWrites");
        QTest::newRow("Alt+1 from light") << false << false << int(Qt::Key_1) << 0 << true << false << 1;
        // Already dark and not glass: Alt+1 has nothing to change, so nothing is written.
        QTest::newRow("Alt+1 when dark already") << true << false << int(Qt::Key_1) << 0 << true << false << 0;
        // From glass, Alt+1 turns dark on and glass off, which is two writes.
        QTest::newRow("Alt+1 from glass") << false << true << int(Qt::Key_1) << 0 << true << false << 2;
        QTest::newRow("Alt+2 from dark") << true << false << int(Qt::Key_2) << 1 << false << false << 1;
        // Alt+3 turns glass on and leaves dark mode as it was, so a single write.
        QTest::newRow("Alt+3 from light keeps light") << false << false << int(Qt::Key_3) << 2 << false << true << 1;
        QTest::newRow("Alt+3 from dark keeps dark") << true << false << int(Qt::Key_3) << 2 << true << true << 1;
    }

    void themeKeys()
    {
        QFETCH(bool, startDark);
        QFETCH(bool, startGlass);
        QFETCH(int, key);
        QFETCH(int, theme);
        QFETCH(bool, dark);
        QFETCH(bool, glass);
        QFETCH(int, settingWrites);
        SettingsManager *settings = SettingsManager::instance();
        settings->setDarkMode(startDark);
        settings->setGlassmorphism(startGlass);
        MainWindow *window = makeWindow();
        // The spy is made after the window, so only the key's writes are counted.
        QSignalSpy writes(settings, &SettingsManager::settingsChanged);

        // The window is never shown; the key goes straight to it.
        QVERIFY(sendKey(window, key, Qt::AltModifier));
        QCOMPARE(window->view()->theme(), theme);
        QCOMPARE(settings->darkMode(), dark);
        QCOMPARE(settings->glassmorphism(), glass);
        QCOMPARE(writes.count(), settingWrites);
    }

    // The stack starts with three steps, one of them undone, so its index is 2. Undo takes it to
    // 1, redo to 3, and an unhandled key leaves it at 2.
    void undoRedoAndUnhandledKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("index");
        const int ctrl = Qt::ControlModifier;
        const int shift = Qt::ShiftModifier;
        const int alt = Qt::AltModifier;
        // The stack holds three steps with one undone: index 2.
        QTest::newRow("Ctrl+Z undoes") << int(Qt::Key_Z) << ctrl << true << 1;
        QTest::newRow("Ctrl+Alt+Z undoes") << int(Qt::Key_Z) << (ctrl | alt) << true << 1;
        QTest::newRow("Ctrl+Shift+Z redoes") << int(Qt::Key_Z) << (ctrl | shift) << true << 3;
        QTest::newRow("Ctrl+Y redoes") << int(Qt::Key_Y) << ctrl << true << 3;
        QTest::newRow("Ctrl+Shift+Y redoes") << int(Qt::Key_Y) << (ctrl | shift) << true << 3;
        QTest::newRow("Ctrl+Alt+Y redoes") << int(Qt::Key_Y) << (ctrl | alt) << true << 3;
        // A key without Control, or one the window does not know, is passed on unaccepted and
        // changes nothing.
        QTest::newRow("Z alone") << int(Qt::Key_Z) << 0 << false << 2;
        QTest::newRow("Shift+Space") << int(Qt::Key_Space) << shift << false << 2;
        QTest::newRow("Ctrl+Space") << int(Qt::Key_Space) << ctrl << false << 2;
        QTest::newRow("Alt+4") << int(Qt::Key_4) << alt << false << 2;
        QTest::newRow("A") << int(Qt::Key_A) << 0 << false << 2;
    }

    void undoRedoAndUnhandledKeys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, accepted);
        QFETCH(int, index);
        // No show is needed, because sendKey delivers straight to the window.
        MainWindow *window = makeWindow();
        QUndoStack *stack = globalUndoStack();
        for (const char *text : { "a", "b", "c" })
            stack->push(new QUndoCommand(QString::fromLatin1(text)));
        stack->undo();
        // The view's transform is taken as well, so that a key meant for undo must not also zoom
        // or pan the board.
        const QTransform before = window->view()->transform();

        // The accepted flag must match the row as well as the index.
        QCOMPARE(sendKey(window, key, Qt::KeyboardModifiers(modifiers)), accepted);
        QCOMPARE(stack->index(), index);
        QCOMPARE(window->view()->transform(), before);
    }

    // With no global stack, Ctrl+Z and Ctrl+Y are still accepted, and nothing acts on a stack that
    // is not there.
    void undoKeysWithoutAStack()
    {
        MainWindow *window = makeWindow();
        QUndoStack *own = globalUndoStack();
        setGlobalUndoStack(nullptr);
        QVERIFY(sendKey(window, Qt::Key_Z, Qt::ControlModifier));
        QVERIFY(sendKey(window, Qt::Key_Y, Qt::ControlModifier));
        // The window's own stack is set back, so the rest of the test and cleanup run with the
        // state construction made.
        setGlobalUndoStack(own);
    }

    // Ctrl+T makes the window ignore the mouse only while an outside button can bring it back;
    // otherwise a notice says why it did not.
    void ctrlTNeedsAWayBack_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("outside buttons shown") << "shown" << true;
        QTest::newRow("no outside buttons") << "failed" << false;
        // The tray host ended and nothing has told the window yet: the tray
        // is asked at the moment of the request.
        QTest::newRow("tray gone unnoticed") << "gone" << false;
    }

    // "failed" makes Create report -1 before the show, so no buttons ever come up. "gone" takes
    // the tray away after the buttons are up, without telling the window.
    void ctrlTNeedsAWayBack()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, allowed);
        MainWindow *window = makeWindow();
        if (desktop == "failed")
            m_bar->setResult(Step::Create, -1);
        window->show();
        // Waits for the first setup to run, whatever its result.
        QTRY_VERIFY(!m_bar->steps().isEmpty());
        QCOMPARE(m_bar->shownButtons().size(), desktop == "failed" ? 0 : 3);
        if (desktop == "gone")
            m_bar->setAvailable(false, /*told*/ false);

        // The first Ctrl+T: transparency only when allowed, and the notice only when refused.
        QVERIFY(sendKey(window, Qt::Key_T, Qt::ControlModifier));
        QCOMPARE(window->windowFlags().testFlag(Qt::WindowTransparentForInput), allowed);
        QVERIFY(window->isVisible());
        ShortcutNotification *notice = window->view()->shortcutNotification();
        QCOMPARE(notice->isVisible(), !allowed);
        if (!allowed)
            QVERIFY(notice->message().contains(QStringLiteral("Mouse transparency")));

        // The second Ctrl+T always ends with the window taking input again, whether it turns
        // transparency off or keeps it off.
        QVERIFY(sendKey(window, Qt::Key_T, Qt::ControlModifier));
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowTransparentForInput));
    }

    // The tray's comings and goings as the desktop announces them: a tray
    // that goes ends mouse transparency (nothing else could), one that comes
    // gets the buttons at once.
    void transparencyFollowsTheTray()
    {
        // The tray is already away, and the window has not been told, when the window is first
        // shown.
        MainWindow *window = makeWindow();
        m_bar->setAvailable(false, /*told*/ false);
        window->show();
        QTRY_VERIFY(m_bar->steps().contains(Step::Create));
        // Runs out the delayed setups, so none can put up buttons later by itself.
        runOutPendingSetups(window);
        QVERIFY(m_bar->shownButtons().isEmpty());

        // A tray host starts: no restyle or pin change needed.
        m_bar->setAvailable(true);
        // No QTRY: the buttons must be up as soon as the tray is announced.
        QCOMPARE(m_bar->shownButtons().size(), 3);
        QVERIFY(sendKey(window, Qt::Key_T, Qt::ControlModifier));
        QVERIFY(window->windowFlags().testFlag(Qt::WindowTransparentForInput));

        // It ends while the window ignores the mouse and the keyboard.
        m_bar->setAvailable(false);
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(window->isVisible());
        // With no tray, Ctrl+T is refused and the notice shows.
        QVERIFY(sendKey(window, Qt::Key_T, Qt::ControlModifier));
        QVERIFY(!window->windowFlags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(window->view()->shortcutNotification()->isVisible());
    }

    // The outside buttons' tips say what a click does now, whichever way the
    // state changed: a key, the title strip's pin, the button itself.
    void outsideTipsFollowEveryChange_data()
    {
        // For each row, the button to watch and the tip it must show after the change.
        QTest::addColumn<QString>("change");
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("tip");
        QTest::newRow("Ctrl+T") << "key" << int(TaskbarButtons::MouseTransparencyButton)
                                << "Disable Mouse Transparency";
        QTest::newRow("pin released") << "pin" << int(TaskbarButtons::AlwaysOnTopButton) << "Enable Always on Top";
        QTest::newRow("outside button") << "click" << int(TaskbarButtons::MouseTransparencyButton)
                                        << "Disable Mouse Transparency";
    }

    // button serves both as the index of the button to click and as the index into shownButtons.
    void outsideTipsFollowEveryChange()
    {
        QFETCH(QString, change);
        QFETCH(int, button);
        QFETCH(QString, tip);
        MainWindow *window = showWindow();
        QTRY_COMPARE(m_bar->shownButtons().size(), 3);
        // Runs out the setups of the first show, so the tip change below cannot come from a late
        // setup.
        runOutPendingSetups(window);
        if (change == "key")
            QVERIFY(sendKey(window, Qt::Key_T, Qt::ControlModifier));
        else if (change == "pin")
            Q_EMIT window->topBar()->pinToggled(false);
        else
            QVERIFY(m_bar->click(button));
        // At once, not when the buttons are next put up.
        QTRY_COMPARE(m_bar->shownButtons().at(button).tip, tip);
        // The tip comes from an UpdateButtons step.
        QVERIFY(m_bar->steps().contains(Step::UpdateButtons));

        // And back the other way.
        if (change == "key")
            QVERIFY(sendKey(window, Qt::Key_T, Qt::ControlModifier));
        else if (change == "pin")
            Q_EMIT window->topBar()->pinToggled(true);
        else
            QVERIFY(m_bar->click(button));
        // After the reverse change the tip must differ from the one before.
        QTRY_VERIFY(m_bar->shownButtons().at(button).tip != tip);
    }

    // The shell's buttons on and over the board leave the keyboard where it
    // was: Space afterwards goes to the board (a note being typed, the fit),
    // never to the button just clicked.
    void buttonsLeaveTheKeyboardToTheBoard_data()
    {
        // Each row clicks one button of the shell and then presses Space.
        QTest::addColumn<QString>("button");
        QTest::newRow("tool: Note") << "note";
        QTest::newRow("tool: Draw") << "draw";
        QTest::newRow("title strip: pin") << "pin";
        QTest::newRow("empty board: Browse") << "browse";
        QTest::newRow("drawing strip: eraser") << "eraser";
        QTest::newRow("drawing strip: width slider") << "slider";
    }

    // After a click the keyboard focus must not stay on the button, so that Space reaches the
    // board and not the button again.
    void buttonsLeaveTheKeyboardToTheBoard()
    {
        QFETCH(QString, button);
        MainWindow *window = showWindow();
        // Records the file prompt that Browse opens, so no real dialog comes up.
        ScriptedPrompts prompts;
        CanvasView *view = window->view();
        // The view holds focus before the click, and the test checks that it still holds it
        // afterwards.
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
        QAbstractButton *clicked = nullptr;
        if (button == "pin") {
            // Hovering at the top brings up the title strip, which must be visible before its pin
            // can be clicked.
            window->onHoverAtTop(true);
            clicked = window->topBar()->button(WindowButton::Pin);
        } else if (button == "browse") {
            // The onboarding screen shows on the empty board; its Browse button is found by its
            // text.
            const QList<QPushButton *> buttons = view->onboardingScreen()->findChildren<QPushButton *>();
            for (QPushButton *candidate : buttons) {
                if (candidate->text() == QStringLiteral("Browse"))
                    clicked = candidate;
            }
        } else if (button == "eraser" || button == "slider") {
            // Draw mode brings up the drawing strip that holds the eraser and the width slider.
            window->scene()->setDrawMode(true);
            DrawingToolbar *strip = view->drawingToolbar();
            QTRY_VERIFY(strip->isVisible());
            if (button == "slider") {
                auto *slider = strip->findChild<QSlider *>();
                QVERIFY(slider);
                // The slider row ends here: focus going back to the view is all it checks, with no
                // Space pressed.
                QTest::mouseClick(slider, Qt::LeftButton);
                QVERIFY(QApplication::focusWidget() != slider);
                QCOMPARE(QApplication::focusWidget(), view);
                return;
            }
            for (QPushButton *candidate : strip->findChildren<QPushButton *>()) {
                // Several tool buttons share the class, so the eraser is told apart by its kind.
                const auto *tool = dynamic_cast<const ModernToolButton *>(candidate);
                if (tool && tool->kind() == ModernToolButton::Eraser)
                    clicked = candidate;
            }
        } else {
            // The sidebar's tool buttons are found by their object names, "note" and "draw".
            clicked = view->sidebarToolbar()->findChild<QPushButton *>(button);
        }
        QVERIFY(clicked);
        // Waits until the button is visible, because a click on a hidden widget does nothing.
        QTRY_VERIFY(clicked->isVisible());
        QTest::mouseClick(clicked, Qt::LeftButton);
        QVERIFY(QApplication::focusWidget() != clicked);

        // The state is taken after the click and before Space, so any change Space makes shows
        // against it.
        const bool pinned = window->isPinned();
        const bool drawing = window->scene()->isDrawMode();
        // Space goes to whatever holds focus now, which should be the board's view.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        if (button == "note") {
            // One note, with the space typed into it.
            QCOMPARE(countOfType(window->scene(), ItemType::Note), 1);
            // The space went into the new note and did not click the Note button a second time.
            QCOMPARE(notesOf(window->scene()).first()->toPlainText(), QStringLiteral(" "));
        } else if (button == "draw") {
            QVERIFY(drawing);
            QCOMPARE(window->scene()->isDrawMode(), true);
        } else if (button == "pin") {
            // Space did not press the pin again, so the pinned state is unchanged.
            QCOMPARE(window->isPinned(), pinned);
        } else if (button == "eraser") {
            // The eraser stays lit; Space did not press it again.
            QVERIFY(clicked->isChecked());
            QCOMPARE(window->scene()->isDrawMode(), true);
        } else {
            // Browse opened exactly one prompt, to open several files; Space did not open a
            // second.
            QCOMPARE(prompts.kinds(), QStringList { "openMany" });
        }
    }

    // Space fits the selection, and only the selection: the far item at -3000 must be left out.
    void spaceFitsTheSelection()
    {
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        auto *item = new QGraphicsRectItem(0, 0, 200, 100);
        item->setFlag(QGraphicsItem::ItemIsSelectable);
        item->setPos(500, 400);
        scene->addItem(item);
        // Unselected and far away, so a fit of the whole board would not be tight around the item.
        scene->addItem(new QGraphicsRectItem(-3000, -3000, 50, 50));
        item->setSelected(true);

        // From the board's view: a key the board leaves alone reaches the window.
        window->view()->setFocus();
        QTest::keyClick(window->view(), Qt::Key_Space);

        // The selection padded by a tenth of its size on each side: 20 of 200 across and 10 of 100
        // down.
        const QRectF wanted = QRectF(500, 400, 200, 100).adjusted(-20, -10, 20, 10);
        const QRectF shown = visibleBoard(window->view());
        // One scene unit of tolerance allows for rounding in the mapping.
        QVERIFY2(shown.adjusted(-1, -1, 1, 1).contains(wanted),
            qPrintable(
                QStringLiteral("%1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
        // Tight in the direction that limits the fit.
        const qreal slack = qMin(shown.width() / wanted.width(), shown.height() / wanted.height());
        // Below 1.05 means the view shows at most 5 % more than needed along the axis that limits
        // the fit.
        QVERIFY2(slack < 1.05, qPrintable(QString::number(slack)));
    }

    // With nothing selected, Space fits the visible items and skips hidden ones.
    void spaceWithoutSelectionFitsWhatIsShown()
    {
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        scene->addItem(new QGraphicsRectItem(0, 0, 300, 200));
        auto *hidden = new QGraphicsRectItem(8000, 8000, 10, 10);
        scene->addItem(hidden);
        hidden->hide();

        QVERIFY(sendKey(window, Qt::Key_Space, Qt::NoModifier));
        const QRectF shown = visibleBoard(window->view());
        // 30 and 20 are a tenth of 300 and 200, the same padding as for a selection.
        const QRectF wanted = QRectF(0, 0, 300, 200).adjusted(-30, -20, 30, 20);
        QVERIFY(shown.adjusted(-1, -1, 1, 1).contains(wanted));
        // The hidden item at 8000 must stay outside the fitted view.
        QVERIFY(!shown.contains(QPointF(8000, 8000)));
        QVERIFY(qMin(shown.width() / wanted.width(), shown.height() / wanted.height()) < 1.05);
    }

    // On an empty board Space is still accepted, but the view keeps its transform and scroll
    // position.
    void spaceOnAnEmptyBoardFitsNothing()
    {
        MainWindow *window = showWindow();
        const QTransform before = window->view()->transform();
        const int scroll = window->view()->horizontalScrollBar()->value();
        QVERIFY(sendKey(window, Qt::Key_Space, Qt::NoModifier));
        QCOMPARE(window->view()->transform(), before);
        QCOMPARE(window->view()->horizontalScrollBar()->value(), scroll);
    }

    // Rows that fail to open, rows that open, and an empty path, which counts as no request.
    void loadFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << "missing";
        QTest::newRow("empty path") << "empty";
        QTest::newRow("damaged container") << "damaged";
        QTest::newRow("not a board") << "text";
        QTest::newRow("good project") << "good";
        QTest::newRow("good project by a relative path") << "relative";
    }

    // A failed open must leave the current board exactly as it was; a good one replaces it
    // completely.
    void loadFile()
    {
        QFETCH(QString, kind);
        // Every row builds the good project, because the damaged file is cut from it.
        const QString good = makeProject(QStringLiteral("good.vesk"));
        QVERIFY(!good.isEmpty());
        QString target;
        if (kind == "missing")
            target = path(QStringLiteral("gone.vesk"));
        else if (kind == "damaged")
            target = path(QStringLiteral("damaged.vesk"));
        else if (kind == "text")
            target = path(QStringLiteral("notes.vesk"));
        else if (kind == "good")
            target = good;
        else if (kind == "relative")
            target = QDir::current().relativeFilePath(good);
        if (kind == "damaged") {
            QByteArray bytes = Fixture::readFile(good);
            // Half of a good container stands for a damaged one.
            bytes.truncate(bytes.size() / 2);
            QVERIFY(Fixture::writeFile(target, bytes));
        }
        if (kind == "text")
            QVERIFY(Fixture::writeFile(target, "shopping list: milk, bread"));

        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        // State that a failed open must leave alone: an item of its own, a file path, one undo
        // step and no modified mark.
        auto *mine = new QGraphicsRectItem(0, 0, 40, 40);
        scene->addItem(mine);
        scene->setCurrentFilePath(QStringLiteral("/earlier/board.vesk"));
        globalUndoStack()->push(new QUndoCommand(QStringLiteral("earlier edit")));
        scene->setModified(false); // as after a save

        // Only these two rows replace the board.
        const bool opens = kind == "good" || kind == "relative";
        if (kind == "missing" || kind == "empty") {
            // The missing file and the empty path both log this warning, with the target in
            // quotes; for the empty path the quotes are empty.
            QTest::ignoreMessage(QtWarningMsg,
                qPrintable(QStringLiteral("MainWindow::loadFile - File does not exist: \"%1\"").arg(target)));
        } else if (kind == "damaged" || kind == "text") {
            // Failed reads may log any number of warnings; these are accepted without being
            // checked.
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        }
        // Made after the window, so only the prompts of loadFile are recorded.
        ScriptedPrompts prompts;
        window->loadFile(target);

        // A board that does not open is reported with the reason; an empty
        // path is no request at all.
        const QHash<QString, QString> reasons { { "missing", "The file does not exist." },
            { "damaged", "The file is damaged or is not a Vesk board." },
            { "text", "The file is damaged or is not a Vesk board." } };
        if (reasons.contains(kind)) {
            QCOMPARE(prompts.kinds(), QStringList { "warning" });
            const ScriptedPrompts::Asked &report = prompts.asked.first();
            QCOMPARE(report.caption, QStringLiteral("Open Failed"));
            // The report gives the absolute path, even where the request was relative.
            QVERIFY2(report.text.contains(QFileInfo(target).absoluteFilePath()), qPrintable(report.text));
            QVERIFY2(report.text.contains(reasons.value(kind)), qPrintable(report.text));
            // The warning belongs to the window.
            QCOMPARE(report.parent.data(), window);
        } else {
            QVERIFY(prompts.asked.isEmpty());
        }

        if (!opens) {
            // Nothing changed: same items, same path, same undo step, still unmodified, and
            // nothing added to the recent list.
            QCOMPARE(scene->items().contains(mine), true);
            QCOMPARE(scene->currentFilePath(), QStringLiteral("/earlier/board.vesk"));
            QCOMPARE(globalUndoStack()->count(), 1);
            QVERIFY(!scene->isModified());
            QVERIFY(SettingsManager::instance()->recentFiles().isEmpty());
            return;
        }
        // The board from makeProject: a note, a group holding the photo, and a link.
        QCOMPARE(countOfType(scene, ItemType::Note), 1);
        QCOMPARE(countOfType(scene, ItemType::Image), 1);
        QCOMPARE(countOfType(scene, ItemType::Group), 1);
        QCOMPARE(countOfType(scene, ItemType::Link), 1);
        QVERIFY(!scene->items().contains(mine));
        // Opening clears the undo history and leaves the board unmodified.
        QCOMPARE(globalUndoStack()->count(), 0);
        QVERIFY(!scene->isModified());
        // The stored path is the absolute one, also in the relative row.
        QCOMPARE(scene->currentFilePath(), good);
        // The opened board heads the recent list.
        QCOMPARE(SettingsManager::instance()->recentFiles().value(0), good);
        QVERIFY(window->view()->shortcutNotification()->isVisible());
        QCOMPARE(window->view()->shortcutNotification()->message(), QStringLiteral("Workspace Loaded"));
    }

    // The open itself shows the wait cursor; the board's pictures then
    // arrive under the busy cursor, which goes with the last of them.
    void openShowsTheWaitThenTheBusyCursor()
    {
        // Follows the cursor through an open: a wait cursor while the board is built, then a busy
        // cursor while pictures are still arriving.
        const QString good = makeProject(QStringLiteral("good.vesk"));
        QVERIFY(!good.isEmpty());
        MainWindow *window = showWindow();
        QList<int> shapesDuringOpen;
        // Records the override cursor at each change of the board's item tree, or -1 when there is
        // none.
        connect(window->scene(), &CanvasScene::hierarchyModified, this, [&]() {
            const QCursor *cursor = QGuiApplication::overrideCursor();
            shapesDuringOpen.append(cursor ? int(cursor->shape()) : -1);
        });
        {
            // While the hold lives, pictures are expected still waiting; they all arrive once it
            // ends.
            Fixture::DecodeBudgetHold hold;
            window->loadFile(good);
            QVERIFY(!shapesDuringOpen.isEmpty());
            // Every step of the build happened under the wait cursor.
            for (int shape : std::as_const(shapesDuringOpen))
                QCOMPARE(shape, int(Qt::WaitCursor));
            QVERIFY(window->scene()->pendingPictures()->waiting() > 0);
            // QTRY: the busy cursor comes once the open has returned to the event loop.
            QTRY_VERIFY(QGuiApplication::overrideCursor());
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        }
        // When the last picture arrives the override cursor is removed, not left on the stack.
        QTRY_VERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(window->scene()->pendingPictures()->waiting(), 0);
    }

    // Closing the window and opening another board over a modified one ask
    // the same question; the answer decides what happens.
    void unsavedChanges_data()
    {
        // Closing and opening another board share the same table of answers and outcomes.
        QTest::addColumn<QString>("action"); // "close" or "open"
        QTest::addColumn<bool>("modified");
        QTest::addColumn<bool>("hasProject");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("goesOn"); // the window closed, or the other board opened
        QTest::addColumn<bool>("saved");
        const int save = QMessageBox::Save;
        const int discard = QMessageBox::Discard;
        const int cancel = QMessageBox::Cancel;
        const int none = QMessageBox::NoButton;
        // Every row is made once for each action, named by the action followed by the case.
        for (const char *action : { "close", "open" }) {
            const QString a = QString::fromLatin1(action);
            const auto row
                = [&](const char *name) -> QTestData & { return QTest::newRow(qPrintable(a + QLatin1String(name))); };
            // Unmodified asks nothing and goes on. Cancel and a question closed without a choice
            // both stop. Discard goes on without saving. Save into a project saves and goes on.
            // Save without a project goes to Save As, which is cancelled here, so it stops.
            row(": unmodified") << a << false << true << none << true << false;
            row(": Cancel") << a << true << true << cancel << false << false;
            row(": question closed without a choice") << a << true << true << none << false << false;
            row(": Discard") << a << true << true << discard << true << false;
            row(": Save into the project") << a << true << true << save << true << true;
            row(": Save without a project") << a << true << false << save << false << false;
        }
    }

    // Runs one row of the table and checks the prompts, the outcome, the mark and what reached the
    // file.
    void unsavedChanges()
    {
        QFETCH(QString, action);
        QFETCH(bool, modified);
        QFETCH(bool, hasProject);
        QFETCH(int, answer);
        QFETCH(bool, goesOn);
        QFETCH(bool, saved);
        const QString project = makeProject(QStringLiteral("mine.vesk"));
        const QString other = makeProject(QStringLiteral("other.vesk"));
        MainWindow *window = showWindow();
        CanvasScene *scene = window->scene();
        // The project holds one note, and the note added below makes two, so a save that worked
        // shows 2 in the file.
        if (hasProject) {
            window->loadFile(project);
            QCOMPARE(scene->currentFilePath(), project);
        }
        scene->addNote(QPointF(10, 10), QStringLiteral("second note"));
        scene->setModified(modified);
        const int notesBefore = countOfType(scene, ItemType::Note);

        ScriptedPrompts prompts;
        // NoButton scripts no answer, which stands for the question closed without a choice.
        if (answer != QMessageBox::NoButton)
            prompts.buttons.append(QMessageBox::StandardButton(answer));
        bool closed = false;
        // close reports whether the window accepted closing.
        if (action == "close")
            closed = window->close();
        else
            window->loadFile(other);

        // A board in no project is saved through Save As, here cancelled.
        QStringList expectedPrompts;
        if (modified)
            expectedPrompts.append(QStringLiteral("question"));
        // A save with no project asks for a file name, and that second prompt is recorded as
        // "save".
        if (modified && answer == QMessageBox::Save && !hasProject)
            expectedPrompts.append(QStringLiteral("save"));
        QCOMPARE(prompts.kinds(), expectedPrompts);
        if (modified) {
            const ScriptedPrompts::Asked &question = prompts.asked.first();
            QCOMPARE(question.caption, QStringLiteral("Unsaved Changes"));
            // The same words are used for an open, even though they say "closing".
            QCOMPARE(question.text, QStringLiteral("You have unsaved changes. Do you want to save before closing?"));
            QCOMPARE(question.buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
            QCOMPARE(question.defaultButton, QMessageBox::Save);
            QCOMPARE(question.parent.data(), window);
        }
        if (action == "close") {
            QCOMPARE(closed, goesOn);
            QCOMPARE(window->isVisible(), !goesOn);
        } else {
            // A refused open keeps the earlier path: the project, or none when no project was
            // loaded.
            QCOMPARE(scene->currentFilePath(), goesOn ? other : (hasProject ? project : QString()));
            if (!goesOn)
                QCOMPARE(countOfType(scene, ItemType::Note), notesBefore);
        }
        // Only a save that worked clears the mark; a board left open keeps it.
        if (!goesOn)
            QCOMPARE(scene->isModified(), modified);
        else if (action == "open")
            QVERIFY(!scene->isModified());
        else
            QCOMPARE(scene->isModified(), modified && answer != QMessageBox::Save);
        // Reads the project back to see whether the save reached the file.
        if (hasProject)
            QCOMPARE(notesSavedIn(project), saved ? 2 : 1);
    }

    // A pending file opens once, a delay after the first show, even when the window is hidden and
    // shown again in between.
    void pendingFileOpensOnceAfterTheFirstShow()
    {
        const QString project = makeProject(QStringLiteral("pending.vesk"));
        MainWindow *window = makeWindow();
        window->setPendingFile(QDir::current().relativeFilePath(project));
        // The relative path is stored as an absolute one.
        QCOMPARE(window->pendingFile(), project);

        MessageCapture log;
        window->show();
        // The open does not happen during show; it waits for the timer.
        QVERIFY(countOfType(window->scene(), ItemType::Note) == 0);
        // Shown again at once, as after a change of window flags.
        window->hide();
        window->show();
        const QList<QTimer *> opens = window->findChildren<QTimer *>(QStringLiteral("pendingFileTimer"));
        // A single timer, even after two shows.
        QCOMPARE(opens.size(), 1);
        QCOMPARE(opens.first()->interval(), MainWindow::PendingFileDelayMs);
        QTRY_COMPARE(countOfType(window->scene(), ItemType::Note), 1);
        // Lets any further open run before the log is counted.
        QCoreApplication::processEvents();
        QCOMPARE(log.count(QStringLiteral("MainWindow::loadFile requested for:")), 1);
        // The pending file is cleared once it has opened.
        QVERIFY(window->pendingFile().isEmpty());
        QCOMPARE(window->scene()->currentFilePath(), project);
    }

    // Destroying the window before its delay ends means the file never opens.
    void pendingFileDiesWithTheWindow()
    {
        const QString project = makeProject(QStringLiteral("late.vesk"));
        MessageCapture log;
        MainWindow *window = makeWindow();
        window->setPendingFile(project);
        window->show();
        // The open timer is a child of the window, found by its object name.
        QPointer<QTimer> open = window->findChild<QTimer *>(QStringLiteral("pendingFileTimer"));
        QVERIFY(open && open->isActive());
        // Destroys the window, and with it the timer that is its child.
        m_window.reset();
        QVERIFY(open.isNull()); // nothing is left to open the file
        QCoreApplication::processEvents();
        // Even after the event loop runs, nothing logs a load request.
        QCOMPARE(log.count(QStringLiteral("MainWindow::loadFile requested for:")), 0);
    }
};

VESK_TEST_MAIN(TestMainWindow)
#include "tst_MainWindow.moc"
