// SPDX-License-Identifier: MIT
#include "BoardFixture.h"
#include "VeskTest.h"

#include "RecordingThumbnailButtonBar.h"
#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "canvas/GlobalUndoStack.h"
#include "items/DrawingItem.h"
#include "items/GroupItem.h"
#include "items/ImageItem.h"
#include "items/NoteItem.h"
#include "items/PDFItem.h"
#include "items/SelectionGizmo.h"
#include "settings/IdentityManager.h"
#include "settings/SettingsManager.h"
#include "ui/MainWindow.h"

#include <QMenu>
#include <QTimer>

// One right click through the board view of a real window, for each menu:
// the press and release go the way the window system delivers them, and
// exactly one menu opens.
class TestContextMenuDispatch : public QObject
{
    Q_OBJECT

private:
    // The window owns the scene and view that the two pointers below refer to, so those pointers
    // are valid only between init and cleanup.
    std::unique_ptr<MainWindow> m_window;
    CanvasScene *m_scene = nullptr;
    CanvasView *m_view = nullptr;

    // Right click at a scene point; the entries (without separators) of every
    // menu that opened, in order.
    QList<QStringList> rightClick(const QPointF &scenePos)
    {
        // Each entry is one menu's action texts, recorded by the timer in the order the menus
        // appeared.
        QList<QStringList> menus;
        QTimer poll;
        poll.setInterval(5);
        // The timer lives on this function's stack, so it stops when rightClick returns and the
        // lambda's reference to menus never outlives the list.
        connect(&poll, &QTimer::timeout, &poll, [&menus]() {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QStringList texts;
            for (const QAction *action : menu->actions()) {
                if (!action->isSeparator())
                    texts.append(action->text());
            }
            menus.append(texts);
            // Closing the menu makes activePopupWidget return null on the next tick, so the same
            // menu is not recorded twice, and any later popup is counted as a separate menu.
            menu->close();
        });
        poll.start();
        QWidget *port = m_view->viewport();
        // Viewport coordinates come from the view's transform, which init resets to identity and
        // centres on the origin, so the scene points chosen in eachMenu map to points inside the
        // viewport.
        const QPoint at = m_view->mapFromScene(scenePos);
        QTest::mousePress(port, Qt::RightButton, Qt::NoModifier, at);
        QTest::mouseRelease(port, Qt::RightButton, Qt::NoModifier, at);
        // Events posted during the release are handled here, so a menu opened from them is still
        // caught by the timer.
        QApplication::processEvents();
        return menus;
    }

    ImageItem *addImage(const QRectF &rect)
    {
        // The pixmap takes its size from the rectangle, truncated to integers: QRectF(-300, -200,
        // 100, 80) gives a 100 by 80 pixmap placed at (-300, -200).
        auto *image = new ImageItem(QPixmap(rect.size().toSize()));
        image->setPos(rect.topLeft());
        m_scene->addItem(image);
        return image;
    }

private Q_SLOTS:
    void initTestCase()
    {
        Fixture::useDeviceId(QStringLiteral("VESK-ADTS-MENU-AAA2"));
        // A named user: no first-run welcome comes up in the middle of a test.
        IdentityManager::instance()->initialize();
        IdentityManager::instance()->setUsername(QStringLiteral("Tester"));
        // Otherwise, destroying the window in cleanup could quit the application before the next
        // test function runs.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        m_window = std::make_unique<MainWindow>(nullptr, new RecordingThumbnailButtonBar);
        m_scene = m_window->scene();
        m_view = m_window->view();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_view->setTransform(QTransform());
        m_view->centerOn(0, 0);
    }

    void cleanup()
    {
        // The modified flag is cleared before the window is destroyed, so the teardown finds no
        // unsaved board.
        m_scene->setModified(false);
        m_window.reset();
    }

    void eachMenu_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<int>("selected"); // how many items are selected afterwards
        const QStringList image { "Delete", "Duplicate", "Lock", "Reset Size", "Flip Horizontal", "Flip Vertical",
            "Stacking Order", "Set Opacity", "Smooth Sampling", "Crop", "Reset Crop", "Generate Color Palette",
            "Export" };
        QStringList locked = image;
        // Index 2 is "Lock", so a locked image's menu differs from the plain image menu only in
        // offering "Unlock" there.
        locked.replace(2, "Unlock");
        QTest::newRow("image") << "image" << image << 1;
        // A right click on a locked image leaves it unselected, hence zero selected items.
        QTest::newRow("locked image (its own menu)") << "locked" << locked << 0;
        QTest::newRow("note") << "note"
                              << QStringList { "Edit Text", "Delete", "Duplicate", "Stacking Order", "Appearance",
                                     "Export" }
                              << 1;
        QTest::newRow("drawing") << "drawing" << QStringList { "Delete", "Duplicate", "Stacking Order", "Export" } << 1;
        const QStringList group { "Background Color...", "Ungroup Container", "Delete Group", "Duplicate Group",
            "Stacking Order", "Export" };
        QTest::newRow("group, through its member") << "member" << group << 1;
        // A locked member cannot be selected: its selected group answers,
        // and the member's own menu does not follow.
        QTest::newRow("group, through its locked member") << "locked member" << group << 1;
        QStringList lockedMember = locked;
        lockedMember.insert(2, "Remove from Group");
        // Both inserts go to index 2, so the order becomes Delete, Duplicate, Unlink
        // Transformation, Remove from Group, Unlock, and then the rest of the image entries.
        lockedMember.insert(2, "Unlink Transformation");
        QTest::newRow("locked member of a group not selected (its own menu)")
            << "locked member alone" << lockedMember << 0;
        QTest::newRow("PDF document") << "pdf" << QStringList { "Explode into Individual Pages", "Delete PDF" } << 1;
        QTest::newRow("selection") << "selection"
                                   << QStringList { "Delete Selection", "Stacking Order", "Group Selection",
                                          "Link Transformation", "Mask Selection", "Export" }
                                   << 2;
        QTest::newRow("empty board") << "empty"
                                     << QStringList { "Load Image...", "Add New Note", "Open Workspace...",
                                            "Save Workspace", "Save Workspace As...", "Save Version Up",
                                            "Select All Assets", "Overlay Hierarchy", "Export", "Settings..." }
                                     << 0;
    }

    void eachMenu()
    {
        QFETCH(QString, target);
        QFETCH(QStringList, entries);
        QFETCH(int, selected);
        // Every item is built on each run, so any click lands on a full board; only the chosen
        // target and its selection state differ.
        ImageItem *image = addImage(QRectF(-300, -200, 100, 80));
        ImageItem *locked = addImage(QRectF(-150, -200, 100, 80));
        locked->setLocked(true);
        auto *note = new NoteItem(QStringLiteral("note"));
        m_scene->addItem(note);
        note->setPos(0, -200);
        auto *drawing = new DrawingItem();
        drawing->setPenWidth(12);
        drawing->setPoints({ QPointF(-300, -40), QPointF(-100, -40), QPointF(-100, 40), QPointF(-300, 40) });
        m_scene->addItem(drawing);
        auto *group = new GroupItem();
        m_scene->addItem(group);
        auto *member = new ImageItem(QPixmap(80, 80));
        member->setPos(100, 0);
        m_scene->addItem(member);
        group->addItem(member);
        auto *pdf = new PDFItem(QString());
        m_scene->addItem(pdf);
        pdf->setPos(-300, 100);
        // The selection gizmo is hidden, so only the items themselves lie under the click points.
        m_scene->selectionGizmo()->hide();

        // The "empty" target keeps this default point, which is past the member's right edge at x
        // = 180 and past the other items' set positions.
        QPointF at(250, 250);
        if (target == "image")
            at = image->sceneBoundingRect().center();
        else if (target == "locked")
            at = locked->sceneBoundingRect().center();
        else if (target == "note")
            at = note->sceneBoundingRect().center();
        else if (target == "drawing")
            at = QPointF(-200, 0);
        else if (target.contains("member")) {
            // "member" leaves it unlocked with the group selected, "locked member" locks it with
            // the group selected, and "locked member alone" locks it with the group unselected.
            member->setLocked(target.contains("locked"));
            group->setSelected(!target.contains("alone"));
            at = member->sceneBoundingRect().center();
        } else if (target == "pdf")
            at = pdf->sceneBoundingRect().center();
        else if (target == "selection") {
            // Both items are selected before the click, so the click lands on a member of a
            // two-item selection.
            image->setSelected(true);
            note->setSelected(true);
            at = note->sceneBoundingRect().center();
        }

        const QList<QStringList> menus = rightClick(at);
        // A menu that opened after the first one closed would make this count 2.
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first(), entries);
        // The count shows how the click changed the selection: a plain item becomes the one
        // selected item, the two-item selection survives, and locked targets and the empty board
        // leave none.
        QCOMPARE(m_scene->selectedItems().size(), selected);
    }
};

VESK_TEST_MAIN(TestContextMenuDispatch)
#include "tst_ContextMenuDispatch.moc"
