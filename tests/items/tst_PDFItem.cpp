// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "PdfFixture.h"
#include "UnansweredFifo.h"
#include "canvas/CanvasScene.h"
#include "items/ImageItem.h"
#include "items/MemoryBudget.h"
#include "items/PDFItem.h"

#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsSceneContextMenuEvent>
#include <QMenu>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// One page to write: its size in points and the colour that fills it.
struct Page
{
    QSizeF points;
    QColor fill;
};

// A PDF written by Qt, one unit a point, each page filled with its colour.
QString writePdf(const QString &path, const QList<Page> &pages)
{
    // The caller must pass at least one page, because the first page's size is read before the
    // loop.
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the fill rectangle below matches the
    // page size exactly.
    writer.setResolution(72);
    // Zero margins let the fill reach every edge of the page.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The first page takes its size before the painter opens the writer. Later pages set theirs
    // just before newPage.
    writer.setPageSize(QPageSize(pages.first().points, QPageSize::Point, QString(), QPageSize::ExactMatch));
    QPainter painter(&writer);
    for (int i = 0; i < pages.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(pages.at(i).points, QPageSize::Point, QString(), QPageSize::ExactMatch));
            writer.newPage();
        }
        painter.fillRect(QRectF(QPointF(0, 0), pages.at(i).points), pages.at(i).fill);
    }
    // Ending the painter finishes the file before its path is handed back.
    painter.end();
    return path;
}

// Returns an empty string if the file cannot be opened or the write comes up short; callers check
// the result with isEmpty.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// Paints the item with no style option and no widget onto a transparent canvas. Any pixel it
// leaves untouched keeps alpha 0, which is how the tests find gaps.
QImage renderItem(QGraphicsItem *item, const QSize &size)
{
    QImage canvas(size, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    item->paint(&painter, nullptr, nullptr);
    return canvas;
}

// Each channel, alpha included, may differ by up to 8, which absorbs the small rounding of
// rendering and colour conversion.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 8 && qAbs(a.green() - b.green()) <= 8 && qAbs(a.blue() - b.blue()) <= 8
        && qAbs(a.alpha() - b.alpha()) <= 8;
}

QColor centre(const QImage &image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

// Sorted by x, the exploded pages come back in page order, since each page is placed further right
// than the one before.
QList<ImageItem *> images(const QGraphicsScene &scene)
{
    QList<ImageItem *> list;
    for (QGraphicsItem *item : scene.items(Qt::AscendingOrder)) {
        if (item->type() == ImageItem::Type)
            list.append(static_cast<ImageItem *>(item));
    }
    std::sort(list.begin(), list.end(), [](auto *a, auto *b) { return a->pos().x() < b->pos().x(); });
    return list;
}

// Runs the item's context menu through the scene; picks the entry with this
// text and records the entries it saw.
QStringList runMenu(QGraphicsScene &scene, const QPointF &scenePos, const QString &choice)
{
    // Entries seen in the menu, in order, with "|" standing for a separator. The list stays empty
    // if no popup menu is found.
    QStringList seen;
    // The timer is tied to this object. If runMenu returns before the timer fires, the connection
    // dies with the object and the lambda never touches seen.
    QObject context;
    // The zero-delay timer is queued before the event is sent. When the event loop next runs, it
    // finds the active popup menu and acts on it.
    QTimer::singleShot(0, &context, [&]() {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions()) {
            seen.append(action->isSeparator() ? QStringLiteral("|") : action->text());
            if (action->text() == choice)
                chosen = action;
        }
        // The menu is closed before the chosen action runs. That action can remove or delete the
        // item the menu belongs to.
        menu->close();
        if (chosen)
            chosen->trigger();
    });
    // A mouse-reason context-menu event at the given scene position, sent to the scene so the item
    // under that point receives it.
    QGraphicsSceneContextMenuEvent event(QEvent::GraphicsSceneContextMenu);
    event.setScenePos(scenePos);
    event.setScreenPos(QPoint(50, 50));
    event.setReason(QGraphicsSceneContextMenuEvent::Mouse);
    QCoreApplication::sendEvent(&scene, &event);
    return seen;
}

} // namespace

// Each test writes its own PDF into a temporary folder, then checks PDFItem's layout, renders,
// budget, explosion into images, and context menu.
class TestPDFItem : public QObject
{
    Q_OBJECT

private:
    // Holds every file the tests write. The folder is removed together with the test object.
    QTemporaryDir m_dir;

    QString path(const QString &name) const { return m_dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void pagesStackWithGaps()
    {
        // A 612 × 792 red page and a 595 × 842 blue page, both sizes in points.
        const QString file = writePdf(path("two.pdf"), { { { 612, 792 }, Qt::red }, { { 595, 842 }, Qt::blue } });
        PDFItem item(file);
        QTRY_VERIFY(item.isRendered());
        QCOMPARE(item.type(), QGraphicsItem::UserType + 14);
        QCOMPARE(item.flags(),
            QGraphicsItem::ItemIsSelectable | QGraphicsItem::ItemIsMovable | QGraphicsItem::ItemSendsGeometryChanges);
        QCOMPARE(item.pageCount(), 2);
        QCOMPARE(item.pageSizes(), (QList<QSizeF> { { 612, 792 }, { 595, 842 } }));
        // The height is 792 + 20 + 842 + 20 = 1674. There is a 20-point gap after each page, the
        // last one included, and the width is that of the widest page.
        QCOMPARE(item.boundingRect(), QRectF(0, 0, 612, 1674));
        QCOMPARE(item.pageRect(0), QRectF(0, 0, 612, 792));
        QCOMPARE(item.pageRect(1), QRectF(0, 812, 595, 842));
        // Asking for a page past the end gives an empty rect.
        QCOMPARE(item.pageRect(2), QRectF());

        // Twice the points in pixels, each page with its own content.
        const QList<QImage> pages = item.pageImages();
        QCOMPARE(pages.size(), 2);
        // Each page is rendered at twice its point size: 612 × 2 = 1224 and 792 × 2 = 1584 for the
        // first page, 1190 × 1684 for the second.
        QCOMPARE(pages.at(0).size(), QSize(1224, 1584));
        QCOMPARE(pages.at(1).size(), QSize(1190, 1684));
        QVERIFY(near(centre(pages.at(0)), Qt::red));
        QVERIFY(near(centre(pages.at(1)), Qt::blue));

        // Painted one below the other, the gaps left alone.
        const QImage painted = renderItem(&item, QSize(612, 1674));
        QVERIFY(near(painted.pixelColor(300, 400), Qt::red));
        // y = 802 falls in the gap between 792 and 812, which stays transparent.
        QCOMPARE(painted.pixelColor(300, 802).alpha(), 0);
        QVERIFY(near(painted.pixelColor(300, 815), Qt::blue));
        QVERIFY(near(painted.pixelColor(300, 1650), Qt::blue));
        // The second page is 595 points wide, so x = 605 lies beside it and stays transparent.
        QCOMPARE(painted.pixelColor(605, 1200).alpha(), 0);
        // y = 1665 falls in the trailing gap after the last page ends at 1654.
        QCOMPARE(painted.pixelColor(300, 1665).alpha(), 0);
    }

    void fractionalMediaBoxRoundsItsRender()
    {
        const QString file = writeFile(path("fraction.pdf"), Fixture::handWrittenPdf({ "0 0 612.4 791.6" }));
        PDFItem item(file);
        QTRY_VERIFY(item.isRendered());
        QCOMPARE(item.pageCount(), 1);
        const QSizeF size = item.pageSizes().first();
        QVERIFY2(qAbs(size.width() - 612.4) < 1e-3 && qAbs(size.height() - 791.6) < 1e-3,
            qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        // Twice the fractional box is rounded: 612.4 × 2 = 1224.8 becomes 1225, and 791.6 × 2 =
        // 1583.2 becomes 1583.
        QCOMPARE(item.pageImages().first().size(), QSize(1225, 1583));
        QVERIFY(near(centre(item.pageImages().first()), Qt::blue));
        // One page plus the 20-point gap that follows it.
        QCOMPARE(item.boundingRect().height(), size.height() + 20);
    }

    // Pages of no area keep their place but get no render and no image.
    void degeneratePagesAreSkipped()
    {
        // The middle media box has zero area.
        const QString file
            = writeFile(path("degenerate.pdf"), Fixture::handWrittenPdf({ "0 0 100 50", "0 0 0 0", "0 0 80 40" }));
        PDFItem item(file);
        QTRY_VERIFY(item.isRendered());
        QCOMPARE(item.pageCount(), 3);
        const QList<QImage> pages = item.pageImages();
        QCOMPARE(pages.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const QSizeF size = item.pageSizes().at(i);
            // The expected render is twice the size, rounded. For the zero-area page that size is
            // empty, so its image must be null, while the page keeps its place in the list.
            const QSize expected(qRound(size.width() * 2), qRound(size.height() * 2));
            QCOMPARE(pages.at(i).isNull(), expected.isEmpty());
            if (!expected.isEmpty())
                QCOMPARE(pages.at(i).size(), expected);
        }
        QVERIFY(!renderItem(&item, QSize(200, 400)).isNull());
    }

    // Once its pages are counted and before their renders arrive, the item
    // stands at its full size, each page a plain light page, and does not
    // explode yet (the pages to come would be lost).
    void pagesWaitingForTheirRenders()
    {
        const QString file = writePdf(path("waiting.pdf"), { { { 200, 100 }, Qt::red }, { { 100, 50 }, Qt::blue } });
        CanvasScene scene;
        auto *item = new PDFItem(file);
        scene.addItem(item);
        // Right after construction the item is not laid out yet and stands as a 100 × 100
        // placeholder.
        QVERIFY(!item->isLaidOut());
        QCOMPARE(item->boundingRect(), QRectF(0, 0, 100, 100));
        int laidOut = 0;
        int rendered = 0;
        // These two flags start at the opposite of the expected outcome, so the checks also fail
        // if the handler never runs.
        bool renderedWhenLaidOut = true;
        bool explodedEarly = true;
        QImage painted;
        // The renders come through the event loop after this signal.
        connect(item, &PDFItem::pagesLaidOut, this, [&]() {
            ++laidOut;
            renderedWhenLaidOut = item->isRendered();
            painted = renderItem(item, QSize(200, 240));
            // An explode attempted while the renders are still on their way must leave the item in
            // the scene.
            item->explodePages();
            explodedEarly = item->scene() != &scene;
        });
        connect(item, &PDFItem::pagesRendered, this, [&]() { ++rendered; });
        QTRY_VERIFY(item->isRendered());
        QCOMPARE(laidOut, 1);
        QCOMPARE(rendered, 1);
        QVERIFY(!renderedWhenLaidOut);
        QVERIFY(!explodedEarly);
        QVERIFY(images(scene).isEmpty());

        // Point (150, 50) lies on the 200 × 100 first page, drawn light and opaque before its
        // render arrives.
        const QColor light = painted.pixelColor(150, 50);
        QVERIFY(light.lightness() > 230 && light.alpha() == 255);
        // Point (50, 110) lies in the gap between the first page, which ends at y = 100, and the
        // second, which starts at y = 120.
        QCOMPARE(painted.pixelColor(50, 110).alpha(), 0);
        QCOMPARE(painted.pixelColor(50, 140), light);
        // The second page is only 100 points wide, so x = 150 beside it stays transparent.
        QCOMPARE(painted.pixelColor(150, 140).alpha(), 0);
        const QImage done = renderItem(item, QSize(200, 240));
        QVERIFY(near(done.pixelColor(150, 50), Qt::red));
        QVERIFY(near(done.pixelColor(50, 140), Qt::blue));
    }

    // Rendering again drops what the item had at once, ignores what the
    // earlier work still sends, and holds one share of the budget.
    void renderingAgainReplacesThePages()
    {
        const QString file = writePdf(path("again.pdf"), { { { 300, 200 }, Qt::green } });
        MemoryBudget &budget = PDFItem::renderBudget();
        const qint64 before = budget.used();
        PDFItem item(file);
        // Page counting has not finished when this call returns, so the count is still 0. The
        // second call, made straight after, replaces this run.
        item.renderPages();
        QCOMPARE(item.pageCount(), 0);
        QVERIFY(!item.isLaidOut());
        item.renderPages();
        QTRY_VERIFY(item.isRendered());
        QCOMPARE(item.pageCount(), 1);
        // A 300 × 200 page at twice its size gives 600 × 400.
        QCOMPARE(item.pageImages().first().size(), QSize(600, 400));
        QVERIFY(near(centre(item.pageImages().first()), Qt::green));
        // Once the earlier run's late results are dropped, the budget holds exactly this item's
        // bytes, counted once.
        QTRY_COMPARE(budget.used(), before + item.renderedBytes());
    }

    void explodeLaysPagesOutDiagonally()
    {
        const QString file = writePdf(
            path("three.pdf"), { { { 200, 100 }, Qt::red }, { { 150, 150 }, Qt::green }, { { 100, 300 }, Qt::blue } });
        CanvasScene scene;
        auto *item = new PDFItem(file);
        QTRY_VERIFY(item->isRendered());
        item->setPos(100, 100);
        scene.addItem(item);
        item->setSelected(true);
        scene.updateSelectionGizmo();
        QPointer<PDFItem> guard(item);
        const int before = int(scene.items().size());

        item->explodePages();
        // Exploding takes the PDF item out of the scene. The guard then waits for the item to be
        // deleted.
        QCOMPARE(item->scene(), nullptr);
        const QList<ImageItem *> exploded = images(scene);
        QCOMPARE(exploded.size(), 3);
        // The item leaves the scene and its three pages arrive as images.
        QCOMPARE(int(scene.items().size()), before - 1 + 3);
        // The first page sits at the item's position, and each later page sits 50 units further
        // along both axes.
        const QPointF positions[] = { { 100, 100 }, { 150, 150 }, { 200, 200 } };
        // Each image is twice its page's point size: 200 × 100 becomes 400 × 200, 150 × 150
        // becomes 300 × 300, and 100 × 300 becomes 200 × 600.
        const QSize sizes[] = { { 400, 200 }, { 300, 300 }, { 200, 600 } };
        const QColor fills[] = { Qt::red, Qt::green, Qt::blue };
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(exploded.at(i)->pos(), positions[i]);
            QCOMPARE(exploded.at(i)->parentItem(), nullptr);
            QCOMPARE(exploded.at(i)->pixmap().size(), sizes[i]);
            QVERIFY(near(centre(exploded.at(i)->pixmap().toImage()), fills[i]));
            // The new images carry no value under ItemIdKey.
            QVERIFY(exploded.at(i)->data(ItemIdKey).toString().isEmpty());
        }
        QTRY_VERIFY(guard.isNull());
    }

    void explodeNeedsABoardAndPages()
    {
        const QString file = writePdf(path("one.pdf"), { { { 100, 100 }, Qt::red } });
        // A plain QGraphicsScene, not a CanvasScene: exploding here must leave the item where it
        // is and add no images.
        QGraphicsScene plain;
        auto *item = new PDFItem(file);
        QTRY_VERIFY(item->isRendered());
        plain.addItem(item);
        item->explodePages();
        QCOMPARE(item->scene(), &plain);
        QVERIFY(images(plain).isEmpty());

        // With no scene at all, exploding keeps the item's pages.
        PDFItem outside(file);
        QTRY_VERIFY(outside.isRendered());
        outside.explodePages();
        QCOMPARE(outside.pageCount(), 1);
    }

    void documentsThatDoNotLoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing file") << QByteArray() << "none";
        QTest::newRow("empty file") << QByteArray() << "file";
        QTest::newRow("junk") << QByteArray("this is not a PDF at all\n\x01\x02\x03", 28) << "file";
        QTest::newRow("header only") << QByteArray("%PDF-1.4\n%%EOF\n") << "file";
        // Nobody writes to it: opened, it would hold the reader for ever.
        QTest::newRow("fifo") << QByteArray() << "fifo";
    }

    void documentsThatDoNotLoad()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, kind);
        // Every row uses its own file, named after its data tag. The "missing file" row never
        // creates its file.
        const QString file = path(QStringLiteral("bad-%1.pdf").arg(QTest::currentDataTag()));
        if (kind == QLatin1String("file"))
            QVERIFY(!writeFile(file, bytes).isEmpty());
        std::unique_ptr<Fixture::UnansweredFifo> fifo;
        if (kind == QLatin1String("fifo")) {
            fifo = std::make_unique<Fixture::UnansweredFifo>(file);
            QVERIFY(fifo->isMade());
        }

        CanvasScene scene;
        auto *item = new PDFItem(file);
        // A document that fails to load still ends up counted as rendered, so this wait ends.
        QTRY_VERIFY(item->isRendered());
        item->setPos(10, 10);
        scene.addItem(item);
        QCOMPARE(item->pageCount(), 0);
        QVERIFY(item->pageImages().isEmpty());
        // With no pages, the item keeps its 100 × 100 placeholder and paints nothing.
        QCOMPARE(item->boundingRect(), QRectF(0, 0, 100, 100));
        const QImage painted = renderItem(item, QSize(100, 100));
        QCOMPARE(painted.pixelColor(50, 50).alpha(), 0);

        // Its menu is there, but exploding leaves it in place.
        const QStringList entries = runMenu(scene, QPointF(50, 50), QStringLiteral("Explode into Individual Pages"));
        // The same three entries as for a working document: explode, a separator, and delete.
        QCOMPARE(entries.size(), 3);
        QCOMPARE(item->scene(), &scene);
        QVERIFY(images(scene).isEmpty());
    }

    void contextMenuExplodesOrDeletes()
    {
        const QString file = writePdf(path("menu.pdf"), { { { 100, 100 }, Qt::red }, { { 100, 100 }, Qt::green } });
        CanvasScene scene;
        auto *item = new PDFItem(file);
        QTRY_VERIFY(item->isRendered());
        scene.addItem(item);
        QPointer<PDFItem> guard(item);
        // (50, 50) lies on the item at the origin. Choosing explode turns its two pages into two
        // images and deletes the item.
        const QStringList entries = runMenu(scene, QPointF(50, 50), QStringLiteral("Explode into Individual Pages"));
        QCOMPARE(entries,
            (QStringList {
                QStringLiteral("Explode into Individual Pages"), QStringLiteral("|"), QStringLiteral("Delete PDF") }));
        QCOMPARE(images(scene).size(), 2);
        QTRY_VERIFY(guard.isNull());

        auto *second = new PDFItem(file);
        QTRY_VERIFY(second->isRendered());
        second->setPos(1000, 1000);
        scene.addItem(second);
        second->setSelected(true);
        scene.updateSelectionGizmo();
        guard = second;
        // (1050, 1050) lies on the second item, placed at (1000, 1000). Deleting it leaves the two
        // images from the first explosion in place.
        runMenu(scene, QPointF(1050, 1050), QStringLiteral("Delete PDF"));
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(images(scene).size(), 2);
    }

    // All PDF items render within one budget: a document takes at most half
    // of what the others left, and one that goes gives its share back.
    void itemsShareOneRenderBudget()
    {
        const QString file = writePdf(path("shared.pdf"), { { { 500, 500 }, Qt::red } });
        // A 500 × 500 page at twice its size is 1000 × 1000 pixels at 4 bytes each.
        const qint64 full = qint64(1000) * 1000 * 4; // the page at twice its points
        MemoryBudget &budget = PDFItem::renderBudget();
        // Puts the shared budget back to RenderBudgetBytes when the test ends, even if a check
        // returns early.
        const std::unique_ptr<MemoryBudget, void (*)(MemoryBudget *)> restore(
            &budget, [](MemoryBudget *shared) { shared->setCapacity(PDFItem::RenderBudgetBytes); });
        // There is room for one full render plus 1.5 full renders more. The first item takes its
        // full share; the second may then take at most half of the remaining 1.5, which is 0.75 of
        // a full render, as checked below.
        budget.setCapacity(budget.used() + full * 5 / 2);

        auto first = std::make_unique<PDFItem>(file);
        QTRY_VERIFY(first->isRendered());
        QCOMPARE(first->pageImages().first().size(), QSize(1000, 1000));
        QCOMPARE(first->renderedBytes(), full);

        PDFItem second(file);
        QTRY_VERIFY(second.isRendered());
        QVERIFY(second.renderedBytes() > 0 && second.renderedBytes() <= full * 3 / 4);
        QVERIFY(second.pageImages().first().width() < 1000);
        QVERIFY(near(centre(second.pageImages().first()), Qt::red));
        QCOMPARE(second.boundingRect(), QRectF(0, 0, 500, 520));

        PDFItem third(file);
        QTRY_VERIFY(third.isRendered());
        QVERIFY(third.renderedBytes() > 0 && third.renderedBytes() < second.renderedBytes());
        QVERIFY(budget.used() <= budget.capacity());

        // Freeing the first item's full share leaves the fourth item more room than the third had.
        first.reset();
        PDFItem fourth(file);
        QTRY_VERIFY(fourth.isRendered());
        QVERIFY(fourth.renderedBytes() > third.renderedBytes());

        // With nothing left, the pages keep their places without renders.
        budget.setCapacity(budget.used());
        PDFItem starved(file);
        QTRY_VERIFY(starved.isRendered());
        QCOMPARE(starved.pageCount(), 1);
        QVERIFY(starved.pageImages().first().isNull());
        QCOMPARE(starved.renderedBytes(), qint64(0));
        QCOMPARE(starved.boundingRect(), QRectF(0, 0, 500, 520));
        QCOMPARE(renderItem(&starved, QSize(500, 520)).pixelColor(250, 250).alpha(), 0);
    }

    void renderScaleStaysWithinTheBudget_data()
    {
        QTest::addColumn<QList<QSizeF>>("pages");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<bool>("full");

        // The bytes of one 612 × 792 page at scale 2.
        const qint64 letter = 1224LL * 1584 * 4;
        QTest::newRow("no pages") << QList<QSizeF>() << PDFItem::RenderBudgetBytes << true;
        QTest::newRow("a letter page") << QList<QSizeF> { { 612, 792 } } << PDFItem::RenderBudgetBytes << true;
        // Two such pages at scale 2 fill the budget exactly, so scale 2 is kept. One byte less
        // forces a smaller scale.
        QTest::newRow("exactly the budget") << QList<QSizeF> { { 612, 792 }, { 612, 792 } } << 2 * letter << true;
        QTest::newRow("one byte short") << QList<QSizeF> { { 612, 792 }, { 612, 792 } } << 2 * letter - 1 << false;
        QTest::newRow("giant pages") << QList<QSizeF>(40, QSizeF(14400, 14400)) << PDFItem::RenderBudgetBytes << false;
        QTest::newRow("thousands of pages")
            << QList<QSizeF>(5000, QSizeF(612, 792)) << PDFItem::RenderBudgetBytes << false;
        // Only the 10 × 10 page counts: at scale 2 it takes 20 × 20 × 4 = 1600 bytes, exactly this
        // budget.
        QTest::newRow("nonsense sizes ignored")
            << QList<QSizeF> { { qQNaN(), 10 }, { -5, 10 }, { 0, 0 }, { 1e300, 1e300 }, { 10, 10 } }
            << qint64(20 * 20 * 4) << true;
    }

    void renderScaleStaysWithinTheBudget()
    {
        QFETCH(QList<QSizeF>, pages);
        QFETCH(qint64, budget);
        QFETCH(bool, full);

        const qreal scale = PDFItem::renderScale(pages, budget);
        if (full) {
            QCOMPARE(scale, 2.0);
            return;
        }
        QVERIFY(scale > 0 && scale < 2.0);
        // Recomputes the bytes with the same per-page rounding the renders use, at the scale that
        // was returned.
        qint64 bytes = 0;
        for (const QSizeF &size : pages)
            bytes += qint64(qRound(size.width() * scale)) * qRound(size.height() * scale) * 4;
        QVERIFY(bytes <= budget);
        // Not needlessly small either.
        QVERIFY2(bytes > budget * 0.9, qPrintable(QString::number(bytes)));
    }
};

VESK_TEST_MAIN(TestPDFItem)
#include "tst_PDFItem.moc"
