// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "canvas/CanvasScene.h"
#include "canvas/CanvasView.h"
#include "items/NoteItem.h"
#include "items/NoteTextCache.h"

#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

class TestNoteTextCache : public QObject
{
    Q_OBJECT

private:
    // A view of the board, zoomed so that a note's letters stand about five
    // times their size: past Qt's glyph cache.
    struct Board
    {
        static constexpr qreal Zoom = 5.0;

        Board()
        {
            view.resize(640, 400);
            view.setCanvasScene(&scene);
            view.show();
        }

        NoteItem *addNote(const QString &text, QColor color, QPointF at = QPointF())
        {
            auto *note = new NoteItem(text);
            note->setDefaultTextColor(color);
            note->setPos(at);
            scene.addItem(note);
            return note;
        }

        void zoomOn(const QGraphicsItem *note, qreal zoom = Zoom)
        {
            view.setTransform(QTransform::fromScale(zoom, zoom));
            view.centerOn(note);
        }

        // Pixels of the frame the view paints now that match.
        int pixels(const std::function<bool(const QColor &)> &match)
        {
            const QImage shown = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            int count = 0;
            for (int y = 0; y < shown.height(); ++y) {
                for (int x = 0; x < shown.width(); ++x) {
                    if (match(shown.pixelColor(x, y)))
                        ++count;
                }
            }
            return count;
        }

        CanvasScene scene;
        CanvasView view;
    };

    static bool red(const QColor &c) { return c.red() > 150 && c.green() < 80 && c.blue() < 80; }
    static bool green(const QColor &c) { return c.green() > 150 && c.red() < 80 && c.blue() < 80; }

private Q_SLOTS:
    void init() { NoteTextCache::setFrameBudgetMs(60000); }
    void cleanup()
    {
        NoteTextCache::setFrameBudgetMs(NoteTextCache::DefaultFrameBudgetMs);
        QCOMPARE(NoteTextCache::heldBytes(), 0);
    }

    void tiersAreStepsOfTheSquareRootOfTwo_data()
    {
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qreal>("tier");
        QTest::newRow("one") << 1.0 << 1.0;
        QTest::newRow("just past one") << 1.01 << std::sqrt(2.0);
        QTest::newRow("four") << 4.0 << 4.0;
        QTest::newRow("five") << 5.0 << 4.0 * std::sqrt(2.0);
        QTest::newRow("a fraction") << 0.3 << std::sqrt(0.125);
        QTest::newRow("nothing") << 0.0 << 1.0;
        QTest::newRow("not a number") << qQNaN() << 1.0;
        QTest::newRow("infinite") << qInf() << 1.0;
    }
    void tiersAreStepsOfTheSquareRootOfTwo()
    {
        QFETCH(qreal, scale);
        QFETCH(qreal, tier);
        QVERIFY(qFuzzyCompare(NoteTextCache::tier(scale), tier));
    }

    // A note shown large is drawn from a picture made once: frames at the
    // same zoom, pans and zoom steps that the picture serves make none
    // again, and what shows is the note's text all along. Zooming in past
    // the picture's scale makes a sharper one; zoomed out to where letters
    // are cached by Qt, the note paints its letters and keeps no picture.
    void largeNotesAreDrawnFromPicturesMadeOnce()
    {
        Board board;
        NoteItem *note = board.addNote(QStringLiteral("MMMM"), Qt::red);
        QVERIFY(QTest::qWaitForWindowExposed(&board.view));
        board.zoomOn(note, 1.0);
        const qint64 small = NoteTextCache::made();
        QVERIFY(board.pixels(red) > 0);
        QCOMPARE(NoteTextCache::made(), small);

        board.zoomOn(note);
        const int shown = board.pixels(red);
        QVERIFY(shown > 0);
        const qint64 first = NoteTextCache::made();
        QCOMPARE(first, small + 1);
        QVERIFY(NoteTextCache::heldBytes() > 0);

        QCOMPARE(board.pixels(red), shown);
        board.view.horizontalScrollBar()->setValue(board.view.horizontalScrollBar()->value() + 15);
        QVERIFY(board.pixels(red) > 0);
        board.view.scale(1.0 / 1.15, 1.0 / 1.15);
        QVERIFY(board.pixels(red) > 0);
        QCOMPARE(NoteTextCache::made(), first);

        board.zoomOn(note, Board::Zoom * 1.15);
        QVERIFY(board.pixels(red) > shown);
        QCOMPARE(NoteTextCache::made(), first + 1);

        board.zoomOn(note, 1.0);
        QVERIFY(board.pixels(red) > 0);
        QCOMPARE(NoteTextCache::heldBytes(), 0);
    }

    void changesShowInTheNextFrame_data()
    {
        QTest::addColumn<int>("change");
        QTest::newRow("text colour") << 0;
        QTest::newRow("format of the whole note") << 1;
        QTest::newRow("text typed over") << 2;
        QTest::newRow("HTML filled in") << 3;
    }

    // Whatever changes what a note shows shows in the next frame, never
    // the picture of the note as it was.
    void changesShowInTheNextFrame()
    {
        QFETCH(int, change);
        Board board;
        NoteItem *note = board.addNote(QStringLiteral("MMMM"), Qt::red);
        QVERIFY(QTest::qWaitForWindowExposed(&board.view));
        board.zoomOn(note);
        QVERIFY(board.pixels(red) > 0);
        const qint64 made = NoteTextCache::made();

        switch (change) {
        case 0:
            note->setDefaultTextColor(Qt::green);
            break;
        case 1:
            note->setTextColor(Qt::green);
            break;
        case 2: {
            QTextCursor cursor(note->document());
            cursor.select(QTextCursor::Document);
            QTextCharFormat format;
            format.setForeground(Qt::green);
            cursor.insertText(QStringLiteral("MMMM"), format);
            break;
        }
        case 3:
            note->fillFromHtml(QStringLiteral("<p style=\"color:#00ff00\">MMMM</p>"));
            break;
        }
        board.zoomOn(note);
        QCOMPARE(board.pixels(red), 0);
        QVERIFY(board.pixels(green) > 0);
        QCOMPARE(NoteTextCache::made(), made + 1);
    }

    // A frame makes pictures within its budget, at least one: the notes
    // still waiting show as faint boxes, and the frames they ask for make
    // the rest while the event loop turns; then the frames make none.
    void framesMakePicturesWithinTheirBudget()
    {
        NoteTextCache::setFrameBudgetMs(0);
        Board board;
        QList<NoteItem *> notes;
        for (int i = 0; i < 4; ++i)
            notes << board.addNote(QStringLiteral("M"), Qt::red, QPointF(i * 20.0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(&board.view));
        board.zoomOn(notes.first(), 1.0);
        board.view.centerOn(QPointF(40, 10));
        QVERIFY(board.pixels(red) > 0);
        board.view.setTransform(QTransform::fromScale(Board::Zoom, Board::Zoom));
        board.view.centerOn(QPointF(40, 10));
        for (NoteItem *note : notes)
            QVERIFY(board.view.mapFromScene(note->sceneBoundingRect())
                        .boundingRect()
                        .intersects(board.view.viewport()->rect()));

        const qint64 before = NoteTextCache::made();
        board.pixels(red);
        QCOMPARE(NoteTextCache::made(), before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(NoteTextCache::made(), before + notes.size(), VeskTest::TryTimeoutMs);
        const int shown = board.pixels(red);
        QCOMPARE(NoteTextCache::made(), before + notes.size());
        QVERIFY(shown > 0);
    }

    // Other renderings of the board (an export) and a note being edited
    // paint the letters themselves; a note going away takes its picture
    // with it.
    void onlyTheViewsFramesUsePictures()
    {
        Board board;
        NoteItem *note = board.addNote(QStringLiteral("MMMM"), Qt::red);
        QVERIFY(QTest::qWaitForWindowExposed(&board.view));
        const qint64 before = NoteTextCache::made();
        QImage exported(800, 400, QImage::Format_ARGB32_Premultiplied);
        exported.fill(Qt::black);
        {
            QPainter painter(&exported);
            board.scene.render(&painter, QRectF(), note->sceneBoundingRect());
        }
        QCOMPARE(NoteTextCache::made(), before);
        QVERIFY(exported.pixelColor(exported.width() / 2, exported.height() / 2).isValid());

        board.zoomOn(note);
        note->enterEditMode();
        QVERIFY(note->isEditing());
        QVERIFY(board.pixels(red) > 0);
        QCOMPARE(NoteTextCache::made(), before);
        note->exitEditMode();
        QVERIFY(board.pixels(red) > 0);
        QCOMPARE(NoteTextCache::made(), before + 1);
        QVERIFY(NoteTextCache::heldBytes() > 0);

        delete note;
        QCOMPARE(NoteTextCache::heldBytes(), 0);
    }
};

VESK_TEST_MAIN(TestNoteTextCache)
#include "tst_NoteTextCache.moc"
