// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "canvas/SelectionWheel.h"
#include "comments/CommentBubble.h"
#include "comments/CommentManager.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "menus/ContextMenuManager.h"

#include <QGraphicsRectItem>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTimer>

namespace {

// A board item of the link kind, standing in for a real link.
class FakeLink : public QGraphicsObject
{
public:
    // Tests CanvasScene through its own methods, synthetic scene events and an undo stack. Each
    // slot builds a fresh scene and adds image, note, group or fake-link items. It then drives the
    // scene by calling its methods, by sending scene mouse and key events through sendMouse and
    // sendKey, or by pushing MoveCommand steps onto a TestUndoStack. The checks read back the id
    // registry, the selection order, the gizmo and wheel, the transform mode and the comment
    // bubbles. Data-driven slots pair a _data table of named rows with a body that reads them
    // through QFETCH. Only selectionOrderFollowsClicks shows a view and clicks through it; the
    // other slots work on the scene directly.
    QRectF boundingRect() const override { return QRectF(0, 0, 50, 50); }
    void paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) override { }
    // Reports the link item type, so the gizmo test can select an item of that kind without
    // building a real link between two items.
    int type() const override { return ItemType::Link; }
};

ImageItem *addImage(QGraphicsScene &scene, QRectF rect)
{
    // The pixmap takes the rectangle's size, and setPos puts the item's origin at the rectangle's
    // top-left corner, so a call with (0, 0, 100, 80) yields a 100 x 80 picture at the origin.
    auto *item = new ImageItem(QPixmap(rect.size().toSize()));
    item->setPos(rect.topLeft());
    scene.addItem(item);
    return item;
}

// Builds the scene event directly and skips any view, so a test can press, move and release at
// exact scene coordinates with no mapping from pixels.
void sendMouse(QGraphicsScene &scene, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
    Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(pos);
    event.setScreenPos(pos.toPoint());
    // Matches what Qt sends: a move names no changed button, while a press or a release names the
    // button that changed.
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : button);
    // After a release no button is held; during a press or a move the given button counts as held.
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::MouseButtons(button));
    // Records the press point for the button, so any handler that reads the button-down position
    // gets the same point as the event itself.
    event.setButtonDownScenePos(button, pos);
    event.setModifiers(modifiers);
    QApplication::sendEvent(&scene, &event);
}

// Key events go straight to the scene, so the scene's own key handling runs without a focused view
// or window.
void sendKey(QGraphicsScene &scene, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(type, key, modifiers);
    QApplication::sendEvent(&scene, &event);
}

// Moves an item by one step, undoably.
class MoveCommand : public QUndoCommand
{
public:
    MoveCommand(QGraphicsItem *item, QPointF delta)
        : m_item(item)
        , m_delta(delta)
    {
    }
    // QUndoStack::push calls redo at once, so the item moves as soon as the step is pushed.
    void redo() override { m_item->moveBy(m_delta.x(), m_delta.y()); }
    // Applies the same delta negated, which puts the item back where redo found it.
    void undo() override { m_item->moveBy(-m_delta.x(), -m_delta.y()); }

private:
    // Held without ownership; the scene owns and deletes the item.
    QGraphicsItem *m_item;
    QPointF m_delta;
};

} // namespace

// Each slot makes its own CanvasScene on the stack, so no items, hooks or selection carry from one
// slot to the next.
class TestCanvasScene : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Fixes the defaults the other slots rely on: a 100000-unit square scene rect centred on the
    // origin, transform mode 0, a gizmo and a wheel that exist but are hidden, and managers that
    // are parented to the scene or point back at it.
    void freshScene()
    {
        CanvasScene scene;
        QCOMPARE(scene.sceneRect(), QRectF(-50000, -50000, 100000, 100000));
        QCOMPARE(scene.transformMode(), 0);
        QVERIFY(scene.selectionGizmo());
        QVERIFY(!scene.selectionGizmo()->isVisible());
        QCOMPARE(scene.selectionGizmo()->mode(), 0);
        QVERIFY(scene.selectionWheel());
        QCOMPARE(scene.selectionWheel()->scene(), &scene);
        QVERIFY(!scene.selectionWheel()->isVisible());
        QVERIFY(scene.commentManager());
        QCOMPARE(scene.commentManager()->parent(), &scene);
        QVERIFY(scene.contextMenuManager());
        QCOMPARE(scene.contextMenuManager()->scene(), &scene);
        QVERIFY(!scene.isDrawMode());
        QVERIFY(!scene.isModified());
        QVERIFY(scene.currentFilePath().isEmpty());
        QVERIFY(scene.selectionOrder().isEmpty());
        // With no resolver or provider installed, a path lookup comes back empty and a pixmap
        // lookup comes back null.
        QVERIFY(scene.resolveAssetPath(QStringLiteral("abc")).isEmpty());
        QVERIFY(scene.lookupCachedPixmap(QStringLiteral("abc")).isNull());
        scene.storeCachedPixmap(QStringLiteral("abc"), QPixmap(4, 4)); // no hook: nothing
    }

    void registryAndHooks()
    {
        CanvasScene scene;
        auto *a = addImage(scene, QRectF(0, 0, 10, 10));
        auto *b = addImage(scene, QRectF(20, 0, 10, 10));
        scene.registerItem(QStringLiteral("{1}"), a);
        // A second registration under the same id replaces the first, so the lookup now yields b
        // rather than a.
        scene.registerItem(QStringLiteral("{1}"), b);
        QCOMPARE(scene.itemById(QStringLiteral("{1}")), b);
        // Both calls are refused, one for the empty id and one for the null item, so neither
        // lookup below finds anything.
        scene.registerItem(QString(), a);
        scene.registerItem(QStringLiteral("{2}"), nullptr);
        QCOMPARE(scene.itemById(QString()), nullptr);
        QCOMPARE(scene.itemById(QStringLiteral("{2}")), nullptr);
        // Unregistering an id that was never registered changes nothing, and {1} still maps to b.
        scene.unregisterItem(QStringLiteral("{9}"));
        QCOMPARE(scene.itemById(QStringLiteral("{1}")), b);
        scene.unregisterItem(QStringLiteral("{1}"));
        QCOMPARE(scene.itemById(QStringLiteral("{1}")), nullptr);

        // An item destroyed while still registered (an undo command dropped
        // from the history deletes the item it took off the board) reads back
        // as null instead of a dangling pointer.
        scene.registerItem(QStringLiteral("{3}"), a);
        // The item is taken off the board first, as an undo command that removes it would leave
        // it, and only then freed.
        scene.removeItem(a);
        delete a;
        QCOMPARE(scene.itemById(QStringLiteral("{3}")), nullptr);
        // Items that are not graphics objects cannot be guarded: not registered.
        QGraphicsRectItem plain(0, 0, 5, 5);
        scene.registerItem(QStringLiteral("{4}"), &plain);
        QCOMPARE(scene.itemById(QStringLiteral("{4}")), nullptr);

        // The three hooks share this hash. The writer fills it and the provider reads it back, so
        // a pixmap stored through the scene comes back through the scene with its size intact.
        QHash<QString, QPixmap> cache;
        // The resolver only puts a prefix before the hash, so "ab" resolves to "/assets/ab" below.
        scene.setAssetPathResolver([](const QString &hash) { return QStringLiteral("/assets/") + hash; });
        scene.setPixmapProvider([&cache](const QString &hash) { return cache.value(hash); });
        scene.setPixmapCacheWriter(
            [&cache](const QString &hash, const QPixmap &pixmap) { cache.insert(hash, pixmap); });
        QCOMPARE(scene.resolveAssetPath(QStringLiteral("ab")), QStringLiteral("/assets/ab"));
        scene.storeCachedPixmap(QStringLiteral("ab"), QPixmap(3, 5));
        QCOMPARE(scene.lookupCachedPixmap(QStringLiteral("ab")).size(), QSize(3, 5));
    }

    // Each row places two 100 x 100 images and names the one the selection order should list first
    // when a single area selection picks up both. In the worked rows, tops 50 apart still share a
    // row, so the image at x 0 leads. Tops 60 apart form two rows, so the higher image leads
    // whatever its x.
    void readingOrder_data()
    {
        QTest::addColumn<QRectF>("c");
        QTest::addColumn<QRectF>("d");
        QTest::addColumn<QString>("first");
        QTest::newRow("same row: left first") << QRectF(300, 0, 100, 100) << QRectF(0, 50, 100, 100) << "D";
        QTest::newRow("tops 50 apart: still one row") << QRectF(0, 50, 100, 100) << QRectF(300, 0, 100, 100) << "C";
        QTest::newRow("D 60 above C: D first") << QRectF(0, 60, 100, 100) << QRectF(300, 0, 100, 100) << "D";
        QTest::newRow("C 60 above D: C first") << QRectF(300, 0, 100, 100) << QRectF(0, 60, 100, 100) << "C";
    }

    void readingOrder()
    {
        QFETCH(QRectF, c);
        QFETCH(QRectF, d);
        QFETCH(QString, first);
        CanvasScene scene;
        // Image bounds carry a 2-unit margin on every side, equal for both.
        auto *itemC = addImage(scene, c);
        auto *itemD = addImage(scene, d);
        QPainterPath band;
        band.addRect(QRectF(-100, -100, 1000, 1000));
        // A single area selection picks up both items at once, so there is no click order; the
        // order the scene reports comes from the items' positions alone.
        scene.setSelectionArea(band, Qt::ReplaceSelection, Qt::IntersectsItemShape, QTransform());
        const QList<QGraphicsObject *> order = scene.selectionOrder();
        QCOMPARE(order.size(), 2);
        QCOMPARE(order.first(), first == QLatin1String("C") ? itemC : itemD);
    }

    // Clicks go through a shown view, so the scene receives real press and release events that
    // carry their modifiers.
    void selectionOrderFollowsClicks()
    {
        CanvasScene scene;
        QGraphicsView view(&scene);
        view.resize(800, 600);
        view.setSceneRect(0, 0, 780, 580);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto *a = addImage(scene, QRectF(500, 400, 100, 100));
        auto *b = addImage(scene, QRectF(50, 50, 100, 100));
        auto *c = addImage(scene, QRectF(300, 50, 100, 100));
        // Clicks the centre of the item's scene bounds, mapped to viewport pixels.
        auto click = [&](QGraphicsItem *item, Qt::KeyboardModifiers modifiers) {
            QTest::mouseClick(
                view.viewport(), Qt::LeftButton, modifiers, view.mapFromScene(item->sceneBoundingRect().center()));
        };
        // A plain click starts the selection and each Control click adds to it, which gives the
        // order a, b, c.
        click(a, Qt::NoModifier);
        click(b, Qt::ControlModifier);
        click(c, Qt::ControlModifier);
        QCOMPARE(scene.selectionOrder(), (QList<QGraphicsObject *> { a, b, c }));

        // Deselecting b drops it from the list. Selecting it again appends it at the end instead
        // of putting it back in its old place.
        b->setSelected(false);
        QCOMPARE(scene.selectionOrder(), (QList<QGraphicsObject *> { a, c }));
        b->setSelected(true);
        QCOMPARE(scene.selectionOrder(), (QList<QGraphicsObject *> { a, c, b }));
        // Deleting a selected item also removes it from the order, which leaves a, b.
        delete c;
        QCOMPARE(scene.selectionOrder(), (QList<QGraphicsObject *> { a, b }));
        scene.clearSelection();
        QVERIFY(scene.selectionOrder().isEmpty());
    }

    // Each row lists, separated by spaces, the kinds of item to add and select in turn. The word
    // editing puts the following note into edit mode, and a trailing C holds the crop key. The
    // gizmo is expected only when something it can frame is selected and neither edit mode nor the
    // crop key is active.
    void gizmoVisibility_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<bool>("visible");
        QTest::newRow("an image") << "image" << true;
        QTest::newRow("groups only") << "group" << false;
        QTest::newRow("links only") << "link" << false;
        QTest::newRow("a note") << "note" << true;
        QTest::newRow("a note in edit mode") << "editing note" << false;
        QTest::newRow("an image and a group") << "image group" << true;
        QTest::newRow("an image while C is held") << "image C" << false;
    }

    void gizmoVisibility()
    {
        QFETCH(QString, selection);
        QFETCH(bool, visible);
        CanvasScene scene;
        QGraphicsItem *last = nullptr;
        // "editing" is a marker word and is skipped. "C" adds no item but is not skipped, so last
        // must already point at an item made by an earlier word.
        for (const QString &kind : selection.split(QLatin1Char(' '))) {
            if (kind == QLatin1String("image")) {
                last = addImage(scene, QRectF(0, 0, 100, 80));
            } else if (kind == QLatin1String("group")) {
                auto *group = new GroupItem();
                scene.addItem(group);
                last = group;
            } else if (kind == QLatin1String("link")) {
                last = new FakeLink();
                last->setFlag(QGraphicsItem::ItemIsSelectable);
                scene.addItem(last);
            } else if (kind.endsWith(QLatin1String("note"))) {
                auto *note = new NoteItem(QStringLiteral("hello"));
                scene.addItem(note);
                scene.connectNoteSignals(note);
                last = note;
            } else if (kind == QLatin1String("editing")) {
                continue;
            }
            if (kind != QLatin1String("C"))
                last->setSelected(true);
        }
        // Edit mode starts after the note is selected, so the check shows the gizmo hiding in
        // answer to it, not just never appearing.
        if (selection.startsWith(QLatin1String("editing")))
            static_cast<NoteItem *>(last)->enterEditMode();
        // C is pressed only after the selection is made, so the check shows the key hiding a gizmo
        // that was already shown.
        if (selection.endsWith(QLatin1String(" C")))
            sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        QCOMPARE(scene.selectionGizmo()->isVisible(), visible);

        if (selection.startsWith(QLatin1String("editing"))) {
            // Leaving edit mode frames the note again.
            static_cast<NoteItem *>(last)->exitEditMode();
            QVERIFY(scene.selectionGizmo()->isVisible());
        }
        // Releasing C brings the gizmo back for the image that is still selected.
        if (selection.endsWith(QLatin1String(" C"))) {
            sendKey(scene, QEvent::KeyRelease, Qt::Key_C);
            QVERIFY(scene.selectionGizmo()->isVisible());
        }
    }

    // A bare C press previews the crop boxes only while the key is held. The Control+Alt+Shift+C
    // chord instead toggles full crop mode: on at the first press, off at the next.
    void cropKeyShowsCropBoxes()
    {
        CanvasScene scene;
        auto *image = addImage(scene, QRectF(0, 0, 100, 80));
        image->setSelected(true);
        sendKey(scene, QEvent::KeyPress, Qt::Key_C);
        QVERIFY(scene.isCropKeyHeld());
        QVERIFY(image->isCropPreview());
        QVERIFY(!image->isCropMode());
        sendKey(scene, QEvent::KeyRelease, Qt::Key_C);
        QVERIFY(!scene.isCropKeyHeld());
        QVERIFY(!image->isCropPreview());
        sendKey(scene, QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(image->isCropMode());
        // Released between the two chord presses, so the second press is a new press and turns
        // crop mode off.
        sendKey(scene, QEvent::KeyRelease, Qt::Key_C);
        sendKey(scene, QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(!image->isCropMode());
    }

    // Draw mode hides the gizmo. Choosing a transform mode leaves draw mode, which is why
    // drawModeChanged is seen twice: once on, once off.
    void transformModeLeavesDrawMode()
    {
        CanvasScene scene;
        QSignalSpy drawMode(&scene, &CanvasScene::drawModeChanged);
        auto *image = addImage(scene, QRectF(0, 0, 100, 80));
        image->setSelected(true);
        scene.setDrawMode(true);
        QVERIFY(!scene.selectionGizmo()->isVisible());
        scene.setTransformMode(2);
        QVERIFY(!scene.isDrawMode());
        QCOMPARE(drawMode.size(), 2);
        QCOMPARE(scene.transformMode(), 2);
        QCOMPARE(scene.selectionGizmo()->mode(), 2);
        QVERIFY(scene.selectionGizmo()->isVisible());
        // For an out-of-table value such as 7, the gizmo is expected to show mode 0.
        scene.setTransformMode(7);
        QCOMPARE(scene.selectionGizmo()->mode(), 0);
    }

    // An image, a note and a group each take the flash. A null item is passed as well and has to
    // be ignored. Right after the call, the image and the group report full intensity and the note
    // reports the colour it was given.
    void flashReachesImagesNotesAndGroups()
    {
        CanvasScene scene;
        auto *image = addImage(scene, QRectF(0, 0, 10, 10));
        auto *note = new NoteItem(QStringLiteral("n"));
        auto *group = new GroupItem();
        scene.addItem(note);
        scene.addItem(group);
        for (QGraphicsItem *item : { static_cast<QGraphicsItem *>(image), static_cast<QGraphicsItem *>(note),
                 static_cast<QGraphicsItem *>(group) })
            scene.flashItem(item, Qt::cyan);
        scene.flashItem(nullptr, Qt::cyan);
        QCOMPARE(image->flashIntensity(), 1.0f);
        QCOMPARE(note->flashColor(), QColor(Qt::cyan));
        QCOMPARE(group->flashIntensity(), 1.0f);
    }

    void longPressOpensTheWheel()
    {
        CanvasScene scene;
        QGraphicsView view(&scene);
        auto *image = addImage(scene, QRectF(0, 0, 100, 80));
        image->setSelected(true);

        // The press lands on empty board at (500, 500), well away from the 100 x 80 image, so it
        // clears the selection and arms the long-press timer.
        const QPointF press(500, 500);
        sendMouse(scene, QEvent::GraphicsSceneMousePress, press);
        QVERIFY(scene.isLongPressPending());
        QVERIFY(!image->isSelected()); // the background press cleared it
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, press + QPointF(3, 4)); // 5 units: swallowed
        QVERIFY(scene.isLongPressPending());
        // QTRY waits for the timer. Once the wheel opens at the press point, the selection that
        // the press cleared is back.
        QTRY_VERIFY(scene.selectionWheel()->isVisible());
        QCOMPARE(scene.selectionWheel()->pos(), press);
        QCOMPARE(scene.selectionWheel()->hoveredSegment(), -1);
        QVERIFY(image->isSelected());

        // 40 units to the right of the wheel's centre lands on segment 2. While the wheel is open
        // the view's rubber band is switched off.
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, press + QPointF(40, 0));
        QCOMPARE(scene.selectionWheel()->hoveredSegment(), 2);
        QCOMPARE(view.dragMode(), QGraphicsView::NoDrag);
        // Releasing on a segment applies that segment's mode to the scene and the gizmo, closes
        // the wheel and gives the view its rubber band back.
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, press + QPointF(40, 0));
        QVERIFY(!scene.selectionWheel()->isVisible());
        QCOMPARE(scene.transformMode(), 2);
        QCOMPARE(scene.selectionGizmo()->mode(), 2);
        QCOMPARE(view.dragMode(), QGraphicsView::RubberBandDrag);

        // Released in the dead zone: the wheel closes, the mode stays.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, press);
        QTRY_VERIFY(scene.selectionWheel()->isVisible());
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, press);
        QVERIFY(!scene.selectionWheel()->isVisible());
        QCOMPARE(scene.transformMode(), 2);
    }

    // A move of 6 units, one more than the 5 the previous slot's wheel swallowed, cancels the
    // pending press and stops the timer, which is found by its object name.
    void movingCancelsTheLongPress()
    {
        CanvasScene scene;
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(0, 0));
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(6, 0));
        QVERIFY(!scene.isLongPressPending());
        QVERIFY(!scene.findChild<QTimer *>(QStringLiteral("longPressTimer"))->isActive());
        QVERIFY(!scene.selectionWheel()->isVisible());

        // Not on an ordinary item, and not with a modifier.
        auto *image = addImage(scene, QRectF(100, 100, 50, 50));
        // A press on the image starts no long press. The release closes that press before the next
        // one.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, image->sceneBoundingRect().center());
        QVERIFY(!scene.isLongPressPending());
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, image->sceneBoundingRect().center());
        // Shift is held, so even a press on empty board starts no long press.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(-500, -500), Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(!scene.isLongPressPending());
    }

    void clearBoardKeepsTheWheel()
    {
        // A live undo stack, so the push and the undo further down run against a scene that has
        // lost its gizmo.
        TestUndoStack stack;
        CanvasScene scene;
        QGraphicsView view(&scene);
        auto *image = addImage(scene, QRectF(0, 0, 100, 80));
        scene.registerItem(QStringLiteral("{a}"), image);
        image->setSelected(true);
        SelectionWheel *wheel = scene.selectionWheel();

        // The clear removes every item except the selection wheel, deletes the gizmo, and empties
        // both the registry and the selection order.
        scene.clearBoard();
        QVERIFY(scene.items().contains(wheel));
        QCOMPARE(scene.items().size(), 1);
        QCOMPARE(scene.selectionGizmo(), nullptr);
        QCOMPARE(scene.itemById(QStringLiteral("{a}")), nullptr);
        QVERIFY(scene.selectionOrder().isEmpty());

        // Pointer input and undo-stack changes without a gizmo.
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(10, 10));
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(10, 10));
        QTRY_VERIFY(wheel->isVisible());
        // 50 units straight up from the press point chooses segment 1.
        sendMouse(scene, QEvent::GraphicsSceneMouseMove, QPointF(10, -40));
        QCOMPARE(wheel->hoveredSegment(), 1);
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(10, -40));
        QVERIFY(!wheel->isVisible());
        QCOMPARE(scene.transformMode(), 0); // no gizmo, no mode
        auto *other = addImage(scene, QRectF(0, 0, 10, 10));
        // The push runs redo and the undo reverses it; both happen while the scene has no gizmo.
        stack.push(new MoveCommand(other, QPointF(5, 5)));
        stack.undo();

        // A second clear with the wheel open, then a new gizmo.
        sendMouse(scene, QEvent::GraphicsSceneMousePress, QPointF(10, 10));
        QTRY_VERIFY(wheel->isVisible());
        // The wheel survives the clear, so a clear while the wheel is open has to close it.
        scene.clearBoard();
        QVERIFY(!wheel->isVisible());
        // After a clear, the gizmo is recreated only when asked for.
        scene.resetSelectionGizmo();
        QVERIFY(scene.selectionGizmo());
        // The release that ends the second press arrives after the clear, when the wheel is
        // already closed.
        sendMouse(scene, QEvent::GraphicsSceneMouseRelease, QPointF(10, 10));
        // Empties the history while the scene and its items still exist.
        stack.clear();
    }

    void undoStackChangesRefitTheGizmo()
    {
        TestUndoStack stack;
        CanvasScene scene;
        auto *image = addImage(scene, QRectF(0, 0, 100, 80));
        image->setSelected(true);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        // The gizmo sits at the centre of the selection: (50, 40) for a 100 x 80 image at the
        // origin. Pushing a (30, 10) move takes it to (80, 50) and undo brings it back, with no
        // call to the scene in between.
        QCOMPARE(gizmo->pos(), QPointF(50, 40));
        stack.push(new MoveCommand(image, QPointF(30, 10)));
        QCOMPARE(gizmo->pos(), QPointF(80, 50));
        stack.undo();
        QCOMPARE(gizmo->pos(), QPointF(50, 40));
    }

    // The point is that the destruction runs clean under the sanitizers: the
    // scene's own selection tracking must not touch it while it goes.
    void destroyingASceneWithASelection()
    {
        // Made on the heap, so it can be deleted while the view and five selected items still
        // exist.
        auto *scene = new CanvasScene();
        QGraphicsView view(scene);
        QList<ImageItem *> images;
        for (int i = 0; i < 5; ++i) {
            images.append(addImage(*scene, QRectF(i * 120, 0, 100, 80)));
            images.last()->setSelected(true);
        }
        QCOMPARE(scene->selectionOrder().size(), 5);
        // Deleting the scene also destroys its selected items; the view is then expected to hold
        // no scene.
        delete scene;
        QVERIFY(view.scene() == nullptr);
    }

    // Four comments cover the placement rules: a board comment at its own position, a reply that
    // gets no bubble, a comment pinned to the registered image at an offset, and one whose target
    // id names no registered item.
    void commentBubbles()
    {
        CanvasScene scene;
        CommentManager *comments = scene.commentManager();
        QSignalSpy selected(&scene, &CanvasScene::commentSelected);
        auto *image = addImage(scene, QRectF(100, 100, 100, 80));
        image->setData(ItemIdKey, QStringLiteral("{img}"));
        // Bubbles find their item through the registry, as the board's items
        // with ids are all registered.
        scene.registerItem(QStringLiteral("{img}"), image);

        auto board = std::make_shared<Comment>();
        board->id = QStringLiteral("{t1}");
        board->targetId = QStringLiteral("BOARD");
        board->position = QPointF(300, 40);
        comments->addComment(board);
        auto reply = std::make_shared<Comment>();
        reply->id = QStringLiteral("{r1}");
        reply->parentId = board->id;
        comments->addComment(reply);
        auto pinned = std::make_shared<Comment>();
        pinned->id = QStringLiteral("{t2}");
        pinned->targetId = QStringLiteral("{img}");
        pinned->offset = QPointF(10, 20);
        // The pinned comment gets a position of its own, but its bubble is placed from the image
        // instead, as the checks below show.
        pinned->position = QPointF(-1, -1);
        comments->addComment(pinned);
        auto orphan = std::make_shared<Comment>();
        orphan->id = QStringLiteral("{t3}");
        orphan->targetId = QStringLiteral("{gone}");
        orphan->position = QPointF(7, 8);
        comments->addComment(orphan);

        // Bubbles are found by their item type and keyed by the id of the comment each one shows.
        QHash<QString, CommentBubble *> bubbles;
        for (QGraphicsItem *item : scene.items()) {
            if (item->type() == ItemType::CommentBubble)
                bubbles.insert(static_cast<CommentBubble *>(item)->commentId(), static_cast<CommentBubble *>(item));
        }
        QCOMPARE(bubbles.size(), 3); // no bubble for the reply
        QCOMPARE(bubbles.value(board->id)->pos(), QPointF(300, 40));
        // The image at (100, 100) plus the offset (10, 20) gives (110, 120).
        QCOMPARE(bubbles.value(pinned->id)->pos(), QPointF(110, 120));
        // Its target id is not registered, so the bubble falls back to the comment's stored
        // position.
        QCOMPARE(bubbles.value(orphan->id)->pos(), QPointF(7, 8));

        // Moving the image carries the bubble with it: (200, 300) + (10, 20) = (210, 320).
        image->setPos(200, 300);
        QCOMPARE(bubbles.value(pinned->id)->pos(), QPointF(210, 320));
        image->setScale(2);
        image->setRotation(10);
        // Scale and rotation leave the bubble where it was: the offset is added to the item's
        // position without being scaled or rotated.
        QCOMPARE(bubbles.value(pinned->id)->pos(), QPointF(210, 320));

        // A bubble's click is passed on as the scene's commentSelected, carrying the comment's id.
        Q_EMIT bubbles.value(board->id)->clicked(board->id);
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first().first().toString(), board->id);
    }
};

VESK_TEST_MAIN(TestCanvasScene)
#include "tst_CanvasScene.moc"
