// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/AddRemoveItemCommand.h"
#include "items/LinkItem.h"
#include "settings/SettingsManager.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QSignalSpy>
#include <QUndoStack>

namespace {

// A board object of a fixed size that paints nothing.
class Box : public QGraphicsObject
{
public:
    explicit Box(QRectF rect = QRectF(0, 0, 100, 100))
        : m_rect(rect)
    {
    }
    QRectF boundingRect() const override { return m_rect; }
    void paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) override { }
    void setRect(QRectF rect)
    {
        prepareGeometryChange();
        m_rect = rect;
    }

private:
    QRectF m_rect;
};

// Two boxes of 100 x 100 on a board, the second one at `offset`, and a link
// from the first to the second (added to the board too).
struct Board
{
    explicit Board(QPointF offset, QRectF rect = QRectF(0, 0, 100, 100))
    {
        start = new Box(rect);
        end = new Box(rect);
        end->setPos(offset);
        scene.addItem(start);
        scene.addItem(end);
        link = new LinkItem(start, end);
        scene.addItem(link);
    }
    QGraphicsScene scene;
    Box *start;
    Box *end;
    LinkItem *link;
};

QPointF at(const QPainterPath &path, int i) { return path.elementAt(i); }

bool near(QPointF a, QPointF b, qreal tolerance = 1e-6) { return QLineF(a, b).length() <= tolerance; }

// The sum of how dark the pixels of a column are (1 for black, 0 for white):
// the drawn thickness in pixels of a horizontal line crossing it.
qreal darkness(const QImage &image, int x)
{
    qreal sum = 0;
    for (int y = 0; y < image.height(); ++y)
        sum += 1.0 - image.pixelColor(x, y).valueF();
    return sum;
}

} // namespace

class TestLinkItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void edgePointLiesInsideTheItem_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<QPointF>("other");
        QTest::addColumn<QPointF>("expected");
        // The box covers (0, 0)-(100, 100) times the scale; its centre is the own centre.
        QTest::newRow("to the right") << 1.0 << QPointF(450, 50) << QPointF(90, 50);
        QTest::newRow("to the left") << 1.0 << QPointF(-300, 50) << QPointF(10, 50);
        QTest::newRow("below") << 1.0 << QPointF(50, 400) << QPointF(50, 90);
        QTest::newRow("above") << 1.0 << QPointF(50, -10) << QPointF(50, 10);
        QTest::newRow("through a corner")
            << 1.0 << QPointF(350, 350) << QPointF(100 - 10 / std::sqrt(2.0), 100 - 10 / std::sqrt(2.0));
        QTest::newRow("scaled box") << 2.0 << QPointF(500, 100) << QPointF(190, 100);
        QTest::newRow("other centre inside") << 1.0 << QPointF(60, 70) << QPointF(50, 50);
    }

    void edgePointLiesInsideTheItem()
    {
        QFETCH(qreal, scale);
        QFETCH(QPointF, other);
        QFETCH(QPointF, expected);
        QGraphicsScene scene;
        auto *box = new Box();
        box->setScale(scale);
        scene.addItem(box);
        LinkItem link(box, nullptr);
        const QPointF centre = box->mapToScene(box->boundingRect().center());
        QVERIFY(near(link.edgePoint(centre, other, box), expected));
    }

    void straightLinkGeometry()
    {
        SettingsManager::instance()->setLinkColor(QColor(1, 2, 3));
        Board board(QPointF(400, 0));
        LinkItem *link = board.link;
        QCOMPARE(link->zValue(), -1.0);
        QCOMPARE(link->color(), QColor(1, 2, 3));
        QCOMPARE(link->lineWidth(), 3.0);
        QCOMPARE(link->startItem(), board.start);
        QCOMPARE(link->endItem(), board.end);

        // From 10 units inside the start to the head's base, 4 widths before
        // the tip, which is 10 units inside the end.
        const QPainterPath path = link->path();
        QCOMPARE(path.elementCount(), 4);
        QVERIFY(near(at(path, 0), QPointF(90, 50)));
        QVERIFY(near(at(path, 1), QPointF(250, 50))); // control offset: half the distance
        QVERIFY(near(at(path, 2), QPointF(250, 50)));
        QVERIFY(near(at(path, 3), QPointF(398, 50), 0.05));
        const QPolygonF head = link->head();
        QCOMPARE(head.size(), 3);
        QVERIFY(near(head[0], QPointF(410, 50)));
        QVERIFY(near(head[1], QPointF(410 - 12 * std::cos(M_PI / 6), 50 - 6), 1e-3));
        QVERIFY(near(head[2], QPointF(410 - 12 * std::cos(M_PI / 6), 50 + 6), 1e-3));

        // The hit area is 25 units wide, whatever the width.
        QVERIFY(link->shape().contains(QPointF(250, 62)));
        QVERIFY(!link->shape().contains(QPointF(250, 63)));
        QVERIFY(link->boundingRect().contains(QRectF(90 - 30, 50 - 30, 320 + 60, 60)));
    }

    void curveLeavesTowardsTheEnd_data()
    {
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<bool>("endOnLeft");
        QTest::newRow("end to the right, lower") << QPointF(800, 300) << false;
        QTest::newRow("end to the left, lower") << QPointF(-800, 300) << true;
        QTest::newRow("end to the left, higher") << QPointF(-300, -500) << true;
    }

    void curveLeavesTowardsTheEnd()
    {
        QFETCH(QPointF, offset);
        QFETCH(bool, endOnLeft);
        Board board(offset);
        const QPainterPath path = board.link->path();
        const QPointF p1 = at(path, 0), k1 = at(path, 1), k2 = at(path, 2);
        const QPointF tip = board.link->head().at(0);
        // Horizontal tangents at both ends, towards each other.
        QCOMPARE(k1.y(), p1.y());
        QCOMPARE(k2.y(), tip.y());
        const qreal offsetX = std::max(0.5 * std::abs(tip.x() - p1.x()), 80.0);
        QCOMPARE(k1.x(), endOnLeft ? p1.x() - offsetX : p1.x() + offsetX);
        QCOMPARE(k2.x(), endOnLeft ? tip.x() + offsetX : tip.x() - offsetX);
        // The head enters the end from its right side when the end is on the left.
        const QPolygonF head = board.link->head();
        QVERIFY(endOnLeft ? head[1].x() > tip.x() : head[1].x() < tip.x());
        QVERIFY(endOnLeft ? head[2].x() > tip.x() : head[2].x() < tip.x());
    }

    void shortLinkHasNoHead()
    {
        // Small boxes 10 apart: the curve (with its 80-unit control offset)
        // is about 80 units long.
        Board board(QPointF(20, 0), QRectF(0, 0, 10, 10));
        LinkItem *link = board.link;
        QCOMPARE(link->head().size(), 3);

        link->setLineWidth(40); // a head of 160 would be longer than the curve
        QCOMPARE(link->head().size(), 3); // the stored geometry follows at the next advance
        board.scene.advance();
        QVERIFY(link->head().isEmpty());
        const QPainterPath path = link->path();
        QVERIFY(path.length() < 160);
        QVERIFY(near(at(path, 0), QPointF(0, 5)));
        QVERIFY(near(at(path, path.elementCount() - 1), QPointF(30, 5))); // the whole curve
    }

    void centresTooCloseGiveNoGeometry()
    {
        Board board(QPointF(6, 6));
        QVERIFY(board.link->path().isEmpty());
        QVERIFY(board.link->head().isEmpty());

        // Moving apart builds it; coming close again keeps the last geometry.
        board.end->setPos(400, 0);
        QCOMPARE(board.link->head().size(), 3);
        const QPainterPath last = board.link->path();
        board.end->setPos(5, 0);
        board.scene.advance();
        QCOMPARE(board.link->path(), last);
    }

    void widthStaysConstantOnScreen()
    {
        // One board painted at several zooms in turn: each paint uses the
        // geometry for its own zoom.
        Board board(QPointF(400, 0));
        board.link->setColor(Qt::black);
        QCOMPARE(board.link->color(), QColor(Qt::black));
        const QRectF source(0, 0, 500, 100);
        for (const qreal zoom : { 1.0, 0.5, 0.25, 2.0, 0.5 }) {
            QImage image((source.size() * zoom).toSize(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            board.scene.render(&painter, QRectF(QPointF(0, 0), source.size() * zoom), source);
            painter.end();

            // Three pixels on screen, 3 / zoom scene units, at every zoom.
            const qreal thickness = darkness(image, int(250 * zoom));
            QVERIFY2(std::abs(thickness - 3.0) < 0.25, qPrintable(QStringLiteral("%1 at %2").arg(thickness).arg(zoom)));
            // The head keeps its on-screen size too (12 pixels, 4 widths): about
            // 2.3 pixels tall 2 pixels before the tip, 9 pixels tall 8 before it.
            const qreal nearTip = darkness(image, int(410 * zoom) - 2);
            const qreal nearBase = darkness(image, int(410 * zoom) - 8);
            QVERIFY2(nearTip < 4.0 && nearBase > 7.0,
                qPrintable(QStringLiteral("%1 %2 at %3").arg(nearTip).arg(nearBase).arg(zoom)));
        }
        // The stored geometry keeps the width in scene units.
        QCOMPARE(QLineF(board.link->head().at(0), board.link->head().at(1)).length(), 12.0);
    }

    void widthStaysConstantOnATurnedScreen_data()
    {
        QTest::addColumn<qreal>("angle");
        QTest::newRow("quarter turn") << 90.0;
        QTest::newRow("half turn") << 180.0;
        QTest::newRow("three quarters") << 270.0;
    }

    void widthStaysConstantOnATurnedScreen()
    {
        // A view that is turned as well as zoomed: the width follows the
        // zoom, not the painter's first matrix entry (0 at a quarter turn).
        QFETCH(qreal, angle);
        Board board(QPointF(400, 0));
        board.link->setColor(Qt::black);
        const QRectF source(0, 0, 500, 100);
        const qreal zoom = 2;
        const QSizeF upright = source.size() * zoom;
        const QTransform turn = QTransform().rotate(angle);
        const QSize turned = turn.mapRect(QRectF(QPointF(0, 0), upright)).size().toSize();
        QImage image(turned, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.translate(turned.width() / 2.0, turned.height() / 2.0);
        painter.rotate(angle);
        painter.translate(-upright.width() / 2, -upright.height() / 2);
        board.scene.render(&painter, QRectF(QPointF(0, 0), upright), source);
        painter.end();

        // Turned back upright (exact for quarter turns): three pixels, as
        // at the same zoom without a turn.
        const QImage back = image.transformed(QTransform().rotate(-angle));
        QCOMPARE(back.size(), upright.toSize());
        const qreal thickness = darkness(back, int(250 * zoom));
        QVERIFY2(std::abs(thickness - 3.0) < 0.25, qPrintable(QString::number(thickness)));
    }

    void reverseTwiceRestoresTheCurve()
    {
        Board board(QPointF(400, 200));
        LinkItem *link = board.link;
        const QPainterPath path = link->path();
        const QPolygonF head = link->head();

        link->reverse();
        QCOMPARE(link->startItem(), board.end);
        QCOMPARE(link->endItem(), board.start);
        QVERIFY(near(at(link->path(), 0), head[0])); // it now starts where the head was
        QVERIFY(near(link->head().at(0), at(path, 0)));

        // Reversed, it still follows both ends.
        board.start->moveBy(0, 30);
        {
            const LinkItem fresh(board.end, board.start);
            QCOMPARE(link->path(), fresh.path());
            QCOMPARE(link->head(), fresh.head());
        }
        board.end->moveBy(-50, 0);
        {
            const LinkItem fresh(board.end, board.start);
            QCOMPARE(link->path(), fresh.path());
        }
        board.start->moveBy(0, -30);
        board.end->moveBy(50, 0);

        link->reverse();
        QCOMPARE(link->startItem(), board.start);
        QCOMPARE(link->path(), path);
        QCOMPARE(link->head(), head);
    }

    // A link whose end goes ends itself at the next advance; an undoable
    // delete takes it along instead, and its undo brings it back.
    void linkEndsWithAnEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("start deleted") << "delete start";
        QTest::newRow("end deleted") << "delete end";
        QTest::newRow("end taken off the board") << "remove end";
        QTest::newRow("end deleted undoably") << "command";
    }

    void linkEndsWithAnEnd()
    {
        QFETCH(QString, how);
        Board board(QPointF(400, 0));
        QPointer<LinkItem> link(board.link);
        QUndoStack stack;
        if (how == QLatin1String("delete start"))
            delete board.start;
        else if (how == QLatin1String("delete end"))
            delete board.end;
        else if (how == QLatin1String("remove end"))
            board.scene.removeItem(board.end);
        else
            stack.push(new AddRemoveItemCommand(&board.scene, board.end, false, QStringLiteral("Delete Item")));

        if (how == QLatin1String("command")) {
            // An undoable delete takes the link along and brings it back.
            QCOMPARE(link->scene(), nullptr);
            board.scene.advance();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(link);
            stack.undo();
            QCOMPARE(board.end->scene(), &board.scene);
            QCOMPARE(link->scene(), &board.scene);
            QCOMPARE(link->endItem(), board.end);
            return;
        }

        // Until the next advance it stays, drawing nothing when an end is gone.
        QCOMPARE(link->scene(), &board.scene);
        if (how.startsWith(QLatin1String("delete"))) {
            QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
            QPainter painter(&image);
            link->paint(&painter, nullptr, nullptr);
        }
        board.scene.advance();
        QVERIFY(link);
        QCOMPARE(link->scene(), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!link);

        // Bringing the end back does not bring the link back.
        if (how == QLatin1String("remove end"))
            board.scene.addItem(board.end);
        const QList<QGraphicsItem *> items = board.scene.items();
        QVERIFY(std::none_of(items.begin(), items.end(), [](auto *i) { return i->type() == ItemType::Link; }));
    }

    void idleAdvanceRebuildsNothing()
    {
        Board board(QPointF(400, 0));
        LinkItem *link = board.link;
        QSignalSpy repaints(&board.scene, &QGraphicsScene::changed);
        board.scene.advance();
        QCoreApplication::processEvents();
        repaints.clear();

        for (int i = 0; i < 5; ++i) {
            board.scene.advance();
            link->updatePath(); // what the scene does on every drag step
            QCoreApplication::processEvents();
        }
        QCOMPARE(repaints.size(), 0);

        // A change that sends no signal (a new transform) is caught at the next tick.
        const QPolygonF head = link->head();
        board.end->setTransform(QTransform::fromTranslate(0, 100));
        QCOMPARE(link->head(), head);
        board.scene.advance();
        const LinkItem fresh(board.start, board.end);
        QVERIFY(link->head() != head);
        QCOMPARE(link->head(), fresh.head());
        QCoreApplication::processEvents();
        QVERIFY(repaints.size() > 0);

        // So are new bounds of an end, and a new width.
        board.end->setTransform(QTransform());
        board.scene.advance();
        board.end->setRect(QRectF(-200, 0, 300, 100)); // grows to the left, from x 200
        board.scene.advance();
        QVERIFY(near(link->head().at(0), QPointF(210, 50), 1e-3));
        QVERIFY(near(at(link->path(), 1), QPointF(90 + 80, 50), 1e-3));
        link->setLineWidth(5);
        board.scene.advance();
        QVERIFY(near(link->head().at(1), QPointF(210 - 20 * std::cos(M_PI / 6), 40), 1e-3));
    }
};

VESK_TEST_MAIN(TestLinkItem)
#include "tst_LinkItem.moc"
