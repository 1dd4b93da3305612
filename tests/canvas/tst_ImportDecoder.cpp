// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "DecodeBudgetHold.h"

#include "canvas/CanvasScene.h"
#include "canvas/FileImport.h"
#include "canvas/ImportDecoder.h"
#include "items/DecodeQueue.h"
#include "items/ImageItem.h"
#include "items/ItemTypes.h"

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <memory>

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

} // namespace

class TestImportDecoder : public QObject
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
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(bytes);
        return path;
    }

private Q_SLOTS:
    void decodesEachStillPictureInItsPlace()
    {
        const QStringList files {
            write(QStringLiteral("a.png"), QSize(30, 20), Qt::red),
            writeBytes(QStringLiteral("b.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>"),
            write(QStringLiteral("c.jpg"), QSize(3200, 1000), Qt::blue),
            writeBytes(QStringLiteral("d.gif"),
                QByteArray::fromHex(
                    "4749463839610100010080000000000000ffffff21f90401000000002c00000000010001000002024401003b")),
            writeBytes(QStringLiteral("e.pdf"), "%PDF-1.4"),
            writeBytes(QStringLiteral("f.png"), "not a picture"),
            // A suffix that lies: read by content, as the item does.
            write(QStringLiteral("g.jpg"), QSize(5, 6), Qt::yellow, "PNG"),
            m_dir.filePath(QStringLiteral("missing.png")),
        };
        const QList<QImage> pictures = ImportDecoder::decodeStills(files);
        QCOMPARE(pictures.size(), files.size());
        QCOMPARE(pictures.at(0).size(), QSize(30, 20));
        QCOMPARE(QColor(pictures.at(0).pixel(0, 0)), QColor(Qt::red));
        QVERIFY(pictures.at(1).isNull()); // the SVG item reads its own file
        QCOMPARE(pictures.at(2).size(), QSize(1600, 500)); // capped as the item caps it
        QVERIFY(pictures.at(3).isNull()); // animated pictures are the item's
        QVERIFY(pictures.at(4).isNull());
        QVERIFY(pictures.at(5).isNull());
        QCOMPARE(pictures.at(6).size(), QSize(5, 6));
        QVERIFY(pictures.at(7).isNull());

        QVERIFY(ImportDecoder::decodeStills({}).isEmpty());
        QCOMPARE(ImportDecoder::decodeStills({ files.at(0) }).first().size(), QSize(30, 20));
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
        const qint64 each = DecodeQueue::costOf(files.first(), QString());
        QVERIFY(each >= (kind == QLatin1String("bomb") ? qint64(16000) * 16000 * 4 : qint64(500) * 400 * 4));

        const QList<DecodedPicture> pictures = ImportDecoder::decodePictures(files).result();
        QCOMPARE(pictures.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY(pictures.at(i).read);
            if (kind == QLatin1String("bomb")) {
                QVERIFY(pictures.at(i).image.isNull() || pictures.at(i).image.width() <= ImageItem::MaxSide);
            } else {
                QCOMPARE(pictures.at(i).image.size(), QSize(500, 400));
                QCOMPARE(pictures.at(i).image.pixel(10, 10), QColor::fromHsv(i * 40, 255, 200).rgb());
            }
        }
        // Never more than the budget in flight, or one picture alone when
        // it is larger than the whole budget.
        QVERIFY2(DecodeQueue::instance().peak() <= std::max(budget, each),
            qPrintable(QStringLiteral("peak %1").arg(DecodeQueue::instance().peak())));
        // Each job gives its share back once it has handed its picture over.
        QTRY_COMPARE_WITH_TIMEOUT(DecodeQueue::instance().inFlight(), qint64(0), 10000);
    }

    void decodingWaitsItsTurnOffTheCallersThread()
    {
        Fixture::DecodeBudgetScope scope(DecodeQueue::DefaultBudgetBytes);
        const QStringList files { write(QStringLiteral("turn.png"), QSize(64, 48), Qt::green) };
        // A job holding the whole budget: the batch must queue behind it.
        Fixture::DecodeBudgetHold hold;
        QFuture<QList<DecodedPicture>> future = ImportDecoder::decodePictures(files);
        // The call came back at once and nothing is decoded while the budget is taken.
        QTRY_COMPARE_WITH_TIMEOUT(DecodeQueue::instance().waiting(), 1, 10000);
        QVERIFY(!future.isFinished());
        hold.release();
        const QList<DecodedPicture> pictures = future.result();
        QCOMPARE(pictures.first().image.size(), QSize(64, 48));
        // It came with the reduced copies the item keeps: 64 x 48 halves
        // five times before a side would vanish.
        QCOMPARE(pictures.first().reduced.size(), size_t(5 - ImageItem::FirstKeptLevel + 1));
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
        QTRY_VERIFY_WITH_TIMEOUT(import.sizesRead().isFinished(), 10000);
        import.place();
        QTRY_VERIFY_WITH_TIMEOUT(import.isFinished(), 10000);
        const QList<QGraphicsItem *> items = board.items();
        const auto image = std::find_if(
            items.cbegin(), items.cend(), [](const QGraphicsItem *item) { return item->type() == ItemType::Image; });
        QVERIFY(image != items.cend());
        QCOMPARE(static_cast<ImageItem *>(*image)->pixmap().toImage().pixel(5, 5), QColor(Qt::darkGreen).rgb());

        QFuture<QList<DecodedPicture>> pictures = ImportDecoder::decodePictures({ path });
        QTRY_VERIFY_WITH_TIMEOUT(pictures.isFinished(), 10000);
        QCOMPARE(pictures.result().first().image.size(), QSize(64, 48));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QFuture<QList<DecodedPicture>> pasted = ImportDecoder::decodeEncoded(file.readAll());
        QTRY_VERIFY_WITH_TIMEOUT(pasted.isFinished(), 10000);
        QCOMPARE(pasted.result().first().image.size(), QSize(64, 48));
    }

    void encodedPicturesAreDecodedAtFullSize()
    {
        QImage source(2000, 30, QImage::Format_RGB32);
        source.fill(Qt::magenta);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(source.save(&buffer, "PNG"));
        const QList<DecodedPicture> pictures = ImportDecoder::decodeEncoded(png).result();
        QCOMPARE(pictures.size(), 1);
        // A pasted picture keeps its size.
        QCOMPARE(pictures.first().image.size(), QSize(2000, 30));
        QCOMPARE(QColor(pictures.first().image.pixel(1999, 29)), QColor(Qt::magenta));
        QVERIFY(ImportDecoder::decodeEncoded("not a picture").result().first().image.isNull());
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
        const QImage decoded = ImageItem::decodeStill(path, QString());
        QCOMPARE(decoded.isNull(), !decodable);
        const DecodedPicture picture = ImageItem::decodePicture(path, QString());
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

VESK_TEST_MAIN(TestImportDecoder)
#include "tst_ImportDecoder.moc"
