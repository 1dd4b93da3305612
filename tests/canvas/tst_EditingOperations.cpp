// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "MessageCapture.h"
#include "TestUndoStack.h"

#include "canvas/CanvasScene.h"
#include "canvas/GlobalUndoStack.h"
#include "comments/CommentManager.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/LinkItem.h"
#include "items/NoteBounds.h"
#include "items/NoteItem.h"
#include "items/SelectionGizmo.h"
#include "settings/IdentityManager.h"

#include <QGraphicsView>
#include <QPointer>
#include <QSignalSpy>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Builds a 40 by 30 pixel image item, adds it to the scene before positioning it, and stores an id
// under ItemIdKey only when one is given. An item made without an id counts as id-less, so
// comments placed over it go to the board.
ImageItem *image(QGraphicsScene &scene, const QPointF &pos, const QString &id = QString())
{
    auto *item = new ImageItem(QPixmap(40, 30));
    scene.addItem(item);
    item->setPos(pos);
    if (!id.isEmpty())
        item->setData(ItemIdKey, id);
    return item;
}

// Adds the group to the scene first, then passes each member to GroupItem::addItem in list order.
// The group starts at the origin with no transform, so tests that turn or move it do so after the
// members are inside.
GroupItem *groupOf(QGraphicsScene &scene, const QList<QGraphicsItem *> &members)
{
    auto *group = new GroupItem();
    scene.addItem(group);
    for (QGraphicsItem *member : members)
        group->addItem(member);
    return group;
}

// Selects the items one after another, as Ctrl-clicks do.
void clickSelect(CanvasScene &scene, const QList<QGraphicsItem *> &items)
{
    // Clearing first makes the selection exactly the given list. Items are set one at a time, in
    // order, because the chain, hub and parent-link operations read click order rather than
    // positions.
    scene.clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
}

// Scans every item in ascending stacking order and keeps those whose type() is ItemType::Link. An
// empty scene gives an empty list.
QList<LinkItem *> linksOf(const QGraphicsScene &scene)
{
    QList<LinkItem *> links;
    const QList<QGraphicsItem *> all = scene.items(Qt::AscendingOrder);
    for (QGraphicsItem *item : all) {
        if (item->type() == ItemType::Link)
            links.append(static_cast<LinkItem *>(item));
    }
    return links;
}

// Direction matters: a link counts only if it starts at from and ends at to, so hasLink(scene, b,
// a) is false for a link made as LinkItem(a, b).
bool hasLink(const QGraphicsScene &scene, const QGraphicsItem *from, const QGraphicsItem *to)
{
    const QList<LinkItem *> links = linksOf(scene);
    return std::any_of(links.cbegin(), links.cend(),
        [from, to](const LinkItem *link) { return link->startItem() == from && link->endItem() == to; });
}

// QTextCursor::charFormat gives the format of the character before the cursor, so the cursor steps
// one character past the start to read the first character's point size. The size is rounded so it
// can be compared exactly with the data rows.
int noteFontSize(NoteItem *note)
{
    QTextCursor cursor(note->document());
    cursor.movePosition(QTextCursor::NextCharacter);
    return qRound(cursor.charFormat().fontPointSize());
}

} // namespace

class TestEditingOperations : public QObject
{
    Q_OBJECT

private:
    // Owned here and replaced by useStack or dropped by cleanup. Since init runs before every test
    // function, each one starts with a fresh stack.
    std::unique_ptr<TestUndoStack> m_stack;

    // Some rows run without an undo stack: the change is then made directly.
    void useStack(bool enabled)
    {
        // A new stack is made even for rows that run without undo, and make_unique builds it
        // before the assignment destroys the one from init. Only then is the global stack cleared,
        // so scene operations find none and take their direct path.
        m_stack = std::make_unique<TestUndoStack>();
        if (!enabled)
            setGlobalUndoStack(nullptr);
    }

private Q_SLOTS:
    void init() { useStack(true); }
    // Dropping the stack after each test function keeps one test's entries out of the next test's
    // counts.
    void cleanup() { m_stack.reset(); }

    // Text pasted onto the board becomes a note within every bound a note
    // keeps, in the size the zoom gives it: lines past what the layout can
    // hold are joined (the layout never ends past them), marks piled on
    // one letter are cut to 30, and a note never holds more than a save
    // can write (the board says so). The text's start stays as it was.
    void pastedTextMakesABoundedNote_data()
    {
        // zoom is the view scale, text is what gets pasted, and cut says whether the paste is
        // expected to be shortened and announced by one notification.
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QString lines;
        // Forty thousand lines of the form "item N" make well over 400,000 characters; several
        // rows below use prefixes of this same text.
        for (int line = 0; line < 40000; ++line)
            lines += QStringLiteral("item %1\n").arg(line);
        QString list;
        // Each list line mixes markup-like characters (angle brackets, ampersand, quotes) into its
        // text. Thirty thousand of these lines are expected to be cut.
        for (int line = 0; line < 30000; ++line)
            list += QStringLiteral("- <entry> & \"%1\"\n").arg(line);
        QTest::newRow("40,000 lines zoomed out") << 0.02 << lines << true;
        // A paragraph writes a few characters besides its text.
        QTest::newRow("12,000 lines") << 1.0 << lines.left(lines.indexOf(QStringLiteral("item 12000\n"))) << false;
        QTest::newRow("a list of 30,000 lines") << 1.0 << list << true;
        // 2 << 20 is 2,097,152 copies of 'w' with no line break, a single paragraph that must
        // still be cut.
        QTest::newRow("2 MB of text") << 1.0 << QString(2 << 20, QLatin1Char('w')) << true;
        // Lines of one letter: each paragraph writes the size around it.
        const QString letters = QStringLiteral("x\n").repeated(30000);
        QTest::newRow("30,000 lines of one letter") << 1.0 << letters << true;
        QTest::newRow("30,000 lines of one letter zoomed out") << 0.02 << letters << true;
        // Only 2,000 lines, so even at zoom 0.02 with the enlarged font they are expected to fit
        // without a cut.
        QTest::newRow("2,000 lines zoomed out")
            << 0.02 << lines.left(lines.indexOf(QStringLiteral("item 2000\n"))) << false;
        // One base letter, then 10,000 combining marks (each with a nonzero combining class), then
        // " end". The row expects no notification, yet the loop in the test still requires that no
        // run of marks exceeds 30.
        QTest::newRow("marks piled on one letter")
            << 1.0 << QStringLiteral("a") + QString(10000, QChar(0x0301)) + QStringLiteral(" end") << false;
    }

    void pastedTextMakesABoundedNote()
    {
        QFETCH(qreal, zoom);
        QFETCH(QString, text);
        QFETCH(bool, cut);
        CanvasScene scene;
        // The view's scale is the zoom that sets the note's font size. The "no view" row below
        // shows that a scene with no view gives the zoom-1 size.
        QGraphicsView view(&scene);
        view.scale(zoom, zoom);
        // Counts notificationRequested emissions: one is expected when the text had to be cut,
        // none otherwise.
        QSignalSpy told(&scene, &CanvasScene::notificationRequested);
        scene.addNote(QPointF(), text);
        // The new note is expected to be the selected item. value(0) yields null when nothing is
        // selected, and the next check catches that before any dereference.
        auto *note = static_cast<NoteItem *>(scene.selectedItems().value(0));
        QVERIFY(note && note->type() == ItemType::Note);
        const QTextDocument &document = *note->document();
        QVERIFY(!note->isPlaceholder());
        // extentOf is printed on failure, so an overlong layout shows by how much it overflows.
        QVERIFY2(NoteBounds::extentOf(document) <= NoteBounds::MaxExtent,
            qPrintable(QString::number(NoteBounds::extentOf(document))));
        // The stored length is checked against MaxStoredLength, the most a save can write.
        QVERIFY(NoteItem::storedLength(document) <= NoteItem::MaxStoredLength);
        QCOMPARE(told.count(), cut ? 1 : 0);
        const QString shown = document.toPlainText();
        // Only the first seven characters are compared, for example "item 0\n" for the line rows,
        // because the rest may be joined or cut.
        QVERIFY(shown.startsWith(text.left(7)));
        // run counts consecutive characters with a nonzero combining class and drops back to 0 at
        // any base character, so it measures the longest pile of marks on one letter. For the mark
        // row, the 10,000 marks must come down to at most 30.
        int run = 0;
        for (const QChar c : shown) {
            run = c.combiningClass() != 0 ? run + 1 : 0;
            QVERIFY(run <= 30);
        }
        // Each "item" line holds exactly one 'm', so an equal count of 'm' where no cut is
        // expected shows that no line text was lost, even if lines were joined.
        if (!cut)
            QCOMPARE(shown.count(QLatin1Char('m')), text.count(QLatin1Char('m')));
        // In the size the zoom gives it, up to 500.
        QTextCursor first(note->document());
        first.movePosition(QTextCursor::NextCharacter);
        // The zoomed-out rows use 0.02, where the size reaches its cap of 500. Every other row
        // uses zoom 1 and size 19.
        QCOMPARE(first.charFormat().fontPointSize(), zoom < 0.1 ? 500.0 : 19.0);
    }

    // Click order decides, not reading order: C stands left of A.
    void chainAndHubFollowClickOrder_data()
    {
        // chain links each clicked item to the next one, while hub links the first clicked item to
        // each other item. withStack false runs linkSelection with no undo stack.
        QTest::addColumn<bool>("chain");
        QTest::addColumn<bool>("withStack");
        QTest::newRow("chain") << true << true;
        QTest::newRow("hub") << false << true;
        QTest::newRow("chain without undo") << true << false;
    }

    void chainAndHubFollowClickOrder()
    {
        QFETCH(bool, chain);
        QFETCH(bool, withStack);
        useStack(withStack);
        CanvasScene scene;
        // a sits at x 200, b at 400 and c at 0, so ordering by position would put c first.
        // Clicking a, b, c means the expected links start at a.
        auto *a = image(scene, QPointF(200, 0));
        auto *b = image(scene, QPointF(400, 0));
        auto *c = image(scene, QPointF(0, 0));
        clickSelect(scene, { a, b, c });
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        MessageCapture messages;

        scene.linkSelection(chain);
        // The log line is matched exactly, including the space before the closing parenthesis.
        QVERIFY(messages.contains(QStringLiteral("Linking 3 items (Chain: %1 )")
                                      .arg(chain ? QStringLiteral("true") : QStringLiteral("false"))));
        QCOMPARE(linksOf(scene).size(), 2);
        QVERIFY(hasLink(scene, a, b));
        // Chain expects a→b and b→c; hub expects a→b and a→c, both starting from the first clicked
        // item.
        QVERIFY(chain ? hasLink(scene, b, c) : hasLink(scene, a, c));
        // Linking is expected to leave the hierarchy signal silent, unlike grouping or deleting.
        QCOMPARE(modified.count(), 0);
        if (withStack) {
            QCOMPARE(m_stack->count(), 1);
            QCOMPARE(m_stack->text(0), QStringLiteral("Link Assets"));
            // A single undo removes both links and a single redo restores both, so the two links
            // form one step.
            m_stack->undo();
            QCOMPARE(linksOf(scene).size(), 0);
            m_stack->redo();
            QCOMPARE(linksOf(scene).size(), 2);
        }
    }

    void tooFewItemsMakeNoLink()
    {
        CanvasScene scene;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(200, 0));
        // This existing link a→b must remain the only link when the test ends.
        auto *link = new LinkItem(a, b);
        scene.addItem(link);
        MessageCapture messages;

        // The first call has just one item. The second has a link and one image, and the link does
        // not count as an item to join, so neither call links anything.
        clickSelect(scene, { a });
        scene.linkSelection(true);
        clickSelect(scene, { link, b });
        scene.linkSelection(false);
        QCOMPARE(linksOf(scene).size(), 1);
        QCOMPARE(m_stack->count(), 0);
        // Not even the "Linking" log line appears, so too-small selections stop before the
        // operation starts.
        QVERIFY(!messages.contains(QStringLiteral("Linking")));
    }

    void groupBranches_data()
    {
        // selection holds space-separated names from the items map, in click order. message is the
        // expected notification text.
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("withStack");
        // A group selected together with loose images takes them in ("Added to Group"). Two
        // groups, a group alone, or images only get a new group around them ("Group Created").
        QTest::newRow("one group and two images") << "G1 a b"
                                                  << "Added to Group" << true;
        QTest::newRow("one group and two images, no undo") << "G1 a b"
                                                           << "Added to Group" << false;
        QTest::newRow("two groups") << "G1 G2"
                                    << "Group Created" << true;
        QTest::newRow("two groups, no undo") << "G1 G2"
                                             << "Group Created" << false;
        QTest::newRow("one group alone") << "G1"
                                         << "Group Created" << true;
        QTest::newRow("images only") << "a b"
                                     << "Group Created" << true;
    }

    void groupBranches()
    {
        QFETCH(QString, selection);
        QFETCH(QString, message);
        QFETCH(bool, withStack);
        useStack(withStack);
        CanvasScene scene;
        QMap<QString, QGraphicsItem *> items;
        items["a"] = image(scene, QPointF(0, 0));
        items["b"] = image(scene, QPointF(100, 0));
        items["G1"] = groupOf(scene, { image(scene, QPointF(300, 300)) });
        items["G2"] = groupOf(scene, { image(scene, QPointF(-300, 300)) });
        // G1 is turned 30 degrees, so any item moved into it needs a changed local transform to
        // keep its place on the board.
        items["G1"]->setRotation(30);
        QMap<QString, QTransform> placements;
        // Scene transforms are recorded before grouping and compared afterwards by mapping the
        // point (7, 9) through each one.
        for (auto it = items.cbegin(); it != items.cend(); ++it)
            placements[it.key()] = it.value()->sceneTransform();

        QList<QGraphicsItem *> chosen;
        for (const QString &name : selection.split(QLatin1Char(' ')))
            chosen.append(items[name]);
        clickSelect(scene, chosen);
        QSignalSpy notes(&scene, &CanvasScene::notificationRequested);
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        scene.groupSelection();

        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.first().first().toString(), message);
        QCOMPARE(modified.count(), 1);
        // For "Added to Group" the target is G1 itself. Otherwise the new group is found as the
        // parent of the first chosen item.
        QGraphicsItem *target = message == QLatin1String("Added to Group") ? items["G1"] : chosen.first()->parentItem();
        QVERIFY(target && target->type() == ItemType::Group);
        QVERIFY(target->isSelected());
        // Every chosen item other than the target must sit directly inside it and map (7, 9) to
        // the same scene point as before, so grouping moves nothing on the board.
        for (QGraphicsItem *item : std::as_const(chosen)) {
            if (item != target)
                QCOMPARE(item->parentItem(), target);
            const QString name = items.key(item);
            QCOMPARE(item->sceneTransform().map(QPointF(7, 9)), placements[name].map(QPointF(7, 9)));
        }
        if (withStack) {
            QCOMPARE(m_stack->count(), 1);
            m_stack->undo();
            for (QGraphicsItem *item : std::as_const(chosen)) {
                // After undo, every item that was moved into a group is top-level again. G1 is
                // skipped in the "Added to Group" case because it was the target, not a moved
                // item.
                if (item != items["G1"] || message != QLatin1String("Added to Group"))
                    QVERIFY(!item->parentItem());
            }
        }
    }

    // Mend: grouping takes no item that encloses the target group, and a
    // selection of a group with its own members changes nothing.
    void groupRefusesLoops()
    {
        CanvasScene scene;
        auto *a = image(scene, QPointF(0, 0));
        auto *group = groupOf(scene, { a });
        auto *holder = image(scene, QPointF(500, 0));
        // group holds a and itself sits inside holder, so grouping group with holder would put
        // holder inside something it already contains.
        group->setParentItem(holder);
        clickSelect(scene, { group, holder });
        QSignalSpy notes(&scene, &CanvasScene::notificationRequested);
        scene.groupSelection();
        // The hierarchy is unchanged, and no notification or undo entry is made.
        QCOMPARE(group->parentItem(), holder);
        QVERIFY(!holder->parentItem());
        QCOMPARE(notes.count(), 0);
        QCOMPARE(m_stack->count(), 0);

        // A group selected together with its own member a is refused as well, and a stays where it
        // was.
        clickSelect(scene, { group, a });
        scene.groupSelection();
        QCOMPARE(a->parentItem(), group);
        QCOMPARE(m_stack->count(), 0);
    }

    void ungroupTwoGroupsIsOneStep()
    {
        CanvasScene scene;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(100, 0));
        auto *c = image(scene, QPointF(500, 0));
        // QPointer shows whether the groups were destroyed. After the ungroup they are
        // dereferenced, so they must still exist, only off the scene.
        QPointer<GroupItem> g1 = groupOf(scene, { a, b });
        QPointer<GroupItem> g2 = groupOf(scene, { c });
        // g1 is turned 20 degrees, so a's scene transform would change if ungrouping dropped the
        // parent without compensating.
        g1->setRotation(20);
        const QTransform aPlacement = a->sceneTransform();
        auto *loose = image(scene, QPointF(900, 0));
        clickSelect(scene, { g1, g2, loose });
        QSignalSpy notes(&scene, &CanvasScene::notificationRequested);

        // Two groups and a loose image are ungrouped in one call, giving one notification and one
        // undo entry named "Ungroup".
        scene.ungroupSelection();
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.first().first().toString(), QStringLiteral("Selection Ungrouped"));
        QVERIFY(!g1->scene() && !g2->scene());
        QVERIFY(!a->parentItem() && !c->parentItem());
        // The freed members become the selection.
        QVERIFY(a->isSelected() && b->isSelected() && c->isSelected());
        QCOMPARE(a->sceneTransform(), aPlacement);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Ungroup"));

        // Undo puts each member back into its own group, reselects both groups and keeps a's scene
        // placement.
        m_stack->undo();
        QCOMPARE(a->parentItem(), g1.data());
        QCOMPARE(c->parentItem(), g2.data());
        QVERIFY(g1->isSelected() && g2->isSelected());
        QCOMPARE(a->sceneTransform(), aPlacement);

        // Nothing to ungroup: nothing at all.
        clickSelect(scene, { loose });
        // A selection with no group gives neither a notification nor an undo entry.
        scene.ungroupSelection();
        QCOMPARE(notes.count(), 1);
        QCOMPARE(m_stack->count(), 1);
    }

    void ungroupWithoutUndo()
    {
        // With no stack, the fallback path is logged and the group is destroyed at once, so its
        // QPointer reads null right after the call.
        useStack(false);
        CanvasScene scene;
        auto *a = image(scene, QPointF(10, 10));
        QPointer<GroupItem> group = groupOf(scene, { a });
        // The group sits at (50, 50) and a at (10, 10) inside it, so a's scene position is (60,
        // 60), which must survive the ungroup.
        group->setPos(50, 50);
        const QTransform placement = a->sceneTransform();
        clickSelect(scene, { group });
        MessageCapture messages;
        scene.ungroupSelection();
        QVERIFY(
            messages.contains(QStringLiteral("[CanvasScene] Undo stack unavailable. Using fallback ungroup logic.")));
        QVERIFY(!group);
        QVERIFY(!a->parentItem());
        QVERIFY(a->isSelected());
        QCOMPARE(a->sceneTransform(), placement);
    }

    void noteFontFollowsZoom_data()
    {
        // zoom 0 means no view at all. size is the expected rounded point size of the note's first
        // character.
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("size");
        QTest::newRow("zoom 1") << 1.0 << 19;
        // The size grows as the view zooms out (19 at zoom 1, 38 at 0.5, 96 at 0.2) and is held
        // between 6 when very near and 500 when very far.
        QTest::newRow("zoom 0.5") << 0.5 << 38;
        QTest::newRow("zoom 0.2") << 0.2 << 96;
        QTest::newRow("very near") << 100.0 << 6;
        QTest::newRow("very far") << 0.0001 << 500;
        QTest::newRow("no view") << 0.0 << 19;
    }

    void noteFontFollowsZoom()
    {
        QFETCH(double, zoom);
        QFETCH(int, size);
        CanvasScene scene;
        std::unique_ptr<QGraphicsView> view;
        // No view is made for zoom 0, which covers a scene that has no view.
        if (zoom > 0) {
            view = std::make_unique<QGraphicsView>(&scene);
            view->setTransform(QTransform::fromScale(zoom, zoom));
        }
        image(scene, QPointF(0, 0));
        auto *child = image(scene, QPointF(0, 0));
        groupOf(scene, { child });
        // Counts top-level items other than the selection gizmo to predict the new note's stacking
        // value. Here the loose image and the group count; the child does not.
        int topLevel = 0;
        for (const QGraphicsItem *item : scene.items()) {
            if (!item->parentItem() && item->type() != ItemType::SelectionGizmo)
                ++topLevel;
        }
        // Draw mode is turned on so the test can check that creating a note turns it off.
        scene.setDrawMode(true);
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);

        scene.addNote(QPointF(30, 40), QStringLiteral("hello"));
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Create Note"));
        const QList<QGraphicsItem *> selected = scene.selectedItems();
        QCOMPARE(selected.size(), 1);
        QCOMPARE(selected.first()->type(), int(ItemType::Note));
        auto *note = static_cast<NoteItem *>(selected.first());
        QCOMPARE(noteFontSize(note), size);
        QCOMPARE(note->scale(), 1.0);
        QCOMPARE(note->pos(), QPointF(30, 40));
        // The note is expected at 900 minus one more than the top-level count; for example, with
        // two items counted that is 900 - 3 = 897.
        QCOMPARE(note->zValue(), 900.0 - (topLevel + 1));
        // Because text was given, the note is not opened for typing; the empty-text case below
        // expects the opposite.
        QVERIFY(!note->isEditing());
        QVERIFY(!scene.isDrawMode());
        QCOMPARE(modified.count(), 1);
        // Undoing the single "Create Note" entry takes the note off the scene.
        m_stack->undo();
        QVERIFY(!note->scene());
    }

    void emptyNoteOpensForTyping()
    {
        CanvasScene scene;
        QGraphicsView view(&scene);
        scene.addNote(QPointF(0, 0), QString());
        // value(0) is null when nothing is selected, and the QVERIFY below catches that.
        auto *note = static_cast<NoteItem *>(scene.selectedItems().value(0));
        QVERIFY(note);
        QVERIFY(note->isEditing());
    }

    void commentTargetAndOffset_data()
    {
        // point is where the comment is created, target the expected targetId, and offset the
        // point relative to the target's position.
        QTest::addColumn<QPointF>("point");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QPointF>("offset");
        // The image with an id sits at (100, 100) and is 40 by 30, so (110, 115) falls inside it
        // and the offset is (110 - 100, 115 - 100) = (10, 15).
        QTest::newRow("over an image with an id") << QPointF(110, 115) << "{img}" << QPointF(10, 15);
        QTest::newRow("over empty board") << QPointF(-500, -500) << "BOARD" << QPointF(0, 0);
        // (310, 305) falls inside the image at (300, 300), but that image has no id, so the
        // comment goes to the board with a zero offset, as over empty space.
        QTest::newRow("over an item without an id") << QPointF(310, 305) << "BOARD" << QPointF(0, 0);
    }

    void commentTargetAndOffset()
    {
        QFETCH(QPointF, point);
        QFETCH(QString, target);
        QFETCH(QPointF, offset);
        // IdentityManager is a single process-wide instance, so the username set here carries into
        // later tests.
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Ann Example"));
        CanvasScene scene;
        image(scene, QPointF(100, 100), QStringLiteral("{img}"));
        image(scene, QPointF(300, 300));
        QSignalSpy selected(&scene, &CanvasScene::commentSelected);

        scene.createCommentAt(point);
        QCOMPARE(selected.count(), 1);
        // The signal's first argument is the new comment's id, which is expected to begin with
        // '{'.
        const QString id = selected.first().first().toString();
        QVERIFY(id.startsWith(QLatin1Char('{')));
        const std::shared_ptr<Comment> comment = scene.commentManager()->comment(id);
        QVERIFY(comment);
        QCOMPARE(comment->targetId, target);
        QCOMPARE(comment->offset, offset);
        // position keeps the clicked scene point whatever the target is.
        QCOMPARE(comment->position, point);
        QCOMPARE(comment->content, QStringLiteral("New Thread..."));
        QCOMPARE(comment->authorName, QStringLiteral("Ann Example"));
        QCOMPARE(comment->authorId, IdentityManager::instance()->userId());
        // The first thread on a fresh scene is titled "Thread 1", and an empty parentId marks it
        // as the start of a thread rather than a reply.
        QCOMPARE(comment->threadTitle, QStringLiteral("Thread 1"));
        QVERIFY(comment->parentId.isEmpty());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Add Comment"));
        // Undo removes the comment from the manager; redo brings it back under the same id with
        // the same title.
        m_stack->undo();
        QVERIFY(!scene.commentManager()->comment(id));
        m_stack->redo();
        QCOMPARE(scene.commentManager()->comment(id)->threadTitle, QStringLiteral("Thread 1"));
    }

    void commentAuthorWithoutName()
    {
        useStack(false);
        IdentityManager::instance()->initialize();
        // An empty username makes the author name fall back to "User " plus the first four
        // characters of the user id, and the fallback is logged.
        IdentityManager::instance()->setUsername(QString());
        CanvasScene scene;
        QSignalSpy selected(&scene, &CanvasScene::commentSelected);
        MessageCapture messages;
        scene.createCommentAt(QPointF(0, 0));
        const QString expected = QStringLiteral("User ") + IdentityManager::instance()->userId().left(4);
        const auto comment = scene.commentManager()->comment(selected.first().first().toString());
        QVERIFY(comment);
        QCOMPARE(comment->authorName, expected);
        QVERIFY(messages.contains(QStringLiteral("Username empty. Falling back to: \"%1\"").arg(expected)));
        // The name is set back because the identity instance outlives this test.
        IdentityManager::instance()->setUsername(QStringLiteral("Ann Example"));
    }

    void deleteSkipsLockedImages()
    {
        CanvasScene scene;
        auto *locked = image(scene, QPointF(0, 0));
        auto *loose = image(scene, QPointF(100, 0));
        auto *note = new NoteItem(QStringLiteral("n"));
        scene.addItem(note);
        // A locked image is not selectable by the mouse; select-all style code may still hold it.
        locked->setLocked(true);
        locked->setFlag(QGraphicsItem::ItemIsSelectable, true);
        // The note is locked as well, yet it is expected to be deleted: only locked images are
        // spared.
        note->setLocked(true);
        note->setFlag(QGraphicsItem::ItemIsSelectable, true);
        clickSelect(scene, { locked, loose, note });
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);

        // Deleting a locked image, a loose image and a locked note removes the last two in one
        // "Delete Items" step and emits one hierarchy signal.
        scene.deleteSelection();
        QCOMPARE(locked->scene(), &scene);
        QVERIFY(!loose->scene() && !note->scene());
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Delete Items"));
        QCOMPARE(modified.count(), 1);
        // Undo brings both deleted items back onto the scene.
        m_stack->undo();
        QVERIFY(loose->scene() && note->scene());

        // Only locked images: nothing goes, nothing is pushed, the signal still comes.
        clickSelect(scene, { locked });
        scene.deleteSelection();
        QCOMPARE(locked->scene(), &scene);
        QCOMPARE(m_stack->count(), 1);
        QCOMPARE(modified.count(), 2);

        // Nothing selected: nothing at all.
        scene.clearSelection();
        scene.deleteSelection();
        QCOMPARE(modified.count(), 2);
    }

    // Mend: a group deleted together with one of its members is deleted
    // once, and undo brings the member back inside at its place; a member
    // deleted alone returns to its group.
    void deleteGroupWithMember_data()
    {
        // memberFirst sets whether the member or the group is clicked first. Both orders must
        // delete the group only once.
        QTest::addColumn<bool>("memberFirst");
        QTest::addColumn<bool>("withStack");
        QTest::newRow("group first") << false << true;
        QTest::newRow("member first") << true << true;
        QTest::newRow("without undo") << false << false;
    }

    void deleteGroupWithMember()
    {
        QFETCH(bool, memberFirst);
        QFETCH(bool, withStack);
        useStack(withStack);
        CanvasScene scene;
        auto *member = image(scene, QPointF(20, 20), QStringLiteral("{member}"));
        auto *other = image(scene, QPointF(200, 20));
        QPointer<GroupItem> group = groupOf(scene, { member, other });
        group->setData(ItemIdKey, QStringLiteral("{group}"));
        // Registering both ids lets the test check afterwards that itemById no longer finds them.
        scene.registerItem(QStringLiteral("{group}"), group);
        scene.registerItem(QStringLiteral("{member}"), member);
        // A rotation of 30 and a scale of 1.5 make the member's scene transform differ from its
        // local one, so undo must put it back inside the group for the comparison to hold.
        group->setRotation(30);
        group->setScale(1.5);
        const QTransform placement = member->sceneTransform();
        QPointer<ImageItem> watch(member);
        clickSelect(
            scene, memberFirst ? QList<QGraphicsItem *> { member, group } : QList<QGraphicsItem *> { group, member });

        scene.deleteSelection();
        // The group is either destroyed (no stack) or still alive but off the scene.
        QVERIFY(!group || !group->scene());
        if (!withStack) {
            // Without undo, the group and its member are destroyed at once and both ids are
            // unregistered.
            QVERIFY(!group && !watch);
            QVERIFY(!scene.itemById(QStringLiteral("{group}")));
            QVERIFY(!scene.itemById(QStringLiteral("{member}")));
            return;
        }
        m_stack->undo();
        QCOMPARE(member->parentItem(), group.data());
        // Comparing the whole scene transform catches any change of position, turn or scale.
        QCOMPARE(member->sceneTransform(), placement);
        m_stack->redo();
        m_stack->clear(); // deletes the group and its members once each
        // Both QPointers read null, so the member and the group were each destroyed.
        QVERIFY(!group && !watch);

        // A member deleted alone comes back into its group.
        auto *a = image(scene, QPointF(0, 0));
        auto *g = groupOf(scene, { a });
        // g is turned 45 degrees, so a's scene placement only comes back if a returns inside g.
        g->setRotation(45);
        const QTransform aPlacement = a->sceneTransform();
        clickSelect(scene, { a });
        scene.deleteSelection();
        QVERIFY(!a->scene());
        m_stack->undo();
        QCOMPARE(a->parentItem(), g);
        QCOMPARE(a->sceneTransform(), aPlacement);
    }

    // The links that end at a deleted item, or at a member of a deleted
    // group, leave the board with it and come back with its undo, to the
    // same ends; a link between items that stay is not touched. Clearing the
    // history while the delete is done deletes them with the items.
    void undoOfADeleteBringsBackItsLinks()
    {
        CanvasScene scene;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(200, 0));
        auto *c = image(scene, QPointF(400, 0));
        auto *member = image(scene, QPointF(0, 300));
        QPointer<GroupItem> group = groupOf(scene, { member, image(scene, QPointF(200, 300)) });
        // QPointer tracks each link so that the end of the test can check they were destroyed
        // along with the items.
        QList<QPointer<LinkItem>> gone;
        // Each of the three links touches b or the group's member: a→b, b→c and a→member. The link
        // named stays (a→c) touches neither.
        for (const auto &[from, to] : { std::pair<QGraphicsItem *, QGraphicsItem *>(a, b), { b, c }, { a, member } }) {
            gone.append(new LinkItem(from, to));
            scene.addItem(gone.last());
        }
        QPointer<LinkItem> stays = new LinkItem(a, c);
        scene.addItem(stays);
        // True only when all three removed links are back with their original ends.
        const auto linksOnBoard
            = [&]() { return hasLink(scene, a, b) && hasLink(scene, b, c) && hasLink(scene, a, member); };

        // Two rounds check that a second delete, undo and redo gives the same result as the first.
        for (int round = 0; round < 2; ++round) {
            clickSelect(scene, { b, group });
            scene.deleteSelection();
            // After the delete, the only link left on the board is stays.
            QCOMPARE(linksOf(scene), QList<LinkItem *> { stays.data() });
            // A link left on the board with a missing end would end itself here.
            scene.advance();
            // Flushes deferred deletions, so a link that had scheduled its own deletion would be
            // gone before the checks that follow.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            m_stack->undo();
            QVERIFY(linksOnBoard());
            // Four links: the three restored ones plus stays.
            QCOMPARE(linksOf(scene).size(), 4);
            scene.advance();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(linksOnBoard());
            // Redo takes the links away again, and the undo that closes the round restores the
            // full board for the next round.
            m_stack->redo();
            QVERIFY(!hasLink(scene, a, b));
            m_stack->undo();
        }

        // The delete is left done, so clearing the history destroys the deleted items and their
        // links while stays remains on the scene.
        m_stack->redo();
        m_stack->clear();
        for (const QPointer<LinkItem> &link : std::as_const(gone))
            QVERIFY(!link);
        QVERIFY(!group);
        QCOMPARE(stays->scene(), &scene);
    }

    void optimizeScaleKeepsTheTransform()
    {
        CanvasScene scene;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(200, 0));
        auto *link = new LinkItem(a, b);
        scene.addItem(link);
        // The link's scale of 3 must survive the pass with nothing selected, since links are
        // skipped.
        link->setScale(3);
        // a has a rotation and a non-uniform scale in its transform, plus a separate scale of 2.
        // optimizeScale is expected to reset only the separate scale to 1 and leave the transform
        // as it is.
        QTransform turned;
        turned.rotate(25);
        turned.scale(1, 2);
        a->setTransform(turned);
        a->setScale(2);
        b->setScale(0.5);

        clickSelect(scene, { a });
        // Only the selected item a changes; b keeps its scale of 0.5.
        scene.optimizeScale();
        QCOMPARE(a->scale(), 1.0);
        QCOMPARE(a->transform(), turned);
        QCOMPARE(b->scale(), 0.5);
        QCOMPARE(m_stack->text(0), QStringLiteral("Optimize Scale"));
        m_stack->undo();
        QCOMPARE(a->scale(), 2.0);
        QCOMPARE(a->transform(), turned);

        // Nothing selected: every top-level item but links.
        scene.clearSelection();
        // With nothing selected, every top-level item except links is reset, so b goes to 1 as
        // well.
        scene.optimizeScale();
        QCOMPARE(a->scale(), 1.0);
        QCOMPARE(b->scale(), 1.0);
        QCOMPARE(link->scale(), 3.0);
        // One entry in total: the earlier entry was undone and is not kept alongside the new one.
        QCOMPARE(m_stack->count(), 1);
        m_stack->undo();
        QCOMPARE(b->scale(), 0.5);
    }

    void parentLinkFollowsClickOrder()
    {
        CanvasScene scene;
        auto *parent = image(scene, QPointF(0, 0));
        auto *already = image(scene, QPointF(100, 0));
        auto *fresh = image(scene, QPointF(200, 0));
        // already is a child of parent before the operation, so it must be skipped.
        already->setParentItem(parent);
        auto *link = new LinkItem(parent, fresh);
        scene.addItem(link);
        // fresh is turned 30 degrees, and parenting must keep its scene transform.
        fresh->setRotation(30);
        const QTransform placement = fresh->sceneTransform();
        QSignalSpy notes(&scene, &CanvasScene::notificationRequested);

        // A link selected first is no parent.
        clickSelect(scene, { link, parent, already, fresh });
        // The link is clicked first but skipped. parent, the first item that is not a link,
        // becomes the parent, and fresh becomes its new child.
        scene.parentLinkSelection();
        QCOMPARE(fresh->parentItem(), parent);
        QCOMPARE(fresh->sceneTransform(), placement);
        QCOMPARE(notes.count(), 1);
        QCOMPARE(notes.first().first().toString(), QStringLiteral("Parent Link Created"));
        // The parent and the new child each flash a different colour. already, which was a child
        // beforehand, gets no flash (an invalid QColor).
        QCOMPARE(parent->flashColor(), QColor(66, 133, 244));
        QCOMPARE(fresh->flashColor(), QColor(13, 71, 161));
        QCOMPARE(already->flashColor(), QColor());
        QVERIFY(!link->parentItem());
        QCOMPARE(m_stack->count(), 1);

        // Moving the parent carries the child along; undo restores the old parent.
        parent->setPos(50, 50);
        // parent has no rotation, so moving it by (50, 50) moves fresh's origin by exactly (50,
        // 50).
        QCOMPARE(fresh->sceneTransform().map(QPointF()), placement.map(QPointF()) + QPointF(50, 50));
        parent->setPos(0, 0);
        m_stack->undo();
        QVERIFY(!fresh->parentItem());
        QCOMPARE(fresh->sceneTransform(), placement);

        // Every other item is a child already, or would enclose the parent: nothing.
        clickSelect(scene, { parent, already });
        // parent with already changes nothing, because already is already its child.
        scene.parentLinkSelection();
        // Clicking already first would make parent a child of its own child, which is refused as
        // well.
        clickSelect(scene, { already, parent });
        scene.parentLinkSelection();
        QCOMPARE(already->parentItem(), parent);
        QVERIFY(!parent->parentItem());
        // Neither refused call sends a notification.
        QCOMPARE(notes.count(), 1);
    }

    void detachWithAGroupSelected()
    {
        CanvasScene scene;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(100, 0));
        auto *group = groupOf(scene, { a, b });
        group->setPos(40, 40);
        // The group is moved and turned, so the detached members need their placement kept.
        group->setRotation(15);
        const QTransform groupPlacement = group->sceneTransform();
        const QTransform aPlacement = a->sceneTransform();
        QSignalSpy notes(&scene, &CanvasScene::notificationRequested);
        clickSelect(scene, { group });

        // With a group selected, its members are detached from it, while the group keeps its
        // placement and has no parent.
        scene.unlinkParentSelection();
        QVERIFY(!a->parentItem() && !b->parentItem());
        QCOMPARE(a->sceneTransform(), aPlacement);
        QCOMPARE(group->sceneTransform(), groupPlacement);
        QVERIFY(!group->parentItem());
        QCOMPARE(notes.first().first().toString(), QStringLiteral("Parent Link Removed"));
        // The detached member flashes, and its colour is compared exactly.
        QCOMPARE(a->flashColor(), QColor(144, 238, 144));
        m_stack->undo();
        QCOMPARE(a->parentItem(), group);
        QCOMPARE(a->sceneTransform(), aPlacement);

        // Nothing attached and nothing below: nothing at all.
        auto *lonely = image(scene, QPointF(500, 500));
        // lonely has no parent and no children, so unlinking does nothing and sends no
        // notification.
        clickSelect(scene, { lonely });
        scene.unlinkParentSelection();
        QCOMPARE(notes.count(), 1);
    }

    void extractFromGroups()
    {
        CanvasScene scene;
        auto *a = image(scene, QPointF(0, 0));
        auto *b = image(scene, QPointF(100, 0));
        auto *group = groupOf(scene, { a, b });
        // The group's 40-degree turn means a needs a compensating transform when it is taken out.
        group->setRotation(40);
        const QTransform aPlacement = a->sceneTransform();
        auto *loose = image(scene, QPointF(500, 0));
        QSignalSpy modified(&scene, &CanvasScene::hierarchyModified);
        // a is inside the group and loose is not. Only a is extracted, b stays in the group, and
        // loose is ignored.
        clickSelect(scene, { a, loose });
        scene.extractSelectionFromGroups();
        QVERIFY(!a->parentItem());
        QCOMPARE(b->parentItem(), group);
        QCOMPARE(a->sceneTransform(), aPlacement);
        // The whole extraction emits one hierarchy signal.
        QCOMPARE(modified.count(), 1);
        QCOMPARE(m_stack->text(0), QStringLiteral("Extract Items from Group"));
        m_stack->undo();
        QCOMPARE(a->parentItem(), group);

        clickSelect(scene, { loose });
        // A selection with nothing inside a group gives no signal and no new undo entry.
        scene.extractSelectionFromGroups();
        QCOMPARE(modified.count(), 1);
        QCOMPARE(m_stack->count(), 1);
    }
};

VESK_TEST_MAIN(TestEditingOperations)
#include "tst_EditingOperations.moc"
