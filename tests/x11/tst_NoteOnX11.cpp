// SPDX-License-Identifier: MIT
// A note on a real X display, where the middle button pastes the selection
// (the X11 primary selection), which only a window system offers.
#include "X11Display.h"

#include "DocumentTables.h"
#include "VeskTest.h"

#include "items/NoteItem.h"
#include "items/NoteTables.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

using Fixture::tablesOf;

namespace {

void clickMiddle(QGraphicsScene &scene, NoteItem *note, const QPointF &at)
{
    for (const QEvent::Type type : { QEvent::GraphicsSceneMousePress, QEvent::GraphicsSceneMouseRelease }) {
        QGraphicsSceneMouseEvent event(type);
        event.setButton(Qt::MiddleButton);
        event.setButtons(type == QEvent::GraphicsSceneMousePress ? Qt::MiddleButton : Qt::NoButton);
        event.setPos(at);
        event.setScenePos(note->mapToScene(at));
        scene.sendEvent(note, &event);
    }
}

} // namespace

class TestNoteOnX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The middle button pastes the selection with its tables bounded, at the
    // point clicked, as one step to undo.
    void middleButtonPasteIsBounded()
    {
        QClipboard *clipboard = QGuiApplication::clipboard();
        QVERIFY(clipboard->supportsSelection());
        QGraphicsScene scene;
        auto *note = new NoteItem(QStringLiteral("note"));
        scene.addItem(note);
        note->enterEditMode();
        auto *data = new QMimeData;
        data->setHtml(QStringLiteral("<p>x<td col&#115;pan=99999>pasted</td></p>"));
        data->setText(QStringLiteral("pasted"));
        clipboard->setMimeData(data, QClipboard::Selection);

        clickMiddle(scene, note, note->boundingRect().bottomRight() - QPointF(4, 4));
        QVERIFY(note->toPlainText().contains(QStringLiteral("pasted")));
        QVERIFY(note->toPlainText().startsWith(QStringLiteral("note")));
        const QList<QTextTable *> tables = tablesOf(note->document()->rootFrame());
        QCOMPARE(tables.size(), 1);
        QCOMPARE(tables.first()->columns(), NoteTables::MaxSpan);
        note->document()->undo();
        QCOMPARE(note->toPlainText(), QStringLiteral("note"));
    }
};

VESK_TEST_MAIN(TestNoteOnX11)
#include "tst_NoteOnX11.moc"
