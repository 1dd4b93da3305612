// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/NoteItem.h"
#include "items/NotePile.h"

#include <QImage>

class TestNotePile : public QObject
{
    Q_OBJECT

private:
    // Pixels of the bottom note's own red in what the view shows.
    static int redPixels(CanvasView &view)
    {
        const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QColor pixel = shown.pixelColor(x, y);
                if (pixel.red() > 120 && pixel.green() < 70 && pixel.blue() < 70)
                    ++count;
            }
        }
        return count;
    }

private Q_SLOTS:
    void buriedNotesAreLeftOutOfTheFrame_data()
    {
        QTest::addColumn<int>("above");
        QTest::addColumn<qreal>("opacity");
        QTest::addColumn<qreal>("rotation");
        QTest::addColumn<bool>("buried");
        QTest::newRow("under enough notes") << NotePile::CoverDepth << 1.0 << 0.0 << true;
        QTest::newRow("under a pile") << 3 * NotePile::CoverDepth << 1.0 << 0.0 << true;
        QTest::newRow("under too few") << NotePile::CoverDepth - 1 << 1.0 << 0.0 << false;
        QTest::newRow("under see-through notes") << 3 * NotePile::CoverDepth << 0.5 << 0.0 << false;
        QTest::newRow("under turned notes") << 3 * NotePile::CoverDepth << 1.0 << 30.0 << false;
    }

    // A note lying under a pile of notes that cover it all over is not
    // painted; it shows again once the pile is moved off it, and notes that
    // do not hide it wholly (too few, see-through, turned) leave it shown.
    void buriedNotesAreLeftOutOfTheFrame()
    {
        QFETCH(int, above);
        QFETCH(qreal, opacity);
        QFETCH(qreal, rotation);
        QFETCH(bool, buried);

        CanvasScene scene;
        CanvasView view;
        view.resize(640, 400);
        view.setCanvasScene(&scene);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        auto *bottom = new NoteItem(QStringLiteral("MMMM"));
        bottom->setDefaultTextColor(Qt::red);
        bottom->setZValue(0);
        scene.addItem(bottom);
        QList<NoteItem *> pile;
        for (int i = 0; i < above; ++i) {
            auto *note = new NoteItem(QStringLiteral("covering the note below"));
            note->setPos(-10, 0);
            note->setZValue(1 + i);
            note->setOpacity(opacity);
            note->setRotation(rotation);
            scene.addItem(note);
            pile << note;
        }
        view.setTransform(QTransform());
        view.centerOn(bottom);
        QVERIFY(pile.first()->sceneBoundingRect().contains(bottom->sceneBoundingRect()));

        // The pile's own text is drawn, none of it red.
        if (buried)
            QCOMPARE(redPixels(view), 0);
        else
            QVERIFY(redPixels(view) > 0);
        // Outside the view's frame (a rendering of the scene) nothing is
        // buried.
        QVERIFY(!NotePile::isBuried(bottom, view.viewport()));

        for (NoteItem *note : pile)
            note->moveBy(0, 200);
        QVERIFY(redPixels(view) > 0);
    }

    // A flashing note shows its ring, and an edited note its caret and
    // text, under any pile.
    void flashingNotesAreNeverBuried()
    {
        CanvasScene scene;
        CanvasView view;
        view.resize(640, 400);
        view.setCanvasScene(&scene);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto *bottom = new NoteItem(QStringLiteral("MMMM"));
        bottom->setDefaultTextColor(Qt::red);
        scene.addItem(bottom);
        for (int i = 0; i < 3 * NotePile::CoverDepth; ++i) {
            auto *note = new NoteItem(QStringLiteral("covering the note below"));
            note->setPos(-10, 0);
            note->setZValue(1 + i);
            scene.addItem(note);
        }
        view.setTransform(QTransform());
        view.centerOn(bottom);
        QCOMPARE(redPixels(view), 0);
        bottom->flash(Qt::red);
        QVERIFY(redPixels(view) > 0);
    }
};

VESK_TEST_MAIN(TestNotePile)
#include "tst_NotePile.moc"
