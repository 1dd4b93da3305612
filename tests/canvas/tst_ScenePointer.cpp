// SPDX-License-Identifier: MIT
// Pointer input of the board, sent as the window system would send it: each
// press, move and release goes to the window and through Qt's own routing
// (double-click detection, the view's rubber band, the scene's grabber) to
// the scene.
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/SelectionWheel.h"
#include "comments/Comment.h"
#include "comments/CommentManager.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/ResizeHandle.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"
#include "ui/OnboardingScreen.h"

#include <QAction>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTimer>

#include <memory>

namespace {

QList<QGraphicsItem *> itemsOfType(const QGraphicsScene *scene, int type)
{
    QList<QGraphicsItem *> found;
    const QList<QGraphicsItem *> all = scene->items(Qt::AscendingOrder);
    for (QGraphicsItem *item : all) {
        if (item->type() == type)
            found.append(item);
    }
    return found;
}

} // namespace

class TestScenePointer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestUndoStack> m_stack;
    std::unique_ptr<QWidget> m_window;
    CanvasScene *m_scene = nullptr;
    QGraphicsView *m_view = nullptr;
    QLineEdit *m_otherFocus = nullptr;

    // The board in a window: a CanvasView at its start zoom (0.2), or a
    // plain view without the animation tick.
    void makeBoard(bool canvasView)
    {
        m_stack = std::make_unique<TestUndoStack>();
        m_window = std::make_unique<QWidget>();
        m_window->resize(900, 700);
        m_scene = new CanvasScene(m_window.get());
        if (canvasView) {
            auto *view = new CanvasView(m_window.get());
            view->setCanvasScene(m_scene);
            m_view = view;
        } else {
            m_view = new QGraphicsView(m_scene, m_window.get());
            m_view->setTransform(QTransform::fromScale(0.2, 0.2));
        }
        m_view->setGeometry(0, 0, 800, 600);
        // The long press fires when a test says so, never because a busy
        // machine took its time between two events.
        QCOMPARE(longPressTimer()->interval(), CanvasScene::LongPressMs);
        longPressTimer()->setInterval(HeldMs);
        m_otherFocus = new QLineEdit(m_window.get());
        m_otherFocus->setGeometry(810, 0, 80, 30);
        m_window->show();
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
        m_view->setFocus();
    }

    // Something on the board, far from where the tests press, so that the
    // empty-board overlay stays hidden.
    void keepBoardNonEmpty()
    {
        auto *anchor = new ImageItem(QPixmap(10, 10));
        anchor->setPos(centre() + QPointF(1800, 1200));
        m_scene->addItem(anchor);
        if (auto *view = qobject_cast<CanvasView *>(m_view)) {
            view->performOnboardingVisibilityCheck();
            QVERIFY(!view->onboardingScreen()->isVisible());
        }
    }

    static constexpr int HeldMs = 24 * 60 * 60 * 1000;

    QTimer *longPressTimer() const { return m_scene->findChild<QTimer *>(QStringLiteral("longPressTimer")); }

    // Runs the pending long press's timeout, as if its time had passed.
    void fireLongPress()
    {
        QTimer *timer = longPressTimer();
        QVERIFY(timer->isActive());
        timer->start(0);
        QTRY_VERIFY(!timer->isActive());
        timer->setInterval(HeldMs);
    }

    QPointF centre() const { return m_view->mapToScene(m_view->viewport()->rect().center()); }

    ImageItem *addImage(const QPointF &scenePos, QSize size = QSize(500, 400))
    {
        auto *image = new ImageItem(QPixmap(size));
        image->setPos(scenePos);
        m_scene->addItem(image);
        return image;
    }

    QWindow *window() const { return m_window->windowHandle(); }
    QPoint toWindow(QPoint viewportPos) const { return m_view->viewport()->mapTo(m_window.get(), viewportPos); }
    QPoint pixel(const QPointF &scenePos) const { return m_view->mapFromScene(scenePos); }
    QPointF scenePoint(QPoint viewportPos) const { return m_view->mapToScene(viewportPos); }

    void press(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mousePress(window(), Qt::LeftButton, modifiers, toWindow(at));
    }
    void move(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseEvent(QTest::MouseMove, window(), Qt::NoButton, modifiers, toWindow(at));
    }
    void release(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseRelease(window(), Qt::LeftButton, modifiers, toWindow(at));
    }
    void click(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::mouseClick(window(), Qt::LeftButton, modifiers, toWindow(at));
    }
    void doubleClick(QPoint at) { QTest::mouseDClick(window(), Qt::LeftButton, Qt::NoModifier, toWindow(at)); }
    void key(QEvent::Type type, int code, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        QKeyEvent event(type, code, modifiers, QString(), repeat);
        QApplication::sendEvent(m_view, &event);
    }

private Q_SLOTS:
    void cleanup()
    {
        m_window.reset();
        m_scene = nullptr;
        m_view = nullptr;
        m_stack.reset();
    }

    void longPressOpensTheWheel()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        ImageItem *image = addImage(centre() + QPointF(-1500, -1000));
        image->setSelected(true);

        const QPoint at = m_view->viewport()->rect().center();
        press(at);
        QVERIFY(m_scene->isLongPressPending());
        QVERIFY(!image->isSelected()); // the background press began a rubber band
        fireLongPress();
        QVERIFY(m_scene->selectionWheel()->isVisible());
        QCOMPARE(m_scene->selectionWheel()->pos(), scenePoint(at));
        QCOMPARE(m_scene->selectionWheel()->hoveredSegment(), -1);
        QVERIFY(image->isSelected());

        // The dead zone is 20 screen pixels at any zoom (here 100 scene units).
        move(at + QPoint(15, 0));
        QCOMPARE(m_scene->selectionWheel()->hoveredSegment(), -1);
        move(at + QPoint(0, -25));
        QCOMPARE(m_scene->selectionWheel()->hoveredSegment(), 1);
        move(at + QPoint(60, 5));
        QCOMPARE(m_scene->selectionWheel()->hoveredSegment(), 2);
        QCOMPARE(m_view->dragMode(), QGraphicsView::NoDrag);
        QVERIFY(image->isSelected()); // moving towards a segment drew no rubber band
        release(at + QPoint(60, 5));

        QVERIFY(!m_scene->selectionWheel()->isVisible());
        QCOMPARE(m_scene->transformMode(), 2);
        QVERIFY(image->isSelected());
        QVERIFY(m_scene->selectionGizmo()->isVisible());
        QCOMPARE(m_scene->selectionGizmo()->mode(), 2);
        QCOMPARE(m_view->dragMode(), QGraphicsView::RubberBandDrag);

        // Released in the dead zone: the wheel closes and the mode stays.
        press(at);
        fireLongPress();
        QVERIFY(m_scene->selectionWheel()->isVisible());
        move(at + QPoint(5, 5));
        release(at + QPoint(5, 5));
        QVERIFY(!m_scene->selectionWheel()->isVisible());
        QCOMPARE(m_scene->transformMode(), 2);
    }

    void smallMovesAreSwallowedLargerOnesCancel()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        const QPoint at = m_view->viewport()->rect().center() + QPoint(-100, 0);

        // 4 pixels at zoom 0.2 are 20 scene units: still a held press.
        press(at);
        move(at + QPoint(4, 0));
        move(at + QPoint(3, -3));
        QVERIFY(m_scene->isLongPressPending());
        fireLongPress();
        QVERIFY(m_scene->selectionWheel()->isVisible());
        release(at + QPoint(3, -3));
        QVERIFY(!m_scene->selectionWheel()->isVisible());

        // 6 pixels cancel it, and the move goes on to the board (the band).
        press(at);
        move(at + QPoint(6, 0));
        QVERIFY(!m_scene->isLongPressPending());
        QVERIFY(!longPressTimer()->isActive()); // nothing left that could open the wheel
        move(at + QPoint(30, 30));
        QVERIFY(!m_scene->selectionWheel()->isVisible());
        release(at + QPoint(30, 30));
        QCOMPARE(m_scene->transformMode(), 0);
    }

    void longPressInDrawModeDrawsInstead()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        m_scene->setDrawMode(true);
        QSignalSpy modified(m_scene, &CanvasScene::hierarchyModified);
        const QPoint at = m_view->viewport()->rect().center();

        press(at);
        QVERIFY(!m_scene->isLongPressPending());
        QVERIFY(m_scene->currentStroke());
        QVERIFY(!longPressTimer()->isActive());
        QVERIFY(!m_scene->selectionWheel()->isVisible());
        move(at + QPoint(40, 10));
        release(at + QPoint(40, 10));

        QVERIFY(!m_scene->currentStroke());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Draw Stroke"));
        QCOMPARE(modified.size(), 1);
        QCOMPARE(itemsOfType(m_scene, ItemType::Drawing).size(), 1);
        QVERIFY(m_scene->isDrawMode());

        // The eraser, held still, also stays an erase gesture.
        m_scene->setEraserEnabled(true);
        m_scene->setPenWidth(40);
        press(at + QPoint(20, -20));
        QVERIFY(!m_scene->isLongPressPending());
        QVERIFY(!longPressTimer()->isActive());
        QVERIFY(!m_scene->selectionWheel()->isVisible());
        move(at + QPoint(20, 0));
        move(at + QPoint(20, 20));
        release(at + QPoint(20, 20));
        QCOMPARE(m_stack->count(), 2);
        QCOMPARE(m_stack->text(1), QStringLiteral("Erase Stroke"));
    }

    void transformModePressesGoToHandlesOrTheGizmo()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        // Large enough on screen that the handles' hit circles stay apart.
        ImageItem *image = addImage(centre() + QPointF(-1000, -750), QSize(2000, 1500));
        image->setSelected(true);
        m_scene->setTransformMode(2);
        SelectionGizmo *gizmo = m_scene->selectionGizmo();
        QVERIFY(gizmo->isVisible());

        // A press on a handle goes to that handle.
        const QPoint onHandle = pixel(gizmo->handle(0)->scenePos());
        press(onHandle);
        QCOMPARE(gizmo->activeHandle(), 0);
        QVERIFY(!gizmo->isDragging()); // the handle's own drag, not the scene's
        release(onHandle);
        QCOMPARE(gizmo->activeHandle(), -1);
        QCOMPARE(m_stack->count(), 0); // nothing changed, nothing pushed

        // Elsewhere the gizmo drags from the press: right of the frame, in its
        // middle half, grabs the right edge's handle and scales.
        const QPoint right = pixel(image->sceneBoundingRect().center()) + QPoint(300, 0);
        press(right);
        QVERIFY(gizmo->isDragging());
        QCOMPARE(gizmo->activeHandle(), 3);
        move(right + QPoint(50, 0));
        move(right + QPoint(100, 0));
        release(right + QPoint(100, 0));
        QVERIFY(!gizmo->isDragging());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Transform Items"));
        QVERIFY(image->sceneBoundingRect().width() > 2200);
    }

    void altClickDuplicatesOnce()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        ImageItem *image = addImage(centre() + QPointF(-250, -200));
        const int imagesBefore = int(itemsOfType(m_scene, ItemType::Image).size());

        click(pixel(image->sceneBoundingRect().center()), Qt::AltModifier);
        QCOMPARE(int(itemsOfType(m_scene, ItemType::Image).size()), imagesBefore + 1);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Duplicate Item"));
        // The copy lies on top and takes the rest of the click.
        QCOMPARE(m_scene->selectedItems().size(), 1);

        // In move mode Alt belongs to the gizmo's drag, which copies once too
        // (pressed near the top, away from the palette handle below the image).
        m_scene->setTransformMode(1);
        const QPoint from = pixel(image->sceneBoundingRect().center()) - QPoint(0, 35);
        press(from, Qt::AltModifier);
        move(from + QPoint(10, 0), Qt::AltModifier);
        move(from + QPoint(40, 0), Qt::AltModifier);
        release(from + QPoint(40, 0), Qt::AltModifier);
        QCOMPARE(int(itemsOfType(m_scene, ItemType::Image).size()), imagesBefore + 2);
        QCOMPARE(m_stack->count(), 3);
        QCOMPARE(m_stack->text(1), QStringLiteral("Duplicate Items (Alt+Drag)"));
        QCOMPARE(m_stack->text(2), QStringLiteral("Transform Items"));
    }

    void clickingAGroupChildSelectsTheGroup()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        ImageItem *member = addImage(centre() + QPointF(-800, -200));
        ImageItem *other = addImage(centre() + QPointF(300, -200));
        ImageItem *loose = addImage(centre() + QPointF(300, 400), QSize(300, 200));
        auto *group = new GroupItem();
        m_scene->addItem(group);
        group->addItem(member);
        group->addItem(other);
        group->updateBounds();

        loose->setSelected(true);
        click(pixel(member->sceneBoundingRect().center()));
        QVERIFY(group->isSelected());
        QVERIFY(!loose->isSelected());
        QVERIFY(!member->isSelected());

        // With Ctrl the group joins the selection.
        m_scene->clearSelection();
        loose->setSelected(true);
        click(pixel(other->sceneBoundingRect().center()), Qt::ControlModifier);
        QVERIFY(group->isSelected());
        QVERIFY(loose->isSelected());
    }

    void doubleClicksStartCommentThreads()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        QSignalSpy selected(m_scene, &CanvasScene::commentSelected);
        CommentManager *comments = m_scene->commentManager();

        // The board background, also in draw mode.
        const QPoint background = m_view->viewport()->rect().center() + QPoint(-200, 100);
        doubleClick(background);
        QCOMPARE(comments->allComments().size(), 1);
        std::shared_ptr<Comment> first = comments->allComments().first();
        QCOMPARE(first->targetId, QStringLiteral("BOARD"));
        QCOMPARE(first->position, scenePoint(background));
        QCOMPARE(first->content, QStringLiteral("New Thread..."));
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), first->id);
        QCOMPARE(itemsOfType(m_scene, ItemType::CommentBubble).size(), 1);

        m_scene->setDrawMode(true);
        doubleClick(background + QPoint(0, 100));
        QCOMPARE(comments->allComments().size(), 2);
        m_scene->setDrawMode(false);
        m_stack->clear(); // the strokes of the draw-mode clicks

        // An item with an id (a locked image: clicks do not select it, so no
        // gizmo covers it) anchors the thread at the clicked offset.
        ImageItem *image = addImage(centre() + QPointF(200, -300));
        image->setData(ItemIdKey, QStringLiteral("{image-1}"));
        image->setLocked(true);
        const QPoint onImage = pixel(image->sceneBoundingRect().center());
        doubleClick(onImage);
        QCOMPARE(comments->allComments().size(), 3);
        std::shared_ptr<Comment> anchored;
        for (const std::shared_ptr<Comment> &comment : comments->allComments()) {
            if (comment->targetId == QLatin1String("{image-1}"))
                anchored = comment;
        }
        QVERIFY(anchored);
        QCOMPARE(anchored->offset, scenePoint(onImage) - image->scenePos());
        QCOMPARE(selected.size(), 2); // the item path selects nothing
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Add Comment"));
        m_stack->undo();
        QCOMPARE(comments->allComments().size(), 2);

        // On a selected item the gizmo lies on top: no thread.
        ImageItem *plain = addImage(centre() + QPointF(-900, -300));
        plain->setSelected(true);
        doubleClick(pixel(plain->sceneBoundingRect().center()));
        QCOMPARE(comments->allComments().size(), 2);
    }

    void masksClipTheLowestUnderTheHighest()
    {
        makeBoard(true);
        QList<ImageItem *> images;
        for (int i = 0; i < 3; ++i) {
            images.append(addImage(QPointF(i * 120, i * 40), QSize(200, 150)));
            images.last()->setZValue(i + 1);
        }
        ImageItem *lowest = images.at(0);
        ImageItem *middle = images.at(1);
        ImageItem *highest = images.at(2);
        highest->setRotation(30);
        highest->setScale(1.5);
        const QRectF lowestOnBoard = lowest->sceneBoundingRect();
        const QRectF middleOnBoard = middle->sceneBoundingRect();
        for (ImageItem *image : std::as_const(images))
            image->setSelected(true);

        std::unique_ptr<QMenu> menu;
        QAction *mask = nullptr;
        QAction *unmask = nullptr;
        // The selection's menu, built afresh: it offers what applies now.
        const auto buildMenu = [&]() {
            menu.reset(m_scene->contextMenuManager()->createMultiSelectionMenu(m_scene->selectedItems()));
            mask = nullptr;
            unmask = nullptr;
            for (QAction *action : menu->actions()) {
                if (action->text() == QLatin1String("Mask Selection"))
                    mask = action;
                if (action->text() == QLatin1String("Unmask Selection"))
                    unmask = action;
            }
        };
        buildMenu();
        QVERIFY(mask && !unmask); // nothing clips yet

        mask->trigger();
        QCOMPARE(lowest->parentItem(), highest);
        QVERIFY(highest->flags() & QGraphicsItem::ItemClipsChildrenToShape);
        QVERIFY(!highest->filtersChildEvents());
        QCOMPARE(middle->parentItem(), nullptr);
        QCOMPARE(middle->sceneBoundingRect(), middleOnBoard);
        // Where it was, also under a turned and scaled holder.
        QVERIFY(qAbs(lowest->sceneBoundingRect().left() - lowestOnBoard.left()) < 1e-6);
        QVERIFY(qAbs(lowest->sceneBoundingRect().width() - lowestOnBoard.width()) < 1e-6);
        QVERIFY(m_scene->isModified());
        QCOMPARE(m_stack->count(), 0);

        m_scene->setModified(false);
        buildMenu();
        QVERIFY(unmask);
        unmask->trigger();
        QCOMPARE(lowest->parentItem(), nullptr);
        QVERIFY(!(highest->flags() & QGraphicsItem::ItemClipsChildrenToShape));
        QVERIFY(qAbs(lowest->sceneBoundingRect().top() - lowestOnBoard.top()) < 1e-6);
        QVERIFY(qAbs(lowest->sceneBoundingRect().height() - lowestOnBoard.height()) < 1e-6);
        QVERIFY(m_scene->isModified());

        // One item is no mask; unmasking without masks still marks the board.
        m_scene->clearSelection();
        middle->setSelected(true);
        m_scene->setModified(false);
        m_scene->clipToShape();
        QVERIFY(!m_scene->isModified());
        m_scene->releaseClip();
        QVERIFY(m_scene->isModified());
    }

    void releasingCShowsTheGizmoAgain()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        ImageItem *image = addImage(centre() + QPointF(-250, -200));
        image->setSelected(true);
        SelectionGizmo *gizmo = m_scene->selectionGizmo();
        QVERIFY(gizmo->isVisible());

        key(QEvent::KeyPress, Qt::Key_C);
        QVERIFY(m_scene->isCropKeyHeld());
        QVERIFY(!gizmo->isVisible());
        QVERIFY(image->isCropPreview());
        // A held key repeats as release and press pairs: the preview stays.
        key(QEvent::KeyRelease, Qt::Key_C, Qt::NoModifier, true);
        key(QEvent::KeyPress, Qt::Key_C, Qt::NoModifier, true);
        QVERIFY(m_scene->isCropKeyHeld());
        QVERIFY(image->isCropPreview());
        key(QEvent::KeyRelease, Qt::Key_C);
        QVERIFY(!m_scene->isCropKeyHeld());
        QVERIFY(gizmo->isVisible());
        QVERIFY(!image->isCropPreview());
    }

    void losingTheFocusReleasesC_data()
    {
        QTest::addColumn<bool>("otherWindow");
        QTest::newRow("focus moves within the window") << false;
        QTest::newRow("another window becomes active") << true;
    }

    void losingTheFocusReleasesC()
    {
        QFETCH(bool, otherWindow);
        makeBoard(true);
        keepBoardNonEmpty();
        ImageItem *image = addImage(centre() + QPointF(-250, -200));
        image->setSelected(true);
        QTRY_VERIFY(m_view->hasFocus());

        key(QEvent::KeyPress, Qt::Key_C);
        QVERIFY(m_scene->isCropKeyHeld());
        std::unique_ptr<QWidget> elsewhere;
        if (otherWindow) {
            elsewhere = std::make_unique<QWidget>();
            elsewhere->resize(100, 100);
            elsewhere->show();
            elsewhere->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(elsewhere.get()));
        } else {
            m_otherFocus->setFocus();
            QTRY_VERIFY(m_otherFocus->hasFocus());
        }
        QTRY_VERIFY(!m_scene->isCropKeyHeld());
        QVERIFY(!image->isCropPreview());
        QVERIFY(m_scene->selectionGizmo()->isVisible());

        // Back on the board a press crops nothing: C is no longer held.
        elsewhere.reset();
        m_window->activateWindow();
        m_view->setFocus();
        const QRectF r = image->sceneBoundingRect();
        press(pixel(r.center()));
        release(pixel(r.center()));
        QCOMPARE(image->cropRect(), QRectF(0, 0, 1, 1));
        QVERIFY(!m_scene->isCropDragging());
    }

    void cropDragThroughTheView()
    {
        makeBoard(true);
        keepBoardNonEmpty();
        ImageItem *image = addImage(centre() + QPointF(-250, -200));
        image->setSelected(true);
        const QRectF before = image->sceneBoundingRect().adjusted(2, 2, -2, -2);

        key(QEvent::KeyPress, Qt::Key_C);
        const QPoint from = pixel(before.topLeft()) + QPoint(20, 20);
        const QPoint to = pixel(before.center());
        press(from);
        QVERIFY(m_scene->isCropDragging());
        QVERIFY(!m_scene->isLongPressPending());
        move(from + QPoint(5, 5));
        move(to);
        release(to);
        key(QEvent::KeyRelease, Qt::Key_C);

        QVERIFY(!m_scene->isCropDragging());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Crop Image"));
        const QRectF kept(scenePoint(from), scenePoint(to));
        const QRectF after = image->sceneBoundingRect().adjusted(2, 2, -2, -2);
        QVERIFY(qAbs(after.left() - kept.left()) < 1e-6);
        QVERIFY(qAbs(after.top() - kept.top()) < 1e-6);
        QVERIFY(qAbs(after.width() - kept.width()) < 1e-6);
        QVERIFY(qAbs(after.height() - kept.height()) < 1e-6);
    }

    // A plain drag of the selection is one undo step: undo puts every item
    // it moved back, links following, and redo moves them again. A click
    // that moves nothing records nothing.
    void selectModeDragIsOneUndoStep()
    {
        makeBoard(false);
        m_view->setTransform(QTransform());
        const QPointF startA = centre() + QPointF(-380, -280);
        const QPointF startB = centre() + QPointF(-50, -280);
        ImageItem *a = addImage(startA, QSize(200, 150));
        ImageItem *b = addImage(startB, QSize(200, 150));
        ImageItem *still = addImage(centre() + QPointF(250, 150), QSize(100, 100));
        auto *link = new LinkItem(a, still);
        m_scene->addItem(link);
        const QPainterPath linkBefore = link->path();
        a->setSelected(true);
        b->setSelected(true);
        const QPoint from = pixel(startA + QPointF(40, 40));

        click(from);
        QCOMPARE(m_stack->count(), 0);

        b->setSelected(true);
        press(from);
        move(from + QPoint(10, 10));
        move(from + QPoint(60, 30));
        release(from + QPoint(60, 30));
        QCOMPARE(a->pos(), startA + QPointF(60, 30));
        QCOMPARE(b->pos(), startB + QPointF(60, 30));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Move Items"));
        const QPainterPath linkMoved = link->path();
        QVERIFY(linkMoved != linkBefore);

        m_stack->undo();
        QCOMPARE(a->pos(), startA);
        QCOMPARE(b->pos(), startB);
        QCOMPARE(still->pos(), centre() + QPointF(250, 150));
        QCOMPARE(link->path(), linkBefore);
        m_stack->redo();
        QCOMPARE(a->pos(), startA + QPointF(60, 30));
        QCOMPARE(link->path(), linkMoved);
    }

    void dragsRebuildOnlyTheLinksThatMoved()
    {
        // A plain view: no animation tick rebuilds the links behind the test's back.
        makeBoard(false);
        m_view->setTransform(QTransform());
        const QPointF start = centre() + QPointF(-380, -280);
        ImageItem *dragged = addImage(start, QSize(300, 200));
        auto *child = new ImageItem(QPixmap(80, 80));
        child->setParentItem(dragged);
        child->setPos(150, 100);
        ImageItem *target = addImage(centre() + QPointF(250, -280), QSize(100, 100));
        ImageItem *left = addImage(centre() + QPointF(-380, 150), QSize(100, 100));
        ImageItem *right = addImage(centre() + QPointF(250, 150), QSize(100, 100));
        auto *followsChild = new LinkItem(child, target);
        auto *elsewhere = new LinkItem(left, right);
        m_scene->addItem(followsChild);
        m_scene->addItem(elsewhere);

        // The far end moves without a signal: only a rebuild would notice.
        right->setTransform(QTransform::fromTranslate(0, 100));
        const QPainterPath stale = elsewhere->path();
        const QPainterPath childBefore = followsChild->path();

        dragged->setSelected(true);
        const QPoint from = pixel(start + QPointF(40, 40));
        press(from);
        move(from + QPoint(10, 10));
        move(from + QPoint(40, 60));
        release(from + QPoint(40, 60));
        QCOMPARE(dragged->pos(), start + QPointF(40, 60));

        // The link on the dragged item's child followed it...
        QVERIFY(followsChild->path() != childBefore);
        QPainterPath expected;
        QPolygonF head;
        followsChild->buildPath(expected, head, followsChild->lineWidth());
        QCOMPARE(followsChild->path(), expected);
        // ...and the link between two items that the drag did not move was left alone.
        QCOMPARE(elsewhere->path(), stale);
    }
};

VESK_TEST_MAIN(TestScenePointer)
#include "tst_ScenePointer.moc"
