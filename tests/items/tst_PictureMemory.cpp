// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "PictureMemoryFixture.h"
#include "TestFiles.h"

#include "canvas/AddRemoveItemCommand.h"
#include "canvas/CanvasScene.h"
#include "canvas/PendingPictures.h"
#include "items/HeldPicture.h"
#include "items/ImageItem.h"
#include "items/PictureMemory.h"
#include "platform/PixelMemory.h"

#include <QBuffer>
#include <QGraphicsView>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUuid>

#include <memory>

using namespace Fixture;

namespace {

QColor tintOf(int index, int count) { return QColor::fromHsv(index * 330 / std::max(1, count), 200, 230); }

// The process's resident memory now.
qint64 residentBytes()
{
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/status")).split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return 0;
}

bool near(QRgb shown, const QColor &expected, int tolerance = 30)
{
    return std::abs(qRed(shown) - expected.red()) <= tolerance
        && std::abs(qGreen(shown) - expected.green()) <= tolerance
        && std::abs(qBlue(shown) - expected.blue()) <= tolerance;
}

// Pictures of files on a board shown in a view, loaded the way an import
// loads them: each stands as a placeholder until its picture, decoded on
// the decoding queue, arrives.
struct Board
{
    CanvasScene scene;
    QGraphicsView view { &scene };
    QList<ImageItem *> images;
    QList<QImage> pictures;
    QList<QColor> tints;
    QStringList files;

    // The picture an image shows in the view at one view pixel per picture
    // pixel (the view is not scaled).
    QImage shownWhole(const ImageItem *image)
    {
        const QImage grabbed = view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint at = view.mapFromScene(image->mapToScene(QPointF(0, 0)));
        const QSize size = image->displayRect().size().toSize();
        return grabbed.copy(QRect(at, size));
    }

    // Whether every image shows its tint in the middle, as the view draws it now.
    bool everyTintShows()
    {
        const QImage grabbed = view.viewport()->grab().toImage();
        for (int i = 0; i < images.size(); ++i) {
            const QPoint at = view.mapFromScene(images.at(i)->sceneBoundingRect().center());
            if (!grabbed.rect().contains(at) || !near(grabbed.pixel(at), tints.at(i)))
                return false;
        }
        return true;
    }

    // Shows one image at its full size in the middle of the view.
    void showLarge(const ImageItem *image)
    {
        view.resetTransform();
        view.centerOn(image);
    }

    void showAllSmall() { view.fitInView(scene.itemsBoundingRect(), Qt::KeepAspectRatio); }
};

} // namespace

class TestPictureMemory : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;

    std::unique_ptr<Board> boardOf(int count, const QSize &size)
    {
        auto board = std::make_unique<Board>();
        board->view.resize(size + QSize(80, 80));
        board->view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        board->view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        for (int i = 0; i < count; ++i) {
            const QColor tint = tintOf(i, count);
            const QImage picture = tintedNoise(i + 1, size, tint);
            const QString file = m_dir->filePath(QStringLiteral("picture%1.png").arg(i));
            if (!picture.save(file))
                return nullptr;
            ImageItem *image = ImageItem::placeholder(file, QSizeF(size));
            // Apart enough that a view showing one at its size shows no other.
            image->setPos((i % 4) * size.width() * 2, (i / 4) * size.height() * 2);
            board->scene.addItem(image);
            board->scene.pendingPictures()->expect(image, file, QString(), file);
            board->images.append(image);
            board->pictures.append(picture);
            board->tints.append(tint);
            board->files.append(file);
        }
        board->view.show();
        if (!QTest::qWaitForWindowExposed(&board->view))
            return nullptr;
        board->showAllSmall();
        return board;
    }

    // Stands one image of a file on a board shown in a view, and lets its
    // picture go.
    std::unique_ptr<Board> letGoBoard(const QSize &size)
    {
        std::unique_ptr<Board> board = boardOf(1, size);
        if (!board)
            return nullptr;
        // Drawn small, so that nothing holds the picture whole when it goes.
        board->view.resetTransform();
        board->view.scale(0.1, 0.1);
        if (!QTest::qWaitFor(
                [&]() { return board->scene.pendingPictures()->waiting() == 0 && board->everyTintShows(); },
                VeskTest::TryTimeoutMs))
            return nullptr;
        if (!letGoOfEveryPicture())
            return nullptr;
        return board;
    }

private Q_SLOTS:
    void init() { m_dir = std::make_unique<QTemporaryDir>(); }

    // A board of more pictures than the picture memory holds whole, seen
    // from afar: what they hold together stays within its capacity (the one
    // picture being taken in at a time aside), and every one of them keeps
    // showing, from a reduced copy.
    void picturesStayWithinTheBudgetAndKeepShowing()
    {
        const QSize size(640, 480);
        PictureMemoryCapacity capacity(3 * heldBytesOf(size));
        std::unique_ptr<Board> board = boardOf(12, size);
        QVERIFY(board);
        // At most a quarter of their size: the copies that come with them do.
        board->view.resize(400, 300);
        board->showAllSmall();
        QTRY_COMPARE(board->scene.pendingPictures()->waiting(), 0);
        QTRY_VERIFY(board->everyTintShows());

        PictureMemory &memory = PictureMemory::instance();
        QVERIFY2(memory.used() <= memory.capacity(), qPrintable(QString::number(memory.used())));
        QVERIFY2(memory.peak() <= memory.capacity() + heldBytesOf(size), qPrintable(QString::number(memory.peak())));
        int whole = 0;
        for (const ImageItem *image : std::as_const(board->images)) {
            whole += image->holdsFullPicture() ? 1 : 0;
            // Its size stays, whatever it holds.
            QCOMPARE(image->pictureSize(), size);
            QCOMPARE(image->displayRect(), QRectF(QPointF(0, 0), QSizeF(size)));
        }
        QVERIFY2(whole <= 3, qPrintable(QString::number(whole)));
    }

    // A picture let go is made again, off the GUI thread, once it is shown
    // large: the view then shows every pixel of it, while the others stay
    // within what is left.
    void aPictureShownLargeComesBackWhole()
    {
        const QSize size(320, 240);
        PictureMemoryCapacity capacity(heldBytesOf(size) * 3 / 2);
        std::unique_ptr<Board> board = boardOf(6, size);
        QVERIFY(board);
        QTRY_COMPARE(board->scene.pendingPictures()->waiting(), 0);
        QTRY_VERIFY(board->everyTintShows());

        for (int i = 0; i < board->images.size(); ++i) {
            ImageItem *image = board->images.at(i);
            if (image->holdsFullPicture())
                continue;
            board->showLarge(image);
            QTRY_VERIFY(image->holdsFullPicture());
            QTRY_COMPARE(board->shownWhole(image), board->pictures.at(i));
            // Once the frame that shows it is drawn, what went before goes.
            QTRY_VERIFY(PictureMemory::instance().used() <= PictureMemory::instance().capacity());
            QVERIFY(image->holdsFullPicture());
        }
        // And back to the whole board, all of it still shown.
        board->showAllSmall();
        QTRY_VERIFY(board->everyTintShows());
    }

    // The edits of an image need no pixels while its picture is let go:
    // none decodes it on the GUI thread, and the picture that comes back
    // when it is shown large is the edited one.
    void editsOfAPictureLetGo_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::newRow("flip horizontally") << "flipH";
        QTest::newRow("flip vertically") << "flipV";
        QTest::newRow("flip twice") << "flipHV";
        QTest::newRow("crop") << "crop";
        QTest::newRow("reset size after a crop") << "reset";
        QTest::newRow("deleted, undone, redone, undone") << "undo";
        QTest::newRow("cloned") << "clone";
        QTest::newRow("palette") << "palette";
    }

    void editsOfAPictureLetGo()
    {
        QFETCH(QString, edit);
        const QSize size(320, 240);
        std::unique_ptr<Board> board = letGoBoard(size);
        QVERIFY(board);
        ImageItem *image = board->images.first();
        QVERIFY(!image->holdsFullPicture());
        QImage expected = board->pictures.first();
        QRectF shown(QPointF(0, 0), QSizeF(size));
        QUndoStack stack;

        if (edit == QLatin1String("flipH") || edit == QLatin1String("flipHV")) {
            image->flipHorizontal();
            expected.mirror(true, false);
        }
        if (edit == QLatin1String("flipV") || edit == QLatin1String("flipHV")) {
            image->flipVertical();
            expected.mirror(false, true);
        }
        if (edit == QLatin1String("crop") || edit == QLatin1String("reset")) {
            image->setCropRect(QRectF(0.25, 0.25, 0.5, 0.5));
            shown = QRectF(0, 0, size.width() / 2, size.height() / 2);
            expected = expected.copy(size.width() / 4, size.height() / 4, size.width() / 2, size.height() / 2);
        }
        if (edit == QLatin1String("reset")) {
            image->resetSize();
            // The crop stretched over the picture's size: not a copy of pixels.
            shown = QRectF(QPointF(0, 0), QSizeF(size));
            expected = QImage();
        }
        if (edit == QLatin1String("undo")) {
            stack.push(new AddRemoveItemCommand(&board->scene, image, false, QStringLiteral("Delete")));
            QVERIFY(!image->scene());
            stack.undo();
            stack.redo();
            stack.undo();
            QCOMPARE(image->scene(), &board->scene);
        }
        if (edit == QLatin1String("clone")) {
            ImageItem *copy = image->clone();
            copy->setPos(image->pos() + QPointF(size.width() + 40, 0));
            board->scene.addItem(copy);
            QCOMPARE(copy->heldPicture(), image->heldPicture());
            image = copy;
        }
        if (edit == QLatin1String("palette")) {
            const QList<QColor> colours = image->extractPalette(1);
            QCOMPARE(colours.size(), 1);
            QVERIFY2(near(colours.first().rgb(), board->tints.first(), 40), qPrintable(colours.first().name()));
        }
        // Nothing of this decoded the picture.
        QVERIFY(!image->holdsFullPicture());
        QCOMPARE(image->displayRect(), shown);
        QCOMPARE(image->pictureSize(), size);

        board->showLarge(image);
        QTRY_VERIFY(image->holdsFullPicture());
        if (!expected.isNull())
            QTRY_COMPARE(board->shownWhole(image), expected);
    }

    // A picture that no file holds (pixels handed over in memory) is
    // written to a file of the picture memory before it is let go; it comes
    // back whole from there, and the file goes with the picture.
    void aPictureOfNoFileIsWrittenAsideFirst()
    {
        const QSize size(320, 240);
        const QImage picture = tintedNoise(7, size, Qt::darkCyan);
        Board board;
        board.view.resize(size + QSize(80, 80));
        auto *image = new ImageItem(QPixmap::fromImage(picture));
        board.scene.addItem(image);
        board.view.scale(0.1, 0.1);
        board.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board.view));
        QVERIFY(image->holdsFullPicture());
        QVERIFY(image->heldPicture()->recipe().isEmpty());

        QString spill;
        {
            PictureMemoryCapacity tight(1);
            QTRY_VERIFY(!image->holdsFullPicture());
            spill = image->heldPicture()->spillFile();
            QVERIFY(QFileInfo(spill).isFile());
        }
        board.showLarge(image);
        QTRY_VERIFY(image->holdsFullPicture());
        QTRY_COMPARE(board.shownWhole(image), picture);
        delete image;
        QVERIFY(!QFileInfo::exists(spill));
    }

    // Pictures written aside go to the cache folder, which costs disk (a
    // temporary folder is often kept in memory), in a folder of the
    // program's own held by a lock: the folders of runs that ended without
    // cleaning up are removed at the next start, a held one stays, and the
    // program's own goes with it (removed with the application object).
    void spilledPicturesLiveInTheCacheAndGoWithTheProgram()
    {
        const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
        // What a run killed while it held pictures aside left: its folder
        // and its lock, naming a process that has ended.
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        QVERIFY(ended.waitForStarted(30000));
        const qint64 deadPid = ended.processId();
        QVERIFY(ended.waitForFinished(30000));
        const QString crashed
            = cache + QStringLiteral("/Vesk_pictures_") + QUuid::createUuid().toString(QUuid::WithBraces);
        QVERIFY(writeFile(crashed + QStringLiteral("/1.png"), "pixels"));
        QVERIFY(writeFile(crashed + QStringLiteral(".lock"),
            QStringLiteral("%1\nVesk\n%2\n").arg(deadPid).arg(QSysInfo::machineHostName()).toUtf8()));

        const QSize size(320, 240);
        const QImage picture = tintedNoise(9, size, Qt::darkYellow);
        Board board;
        board.view.resize(size + QSize(80, 80));
        auto *image = new ImageItem(QPixmap::fromImage(picture));
        board.scene.addItem(image);
        board.view.scale(0.1, 0.1);
        board.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board.view));
        QString spill;
        {
            PictureMemoryCapacity tight(1);
            QTRY_VERIFY(!image->holdsFullPicture());
            spill = image->heldPicture()->spillFile();
        }
        const QString folder = PictureMemory::instance().spillFolder();
        QVERIFY2(folder.startsWith(cache + QStringLiteral("/Vesk_pictures_{")), qPrintable(folder));
        QCOMPARE(QFileInfo(spill).absolutePath(), folder);
        QVERIFY(QFileInfo(spill).isFile());
        QVERIFY(QFileInfo::exists(folder + QStringLiteral(".lock")));
        QCOMPARE(int(QFileInfo(folder).permissions() & 0x7077), 0x7000); // its owner's only

        // At the next start: the killed run's folder goes, the held one stays.
        QCOMPARE(PictureMemory::removeLeftSpills(), 1);
        QVERIFY(!QFileInfo::exists(crashed));
        QVERIFY(!QFileInfo::exists(crashed + QStringLiteral(".lock")));
        QVERIFY(QFileInfo(spill).isFile());

        // At exit, the folder goes with everything in it, its lock last.
        delete image;
        PictureMemory::instance().removeSpillFolder();
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral(".lock")));
        QVERIFY(PictureMemory::instance().spillFolder().isEmpty());
    }

    // The bytes of a picture's file are kept aside before the picture is
    // let go: a file that went away after that still gives the picture
    // back whole.
    void aPictureWhoseFileWentAwayComesBackFromItsBytesKeptAside()
    {
        const QSize size(320, 240);
        std::unique_ptr<Board> board = letGoBoard(size);
        QVERIFY(board);
        ImageItem *image = board->images.first();
        QVERIFY(QFileInfo(image->heldPicture()->spillFile()).isFile());
        QVERIFY(QFile::remove(board->files.first()));
        board->showLarge(image);
        QTRY_VERIFY(image->holdsFullPicture());
        QTRY_COMPARE(board->shownWhole(image), board->pictures.first());
    }

    // A picture whose file and kept bytes both went away after it was let
    // go cannot be made again: it stays shown from its copies, and is not
    // asked for again and again while it is drawn.
    void aPictureWhoseFileWentAwayStaysShownFromItsCopies()
    {
        const QSize size(320, 240);
        std::unique_ptr<Board> board = letGoBoard(size);
        QVERIFY(board);
        ImageItem *image = board->images.first();
        QVERIFY(QFile::remove(board->files.first()));
        QVERIFY(QFile::remove(image->heldPicture()->spillFile()));
        board->showLarge(image);
        QTRY_VERIFY(!image->heldPicture()->canComeBack());
        QVERIFY(!image->holdsFullPicture());
        for (int i = 0; i < 3; ++i) {
            board->view.viewport()->repaint();
            QVERIFY(!image->heldPicture()->isComingBack());
        }
        QVERIFY(board->everyTintShows());
    }

    // The memory of pictures let go goes back to the system, not only to the
    // process's heap (where a picture let go leaves a hole that only one of
    // the same size fills again): the decoded pictures are held in memory of
    // their own, and resident memory falls by about what they held.
    void whatIsLetGoGoesBackToTheSystem()
    {
        const QSize size(2000, 1500);
        const int count = 30;
        PictureMemoryCapacity capacity(qint64(count) * heldBytesOf(size) * 2);
        PictureMemory::instance().setSettleInterval(10);
        const auto settleAsBefore
            = qScopeGuard([]() { PictureMemory::instance().setSettleInterval(PictureMemory::SettleMs); });

        // One photo in many files, each read and held as a picture of its own.
        QByteArray jpeg;
        {
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(tintedNoise(5, size, Qt::darkYellow).save(&buffer, "JPEG", 90));
        }
        Board board;
        board.view.resize(400, 300);
        for (int i = 0; i < count; ++i) {
            const QString file = m_dir->filePath(QStringLiteral("photo%1.jpg").arg(i));
            QVERIFY(writeFile(file, jpeg));
            ImageItem *image = ImageItem::placeholder(file, QSizeF(size));
            image->setPos((i % 6) * size.width(), (i / 6) * size.height());
            board.scene.addItem(image);
            board.scene.pendingPictures()->expect(image, file, QString(), file);
            board.images.append(image);
        }
        board.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&board.view));
        board.showAllSmall();
        QTRY_COMPARE(board.scene.pendingPictures()->waiting(), 0);
        for (const ImageItem *image : std::as_const(board.images))
            QTRY_VERIFY(image->holdsFullPicture());
        // What the full pictures hold (at most 1600 pixels a side each), each
        // in memory of its own, outside the heap.
        qint64 letGo = 0;
        for (const ImageItem *image : std::as_const(board.images)) {
            const QImage full = image->heldPicture()->full().toImage();
            QVERIFY(PixelMemory::hasOwnMapping(full));
            letGo += full.sizeInBytes();
        }
        QVERIFY(letGo >= qint64(count) * 1600 * 1200 * 4);
        const qint64 held = residentBytes();

        letGoOfEveryPicture();
        for (const ImageItem *image : std::as_const(board.images))
            QVERIFY(!image->holdsFullPicture());
        QTRY_VERIFY2(residentBytes() < held - letGo * 8 / 10,
            qPrintable(QStringLiteral("%1 MB resident with the pictures, %2 MB after letting %3 MB go")
                           .arg(held >> 20)
                           .arg(residentBytes() >> 20)
                           .arg(letGo >> 20)));
    }
};

VESK_TEST_MAIN(TestPictureMemory)
#include "tst_PictureMemory.moc"
