// SPDX-License-Identifier: MIT
// A note on a real X display, where the middle button could paste the
// selection (the X11 primary selection), which only a window system offers.
#include "X11Display.h"

#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/NoteItem.h"
#include "ui/SidebarToolbar.h"

#include <QClipboard>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QProcess>
#include <QScrollBar>
#include <QTimer>

#include <memory>

namespace {

// Runs xdotool with the arguments; true when it succeeded.
bool xdotool(const QStringList &arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

} // namespace

class TestNoteOnX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The middle button over a note being edited is the view's: the board
    // pans under the pointer and nothing of the selection enters the note,
    // which stays in edit mode. A middle release that reaches the note by
    // any other way pastes nothing either.
    void middleButtonOverAnEditedNotePans()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        QVERIFY(clipboard->supportsSelection());
        auto *data = new QMimeData;
        data->setHtml(QStringLiteral("<p>x<td col&#115;pan=99999>pasted</td></p>"));
        data->setText(QStringLiteral("pasted"));
        clipboard->setMimeData(data, QClipboard::Selection);

        QWidget window;
        auto *scene = new CanvasScene(&window);
        auto *view = new CanvasView(&window);
        view->setCanvasScene(scene);
        view->sidebarToolbar()->findChild<QTimer *>(QStringLiteral("startCheckTimer"))->stop();
        window.setGeometry(100, 100, 800, 600);
        view->setGeometry(0, 0, 800, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, VeskTest::TryTimeoutMs));
        auto *note = new NoteItem(QStringLiteral("note"));
        scene->addItem(note);
        view->setTransform(QTransform::fromScale(2, 2));
        view->centerOn(note);
        note->setSelected(true);
        note->enterEditMode();
        QVERIFY(note->isEditing());

        const QPoint over = view->viewport()->mapToGlobal(view->mapFromScene(note->sceneBoundingRect().center()));
        QVERIFY(note->sceneBoundingRect().contains(view->mapToScene(view->viewport()->mapFromGlobal(over))));
        const int h = view->horizontalScrollBar()->value();
        const int v = view->verticalScrollBar()->value();
        QVERIFY(xdotool({ QStringLiteral("mousemove"), QString::number(over.x()), QString::number(over.y()) }));
        QVERIFY(xdotool({ QStringLiteral("mousedown"), QStringLiteral("2") }));
        QTRY_COMPARE(view->cursor().shape(), Qt::ClosedHandCursor);
        QVERIFY(
            xdotool({ QStringLiteral("mousemove"), QString::number(over.x() - 60), QString::number(over.y() - 40) }));
        QTRY_COMPARE(view->horizontalScrollBar()->value(), h + 60);
        QTRY_COMPARE(view->verticalScrollBar()->value(), v + 40);
        QVERIFY(xdotool({ QStringLiteral("mouseup"), QStringLiteral("2") }));
        QTRY_COMPARE(view->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(note->toPlainText(), QStringLiteral("note"));
        QVERIFY(note->isEditing());

        for (const QEvent::Type type : { QEvent::GraphicsSceneMousePress, QEvent::GraphicsSceneMouseRelease }) {
            QGraphicsSceneMouseEvent event(type);
            event.setButton(Qt::MiddleButton);
            event.setButtons(type == QEvent::GraphicsSceneMousePress ? Qt::MiddleButton : Qt::NoButton);
            event.setPos(note->boundingRect().center());
            event.setScenePos(note->sceneBoundingRect().center());
            scene->sendEvent(note, &event);
        }
        QCOMPARE(note->toPlainText(), QStringLiteral("note"));
        QVERIFY(note->isEditing());
    }
};

VESK_TEST_MAIN(TestNoteOnX11)
#include "tst_NoteOnX11.moc"
