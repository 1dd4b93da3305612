// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/LinkItem.h"
#include "items/NoteItem.h"
#include "settings/SettingsManager.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QPainter>

namespace {

// A plain board object of a fixed size; counts how often its bounds are read.
class Box : public QGraphicsObject
{
public:
    // The kind is what type() reports; it lets a test make a box look like a specific board type,
    // such as ItemType::Palette in the clone test.
    explicit Box(QRectF rect, int kind = UserType + 50)
        : m_rect(rect)
        , m_kind(kind)
    {
    }
    QRectF boundingRect() const override
    {
        // Every call counts, including calls from the scene and from mappedBounds, so tests reset
        // the counter right before the step they measure. It is mutable because boundingRect is
        // const.
        ++boundsReads;
        return m_rect;
    }
    void paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) override { }
    int type() const override { return m_kind; }
    mutable int boundsReads = 0;

private:
    QRectF m_rect;
    int m_kind;
};

bool fuzzyEqual(const QTransform &a, const QTransform &b)
{
    const qreal av[] = { a.m11(), a.m12(), a.m13(), a.m21(), a.m22(), a.m23(), a.m31(), a.m32(), a.m33() };
    const qreal bv[] = { b.m11(), b.m12(), b.m13(), b.m21(), b.m22(), b.m23(), b.m31(), b.m32(), b.m33() };
    for (int i = 0; i < 9; ++i) {
        if (std::abs(av[i] - bv[i]) > 1e-9 * std::max<qreal>(1.0, std::abs(av[i])))
            return false;
    }
    return true;
}

// Maps the child's bounds into its parent's coordinates and takes the axis-aligned box around the
// result. The tests build their expected frame rects from this.
QRectF mappedBounds(const QGraphicsItem *child) { return child->mapToParent(child->boundingRect()).boundingRect(); }

// The drawing is created with no parent or scene; the caller adds it to a scene or a group.
DrawingItem *stroke(QList<QPointF> points)
{
    auto *drawing = new DrawingItem();
    drawing->setPoints(points);
    return drawing;
}

} // namespace

class TestGroupItem : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One identity placement, then two rows with a translation, a rotation and a scale each,
    // including a negative angle and a scale below 1.
    void membershipKeepsScenePlacement_data()
    {
        QTest::addColumn<QPointF>("groupPos");
        QTest::addColumn<qreal>("groupRotation");
        QTest::addColumn<qreal>("groupScale");
        QTest::newRow("plain") << QPointF(0, 0) << 0.0 << 1.0;
        QTest::newRow("moved, rotated, scaled") << QPointF(120, -40) << 35.0 << 1.7;
        QTest::newRow("shrunk, turned back") << QPointF(-300, 250) << -110.0 << 0.3;
    }

    // Joining a group must leave a member's scene transform unchanged while its pos, rotation and
    // scale are reset to defaults. The member's whole placement must therefore end up in its own
    // transform(), combined with the inverse of the group's transform.
    void membershipKeepsScenePlacement()
    {
        QFETCH(QPointF, groupPos);
        QFETCH(qreal, groupRotation);
        QFETCH(qreal, groupScale);

        QGraphicsScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setPos(groupPos);
        group->setRotation(groupRotation);
        group->setScale(groupScale);

        auto *image = new ImageItem(QPixmap(80, 60));
        image->setPos(40, 70);
        image->setRotation(20);
        image->setScale(0.5);
        auto *drawing = stroke({ { 0, 0 }, { 50, 20 }, { 90, -10 } });
        drawing->setPos(-30, 15);
        // The shear makes this transform something that cannot be written as a rotation plus a
        // scale, so the check cannot pass by recombining only those values.
        drawing->setTransform(QTransform().shear(0.2, 0.1));
        auto *plain = new QGraphicsRectItem(0, 0, 30, 30);
        // With the origin at the centre, the 45-degree turn is not about the item's top-left
        // corner, so the origin must also be accounted for when the placement is folded.
        plain->setTransformOriginPoint(15, 15);
        plain->setRotation(45);
        plain->setPos(200, 200);
        const QList<QGraphicsItem *> members { image, drawing, plain };
        QList<QTransform> before;
        // Each item enters the scene before its transform is recorded, so the baseline is its true
        // scene placement.
        for (QGraphicsItem *item : members) {
            scene.addItem(item);
            before.append(item->sceneTransform());
        }

        for (QGraphicsItem *item : members)
            group->addItem(item);
        for (int i = 0; i < members.size(); ++i) {
            QCOMPARE(members[i]->parentItem(), group);
            QVERIFY2(fuzzyEqual(members[i]->sceneTransform(), before[i]), qPrintable(QString::number(i)));
            QCOMPARE(members[i]->pos(), QPointF(0, 0));
            QCOMPARE(members[i]->rotation(), 0.0);
            QCOMPARE(members[i]->scale(), 1.0);
        }

        // Leaving must undo the fold: the item becomes top-level in the same scene with its scene
        // placement unchanged.
        for (QGraphicsItem *item : members)
            group->removeItem(item);
        for (int i = 0; i < members.size(); ++i) {
            QCOMPARE(members[i]->parentItem(), nullptr);
            QCOMPARE(members[i]->scene(), &scene);
            QVERIFY2(fuzzyEqual(members[i]->sceneTransform(), before[i]), qPrintable(QString::number(i)));
        }
    }

    // Without a scene the group's own transform is not applied, so adding and removing leave the
    // member's pos, rotation and transform exactly as they were.
    void membershipOutsideASceneKeepsOwnValues()
    {
        GroupItem group;
        group.setPos(100, 100);
        group.setRotation(90);
        auto *image = new ImageItem(QPixmap(10, 10));
        image->setPos(5, 6);
        image->setRotation(12);
        group.addItem(image);
        QCOMPARE(image->pos(), QPointF(5, 6));
        QCOMPARE(image->rotation(), 12.0);
        QCOMPARE(image->transform(), QTransform());
        group.removeItem(image);
        QCOMPARE(image->parentItem(), nullptr);
        QCOMPARE(image->pos(), QPointF(5, 6));
        // After removeItem the image has no parent, so the test deletes it itself.
        delete image;

        // Null items, strangers and the group itself are ignored.
        group.addItem(nullptr);
        group.removeItem(nullptr);
        // Adding the group to itself must be refused; otherwise the group would become its own
        // ancestor.
        group.addItem(&group);
        QGraphicsRectItem stranger(0, 0, 5, 5);
        group.removeItem(&stranger);
        QVERIFY(group.childItems().isEmpty());
    }

    // Outer already contains inner, so letting outer join inner would create a cycle. The call
    // must be a no-op that leaves outer top-level and unmoved.
    void enclosingGroupCannotJoin()
    {
        QGraphicsScene scene;
        auto *outer = new GroupItem();
        auto *inner = new GroupItem();
        scene.addItem(outer);
        scene.addItem(inner);
        outer->setPos(30, 40);
        outer->setRotation(20);
        outer->addItem(inner);
        // The placement is captured after nesting, so the comparison shows the refused add did not
        // move outer.
        const QTransform placement = outer->sceneTransform();
        inner->addItem(outer);
        QCOMPARE(outer->parentItem(), nullptr);
        QCOMPARE(outer->sceneTransform(), placement);
        QCOMPARE(outer->pos(), QPointF(30, 40));
    }

    // The frame is the union of the members' mapped bounds, grown by 20 on each side, and
    // boundingRect adds 2 more. For example, a spans 0,0 to 100,50 and b spans 290,190 to 310,210,
    // so the union is 0,0 to 310,210. The frame is therefore -20,-20 with size 350x250.
    void frameFitsTheMembersWithPadding()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        QCOMPARE(group->boundingRect(), QRectF(-20, -20, 140, 140)); // before the first refit

        auto *a = new Box(QRectF(0, 0, 100, 50));
        auto *b = new Box(QRectF(-10, -10, 20, 20));
        b->setPos(300, 200);
        scene.addItem(a);
        scene.addItem(b);
        group->addItem(a);
        group->addItem(b);
        const QRectF expected = QRectF(0, 0, 310, 210).adjusted(-20, -20, 20, 20);
        QCOMPARE(group->frameRect(), expected);
        QCOMPARE(group->boundingRect(), expected.adjusted(-2, -2, 2, 2));

        // Members whose bounds are all null give a fixed frame, not a grown point.
        GroupItem nullGroup;
        // The box becomes a child of nullGroup, so it is destroyed along with the group at the end
        // of the test.
        nullGroup.addItem(new Box(QRectF()));
        QCOMPARE(nullGroup.frameRect(), QRectF(0, 0, 100, 100));
    }

    // A group whose last member leaves hides and disables itself. It stays in the scene and keeps
    // its last frame, and it shows and enables itself again when a member returns.
    void emptyGroupIsHiddenAndDisabled()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        QVERIFY(group->isVisible()); // until the first refit finds it empty
        auto *image = new ImageItem(QPixmap(40, 40));
        scene.addItem(image);
        group->addItem(image);
        const QRectF frame = group->frameRect();

        group->removeItem(image);
        QVERIFY(!group->isVisible());
        QVERIFY(!group->isEnabled());
        QCOMPARE(group->scene(), &scene);
        QCOMPARE(group->frameRect(), frame); // keeps its last frame

        group->addItem(image);
        QVERIFY(group->isVisible());
        QVERIFY(group->isEnabled());

        // A member leaving by being deleted empties the group the same way.
        delete image;
        QVERIFY(!group->isVisible());

        // And one leaving with the scene (an undoable delete) too.
        auto *note = new Box(QRectF(0, 0, 10, 10));
        scene.addItem(note);
        group->addItem(note);
        QVERIFY(group->isVisible());
        scene.removeItem(note);
        QVERIFY(!group->isVisible());
        delete note;
    }

    // Member move, turn and scale signals only schedule a refit, which runs when events are
    // processed. Several changes to several members therefore cost a single bounds read per
    // member.
    void frameFollowsMovingMembersOncePerChange()
    {
        // Out of a scene nothing but the refit reads a member's bounds.
        GroupItem group;
        auto *member = new Box(QRectF(0, 0, 50, 50));
        auto *other = new Box(QRectF(0, 0, 10, 10));
        group.addItem(member);
        // The second add of the same member must not connect its signals again; the single read
        // per refit below would reveal a duplicate connection.
        group.addItem(member); // already a member: nothing happens
        group.addItem(other);

        // Four signals (x, y, rotation, scale) of one member and two of
        // another make one refit, which reads each member's bounds once.
        member->boundsReads = 0;
        other->boundsReads = 0;
        member->setPos(400, 300);
        member->setRotation(30);
        member->setScale(2);
        other->setPos(-100, -100);
        // A read count of zero before events are processed shows that the refit was deferred
        // rather than run on each signal.
        QCOMPARE(member->boundsReads, 0);
        QCoreApplication::processEvents();
        QCOMPARE(member->boundsReads, 1);
        QCOMPARE(other->boundsReads, 1);
        // The expected rect is built only after the counts are checked, because mappedBounds calls
        // boundingRect and would raise the counters.
        QCOMPARE(group.frameRect(), mappedBounds(member).united(mappedBounds(other)).adjusted(-20, -20, 20, 20));

        // Re-adding after leaving connects once again, not twice.
        group.removeItem(member);
        group.addItem(member);
        group.addItem(member);
        member->boundsReads = 0;
        member->setPos(10, 10);
        QCoreApplication::processEvents();
        QCOMPARE(member->boundsReads, 1);

        // An explicit refit is immediate and takes the pending one's place.
        member->setPos(-500, 0);
        // The counter is reset after the move, so only reads made by updateBounds are counted.
        member->boundsReads = 0;
        group.updateBounds();
        QCOMPARE(member->boundsReads, 1);
        QCoreApplication::processEvents();
        // A second read would mean the refit queued by the move still ran after the explicit one.
        QCOMPARE(member->boundsReads, 1);
        QCOMPARE(group.frameRect(), mappedBounds(member).united(mappedBounds(other)).adjusted(-20, -20, 20, 20));
    }

    // Removal through removeItem and detachment by a plain setParentItem(nullptr) must both stop
    // the group from following the item's later moves.
    void formerMembersNoLongerMoveTheFrame()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        auto *stay = new Box(QRectF(0, 0, 50, 50));
        auto *removed = new Box(QRectF(0, 0, 10, 10));
        auto *reparented = new Box(QRectF(0, 0, 10, 10));
        for (Box *box : { stay, removed, reparented }) {
            scene.addItem(box);
            group->addItem(box);
        }
        group->removeItem(removed);
        // This bypasses removeItem, so the group must notice the child leaving on its own.
        reparented->setParentItem(nullptr);
        QCoreApplication::processEvents();
        const QRectF frame = group->frameRect();
        QCOMPARE(frame, mappedBounds(stay).adjusted(-20, -20, 20, 20));

        removed->setPos(5000, 5000);
        reparented->setPos(-9000, 0);
        QCoreApplication::processEvents();
        QCOMPARE(group->frameRect(), frame);
    }

    void strokesRefitTheirGroupAtOnce()
    {
        QGraphicsScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        auto *drawing = stroke({ { 0, 0 }, { 100, 0 } });
        scene.addItem(drawing);
        group->addItem(drawing);
        drawing->setPos(1000, 0);
        // No events are processed here, so the frame must already fit: drawing members refit the
        // group at once rather than through the deferred path.
        QCOMPARE(group->frameRect(), mappedBounds(drawing).adjusted(-20, -20, 20, 20));
    }

    void nestedGroupsRefitOutward()
    {
        QGraphicsScene scene;
        auto *outer = new GroupItem();
        auto *inner = new GroupItem();
        scene.addItem(outer);
        scene.addItem(inner);
        auto *image = new ImageItem(QPixmap(40, 40));
        auto *neighbour = new ImageItem(QPixmap(40, 40));
        neighbour->setPos(-200, 0);
        scene.addItem(image);
        scene.addItem(neighbour);
        inner->addItem(image);
        outer->addItem(inner);
        outer->addItem(neighbour);

        // One round of event processing must update inner and then outer, so the change reaches
        // outward through every level of nesting.
        image->setPos(image->pos() + QPointF(600, 400));
        QCoreApplication::processEvents();
        QCOMPARE(inner->frameRect(), mappedBounds(image).adjusted(-20, -20, 20, 20));
        QCOMPARE(outer->frameRect(), mappedBounds(inner).united(mappedBounds(neighbour)).adjusted(-20, -20, 20, 20));

        // The inner group moving, turning or scaling refits the outer one at once.
        inner->setRotation(inner->rotation() + 45);
        QCOMPARE(outer->frameRect(), mappedBounds(inner).united(mappedBounds(neighbour)).adjusted(-20, -20, 20, 20));
        inner->setScale(3);
        QCOMPARE(outer->frameRect(), mappedBounds(inner).united(mappedBounds(neighbour)).adjusted(-20, -20, 20, 20));
    }

    void cloneCopiesBoardItemsOnly()
    {
        // A distinct default colour lets the test tell whether the copy takes the default or the
        // source's yellow.
        SettingsManager::instance()->setGroupBgColor(QColor(10, 20, 30, 40));
        CanvasScene scene;
        auto *group = new GroupItem();
        scene.addItem(group);
        group->setPos(50, 60);
        group->setRotation(10);
        group->setScale(1.25);
        group->setZValue(12);
        group->setColor(Qt::yellow);
        group->setLocked(true);

        auto *image = new ImageItem(QPixmap(30, 20));
        image->setPos(10, 10);
        image->setRotation(15);
        image->setZValue(3);
        auto *note = new NoteItem(QStringLiteral("inside"));
        note->setPos(100, 0);
        auto *inner = new GroupItem();
        auto *innerStroke = stroke({ { 0, 0 }, { 40, 40 } });
        innerStroke->setPos(-50, 80);
        for (QGraphicsItem *item : { static_cast<QGraphicsItem *>(image), static_cast<QGraphicsItem *>(note),
                 static_cast<QGraphicsItem *>(inner), static_cast<QGraphicsItem *>(innerStroke) })
            scene.addItem(item);
        inner->addItem(innerStroke);
        group->addItem(image);
        group->addItem(note);
        group->addItem(inner);

        auto *partner = new ImageItem(QPixmap(10, 10));
        scene.addItem(partner);
        auto *link = new LinkItem(image, partner);
        // The link and the palette are parented directly rather than through addItem. The clone is
        // expected to leave them out.
        link->setParentItem(group);
        auto *palette = new Box(QRectF(0, 0, 20, 20), ItemType::Palette);
        palette->setParentItem(group);

        // clone returns a group with no parent and no scene, so the test owns it through
        // unique_ptr.
        std::unique_ptr<GroupItem> copy(group->clone());
        QCOMPARE(copy->parentItem(), nullptr);
        QCOMPARE(copy->scene(), nullptr);
        QCOMPARE(copy->pos(), group->pos());
        QCOMPARE(copy->rotation(), group->rotation());
        QCOMPARE(copy->scale(), group->scale());
        QCOMPARE(copy->zValue(), group->zValue());
        QCOMPARE(copy->color(), QColor(10, 20, 30, 40)); // the default, not the source's
        QVERIFY(!copy->isLocked());

        const QList<QGraphicsItem *> originals = group->childItems();
        const QList<QGraphicsItem *> copies = copy->childItems();
        QList<int> copiedKinds;
        for (QGraphicsItem *child : copies)
            copiedKinds.append(child->type());
        std::sort(copiedKinds.begin(), copiedKinds.end());
        // Sorting makes the check independent of child order; the expected list is written in
        // ascending order of those type values.
        QCOMPARE(copiedKinds, (QList<int> { ItemType::Image, ItemType::Group, ItemType::Note }));

        // Every copy sits in the copy where its original sits in the group.
        for (QGraphicsItem *child : copies) {
            QGraphicsItem *original = nullptr;
            // Originals are matched to copies by type. This works because each copied kind occurs
            // once among the group's children, and the link and palette have other types.
            for (QGraphicsItem *candidate : originals) {
                if (candidate->type() == child->type())
                    original = candidate;
            }
            QVERIFY(original);
            // A child's scene transform times the inverse of its parent's scene transform gives
            // the child's placement relative to that parent, which must match between copy and
            // original.
            QVERIFY(fuzzyEqual(child->sceneTransform() * copy->sceneTransform().inverted(),
                original->sceneTransform() * group->sceneTransform().inverted()));
            QCOMPARE(child->zValue(), original->zValue());
        }

        // Groups of groups are copied whole.
        auto *innerCopy = static_cast<GroupItem *>(
            *std::find_if(copies.begin(), copies.end(), [](auto *c) { return c->type() == ItemType::Group; }));
        // The nested group's copy must hold its own copy of the stroke, with the same path and
        // transform.
        QCOMPARE(innerCopy->childItems().size(), 1);
        auto *strokeCopy = innerCopy->childItems().first();
        QCOMPARE(strokeCopy->type(), int(ItemType::Drawing));
        QCOMPARE(static_cast<DrawingItem *>(strokeCopy)->path(), innerStroke->path());
        QCOMPARE(strokeCopy->transform(), innerStroke->transform());
    }

    void lockFlashAndColour()
    {
        GroupItem group;
        // A group's default z of -1 puts it below items left at the default z of 0.
        QCOMPARE(group.zValue(), -1.0);
        QCOMPARE(group.color(), SettingsManager::instance()->groupBgColor());
        group.setLocked(true);
        QVERIFY(group.isLocked());
        // Locking must clear both the movable and the selectable flags, and unlocking must restore
        // both.
        QVERIFY(!(group.flags() & QGraphicsItem::ItemIsMovable));
        QVERIFY(!(group.flags() & QGraphicsItem::ItemIsSelectable));
        group.setLocked(false);
        QVERIFY(group.flags() & QGraphicsItem::ItemIsMovable);
        QVERIFY(group.flags() & QGraphicsItem::ItemIsSelectable);

        group.flash(Qt::red);
        for (int i = 0; i < 10; ++i) {
            // Each loop both fades the red flash and shows that phase 0 has no effect, before a
            // new flash restarts it.
            group.advance(0); // the first phase leaves it alone
            group.advance(1);
        }
        group.flash(Qt::green); // restarts at full strength in the new colour
        QCOMPARE(group.flashIntensity(), 1.0f);
        QCOMPARE(group.flashColor(), QColor(Qt::green));
        // After a restart, 22 phase-1 steps leave some intensity and the 23rd brings it to exactly
        // zero.
        for (int i = 0; i < 22; ++i)
            group.advance(1);
        QVERIFY(group.flashIntensity() > 0.0f);
        group.advance(1);
        QCOMPARE(group.flashIntensity(), 0.0f);
    }

    void selectedGroupIsTintedBlue()
    {
        SettingsManager::instance()->setGroupBgColor(QColor(255, 0, 0, 255));
        // The background colour is fully opaque, so in the unselected state the group alone
        // decides the sampled pixel.
        QGraphicsScene scene(0, 0, 300, 300);
        auto *group = new GroupItem();
        scene.addItem(group);
        auto *member = new Box(QRectF(50, 50, 100, 100));
        scene.addItem(member);
        group->addItem(member);

        // Renders the whole scene onto white and samples the pixel at 100,100. That point lies
        // inside the member's box and inside the frame, and Box paints nothing, so the pixel shows
        // only the group's background.
        auto centreColour = [&scene]() {
            QImage image(300, 300, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            scene.render(&painter, QRectF(0, 0, 300, 300), QRectF(0, 0, 300, 300));
            painter.end();
            return image.pixelColor(100, 100);
        };
        QCOMPARE(centreColour(), QColor(255, 0, 0));
        group->setSelected(true);
        const QColor tinted = centreColour();
        // Selection must blend blue into the red background: blue nearly full and red reduced to
        // between 215 and 235.
        QVERIFY2(tinted.blue() > 250 && tinted.red() < 235 && tinted.red() > 215, qPrintable(tinted.name()));
    }
};

VESK_TEST_MAIN(TestGroupItem)
#include "tst_GroupItem.moc"
