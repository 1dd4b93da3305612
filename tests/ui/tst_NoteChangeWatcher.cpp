// SPDX-License-Identifier: MIT
// What marks a board changed through its notes.
#include "VeskTest.h"

#include "PngFixture.h"
#include "canvas/CanvasScene.h"
#include "items/NoteDocument.h"
#include "items/NoteItem.h"
#include "items/NoteResources.h"
#include "ui/NoteChangeWatcher.h"

#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QStyleOptionGraphicsItem>
#include <QTextCursor>

namespace {

// The note painted as a view paints it; the red in it.
int paintedRed(NoteItem *note)
{
    const QRectF bounds = note->boundingRect();
    QImage image(bounds.size().toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(-bounds.topLeft());
    QStyleOptionGraphicsItem option;
    note->paint(&painter, &option, nullptr);
    painter.end();
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            red += qAlpha(pixel) > 128 && qRed(pixel) > 200 && qGreen(pixel) < 80 && qBlue(pixel) < 80;
        }
    }
    return red;
}

} // namespace

class TestNoteChangeWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A note showing the backgrounds its HTML names once they are decoded
    // (it reads its HTML again) changes nothing of the board; typing does.
    void backgroundsArrivingAreNoEdit()
    {
        CanvasScene scene;
        auto *note = new NoteItem(QString());
        scene.addItem(note);
        const QByteArray red = PngFixture::filled(QSize(30, 20), Qt::red);
        note->fillFromHtml(QStringLiteral("<p style=\"background-image: url(data:image/png;base64,%1)\">text</p>")
                               .arg(QString::fromLatin1(red.toBase64())));
        NoteChangeWatcher watcher(&scene);
        QSignalSpy changed(&watcher, &NoteChangeWatcher::noteChanged);

        QTRY_VERIFY(paintedRed(note) > 0);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(note->toPlainText(), QStringLiteral("text"));

        QTextCursor(note->document()).insertText(QStringLiteral("more "));
        QVERIFY(changed.count() >= 1);
    }

    // The notes of a board loaded in one go are picked up in turns of the
    // event loop, one a turn here: a note deleted before its turn is
    // skipped, a note added while the sweep goes on is picked up too, and
    // in the end an edit of every note on the board tells.
    void notesOfABigBoardArePickedUpInTurns()
    {
        CanvasScene scene;
        NoteChangeWatcher watcher(&scene);
        watcher.setSliceMs(0);
        QSignalSpy changed(&watcher, &NoteChangeWatcher::noteChanged);
        QList<QPointer<NoteItem>> notes;
        for (int i = 0; i < 12; ++i) {
            auto *note = new NoteItem(QStringLiteral("note %1").arg(i));
            scene.addItem(note);
            notes << note;
            // As each record of a board's log tells.
            Q_EMIT scene.hierarchyModified();
        }
        QVERIFY(watcher.isSweeping());
        // A turn of the sweep, which takes the board's notes in hand.
        QCoreApplication::processEvents();
        delete notes.takeFirst();
        delete notes.takeLast();
        auto *late = new NoteItem(QStringLiteral("late"));
        scene.addItem(late);
        notes << late;
        Q_EMIT scene.hierarchyModified();
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.isSweeping(), VeskTest::TryTimeoutMs);

        QCOMPARE(changed.count(), 0);
        for (const QPointer<NoteItem> &note : notes) {
            QVERIFY(note);
            const int before = changed.count();
            QTextCursor(note->document()).insertText(QStringLiteral("more "));
            QVERIFY2(changed.count() > before, qPrintable(note->toPlainText()));
        }
    }
};

VESK_TEST_MAIN(TestNoteChangeWatcher)
#include "tst_NoteChangeWatcher.moc"
