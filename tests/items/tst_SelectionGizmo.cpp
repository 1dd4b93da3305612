// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/PaletteItem.h"
#include "items/ResizeHandle.h"
#include "items/SelectionGizmo.h"
#include "settings/SettingsManager.h"

#include <QGraphicsView>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <cstdlib>

namespace {

// Builds an image item from a pixmap of the given size, moves it to pos in scene coordinates and
// adds it to the scene, which then owns it and deletes it along with itself.
ImageItem *addImage(QGraphicsScene &scene, QSizeF size, QPointF pos = QPointF())
{
    auto *item = new ImageItem(QPixmap(size.toSize()));
    item->setPos(pos);
    scene.addItem(item);
    return item;
}

// Compares the four components with an absolute tolerance of 1e-6, so frames computed through
// rotation and scaling can be checked against exact expected rectangles despite floating-point
// rounding.
bool fuzzyRect(const QRectF &a, const QRectF &b)
{
    return qAbs(a.x() - b.x()) < 1e-6 && qAbs(a.y() - b.y()) < 1e-6 && qAbs(a.width() - b.width()) < 1e-6
        && qAbs(a.height() - b.height()) < 1e-6;
}

// Collects, in ascending order, the indices from 0 to 9 whose handle is visible, so a whole mode's
// handle set can be compared with one list such as 0 to 7.
QList<int> visibleHandles(const SelectionGizmo *gizmo)
{
    QList<int> visible;
    for (int i = 0; i < 10; ++i) {
        if (gizmo->handle(i)->isVisible())
            visible.append(i);
    }
    return visible;
}

// Paints only the gizmo (its items hidden) into an image of the scene area.
QImage renderGizmo(QGraphicsScene &scene, const QRectF &area)
{
    // One pixel per scene unit over the given area, starting fully transparent so that any pixel
    // with non-zero alpha was painted by the scene.
    QImage image(area.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Maps the scene area onto the whole image: with the area (-100, -100, 300, 300), scene point
    // (0, 0) lands on pixel (100, 100), which is why later checks add 100 to scene coordinates.
    scene.render(&painter, QRectF(QPointF(0, 0), area.size()), area);
    return image;
}

} // namespace

class TestSelectionGizmo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fitsOneTurnedScaledImage()
    {
        CanvasScene scene;
        auto *image = addImage(scene, QSizeF(300, 200), QPointF(1000, 500));
        image->setScale(2);
        image->setRotation(30);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        QVERIFY(gizmo->setItems({ image }));
        QVERIFY(gizmo->isVisible());
        QCOMPARE(gizmo->rotation(), 30.0);
        // The frame is in the gizmo's own coordinates: the 300 x 200 picture scaled by 2 gives 600
        // x 400 centred on the origin, with no margin for a single item, and the 30° turn is
        // carried by the gizmo's rotation instead of widening the frame.
        QVERIFY(fuzzyRect(gizmo->frameRect(), QRectF(-300, -200, 600, 400)));
        // The picture's centre, half of 300 x 200 in item coordinates, is taken through the item's
        // scale and rotation to the scene point that the gizmo's origin must match.
        const QPointF centre = image->mapToScene(QPointF(150, 100));
        QVERIFY(QLineF(gizmo->pos(), centre).length() < 1e-6);
        // The test expects null entries and the gizmo itself to be dropped, so this list amounts
        // to the current set and setItems reports no change by returning false.
        QVERIFY(!gizmo->setItems({ image, nullptr, gizmo })); // same set: unchanged
    }

    void mirroredItemKeepsUnitScale()
    {
        CanvasScene scene;
        auto *image = addImage(scene, QSizeF(100, 50));
        // The item is mirrored horizontally through its transform; the gizmo is expected to read
        // this as a 180° turn and keep a positive 100 x 50 frame at unit scale.
        image->setTransform(QTransform::fromScale(-1, 1));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ image });
        QCOMPARE(gizmo->rotation(), 180.0);
        QVERIFY(fuzzyRect(gizmo->frameRect(), QRectF(-50, -25, 100, 50)));
    }

    void severalItemsKeepATurnedFrameUntilTheSetChanges()
    {
        CanvasScene scene;
        auto *a = addImage(scene, QSizeF(100, 100), QPointF(0, 0));
        auto *b = addImage(scene, QSizeF(100, 100), QPointF(300, 200));
        auto *c = addImage(scene, QSizeF(10, 10), QPointF(-50, -50));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ a, b });
        QCOMPARE(gizmo->rotation(), 0.0);
        // Bounding rectangles with their margins: (-2, -2) to (402, 302).
        QVERIFY(fuzzyRect(gizmo->frameRect(), QRectF(-202, -152, 404, 304)));
        // The centre (200, 150) is the midpoint of (-2, -2) and (402, 302), and the frame is
        // stored relative to it as ±202 by ±152.
        QCOMPARE(gizmo->pos(), QPointF(200, 150));

        gizmo->setRotation(45); // as after a rotate drag
        // With the same item set, the frame is refitted under the 45° turn; the axis-aligned box
        // seen at 45° spans more than its width, so the frame must grow beyond 404.
        gizmo->updateGeometry(false);
        QCOMPARE(gizmo->rotation(), 45.0);
        QVERIFY(gizmo->frameRect().width() > 404);
        // Changing the set returns true and drops the drag rotation back to 0.
        QVERIFY(gizmo->setItems({ a, c }));
        QCOMPARE(gizmo->rotation(), 0.0);
    }

    void deadItemsAreSkipped()
    {
        CanvasScene scene;
        auto *a = addImage(scene, QSizeF(100, 60));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems({ a });
        const QRectF before = gizmo->frameRect();
        // After deletion the gizmo is expected to keep a null entry in items() and to leave the
        // frame where it was.
        delete a;
        gizmo->updateGeometry(false);
        QCOMPARE(gizmo->frameRect(), before);
        QCOMPARE(gizmo->items(), (QList<QGraphicsObject *> { nullptr }));
        gizmo->update();

        // Only the frame is drawn: the gizmo's colour (at some coverage) along
        // the edges of the (0, 0, 100, 60) scene rectangle, neither the dead
        // item's picture inside it nor the white sweep of its outline.
        const QImage image = renderGizmo(scene, QRectF(-100, -100, 300, 300));
        const QColor frameColour = SettingsManager::instance()->gizmoColor();
        // The scene rectangle (0, 0, 100, 60), shifted by the 100-pixel offset of the rendered
        // area.
        const QRect frame(100, 100, 100, 60);
        int painted = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb pixel = image.pixel(x, y);
                if (qAlpha(pixel) == 0)
                    continue;
                ++painted;
                // Pixels are stored premultiplied; unpremultiplying recovers the straight colour,
                // so partly covered antialiased edge pixels can still be compared with the gizmo
                // colour.
                const QColor straight = QColor::fromRgba(qUnpremultiply(pixel));
                // A band 2 pixels wide on either side of each frame edge; anything painted outside
                // it, or inside the rectangle, fails.
                const bool onEdge
                    = frame.adjusted(-2, -2, 2, 2).contains(x, y) && !frame.adjusted(2, 2, -2, -2).contains(x, y);
                // A tolerance of 3 per channel absorbs the rounding that unpremultiplying
                // introduces at low alpha.
                const bool frameHue = std::abs(straight.red() - frameColour.red()) <= 3
                    && std::abs(straight.green() - frameColour.green()) <= 3
                    && std::abs(straight.blue() - frameColour.blue()) <= 3;
                QVERIFY2(onEdge && frameHue,
                    qPrintable(QStringLiteral("%1 at %2,%3").arg(straight.name(QColor::HexArgb)).arg(x).arg(y)));
            }
        }
        // The whole outline, one pixel wide.
        QVERIFY2(painted >= 2 * (100 + 60) - 4, qPrintable(QString::number(painted)));
    }

    void handlesPerMode_data()
    {
        // Columns: a space-separated list of item kinds, the scene's transform mode and the handle
        // indices expected to be visible.
        QTest::addColumn<QString>("items");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("visible");
        const QList<int> scale { 0, 1, 2, 3, 4, 5, 6, 7 };
        // In modes 0 and 1 a single image shows only handle 9, in mode 2 the eight scale handles 0
        // to 7, and in mode 3 only the rotate handle 8.
        QTest::newRow("one image, select") << "image" << 0 << QList<int> { 9 };
        QTest::newRow("one image, move") << "image" << 1 << QList<int> { 9 };
        QTest::newRow("one image, scale") << "image" << 2 << scale;
        QTest::newRow("one image, rotate") << "image" << 3 << QList<int> { 8 };
        // A note shows no handle in select mode, and two images show none in move mode while scale
        // mode still shows all eight.
        QTest::newRow("one note, select") << "note" << 0 << QList<int> {};
        QTest::newRow("two images, move") << "image image" << 1 << QList<int> {};
        QTest::newRow("two images, scale") << "image image" << 2 << scale;
    }

    void handlesPerMode()
    {
        QFETCH(QString, items);
        QFETCH(int, mode);
        QFETCH(QList<int>, visible);
        CanvasScene scene;
        QList<QGraphicsItem *> selection;
        for (const QString &kind : items.split(QLatin1Char(' '))) {
            if (kind == QLatin1String("image")) {
                // Each image sits 150 units to the right of the previous one, so the 100-wide
                // pictures never overlap.
                selection.append(addImage(scene, QSizeF(100, 80), QPointF(selection.size() * 150, 0)));
            } else {
                // Any kind other than "image" becomes a note.
                auto *note = new NoteItem(QStringLiteral("note"));
                scene.addItem(note);
                selection.append(note);
            }
        }
        // The gizmo is driven here by the scene selection and setTransformMode, not by setItems,
        // so the test also covers the scene keeping its gizmo in step.
        for (QGraphicsItem *item : selection)
            item->setSelected(true);
        scene.setTransformMode(mode);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        QVERIFY(gizmo->isVisible());
        QCOMPARE(visibleHandles(gizmo), visible);
        const QRectF r = gizmo->frameRect();
        // Positions are checked in gizmo coordinates whether or not the handle is visible: corner
        // 4 at the frame's bottom-right, 8 centred 30 above the top, 9 centred 15 below the
        // bottom.
        QCOMPARE(gizmo->handle(4)->pos(), r.bottomRight());
        QCOMPARE(gizmo->handle(8)->pos(), QPointF(0, r.top() - 30));
        QCOMPARE(gizmo->handle(9)->pos(), QPointF(0, r.bottom() + 15));
    }

    void crowdedSelectionDrawsOnlyTheFrame_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("outlines");
        // The switch from drawing item outlines and the rotate handle's line to drawing only the
        // frame falls between 50 and 51 items.
        QTest::newRow("50 items") << 50 << true;
        QTest::newRow("51 items") << 51 << false;
    }

    void crowdedSelectionDrawsOnlyTheFrame()
    {
        QFETCH(int, count);
        QFETCH(bool, outlines);
        CanvasScene scene;
        QList<QGraphicsItem *> items;
        // A row of 40 x 40 pictures, 60 apart; hidden, so only the gizmo paints.
        for (int i = 0; i < count; ++i) {
            auto *item = addImage(scene, QSizeF(40, 40), QPointF(i * 60, 0));
            item->hide();
            items.append(item);
        }
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems(items);
        // Mode 3 is set directly on the gizmo so the rotate handle and its joining line would be
        // drawn, then the gizmo is shown explicitly because setItems and setMode are called
        // without going through the scene.
        gizmo->setMode(3);
        gizmo->show();
        const QImage image = renderGizmo(scene, QRectF(-100, -100, 3300, 300));
        // The left edge of the second picture (x 60) lies inside the frame.
        QCOMPARE(qAlpha(image.pixel(100 + 60, 100 + 20)) > 0, outlines);
        // The frame's left edge is drawn either way.
        QVERIFY(qAlpha(image.pixel(100 - 2, 100 + 20)) > 0);
        // The rotate handle's joining line, 15 units above the frame's top edge.
        const int middle = qRound(gizmo->pos().x()) + 100;
        // The frame's top edge lies at scene y -2 because of the margin, so the line is sampled on
        // pixel row 83; for 50 items the frame spans -2 to 2982, giving a middle of 1490, pixel
        // column 1590.
        QCOMPARE(qAlpha(image.pixel(middle, 100 - 2 - 15)) > 0, outlines);
    }

    void linesStayThinOnATurnedOrMirroredPainter_data()
    {
        QTest::addColumn<qreal>("rotation");
        QTest::addColumn<qreal>("mirror");
        QTest::newRow("upright") << 0.0 << 1.0;
        QTest::newRow("turned by 90") << 90.0 << 1.0;
        QTest::newRow("turned by 180") << 180.0 << 1.0;
        QTest::newRow("mirrored") << 0.0 << -1.0;
    }

    void linesStayThinOnATurnedOrMirroredPainter()
    {
        // 51 framed items: only the frame is drawn, 0.6 device pixels wide
        // whatever the painter's rotation or mirroring at zoom 8.
        QFETCH(qreal, rotation);
        QFETCH(qreal, mirror);
        CanvasScene scene;
        QList<QGraphicsItem *> items;
        for (int i = 0; i < 51; ++i)
            items.append(addImage(scene, QSizeF(40, 40)));
        SelectionGizmo *gizmo = scene.selectionGizmo();
        gizmo->setItems(items);
        // All 51 pictures overlap at the origin: their union (0, 0, 40, 40) plus the 2-unit margin
        // is 44 wide, centred at (20, 20), hence (-22, -22, 44, 44).
        QCOMPARE(gizmo->frameRect(), QRectF(-22, -22, 44, 44));

        QImage image(500, 500, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QTransform transform;
            // The painter puts the gizmo's origin at pixel (250, 250) and zooms by 8, with a
            // negative x scale for the mirrored row, so the frame edges at ±22 fall 176 pixels
            // from the centre.
            transform.translate(250, 250);
            transform.rotate(rotation);
            transform.scale(8 * mirror, 8);
            painter.setWorldTransform(transform);
            QStyleOptionGraphicsItem option;
            // Paint is called directly, with a default style option and no widget, so the
            // painter's own transform is the only zoom the gizmo can see.
            gizmo->paint(&painter, &option, nullptr);
        }
        int painted = 0;
        // The middle row crosses two frame edges: the left and right ones when upright or
        // mirrored, the top and bottom ones when turned by 90.
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, 250)) > 0 ? 1 : 0;
        // Two edges crossed, about one pixel each.
        QVERIFY2(painted >= 2 && painted <= 4, qPrintable(QString::number(painted)));
    }

    void handleHitsThroughAView_data()
    {
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("hit");
        // At every zoom, 0 and 40 screen pixels from the handle count as a hit and 80 do not, so
        // the hit distance is expected in view pixels regardless of zoom.
        for (qreal zoom : { 0.5, 1.0, 4.0 }) {
            const QByteArray name = QByteArray::number(zoom);
            QTest::newRow(name + ", on the dot") << zoom << 0 << true;
            QTest::newRow(name + ", 40 px out") << zoom << 40 << true;
            QTest::newRow(name + ", 80 px out") << zoom << 80 << false;
        }
    }

    void handleHitsThroughAView()
    {
        QFETCH(qreal, zoom);
        QFETCH(int, pixels);
        QFETCH(bool, hit);
        CanvasScene scene;
        QGraphicsView view(&scene);
        view.resize(1000, 800);
        view.setTransform(QTransform::fromScale(zoom, zoom));
        view.show();
        // Waiting for exposure gives the view real geometry, so the viewport transform and the
        // simulated mouse events match what is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *image = addImage(scene, QSizeF(400, 300));
        image->setSelected(true);
        // Mode 2 is scale mode, in which corner handle 4 is visible.
        scene.setTransformMode(2);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        QVERIFY(gizmo->isVisible());
        view.centerOn(gizmo->handle(4));
        QApplication::processEvents();

        // Straight out of the bottom-right corner handle, away from the frame.
        const QPoint onHandle = view.mapFromScene(gizmo->handle(4)->scenePos());
        // The offset runs diagonally down and right for the given length, about pixels/√2 on each
        // axis: 40 gives 28 pixels each way after QPoint rounds, about 39.6 pixels in all.
        const QPoint press = onHandle + QPoint(pixels, pixels) * M_SQRT1_2;
        const QPointF scenePress = view.mapToScene(press);
        // handleAt receives the scene point together with the viewport transform, which lets it
        // measure distances in device pixels; -1 means no handle.
        QCOMPARE(gizmo->handleAt(scenePress, view.viewportTransform()), hit ? 4 : -1);

        // The real press through the view must agree with handleAt: either the handle takes it, or
        // the gizmo starts its own drag.
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, press);
        if (hit) {
            // The handle took the press itself: no gizmo-wide drag.
            QCOMPARE(gizmo->activeHandle(), 4);
            QVERIFY(!gizmo->isDragging());
        } else {
            // Off the handles a press in scale mode drags the gizmo by direction.
            QVERIFY(gizmo->isDragging());
        }
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, press);
        // Releasing must end any drag in both cases.
        QVERIFY(!gizmo->isDragging());
    }

    // A selected image only a few dozen pixels wide on screen: the palette
    // handle sits a pixel under it, and a press in the picture still drags
    // the picture; the handle answers only on its own pill.
    void pressInASmallImageDragsIt_data()
    {
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<int>("mode");
        for (const qreal zoom : { 0.05, 1.0 }) {
            for (const int mode : { 0, 1 })
                QTest::addRow("zoom %g, mode %d", zoom, mode) << zoom << mode;
        }
    }

    void pressInASmallImageDragsIt()
    {
        QFETCH(qreal, zoom);
        QFETCH(int, mode);
        // A single drag is later expected to leave exactly one entry in this stack.
        TestUndoStack stack;
        CanvasScene scene;
        QGraphicsView view(&scene);
        view.resize(1000, 800);
        view.setTransform(QTransform::fromScale(zoom, zoom));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *image = addImage(scene, QSizeF(1200, 900));
        image->setSelected(true);
        scene.setTransformMode(mode);
        SelectionGizmo *gizmo = scene.selectionGizmo();
        // In modes 0 and 1 a single image shows the pill handle 9, just below the frame.
        QVERIFY(gizmo->handle(9)->isVisible());
        view.centerOn(image);
        QApplication::processEvents();

        // The press lands 200 scene units below the picture's centre, still 250 units above its
        // bottom edge; at zoom 0.05 that is only 12.5 pixels, right next to the pill.
        const QPoint middle = view.mapFromScene(image->sceneBoundingRect().center() + QPointF(0, 200));
        QCOMPARE(gizmo->handleAt(view.mapToScene(middle), view.viewportTransform()), -1);
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, middle);
        QTest::mouseMove(view.viewport(), middle + QPoint(15, 10));
        QTest::mouseMove(view.viewport(), middle + QPoint(30, 20));
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, middle + QPoint(30, 20));
        // The expected move is the 30 x 20 pixel drag converted to scene units, (600, 400) at zoom
        // 0.05; the 1.5-pixel tolerance is likewise converted through the zoom.
        const QPointF moved = view.mapToScene(middle + QPoint(30, 20)) - view.mapToScene(middle);
        QVERIFY2(QLineF(image->pos(), moved).length() < 1.5 / zoom,
            qPrintable(QStringLiteral("%1,%2").arg(image->pos().x()).arg(image->pos().y())));
        // The drag must move the picture without adding any child item to it.
        QCOMPARE(image->childItems().size(), 0);
        QCOMPARE(stack.count(), 1);

        // The pill itself still takes a press; a few pixels beside it does not.
        const QPoint pill = view.mapFromScene(gizmo->handle(9)->scenePos());
        QCOMPARE(gizmo->handleAt(view.mapToScene(pill), view.viewportTransform()), 9);
        // A point 12 pixels straight below the pill's centre must already miss it, so the pill's
        // hit area is smaller than that.
        QCOMPARE(gizmo->handleAt(view.mapToScene(pill + QPoint(0, 12)), view.viewportTransform()), -1);
        QTest::mousePress(view.viewport(), Qt::LeftButton, Qt::NoModifier, pill);
        QCOMPARE(gizmo->activeHandle(), 9);
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, Qt::NoModifier, pill);
    }
};

VESK_TEST_MAIN(TestSelectionGizmo)
#include "tst_SelectionGizmo.moc"
