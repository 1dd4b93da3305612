// SPDX-License-Identifier: MIT
// PDF documents are read and rendered off the GUI thread: the window goes on
// while a giant page or thousands of pages render, every page shows in the
// end, and an item deleted (or a board cleared, or an import undone and
// dropped, or the program ended) while its pages are still coming stops the
// work cleanly.
#include "VeskTest.h"

#include "PdfFixture.h"
#include "TestFiles.h"
#include "TestUndoStack.h"
#include "canvas/CanvasScene.h"
#include "canvas/FileImport.h"
#include "items/DecodeQueue.h"
#include "items/MemoryBudget.h"
#include "items/PDFItem.h"

#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

namespace {

// A page of 14400 x 14400 points, the largest a PDF may have.
const QByteArray GiantBox = "0 0 14400 14400";
const QByteArray SmallBox = "0 0 100 100";

// Every page of the document is in: counted, and each with its render.
bool allPagesIn(const PDFItem &item)
{
    if (item.pageCount() == 0)
        return false;
    const QList<QImage> pages = item.pageImages();
    return pages.size() == item.pageCount()
        && std::none_of(pages.cbegin(), pages.cend(), [](const QImage &page) { return page.isNull(); });
}

bool isBlue(const QImage &image, int x, int y)
{
    const QColor colour = image.pixelColor(x, y);
    return colour.blue() > 240 && colour.red() < 16 && colour.green() < 16;
}

// Nothing left to do on the decode queue's threads, nothing waiting there.
bool queueIdle() { return DecodeQueue::instance().inFlight() == 0 && DecodeQueue::instance().waiting() == 0; }

PDFItem *documentOn(const CanvasScene &board)
{
    for (QGraphicsItem *item : board.items()) {
        if (item->type() == PDFItem::Type)
            return static_cast<PDFItem *>(item);
    }
    return nullptr;
}

} // namespace

class TestPDFRendering : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_giant;
    QString m_thousands;
    // A small page, a giant one, then small pages again.
    QString m_mixed;
    qint64 m_usedBefore = 0;

    QString write(const QString &name, const QList<QByteArray> &boxes)
    {
        const QString path = m_dir.filePath(name);
        return Fixture::writeFile(path, Fixture::handWrittenPdf(boxes)) ? path : QString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_giant = write(QStringLiteral("giant.pdf"), { GiantBox });
        m_thousands = write(QStringLiteral("thousands.pdf"), QList<QByteArray>(10000, SmallBox));
        QList<QByteArray> mixed(200, SmallBox);
        mixed.insert(1, GiantBox);
        m_mixed = write(QStringLiteral("mixed.pdf"), mixed);
        QVERIFY(!m_giant.isEmpty() && !m_thousands.isEmpty() && !m_mixed.isEmpty());
        // A quarter of the usual budget keeps the giant renders at a size
        // that test machines running many tests at once can spare.
        PDFItem::renderBudget().setCapacity(PDFItem::RenderBudgetBytes / 4);
        m_usedBefore = PDFItem::renderBudget().used();
    }

    void cleanupTestCase() { PDFItem::renderBudget().setCapacity(PDFItem::RenderBudgetBytes); }

    // No work of one test outlives it; every share of the budget is back.
    void cleanup() { QTRY_VERIFY_WITH_TIMEOUT(queueIdle() && PDFItem::renderBudget().used() == m_usedBefore, 60000); }

    void pagesArriveWhileTheWindowRuns_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("pages");
        QTest::newRow("one giant page") << m_giant << 1;
        QTest::newRow("ten thousand pages") << m_thousands << 10000;
    }

    void pagesArriveWhileTheWindowRuns()
    {
        QFETCH(QString, file);
        QFETCH(int, pages);
        CanvasScene board;
        PDFItem *item = nullptr;
        // Posted before the item is made: it runs at the first turn of the
        // event loop after that, whatever the threads do meanwhile.
        bool firstTurn = false;
        bool pendingAtFirstTurn = false;
        QObject context;
        QMetaObject::invokeMethod(
            &context,
            [&]() {
                firstTurn = true;
                pendingAtFirstTurn = !allPagesIn(*item);
            },
            Qt::QueuedConnection);

        item = new PDFItem(file);
        board.addItem(item);
        QTRY_VERIFY_WITH_TIMEOUT(firstTurn && allPagesIn(*item), 120000);
        QVERIFY2(pendingAtFirstTurn, "the pages were all rendered before the window could do anything else");

        QCOMPARE(item->pageCount(), pages);
        const QList<QImage> images = item->pageImages();
        const QImage &first = images.first();
        const QImage &last = images.last();
        QVERIFY(isBlue(first, first.width() / 2, first.height() / 2));
        QVERIFY(isBlue(last, last.width() - 1, last.height() - 1));
        // Within the budget, at the scale it allows.
        const qreal scale = PDFItem::renderScale(item->pageSizes(), PDFItem::renderBudget().capacity() / 2);
        QCOMPARE(first.size(), (item->pageSizes().first() * scale).toSize());
        QVERIFY(item->renderedBytes() <= PDFItem::renderBudget().capacity() / 2);
        const QSizeF page = item->pageSizes().first();
        QCOMPARE(item->boundingRect(), QRectF(0, 0, page.width(), pages * (page.height() + PDFItem::PageGap)));
    }

    void goingAwayWhileRenderingIsSafe_data()
    {
        QTest::addColumn<bool>("clearBoard");
        QTest::addColumn<bool>("atOnce");
        QTest::newRow("deleted at once") << false << true;
        QTest::newRow("board cleared at once") << true << true;
        QTest::newRow("deleted between pages") << false << false;
        QTest::newRow("board cleared between pages") << true << false;
    }

    void goingAwayWhileRenderingIsSafe()
    {
        QFETCH(bool, clearBoard);
        QFETCH(bool, atOnce);
        CanvasScene board;
        auto *item = new PDFItem(m_mixed);
        board.addItem(item);
        const QPointer<PDFItem> guard(item);
        bool pendingWhenGone = false;
        const auto goAway = [&]() {
            pendingWhenGone = !allPagesIn(*item);
            if (clearBoard)
                board.clearBoard();
            else
                delete item;
        };
        if (atOnce) {
            QObject context;
            QMetaObject::invokeMethod(&context, goAway, Qt::QueuedConnection);
            QTRY_VERIFY(guard.isNull());
            QVERIFY(pendingWhenGone);
        } else {
            // The giant second page is on its way now.
            QTRY_VERIFY_WITH_TIMEOUT(!item->pageImages().isEmpty() && !item->pageImages().first().isNull(), 60000);
            goAway();
            QVERIFY(guard.isNull());
        }

        // The work stops, and its share of the budget comes back.
        QTRY_VERIFY_WITH_TIMEOUT(queueIdle(), 60000);
        QCOMPARE(PDFItem::renderBudget().used(), m_usedBefore);
    }

    void programEndsWhileTheWorkGoesOn_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("moment");
        QTest::newRow("reading thousands of pages") << m_thousands << QStringList();
        QTest::newRow("rendering a giant page") << m_giant << QStringList { QStringLiteral("laid-out") };
    }

    // The program ends while a document is read or a giant page renders: it
    // waits for that work and ends cleanly, before the PDF library tears its
    // own state down.
    void programEndsWhileTheWorkGoesOn()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, moment);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_pdf_exit_child"),
            QStringList { file } + moment);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // The import lays the document out at its full size, as one undo step;
    // undone and dropped before its pages are in, the document goes and its
    // work stops.
    void importUndoesAndRedoesWhileRendering()
    {
        CanvasScene board;
        TestUndoStack stack;
        const QPointF target(500, 300);
        {
            FileImport import(&board, { m_mixed }, target);
            QTRY_VERIFY(import.isReady());
            import.place();
            QTRY_VERIFY_WITH_TIMEOUT(import.isFinished(), 60000);
        }
        PDFItem *item = documentOn(board);
        QVERIFY(item);
        QCOMPARE(item->pageCount(), 201);
        QCOMPARE(item->sceneBoundingRect().center(), target);
        QCOMPARE(stack.count(), 1);

        stack.undo();
        QCOMPARE(item->scene(), nullptr);
        stack.redo();
        QCOMPARE(item->scene(), &board);
        QCOMPARE(item->sceneBoundingRect().center(), target);
        QTRY_VERIFY_WITH_TIMEOUT(allPagesIn(*item), 120000);

        {
            FileImport again(&board, { m_mixed }, target);
            QTRY_VERIFY(again.isReady());
            again.place();
            QTRY_VERIFY_WITH_TIMEOUT(again.isFinished(), 60000);
        }
        QCOMPARE(stack.count(), 2);
        QPointer<PDFItem> second;
        for (QGraphicsItem *candidate : board.items()) {
            if (candidate != item && candidate->type() == PDFItem::Type)
                second = static_cast<PDFItem *>(candidate);
        }
        QVERIFY(second);
        stack.undo();
        QCOMPARE(second->scene(), nullptr);
        // The undone import's command holds the document; dropping the
        // history deletes it, rendered or not, and its work stops.
        stack.clear();
        QVERIFY(second.isNull());
        QCOMPARE(documentOn(board), item);
        QTRY_VERIFY_WITH_TIMEOUT(queueIdle(), 60000);
    }
};

VESK_TEST_MAIN(TestPDFRendering)
#include "tst_PDFRendering.moc"
