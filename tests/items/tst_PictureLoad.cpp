// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "../platform/PsdTestFile.h"
#include "DecodeBudgetHold.h"
#include "GifFixture.h"
#include "LargestAllocation.h"
#include "PngFixture.h"
#include "StalledFiles.h"
#include "StalledShare.h"
#include "TestFiles.h"
#include "UnansweredFifo.h"

#include "canvas/CanvasScene.h"
#include "canvas/FileImport.h"
#include "items/DecodeQueue.h"
#include "items/GifPlayer.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/PictureFile.h"
#include "items/PictureLoad.h"
#include "items/ReadLane.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMovie>
#include <QPainter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>

// The share below is mounted where nothing outside this test sees it.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

namespace {

// A 24-bit BMP that claims a picture of the given size and holds no pixels:
// a few dozen bytes that make a reader allocate the whole picture.
QByteArray bmpBomb(quint32 width, quint32 height)
{
    QByteArray bytes(54, '\0');
    auto *data = reinterpret_cast<uchar *>(bytes.data());
    data[0] = 'B';
    data[1] = 'M';
    qToLittleEndian<quint32>(54, data + 2); // file size
    qToLittleEndian<quint32>(54, data + 10); // pixels start
    qToLittleEndian<quint32>(40, data + 14); // info header size
    qToLittleEndian<quint32>(width, data + 18);
    qToLittleEndian<quint32>(height, data + 22);
    qToLittleEndian<quint16>(1, data + 26); // planes
    qToLittleEndian<quint16>(24, data + 28); // bits per pixel
    return bytes;
}

// What one load reported, on the GUI thread.
struct Reported
{
    int sized = 0;
    QSize size;
    int arrived = 0;
    DecodedPicture picture;
};

std::shared_ptr<Reported> loadFile(QObject *owner, const QString &path, std::shared_ptr<PictureLoad> *load = nullptr)
{
    auto reported = std::make_shared<Reported>();
    auto started = PictureLoad::ofFile(
        owner, path, QString(),
        [reported](const QSize &size) {
            ++reported->sized;
            reported->size = size;
        },
        [reported](DecodedPicture picture) {
            // The size always comes first.
            if (reported->sized == 1)
                ++reported->arrived;
            reported->picture = std::move(picture);
        });
    if (load)
        *load = started;
    return reported;
}

std::shared_ptr<Reported> loadEncoded(QObject *owner, const QByteArray &bytes)
{
    auto reported = std::make_shared<Reported>();
    PictureLoad::ofEncoded(owner, bytes, [reported](DecodedPicture picture) {
        ++reported->arrived;
        reported->picture = std::move(picture);
    });
    return reported;
}

} // namespace

class TestPictureLoad : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QSize &size, const QColor &color, const char *format = nullptr)
    {
        const QString path = m_dir.filePath(name);
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        if (!image.save(path, format))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    QString writeBytes(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        if (!Fixture::writeFile(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

private Q_SLOTS:
    // Every file's load reports the size its header tells, then the picture
    // the item would show, on the owner's thread; whatever lies at the path.
    void reportsEachFilesSizeThenItsPicture_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<bool>("read");
        QTest::newRow("png") << "png" << QSize(30, 20) << QSize(30, 20) << true;
        // Capped as the item caps it.
        QTest::newRow("big jpeg") << "big" << QSize(1600, 500) << QSize(1600, 500) << true;
        // Animated pictures are the item's own: read, not decoded (this
        // one's header tells no size before its first frame).
        QTest::newRow("gif") << "gif" << QSize() << QSize(0, 0) << true;
        QTest::newRow("not a picture") << "garbage" << QSize() << QSize(0, 0) << true;
        // A suffix that lies: read by content, as the item does.
        QTest::newRow("png named jpg") << "lying" << QSize(5, 6) << QSize(5, 6) << true;
        QTest::newRow("missing") << "missing" << QSize() << QSize(0, 0) << true;
        // Refused unopened: it never holds a read thread.
        QTest::newRow("fifo") << "fifo" << QSize() << QSize(0, 0) << true;
    }

    void reportsEachFilesSizeThenItsPicture()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, size);
        QFETCH(QSize, picture);
        QFETCH(bool, read);
        std::unique_ptr<Fixture::UnansweredFifo> fifo;
        QString path;
        if (kind == QLatin1String("png"))
            path = write(QStringLiteral("a.png"), QSize(30, 20), Qt::red);
        else if (kind == QLatin1String("big"))
            path = write(QStringLiteral("c.jpg"), QSize(3200, 1000), Qt::blue);
        else if (kind == QLatin1String("gif"))
            path = writeBytes(QStringLiteral("d.gif"),
                QByteArray::fromHex(
                    "4749463839610100010080000000000000ffffff21f90401000000002c00000000010001000002024401003b"));
        else if (kind == QLatin1String("garbage"))
            path = writeBytes(QStringLiteral("f.png"), "not a picture");
        else if (kind == QLatin1String("lying"))
            path = write(QStringLiteral("g.jpg"), QSize(5, 6), Qt::yellow, "PNG");
        else if (kind == QLatin1String("missing"))
            path = m_dir.filePath(QStringLiteral("missing.png"));
        else {
            fifo = std::make_unique<Fixture::UnansweredFifo>(m_dir.filePath(QStringLiteral("pipe.png")));
            QVERIFY(fifo->isMade());
            path = fifo->path();
        }
        QObject owner;
        const std::shared_ptr<Reported> reported = loadFile(&owner, path);
        QTRY_COMPARE(reported->arrived, 1);
        QCOMPARE(reported->sized, 1);
        QCOMPARE(reported->size, size);
        QCOMPARE(reported->picture.read, read);
        QCOMPARE(reported->picture.image.size(), picture);
        if (kind == QLatin1String("png"))
            QCOMPARE(QColor(reported->picture.image.pixel(0, 0)), QColor(Qt::red));
        QCOMPARE(reported->picture.animation, kind == QLatin1String("gif") ? Fixture::readFile(path) : QByteArray());
    }

    // A file is read no further than the picture its header names can
    // need: a small picture followed by a quarter of a gigabyte costs its
    // picture, while a large genuine picture (its last rows included) and a
    // Photoshop document behind large layers still arrive whole.
    void aFileCostsNoMoreThanThePictureItsHeaderNames_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<qint64>("fileBytes");
        QTest::newRow("small png, then 256 MiB") << "padded" << QSize(40, 30) << (qint64(256) << 20);
        QTest::newRow("genuine large png") << "large" << QSize(1600, 1600) << qint64(0);
        QTest::newRow("psd behind 64 MiB of layers") << "psd" << QSize(20, 10) << (qint64(64) << 20);
    }

    void aFileCostsNoMoreThanThePictureItsHeaderNames()
    {
        QFETCH(QString, kind);
        QFETCH(QSize, picture);
        QFETCH(qint64, fileBytes);
        QString path;
        if (kind == QLatin1String("padded")) {
            path = write(QStringLiteral("padded.png"), QSize(40, 30), Qt::red);
            QFile file(path);
            QVERIFY(file.resize(fileBytes)); // sparse: no real bytes
        } else if (kind == QLatin1String("large")) {
            // Stored without compression: the file is larger than the room
            // left for metadata, and a band at its end shows the last rows.
            QImage large(2500, 2500, QImage::Format_RGB32);
            large.fill(Qt::darkGray);
            QPainter(&large).fillRect(0, 2400, 2500, 100, Qt::magenta);
            path = m_dir.filePath(QStringLiteral("large.png"));
            QVERIFY(large.save(path, "PNG", 100));
            QVERIFY(QFileInfo(path).size() > PictureReader::MetadataBytes);
        } else {
            PsdTestFile::Layout layout;
            layout.width = 20;
            layout.height = 10;
            layout.layers = QByteArray(16, '\0');
            for (int channel = 0; channel < 3; ++channel)
                layout.planes.append(PsdTestFile::plane8(
                    20, 10, [channel](quint32, quint32) { return quint8(channel == 2 ? 255 : 0); }));
            const QByteArray small = PsdTestFile::build(layout);
            path = m_dir.filePath(QStringLiteral("layers.psd"));
            // The same document, its layer section grown (sparse) to 64 MiB.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const qsizetype layersAt = 26 + 4 + 4; // after the empty colour data and resources
            QByteArray head = small.left(layersAt);
            PsdTestFile::appendBig32(head, quint32(fileBytes));
            QVERIFY(file.write(head) == head.size());
            QVERIFY(file.seek(layersAt + 4 + fileBytes));
            const QByteArray merged = small.mid(layersAt + 4 + 16);
            QVERIFY(file.write(merged) == merged.size());
        }
        const PictureReader::Header header = PictureReader::headerOf(path, QString());
        Fixture::DecodeBudgetScope scope(DecodeQueue::DefaultBudgetBytes);
        LargestAllocation largest;
        QObject owner;
        const std::shared_ptr<Reported> reported = loadFile(&owner, path);
        QTRY_COMPARE(reported->arrived, 1);
        QCOMPARE(reported->picture.image.size(), picture);
        if (fileBytes > 0) {
            // What the picture needs, far below the file.
            QVERIFY2(largest.bytes() < PictureReader::MetadataBytes + (qint64(8) << 20),
                qPrintable(QString::number(largest.bytes())));
            QVERIFY2(header.readBytes <= PictureReader::MetadataBytes + 64 * 1024,
                qPrintable(QString::number(header.readBytes)));
            QVERIFY(DecodeQueue::instance().peak() <= header.cost);
        }
        const QImage &image = reported->picture.image;
        if (kind == QLatin1String("padded"))
            QCOMPARE(QColor(image.pixel(39, 29)), QColor(Qt::red));
        else if (kind == QLatin1String("large"))
            QCOMPARE(QColor(image.pixel(800, 1599)), QColor(Qt::magenta));
        else
            QCOMPARE(QColor(image.pixel(19, 9)), QColor(Qt::blue));
    }

    // Files on a share that stopped answering hold their own reads, not
    // the threads every other picture needs: with four files whose reads
    // never answer (every read thread), or with more files than there are
    // decode threads answering their headers and then nothing, a later
    // picture of a file (a paste, an opened board) or of bytes in memory
    // (pasted image data) still arrives.
    void laterPicturesArriveWhileFilesDoNotAnswer_data()
    {
        QTest::addColumn<bool>("halfStalled");
        QTest::addColumn<bool>("encoded");
        QTest::newRow("four silent, a file after") << false << false;
        QTest::newRow("four silent, image data after") << false << true;
        QTest::newRow("half-stalled, a file after") << true << false;
        QTest::newRow("half-stalled, image data after") << true << true;
    }

    // Behind more silent files than can be left behind, a later file on the
    // same file system waits for a place, and is read and shown once the
    // share answers: never given up on as a picture that does not decode.
    void aFileBehindAHundredSilentOnesArrivesOnceTheyAnswer()
    {
        QTemporaryDir share;
        auto files = std::make_unique<Fixture::StalledFiles>(share.path());
        const QStringList paths = files->silentPictures(100);
        QObject owner;
        QList<std::shared_ptr<PictureLoad>> stalled;
        for (const QString &path : paths) {
            QVERIFY(!path.isEmpty());
            std::shared_ptr<PictureLoad> load;
            loadFile(&owner, path, &load);
            stalled.append(load);
        }
        // Every place and every thread that may be left behind is taken.
        QTRY_COMPARE(ReadLane::leftBehind(), ReadLane::MaxLeftBehind);
        const QString local = write(QStringLiteral("local.png"), QSize(12, 8), Qt::darkCyan);
        const std::shared_ptr<Reported> later = loadFile(&owner, local);
        QVERIFY(!QTest::qWaitFor([&]() { return later->arrived > 0; }, 200));

        files.reset();
        QTRY_COMPARE(later->arrived, 1);
        QCOMPARE(later->picture.image.size(), QSize(12, 8));
        QCOMPARE(QColor(later->picture.image.pixel(5, 5)), QColor(Qt::darkCyan));
        for (const std::shared_ptr<PictureLoad> &load : std::as_const(stalled))
            load->drop();
        QTRY_COMPARE(ReadLane::leftBehind(), 0);
    }

    void laterPicturesArriveWhileFilesDoNotAnswer()
    {
        QFETCH(bool, halfStalled);
        QFETCH(bool, encoded);
        QTemporaryDir share;
        Fixture::StalledFiles files(share.path());
        const QStringList paths = halfStalled ? files.halfStalledPictures(std::max(8, QThread::idealThreadCount()))
                                              : files.silentPictures(DecodeQueue::ReadThreads);
        QObject owner;
        QList<std::shared_ptr<PictureLoad>> stalled;
        for (const QString &path : paths) {
            QVERIFY(!path.isEmpty());
            std::shared_ptr<PictureLoad> load;
            loadFile(&owner, path, &load);
            stalled.append(load);
        }
        // Every read waits where it should: in the open, or past the header.
        for (const QString &path : paths)
            QTRY_COMPARE(files.opens(path), halfStalled ? 2 : 1);

        std::shared_ptr<Reported> later;
        if (encoded) {
            later = loadEncoded(&owner, PngFixture::filled(QSize(12, 8), Qt::darkCyan));
        } else {
            const QString local = write(QStringLiteral("local.png"), QSize(12, 8), Qt::darkCyan);
            later = loadFile(&owner, local);
        }
        QTRY_COMPARE(later->arrived, 1);
        QCOMPARE(later->picture.image.size(), QSize(12, 8));
        QCOMPARE(QColor(later->picture.image.pixel(5, 5)), QColor(Qt::darkCyan));
        // The stalled reads hold none of the budget the others need.
        QTRY_COMPARE(DecodeQueue::instance().inFlight(), qint64(0));
        for (const std::shared_ptr<PictureLoad> &load : std::as_const(stalled))
            load->drop();
    }

    // A hundred pictures on a share that stopped answering hold every read
    // thread and every thread that may be left behind: pictures on a disk
    // that answers arrive all the same, more of them than the places kept
    // for them, and meanwhile no further read goes to the share. Once it
    // answers, its pictures arrive too.
    void aLocalPictureArrivesWhileAShareHoldsTheReads()
    {
        QByteArray png;
        {
            QImage image(QSize(12, 8), QImage::Format_RGB32);
            image.fill(Qt::darkRed);
            QBuffer buffer(&png);
            QVERIFY(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
        }
        Fixture::ShareOfFiles files(100, QStringLiteral("png"), png);
        QVERIFY(files.isWritten());
        if (!files.isMounted())
            QSKIP("No share of the test's own can be mounted here (root and /dev/fuse are needed)");
        Fixture::StalledShare &share = files.share();
        const QString mount = QFileInfo(files.paths().constFirst()).path();
        share.hold();

        // The reads' stalls are judged on the test's clock, from a lane at rest.
        QTRY_COMPARE(ReadLane::leftBehind(), 0);
        DecodeQueue &queue = DecodeQueue::instance();
        auto clock = std::make_shared<std::atomic<qint64>>(0);
        const int stallMs = queue.readStallMs();
        queue.setReadClock([clock]() { return clock->load(); });
        queue.setReadStallMs(10);
        const auto steady = qScopeGuard([&queue, stallMs]() {
            queue.setReadClock({});
            queue.setReadStallMs(stallMs);
        });
        // The reads that reach the share.
        auto reached = std::make_shared<std::atomic<int>>(0);
        PictureFile::setOpener([reached, mount](QFile &file, const QString &path) {
            if (path.startsWith(mount + QLatin1Char('/')))
                ++*reached;
            return RegularFile::open(file, path);
        });
        const auto regular = qScopeGuard([]() { PictureFile::setOpener({}); });

        QObject owner;
        QList<std::shared_ptr<Reported>> far;
        QList<std::shared_ptr<PictureLoad>> loads;
        const auto dropped = qScopeGuard([&loads]() {
            for (const std::shared_ptr<PictureLoad> &load : std::as_const(loads))
                load->drop();
        });
        for (const QString &path : files.paths()) {
            std::shared_ptr<PictureLoad> load;
            far.append(loadFile(&owner, path, &load));
            loads.append(load);
        }
        const int held = DecodeQueue::ReadThreads + ReadLane::MaxLeftBehind;
        QTRY_VERIFY(([&]() {
            *clock += 10;
            return ReadLane::leftBehind() == ReadLane::MaxLeftBehind && reached->load() == held;
        })());

        QList<std::shared_ptr<Reported>> near;
        for (int i = 0; i < ReadLane::ReservePlaces + 2; ++i)
            near.append(loadFile(&owner, write(QStringLiteral("near%1.png").arg(i), QSize(12, 8), Qt::darkCyan)));
        for (const std::shared_ptr<Reported> &picture : std::as_const(near)) {
            QTRY_COMPARE(picture->arrived, 1);
            QCOMPARE(picture->picture.image.size(), QSize(12, 8));
            QCOMPARE(QColor(picture->picture.image.pixel(5, 5)), QColor(Qt::darkCyan));
        }
        QCOMPARE(reached->load(), held);
        for (const std::shared_ptr<Reported> &picture : std::as_const(far))
            QCOMPARE(picture->arrived, 0);

        share.answer();
        for (const std::shared_ptr<Reported> &picture : std::as_const(far)) {
            QTRY_COMPARE(picture->arrived, 1);
            QCOMPARE(picture->picture.image.size(), QSize(12, 8));
            QCOMPARE(QColor(picture->picture.image.pixel(5, 5)), QColor(Qt::darkRed));
        }
        QTRY_COMPARE(ReadLane::leftBehind(), 0);
    }

    // A GIF's bytes are read once, off the owner's thread, and handed over
    // with its arrival: the item plays them, so the file may be gone by
    // then. A GIF whose screen passes the still's cap is played from its
    // bytes too.
    void aGifArrivesWithItsBytesAndPlaysFromThem_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<bool>("movie");
        QTest::newRow("small, played by the movie") << QSize(8, 6) << true;
        QTest::newRow("screen past the cap, played frame by frame") << QSize(2000, 1800) << false;
    }

    void aGifArrivesWithItsBytesAndPlaysFromThem()
    {
        QFETCH(QSize, screen);
        QFETCH(bool, movie);
        const QList<QRgb> palette { qRgb(255, 0, 0), qRgb(0, 0, 255) };
        const QByteArray gif = GifFixture::gif(screen, palette,
            { GifFixture::filled(QRect(QPoint(0, 0), QSize(8, 6)), 0),
                GifFixture::filled(QRect(QPoint(0, 0), QSize(8, 6)), 1) },
            0);
        const QString path = writeBytes(QStringLiteral("played.gif"), gif);
        QObject owner;
        const std::shared_ptr<Reported> reported = loadFile(&owner, path);
        QTRY_COMPARE(reported->arrived, 1);
        QVERIFY(reported->picture.read);
        QCOMPARE(reported->picture.animation, gif);
        QVERIFY(QFile::remove(path));

        ImageItem item(QPixmap(1, 1));
        item.loadDecoded(path, QString(), reported->picture);
        QVERIFY(item.showsPicture());
        QCOMPARE(bool(item.movie()), movie);
        QCOMPARE(bool(item.gifPlayer()), !movie);
        QCOMPARE(QColor(item.pixmap().toImage().pixel(1, 1)), QColor(Qt::red));
        if (movie)
            QVERIFY(item.movie()->jumpToNextFrame());
        else
            QVERIFY(item.gifPlayer()->jumpToNextFrame());
        QCOMPARE(QColor(item.pixmap().toImage().pixel(1, 1)), QColor(Qt::blue));
    }

    // A document is read whole through the same check, at most
    // MaxDocumentBytes; what is no regular file or too big reads as nothing.
    void documentsAreReadWholeOrNotAtAll()
    {
        const QByteArray svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
        const QString path = writeBytes(QStringLiteral("b.svg"), svg);
        Fixture::UnansweredFifo fifo(m_dir.filePath(QStringLiteral("pipe.svg")));
        QVERIFY(fifo.isMade());
        const QString empty = writeBytes(QStringLiteral("empty.svg"), QByteArray());
        QObject owner;
        QList<std::optional<QByteArray>> bytes;
        for (const QString &file : { path, fifo.path(), m_dir.filePath(QStringLiteral("none.svg")), empty }) {
            PictureLoad::ofDocument(
                &owner, file, [&bytes](const std::optional<QByteArray> &read) { bytes.append(read); });
        }
        QTRY_COMPARE(bytes.size(), 4);
        QVERIFY(bytes.contains(svg));
        QVERIFY(bytes.contains(QByteArray()));
        QCOMPARE(bytes.count(std::nullopt), 2);
        QCOMPARE(PictureLoad::readDocument(path, svg.size()).value_or(QByteArray()), svg);
        QVERIFY(!PictureLoad::readDocument(path, svg.size() - 1));
        QVERIFY(!fifo.answer());
    }

    // A load dropped before its decode had its turn reports nothing more;
    // the others go on.
    void droppedLoadsReportNothing()
    {
        Fixture::DecodeBudgetScope scope(1);
        const QString path = write(QStringLiteral("turn.png"), QSize(20, 10), Qt::gray);
        std::shared_ptr<PictureLoad> dropped;
        std::shared_ptr<Reported> droppedReport;
        std::shared_ptr<Reported> keptReport;
        QObject owner;
        {
            Fixture::DecodeBudgetHold hold;
            droppedReport = loadFile(&owner, path, &dropped);
            keptReport = loadFile(&owner, path);
            // Their headers are read; the decodes wait behind the hold.
            QTRY_COMPARE(DecodeQueue::instance().waiting(), 2);
            dropped->drop();
            QVERIFY(dropped->isDropped());
        }
        QTRY_COMPARE(keptReport->arrived, 1);
        QCOMPARE(keptReport->picture.image.size(), QSize(20, 10));
        QTRY_COMPARE(DecodeQueue::instance().waiting(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(droppedReport->arrived, 0);
    }

    void picturesDecodedAtOnceStayWithinOneBudget_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("budget");
        // Eight files of a few dozen bytes claiming 16000 x 16000: a
        // gigabyte each when decoded together.
        QTest::newRow("bombs, default budget") << "bomb" << DecodeQueue::DefaultBudgetBytes;
        // Real pictures, two of which fit the budget at a time.
        QTest::newRow("pictures, small budget") << "picture" << qint64(2 * 500 * 400 * 4 + 1000);
        // A budget below one picture: one at a time.
        QTest::newRow("pictures, tiny budget") << "picture" << qint64(1);
    }

    void picturesDecodedAtOnceStayWithinOneBudget()
    {
        QFETCH(QString, kind);
        QFETCH(qint64, budget);
        Fixture::DecodeBudgetScope scope(budget);
        QStringList files;
        for (int i = 0; i < 8; ++i) {
            const QString name = QStringLiteral("%1%2.bmp").arg(kind).arg(i);
            files.append(kind == QLatin1String("bomb")
                    ? writeBytes(name, bmpBomb(16000, 16000))
                    : write(name, QSize(500, 400), QColor::fromHsv(i * 40, 255, 200), "BMP"));
        }
        const qint64 each = PictureReader::headerOf(files.first(), QString()).cost;
        QVERIFY(each >= (kind == QLatin1String("bomb") ? qint64(16000) * 16000 * 4 : qint64(500) * 400 * 4));

        QObject owner;
        QList<std::shared_ptr<Reported>> loads;
        for (const QString &path : std::as_const(files))
            loads.append(loadFile(&owner, path));
        for (int i = 0; i < files.size(); ++i) {
            QTRY_COMPARE(loads.at(i)->arrived, 1);
            const DecodedPicture &picture = loads.at(i)->picture;
            QVERIFY(picture.read);
            if (kind == QLatin1String("bomb")) {
                QVERIFY(picture.image.isNull() || picture.image.width() <= ImageItem::MaxSide);
            } else {
                QCOMPARE(picture.image.size(), QSize(500, 400));
                QCOMPARE(picture.image.pixel(10, 10), QColor::fromHsv(i * 40, 255, 200).rgb());
            }
        }
        // Never more than the budget in flight, or one picture alone when
        // it is larger than the whole budget.
        QVERIFY2(DecodeQueue::instance().peak() <= std::max(budget, each),
            qPrintable(QStringLiteral("peak %1").arg(DecodeQueue::instance().peak())));
        // Each job gives its share back once it has handed its picture over.
        QTRY_COMPARE(DecodeQueue::instance().inFlight(), qint64(0));
    }

    void decodingWaitsItsTurnOffTheCallersThread()
    {
        Fixture::DecodeBudgetScope scope(DecodeQueue::DefaultBudgetBytes);
        const QString path = write(QStringLiteral("turn.png"), QSize(64, 48), Qt::green);
        // A job holding the whole budget: the decode must queue behind it.
        Fixture::DecodeBudgetHold hold;
        QObject owner;
        const std::shared_ptr<Reported> reported = loadFile(&owner, path);
        // The call came back at once; the size comes, and nothing is decoded
        // while the budget is taken.
        QTRY_COMPARE(DecodeQueue::instance().waiting(), 1);
        QTRY_COMPARE(reported->sized, 1);
        QCOMPARE(reported->size, QSize(64, 48));
        QCOMPARE(reported->arrived, 0);
        hold.release();
        QTRY_COMPARE(reported->arrived, 1);
        QCOMPARE(reported->picture.image.size(), QSize(64, 48));
        // It came with the reduced copies the item keeps: 64 x 48 halves
        // five times before a side would vanish.
        QCOMPARE(reported->picture.reduced.size(), size_t(5 - PictureReader::FirstKeptLevel + 1));
    }

    // Decodes keep off Qt's global thread pool: with as many decodes running
    // as that pool has threads, what Qt runs there (parts of painting the
    // window, for one) still runs at once.
    void decodesLeaveTheGlobalPoolFree()
    {
        Fixture::DecodeBudgetScope scope(DecodeQueue::DefaultBudgetBytes);
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        auto gate = std::make_shared<QSemaphore>();
        auto running = std::make_shared<QSemaphore>();
        // The decodes end however the test does.
        const std::shared_ptr<void> opens(nullptr, [gate, threads](void *) { gate->release(threads); });
        for (int i = 0; i < threads; ++i) {
            DecodeQueue::instance().run(1, [gate, running]() {
                running->release();
                gate->acquire();
            });
        }
        QVERIFY(running->tryAcquire(threads, 10000));
        auto ran = std::make_shared<std::atomic<bool>>(false);
        QThreadPool::globalInstance()->start([ran]() { *ran = true; });
        QTRY_VERIFY(*ran);
    }

    // Nothing an import or a paste reads or decodes waits for Qt's global
    // thread pool: with every one of its threads taken, the headers are
    // read and the pictures decoded.
    void importsNeedNoThreadOfTheGlobalPool()
    {
        QThreadPool *global = QThreadPool::globalInstance();
        const int threads = global->maxThreadCount();
        auto gate = std::make_shared<QSemaphore>();
        auto running = std::make_shared<QSemaphore>();
        const auto opens = qScopeGuard([gate, threads]() { gate->release(threads); });
        for (int i = 0; i < threads; ++i) {
            global->start([gate, running]() {
                running->release();
                gate->acquire();
            });
        }
        QVERIFY(running->tryAcquire(threads, 10000));

        const QString path = write(QStringLiteral("held.png"), QSize(64, 48), Qt::darkGreen);
        CanvasScene board;
        FileImport import(&board, { path }, QPointF(0, 0));
        QTRY_VERIFY(import.isReady());
        import.place();
        QTRY_VERIFY(import.isFinished());
        const QList<QGraphicsItem *> items = board.items();
        const auto image = std::find_if(
            items.cbegin(), items.cend(), [](const QGraphicsItem *item) { return item->type() == ItemType::Image; });
        QVERIFY(image != items.cend());
        QCOMPARE(static_cast<ImageItem *>(*image)->pixmap().toImage().pixel(5, 5), QColor(Qt::darkGreen).rgb());

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const std::shared_ptr<Reported> pasted = loadEncoded(&board, file.readAll());
        QTRY_COMPARE(pasted->arrived, 1);
        QCOMPARE(pasted->picture.image.size(), QSize(64, 48));
    }

    void encodedPicturesAreDecodedAtFullSize()
    {
        const QByteArray png = PngFixture::filled(QSize(2000, 30), Qt::magenta);
        QVERIFY(!png.isEmpty());
        QObject owner;
        const std::shared_ptr<Reported> pasted = loadEncoded(&owner, png);
        const std::shared_ptr<Reported> garbage = loadEncoded(&owner, "not a picture");
        QTRY_COMPARE(pasted->arrived, 1);
        // A pasted picture keeps its size.
        QCOMPARE(pasted->picture.image.size(), QSize(2000, 30));
        QCOMPARE(QColor(pasted->picture.image.pixel(1999, 29)), QColor(Qt::magenta));
        QTRY_COMPARE(garbage->arrived, 1);
        QVERIFY(garbage->picture.read);
        QVERIFY(garbage->picture.image.isNull());
    }

    void itemFromADecodedPictureMatchesTheFileItem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("decodable");
        QTest::newRow("png") << "p.png" << true;
        QTest::newRow("unreadable") << "u.png" << false;
    }

    void itemFromADecodedPictureMatchesTheFileItem()
    {
        QFETCH(QString, name);
        QFETCH(bool, decodable);
        const QString path = decodable ? write(name, QSize(40, 10), Qt::cyan) : writeBytes(name, "garbage");
        const QImage decoded = PictureReader::decodeStill(path, QString());
        QCOMPARE(decoded.isNull(), !decodable);
        const DecodedPicture picture = PictureReader::decodePicture(path, QString());
        QVERIFY(picture.read);
        QCOMPARE(picture.image.isNull(), !decodable);

        ImageItem fromFile(path, QString());
        ImageItem fromStill(path, QString(), decoded);
        ImageItem fromPicture(path, QString(), picture);
        for (ImageItem *item : { &fromStill, &fromPicture }) {
            QCOMPARE(item->imagePath(), path);
            QCOMPARE(item->pixmap().size(), fromFile.pixmap().size());
            QCOMPARE(item->displayRect(), fromFile.displayRect());
            QCOMPARE(item->pixmap().toImage().convertToFormat(QImage::Format_RGB32),
                fromFile.pixmap().toImage().convertToFormat(QImage::Format_RGB32));
        }
    }
};

VESK_TEST_MAIN(TestPictureLoad)
#include "tst_PictureLoad.moc"
