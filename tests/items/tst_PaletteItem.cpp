// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/ImageItem.h"
#include "items/PaletteItem.h"
#include "settings/SettingsManager.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QToolTip>

#include <memory>

namespace {

// A source of an exact size (its bounding rectangle is its rectangle), which
// takes every press that reaches it.
class Box : public QGraphicsObject
{
public:
    // The parent is optional so a Box can stand alone as a palette source or sit inside another
    // Box as a plain sibling of a palette.
    explicit Box(const QRectF &rect, QGraphicsItem *parent = nullptr)
        : QGraphicsObject(parent)
        , m_rect(rect)
    {
    }
    // The bounding rectangle is exactly the given one, so the palette under it lays out for that
    // width: a Box of (0, 0, 100, 80) gives the palette 100 units to fill.
    QRectF boundingRect() const override { return m_rect; }
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *) override
    {
        // Opaque dark grey, so a rendered scene shows full alpha wherever a Box is drawn.
        painter->fillRect(m_rect, Qt::darkGray);
    }
    // Counts presses delivered here; a catcher that should take a missed press expects 1, and 0
    // when a swatch took it.
    int presses = 0;
    // Exposes the protected QObject::receivers() so a test can count connections per signal; the
    // argument must be a SIGNAL() string.
    int receiverCount(const char *signal) const { return receivers(signal); }

protected:
    // Accepting the press makes this Box the scene's mouse grabber, which is what pressAt reports.
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override
    {
        ++presses;
        event->accept();
    }

private:
    // Fixed at construction; both hit testing and the palette's layout width follow it.
    QRectF m_rect;
};

// Gives n distinct, repeatable colours: the hue steps by 37 degrees modulo 360 and the value
// cycles through 100 to 249, e.g. i = 0 gives hue 0, value 100 and i = 1 gives hue 37, value 113.
QList<QColor> colours(int n)
{
    QList<QColor> list;
    for (int i = 0; i < n; ++i)
        list.append(QColor::fromHsv((i * 37) % 360, 200, 100 + (i * 13) % 150));
    return list;
}

// Sends a left press to the scene at a scene position, as a view would, and
// returns the item that took it (null when none did).
QGraphicsItem *pressAt(QGraphicsScene &scene, const QPointF &scenePos)
{
    // Built by hand with the scene position the scene uses to find items and the button-down
    // position for the left button.
    QGraphicsSceneMouseEvent press(QEvent::GraphicsSceneMousePress);
    press.setScenePos(scenePos);
    press.setScreenPos(QPoint(100, 100));
    press.setButton(Qt::LeftButton);
    press.setButtons(Qt::LeftButton);
    press.setButtonDownScenePos(Qt::LeftButton, scenePos);
    // sendEvent delivers at once, so the grabber can be read right after.
    QCoreApplication::sendEvent(&scene, &press);
    // Read before the release, because the release ends the grab and the grabber would then be
    // null.
    QGraphicsItem *grabber = scene.mouseGrabberItem();
    QGraphicsSceneMouseEvent release(QEvent::GraphicsSceneMouseRelease);
    release.setScenePos(scenePos);
    release.setButton(Qt::LeftButton);
    // Completes the click so the next pressAt starts with no item holding the mouse.
    QCoreApplication::sendEvent(&scene, &release);
    return grabber;
}

// Mapped points come from floating-point transforms, so equality is taken within 1e-6.
bool samePoint(const QPointF &a, const QPointF &b) { return QLineF(a, b).length() < 1e-6; }

// Where a palette point lands on the scene, checked at three points so that
// rotation and scale count too.
bool samePlacement(const QGraphicsItem *item, const QList<QPointF> &expected)
{
    // The origin alone shows only translation; two more points 30 units along x and along y also
    // expose rotation and scale.
    const QPointF probes[] = { { 0, 0 }, { 30, 0 }, { 0, 30 } };
    for (int i = 0; i < 3; ++i) {
        if (!samePoint(item->mapToScene(probes[i]), expected.at(i)))
            return false;
    }
    return true;
}

// Captures the same three points, to compare after the palette changes parent.
QList<QPointF> placementOf(const QGraphicsItem *item)
{
    return { item->mapToScene(0, 0), item->mapToScene(30, 0), item->mapToScene(0, 30) };
}

} // namespace

class TestPaletteItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The setting lives in a shared singleton that several tests switch off, so each test starts
    // linked.
    void init() { SettingsManager::instance()->setLinkPaletteOpacity(true); }
    // Leaves the shared setting linked once all tests have run.
    void cleanupTestCase() { SettingsManager::instance()->setLinkPaletteOpacity(true); }

    void typeNumber()
    {
        // A null source is accepted.
        PaletteItem palette(nullptr, colours(2));
        QCOMPARE(palette.type(), QGraphicsItem::UserType + 15);
        QCOMPARE(palette.zValue(), 10.0);
        QVERIFY(!(palette.flags() & QGraphicsItem::ItemIsSelectable));
        QVERIFY(!(palette.flags() & QGraphicsItem::ItemIsMovable));
    }

    // Source width -1: no source; otherwise a source of that width, in a
    // scene or not. The swatch checked is the one that starts the second
    // column, or the second row for a single column.
    void layout_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<qreal>("sourceWidth");
        QTest::addColumn<bool>("inScene");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<int>("probe");
        QTest::addColumn<QRectF>("probeRect");

        // Widths are swatches plus the gaps between them: 4 × 40 + 3 × 8 = 184, and swatch 1
        // starts at 40 + 8 = 48.
        QTest::newRow("4 colours: 40 with 8")
            << 4 << -1.0 << false << QRectF(0, 0, 184, 40) << 1 << QRectF(48, 0, 40, 40);
        QTest::newRow("5 colours: 32 with 8")
            << 5 << -1.0 << false << QRectF(0, 0, 192, 32) << 1 << QRectF(40, 0, 32, 32);
        // 5 columns give 5 × 32 + 4 × 8 = 192; 24 colours fill ceil(24 / 5) = 5 rows, also 192
        // high, and swatch 5 opens the second row at y = 40.
        QTest::newRow("24 colours, 5 columns")
            << 24 << -1.0 << false << QRectF(0, 0, 192, 192) << 5 << QRectF(0, 40, 32, 32);
        // 7 columns of 24 with gaps of 4 span 168 + 24 = 192; 25 colours need 4 rows, 4 × 24 + 3 ×
        // 4 = 108, and swatch 7 starts row two at y = 28.
        QTest::newRow("25 colours: 24 with 4")
            << 25 << -1.0 << false << QRectF(0, 0, 192, 108) << 7 << QRectF(0, 28, 24, 24);
        QTest::newRow("8 under 500: one row")
            << 8 << 500.0 << true << QRectF(0, 0, 312, 32) << 7 << QRectF(280, 0, 32, 32);
        // Two columns are 2 × 32 + 8 = 72 wide; 8 colours then need 4 rows, 4 × 32 + 3 × 8 = 152.
        QTest::newRow("8 under 100: 2 columns")
            << 8 << 100.0 << true << QRectF(0, 0, 72, 152) << 2 << QRectF(0, 40, 32, 32);
        // Outside a scene the 100-wide source does not narrow the strip: 5 columns and 2 rows, 192
        // × 72.
        QTest::newRow("8 under 100 outside a scene")
            << 8 << 100.0 << false << QRectF(0, 0, 192, 72) << 5 << QRectF(0, 40, 32, 32);
        // One column of 40-unit swatches: 3 × 40 + 2 × 8 = 136 high.
        QTest::newRow("source narrower than the margin")
            << 3 << 10.0 << true << QRectF(0, 0, 40, 136) << 1 << QRectF(0, 48, 40, 40);
        QTest::newRow("no colours") << 0 << 500.0 << true << QRectF() << 0 << QRectF();
    }

    void layout()
    {
        QFETCH(int, count);
        QFETCH(qreal, sourceWidth);
        QFETCH(bool, inScene);
        QFETCH(QRectF, bounds);
        QFETCH(int, probe);
        QFETCH(QRectF, probeRect);

        // Declared first so it is destroyed last, after the unique_ptrs below.
        QGraphicsScene scene;
        std::unique_ptr<Box> source;
        if (sourceWidth >= 0)
            source = std::make_unique<Box>(QRectF(0, 0, sourceWidth, 80));
        // With a source the palette is its child and is deleted with it; without one, ownPalette
        // deletes it.
        auto *palette = new PaletteItem(source.get(), colours(count), source.get());
        std::unique_ptr<PaletteItem> ownPalette(source ? nullptr : palette);
        // After release the scene owns the source and, through it, the palette.
        if (inScene)
            scene.addItem(source.release());

        QCOMPARE(palette->boundingRect(), bounds);
        QCOMPARE(palette->swatchRect(probe), probeRect);
        // The last swatch ends on the strip's bottom edge, so no gap trails the final row.
        if (count > 0)
            QCOMPARE(palette->swatchRect(count - 1).bottom(), bounds.bottom());
    }

    // The 8-colour palette under a 100-wide source: 2 columns of 32 with
    // gaps of 8. The last colour is (171, 205, 239). Points on the strip's
    // outer edge are only looked up: whether a press there reaches the
    // palette at all is the scene's call.
    void clickOnSwatchOrGap_data()
    {
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("press");

        QTest::newRow("top-left corner") << QPointF(0, 0) << 0 << false;
        QTest::newRow("inside the first") << QPointF(3, 3) << 0 << true;
        // (32, 32) still counts as the first swatch, so a swatch includes its far edges.
        QTest::newRow("bottom-right edge") << QPointF(32, 32) << 0 << true;
        // x = 36 lies in the gap 32–40 between the two columns.
        QTest::newRow("gap between columns") << QPointF(36, 10) << -1 << true;
        QTest::newRow("left edge of the second") << QPointF(40, 10) << 1 << true;
        QTest::newRow("gap between rows") << QPointF(10, 36) << -1 << true;
        QTest::newRow("crossing of gaps") << QPointF(36, 36) << -1 << true;
        // The second column spans 40–72 and the fourth row 120–152, which is where swatch 7 sits.
        QTest::newRow("last swatch") << QPointF(60, 140) << 7 << true;
        QTest::newRow("right of the strip") << QPointF(80, 5) << -1 << true;
        QTest::newRow("left of the strip") << QPointF(-1, 5) << -1 << true;
        // 153 lies below the strip's bottom at 152.
        QTest::newRow("below the strip") << QPointF(10, 153) << -1 << true;
    }

    void clickOnSwatchOrGap()
    {
        QFETCH(QPointF, point);
        QFETCH(int, index);
        QFETCH(bool, press);

        QGraphicsScene scene;
        // A huge Box behind everything (z −1) takes any press the palette lets through, so a miss
        // shows up as the catcher grabbing rather than as null.
        auto *catcher = new Box(QRectF(-2000, -2000, 4000, 4000));
        catcher->setZValue(-1);
        scene.addItem(catcher);
        auto *source = new Box(QRectF(0, 0, 100, 100));
        source->setPos(300, 200);
        // Rotation and scale make mapToScene go through a real transform, while the source's 100
        // local units still give 2 columns.
        source->setRotation(90);
        source->setScale(1.5);
        scene.addItem(source);
        QList<QColor> list = colours(7);
        list.append(QColor(171, 205, 239));
        auto *palette = new PaletteItem(source, list, source);
        palette->setPos(0, 120);

        QCOMPARE(palette->swatchAt(point), index);
        if (!press)
            return;

        // Seeded so that a missed press can be seen to leave the clipboard alone.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QSignalSpy clicked(palette, &PaletteItem::colorClicked);
        QGraphicsItem *taker = pressAt(scene, palette->mapToScene(point));
        if (index < 0) {
            QCOMPARE(taker, catcher);
            QCOMPARE(catcher->presses, 1);
            QCOMPARE(clicked.count(), 0);
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        } else {
            QCOMPARE(taker, palette);
            QCOMPARE(catcher->presses, 0);
            QCOMPARE(clicked.count(), 1);
            // The signal's first argument carries the clicked colour.
            QCOMPARE(clicked.first().first().value<QColor>(), list.at(index));
            const QString name = list.at(index).name().toUpper();
            QCOMPARE(QGuiApplication::clipboard()->text(), name);
            // QColor::name() yields lower-case hex; this colour checks the upper-casing on
            // letters.
            if (index == 7)
                QCOMPARE(name, QStringLiteral("#ABCDEF"));
            // The tooltip text may only appear once events are processed, so QTRY_COMPARE polls
            // until it matches or times out.
            QTRY_COMPARE(QToolTip::text(), QStringLiteral("Copied: ") + name);
        }
    }

    // An empty palette is hit nowhere: the press passes on.
    void emptyPaletteLetsPressesPass()
    {
        QGraphicsScene scene;
        auto *catcher = new Box(QRectF(-100, -100, 400, 400));
        catcher->setZValue(-1);
        scene.addItem(catcher);
        auto *source = new Box(QRectF(0, 0, 100, 100));
        scene.addItem(source);
        auto *palette = new PaletteItem(source, {}, source);
        palette->setPos(0, 110);
        QSignalSpy clicked(palette, &PaletteItem::colorClicked);
        // (5, 5) would be inside a first swatch, yet with no colours the catcher takes the press.
        QCOMPARE(pressAt(scene, palette->mapToScene(5, 5)), catcher);
        QCOMPARE(clicked.count(), 0);
    }

    void opacityLinkFollowsTheSetting()
    {
        QGraphicsScene scene;
        auto *source = new Box(QRectF(0, 0, 200, 100));
        source->setPos(100, 50);
        source->setRotation(30);
        source->setScale(1.5);
        source->setOpacity(0.5);
        scene.addItem(source);
        auto *palette = new PaletteItem(source, colours(4), source);
        palette->setPos(10, 115);

        // Linked: a child, dimmed with its source, also after an opacity change.
        source->setOpacity(0.4);
        QCOMPARE(palette->parentItem(), source);
        // 0.4 comes from the source's opacity times the palette's own 1.0.
        QCOMPARE(palette->effectiveOpacity(), 0.4);

        // Unlinked: top-level at the same place, at full opacity.
        const QList<QPointF> before = placementOf(palette);
        SettingsManager::instance()->setLinkPaletteOpacity(false);
        QCOMPARE(palette->parentItem(), nullptr);
        QCOMPARE(palette->scene(), &scene);
        QCOMPARE(palette->sourceItem(), source);
        // offset() keeps the position in the source's coordinates after the palette has left it.
        QCOMPARE(palette->offset(), QPointF(10, 115));
        QVERIFY(samePlacement(palette, before));
        QCOMPARE(palette->effectiveOpacity(), 1.0);

        // It follows the source's moves, turns and scaling.
        source->setPos(-40, 260);
        source->setRotation(-75);
        source->setScale(0.5);
        // The expected points are the offset and the two probes mapped through the source, so the
        // top-level palette copies the source's rotation and scale.
        QVERIFY(samePlacement(
            palette, { source->mapToScene(10, 115), source->mapToScene(40, 115), source->mapToScene(10, 145) }));

        // An opacity change of the source keeps it top-level and opaque.
        palette->setOpacity(0.3);
        source->setOpacity(0.8);
        QCOMPARE(palette->parentItem(), nullptr);
        QCOMPARE(palette->opacity(), 1.0);

        // Linked again: a child at its offset, unturned and unscaled.
        SettingsManager::instance()->setLinkPaletteOpacity(true);
        QCOMPARE(palette->parentItem(), source);
        QCOMPARE(palette->pos(), QPointF(10, 115));
        QCOMPARE(palette->rotation(), 0.0);
        QCOMPARE(palette->scale(), 1.0);
        QCOMPARE(palette->opacity(), 1.0);
        // 0.8 is the source's opacity times the palette's restored 1.0.
        QCOMPARE(palette->effectiveOpacity(), 0.8);
    }

    // A palette that enters a scene along with its source leaves it while Qt
    // is still adding the source's children: the siblings after it must all
    // arrive.
    void enteringASceneWithItsSourceUnlinked()
    {
        SettingsManager::instance()->setLinkPaletteOpacity(false);
        QGraphicsScene scene;
        auto *source = new Box(QRectF(0, 0, 200, 100));
        source->setPos(20, 30);
        source->setOpacity(0.5);
        auto *palette = new PaletteItem(source, colours(3), source);
        palette->setPos(5, 110);
        auto *sibling = new Box(QRectF(0, 0, 10, 10), source);
        // Higher z values than the palette's 10 put both siblings after it in the source's child
        // order, so they are added after it leaves.
        sibling->setZValue(20);
        auto *last = new Box(QRectF(0, 0, 10, 10), source);
        last->setZValue(30);
        // The palette is the first child, so it leaves at the very start of Qt adding the
        // children.
        QCOMPARE(source->childItems().first(), palette);
        const QList<QPointF> before = placementOf(palette);

        scene.addItem(source);
        QCOMPARE(palette->parentItem(), nullptr);
        QCOMPARE(palette->scene(), &scene);
        for (Box *child : { sibling, last }) {
            QCOMPARE(child->scene(), &scene);
            QVERIFY(scene.items().contains(child));
        }
        QVERIFY(samePlacement(palette, before));
        QCOMPARE(palette->effectiveOpacity(), 1.0);

        // A palette that enters alone, top-level, decides at once.
        SettingsManager::instance()->setLinkPaletteOpacity(true);
        QCOMPARE(palette->parentItem(), source);
        // Removed and made top-level so that it enters the scene alone, with no source being added
        // alongside it.
        scene.removeItem(palette);
        palette->setParentItem(nullptr);
        QCOMPARE(palette->scene(), nullptr);
        scene.addItem(palette);
        // Entering alone with the link on reparents it at once, back at its stored offset.
        QCOMPARE(palette->parentItem(), source);
        QCOMPARE(palette->pos(), QPointF(5, 110));
    }

    // Taking a new parent makes it the source, connected once.
    void adoptedByAnotherParent()
    {
        QGraphicsScene scene;
        auto *first = new Box(QRectF(0, 0, 100, 100));
        auto *second = new Box(QRectF(0, 0, 300, 100));
        second->setPos(500, 0);
        scene.addItem(first);
        scene.addItem(second);
        auto *palette = new PaletteItem(first, colours(8), first);
        palette->setPos(0, 110);
        palette->setParentItem(second);
        // The new parent replaces the source passed to the constructor.
        QCOMPARE(palette->sourceItem(), second);
        QCOMPARE(palette->offset(), palette->pos());
        // 7 columns under 300 units.
        QCOMPARE(palette->boundingRect().width(), 7 * 32 + 6 * 8.0);

        palette->setParentItem(first);
        // After switching sources twice, each of the five signals on either box has exactly one
        // receiver.
        palette->setParentItem(second);
        for (const Box *source : { first, second }) {
            for (const char *signal : { SIGNAL(opacityChanged()), SIGNAL(xChanged()), SIGNAL(yChanged()),
                     SIGNAL(rotationChanged()), SIGNAL(scaleChanged()) })
                QCOMPARE(source->receiverCount(signal), 1);
        }
        SettingsManager::instance()->setLinkPaletteOpacity(false);
        QCOMPARE(palette->parentItem(), nullptr);
        second->setX(600);
        QVERIFY(samePoint(palette->scenePos(), second->mapToScene(palette->offset())));
        // The palette follows the moved source: x = 600 + 0 and y = 0 + 110.
        QCOMPARE(palette->scenePos(), QPointF(600, 110));
    }

    void deletedSourceLeavesAPaletteWithoutSource()
    {
        QGraphicsScene scene;
        auto *source = new Box(QRectF(0, 0, 100, 100));
        source->setPos(-300, -300);
        scene.addItem(source);
        auto *palette = new PaletteItem(source, colours(8), source);
        palette->setPos(0, 110);
        SettingsManager::instance()->setLinkPaletteOpacity(false);
        QCOMPARE(palette->parentItem(), nullptr);
        // The 100-wide source gives the 2 × 4 layout, 72 × 152.
        QCOMPARE(palette->boundingRect(), QRectF(0, 0, 72, 152));
        const QPointF placed = palette->scenePos();
        // Renders a 200 × 200 patch starting at the palette's scene position, so pixel (10, 10)
        // falls inside the first swatch (0–32).
        const auto render = [&]() {
            QImage canvas(200, 200, QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            scene.render(&painter, QRectF(0, 0, 200, 200), QRectF(placed, QSizeF(200, 200)));
            return canvas;
        };
        QVERIFY(qAlpha(render().pixel(10, 10)) == 255);

        // The palette is top-level here, so it outlives the source it was unlinked from.
        delete source;
        QCOMPARE(palette->scene(), &scene);
        QCOMPARE(palette->sourceItem(), nullptr);
        // Laid out for 200 units, painting nothing, following nothing.
        QCOMPARE(palette->boundingRect(), QRectF(0, 0, 192, 72));
        QCOMPARE(render().pixel(10, 10), qRgba(0, 0, 0, 0));
        // Toggling the link, syncing and showing animated without a source must neither reparent,
        // move nor fade it.
        SettingsManager::instance()->setLinkPaletteOpacity(true);
        SettingsManager::instance()->setLinkPaletteOpacity(false);
        palette->syncTransform();
        palette->showAnimated();
        QCOMPARE(palette->parentItem(), nullptr);
        QCOMPARE(palette->scenePos(), placed);
        QCOMPARE(palette->opacity(), 1.0);
        // Its swatches still copy their colours.
        QSignalSpy clicked(palette, &PaletteItem::colorClicked);
        // (5, 5) is inside the first swatch, which still takes the press.
        QCOMPARE(pressAt(scene, palette->mapToScene(5, 5)), palette);
        QCOMPARE(clicked.count(), 1);

        // A child palette goes with its source.
        SettingsManager::instance()->setLinkPaletteOpacity(true);
        auto *other = new Box(QRectF(0, 0, 100, 100));
        scene.addItem(other);
        // QPointer becomes null when the object is deleted; a linked palette is a child of other
        // and goes with it.
        QPointer<PaletteItem> child = new PaletteItem(other, colours(2), other);
        delete other;
        QVERIFY(child.isNull());
    }

    void showAnimatedSlidesInUnderTheSource()
    {
        QGraphicsScene scene;
        auto *source = new Box(QRectF(0, 0, 200, 100));
        scene.addItem(source);
        const QList<QColor> list = colours(4);
        auto *palette = new PaletteItem(source, list, source);
        // Hidden first, so the check below shows that showAnimated makes it visible.
        palette->hide();

        palette->showAnimated();
        QCOMPARE(palette->colors(), list);
        QVERIFY(palette->isVisible());
        // 3 columns under 200 units: 136 wide.
        const qreal x = 100 - 136 / 2.0;
        // It starts at the source's bottom edge (y = 100) and transparent, then slides down to 115
        // while fading in.
        QCOMPARE(palette->pos(), QPointF(x, 100));
        QCOMPARE(palette->opacity(), 0.0);
        QTRY_COMPARE(palette->opacity(), 1.0);
        QTRY_COMPARE(palette->pos(), QPointF(x, 115));
        // The animations have gone once they stopped.
        QTRY_COMPARE(palette->findChildren<QObject *>().size(), 0);
    }

    // An empty palette of an image takes the image's own 8-colour palette.
    void showAnimatedFillsAnEmptyPaletteFromItsImage()
    {
        QImage picture(400, 100, QImage::Format_RGB32);
        // Eight 50-pixel bands across the 400-pixel width, one per colour.
        const QColor bands[] = { QColor(20, 20, 120), QColor(200, 30, 30), QColor(30, 200, 30), QColor(240, 240, 40),
            QColor(40, 230, 230), QColor(230, 40, 230), QColor(90, 50, 10), QColor(250, 160, 60) };
        for (int i = 0; i < 8; ++i)
            QPainter(&picture).fillRect(i * 50, 0, 50, 100, bands[i]);
        QGraphicsScene scene;
        auto *image = new ImageItem(QPixmap::fromImage(picture));
        scene.addItem(image);
        // An empty colour list asks showAnimated to extract from the image.
        auto *palette = new PaletteItem(image, {}, image);
        palette->showAnimated();
        // Eight well-separated bands give any sound extraction 8 colours.
        QCOMPARE(palette->colors().size(), 8);
        QCOMPARE(palette->colors(), image->extractPalette(8));
        const QRectF s = image->boundingRect();
        // Read right after showAnimated: centred under the image at its bottom edge, where the
        // slide begins.
        QCOMPARE(palette->pos(), QPointF(s.width() / 2 - palette->boundingRect().width() / 2, s.height()));
    }
};

VESK_TEST_MAIN(TestPaletteItem)
#include "tst_PaletteItem.moc"
