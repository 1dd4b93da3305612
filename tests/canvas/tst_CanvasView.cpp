// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "DecodeBudgetHold.h"
#include "LoopbackHttpServer.h"
#include "PngFixture.h"
#include "PopupMenuPicker.h"
#include "StalledFiles.h"
#include "TestUndoStack.h"
#include "UnansweredFifo.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/FileImport.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/PendingPictures.h"
#include "comments/CommentBubble.h"
#include "items/DecodeQueue.h"
#include "items/ImageFetcher.h"
#include "items/ImageItem.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "items/PDFItem.h"
#include "items/SelectionGizmo.h"
#include "ui/OnboardingScreen.h"
#include "ui/ShortcutHelper.h"
#include "ui/ShortcutNotification.h"
#include "ui/SidebarToolbar.h"
#include "ui/panels/DrawingToolbar.h"

#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsSvgItem>
#include <QHash>
#include <QKeyEvent>
#include <QLineF>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>

namespace {

// The window around the view: it records the keys that reach it, as the main
// window's keyPressEvent would receive them.
class KeyRecorder : public QWidget
{
public:
    // Tests CanvasView inside a real window that is shown and activated. Each slot gets a fresh
    // KeyRecorder window holding a CanvasScene and a CanvasView, a TestUndoStack, and a temporary
    // folder where picture files are written on demand. Input arrives as synthetic mouse, wheel,
    // key, context-menu and drag events sent to the viewport, and the clipboard is filled before
    // Ctrl+V. Imports, fetches and pastes finish asynchronously, so slots wait through
    // waitForPlacements or QTRY, and several hold the decode or read threads with fixture objects
    // to observe the in-between states. Keys the view leaves unhandled reach the window, where
    // keys records them.
    QList<QPair<int, Qt::KeyboardModifiers>> keys;

protected:
    // Every key is accepted here, so it travels no further. Only non-modifier keys are stored, so
    // keys.first() is the key the test pressed.
    void keyPressEvent(QKeyEvent *event) override
    {
        // QTest presses the modifier keys themselves first.
        static const int modifierKeys[] = { Qt::Key_Shift, Qt::Key_Control, Qt::Key_Alt, Qt::Key_Meta };
        if (std::find(std::begin(modifierKeys), std::end(modifierKeys), event->key()) == std::end(modifierKeys))
            keys.append({ event->key(), event->modifiers() });
        event->accept();
    }
};

// QImage::save picks the file format from the path's suffix, so the same helper writes PNG or JPEG
// pictures of one solid colour.
void writePicture(const QString &path, const QSize &size, const QColor &color = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QVERIFY(image.save(path));
}

// QGraphicsScene::items lists children too, so images inside groups are included, bottom of the
// stacking order first.
QList<ImageItem *> imagesOf(const QGraphicsScene *scene)
{
    QList<ImageItem *> images;
    const QList<QGraphicsItem *> all = scene->items(Qt::AscendingOrder);
    for (QGraphicsItem *item : all) {
        if (item->type() == ItemType::Image)
            images.append(static_cast<ImageItem *>(item));
    }
    return images;
}

template <typename T> QList<T *> itemsOfType(const QGraphicsScene *scene, int type)
{
    QList<T *> found;
    const QList<QGraphicsItem *> all = scene->items(Qt::AscendingOrder);
    for (QGraphicsItem *item : all) {
        if (item->type() == type)
            found.append(static_cast<T *>(item));
    }
    return found;
}

// Counts items with no parent, leaving out the gizmo, so the selection wheel is counted. The z
// values of newly placed items are checked against this count.
int topLevelCount(const QGraphicsScene *scene)
{
    int count = 0;
    const QList<QGraphicsItem *> all = scene->items();
    for (const QGraphicsItem *item : all) {
        if (!item->parentItem() && item->type() != ItemType::SelectionGizmo)
            ++count;
    }
    return count;
}

// Runs the action while closing every popup that opens; returns how many
// opened, and the texts of the last menu's actions.
int popupsDuring(const std::function<void()> &action, QStringList *texts = nullptr)
{
    int opened = 0;
    // Counts and closes whatever popup is active. For a menu, it first copies the entries' texts,
    // where a separator shows up as an empty text.
    const auto closePopup = [&]() {
        QWidget *popup = QApplication::activePopupWidget();
        if (!popup)
            return;
        ++opened;
        if (auto *menu = qobject_cast<QMenu *>(popup); menu && texts) {
            texts->clear();
            for (QAction *entry : menu->actions())
                texts->append(entry->text());
        }
        popup->close();
    };
    // A menu with an event loop of its own is closed from inside it.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, closePopup);
    poll.start();
    action();
    // One shown without its own loop, at once or by a posted call, is open now.
    QCoreApplication::processEvents();
    closePopup();
    return opened;
}

} // namespace

class TestCanvasView : public QObject
{
    Q_OBJECT

private:
    // Holds each slot's source pictures. It is recreated in init, so every slot writes into an
    // empty folder.
    std::unique_ptr<QTemporaryDir> m_files;
    // Lasts the whole run. TMPDIR points at it from initTestCase on.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<TestUndoStack> m_stack;
    std::unique_ptr<KeyRecorder> m_window;
    // Owned by the window. These raw pointers are cleared in cleanup once m_window.reset has
    // deleted what they point to.
    CanvasScene *m_scene = nullptr;
    CanvasView *m_view = nullptr;
    // The view's viewport, where the mouse, wheel, drag and context-menu events are sent.
    QWidget *m_port = nullptr;

    // Sends the event straight to the viewport with exactly the buttons and modifiers given,
    // without going through the window system.
    void mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QMouseEvent event(type, QPointF(pos), QPointF(m_port->mapToGlobal(pos)), button, buttons, modifiers);
        QApplication::sendEvent(m_port, &event);
    }
    // A press names one button both as the one that changed and as the one held.
    void press(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, pos, button, button, modifiers);
    }
    void move(QPoint pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseMove, pos, Qt::NoButton, buttons, modifiers);
    }
    void release(QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // A release leaves no button held.
        mouse(QEvent::MouseButtonRelease, pos, button, Qt::NoButton, modifiers);
    }
    void wheel(QPoint pos, QPoint angleDelta)
    {
        // The event carries only an angle delta; the pixel delta is empty.
        QWheelEvent event(QPointF(pos), QPointF(m_port->mapToGlobal(pos)), QPoint(), angleDelta, Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_port, &event);
    }

    QString picture(const QString &name, const QSize &size, const QColor &color = Qt::darkCyan)
    {
        const QString path = m_files->filePath(name);
        writePicture(path, size, color);
        return path;
    }

    // Imports and waits for the pictures, decoded on the thread pool.
    void importNow(const QStringList &files, const QPointF &scenePos)
    {
        m_view->importAssets(files, scenePos);
        waitForPlacements();
    }

    // Until every import stands and every picture pasted or imported has come.
    void waitForPlacements()
    {
        // Both counts have to reach zero: the imports still reading headers, and the pictures
        // still being decoded for items already placed.
        QTRY_VERIFY(m_view->pendingPlacements() == 0 && m_scene->pendingPictures()->waiting() == 0);
    }

    ImageItem *addImage(const QRectF &rect)
    {
        auto *item = new ImageItem(QPixmap(rect.size().toSize()));
        item->setPos(rect.topLeft());
        m_scene->addItem(item);
        return item;
    }

    // Where the paste point is: the cursor, over the viewport.
    QPointF placeCursor(QPoint viewportPos)
    {
        // Moves the real pointer and returns the scene point under it, which is where the checks
        // expect pastes to land.
        QCursor::setPos(m_port->mapToGlobal(viewportPos));
        return m_view->mapToScene(viewportPos);
    }

    void setClipboard(QMimeData *data) { QApplication::clipboard()->setMimeData(data); }

private Q_SLOTS:
    void initTestCase()
    {
        m_temp = std::make_unique<QTemporaryDir>();
        // Set before any slot runs, so temporary files made during the run go into m_temp.
        qputenv("TMPDIR", m_temp->path().toLocal8Bit());
    }

    void init()
    {
        // Every header read is waited for, however busy the machine; tests
        // of files that never answer set the program's own wait.
        FileImport::setHeaderWaitMs(VeskTest::TryTimeoutMs);
        m_files = std::make_unique<QTemporaryDir>();
        m_stack = std::make_unique<TestUndoStack>();
        m_window = std::make_unique<KeyRecorder>();
        // Parented to the window, so resetting m_window deletes the scene and the view together.
        m_scene = new CanvasScene(m_window.get());
        m_view = new CanvasView(m_window.get());
        m_view->setGeometry(0, 0, 800, 600);
        m_window->resize(800, 600);
        // Attaches the scene to the view; m_port is read only after this call.
        m_view->setCanvasScene(m_scene);
        m_port = m_view->viewport();
        m_window->show();
        m_window->activateWindow();
        // The window has to be active and the view focused for QTest key clicks to reach the view.
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_view->setFocus();
    }

    void cleanup()
    {
        // Puts back the program's own header wait after init raised it.
        FileImport::setHeaderWaitMs(FileImport::HeaderWaitMs);
        // Clearing the clipboard keeps one slot's data from being pasted in the next.
        QApplication::clipboard()->clear();
        // Deletes the window, and with it the scene and the view, before the stack their commands
        // were pushed onto.
        m_window.reset();
        m_scene = nullptr;
        m_view = nullptr;
        m_stack.reset();
        m_files.reset();
    }

    void startsAtTheStartZoomWithItsOverlays()
    {
        // The view opens at zoom 0.2 on both axes.
        QCOMPARE(m_view->transform().m11(), 0.2);
        QCOMPARE(m_view->transform().m22(), 0.2);
        QCOMPARE(m_view->transformationAnchor(), QGraphicsView::AnchorUnderMouse);
        QCOMPARE(m_view->viewportUpdateMode(), QGraphicsView::FullViewportUpdate);
        QVERIFY(m_view->acceptDrops());
        QVERIFY(!m_view->drawingToolbar()->isVisible());
        QVERIFY(m_view->sidebarToolbar()->isVisible());
        QCOMPARE(m_view->sidebarToolbar()->parentWidget(), m_view);
        QCOMPARE(m_view->onboardingScreen()->parentWidget(), m_port);
        QCOMPARE(m_view->imageFetcher()->parent(), m_view);
        QVERIFY(m_port->testAttribute(Qt::WA_TranslucentBackground));
    }

    // Each wheel event zooms by exactly one step of 1.15, whatever its size: 960, eight notches,
    // still gives 1.15. A purely horizontal delta counts as zooming out.
    void wheelZoomsOneStepAroundTheCursor_data()
    {
        QTest::addColumn<QPoint>("angleDelta");
        QTest::addColumn<double>("factor");
        QTest::newRow("up") << QPoint(0, 120) << 1.15;
        QTest::newRow("down") << QPoint(0, -120) << 1 / 1.15;
        QTest::newRow("large step is one step") << QPoint(0, 960) << 1.15;
        QTest::newRow("horizontal only zooms out") << QPoint(120, 0) << 1 / 1.15;
    }

    void wheelZoomsOneStepAroundTheCursor()
    {
        QFETCH(QPoint, angleDelta);
        QFETCH(double, factor);
        // Starting from zoom 1 makes one scene unit one pixel, which is why the tolerance below is
        // one pixel.
        m_view->setTransform(QTransform());
        m_view->centerOn(1000, 700);
        QSignalSpy changed(m_view, &CanvasView::viewportTransformChanged);

        const QPoint cursor(230, 410);
        // The scene point under the cursor before the zoom, found by inverting the viewport
        // transform.
        const QPointF underCursor = m_view->viewportTransform().inverted().map(QPointF(cursor));
        wheel(cursor, angleDelta);

        QVERIFY(qFuzzyCompare(m_view->transform().m11(), factor));
        QVERIFY(qFuzzyCompare(m_view->transform().m22(), factor));
        // At zoom 1 a pixel is a unit: the point under the cursor stays within one.
        const QPointF after = m_view->viewportTransform().map(underCursor);
        QVERIFY2(QLineF(after, QPointF(cursor)).length() <= 1.0,
            qPrintable(QStringLiteral("moved to %1,%2").arg(after.x()).arg(after.y())));
        // Each zoom emits at least one viewportTransformChanged.
        QVERIFY(changed.count() >= 1);
    }

    // Shown again (the window changes its flags or makes its native window
    // anew), the board stays where it was, wherever the cursor is by then
    // (on the tray icon, say): Qt's view would centre itself again on the
    // point last under the cursor.
    void showingAgainKeepsTheBoardInPlace()
    {
        m_view->setTransform(QTransform::fromScale(0.5, 0.5));
        m_view->centerOn(3000, -2000);
        // The pointer over the board, then gone far off without a word (a
        // window that ignores the mouse is told nothing).
        move(QPoint(600, 400), Qt::NoButton);
        // Sets the under-mouse state that the last move over the board would have left, with no
        // Leave to follow.
        m_view->setAttribute(Qt::WA_UnderMouse, true);
        QCursor::setPos(m_port->mapToGlobal(QPoint(-500, -400)));
        const QTransform before = m_view->viewportTransform();

        // Two rounds, so a second re-show also leaves the transform exactly as it was.
        for (int round = 0; round < 2; ++round) {
            m_window->hide();
            m_window->show();
            QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
            QCOMPARE(m_view->viewportTransform(), before);
        }
    }

    // Forty zoom-out steps grow the scene rect. After each step it holds both its previous extent
    // and the area the viewport now shows. Zooming back in never shrinks it.
    void sceneRectOnlyGrows()
    {
        const QPoint cursor(400, 300);
        QRectF previous = m_scene->sceneRect();
        for (int step = 0; step < 40; ++step) {
            wheel(cursor, QPoint(0, -120));
            const QRectF now = m_scene->sceneRect();
            QVERIFY(now.contains(previous));
            QVERIFY(now.contains(m_view->mapToScene(m_port->rect()).boundingRect()));
            previous = now;
        }
        // The scene starts 100000 wide, so a larger width shows it grew.
        QVERIFY(previous.width() > 100000);
        for (int step = 0; step < 10; ++step)
            wheel(cursor, QPoint(0, 120));
        QCOMPARE(m_scene->sceneRect(), previous);

        // Far items make room for themselves at the next zoom.
        addImage(QRectF(previous.right() + 1000, 0, 10, 10));
        // An item 1000 past the grown right edge. One zoom step later the rect covers the items'
        // bounds with 5000 to spare on every side.
        wheel(cursor, QPoint(0, 120));
        QVERIFY(m_scene->sceneRect().contains(m_scene->itemsBoundingRect().adjusted(-5000, -5000, 5000, 5000)));
    }

    // A right press that moves (3, 2) still counts as a click and opens one menu at the release.
    // (4, 2) or more makes it a window drag, and no menu opens. In every row each move is reported
    // as a window movement.
    void rightClickOpensOneMenuAndDragMovesTheWindow_data()
    {
        QTest::addColumn<QPoint>("delta");
        QTest::addColumn<int>("menus");
        QTest::newRow("still") << QPoint(0, 0) << 1;
        QTest::newRow("3,2 is still a click") << QPoint(3, 2) << 1;
        QTest::newRow("4,2 is a drag") << QPoint(4, 2) << 0;
        QTest::newRow("long drag") << QPoint(-60, 45) << 0;
    }

    void rightClickOpensOneMenuAndDragMovesTheWindow()
    {
        QFETCH(QPoint, delta);
        QFETCH(int, menus);
        QSignalSpy moved(m_view, &CanvasView::windowMoveRequested);
        const QPoint start(300, 300);

        QStringList texts;
        const int opened = popupsDuring(
            [&]() {
                press(start, Qt::RightButton);
                QVERIFY(m_view->isWindowDragging());
                // Two moves split the delta, so the check adds up the reported steps instead of
                // looking for one jump.
                move(start + QPoint(delta.x() / 2, delta.y() / 2), Qt::RightButton);
                move(start + delta, Qt::RightButton);
                // This platform announces the menu during the press: dropped.
                QContextMenuEvent announced(
                    QContextMenuEvent::Mouse, start + delta, m_port->mapToGlobal(start + delta));
                QApplication::sendEvent(m_port, &announced);
                release(start + delta, Qt::RightButton);
            },
            &texts);
        QCOMPARE(opened, menus);
        if (menus)
            QVERIFY(texts.contains(QStringLiteral("Select All Assets")));

        // The steps have to add up to the whole delta. For the long drag they are (-30, 22) and
        // then (-30, 23), because 45 / 2 truncates to 22.
        QPoint sum;
        for (const QList<QVariant> &arguments : std::as_const(moved))
            sum += arguments.at(0).toPoint();
        QCOMPARE(sum, delta);
        QVERIFY(!m_view->isWindowDragging());

        // Nothing drags the window after the release or the popup.
        moved.clear();
        move(start + QPoint(100, 100), Qt::NoButton);
        QVERIFY(moved.isEmpty());
    }

    // A move with no button held after a right press ends the drag on its own. The release that
    // arrives later opens no menu.
    void lostRightReleaseEndsTheWindowDrag()
    {
        QSignalSpy moved(m_view, &CanvasView::windowMoveRequested);
        press(QPoint(200, 200), Qt::RightButton);
        move(QPoint(220, 200), Qt::RightButton);
        QCOMPARE(moved.count(), 1);
        // The release went elsewhere (a popup, another window).
        move(QPoint(260, 230), Qt::NoButton);
        QCOMPARE(moved.count(), 1);
        QVERIFY(!m_view->isWindowDragging());
        // A late release opens no menu.
        QCOMPARE(popupsDuring([&]() { release(QPoint(260, 230), Qt::RightButton); }), 0);
    }

    void rightPressAdjustsTheSelectionThroughTheGizmo()
    {
        m_view->setTransform(QTransform());
        m_view->centerOn(0, 0);
        ImageItem *a = addImage(QRectF(-200, -50, 100, 100));
        ImageItem *b = addImage(QRectF(100, -50, 100, 100));
        ImageItem *c = addImage(QRectF(-50, 150, 100, 60));
        a->setSelected(true);
        b->setSelected(true);
        QVERIFY(m_scene->selectionGizmo()->isVisible());
        // Points inside a and c, in viewport pixels, at zoom 1 with the view centred on the
        // origin.
        const QPoint onA = m_view->mapFromScene(QPointF(-150, 0));
        const QPoint onC = m_view->mapFromScene(QPointF(0, 180));

        // A right click on one of the selected items keeps both and opens the
        // selection's menu.
        QStringList texts;
        QCOMPARE(popupsDuring(
                     [&]() {
                         press(onA, Qt::RightButton);
                         release(onA, Qt::RightButton);
                     },
                     &texts),
            1);
        QVERIFY(a->isSelected() && b->isSelected());
        QVERIFY(texts.contains(QStringLiteral("Delete Selection")));

        // An unselected item replaces the selection; with Control it joins it.
        press(onC, Qt::RightButton, Qt::ControlModifier);
        // A Control right press on c, which is not selected, adds it to the selection at once,
        // before any release.
        QVERIFY(a->isSelected() && b->isSelected() && c->isSelected());
        // A 30-pixel move turns the press into a window drag, so the release opens no menu.
        move(onC + QPoint(30, 0), Qt::RightButton);
        release(onC + QPoint(30, 0), Qt::RightButton);
        c->setSelected(false);
        // Without Control, a right press on an unselected item replaces the selection with that
        // item alone.
        press(onC, Qt::RightButton);
        QVERIFY(!a->isSelected() && !b->isSelected() && c->isSelected());
        move(onC + QPoint(30, 0), Qt::RightButton);
        release(onC + QPoint(30, 0), Qt::RightButton);
    }

    void rightClickOnALockedImageOffersUnlock()
    {
        m_view->setTransform(QTransform());
        m_view->centerOn(0, 0);
        ImageItem *image = addImage(QRectF(-50, -50, 100, 100));
        ImageItem *other = addImage(QRectF(200, -50, 100, 100));
        other->setSelected(true);
        image->setLocked(true);
        const QPoint on = m_view->mapFromScene(QPointF(0, 0));

        // The image cannot be selected; it answers with its own menu, once.
        QStringList texts;
        QCOMPARE(popupsDuring(
                     [&]() {
                         press(on, Qt::RightButton);
                         release(on, Qt::RightButton);
                     },
                     &texts),
            1);
        QVERIFY(texts.contains(QStringLiteral("Unlock")));
        // The right press on the locked image still clears the selection that was there before.
        QVERIFY(!other->isSelected());

        // Choosing it unlocks the image.
        QTimer pick;
        // Polls for the menu the right click opens, which runs its own event loop, and triggers
        // the Unlock entry from inside that loop.
        pick.setInterval(5);
        connect(&pick, &QTimer::timeout, [&]() {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction *entry : menu->actions()) {
                if (entry->text() == QStringLiteral("Unlock")) {
                    entry->trigger();
                    menu->close();
                    return;
                }
            }
            menu->close();
        });
        pick.start();
        press(on, Qt::RightButton);
        release(on, Qt::RightButton);
        QTRY_VERIFY(!image->isLocked());
        pick.stop();

        // Unlocked, it goes through the dispatcher again: one menu, now "Lock".
        QCOMPARE(popupsDuring(
                     [&]() {
                         press(on, Qt::RightButton);
                         release(on, Qt::RightButton);
                     },
                     &texts),
            1);
        // Once unlocked, the image can be selected, and the right press selects it.
        QVERIFY(image->isSelected());
        QVERIFY(texts.contains(QStringLiteral("Lock")));
    }

    // With the Control+Alt+Shift chord, a left drag sets opacity from horizontal travel measured
    // from the press: 400 pixels per full unit, each item starting from its own opacity, clamped
    // to [0.01, 1]. With a at 0.5 and b at 1.0, +40 gives 0.6 and 1.0. -400 gives 0.01 for both.
    // -200 gives 0.01 and 0.5. +400 gives 1.0 for both.
    void opacityDragIsBoundedAndNotUndoable()
    {
        m_view->setTransform(QTransform());
        ImageItem *a = addImage(QRectF(0, 0, 50, 50));
        ImageItem *b = addImage(QRectF(100, 0, 50, 50));
        a->setOpacity(0.5);
        a->setSelected(true);
        b->setSelected(true);
        const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
        const int commands = m_stack->count();

        press(QPoint(400, 500), Qt::LeftButton, chord);
        move(QPoint(440, 500), Qt::LeftButton, chord); // +0.1
        QCOMPARE(a->opacity(), 0.6);
        QCOMPARE(b->opacity(), 1.0);
        move(QPoint(0, 500), Qt::LeftButton, chord); // -1
        QCOMPARE(a->opacity(), 0.01);
        QCOMPARE(b->opacity(), 0.01);
        move(QPoint(200, 300), Qt::LeftButton); // -0.5, whatever the keys now
        QCOMPARE(a->opacity(), 0.01);
        QCOMPARE(b->opacity(), 0.5);
        move(QPoint(800, 500), Qt::LeftButton); // +1
        QCOMPARE(a->opacity(), 1.0);
        QCOMPARE(b->opacity(), 1.0);
        release(QPoint(800, 500), Qt::LeftButton);
        // The drag pushes no undo step and leaves the selection as it was.
        QCOMPARE(m_stack->count(), commands);
        QVERIFY(a->isSelected() && b->isSelected());

        // After the release a move changes nothing.
        move(QPoint(400, 500), Qt::NoButton);
        QCOMPARE(a->opacity(), 1.0);
    }

    // With nothing selected, the chord press falls through to the view's ordinary rubber-band
    // handling.
    void opacityChordWithoutSelectionIsAnOrdinaryPress()
    {
        const Qt::KeyboardModifiers chord = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier;
        press(QPoint(500, 400), Qt::LeftButton, chord);
        QCOMPARE(m_view->dragMode(), QGraphicsView::RubberBandDrag);
        release(QPoint(500, 400), Qt::LeftButton, chord);
    }

    // A middle drag scrolls so the board follows the pointer. Going from (400, 300) to (330, 290),
    // a travel of (-70, -10), raises the scroll bars by 70 and 10. The hand closes during the drag
    // and the arrow returns after it, and a later plain move scrolls nothing.
    void middleButtonPans()
    {
        m_view->setTransform(QTransform());
        m_view->centerOn(0, 0);
        const int h = m_view->horizontalScrollBar()->value();
        const int v = m_view->verticalScrollBar()->value();
        press(QPoint(400, 300), Qt::MiddleButton);
        QCOMPARE(m_view->cursor().shape(), Qt::ClosedHandCursor);
        move(QPoint(350, 280), Qt::MiddleButton);
        move(QPoint(330, 290), Qt::MiddleButton);
        QCOMPARE(m_view->horizontalScrollBar()->value(), h + 70);
        QCOMPARE(m_view->verticalScrollBar()->value(), v + 10);
        release(QPoint(330, 290), Qt::MiddleButton);
        QCOMPARE(m_view->cursor().shape(), Qt::ArrowCursor);
        move(QPoint(300, 200), Qt::NoButton);
        QCOMPARE(m_view->horizontalScrollBar()->value(), h + 70);
    }

    void plainMovesReportTheTopAndCallTheSidebar()
    {
        // hoverAtTop is true at y 49 and false at y 50, with one emission for each change.
        QSignalSpy top(m_view, &CanvasView::hoverAtTop);
        move(QPoint(300, 49), Qt::NoButton);
        move(QPoint(300, 50), Qt::NoButton);
        QCOMPARE(top.count(), 2);
        QCOMPARE(top.at(0).at(0).toBool(), true);
        QCOMPARE(top.at(1).at(0).toBool(), false);

        SidebarToolbar *sidebar = m_view->sidebarToolbar();
        // A collapsed sidebar opens when the pointer comes within 14 pixels of the left edge, but
        // not at 15.
        sidebar->setCollapsed(true);
        move(QPoint(15, 300), Qt::NoButton);
        QVERIFY(sidebar->isCollapsed());
        move(QPoint(14, 300), Qt::NoButton);
        QVERIFY(!sidebar->isCollapsed());

        // On an empty board the lattice follows the cursor and fades in.
        QVERIFY(m_view->isHovering());
        QTRY_COMPARE(m_view->hoverAlpha(), 1.0f);
        // A Leave event ends hovering, and the lattice fades back to zero.
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(m_view, &leave);
        QVERIFY(!m_view->isHovering());
        QTRY_COMPARE(m_view->hoverAlpha(), 0.0f);
    }

    void overlaysAreLaidOut_data()
    {
        QTest::addColumn<double>("factor");
        QTest::newRow("collapsed") << 0.0;
        QTest::newRow("half") << 0.5;
        QTest::newRow("expanded") << 1.0;
    }

    void overlaysAreLaidOut()
    {
        QFETCH(double, factor);
        SidebarToolbar *sidebar = m_view->sidebarToolbar();
        sidebar->setSlideFactor(factor == 0.0 ? 0.25 : 0.0); // make the next value a change
        sidebar->setSlideFactor(factor);
        const int w = sidebar->width();
        QCOMPARE(w, SidebarToolbar::StripWidth);
        // The sidebar slides in from the left: x = (w + 12) * factor - w. So factor 0 hides it at
        // -w, 0.5 puts it at 6 - w / 2, and 1 leaves a 12-pixel margin.
        QCOMPARE(sidebar->x(), int((w + 12) * factor - w));
        // Centred vertically in the view.
        QCOMPARE(sidebar->y(), (m_view->height() - sidebar->height()) / 2);

        m_scene->setDrawMode(true);
        DrawingToolbar *toolbar = m_view->drawingToolbar();
        QVERIFY(toolbar->isVisible());
        QCOMPARE(toolbar->height(), 38);
        // The drawing toolbar sits 20 pixels from the top and right edges and follows them when
        // the view is resized.
        QCOMPARE(toolbar->pos(), QPoint(m_view->width() - toolbar->width() - 20, 20));

        m_window->resize(1000, 700);
        m_view->resize(1000, 700);
        QCOMPARE(toolbar->pos(), QPoint(1000 - toolbar->width() - 20, 20));
        QCOMPARE(sidebar->y(), (700 - sidebar->height()) / 2);
        // After the resize the onboarding screen still covers the whole viewport.
        QCOMPARE(m_view->onboardingScreen()->size(), m_port->size());

        m_scene->setDrawMode(false);
        QVERIFY(!toolbar->isVisible());
    }

    void onboardingFollowsTheBoardContent()
    {
        OnboardingScreen *onboarding = m_view->onboardingScreen();
        QTRY_VERIFY(onboarding->isVisible());
        QCOMPARE(onboarding->geometry(), m_port->rect());
        QVERIFY(!m_view->hasContent());

        // Comment bubbles are no content.
        auto comment = std::make_shared<Comment>();
        comment->id = QStringLiteral("{c}");
        auto *bubble = new CommentBubble(comment);
        m_scene->addItem(bubble);
        // Changing the hierarchy only starts the single-shot debounce timer; nothing is checked
        // until it fires.
        Q_EMIT m_scene->hierarchyModified();
        QTimer *check = m_view->findChild<QTimer *>(QStringLiteral("onboardingTimer"));
        QVERIFY(check && check->isActive() && check->isSingleShot());
        QCOMPARE(check->interval(), CanvasView::OnboardingDelayMs);
        // Restarting with 0 runs the check at the next turn of the event loop instead of after the
        // full delay. The interval is then put back for the checks that follow.
        check->start(0);
        QTRY_VERIFY(!check->isActive());
        QVERIFY(onboarding->isVisible());
        check->setInterval(CanvasView::OnboardingDelayMs);

        // An SVG item is, after the debounce.
        const QString svgPath = m_files->filePath(QStringLiteral("mark.svg"));
        {
            QFile file(svgPath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"10\">"
                       "<rect width=\"20\" height=\"10\" fill=\"red\"/></svg>");
        }
        // A small valid SVG with nonzero bounds, which counts as content.
        auto *svg = new QGraphicsSvgItem(svgPath);
        QVERIFY(svg->boundingRect().width() > 0);
        m_scene->addItem(svg);
        Q_EMIT m_scene->hierarchyModified();
        // Only the debounced check looks at the board.
        QVERIFY(check->isActive());
        QVERIFY(onboarding->isVisible());
        QTRY_VERIFY(!onboarding->isVisible());
        QVERIFY(m_view->hasContent());

        // A hidden item is not.
        svg->hide();
        // Hidden items do not count, so a direct check brings the onboarding back.
        m_view->scheduleOnboardingCheck();
        QTRY_VERIFY(onboarding->isVisible());
    }

    // The view passes the onboarding screen's requests on as its own signals.
    void onboardingRelaysItsRequests()
    {
        QSignalSpy browse(m_view, &CanvasView::browseRequested);
        QSignalSpy recent(m_view, &CanvasView::recentRequested);
        Q_EMIT m_view->onboardingScreen()->browseRequested();
        Q_EMIT m_view->onboardingScreen()->recentRequested();
        QCOMPARE(browse.count(), 1);
        QCOMPARE(recent.count(), 1);
    }

    // Toolbar signals are applied to the scene's drawing settings. Arrow and eraser exclude each
    // other: the eraser turned on turns the arrow off, and the arrow turned on again turns the
    // eraser off.
    void sceneWiringReachesTheOverlaysAndTheDrawingSettings()
    {
        DrawingToolbar *toolbar = m_view->drawingToolbar();
        Q_EMIT toolbar->colorChanged(QColor(1, 2, 3));
        Q_EMIT toolbar->widthChanged(12.5);
        Q_EMIT toolbar->smoothChanged(120);
        Q_EMIT toolbar->shapeChanged(3);
        Q_EMIT toolbar->fillToggled(true);
        QCOMPARE(m_scene->penColor(), QColor(1, 2, 3));
        QCOMPARE(m_scene->penWidth(), 12.5);
        QCOMPARE(m_scene->smoothness(), 120);
        QCOMPARE(m_scene->shape(), 3);
        QVERIFY(m_scene->isFillEnabled());
        Q_EMIT toolbar->arrowToggled(true);
        Q_EMIT toolbar->eraserToggled(true);
        QVERIFY(m_scene->isEraserEnabled());
        QVERIFY(!m_scene->isArrowEnabled());
        Q_EMIT toolbar->arrowToggled(true);
        QVERIFY(!m_scene->isEraserEnabled());

        // Scene requests for a notification or for the shortcut helper show the matching overlay
        // with the given content.
        Q_EMIT m_scene->notificationRequested(QStringLiteral("Group Created"));
        QVERIFY(m_view->shortcutNotification()->isVisible());
        QCOMPARE(m_view->shortcutNotification()->message(), QStringLiteral("Group Created"));
        Q_EMIT m_scene->shortcutHelperRequested(QStringList { QStringLiteral("A: one"), QStringLiteral("B: two") });
        QVERIFY(m_view->shortcutHelper()->isVisible());
        QCOMPARE(m_view->shortcutHelper()->shortcuts().size(), 2);
    }

    // Theme 0 is dark, 1 light and 2 glass. An unknown number such as 7 gets the dark brush, while
    // theme() still reports 7.
    void themeSetsTheBrushAndTheOnboarding_data()
    {
        QTest::addColumn<int>("theme");
        QTest::addColumn<QColor>("brush");
        QTest::newRow("dark") << 0 << QColor(QStringLiteral("#0f0f11"));
        QTest::newRow("light") << 1 << QColor(QStringLiteral("#f2f2f7"));
        QTest::newRow("glass") << 2 << QColor(0, 0, 0, 1);
        QTest::newRow("unknown") << 7 << QColor(QStringLiteral("#0f0f11"));
    }

    void themeSetsTheBrushAndTheOnboarding()
    {
        QFETCH(int, theme);
        QFETCH(QColor, brush);
        m_view->setTheme(theme);
        QCOMPARE(m_view->theme(), theme);
        QCOMPARE(m_view->backgroundBrush().color(), brush);
        QCOMPARE(m_view->onboardingScreen()->theme(), theme);
        // Glass makes the view's window colour and the viewport's base nearly transparent, with
        // alpha 1.
        if (theme == 2) {
            QCOMPARE(m_view->palette().color(QPalette::Window), QColor(0, 0, 0, 1));
            QCOMPARE(m_port->palette().color(QPalette::Base), QColor(0, 0, 0, 1));
        }
    }

    void sidebarToolsAct_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("draw");
        QTest::newRow("select") << "select" << 0 << false;
        QTest::newRow("move") << "move" << 1 << false;
        QTest::newRow("scale") << "scale" << 2 << false;
        QTest::newRow("rotate") << "rotate" << 3 << false;
        QTest::newRow("draw") << "draw" << 0 << true;
    }

    void sidebarToolsAct()
    {
        QFETCH(QString, tool);
        QFETCH(int, mode);
        QFETCH(bool, draw);
        // Starts in a mode the button will change: 2 before select, so the switch to 0 shows, and
        // 0 before the others.
        m_scene->setTransformMode(tool == QLatin1String("select") ? 2 : 0);
        m_view->sidebarToolbar()->findChild<QPushButton *>(tool)->click();
        QCOMPARE(m_scene->transformMode(), mode);
        QCOMPARE(m_scene->isDrawMode(), draw);
        if (draw) {
            // A toggle.
            m_view->sidebarToolbar()->findChild<QPushButton *>(tool)->click();
            QVERIFY(!m_scene->isDrawMode());
        }
    }

    void noteToolOpensANoteAtTheCentre()
    {
        m_scene->setDrawMode(true);
        m_view->sidebarToolbar()->findChild<QPushButton *>(QStringLiteral("note"))->click();
        const QList<NoteItem *> notes = itemsOfType<NoteItem>(m_scene, ItemType::Note);
        QCOMPARE(notes.size(), 1);
        NoteItem *note = notes.first();
        QVERIFY(!m_scene->isDrawMode());
        QCOMPARE(note->pos(), m_view->mapToScene(m_port->rect().center()));
        QVERIFY(note->isEditing());
        QVERIFY(note->isSelected());
        // Its z value is 900 less the number of top-level items, counted after the note was added,
        // so the note and the wheel are both included.
        QCOMPARE(note->zValue(), 900.0 - topLevelCount(m_scene));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Create Note"));
    }

    void linkToolLinksTheSelectionAsAChain()
    {
        ImageItem *a = addImage(QRectF(0, 0, 50, 50));
        ImageItem *b = addImage(QRectF(200, 0, 50, 50));
        ImageItem *c = addImage(QRectF(400, 0, 50, 50));
        // Selected in click order c, a, b: the chain follows that order.
        c->setSelected(true);
        a->setSelected(true);
        b->setSelected(true);
        // The link button chains the selection in the order it was selected, giving two links, c
        // to a and a to b, in one undo step.
        m_view->sidebarToolbar()->findChild<QPushButton *>(QStringLiteral("link"))->click();
        QList<QPair<QGraphicsItem *, QGraphicsItem *>> ends;
        for (LinkItem *link : itemsOfType<LinkItem>(m_scene, ItemType::Link))
            ends.append(qMakePair(link->startItem(), link->endItem()));
        QCOMPARE(ends.size(), 2);
        QVERIFY(ends.contains(QPair<QGraphicsItem *, QGraphicsItem *>(c, a)));
        QVERIFY(ends.contains(QPair<QGraphicsItem *, QGraphicsItem *>(a, b)));
        QCOMPARE(m_stack->count(), 1);
    }

    // Each row gives the key and modifiers, the state set up before the click, and what must hold
    // afterwards; passedOn says whether the key reached the window. In draw mode, D chooses the
    // pencil, E the eraser, Q leaves draw mode and the brackets are consumed, while W and Shift+D
    // pass on. Outside draw mode, Q, W, E and R choose modes 0 to 3 only when something is
    // selected.
    void keys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("state"); // draw, selection, empty, editing
        QTest::addColumn<int>("mode"); // transform mode afterwards (starts at 3)
        QTest::addColumn<QString>("tool"); // sidebar tool afterwards (starts "select")
        QTest::addColumn<int>("cursor"); // view cursor afterwards (starts cross)
        QTest::addColumn<QString>("effect"); // what else must hold
        QTest::addColumn<bool>("passedOn"); // reached the window

        const int none = Qt::NoModifier;
        const int ctrl = Qt::ControlModifier;
        const int cross = Qt::CrossCursor;
        QTest::newRow("draw D") << int(Qt::Key_D) << none << "draw" << 3 << "select" << cross << "pencil" << false;
        QTest::newRow("draw E") << int(Qt::Key_E) << none << "draw" << 3 << "select" << cross << "eraser" << false;
        QTest::newRow("draw Q") << int(Qt::Key_Q) << none << "draw" << 3 << "select" << cross << "no draw" << false;
        QTest::newRow("draw [") << int(Qt::Key_BracketLeft) << none << "draw" << 3 << "select" << cross << "draw"
                                << false;
        QTest::newRow("draw Ctrl+]") << int(Qt::Key_BracketRight) << ctrl << "draw" << 3 << "select" << cross << "draw"
                                     << false;
        QTest::newRow("draw W") << int(Qt::Key_W) << none << "draw" << 3 << "select" << cross << "draw" << true;
        QTest::newRow("draw Shift+D") << int(Qt::Key_D) << int(Qt::ShiftModifier) << "draw" << 3 << "select" << cross
                                      << "draw" << true;
        QTest::newRow("Q") << int(Qt::Key_Q) << none << "selection" << 0 << "select" << int(Qt::ArrowCursor) << ""
                           << false;
        QTest::newRow("W") << int(Qt::Key_W) << none << "selection" << 1 << "move" << int(Qt::SizeAllCursor) << ""
                           << false;
        QTest::newRow("E") << int(Qt::Key_E) << none << "selection" << 2 << "scale" << int(Qt::ArrowCursor) << ""
                           << false;
        QTest::newRow("R") << int(Qt::Key_R) << none << "selection" << 3 << "rotate" << int(Qt::ArrowCursor) << ""
                           << false;
        QTest::newRow("W without selection")
            << int(Qt::Key_W) << none << "empty" << 3 << "select" << cross << "" << true;
        QTest::newRow("Shift+W") << int(Qt::Key_W) << int(Qt::ShiftModifier) << "selection" << 3 << "select" << cross
                                 << "" << true;
        QTest::newRow("editing W") << int(Qt::Key_W) << none << "editing" << 3 << "select" << cross << "typed w"
                                   << false;
        QTest::newRow("editing Ctrl+V") << int(Qt::Key_V) << ctrl << "editing" << 3 << "select" << cross
                                        << "note pasted" << false;
        QTest::newRow("Ctrl+Alt+V") << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::AltModifier) << "empty" << 3
                                    << "select" << cross << "nothing pasted" << true;
        QTest::newRow("Ctrl+Shift+V without text") << int(Qt::Key_V) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                                   << "empty" << 3 << "select" << cross << "no clipboard" << true;
        QTest::newRow("F5 passes on") << int(Qt::Key_F5) << none << "selection" << 3 << "select" << cross << "" << true;
    }

    void keys()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, state);
        QFETCH(int, mode);
        QFETCH(QString, tool);
        QFETCH(int, cursor);
        QFETCH(QString, effect);
        QFETCH(bool, passedOn);

        auto *mime = new QMimeData;
        mime->setText(QStringLiteral("pasted"));
        // The "no clipboard" row sets empty mime data, so Ctrl+Shift+V finds no text. The unused
        // object is then freed, because the clipboard never took it.
        setClipboard(effect == QLatin1String("no clipboard") ? new QMimeData : mime);
        if (effect == QLatin1String("no clipboard"))
            delete mime;

        ImageItem *image = addImage(QRectF(0, 0, 40, 40));
        NoteItem *note = nullptr;
        // Every row starts in rotate mode (3), so a switch to mode 0, 1 or 2 is a visible change.
        m_scene->setTransformMode(3);
        if (state == QLatin1String("selection"))
            image->setSelected(true);
        if (state == QLatin1String("editing")) {
            note = new NoteItem(QStringLiteral("x"));
            m_scene->addItem(note);
            // The note takes focus, so W becomes typed text and Ctrl+V pastes into the note.
            note->enterEditMode();
            QCOMPARE(m_scene->focusItem(), note);
            image->setSelected(true);
        }
        if (state == QLatin1String("draw")) {
            m_scene->setDrawMode(true);
            m_scene->setEraserEnabled(false);
            // Arrow and shape 2 are set first, so the pencil row can check that D clears them to
            // shape 0 with no arrow.
            m_scene->setArrowEnabled(true);
            m_scene->setShape(2);
        }
        m_view->setCursor(Qt::CrossCursor);
        const int itemsBefore = int(m_scene->items().size());

        // keyClick sends a press and a release to the view; keys the view does not handle go on up
        // to the window.
        QTest::keyClick(m_view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // The recorder ignores modifier presses, so any entry here is the key itself.
        const bool reached = !m_window->keys.isEmpty();
        QCOMPARE(reached, passedOn);
        if (reached)
            QCOMPARE(m_window->keys.first().first, key);
        if (state == QLatin1String("draw")) {
            QCOMPARE(m_scene->isDrawMode(), effect != QLatin1String("no draw"));
        } else {
            QCOMPARE(m_scene->transformMode(), mode);
        }
        QCOMPARE(m_view->sidebarToolbar()->activeTool(), tool);
        QCOMPARE(int(m_view->cursor().shape()), cursor);

        if (effect == QLatin1String("pencil")) {
            QVERIFY(!m_scene->isEraserEnabled());
            QVERIFY(!m_scene->isArrowEnabled());
            QCOMPARE(m_scene->shape(), 0);
        } else if (effect == QLatin1String("eraser")) {
            QVERIFY(m_scene->isEraserEnabled());
            QVERIFY(!m_scene->isArrowEnabled());
        } else if (effect == QLatin1String("typed w")) {
            QVERIFY(note->toPlainText().contains(QLatin1Char('w')));
        } else if (effect == QLatin1String("note pasted")) {
            QVERIFY(note->toPlainText().contains(QLatin1String("pasted")));
        }
        // The count is not checked for draw-mode rows other than pencil and eraser; for every
        // other row the key must add no item.
        if (effect == QLatin1String("pencil") || effect == QLatin1String("eraser") || state != QLatin1String("draw")) {
            // Nothing was added to the board (no note, no placeholder).
            QCOMPARE(int(m_scene->items().size()), itemsBefore);
        }
    }

    void pastedFilesAreImportedAndAddressesFetched()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        // The download stays under way while the files are decoded and placed.
        LoopbackHttpServer::Response pending = LoopbackHttpServer::ok("image/png", QByteArray());
        // A ten-minute delay keeps the download under way, so its placeholder is still loading
        // when the checks run.
        pending.delayMs = 600000;
        server.route("/web.png", pending);
        const QString a = picture(QStringLiteral("a.png"), QSize(100, 80));
        const QString b = picture(QStringLiteral("b.jpg"), QSize(60, 80));
        auto *mime = new QMimeData;
        mime->setUrls({ QUrl::fromLocalFile(a), server.url(QStringLiteral("/web.png")), QUrl::fromLocalFile(b) });
        setClipboard(mime);
        const QPointF point = placeCursor(QPoint(420, 260));

        // Ctrl+V with three addresses: the two local files become one Import Assets step, and the
        // web address becomes a loading placeholder.
        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        waitForPlacements();

        const QList<ImageItem *> images = imagesOf(m_scene);
        QCOMPARE(images.size(), 3);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Import Assets"));
        int placeholders = 0;
        QRectF imported;
        for (ImageItem *image : images) {
            if (image->isLoading()) {
                ++placeholders;
                // The placeholder's origin, not its centre, sits on the cursor point, with z 0.
                QCOMPARE(image->pos(), point);
                QCOMPARE(image->zValue(), 0.0);
            } else {
                imported |= image->sceneBoundingRect();
            }
        }
        QCOMPARE(placeholders, 1);
        // Taken as one block, the imported pictures are centred on the cursor.
        QVERIFY(QLineF(imported.center(), point).length() < 1e-6);
        QTRY_COMPARE(server.requests().size(), 1);
        // The view used Ctrl+V itself; nothing reached the window.
        QVERIFY(m_window->keys.isEmpty());
    }

    void pastedImageIsCentredOnTheCursor()
    {
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(Qt::yellow);
        auto *mime = new QMimeData;
        mime->setImageData(picture);
        setClipboard(mime);
        ImageItem *other = addImage(QRectF(0, 0, 10, 10));
        other->setSelected(true);
        const QPointF point = placeCursor(QPoint(300, 200));

        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);

        QList<ImageItem *> images = imagesOf(m_scene);
        images.removeAll(other);
        QCOMPARE(images.size(), 1);
        ImageItem *pasted = images.first();
        QCOMPARE(pasted->pixmap().size(), QSize(40, 30));
        QVERIFY(QLineF(pasted->sceneBoundingRect().center(), point).length() < 1e-6);
        QCOMPARE(pasted->zValue(), 0.0);
        // The pasted image replaces the earlier selection.
        QVERIFY(pasted->isSelected());
        QVERIFY(!other->isSelected());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Paste Image"));
        // Undo takes the item off the scene without deleting it, and redo puts the same item back.
        m_stack->undo();
        QVERIFY(!pasted->scene());
        m_stack->redo();
        QCOMPARE(pasted->scene(), m_scene);
    }

    void pastedTextWithAnAddressFetchesOnlyThatAddress()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        QImage picture(24, 12, QImage::Format_RGB32);
        picture.fill(Qt::magenta);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        server.route("/shot.png", LoopbackHttpServer::ok("image/png", bytes));
        auto *mime = new QMimeData;
        mime->setText(QStringLiteral("look at ") + server.url(QStringLiteral("/shot.png")).toString()
            + QStringLiteral(" please"));
        setClipboard(mime);
        const QPointF point = placeCursor(QPoint(500, 300));

        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);

        const QList<ImageItem *> images = imagesOf(m_scene);
        QCOMPARE(images.size(), 1);
        ImageItem *placeholder = images.first();
        QVERIFY(placeholder->isLoading());
        QCOMPARE(placeholder->pos(), point);
        // No undo step yet; it is pushed only when the picture arrives.
        QCOMPARE(m_stack->count(), 0);
        QTRY_VERIFY(!placeholder->isLoading());
        QCOMPARE(placeholder->pixmap().size(), QSize(24, 12));
        // Only the address found inside the text was requested, not the words around it.
        QCOMPARE(server.requestedPaths(), QList<QByteArray> { "/shot.png" });

        // The arrived picture is one undo step of its own.
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Paste Image"));
        m_stack->undo();
        QVERIFY(!placeholder->scene());
        m_stack->redo();
        QCOMPARE(placeholder->scene(), m_scene);
    }

    // With Control and Shift, the whole clipboard text is taken as the address to fetch.
    void ctrlShiftVFetchesTheWholeClipboardText()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.route("/only.png", LoopbackHttpServer::ok("image/png", QByteArray("x")));
        auto *mime = new QMimeData;
        mime->setText(server.url(QStringLiteral("/only.png")).toString());
        setClipboard(mime);
        placeCursor(QPoint(100, 100));
        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(imagesOf(m_scene).size(), 1);
        QVERIFY(imagesOf(m_scene).first()->isLoading());
        QTRY_COMPARE(server.requests().size(), 1);
        QVERIFY(m_window->keys.isEmpty());
    }

    // Text with no address becomes one note at the cursor, selected but not in edit mode.
    void pastedPlainTextBecomesANote()
    {
        auto *mime = new QMimeData;
        mime->setText(QStringLiteral("just some words\nover two lines"));
        setClipboard(mime);
        const QPointF point = placeCursor(QPoint(250, 350));

        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);

        const QList<NoteItem *> notes = itemsOfType<NoteItem>(m_scene, ItemType::Note);
        QCOMPARE(notes.size(), 1);
        QCOMPARE(notes.first()->toPlainText(), QStringLiteral("just some words\nover two lines"));
        QCOMPARE(notes.first()->pos(), point);
        QVERIFY(notes.first()->isSelected());
        QVERIFY(!notes.first()->isEditing());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Create Note"));
    }

    void failedFetchRemovesThePlaceholderAndSaysWhy_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("404") << "/missing.png";
        QTest::newRow("page pointing at a local file") << "/evil.html";
    }

    void failedFetchRemovesThePlaceholderAndSaysWhy()
    {
        QFETCH(QString, text);
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        // The page route is set for both rows. The 404 row asks for a path that has no route, and
        // the page row gets a page whose og:image names a file: URL, which the fetch is expected
        // to refuse.
        server.route(
            "/evil.html", LoopbackHttpServer::page("<meta property=\"og:image\" content=\"file:///etc/hostname\">"));
        auto *mime = new QMimeData;
        mime->setText(server.url(text).toString());
        setClipboard(mime);
        placeCursor(QPoint(300, 300));

        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(imagesOf(m_scene).size(), 1);
        // The placeholder stands at first and is removed when the fetch fails. The failure message
        // and the onboarding screen show, and no step is pushed.
        QTRY_COMPARE(imagesOf(m_scene).size(), 0);
        QVERIFY(m_view->shortcutNotification()->isVisible());
        QVERIFY(m_view->shortcutNotification()->message().startsWith(QLatin1String("Image download failed: ")));
        QCOMPARE(m_stack->count(), 0);
        QTRY_VERIFY(m_view->onboardingScreen()->isVisible());
    }

    // A placeholder with a parent item, as it would have inside a group, is left where its owner
    // put it when the unrouted fetch fails; it only stops loading.
    void failedFetchLeavesAGroupedOrDeletedPlaceholderToItsOwner()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        ImageItem *parent = addImage(QRectF(0, 0, 10, 10));
        auto *held = new ImageItem(QString(), QString());
        held->setLoading(true);
        held->setParentItem(parent);
        m_view->imageFetcher()->fetchImage(server.url(QStringLiteral("/nothing")), QPointF(), held);
        QTRY_VERIFY(!held->isLoading());
        QCOMPARE(held->parentItem(), parent);
        QCOMPARE(held->scene(), m_scene);
    }

    void dropImportsFilesInOneStepAndFetchesAddresses()
    {
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        // The download stays under way while the files are decoded and placed.
        LoopbackHttpServer::Response pending = LoopbackHttpServer::ok("image/png", QByteArray());
        pending.delayMs = 600000;
        server.route("/drop.png", pending);
        const QString a = picture(QStringLiteral("one.png"), QSize(50, 40));
        const QString b = picture(QStringLiteral("two.png"), QSize(30, 40));
        auto mime = std::make_unique<QMimeData>();
        mime->setUrls({ QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), server.url(QStringLiteral("/drop.png")) });

        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_port, &enter);
        // Drag enter is accepted for a drag that carries addresses.
        QVERIFY(enter.isAccepted());
        const QPoint at(321, 123);
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_port, &drop);
        QVERIFY(drop.isAccepted());
        waitForPlacements();

        const QPointF point = m_view->mapToScene(at);
        QCOMPARE(imagesOf(m_scene).size(), 3);
        QCOMPARE(m_stack->count(), 1);
        // Undo removes the two imported files. The placeholder, still loading at the drop point,
        // is not part of that step.
        m_stack->undo();
        const QList<ImageItem *> left = imagesOf(m_scene);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.first()->isLoading());
        QCOMPARE(left.first()->pos(), point);
        QTRY_COMPARE(server.requests().size(), 1);
    }

    // Plain text is refused at drag enter. Image data is accepted at drag enter, but the drop adds
    // nothing and pushes nothing.
    void dropsWithoutAddressesChangeNothing()
    {
        auto mime = std::make_unique<QMimeData>();
        mime->setText(QStringLiteral("words"));
        QDragEnterEvent enter(QPoint(200, 200), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_port, &enter);
        QVERIFY(!enter.isAccepted());

        auto image = std::make_unique<QMimeData>();
        image->setImageData(QImage(10, 10, QImage::Format_RGB32));
        QDragEnterEvent enterImage(QPoint(200, 200), Qt::CopyAction, image.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_port, &enterImage);
        QVERIFY(enterImage.isAccepted());
        QDropEvent drop(QPointF(200, 200), Qt::CopyAction, image.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_port, &drop);
        QVERIFY(imagesOf(m_scene).isEmpty());
        QCOMPARE(m_stack->count(), 0);
    }

    // A single file is centred exactly on the target, even at fractional coordinates, and ends
    // selected, with one Import Assets step and one hierarchyModified.
    void importCentresOneFileExactly()
    {
        const QString path = picture(QStringLiteral("one.png"), QSize(123, 77));
        const QPointF target(1234.5, -678.25);
        QSignalSpy hierarchy(m_scene, &CanvasScene::hierarchyModified);
        importNow({ path }, target);
        const QList<ImageItem *> images = imagesOf(m_scene);
        QCOMPARE(images.size(), 1);
        QCOMPARE(images.first()->sceneBoundingRect().center(), target);
        QCOMPARE(images.first()->imagePath(), path);
        QVERIFY(images.first()->isSelected());
        QCOMPARE(hierarchy.count(), 1);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Import Assets"));
    }

    // The column count grows with the number of files: 5 files take 3 columns, 10 take 4 and 4
    // take 2.
    void importLaysFilesOutInAGrid_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::newRow("5 in 3 columns") << 5 << 3;
        QTest::newRow("10 in 4 columns") << 10 << 4;
        QTest::newRow("4 in 2 columns") << 4 << 2;
    }

    void importLaysFilesOutInAGrid()
    {
        QFETCH(int, count);
        QFETCH(int, columns);
        QStringList files;
        QList<QColor> colors;
        for (int i = 0; i < count; ++i) {
            colors.append(QColor::fromHsv(i * 30, 200, 200));
            files.append(picture(QStringLiteral("f%1.png").arg(i), QSize(100, 50), colors.last()));
        }
        importNow(files, QPointF(0, 0));

        QHash<QString, ImageItem *> byPath;
        for (ImageItem *image : imagesOf(m_scene))
            byPath.insert(image->imagePath(), image);
        QCOMPARE(byPath.size(), count);
        const QPointF origin = byPath.value(files.first())->pos();
        // Bounding rectangles are the pictures grown by 2: 104 x 54, 20 apart.
        for (int i = 0; i < count; ++i) {
            ImageItem *image = byPath.value(files.at(i));
            // Cells are 124 apart across and 74 apart down: the 104 x 54 bounds plus a 20 gap.
            // File i sits in column i % columns and row i / columns, so file 7 of 10 sits at (3 *
            // 124, 1 * 74).
            QCOMPARE(image->pos() - origin, QPointF((i % columns) * 124, (i / columns) * 74));
            // Each item got its own file's picture, decoded ahead in parallel.
            QCOMPARE(image->pixmap().toImage().pixel(50, 25), colors.at(i).rgb());
            QVERIFY(image->isSelected());
        }
        // The rows of a full grid: the last row holds the rest.
        const int rows = (count + columns - 1) / columns;
        // For 5 files in 3 columns, rows = 2, so the last file sits 74 below the first.
        QCOMPARE(byPath.value(files.last())->pos().y() - origin.y(), (rows - 1) * 74.0);
        QRectF block;
        for (ImageItem *image : std::as_const(byPath))
            block |= image->sceneBoundingRect();
        // The whole block, not its first cell, is centred on the import point.
        QCOMPARE(block.center(), QPointF(0, 0));

        // One step: undo takes all, redo brings all back.
        QCOMPARE(m_stack->count(), 1);
        m_stack->undo();
        QVERIFY(imagesOf(m_scene).isEmpty());
        m_stack->redo();
        QCOMPARE(imagesOf(m_scene).size(), count);
    }

    void importStacksBelowTheBoard()
    {
        for (int i = 0; i < 11; ++i)
            addImage(QRectF(i * 20, 0, 10, 10));
        // The eleven images and the selection wheel; the gizmo does not count.
        QCOMPARE(topLevelCount(m_scene), 12);
        QStringList files;
        for (int i = 0; i < 3; ++i)
            files.append(picture(QStringLiteral("z%1.png").arg(i), QSize(10, 10)));
        importNow(files, QPointF());
        QHash<QString, qreal> z;
        for (ImageItem *image : imagesOf(m_scene))
            z.insert(image->imagePath(), image->zValue());
        // An import stacks below the board: the first file gets 900 - 12 = 888, and each later one
        // is one lower.
        QCOMPARE(z.value(files.at(0)), 888.0);
        QCOMPARE(z.value(files.at(1)), 887.0);
        QCOMPARE(z.value(files.at(2)), 886.0);
    }

    void importKeepsUnreadableFilesAndDropsEmptyOnes()
    {
        const QString broken = m_files->filePath(QStringLiteral("broken.png"));
        {
            QFile file(broken);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a picture at all");
        }
        const QString badSvg = m_files->filePath(QStringLiteral("bad.svg"));
        {
            QFile file(badSvg);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("<svg");
        }
        const QString good = picture(QStringLiteral("good.png"), QSize(40, 40));

        // An unreadable picture becomes an image showing its error picture.
        importNow({ broken }, QPointF());
        // The unreadable file still becomes an image, with one undo step.
        QCOMPARE(imagesOf(m_scene).size(), 1);
        // The error picture is 200 x 200.
        QCOMPARE(imagesOf(m_scene).first()->pixmap().size(), QSize(200, 200));
        QCOMPARE(m_stack->count(), 1);

        // Items without extent alone: nothing is imported and nothing pushed.
        QSignalSpy hierarchy(m_scene, &CanvasScene::hierarchyModified);
        // An SVG that fails to parse has no extent. With only such files, nothing is added, pushed
        // or signalled.
        importNow({ badSvg, badSvg }, QPointF());
        QVERIFY(itemsOfType<QGraphicsSvgItem>(m_scene, QGraphicsSvgItem::Type).isEmpty());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(hierarchy.count(), 0);

        // Beside a real picture, it takes the 200 x 200 default cell.
        importNow({ badSvg, good }, QPointF());
        const QList<QGraphicsSvgItem *> svgs = itemsOfType<QGraphicsSvgItem>(m_scene, QGraphicsSvgItem::Type);
        QCOMPARE(svgs.size(), 1);
        ImageItem *goodItem = nullptr;
        for (ImageItem *image : imagesOf(m_scene)) {
            if (image->imagePath() == good)
                goodItem = image;
        }
        QVERIFY(goodItem);
        // The bad SVG keeps a 200-wide default cell, so the good picture sits 200 + 20 = 220 to
        // its right.
        QCOMPARE(goodItem->pos() - svgs.first()->pos(), QPointF(220, 0));
        QVERIFY(svgs.first()->flags() & QGraphicsItem::ItemIsSelectable);
        QVERIFY(svgs.first()->flags() & QGraphicsItem::ItemIsMovable);
        QCOMPARE(m_stack->count(), 2);

        // No files at all.
        importNow({}, QPointF());
        // Importing an empty list pushes nothing.
        QCOMPARE(m_stack->count(), 2);
    }

    // Files that would never answer (FIFOs nobody writes to, whatever their
    // names say) are pasted: each becomes an item that shows it could not
    // be read, and the pastes after them arrive as they would without them.
    void filesThatNeverAnswerHoldBackNoLaterPaste()
    {
        // This slot needs the program's real header wait, not the long one init set, so reads from
        // the FIFOs stop waiting.
        FileImport::setHeaderWaitMs(FileImport::HeaderWaitMs);
        QList<std::shared_ptr<Fixture::UnansweredFifo>> fifos;
        QList<QUrl> urls;
        // Each name suggests a different file kind. The .pdf one comes back as a PDF item with no
        // pages, and the others as images that show no picture.
        for (const char *name : { "fifo.png", "fifo.gif", "fifo.pdf", "fifo.svg", "fifo" }) {
            fifos.append(std::make_shared<Fixture::UnansweredFifo>(m_files->filePath(QString::fromLatin1(name))));
            QVERIFY(fifos.last()->isMade());
            urls.append(QUrl::fromLocalFile(fifos.last()->path()));
        }
        const QString ordinary = picture(QStringLiteral("ordinary.png"), QSize(30, 20), Qt::magenta);
        placeCursor(QPoint(400, 300));

        auto *mime = new QMimeData;
        mime->setUrls(urls);
        setClipboard(mime);
        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        // Eight pastes of an ordinary picture follow the FIFO paste, and every one has to arrive.
        for (int i = 0; i < 8; ++i) {
            auto *again = new QMimeData;
            again->setUrls({ QUrl::fromLocalFile(ordinary) });
            setClipboard(again);
            QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        }
        waitForPlacements();

        int arrived = 0;
        QStringList unread;
        for (ImageItem *image : imagesOf(m_scene)) {
            QVERIFY(!image->isLoading());
            if (image->imagePath() == ordinary) {
                ++arrived;
                QCOMPARE(image->pixmap().toImage().pixel(3, 3), QColor(Qt::magenta).rgb());
            } else {
                QVERIFY(!image->showsPicture());
                unread.append(QFileInfo(image->imagePath()).fileName());
            }
        }
        QCOMPARE(arrived, 8);
        unread.sort();
        QCOMPARE(unread,
            QStringList({ QStringLiteral("fifo"), QStringLiteral("fifo.gif"), QStringLiteral("fifo.png"),
                QStringLiteral("fifo.svg") }));
        const QList<PDFItem *> documents = itemsOfType<PDFItem>(m_scene, PDFItem::Type);
        QCOMPARE(documents.size(), 1);
        QVERIFY(documents.first()->isLaidOut());
        QCOMPARE(documents.first()->pageCount(), 0);
        // One step for the FIFO paste and one for each of the eight ordinary pastes.
        QCOMPARE(m_stack->count(), 9);
        // Nobody ever waited on a FIFO.
        for (const std::shared_ptr<Fixture::UnansweredFifo> &fifo : std::as_const(fifos))
            QVERIFY(!fifo->answer());
    }

    // Files pasted from a share that stopped answering (four whose reads
    // never answer, then more than there are decode threads that answer
    // their headers and then nothing) hold their own reads only: a local
    // picture and image data pasted after them show.
    void picturesPastedAfterFilesThatStallShow()
    {
        FileImport::setHeaderWaitMs(FileImport::HeaderWaitMs);
        QTemporaryDir shareFolder;
        Fixture::StalledFiles share(shareFolder.path());
        placeCursor(QPoint(400, 300));
        // Each paste stands (at once, or within the wait for its headers)
        // before the clipboard changes.
        const auto paste = [this](QMimeData *mime) {
            setClipboard(mime);
            QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
            QTRY_VERIFY(!m_view->waitsForPlacement());
        };
        // First as many silent files as there are read threads, then at least eight, or the ideal
        // thread count if that is larger, of files that answer their headers only.
        for (const QStringList &paths : { share.silentPictures(DecodeQueue::ReadThreads),
                 share.halfStalledPictures(std::max(8, QThread::idealThreadCount())) }) {
            QList<QUrl> urls;
            for (const QString &path : paths) {
                QVERIFY(!path.isEmpty());
                urls.append(QUrl::fromLocalFile(path));
            }
            auto *mime = new QMimeData;
            mime->setUrls(urls);
            paste(mime);
        }
        const QString local = picture(QStringLiteral("local.png"), QSize(30, 20), Qt::magenta);
        auto *mime = new QMimeData;
        mime->setUrls({ QUrl::fromLocalFile(local) });
        paste(mime);
        QImage data(16, 12, QImage::Format_RGB32);
        data.fill(Qt::darkGreen);
        auto *image = new QMimeData;
        image->setImageData(data);
        paste(image);

        // True once an item picked by the predicate shows its decoded picture in the expected
        // colour; a picture still pending does not count.
        const auto shown = [this](const std::function<bool(ImageItem *)> &which, const QColor &color) {
            for (ImageItem *item : imagesOf(m_scene)) {
                if (which(item) && item->showsPicture() && !item->isPicturePending())
                    return item->pixmap().toImage().pixel(3, 3) == color.rgb();
            }
            return false;
        };
        QTRY_VERIFY(shown([&local](ImageItem *item) { return item->imagePath() == local; }, Qt::magenta));
        // Image data pasted from the clipboard has no file path.
        QTRY_VERIFY(shown([](ImageItem *item) { return item->imagePath().isEmpty(); }, Qt::darkGreen));
    }

    void importMakesPdfDocumentsIntoPdfItems()
    {
        const QString pdf = m_files->filePath(QStringLiteral("pages.pdf"));
        {
            QPdfWriter writer(pdf);
            writer.setPageSize(QPageSize(QPageSize::A6));
            QPainter painter(&writer);
            painter.drawText(QPointF(100, 100), QStringLiteral("one"));
            writer.newPage();
            painter.drawText(QPointF(100, 100), QStringLiteral("two"));
        }
        const QPointF target(40, 60);
        importNow({ pdf }, target);
        const QList<PDFItem *> documents = itemsOfType<PDFItem>(m_scene, ItemType::Pdf);
        QCOMPARE(documents.size(), 1);
        QCOMPARE(documents.first()->pageCount(), 2);
        // The two-page document becomes a single PDF item centred on the target, and no images are
        // made.
        QCOMPARE(documents.first()->sceneBoundingRect().center(), target);
        QVERIFY(imagesOf(m_scene).isEmpty());
        QCOMPARE(m_stack->count(), 1);
    }

    // A right click on a PDF document through the view opens the document's
    // own menu, once; its explode action turns the pages into pictures.
    void rightClickOnAPdfOpensItsMenu()
    {
        const QString pdf = m_files->filePath(QStringLiteral("menu.pdf"));
        {
            QPdfWriter writer(pdf);
            writer.setPageSize(QPageSize(QPageSize::A6));
            QPainter painter(&writer);
            painter.drawText(QPointF(100, 100), QStringLiteral("one"));
            writer.newPage();
            painter.drawText(QPointF(100, 100), QStringLiteral("two"));
        }
        m_view->setTransform(QTransform());
        m_view->centerOn(0, 0);
        importNow({ pdf }, QPointF(0, 0));
        const QList<PDFItem *> documents = itemsOfType<PDFItem>(m_scene, ItemType::Pdf);
        QCOMPARE(documents.size(), 1);
        // Explodes once every page is rendered.
        QTRY_VERIFY(documents.first()->isRendered());
        const QPoint on = m_view->mapFromScene(documents.first()->sceneBoundingRect().center());

        QStringList texts;
        QCOMPARE(popupsDuring(
                     [&]() {
                         press(on, Qt::RightButton);
                         release(on, Qt::RightButton);
                     },
                     &texts),
            1);
        // The empty text is the menu's separator.
        QCOMPARE(texts,
            QStringList({ QStringLiteral("Explode into Individual Pages"), QString(), QStringLiteral("Delete PDF") }));

        QTimer pick;
        pick.setInterval(5);
        connect(&pick, &QTimer::timeout, [&]() {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // The first entry is the explode action.
            menu->actions().first()->trigger();
            menu->close();
        });
        pick.start();
        // Marked unmodified first, so the check at the end shows that the explode set the flag.
        m_scene->setModified(false);
        press(on, Qt::RightButton);
        release(on, Qt::RightButton);
        QTRY_COMPARE(imagesOf(m_scene).size(), 2);
        pick.stop();
        QTRY_VERIFY(itemsOfType<PDFItem>(m_scene, ItemType::Pdf).isEmpty());
        // The new pictures are on the saved board, with no undo step: the
        // board asks before closing.
        QVERIFY(m_scene->isModified());
    }

    void importWithoutUndoStackAddsDirectly()
    {
        // With no global undo stack, imports add their items directly and m_stack stays at zero
        // steps.
        setGlobalUndoStack(nullptr);
        const QString a = picture(QStringLiteral("a.png"), QSize(20, 20));
        const QString svg = m_files->filePath(QStringLiteral("bad.svg"));
        {
            QFile file(svg);
            // Opening the file for writing leaves it at zero bytes, and a file like that is not
            // imported.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        importNow({ a }, QPointF(50, 50));
        QCOMPARE(imagesOf(m_scene).size(), 1);
        QCOMPARE(imagesOf(m_scene).first()->sceneBoundingRect().center(), QPointF(50, 50));
        importNow({ svg }, QPointF());
        QVERIFY(itemsOfType<QGraphicsSvgItem>(m_scene, QGraphicsSvgItem::Type).isEmpty());
        QCOMPARE(m_stack->count(), 0);
    }

    // A fetched file with no placeholder to fill is imported like any other file, centred on the
    // point given.
    void fetchWithoutTargetIsImported()
    {
        const QString path = picture(QStringLiteral("fetched.png"), QSize(30, 30));
        Q_EMIT m_view->imageFetcher()->imageFetched(path, QPointF(77, 88));
        waitForPlacements();
        QCOMPARE(imagesOf(m_scene).size(), 1);
        QCOMPARE(imagesOf(m_scene).first()->sceneBoundingRect().center(), QPointF(77, 88));
    }

    void importDecodesOffTheGuiThreadAndKeepsTheOrderAskedFor()
    {
        // A job holds the whole decoding budget: the pictures must wait
        // while the window goes on running its event loop.
        Fixture::DecodeBudgetHold hold;
        const QString first = picture(QStringLiteral("first.png"), QSize(300, 200), Qt::red);
        const QString second = picture(QStringLiteral("second.png"), QSize(30, 20), Qt::blue);
        m_view->importAssets({ first }, QPointF(0, 0));
        m_view->importAssets({ second }, QPointF(500, 0));
        // Both imports count as pending while the decode budget is held.
        QCOMPARE(m_view->pendingPlacements(), 2);
        // Each import stands at once, as placeholders of its pictures' sizes,
        // with its undo step, in the order asked for; the pictures wait.
        QTRY_COMPARE(imagesOf(m_scene).size(), 2);
        QCOMPARE(m_stack->count(), 2);
        // Undoing the second import leaves the first still loading, as a placeholder of the size
        // read from its header, centred where it was asked for.
        m_stack->undo();
        QCOMPARE(imagesOf(m_scene).size(), 1);
        ImageItem *waiting = imagesOf(m_scene).first();
        QVERIFY(waiting->isLoading());
        QCOMPARE(waiting->imagePath(), first);
        QCOMPARE(waiting->displayRect(), QRectF(0, 0, 300, 200));
        QCOMPARE(waiting->sceneBoundingRect().center(), QPointF(0, 0));
        m_stack->redo();
        // Redo brings the second import back; both are still pending.
        QCOMPARE(m_view->pendingPlacements(), 2);

        hold.release();
        waitForPlacements();
        const QList<ImageItem *> images = imagesOf(m_scene);
        QCOMPARE(images.size(), 2);
        // One undo step each, in the order the imports were asked for.
        QCOMPARE(m_stack->count(), 2);
        m_stack->undo();
        QCOMPARE(imagesOf(m_scene).size(), 1);
        ImageItem *left = imagesOf(m_scene).first();
        // The decoded picture goes into the same item that stood as the placeholder.
        QCOMPARE(left, waiting);
        QVERIFY(!left->isLoading());
        QCOMPARE(left->imagePath(), first);
        QCOMPARE(left->pixmap().toImage().pixel(5, 5), QColor(Qt::red).rgb());
        QCOMPARE(left->sceneBoundingRect().center(), QPointF(0, 0));
        // Decoded with its reduced copies, before any paint.
        QVERIFY(!left->reducedLevels().isEmpty());
    }

    // While the pictures of an import are decoded, every item stands where
    // it ends, selected, in file order, with the undo step, and each picture
    // shows as soon as it is decoded; the end of the busy cursor comes with
    // the last picture.
    void importShowsEachPictureAsItArrives()
    {
        Fixture::DecodeBudgetHold hold;
        QStringList files;
        QList<QColor> colors;
        for (int i = 0; i < 5; ++i) {
            colors.append(QColor::fromHsv(i * 60, 200, 200));
            files.append(picture(QStringLiteral("p%1.png").arg(i), QSize(40 + 30 * i, 90 - 10 * i), colors.last()));
        }
        const QPointF target(321, -123);
        m_view->importAssets(files, target);
        // The busy cursor is set as the application's override cursor while pictures are pending.
        QVERIFY(m_view->showsBusyCursor());
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        QTRY_COMPARE(imagesOf(m_scene).size(), 5);

        QHash<QString, ImageItem *> byPath;
        for (ImageItem *image : imagesOf(m_scene))
            byPath.insert(image->imagePath(), image);
        QList<QPointF> places;
        for (int i = 0; i < 5; ++i) {
            ImageItem *image = byPath.value(files.at(i));
            QVERIFY(image);
            QVERIFY(image->isLoading());
            QVERIFY(image->isSelected());
            places.append(image->pos());
            // Later files stack lower, so z falls in file order.
            if (i > 0)
                QVERIFY(image->zValue() < byPath.value(files.at(i - 1))->zValue());
        }

        // Every arrival: one more picture shows, nothing moves, no new step.
        QList<int> shownAtArrival;
        QList<int> stepsAtArrival;
        bool moved = false;
        // Runs at each change in the waiting count and records how many pictures show and how many
        // steps exist at that moment.
        connect(m_scene->pendingPictures(), &PendingPictures::waitingChanged, this, [&]() {
            int shown = 0;
            for (int i = 0; i < 5; ++i) {
                ImageItem *image = byPath.value(files.at(i));
                shown += image->isLoading() ? 0 : 1;
                moved = moved || image->pos() != places.at(i);
            }
            shownAtArrival.append(shown);
            stepsAtArrival.append(m_stack->count());
        });
        hold.release();
        waitForPlacements();
        // One more picture at each arrival and a single step throughout: arrivals push nothing.
        QCOMPARE(shownAtArrival, QList<int>({ 1, 2, 3, 4, 5 }));
        QCOMPARE(stepsAtArrival, QList<int>({ 1, 1, 1, 1, 1 }));
        QVERIFY(!moved);

        QRectF block;
        for (int i = 0; i < 5; ++i) {
            ImageItem *image = byPath.value(files.at(i));
            QCOMPARE(image->pos(), places.at(i));
            QCOMPARE(image->pixmap().toImage().pixel(20, 20), colors.at(i).rgb());
            QVERIFY(image->isSelected());
            block |= image->sceneBoundingRect();
        }
        QCOMPARE(block.center(), target);
        QTRY_VERIFY(!m_view->showsBusyCursor());
        QVERIFY(!QGuiApplication::overrideCursor());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Import Assets"));
        m_stack->undo();
        QVERIFY(imagesOf(m_scene).isEmpty());
        m_stack->redo();
        QCOMPARE(imagesOf(m_scene).size(), 5);
    }

    // A picture that turns out another size than its header said is laid
    // out as though its size had been known; what the user moved or deleted
    // meanwhile stays so, and the history keeps the order of the edits.
    void importEndsWithTheLayoutOfTheRealSizes()
    {
        Fixture::DecodeBudgetHold hold;
        // The first half of a PNG of 300 x 100: its header tells the size,
        // its data end early, and it shows the 200 x 200 error picture.
        QImage noise(300, 100, QImage::Format_RGB32);
        for (int y = 0; y < noise.height(); ++y) {
            for (int x = 0; x < noise.width(); ++x)
                noise.setPixel(x, y, qRgb((x * 7919 + y * 104729) % 251, (x * y) % 253, (x + 3 * y) % 255));
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(noise.save(&buffer, "PNG"));
        const QString truncated = m_files->filePath(QStringLiteral("truncated.png"));
        QFile target(truncated);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(png.left(png.size() / 2));
        target.close();
        const QString moved = picture(QStringLiteral("moved.png"), QSize(50, 50));
        const QString deleted = picture(QStringLiteral("deleted.png"), QSize(60, 60));
        const QString last = picture(QStringLiteral("last.png"), QSize(70, 70));
        const QStringList files { truncated, moved, deleted, last };
        m_view->importAssets(files, QPointF(0, 0));
        QTRY_COMPARE(imagesOf(m_scene).size(), 4);
        QHash<QString, ImageItem *> byPath;
        for (ImageItem *image : imagesOf(m_scene))
            byPath.insert(image->imagePath(), image);
        // The header's 300 x 100 sets the placeholder's size.
        QCOMPARE(byPath.value(truncated)->displayRect(), QRectF(0, 0, 300, 100));
        // User edits made before the pictures come: one item moved, and one deleted through an
        // undoable step.
        byPath.value(moved)->setPos(5000, 5000);
        m_stack->push(new AddRemoveItemCommand(m_scene, byPath.value(deleted), false, QStringLiteral("Delete")));
        QCOMPARE(m_stack->count(), 2);

        hold.release();
        waitForPlacements();
        QCOMPARE(byPath.value(truncated)->pixmap().size(), QSize(200, 200));
        QList<QRectF> bounds;
        for (const QString &file : files)
            bounds.append(byPath.value(file)->boundingRect());
        // Recomputes the grid from the final bounds, with the 200 x 200 error picture in place of
        // 300 x 100. The items the user left alone must sit where this grid puts them.
        const QList<QPointF> places = FileImport::gridPlaces(bounds, QPointF(0, 0));
        QCOMPARE(byPath.value(truncated)->pos(), places.at(0));
        QCOMPARE(byPath.value(last)->pos(), places.at(3));
        // The moved item keeps the position the user gave it.
        QCOMPARE(byPath.value(moved)->pos(), QPointF(5000, 5000));
        QVERIFY(!byPath.value(deleted)->scene());
        // The picture came to the deleted item all the same: undoing the
        // delete brings it back whole, then undoing the import takes all off.
        QCOMPARE(byPath.value(deleted)->pixmap().size(), QSize(60, 60));
        QCOMPARE(m_stack->count(), 2);
        m_stack->undo();
        QCOMPARE(imagesOf(m_scene).size(), 4);
        QCOMPARE(byPath.value(deleted)->pixmap().size(), QSize(60, 60));
        m_stack->undo();
        QCOMPARE(imagesOf(m_scene).size(), 0);
    }

    // A board cleared while an import waits for its pictures (another board
    // opened) ends the import: its step finds nothing to bring back, the
    // busy cursor goes.
    void clearedBoardEndsTheImport()
    {
        Fixture::DecodeBudgetHold hold;
        const QString a = picture(QStringLiteral("a.png"), QSize(20, 20));
        const QString b = picture(QStringLiteral("b.png"), QSize(30, 30));
        m_view->importAssets({ a, b }, QPointF());
        QTRY_COMPARE(imagesOf(m_scene).size(), 2);
        // The board is cleared while the import waits. The gizmo has to be asked for again, as
        // after any clear.
        m_scene->clearBoard();
        m_scene->resetSelectionGizmo();
        waitForPlacements();
        QTRY_VERIFY(!m_view->showsBusyCursor());
        hold.release();
        // The import's step stays in the history, but neither undo nor redo brings anything back.
        QCOMPARE(m_stack->count(), 1);
        m_stack->undo();
        m_stack->redo();
        QVERIFY(imagesOf(m_scene).isEmpty());
        // The next import works as ever.
        importNow({ b }, QPointF());
        // Counts the new import's single item and its own step after the one left over.
        QCOMPARE(imagesOf(m_scene).size(), 1);
        QCOMPARE(m_stack->count(), 2);
    }

    // Pictures of a board being opened arrive through the scene: the view
    // shows the busy cursor until the last.
    void busyWhileTheBoardsPicturesArrive()
    {
        Fixture::DecodeBudgetHold hold;
        const QString path = picture(QStringLiteral("asset.png"), QSize(64, 48), Qt::magenta);
        // A placeholder of the picture's size, as a board being opened would add it.
        ImageItem *image = ImageItem::placeholder(path, QSizeF(64, 48));
        m_scene->addItem(image);
        bool arrived = false;
        // Registers the picture with the scene's pending set. The callback checks that it is
        // delivered to this very item.
        m_scene->pendingPictures()->expect(
            image, path, QString(), QStringLiteral("key"), [&](ImageItem *item) { arrived = item == image; });
        QTRY_VERIFY(m_view->showsBusyCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::BusyCursor);
        hold.release();
        QTRY_VERIFY(arrived);
        QVERIFY(!image->isLoading());
        QCOMPARE(image->pixmap().toImage().pixel(3, 3), QColor(Qt::magenta).rgb());
        QTRY_VERIFY(!m_view->showsBusyCursor());
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    void pastedEncodedPictureIsDecodedOffTheGuiThread()
    {
        Fixture::DecodeBudgetHold hold;
        const QByteArray png = PngFixture::filled(QSize(40, 30), Qt::green);
        QVERIFY(!png.isEmpty());
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        setClipboard(mime);
        const QPointF point = placeCursor(QPoint(300, 200));

        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        // The encoded picture waits in the scene's pending set, decoded off the GUI thread.
        QCOMPARE(m_scene->pendingPictures()->waiting(), 1);
        // It stands at once, as a placeholder of its size centred on the
        // cursor, selected, with its undo step.
        QCOMPARE(imagesOf(m_scene).size(), 1);
        ImageItem *pasted = imagesOf(m_scene).first();
        QVERIFY(pasted->isLoading());
        // The placeholder takes the size read from the encoded data: 40 x 30.
        QCOMPARE(pasted->displayRect(), QRectF(0, 0, 40, 30));
        QVERIFY(QLineF(pasted->sceneBoundingRect().center(), point).length() < 1e-6);
        QVERIFY(pasted->isSelected());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Paste Image"));
        hold.release();
        waitForPlacements();

        QCOMPARE(imagesOf(m_scene), QList<ImageItem *>({ pasted }));
        QVERIFY(!pasted->isLoading());
        QCOMPARE(pasted->pixmap().size(), QSize(40, 30));
        QCOMPARE(pasted->pixmap().toImage().pixel(3, 3), QColor(Qt::green).rgb());
        QVERIFY(QLineF(pasted->sceneBoundingRect().center(), point).length() < 1e-6);
        QCOMPARE(m_stack->count(), 1);
    }

    // Undo and redo while pictures are on their way act on what the user
    // sees: the import or the paste just made, never the edit before it, and
    // the pictures still to come go with their items and come back with them.
    void undoWhilePicturesArriveTakesTheirItemsOff_data()
    {
        QTest::addColumn<bool>("paste"); // a pasted picture, else an import of files
        QTest::newRow("import") << false;
        QTest::newRow("pasted picture") << true;
    }

    void undoWhilePicturesArriveTakesTheirItemsOff()
    {
        QFETCH(bool, paste);
        ImageItem *earlier = addImage(QRectF(0, 0, 10, 10));
        // An earlier step, so an undo that went one step too far would take this image away.
        m_stack->push(new AddRemoveItemCommand(m_scene, earlier, true, QStringLiteral("Earlier")));
        // Held in an optional, so reset can end the hold partway through the slot.
        std::optional<Fixture::DecodeBudgetHold> hold(std::in_place);
        const QString a = picture(QStringLiteral("a.png"), QSize(30, 20), Qt::red);
        const QString b = picture(QStringLiteral("b.png"), QSize(20, 30), Qt::blue);
        if (paste) {
            QFile file(a);
            QVERIFY(file.open(QIODevice::ReadOnly));
            auto *mime = new QMimeData;
            mime->setData(QStringLiteral("image/png"), file.readAll());
            setClipboard(mime);
            placeCursor(QPoint(300, 200));
            QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        } else {
            m_view->importAssets({ a, b }, QPointF(200, 0));
        }
        const int count = paste ? 1 : 2;
        QTRY_COMPARE(imagesOf(m_scene).size(), 1 + count);
        QList<ImageItem *> coming = imagesOf(m_scene);
        coming.removeAll(earlier);
        QCOMPARE(m_stack->count(), 2);

        // Undo takes off only the paste or the import, even though its pictures are still pending.
        m_stack->undo();
        QCOMPARE(imagesOf(m_scene), QList<ImageItem *>({ earlier }));
        hold.reset();
        waitForPlacements();
        QTRY_COMPARE(m_scene->pendingPictures()->waiting(), 0);
        // Off the board, the pictures have come all the same.
        for (ImageItem *image : std::as_const(coming)) {
            QVERIFY(!image->scene());
            QVERIFY(!image->isLoading());
        }
        // Nothing was pushed meanwhile: the redo is still there.
        QCOMPARE(m_stack->count(), 2);
        // Index 1 of 2 means the redo is still available.
        QCOMPARE(m_stack->index(), 1);
        m_stack->redo();
        QCOMPARE(imagesOf(m_scene).size(), 1 + count);
        for (ImageItem *image : std::as_const(coming)) {
            QCOMPARE(image->scene(), m_scene);
            QVERIFY(!image->pixmap().isNull());
        }
        // In the paste row every item is the red picture; in the import row it is the item from
        // a.png.
        const auto red = std::find_if(
            coming.cbegin(), coming.cend(), [&](const ImageItem *image) { return paste || image->imagePath() == a; });
        QVERIFY(red != coming.cend());
        QCOMPARE((*red)->pixmap().toImage().pixel(3, 3), QColor(Qt::red).rgb());
        m_stack->undo();
        m_stack->undo();
        QVERIFY(imagesOf(m_scene).isEmpty());
    }

    // Undo and redo asked for while an import is still reading its
    // pictures' sizes wait for it to stand: they act on the history the
    // user is about to see.
    void undoAskedForBeforeTheImportStandsWaitsForIt()
    {
        ImageItem *earlier = addImage(QRectF(0, 0, 10, 10));
        m_stack->push(new AddRemoveItemCommand(m_scene, earlier, true, QStringLiteral("Earlier")));
        const QString a = picture(QStringLiteral("a.png"), QSize(30, 20));
        // The header reads wait while every read thread is held.
        std::optional<Fixture::ReadLaneHold> reads(std::in_place);
        m_view->importAssets({ a }, QPointF());
        // whenPlaced holds the undo back until the import stands.
        m_view->whenPlaced([]() { globalUndoStack()->undo(); });
        QCOMPARE(imagesOf(m_scene), QList<ImageItem *>({ earlier }));
        // Nothing has changed yet: the earlier step is the current one.
        QCOMPARE(m_stack->index(), 1);
        reads.reset();
        waitForPlacements();
        // The import came, and the undo took it off again.
        QCOMPARE(imagesOf(m_scene), QList<ImageItem *>({ earlier }));
        QCOMPARE(m_stack->count(), 2);
        QCOMPARE(m_stack->index(), 1);
        QCOMPARE(m_stack->text(1), QStringLiteral("Import Assets"));
    }

    // A file whose header does not come (a share that stopped answering)
    // holds nothing for long: within a second the import stands, its picture
    // as a placeholder of the default size, and a close waits no longer.
    // Once the header and the picture come, the layout is the real one.
    void anImportStandsAlthoughItsHeadersDoNotCome_data()
    {
        QTest::addColumn<bool>("closing"); // the close's wait, else the key's
        QTest::newRow("by itself") << false;
        QTest::newRow("a close waits for it") << true;
    }

    void anImportStandsAlthoughItsHeadersDoNotCome()
    {
        QFETCH(bool, closing);
        const QString late = picture(QStringLiteral("late.png"), QSize(30, 20), Qt::red);
        const QString other = picture(QStringLiteral("other.png"), QSize(50, 40), Qt::blue);
        std::optional<Fixture::ReadLaneHold> reads(std::in_place);
        m_view->importAssets({ late, other }, QPointF(100, 100));
        // The header reads are held, so the import waits.
        QVERIFY(m_view->waitsForPlacement());
        // placeWaiting, the wait a close uses, makes the import stand at once.
        if (closing)
            m_view->placeWaiting();
        QTRY_VERIFY(!m_view->waitsForPlacement());
        const QList<ImageItem *> standing = imagesOf(m_scene);
        QCOMPARE(standing.size(), 2);
        for (ImageItem *image : standing) {
            QVERIFY(image->isPicturePending());
            // With no headers, every picture stands in an EmptyCell square.
            QCOMPARE(image->displayRect().size(), QSizeF(FileImport::EmptyCell, FileImport::EmptyCell));
            QVERIFY(image->isSelected());
        }
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Import Assets"));

        reads.reset();
        waitForPlacements();
        ImageItem *lateItem = standing.at(0)->imagePath() == late ? standing.at(0) : standing.at(1);
        ImageItem *otherItem = standing.at(0) == lateItem ? standing.at(1) : standing.at(0);
        QCOMPARE(lateItem->pixmap().size(), QSize(30, 20));
        QCOMPARE(lateItem->pixmap().toImage().pixel(3, 3), QColor(Qt::red).rgb());
        // Laid out as though the sizes had been known from the start.
        const QList<QPointF> places
            = FileImport::gridPlaces({ lateItem->boundingRect(), otherItem->boundingRect() }, QPointF(100, 100));
        // Once the pictures come, each item sits where the grid built from the real bounds puts
        // it.
        QCOMPARE(lateItem->pos(), places.at(0));
        QCOMPARE(otherItem->pos(), places.at(1));
    }

    // The board's own keys act on the board the paste before them makes:
    // a Delete or a Ctrl+G right after the paste takes the pasted items, not
    // those selected before.
    void boardKeysWaitForThePasteBeforeThem_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("delete") << int(Qt::Key_Delete) << int(Qt::NoModifier);
        QTest::newRow("group") << int(Qt::Key_G) << int(Qt::ControlModifier);
    }

    void boardKeysWaitForThePasteBeforeThem()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        ImageItem *first = addImage(QRectF(0, 0, 10, 10));
        ImageItem *second = addImage(QRectF(20, 0, 10, 10));
        first->setSelected(true);
        second->setSelected(true);
        const QString a = picture(QStringLiteral("a.png"), QSize(30, 20));
        const QString b = picture(QStringLiteral("b.png"), QSize(20, 30));
        std::optional<Fixture::ReadLaneHold> reads(std::in_place);
        auto *mime = new QMimeData;
        mime->setUrls({ QUrl::fromLocalFile(a), QUrl::fromLocalFile(b) });
        setClipboard(mime);
        placeCursor(QPoint(300, 200));
        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        // The key comes while the paste is still waiting for its headers.
        QTest::keyClick(m_view, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // Nothing has happened to the earlier images yet.
        QCOMPARE(first->scene(), m_scene);
        QVERIFY(!first->parentItem());
        reads.reset();
        waitForPlacements();

        QCOMPARE(first->scene(), m_scene);
        QCOMPARE(second->scene(), m_scene);
        QVERIFY(!first->parentItem());
        QVERIFY(!second->parentItem());
        QList<ImageItem *> pasted = imagesOf(m_scene);
        pasted.removeAll(first);
        pasted.removeAll(second);
        // Delete removed the two pasted images, which the paste had selected; Ctrl+G put them
        // under one parent.
        if (key == Qt::Key_Delete) {
            QVERIFY(pasted.isEmpty());
        } else {
            QCOMPARE(pasted.size(), 2);
            QVERIFY(pasted.at(0)->parentItem());
            QCOMPARE(pasted.at(0)->parentItem(), pasted.at(1)->parentItem());
        }
    }

    // A key's release follows its press behind the paste: C pressed and let
    // go while the paste waits ends the crop preview it began.
    void aKeyReleasedDuringThePasteEndsWhatItsPressBegan()
    {
        const QString a = picture(QStringLiteral("a.png"), QSize(30, 20));
        std::optional<Fixture::ReadLaneHold> reads(std::in_place);
        auto *mime = new QMimeData;
        mime->setUrls({ QUrl::fromLocalFile(a) });
        setClipboard(mime);
        placeCursor(QPoint(300, 200));
        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        QTest::keyPress(m_view, Qt::Key_C);
        QTest::keyRelease(m_view, Qt::Key_C);
        // The release is handled after its press, in order, so the crop key does not stay held.
        QVERIFY(!m_scene->isCropKeyHeld());
        reads.reset();
        waitForPlacements();
        QCOMPARE(imagesOf(m_scene).size(), 1);
        QVERIFY(!m_scene->isCropKeyHeld());
        QVERIFY(!imagesOf(m_scene).first()->isCropPreview());
    }

    // A file named twice in one import is read once, and nothing of it is
    // kept once its items stand: a later import of the file, changed since,
    // shows it as it is now.
    void aFileNamedTwiceIsKeptNoLongerThanItsImport()
    {
        const QString path = picture(QStringLiteral("twice.png"), QSize(20, 20), Qt::red);
        importNow({ path, path }, QPointF());
        QCOMPARE(imagesOf(m_scene).size(), 2);
        // The same path is rewritten in blue; the two earlier items keep their red.
        picture(QStringLiteral("twice.png"), QSize(20, 20), Qt::blue);
        importNow({ path }, QPointF(500, 0));
        const QList<ImageItem *> images = imagesOf(m_scene);
        QCOMPARE(images.size(), 3);
        int blue = 0;
        for (const ImageItem *image : images)
            blue += image->pixmap().toImage().pixel(3, 3) == QColor(Qt::blue).rgb();
        // Only the item from the later import shows the new content.
        QCOMPARE(blue, 1);
    }

    // A right click's menu, too, serves the board the paste before it makes:
    // clicked where the paste lands, it opens on the pasted image, and its
    // Delete takes it, not the images selected before.
    void aRightClickMenuWaitsForThePasteBeforeIt()
    {
        ImageItem *first = addImage(QRectF(0, 0, 10, 10));
        ImageItem *second = addImage(QRectF(20, 0, 10, 10));
        first->setSelected(true);
        second->setSelected(true);
        const QString a = picture(QStringLiteral("a.png"), QSize(60, 40));
        std::optional<Fixture::ReadLaneHold> reads(std::in_place);
        auto *mime = new QMimeData;
        mime->setUrls({ QUrl::fromLocalFile(a) });
        setClipboard(mime);
        const QPoint where(300, 200);
        placeCursor(where);
        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        // Picks Delete from the next menu that opens.
        PopupMenuPicker picker(QStringLiteral("Delete"));
        press(where, Qt::RightButton);
        release(where, Qt::RightButton);
        reads.reset();
        waitForPlacements();
        // The menu opens only once the paste stands, on the pasted image under the click.
        QTRY_COMPARE(picker.menus, 1);
        QVERIFY2(picker.entries.contains(QStringLiteral("Delete")), qPrintable(picker.entries.join(u',')));

        QCOMPARE(first->scene(), m_scene);
        QCOMPARE(second->scene(), m_scene);
        QList<ImageItem *> pasted = imagesOf(m_scene);
        pasted.removeAll(first);
        pasted.removeAll(second);
        // Delete removed the pasted image and left the earlier two.
        QVERIFY(pasted.isEmpty());
    }

    // A picture pasted as data takes its turn after the files pasted before
    // it: the history holds the import first, and an undo takes the picture.
    void aPastedPictureTakesItsTurnAfterTheFilesBeforeIt()
    {
        const QString a = picture(QStringLiteral("a.png"), QSize(30, 20));
        std::optional<Fixture::ReadLaneHold> reads(std::in_place);
        m_view->importAssets({ a }, QPointF());
        const QByteArray png = PngFixture::filled(QSize(12, 8), Qt::green);
        QVERIFY(!png.isEmpty());
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        setClipboard(mime);
        placeCursor(QPoint(300, 200));
        // The data paste comes after an import that is still waiting on held reads.
        QTest::keyClick(m_view, Qt::Key_V, Qt::ControlModifier);
        reads.reset();
        waitForPlacements();
        // The history keeps the order in which they were asked for: the import first, then the
        // paste.
        QCOMPARE(m_stack->count(), 2);
        QCOMPARE(m_stack->text(0), QStringLiteral("Import Assets"));
        QCOMPARE(m_stack->text(1), QStringLiteral("Paste Image"));
        m_stack->undo();
        const QList<ImageItem *> left = imagesOf(m_scene);
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first()->imagePath(), a);
    }

    // The onboarding screen follows undo and redo as it follows every other
    // change of the board's items.
    void onboardingFollowsUndoAndRedo()
    {
        OnboardingScreen *onboarding = m_view->onboardingScreen();
        QTRY_VERIFY(onboarding->isVisible());
        importNow({ picture(QStringLiteral("a.png"), QSize(30, 20)) }, QPointF());
        QTRY_VERIFY(!onboarding->isVisible());
        m_stack->undo();
        QTRY_VERIFY(onboarding->isVisible());
        m_stack->redo();
        QTRY_VERIFY(!onboarding->isVisible());
        for (ImageItem *image : imagesOf(m_scene))
            image->setSelected(true);
        // Deleting every image empties the board, which brings the onboarding back; undoing the
        // delete hides it again.
        m_scene->deleteSelection();
        QTRY_VERIFY(onboarding->isVisible());
        m_stack->undo();
        QTRY_VERIFY(!onboarding->isVisible());
        QVERIFY(m_view->hasContent());
    }
};

VESK_TEST_MAIN(TestCanvasView)
#include "tst_CanvasView.moc"
