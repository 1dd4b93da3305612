// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "BoardFixture.h"
#include "DecodeBudgetHold.h"
#include "GifFixture.h"
#include "LargestAllocation.h"
#include "MenuSearch.h"
#include "MessageCapture.h"
#include "OrientedJpeg.h"
#include "StalledShare.h"
#include "TestUndoStack.h"
#include "UnansweredFifo.h"

#include "canvas/CanvasScene.h"
#include "canvas/CropCommand.h"
#include "canvas/PendingPictures.h"
#include "items/DecodeQueue.h"
#include "items/GifPlayer.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"
#include "items/MemoryBudget.h"
#include "items/PaletteItem.h"
#include "menus/ContextMenuManager.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsSceneMouseEvent>
#include <QImageReader>
#include <QMenu>
#include <QMovie>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStyleOptionGraphicsItem>
#include <QThread>
#include <QUndoStack>

#include <memory>
#include <utility>

// A share of the test's own is mounted in a mount namespace of the
// process's, entered before any thread starts.
[[maybe_unused]] static const bool privateMounts = Fixture::StalledShare::enterPrivateMounts();

namespace {

QImage quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, w / 2, h / 2, Qt::red);
    painter.fillRect(w / 2, 0, w - w / 2, h / 2, Qt::green);
    painter.fillRect(0, h / 2, w / 2, h - h / 2, Qt::blue);
    painter.fillRect(w / 2, h / 2, w - w / 2, h - h / 2, Qt::yellow);
    return image;
}

// A one-colour GIF of any size. The LZW stream restarts every two pixels, so
// every code stays 3 bits wide.
QByteArray plainGif(int width, int height)
{
    QByteArray gif("GIF89a");
    auto put16 = [&gif](int value) {
        gif += char(value & 0xff);
        gif += char((value >> 8) & 0xff);
    };
    put16(width);
    put16(height);
    gif += char(0x80); // global colour table of 2 entries
    gif += char(0);
    gif += char(0);
    gif += QByteArray("\x20\x80\xc0\xff\xff\xff", 6);
    gif += ',';
    put16(0);
    put16(0);
    put16(width);
    put16(height);
    gif += char(0);
    gif += char(2); // minimum code size

    QByteArray data;
    quint32 buffer = 0;
    int bits = 0;
    auto code = [&](int value) {
        buffer |= quint32(value) << bits;
        bits += 3;
        while (bits >= 8) {
            data += char(buffer & 0xff);
            buffer >>= 8;
            bits -= 8;
        }
    };
    const qint64 pixels = qint64(width) * height;
    for (qint64 i = 0; i < pixels; i += 2) {
        code(4); // clear
        code(0);
        if (i + 1 < pixels)
            code(0);
    }
    code(5); // end
    if (bits > 0)
        data += char(buffer & 0xff);
    for (int at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        gif += char(block.size());
        gif += block;
    }
    gif += char(0);
    gif += ';';
    return gif;
}

QImage render(ImageItem *item, qreal zoom = 1.0)
{
    const QRectF bounds = item->boundingRect();
    QImage out(qCeil(bounds.width() * zoom), qCeil(bounds.height() * zoom), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.scale(zoom, zoom);
    painter.translate(-bounds.topLeft());
    QStyleOptionGraphicsItem option;
    item->paint(&painter, &option, nullptr);
    return out;
}

// The picture halved the plain way: each pixel the rounded mean of a 2 x 2
// block per channel, an odd last row or column paired with itself.
QImage halvedPlainly(const QImage &source)
{
    const int w = source.width();
    const int h = source.height();
    QImage out((w + 1) / 2, (h + 1) / 2, QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            int sum[4] = { 0, 0, 0, 0 };
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const QRgb p = source.pixel(std::min(2 * x + dx, w - 1), std::min(2 * y + dy, h - 1));
                    sum[0] += qRed(p);
                    sum[1] += qGreen(p);
                    sum[2] += qBlue(p);
                    sum[3] += qAlpha(p);
                }
            }
            out.setPixel(x, y, qRgba((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4, (sum[3] + 2) / 4));
        }
    }
    return out;
}

QImage noise(int w, int h, quint32 seed)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, 0xff000000u | (random.generate() & 0xffffffu));
    }
    return image;
}

bool near(QRgb a, QColor b, int tolerance = 40)
{
    return std::abs(qRed(a) - b.red()) <= tolerance && std::abs(qGreen(a) - b.green()) <= tolerance
        && std::abs(qBlue(a) - b.blue()) <= tolerance;
}

} // namespace

class TestImageItem : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return QString();
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void load_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("logged");

        const QByteArray png = Fixture::encode(quadrants(320, 200), "png");
        const QByteArray jpeg = Fixture::encode(quadrants(320, 200), "jpg", 95);
        QTest::newRow("4000x3000 jpeg is decoded at 1600x1200")
            << "big.jpg" << Fixture::encode(quadrants(4000, 3000), "jpg", 80) << QString() << QSize(1600, 1200)
            << "Extension: \"jpg\"";
        QTest::newRow("exactly 1600 is not scaled") << "wide.jpg" << Fixture::encode(quadrants(1600, 900), "jpg", 80)
                                                    << QString() << QSize(1600, 900) << QString();
        QTest::newRow("orientation 6 is applied")
            << "turned.jpg" << Fixture::jpegWithOrientation(quadrants(400, 200), 6) << QString() << QSize(200, 400)
            << QString();
        QTest::newRow("hint with a dot and capitals")
            << "photo" << png << ".PNG" << QSize(320, 200) << "Extension: \"png\" Hint: \".PNG\"";
        QTest::newRow("png header") << "sniffed-png" << png << QString() << QSize(320, 200) << "Header: \"89504e47\"";
        QTest::newRow("jpeg header") << "sniffed-jpg" << jpeg << QString() << QSize(320, 200) << "Extension: \"jpg\"";
        QTest::newRow("unknown header leaves the reader to detect")
            << "sniffed-bmp" << Fixture::encode(quadrants(64, 32), "bmp") << QString() << QSize(64, 32)
            << "Extension: \"\"";
        QTest::newRow("png named .jpg is read by content")
            << "liar.jpg" << png << QString() << QSize(320, 200) << "Extension: \"jpg\"";
        QTest::newRow("missing file") << QString() << QByteArray() << QString() << QSize(200, 200)
                                      << "Failed to load image:";
        QTest::newRow("broken gif") << "broken.gif" << QByteArray("not a picture at all") << QString()
                                    << QSize(100, 100) << "Failed to load GIF:";
        QTest::newRow("psd that no reader can read") << "doc.psd" << QByteArray("8BPS\0\1garbage", 13) << QString()
                                                     << QSize(200, 200) << "Failed to load image:";
    }

    void load()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, hint);
        QFETCH(QSize, size);
        QFETCH(QString, logged);

        const QString path = name.isEmpty() ? m_dir.filePath(QStringLiteral("missing.png")) : write(name, bytes);
        MessageCapture log;
        ImageItem item(path, hint);
        QCOMPARE(item.pixmap().size(), size);
        QCOMPARE(item.displayRect(), QRectF(QPointF(0, 0), QSizeF(size)));
        QCOMPARE(item.boundingRect(), QRectF(-2, -2, size.width() + 4, size.height() + 4));
        QCOMPARE(item.imagePath(), path);
        if (!logged.isEmpty())
            QVERIFY2(log.contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));

        // The header alone tells the size of a picture that decodes; an
        // error picture is not foretold.
        const QSize forecast = PictureReader::pictureSizeOf(path, hint);
        if (item.showsPicture())
            QCOMPARE(forecast, size);
        else
            QVERIFY(!forecast.isValid());

        // A placeholder stands for the file until the decoded picture comes.
        std::unique_ptr<ImageItem> waiting(ImageItem::placeholder(path, QSizeF(300, 100)));
        QVERIFY(waiting->isLoading());
        QCOMPARE(waiting->imagePath(), path);
        QCOMPARE(waiting->displayRect(), QRectF(0, 0, 300, 100));
        QVERIFY(waiting->pixmap().isNull());
        waiting->loadDecoded(path, hint, PictureReader::decodePicture(path, hint));
        QVERIFY(!waiting->isLoading());
        QCOMPARE(waiting->pixmap().size(), size);
        QCOMPARE(waiting->displayRect(), QRectF(QPointF(0, 0), QSizeF(size)));
        QCOMPARE(waiting->showsPicture(), item.showsPicture());
    }

    void orientationKeepsPicturesUpright()
    {
        // Red is the top-left quarter of the stored picture; turned by 90
        // degrees clockwise it is the top-right quarter of what is shown.
        ImageItem item(
            write(QStringLiteral("o6.jpg"), Fixture::jpegWithOrientation(quadrants(400, 200), 6)), QString());
        const QImage shown = item.pixmap().toImage();
        QVERIFY(near(shown.pixel(150, 50), Qt::red));
        QVERIFY(near(shown.pixel(50, 50), Qt::blue));
    }

    void errorPictures()
    {
        {
            MessageCapture log;
            ImageItem missing(m_dir.filePath(QStringLiteral("gone.png")), QString());
            QCOMPARE(missing.pixmap().toImage().pixelColor(2, 2), QColor(40, 40, 40));
        }
        {
            MessageCapture log;
            ImageItem empty { QString(), QString() };
            QCOMPARE(empty.pixmap().size(), QSize(200, 200));
            QCOMPARE(empty.pixmap().toImage().pixelColor(2, 2), QColor(40, 40, 40));
            QVERIFY(log.contains(QStringLiteral("ImageItem::loadImage: Failed to open file for header check:")));
        }
        {
            MessageCapture log;
            ImageItem broken(write(QStringLiteral("bad.gif"), "nothing"), QString());
            QCOMPARE(broken.pixmap().toImage().pixelColor(50, 50), QColor(Qt::gray));
            QVERIFY(broken.movie());
        }
        {
            // A large file that is no picture (sparse: no real bytes) is
            // refused on its header's bytes: it is never held whole.
            const QString large = m_dir.filePath(QStringLiteral("large.png"));
            QFile file(large);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(qint64(64) * 1024 * 1024));
            file.close();
            MessageCapture log;
            LargestAllocation largest;
            ImageItem nothing(large, QString());
            const DecodedPicture decoded = PictureReader::decodePicture(large, QString());
            QVERIFY2(largest.bytes() < 8 * 1024 * 1024, qPrintable(QString::number(largest.bytes())));
            QVERIFY(!nothing.showsPicture());
            QVERIFY(decoded.image.isNull());
        }
    }

    void whatIsNotARegularFileIsRefusedUnopened_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("png") << "fifo.png" << QSize(200, 200);
        QTest::newRow("gif") << "fifo.gif" << QSize(100, 100);
        QTest::newRow("psd") << "fifo.psd" << QSize(200, 200);
        QTest::newRow("no suffix, told by its header") << "fifo" << QSize(200, 200);
    }

    // A FIFO that nobody writes to would hold whoever opens it for ever: it
    // is refused before it is opened, as a file that cannot be read.
    void whatIsNotARegularFileIsRefusedUnopened()
    {
        QFETCH(QString, name);
        QFETCH(QSize, shown);
        QTemporaryDir dir;
        Fixture::UnansweredFifo fifo(dir.filePath(name));
        QVERIFY(fifo.isMade());
        const QString path = fifo.path();

        // What the workers read, off this thread: should one of them block,
        // the test fails instead of hanging, and lets it go at the end.
        struct Read
        {
            QSize size { 1, 1 };
            qint64 cost = 0;
            QImage still { 1, 1, QImage::Format_RGB32 };
            DecodedPicture picture;
        };
        auto read = std::make_shared<Read>();
        std::unique_ptr<QThread> worker(QThread::create([read, path]() {
            read->size = PictureReader::pictureSizeOf(path, QString());
            read->cost = PictureReader::headerOf(path, QString()).cost;
            read->still = PictureReader::decodeStill(path, QString());
            read->picture = PictureReader::decodePicture(path, QString());
        }));
        const auto letGo = qScopeGuard([&]() {
            while (!worker->wait(QDeadlineTimer(20)))
                fifo.answer();
        });
        MessageCapture log;
        worker->start();
        QTRY_VERIFY(worker->isFinished());
        QVERIFY(!read->size.isValid());
        QVERIFY(read->cost >= 1 && read->cost <= qint64(ImageItem::MaxSide) * ImageItem::MaxSide * 4);
        QVERIFY(read->still.isNull());
        QVERIFY(read->picture.image.isNull());

        // On the GUI thread, the item shows its error picture at once, both
        // loaded itself and given what the workers made of the file.
        ImageItem item(path, QString());
        QVERIFY(!item.showsPicture());
        QCOMPARE(item.pixmap().size(), shown);
        std::unique_ptr<ImageItem> waiting(ImageItem::placeholder(path, QSizeF(300, 100)));
        waiting->loadDecoded(path, QString(), read->picture);
        QVERIFY(!waiting->isLoading());
        QVERIFY(!waiting->showsPicture());
        QCOMPARE(waiting->pixmap().size(), shown);
        // Nobody ever waited on the FIFO.
        QVERIFY(!fifo.answer());
    }

    void sharedFixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("frames");
        QTest::newRow("animated gif") << "iss634.gif" << QSize() << 42;
        QTest::newRow("webp") << "hopper.webp" << QSize(128, 128) << 0;
        QTest::newRow("lzw tiff") << "hopper_lzw.tif" << QSize(128, 128) << 0;
        QTest::newRow("jpeg tiff") << "hopper_jpg.tif" << QSize(128, 128) << 0;
    }

    void sharedFixtures()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(int, frames);
        const QString path = VeskTest::sharedFixture(QStringLiteral("images/pillow/") + file);
        QVERIFY(QFile::exists(path));
        ImageItem item(path, QString());
        QVERIFY(!item.pixmap().isNull());
        if (size.isValid())
            QCOMPARE(item.pixmap().size(), size);
        if (frames > 0) {
            QVERIFY(item.movie());
            QCOMPARE(item.movie()->frameCount(), frames);
        } else {
            QVERIFY(!item.movie());
        }
    }

    void gifPlaysOnlyOnABoard()
    {
        auto *item = new ImageItem(VeskTest::sharedFixture(QStringLiteral("images/pillow/iss634.gif")), QString());
        QVERIFY(item->movie());
        QCOMPARE(item->movie()->state(), QMovie::Paused);
        CanvasScene scene;
        scene.addItem(item);
        QCOMPARE(item->movie()->state(), QMovie::Running);
        scene.removeItem(item);
        QCOMPARE(item->movie()->state(), QMovie::Paused);
        scene.addItem(item);
        QCOMPARE(item->movie()->state(), QMovie::Running);
    }

    void bigGifIsScaledToTheCap()
    {
        ImageItem small(write(QStringLiteral("small.gif"), plainGif(300, 20)), QString());
        QVERIFY(small.movie() && small.movie()->isValid());
        QCOMPARE(small.pixmap().size(), QSize(300, 20));
        ImageItem wide(write(QStringLiteral("wide.gif"), plainGif(2000, 100)), QString());
        QVERIFY(wide.movie() && wide.movie()->isValid());
        QCOMPARE(wide.pixmap().size(), QSize(1600, 80));
        QCOMPARE(wide.displayRect(), QRectF(0, 0, 1600, 80));
        QCOMPARE(wide.pixmap().toImage().pixelColor(800, 40), QColor(0x20, 0x80, 0xc0));
    }

    // A GIF whose logical screen is 16000 x 16000, in a file of a few hundred
    // bytes: every frame is drawn at the capped size, none at full size
    // (which would be a gigabyte each, decoded on the GUI thread over and over).
    void hugeGifScreenPlaysAtTheCap()
    {
        const QList<QRgb> colors { qRgb(255, 0, 0), qRgb(0, 0, 255) };
        GifFixture::Frame first = GifFixture::filled(QRect(0, 0, 100, 100), 0);
        first.delayHundredths = 2;
        GifFixture::Frame second = GifFixture::filled(QRect(8000, 8000, 100, 100), 1);
        second.delayHundredths = 2;
        const QByteArray bytes = GifFixture::gif(QSize(16000, 16000), colors, { first, second }, 0);
        QVERIFY(bytes.size() < 2048);
        const QString path = write(QStringLiteral("huge-screen.gif"), bytes);

        CanvasScene scene;
        ImageItem *item = nullptr;
        {
            LargestAllocation largest;
            item = new ImageItem(path, QString());
            scene.addItem(item);
            QVERIFY2(largest.bytes() < 64 * 1024 * 1024, qPrintable(QString::number(largest.bytes())));
        }
        QCOMPARE(item->pixmap().size(), QSize(1600, 1600));
        QCOMPARE(item->displayRect(), QRectF(0, 0, 1600, 1600));
        QImage shown = item->pixmap().toImage();
        QVERIFY(near(shown.pixel(5, 5), Qt::red));
        QCOMPARE(qAlpha(shown.pixel(805, 805)), 0);
        QVERIFY(!item->movie());
        QVERIFY(item->gifPlayer());
        QVERIFY(item->gifPlayer()->isAnimated());

        // It plays on the board's clock, frame after frame, never at full size.
        QVERIFY(item->gifPlayer()->isRunning());
        {
            LargestAllocation largest;
            QTRY_VERIFY(item->gifPlayer()->currentFrameNumber() == 1);
            shown = item->pixmap().toImage();
            QCOMPARE(shown.size(), QSize(1600, 1600));
            QVERIFY(near(shown.pixel(805, 805), Qt::blue));
            QTRY_VERIFY(item->gifPlayer()->currentFrameNumber() == 0);
            QVERIFY2(largest.bytes() < 64 * 1024 * 1024, qPrintable(QString::number(largest.bytes())));
        }

        // A flip while it plays is drawn over by the next frame: the item
        // stays the file's.
        QVERIFY(item->showsPicture());
        item->flipHorizontal();
        QCOMPARE(item->imagePath(), path);

        // Off the board it rests.
        scene.removeItem(item);
        QVERIFY(!item->gifPlayer()->isRunning());
        scene.addItem(item);
        QVERIFY(item->gifPlayer()->isRunning());

        // A new picture ends the old player.
        item->loadImage(write(QStringLiteral("small-again.gif"), plainGif(30, 20)), QString());
        QVERIFY(!item->gifPlayer());
        QVERIFY(item->movie());
    }

    // A looping GIF whose frames fit its allowance keeps them: from the
    // second round on it plays from the kept frames, which are the frames
    // the file decodes to, in order, round after round. Its share of the
    // allowance goes back with the item.
    void loopingGifPlaysFromItsKeptFrames()
    {
        const QList<QRgb> colors { qRgb(255, 0, 0), qRgb(0, 160, 0), qRgb(0, 0, 255), qRgb(255, 255, 255) };
        GifFixture::Frame ground = GifFixture::filled(QRect(0, 0, 40, 30), 0);
        GifFixture::Frame patch = GifFixture::filled(QRect(10, 10, 20, 10), 1);
        GifFixture::Frame band = GifFixture::filled(QRect(0, 0, 40, 15), 2);
        band.disposal = 2;
        GifFixture::Frame dot = GifFixture::filled(QRect(30, 20, 5, 5), 3);
        dot.disposal = 3;
        const QString path = write(
            QStringLiteral("loop.gif"), GifFixture::gif(QSize(40, 30), colors, { ground, patch, band, dot }, 0));
        QImageReader reader(path);
        QList<QImage> decoded;
        while (reader.canRead())
            decoded.append(reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(decoded.size(), 4);
        QVERIFY(decoded.at(1) != decoded.at(0) && decoded.at(2) != decoded.at(1) && decoded.at(3) != decoded.at(2));

        const qint64 before = ImageItem::gifFrameBudget().used();
        auto item = std::make_unique<ImageItem>(path, QString());
        QMovie *movie = item->movie();
        QVERIFY(movie);
        QCOMPARE(movie->cacheMode(), QMovie::CacheAll);
        QCOMPARE(item->cachedGifBytes(), qint64(4) * 40 * 30 * 4);
        QCOMPARE(ImageItem::gifFrameBudget().used(), before + item->cachedGifBytes());
        for (int round = 0; round < 3; ++round) {
            for (int frame = 0; frame < 4; ++frame) {
                if (round > 0 || frame > 0)
                    QVERIFY(movie->jumpToNextFrame());
                QCOMPARE(movie->currentFrameNumber(), frame);
                QCOMPARE(
                    item->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), decoded.at(frame));
            }
        }
        item.reset();
        QCOMPARE(ImageItem::gifFrameBudget().used(), before);
    }

    // Frames that would not fit are decoded on every round, as a GIF that
    // plays once never needs them twice; the GIF plays all the same.
    void gifFramesKeptOnlyWithinTheirAllowance_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("loops"); // as the file says: -1 none (plays once), 0 for ever
        QTest::addColumn<bool>("allowanceUsedUp");
        QTest::addColumn<bool>("kept");
        QTest::newRow("fits") << QSize(40, 30) << 0 << false << true;
        QTest::newRow("plays once") << QSize(40, 30) << -1 << false << false;
        // Four frames of 1600 x 1600: 41 MB.
        QTest::newRow("past 32 MB a GIF") << QSize(1600, 1600) << 0 << false << false;
        QTest::newRow("allowance of all GIFs used up") << QSize(40, 30) << 0 << true << false;
    }

    void gifFramesKeptOnlyWithinTheirAllowance()
    {
        QFETCH(QSize, screen);
        QFETCH(int, loops);
        QFETCH(bool, allowanceUsedUp);
        QFETCH(bool, kept);
        QList<GifFixture::Frame> frames;
        for (int i = 0; i < 4; ++i)
            frames.append(GifFixture::filled(QRect(i * 4, 0, 4, 4), i % 2));
        const QString path = write(
            QStringLiteral("frames.gif"), GifFixture::gif(screen, { qRgb(255, 0, 0), qRgb(0, 0, 255) }, frames, loops));
        MemoryBudget &budget = ImageItem::gifFrameBudget();
        const qint64 taken = allowanceUsedUp ? budget.available() - ImageItem::cachedFramesBytes(4, screen) + 1 : 0;
        QVERIFY(budget.tryReserve(taken));
        const qint64 before = budget.used();
        {
            ImageItem item(path, QString());
            QVERIFY(item.movie() && item.movie()->isValid());
            QCOMPARE(item.movie()->cacheMode(), kept ? QMovie::CacheAll : QMovie::CacheNone);
            QCOMPARE(item.cachedGifBytes(), kept ? ImageItem::cachedFramesBytes(4, screen) : 0);
            QCOMPARE(budget.used(), before + item.cachedGifBytes());
            QVERIFY(item.movie()->jumpToNextFrame());
            QCOMPARE(item.movie()->currentFrameNumber(), 1);
            QCOMPARE(item.pixmap().size(), screen);
        }
        QCOMPARE(budget.used(), before);
        budget.release(taken);
    }

    // Kept frames change nothing of the playing: the same frames in the
    // same order and the same number of rounds as a movie that decodes
    // every round, ending on the last frame.
    void keptFramesPlayTheSameRounds()
    {
        QList<GifFixture::Frame> frames;
        for (int i = 0; i < 3; ++i) {
            GifFixture::Frame frame = GifFixture::filled(QRect(0, 0, 8, 8), i);
            frame.delayHundredths = 2;
            frames.append(frame);
        }
        const QString path = write(QStringLiteral("twice.gif"),
            GifFixture::gif(QSize(8, 8), { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255) }, frames, 1));
        const auto play = [](QMovie *movie) {
            QList<int> shown { movie->currentFrameNumber() };
            QObject::connect(movie, &QMovie::frameChanged, movie, [&shown](int frame) { shown.append(frame); });
            if (movie->state() != QMovie::Running)
                movie->setPaused(false);
            [&] { QTRY_COMPARE(movie->state(), QMovie::NotRunning); }();
            QObject::disconnect(movie, &QMovie::frameChanged, movie, nullptr);
            return shown;
        };
        QMovie decoding(path);
        decoding.start();
        const QList<int> expected = play(&decoding);
        QCOMPARE(expected, QList<int>({ 0, 1, 2, 0, 1, 2 }));

        ImageItem item(path, QString());
        QCOMPARE(item.movie()->cacheMode(), QMovie::CacheAll);
        QCOMPARE(play(item.movie()), expected);
        QCOMPARE(item.movie()->currentFrameNumber(), 2);
    }

    // Frames too big to decode again and again: the first one stays.
    void gifThatCannotBeCappedShowsItsFirstFrame()
    {
        const QList<QRgb> colors { qRgb(255, 0, 0), qRgb(0, 0, 255) };
        GifFixture::Frame costly;
        costly.rect = QRect(0, 0, 10000, 10000);
        costly.indices = QByteArray(100, char(1));
        const QString path = write(QStringLiteral("costly.gif"),
            GifFixture::gif(QSize(20000, 20000), colors, { GifFixture::filled(QRect(0, 0, 100, 100), 0), costly }, 0));

        CanvasScene scene;
        auto *item = new ImageItem(path, QString());
        scene.addItem(item);
        QVERIFY(!item->movie());
        QVERIFY(item->gifPlayer());
        QVERIFY(!item->gifPlayer()->isAnimated());
        QVERIFY(!item->gifPlayer()->isRunning());
        QVERIFY(!item->gifPlayer()->jumpToNextFrame());
        QCOMPARE(item->pixmap().size(), QSize(1600, 1600));
        QVERIFY(near(item->pixmap().toImage().pixel(2, 2), Qt::red));
        QVERIFY(item->showsPicture());

        // Nothing redraws a flipped still: from then on it is saved as shown.
        item->flipHorizontal();
        QVERIFY(item->imagePath().isEmpty());
        QVERIFY(near(item->pixmap().toImage().pixel(1597, 2), Qt::red));
    }

    void bigFilesLoadPastTheReaderLimit()
    {
        // A BMP is decoded whole before scaling; with the reader's limit low
        // it would fail. Loading raises the limit again.
        QImageReader::setAllocationLimit(16);
        const QString path = write(QStringLiteral("big.bmp"), Fixture::encode(quadrants(3000, 2000), "bmp"));
        ImageItem item(path, QString());
        QCOMPARE(item.pixmap().size(), QSize(1600, 1066));
        QVERIFY(QImageReader::allocationLimit() >= ImageItem::ReaderAllocationLimitMB);
    }

    void cropAndFlip()
    {
        ImageItem item(QPixmap::fromImage(quadrants(800, 600)));
        QCOMPARE(item.displayRect(), QRectF(0, 0, 800, 600));
        item.setCropRect(QRectF(0.25, 0.25, 0.5, 0.5));
        QCOMPARE(item.displayRect(), QRectF(0, 0, 400, 300));
        QCOMPARE(item.boundingRect(), QRectF(-2, -2, 404, 304));
        QImage shown = render(&item);
        // Source (200, 150, 400, 300): one quarter of each colour.
        QVERIFY(near(shown.pixel(2 + 50, 2 + 50), Qt::red));
        QVERIFY(near(shown.pixel(2 + 350, 2 + 50), Qt::green));
        QVERIFY(near(shown.pixel(2 + 50, 2 + 250), Qt::blue));
        QVERIFY(near(shown.pixel(2 + 350, 2 + 250), Qt::yellow));

        // Left half of the mirrored picture: the mirror of the former right half.
        item.setCropRect(QRectF(0, 0, 0.5, 1));
        item.flipHorizontal();
        QCOMPARE(item.displayRect(), QRectF(0, 0, 400, 600));
        shown = render(&item);
        QVERIFY(near(shown.pixel(2 + 100, 2 + 100), Qt::green));
        QVERIFY(near(shown.pixel(2 + 100, 2 + 500), Qt::yellow));
        item.flipVertical();
        shown = render(&item);
        QVERIFY(near(shown.pixel(2 + 100, 2 + 100), Qt::yellow));

        item.resetSize();
        QCOMPARE(item.displayRect(), QRectF(0, 0, 800, 600));
        QCOMPARE(item.cropRect(), QRectF(0, 0, 0.5, 1));
    }

    void cropRectRefusesEmptyRectangles_data()
    {
        QTest::addColumn<QRectF>("rect");
        QTest::newRow("empty") << QRectF(0.1, 0.1, 0, 0.5);
        QTest::newRow("negative width") << QRectF(0.5, 0, -0.5, 1);
        QTest::newRow("negative height") << QRectF(0, 0.5, 1, -0.2);
        QTest::newRow("not a number") << QRectF(0, 0, qQNaN(), 1);
    }

    void cropRectRefusesEmptyRectangles()
    {
        QFETCH(QRectF, rect);
        ImageItem item(QPixmap::fromImage(quadrants(800, 600)));
        item.setCropRect(QRectF(0.25, 0.25, 0.5, 0.5));
        item.setCropRect(rect);
        QCOMPARE(item.cropRect(), QRectF(0.25, 0.25, 0.5, 0.5));
        QCOMPARE(item.displayRect(), QRectF(0, 0, 400, 300));
    }

    void cropOutlineStaysThinOnATurnedPainter_data()
    {
        QTest::addColumn<qreal>("rotation");
        QTest::addColumn<qreal>("mirror");
        QTest::newRow("upright") << 0.0 << 1.0;
        QTest::newRow("turned by 90") << 90.0 << 1.0;
        QTest::newRow("mirrored") << 0.0 << -1.0;
    }

    void cropOutlineStaysThinOnATurnedPainter()
    {
        // A see-through picture: only the crop outline shows.
        QFETCH(qreal, rotation);
        QFETCH(qreal, mirror);
        QPixmap clear(40, 40);
        clear.fill(Qt::transparent);
        ImageItem item(clear);
        item.setCropPreview(true);
        QImage image(500, 500, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            QTransform transform;
            transform.translate(250, 250);
            transform.rotate(rotation);
            transform.scale(8 * mirror, 8);
            transform.translate(-20, -20);
            painter.setWorldTransform(transform);
            QStyleOptionGraphicsItem option;
            item.paint(&painter, &option, nullptr);
        }
        int painted = 0;
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, 250)) > 0 ? 1 : 0;
        QVERIFY2(painted >= 2 && painted <= 4, qPrintable(QString::number(painted)));
    }

    void zoomedOutPictureLooksTheSame_data()
    {
        QTest::addColumn<qreal>("zoom");
        QTest::addColumn<bool>("smooth");
        QTest::newRow("fit-all, smooth") << 0.05 << true;
        QTest::newRow("0.2, smooth") << 0.2 << true;
        QTest::newRow("0.2, pixel art") << 0.2 << false;
        QTest::newRow("1:1") << 1.0 << true;
    }

    void zoomedOutPictureLooksTheSame()
    {
        // A fine checkerboard: sampled sparsely it aliases, averaged it is grey.
        QFETCH(qreal, zoom);
        QFETCH(bool, smooth);
        QImage checker(1600, 1200, QImage::Format_RGB32);
        for (int y = 0; y < checker.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(checker.scanLine(y));
            for (int x = 0; x < checker.width(); ++x)
                row[x] = ((x / 40 + y / 40) % 2) ? qRgb(250, 250, 250) : qRgb(10, 10, 10);
        }
        ImageItem item(QPixmap::fromImage(checker));
        if (!smooth)
            item.toggleSmoothSampling();
        const QImage shown = render(&item, zoom);
        const QImage rendered = render(&item, zoom); // a second frame uses the cached copy

        QImage reference(shown.size(), QImage::Format_ARGB32_Premultiplied);
        reference.fill(Qt::transparent);
        {
            QPainter painter(&reference);
            painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.scale(zoom, zoom);
            painter.translate(2, 2);
            painter.drawPixmap(QRectF(0, 0, 1600, 1200), item.pixmap(), QRectF(0, 0, 1600, 1200));
        }
        QCOMPARE(rendered, shown);
        // Same place, same size, same overall brightness, block by block.
        const int block = std::max(1, int(80 * zoom));
        for (int by = 0; by + block <= shown.height() - 2; by += block) {
            for (int bx = 0; bx + block <= shown.width() - 2; bx += block) {
                double a = 0, b = 0;
                for (int y = by; y < by + block; ++y) {
                    for (int x = bx; x < bx + block; ++x) {
                        a += qGray(shown.pixel(x, y));
                        b += qGray(reference.pixel(x, y));
                    }
                }
                const double n = block * block;
                QVERIFY2(std::abs(a / n - b / n) < 40, qPrintable(QStringLiteral("block %1,%2").arg(bx).arg(by)));
            }
        }
    }

    void zoomedOutPaintFollowsThePicture()
    {
        // Zoomed out, a frame is drawn from a reduced copy: a flip or a new
        // picture must show in the next frame, not the copy of the old one.
        QImage halves(1600, 1200, QImage::Format_RGB32);
        halves.fill(Qt::black);
        QPainter(&halves).fillRect(800, 0, 800, 1200, Qt::white);
        ImageItem item(QPixmap::fromImage(halves));
        const qreal zoom = 0.1;
        const auto leftAndRight = [&]() {
            const QImage shown = render(&item, zoom);
            return std::make_pair(qGray(shown.pixel(40, 60)), qGray(shown.pixel(120, 60)));
        };
        QCOMPARE(leftAndRight(), std::make_pair(0, 255));
        QCOMPARE(leftAndRight(), std::make_pair(0, 255)); // from the copy kept

        item.flipHorizontal();
        QCOMPARE(leftAndRight(), std::make_pair(255, 0));

        QImage grey(1600, 1200, QImage::Format_RGB32);
        grey.fill(QColor(128, 128, 128));
        item.setPixmap(QPixmap::fromImage(grey));
        QCOMPARE(leftAndRight(), std::make_pair(128, 128));
    }

    void decodedPicturesComeWithTheirReducedCopies()
    {
        // Odd sides, and more pixels than are reduced at once on the GUI thread.
        const QImage picture = noise(333, 251, 7);
        const QString path = write(QStringLiteral("noise.png"), Fixture::encode(picture, "png"));
        const DecodedPicture decoded = PictureReader::decodePicture(path, QString());
        QVERIFY(decoded.read);
        QCOMPARE(decoded.image.size(), picture.size());

        // Every halving down to a side of one pixel (251 halves seven
        // times), the larger ones left to the paint that needs them; each a
        // box filter of the one before.
        QList<int> kept;
        QImage expected = picture;
        for (int level = 1; level <= 7; ++level) {
            expected = halvedPlainly(expected);
            if (level < PictureReader::FirstKeptLevel)
                continue;
            kept.append(level);
            QVERIFY2(decoded.reduced.count(level), qPrintable(QString::number(level)));
            QCOMPARE(decoded.reduced.at(level).convertToFormat(QImage::Format_RGB32), expected);
        }
        QCOMPARE(int(decoded.reduced.size()), kept.size());

        // The item holds them before its first paint.
        ImageItem fromDecode(path, QString(), decoded);
        QCOMPARE(fromDecode.reducedLevels(), kept);

        // It paints what an item of the same picture made any other way
        // paints, at every zoom (the copy of one halving made when painted).
        ImageItem fromFile(path, QString());
        ImageItem fromPixmap(QPixmap::fromImage(picture));
        for (qreal zoom : { 1.0, 0.4, 0.2, 0.06, 0.013 }) {
            const QImage shown = render(&fromDecode, zoom);
            QCOMPARE(render(&fromFile, zoom), shown);
            QCOMPARE(render(&fromPixmap, zoom), shown);
        }
        QCOMPARE(fromPixmap.reducedLevels().first(), 1);
    }

    // Images that show one pixmap (duplicates, pictures from the board's
    // cache, the error picture of files that are not there) hold one set of
    // reduced copies between them, not one each.
    void imagesOfOnePixmapShareTheirPixels()
    {
        QImage picture(600, 400, QImage::Format_RGB32);
        picture.fill(Qt::darkYellow);
        const QPixmap pixmap = QPixmap::fromImage(picture);
        ImageItem first(pixmap);
        ImageItem second(pixmap);
        std::unique_ptr<ImageItem> copy(first.clone());
        QImage changed = picture;
        changed.setPixel(0, 0, qRgb(1, 2, 3));
        ImageItem other(QPixmap::fromImage(changed));
        for (ImageItem *item : { &first, &second, copy.get(), &other })
            render(item, 0.1);
        const qint64 shared = first.reducedCopy(PictureReader::FirstKeptLevel).cacheKey();
        QVERIFY(!first.reducedCopy(PictureReader::FirstKeptLevel).isNull());
        QCOMPARE(second.reducedCopy(PictureReader::FirstKeptLevel).cacheKey(), shared);
        QCOMPARE(copy->reducedCopy(PictureReader::FirstKeptLevel).cacheKey(), shared);
        QVERIFY(other.reducedCopy(PictureReader::FirstKeptLevel).cacheKey() != shared);
        // A new picture brings its own copies.
        second.flipHorizontal();
        render(&second, 0.1);
        QVERIFY(second.reducedCopy(PictureReader::FirstKeptLevel).cacheKey() != shared);
        QCOMPARE(first.reducedCopy(PictureReader::FirstKeptLevel).cacheKey(), shared);

        MessageCapture log;
        ImageItem gone(m_dir.filePath(QStringLiteral("gone.png")), QString());
        ImageItem alsoGone(m_dir.filePath(QStringLiteral("also-gone.png")), QString());
        std::unique_ptr<ImageItem> missing(ImageItem::missingFile(m_dir.filePath(QStringLiteral("third.png"))));
        QVERIFY(!missing->showsPicture());
        QCOMPARE(missing->imagePath(), m_dir.filePath(QStringLiteral("third.png")));
        for (ImageItem *item : { &alsoGone, missing.get() }) {
            QCOMPARE(item->pixmap().cacheKey(), gone.pixmap().cacheKey());
            QCOMPARE(item->reducedCopy(PictureReader::FirstKeptLevel).cacheKey(),
                gone.reducedCopy(PictureReader::FirstKeptLevel).cacheKey());
        }
    }

    void copiesMadeWhenPaintedAreFewAndLeaveWithTheBoard()
    {
        // Images of one pixmap make one copy between them.
        QImage picture(1600, 1600, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        const QPixmap pixmap = QPixmap::fromImage(picture);
        CanvasScene scene;
        QList<ImageItem *> items;
        for (int i = 0; i < 40; ++i) {
            items.append(new ImageItem(pixmap));
            scene.addItem(items.last());
        }
        // Drawn at 0.3, each item needs a copy of one halving.
        for (ImageItem *item : std::as_const(items))
            QCOMPARE(qGray(render(item, 0.3).pixel(100, 100)), qGray(QColor(Qt::darkCyan).rgb()));
        for (ImageItem *item : std::as_const(items))
            QCOMPARE(item->reducedCopy(1).cacheKey(), items.first()->reducedCopy(1).cacheKey());

        // Of distinct pictures, only a few are kept (an eighth of a picture
        // memory of 40 MB here), the least recently drawn going first.
        const qint64 capacity = qint64(40) << 20;
        const qint64 before = PictureMemory::instance().capacity();
        PictureMemory::instance().setCapacity(capacity);
        const auto restore = qScopeGuard([before]() { PictureMemory::instance().setCapacity(before); });
        QList<ImageItem *> distinct;
        for (int i = 0; i < 16; ++i) {
            QImage own(800, 600, QImage::Format_RGB32);
            own.fill(QColor::fromHsv(i * 20, 200, 200));
            distinct.append(new ImageItem(QPixmap::fromImage(own)));
            scene.addItem(distinct.last());
        }
        for (ImageItem *item : std::as_const(distinct))
            render(item, 0.3);
        int holding = 0;
        for (ImageItem *item : std::as_const(distinct))
            holding += item->reducedLevels().contains(1) ? 1 : 0;
        const qint64 copyBytes = 400 * 300 * 4;
        QVERIFY2(holding >= 1 && holding <= PictureMemory::instance().levelOneAllowance() / copyBytes,
            qPrintable(QString::number(holding)));
        QVERIFY(distinct.last()->reducedLevels().contains(1));
        QVERIFY(!distinct.first()->reducedLevels().contains(1));

        // An image taken off the board keeps only the copies made with its picture.
        ImageItem *last = distinct.last();
        scene.removeItem(last);
        QCOMPARE(last->reducedLevels().first(), PictureReader::FirstKeptLevel);
        delete last;
    }

    // A program that keeps its board in a static of its own (a benchmark
    // does) ends cleanly, though the board goes after the application
    // object and after everything its images made on their way.
    void imagesOutlivingTheApplicationEndCleanly()
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationDirPath() + QStringLiteral("/vesk_static_board_child"));
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    void scaleIsBounded_data()
    {
        QTest::addColumn<qreal>("requested");
        QTest::addColumn<qreal>("result");
        QTest::newRow("zero") << 0.0 << 0.0001;
        QTest::newRow("negative") << -3.0 << 0.0001;
        QTest::newRow("ordinary") << 2.5 << 2.5;
        QTest::newRow("huge") << 2000000.0 << 1000000.0;
        QTest::newRow("infinite") << qInf() << 1000000.0;
        QTest::newRow("minus infinite") << -qInf() << 0.0001;
        QTest::newRow("not a number is ignored") << qQNaN() << 1.5;
    }

    void scaleIsBounded()
    {
        QFETCH(qreal, requested);
        QFETCH(qreal, result);
        ImageItem item(QPixmap(10, 10));
        item.setScale(1.5);
        item.setScale(requested);
        QCOMPARE(item.scale(), result);
    }

    void flashFadesOverTwentyThreeTicks()
    {
        ImageItem item(QPixmap(100, 100));
        item.flash(Qt::magenta);
        QCOMPARE(item.flashIntensity(), 1.0f);
        QCOMPARE(item.flashColor(), QColor(Qt::magenta));
        item.advance(0);
        QCOMPARE(item.flashIntensity(), 1.0f);
        for (int tick = 1; tick <= 22; ++tick)
            item.advance(1);
        QVERIFY(item.flashIntensity() > 0);
        item.advance(1);
        QCOMPARE(item.flashIntensity(), 0.0f);
    }

    void placeholderLogo_data()
    {
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<int>("side");
        QTest::newRow("placeholder of a failed load") << QRectF(-2, -2, 204, 204) << 102;
        QTest::newRow("small item") << QRectF(0, 0, 60, 300) << 48;
        QTest::newRow("large item") << QRectF(0, 0, 1000, 800) << 128;
    }

    void placeholderLogo()
    {
        QFETCH(QRectF, bounds);
        QFETCH(int, side);
        QCOMPARE(ImageItem::placeholderLogoSide(bounds), side);
    }

    void placeholderPaintsTheLogoNotThePicture()
    {
        MessageCapture log;
        ImageItem item { QString(), QString() };
        QCOMPARE(item.boundingRect(), QRectF(-2, -2, 204, 204));
        item.setLoading(true);
        const QImage shown = render(&item);
        QRect painted;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qAlpha(shown.pixel(x, y)) > 0)
                    painted |= QRect(x, y, 1, 1);
        QVERIFY(!painted.isEmpty());
        // Within the centred 102-pixel square: not the 200-pixel picture.
        QVERIFY2(QRect(51, 51, 102, 102).contains(painted),
            qPrintable(QStringLiteral("%1 %2 %3 %4")
                           .arg(painted.x())
                           .arg(painted.y())
                           .arg(painted.width())
                           .arg(painted.height())));
        item.loadImage(write(QStringLiteral("fetched.png"), Fixture::encode(quadrants(40, 30), "png")), QString());
        QVERIFY(!item.isLoading());
        QCOMPARE(item.displayRect(), QRectF(0, 0, 40, 30));
    }

    // The asset and the source file an image came from go with its picture:
    // clones keep them, anything that changes the pixels drops both, so that
    // saving never reads the unchanged file for a changed picture. A copy of
    // a changed picture copies the picture alone.
    void assetFollowsThePicture()
    {
        const QString hash(64, QLatin1Char('a'));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("q.png"));
        QVERIFY(quadrants(40, 20).save(file));

        ImageItem item(file, QString());
        QVERIFY(item.showsPicture());
        QVERIFY(item.assetHash().isEmpty());
        item.setAssetHash(hash, QStringLiteral("png"));
        QCOMPARE(item.assetHash(), hash);
        QCOMPARE(item.assetFormat(), QStringLiteral("png"));

        std::unique_ptr<ImageItem> copy(item.clone());
        QCOMPARE(copy->imagePath(), file);
        QCOMPARE(copy->assetHash(), hash);
        QCOMPARE(copy->assetFormat(), QStringLiteral("png"));
        QVERIFY(copy->showsPicture());

        item.flipHorizontal();
        QVERIFY(item.assetHash().isEmpty());
        QVERIFY(item.assetFormat().isEmpty());
        QVERIFY(item.imagePath().isEmpty());
        QVERIFY(item.showsPicture());
        std::unique_ptr<ImageItem> flippedCopy(item.clone());
        QVERIFY(flippedCopy->imagePath().isEmpty());
        QVERIFY(flippedCopy->assetHash().isEmpty());
        QCOMPARE(flippedCopy->pixmap().toImage(), item.pixmap().toImage());
        QVERIFY(flippedCopy->pixmap().toImage() != copy->pixmap().toImage());

        copy->flipVertical();
        QVERIFY(copy->assetHash().isEmpty());
        QVERIFY(copy->imagePath().isEmpty());

        ImageItem other(file, QString());
        other.setAssetHash(hash, QStringLiteral("png"));
        other.setPixmap(QPixmap(4, 4));
        QVERIFY(other.assetHash().isEmpty());
        QVERIFY(other.imagePath().isEmpty());
        other.setAssetHash(hash, QStringLiteral("png"));
        other.loadImage(QString(), QString());
        QVERIFY(other.assetHash().isEmpty());
        // Only the error picture is left: there is no picture to save.
        QVERIFY(!other.showsPicture());
        QVERIFY(!other.pixmap().isNull());
        QVERIFY(!std::unique_ptr<ImageItem>(other.clone())->showsPicture());
    }

    // An edit of a placeholder's picture made before the picture has come
    // is kept, nothing read for it, and made when the picture comes: the
    // image ends as the same edit made once it has, and keeps its file and
    // asset wherever the picture is still theirs. Its palette is that of the
    // picture, once it has come.
    void editOfAPictureStillToComeIsKept_data()
    {
        QTest::addColumn<QString>("edit");
        for (const char *edit :
            { "flip", "flipped back", "crop", "crop, then reset size", "reset size", "palette", "copy", "none" })
            QTest::newRow(edit) << QString::fromLatin1(edit);
    }

    void editOfAPictureStillToComeIsKept()
    {
        QFETCH(QString, edit);
        const QString hash(64, QLatin1Char('b'));
        const QString file = m_dir.filePath(QStringLiteral("coming.png"));
        QVERIFY(quadrants(40, 20).save(file));
        const auto apply = [&edit](ImageItem *image) -> std::unique_ptr<ImageItem> {
            if (edit == QLatin1String("flip")) {
                image->flipHorizontal();
            } else if (edit == QLatin1String("flipped back")) {
                image->flipVertical();
                image->flipVertical();
            } else if (edit == QLatin1String("crop")) {
                image->setCropRect(QRectF(0.5, 0, 0.5, 0.5));
            } else if (edit == QLatin1String("crop, then reset size")) {
                image->setCropRect(QRectF(0.5, 0, 0.5, 0.5));
                image->resetSize();
            } else if (edit == QLatin1String("reset size")) {
                image->resetSize();
            } else if (edit == QLatin1String("copy")) {
                image->setCropRect(QRectF(0, 0.5, 0.5, 0.5));
                image->flipHorizontal();
                return std::unique_ptr<ImageItem>(image->clone());
            }
            return nullptr;
        };
        const auto describe = [](const ImageItem *image) {
            return QStringLiteral("%1 %2 %3 %4x%5 %6,%7 loading %8")
                .arg(image->imagePath(), image->assetHash())
                .arg(image->showsPicture())
                .arg(image->displayRect().width())
                .arg(image->displayRect().height())
                .arg(image->pixmap().toImage().pixel(2, 2))
                .arg(image->pixmap().toImage().pixel(37, 2))
                .arg(image->isLoading());
        };

        ImageItem arrived(file, QString());
        arrived.setAssetHash(hash, QStringLiteral("png"));
        const std::unique_ptr<ImageItem> arrivedCopy = apply(&arrived);

        // Its header foretold another size: the picture's own counts.
        std::unique_ptr<ImageItem> waiting(ImageItem::placeholder(file, QSizeF(50, 50), QStringLiteral("png")));
        waiting->setAssetHash(hash, QStringLiteral("png"));
        QVERIFY(waiting->isPicturePending());
        QVERIFY(waiting->extractPalette(4).isEmpty());
        const std::unique_ptr<ImageItem> waitingCopy = apply(waiting.get());
        QVERIFY(waiting->isPicturePending());
        QVERIFY(waiting->isLoading());
        // The flipped picture is no longer the file's nor the asset's, from
        // the flip on: a save meanwhile makes it from the file, flipped.
        QCOMPARE(waiting->imagePath(), arrived.imagePath());
        QCOMPARE(waiting->assetHash(), arrived.assetHash());
        QCOMPARE(waiting->cropRect(), arrived.cropRect());
        // The decode that was on its way comes now, as the board's wait
        // hands it over.
        waiting->loadDecoded(file, QStringLiteral("png"), PictureReader::decodePicture(file, QStringLiteral("png")));
        QVERIFY(!waiting->isPicturePending());
        QCOMPARE(describe(waiting.get()), describe(&arrived));
        QCOMPARE(waiting->cropRect(), arrived.cropRect());
        QCOMPARE(waiting->extractPalette(4), arrived.extractPalette(4));
        if (waitingCopy) {
            // A copy made without a board takes its picture at once, edited.
            QVERIFY(!waitingCopy->isPicturePending());
            QCOMPARE(describe(waitingCopy.get()), describe(arrivedCopy.get()));
            QCOMPARE(waitingCopy->cropRect(), arrivedCopy->cropRect());
        }
        // A later picture of the same file is no late arrival: it shows,
        // without the edits made before the first.
        waiting->loadDecoded(file, QString(), PictureReader::decodePicture(file, QString()));
        QCOMPARE(waiting->pixmap().toImage().pixel(2, 2), QColor(Qt::red).rgb());
    }

    // Every edit of an image whose picture is still on its way from a file
    // on a share that stopped answering, made the way the user makes it
    // (the image's menu, a crop on the undo stack): it returns while the
    // share still does not answer, and its undo steps are undone and redone
    // meanwhile. Once the share answers, the picture arrives with the edit
    // made, as the same edit (undone and redone) made to the picture once it
    // had arrived; undone, it is as that one undone.
    void editsOfAPictureWhoseFileDoesNotAnswer_data()
    {
        QTest::addColumn<QStringList>("steps");
        const QString crop = QStringLiteral("crop");
        QTest::newRow("flip horizontal") << QStringList { QStringLiteral("Flip Horizontal") };
        QTest::newRow("flip vertical") << QStringList { QStringLiteral("Flip Vertical") };
        QTest::newRow("flipped back") << QStringList { QStringLiteral("Flip Horizontal"),
            QStringLiteral("Flip Horizontal") };
        QTest::newRow("crop") << QStringList { crop };
        QTest::newRow("crop, then flip") << QStringList { crop, QStringLiteral("Flip Vertical") };
        QTest::newRow("crop, then reset size") << QStringList { crop, QStringLiteral("Reset Size") };
        QTest::newRow("crop, then reset crop") << QStringList { crop, QStringLiteral("Reset Crop") };
        QTest::newRow("duplicate") << QStringList { QStringLiteral("Duplicate") };
        QTest::newRow("flip and crop, then duplicate")
            << QStringList { QStringLiteral("Flip Horizontal"), crop, QStringLiteral("Duplicate") };
        QTest::newRow("palette") << QStringList { QStringLiteral("Generate Color Palette") };
    }

    void editsOfAPictureWhoseFileDoesNotAnswer()
    {
        QFETCH(QStringList, steps);
        QTemporaryDir dir;
        const QString backing = dir.filePath(QStringLiteral("backing"));
        const QString mount = dir.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkpath(backing) && QDir().mkpath(mount));
        const QString local = backing + QStringLiteral("/q.png");
        QVERIFY(quadrants(64, 32).save(local));
        Fixture::StalledShare share(backing, mount);
        if (!share.isMounted())
            QSKIP("No share of the test's own can be mounted here (root and /dev/fuse are needed)");
        const QString remote = mount + QStringLiteral("/q.png");

        const auto edit = [&steps](CanvasScene &board, ImageItem *image) {
            for (const QString &step : std::as_const(steps)) {
                if (step == QLatin1String("crop")) {
                    globalUndoStack()->push(new CropCommand(image, image->cropRect(), image->pos(),
                        QRectF(0.25, 0, 0.5, 0.5), image->pos() + QPointF(16, 0)));
                    continue;
                }
                const std::unique_ptr<QMenu> menu(board.contextMenuManager()->createImageMenu(image));
                QAction *action = findAction(menu.get(), step);
                QVERIFY2(action, qPrintable(step));
                action->trigger();
            }
        };
        // The board's images and palettes as the user sees them, in no order.
        const auto describe = [](const CanvasScene &board) {
            QStringList lines;
            const QList<QGraphicsItem *> items = board.items();
            for (const QGraphicsItem *item : items) {
                if (item->type() == ItemType::Palette) {
                    QStringList colours;
                    for (const QColor &colour : static_cast<const PaletteItem *>(item)->colors())
                        colours.append(colour.name());
                    lines.append(QStringLiteral("palette ") + colours.join(QLatin1Char(' ')));
                    continue;
                }
                if (item->type() != ItemType::Image)
                    continue;
                const auto *image = static_cast<const ImageItem *>(item);
                const QImage pixels = image->pixmap().toImage().convertToFormat(QImage::Format_RGB32);
                const QRectF crop = image->cropRect();
                lines.append(
                    QStringLiteral("image %1 asset %2 shows %3 loading %4 at %5,%6 display %7x%8 "
                                   "crop %9,%10 %11x%12 pixels %13 %14")
                        .arg(QFileInfo(image->imagePath()).fileName(), image->assetHash())
                        .arg(image->showsPicture())
                        .arg(image->isLoading())
                        .arg(image->pos().x())
                        .arg(image->pos().y())
                        .arg(image->displayRect().width())
                        .arg(image->displayRect().height())
                        .arg(crop.x())
                        .arg(crop.y())
                        .arg(crop.width())
                        .arg(crop.height())
                        .arg(pixels.width())
                        .arg(QString::fromLatin1(QCryptographicHash::hash(
                            QByteArray(reinterpret_cast<const char *>(pixels.constBits()), pixels.sizeInBytes()),
                            QCryptographicHash::Sha256)
                                                     .toHex())));
            }
            lines.sort();
            return lines.join(QLatin1Char('\n'));
        };

        const auto undoAll = [](QUndoStack &stack) {
            while (stack.canUndo())
                stack.undo();
        };
        const auto redoAll = [](QUndoStack &stack) {
            while (stack.canRedo())
                stack.redo();
        };

        // The same edit of the picture once it has arrived, from the file
        // itself: as edited, then undone.
        QString edited;
        QString undone;
        {
            TestUndoStack stack;
            CanvasScene board;
            auto *image = new ImageItem(local, QString());
            board.addItem(image);
            edit(board, image);
            QVERIFY(!QTest::currentTestFailed());
            undoAll(stack);
            redoAll(stack);
            edited = describe(board);
            undoAll(stack);
            undone = describe(board);
        }

        TestUndoStack stack;
        CanvasScene board;
        // At most as long as a test may take: code that waits on the share
        // without bound then goes on, and the test fails instead of hanging.
        share.hold(60000);
        // As a paste of the file stands, once its header has told its size
        // and the share has stopped answering.
        ImageItem *image = ImageItem::placeholder(remote, QSizeF(64, 32));
        board.addItem(image);
        board.pendingPictures()->expect(image, remote, QString(), remote);
        edit(board, image);
        QVERIFY(!QTest::currentTestFailed());
        // No edit waited for the share: it still does not answer, and the
        // picture is still to come.
        QVERIFY(share.isHeld());
        QVERIFY(image->isPicturePending());
        QVERIFY(image->isLoading());
        undoAll(stack);
        redoAll(stack);
        QVERIFY(share.isHeld());
        QVERIFY(image->isPicturePending());

        share.answer();
        QTRY_COMPARE_WITH_TIMEOUT(board.pendingPictures()->waiting(), 0, 60000);
        QCOMPARE(describe(board), edited);
        undoAll(stack);
        QCOMPARE(describe(board), undone);
    }

    // A copy of a placeholder on a board waits for the same picture, through
    // the same decode.
    void copyOfAPlaceholderWaitsForTheSamePicture()
    {
        const QString file = m_dir.filePath(QStringLiteral("shared.png"));
        QVERIFY(quadrants(40, 20).save(file));
        CanvasScene scene;
        ImageItem *waiting = ImageItem::placeholder(file, QSizeF(40, 20));
        scene.addItem(waiting);
        std::unique_ptr<ImageItem> copy;
        {
            Fixture::DecodeBudgetHold hold;
            scene.pendingPictures()->expect(waiting, file, QString(), file);
            copy.reset(waiting->clone());
            QVERIFY(copy->isPicturePending());
            QVERIFY(copy->isLoading());
            QCOMPARE(copy->imagePath(), file);
            QCOMPARE(copy->displayRect(), QRectF(0, 0, 40, 20));
            QCOMPARE(scene.pendingPictures()->waiting(), 2);
        }
        QVERIFY(Fixture::waitForPictures(scene));
        QVERIFY(!copy->isLoading());
        QCOMPARE(copy->pixmap().toImage(), waiting->pixmap().toImage());
        QCOMPARE(copy->pixmap().toImage().pixel(2, 2), QColor(Qt::red).rgb());
    }

    // A flip changes what the board saves, and no undo step records it: the
    // board is marked modified.
    void flipMarksTheBoardModified()
    {
        CanvasScene scene;
        auto *image = new ImageItem(QPixmap::fromImage(quadrants(40, 20)));
        scene.addItem(image);
        image->flipHorizontal();
        QVERIFY(scene.isModified());
        scene.setModified(false);
        image->flipVertical();
        QVERIFY(scene.isModified());
    }

    void lockAndClone()
    {
        CanvasScene scene;
        auto *item = new ImageItem(QPixmap::fromImage(quadrants(300, 200)));
        scene.addItem(item);
        item->setCropRect(QRectF(0, 0, 0.5, 0.5));
        item->toggleSmoothSampling();
        item->setLocked(true);
        QVERIFY(!(item->flags() & QGraphicsItem::ItemIsMovable));
        QVERIFY(!(item->flags() & QGraphicsItem::ItemIsSelectable));
        item->setSelected(true);
        QVERIFY(!item->isSelected());

        MessageCapture log;
        std::unique_ptr<ImageItem> copy(item->clone());
        QCOMPARE(copy->pixmap().cacheKey(), item->pixmap().cacheKey());
        QCOMPARE(copy->cropRect(), QRectF(0, 0, 0.5, 0.5));
        QCOMPARE(copy->displayRect(), QRectF(0, 0, 150, 100));
        QVERIFY(copy->isLocked());
        QVERIFY(copy->isSmoothSampling());
        QVERIFY(copy->imagePath().isEmpty());
        QVERIFY(!copy->scene());

        item->setLocked(false);
        QVERIFY(item->flags() & QGraphicsItem::ItemIsSelectable);
    }

    void cropPreviewTakesThePointer()
    {
        CanvasScene scene;
        auto *item = new ImageItem(QPixmap::fromImage(quadrants(300, 200)));
        scene.addItem(item);
        item->setCropRect(QRectF(0.5, 0.5, 0.5, 0.5));
        item->setSelected(true);
        item->setCropPreview(true);

        auto send = [&](QEvent::Type type, QPointF pos, Qt::KeyboardModifiers modifiers) {
            QGraphicsSceneMouseEvent event(type);
            event.setScenePos(pos);
            event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
            event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
            event.setButtonDownScenePos(Qt::LeftButton, QPointF(50, 50));
            event.setModifiers(modifiers);
            QApplication::sendEvent(&scene, &event);
        };
        send(QEvent::GraphicsSceneMousePress, QPointF(50, 50), Qt::NoModifier);
        send(QEvent::GraphicsSceneMouseMove, QPointF(120, 90), Qt::NoModifier);
        send(QEvent::GraphicsSceneMouseRelease, QPointF(120, 90), Qt::NoModifier);
        QCOMPARE(item->pos(), QPointF(0, 0));
        QCOMPARE(item->cropRect(), QRectF(0.5, 0.5, 0.5, 0.5));

        send(QEvent::GraphicsSceneMousePress, QPointF(50, 50), Qt::ShiftModifier);
        send(QEvent::GraphicsSceneMouseRelease, QPointF(50, 50), Qt::ShiftModifier);
        QCOMPARE(item->cropRect(), QRectF(0, 0, 1, 1));
        QCOMPARE(item->displayRect(), QRectF(0, 0, 300, 200));
    }
};

VESK_TEST_MAIN(TestImageItem)
#include "tst_ImageItem.moc"
