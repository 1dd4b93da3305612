// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/TransformCommand.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QUndoStack>

namespace {

// A plain graphics object with a size, standing in for any board item.
class Box : public QGraphicsObject
{
public:
    // A fixed 100 x 50 bounding rectangle gives the item a size without any content to paint.
    QRectF boundingRect() const override { return QRectF(0, 0, 100, 50); }
    void paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) override { }
};

// The four QGraphicsItem properties a TransformCommand is expected to save and restore.
struct Placement
{
    QPointF pos;
    double rotation;
    double scale;
    QTransform transform;
};

Placement placementOf(const QGraphicsItem *item)
{
    return { item->pos(), item->rotation(), item->scale(), item->transform() };
}

void place(QGraphicsItem *item, const Placement &placement)
{
    item->setPos(placement.pos);
    item->setRotation(placement.rotation);
    item->setScale(placement.scale);
    item->setTransform(placement.transform);
}

// Position and transform must match exactly, while rotation and scale are compared with
// qFuzzyCompare to absorb floating-point rounding.
bool samePlacement(const QGraphicsItem *item, const Placement &expected)
{
    const Placement actual = placementOf(item);
    return actual.pos == expected.pos && qFuzzyCompare(actual.rotation, expected.rotation)
        && qFuzzyCompare(actual.scale, expected.scale) && actual.transform == expected.transform;
}

} // namespace

class TestTransformCommand : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pushUndoRedo()
    {
        QGraphicsScene scene;
        auto *a = new Box;
        auto *b = new Box;
        scene.addItem(a);
        scene.addItem(b);
        const Placement aStart { QPointF(10, 20), 0, 1, QTransform() };
        const Placement bStart { QPointF(-5, 7), 15, 2, QTransform::fromScale(-1, 1) };
        place(a, aStart);
        place(b, bStart);

        // capture records each item's current placement, so these are the start states; the end
        // states are taken only after the items have been moved.
        const QList<TransformCommand::ItemState> before { TransformCommand::capture(a), TransformCommand::capture(b) };
        const Placement aEnd { QPointF(300, 40), 90, 0.5, QTransform::fromTranslate(3, 4) };
        const Placement bEnd { QPointF(1, 1), -30, 1.25, QTransform() };
        place(a, aEnd);
        place(b, bEnd);
        const QList<TransformCommand::ItemState> after { TransformCommand::capture(a), TransformCommand::capture(b) };

        QUndoStack stack;
        // Pushing runs redo at once, which is why the items are checked at their end placement
        // straight after the push.
        stack.push(new TransformCommand(before, after, QStringLiteral("Transform Items")));
        QCOMPARE(stack.count(), 1);
        QCOMPARE(stack.text(0), QStringLiteral("Transform Items"));
        QVERIFY(samePlacement(a, aEnd));
        QVERIFY(samePlacement(b, bEnd));

        stack.undo();
        QVERIFY(samePlacement(a, aStart));
        // The mirroring transform comes back with the rest of the placement.
        QVERIFY(samePlacement(b, bStart));

        stack.redo();
        QVERIFY(samePlacement(a, aEnd));
        QVERIFY(samePlacement(b, bEnd));
    }

    void deletedItemIsSkipped()
    {
        QGraphicsScene scene;
        auto *kept = new Box;
        auto *doomed = new Box;
        scene.addItem(kept);
        scene.addItem(doomed);
        const QList<TransformCommand::ItemState> before { TransformCommand::capture(kept),
            TransformCommand::capture(doomed) };
        kept->setPos(50, 50);
        doomed->setPos(70, 70);
        const QList<TransformCommand::ItemState> after { TransformCommand::capture(kept),
            TransformCommand::capture(doomed) };
        QUndoStack stack;
        stack.push(new TransformCommand(before, after, QStringLiteral("Move")));
        // The item is deleted after the push; undo and redo must skip it and still restore the
        // remaining item.
        delete doomed;
        stack.undo();
        // A Box is created at the origin, which is the placement kept had when its start state was
        // captured.
        QCOMPARE(kept->pos(), QPointF(0, 0));
        stack.redo();
        QCOMPARE(kept->pos(), QPointF(50, 50));
    }

    void nonObjectItemsAreHeldAsNull()
    {
        // QGraphicsRectItem is not a QGraphicsObject, so capture stores a null item, and undo
        // leaves the rectangle where it was moved to, at (5, 5).
        QGraphicsRectItem plain(0, 0, 10, 10);
        const TransformCommand::ItemState state = TransformCommand::capture(&plain);
        QVERIFY(state.item.isNull());
        plain.setPos(5, 5);
        TransformCommand command({ state }, { state }, QStringLiteral("Move"));
        command.undo();
        QCOMPARE(plain.pos(), QPointF(5, 5));
    }

    void identityStateClearsATransform()
    {
        Box item;
        // A state built by hand with an identity transform: redo must apply it and clear the 2 x 3
        // scale instead of leaving the existing transform in place.
        const TransformCommand::ItemState plain(&item, QPointF(), 0, 1, QTransform());
        item.setTransform(QTransform::fromScale(2, 3));
        TransformCommand command({ plain }, { plain }, QStringLiteral("Reset"));
        command.redo();
        QVERIFY(item.transform().isIdentity());
    }

    void twoPushesAreTwoEntries()
    {
        Box item;
        QUndoStack stack;
        const auto start = TransformCommand::capture(&item);
        item.setPos(10, 0);
        const auto middle = TransformCommand::capture(&item);
        // The middle state ends the first command and starts the second, so each undo steps back
        // exactly one move.
        stack.push(new TransformCommand({ start }, { middle }, QStringLiteral("First")));
        item.setPos(20, 0);
        const auto end = TransformCommand::capture(&item);
        stack.push(new TransformCommand({ middle }, { end }, QStringLiteral("Second")));
        // Two pushes stay two separate entries instead of merging into one.
        QCOMPARE(stack.count(), 2);
        stack.undo();
        QCOMPARE(item.pos(), QPointF(10, 0));
        stack.undo();
        QCOMPARE(item.pos(), QPointF(0, 0));
    }
};

VESK_TEST_MAIN(TestTransformCommand)
#include "tst_TransformCommand.moc"
