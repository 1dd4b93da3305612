// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "TestFiles.h"

#include "platform/PixelMemory.h"

#include <QColorSpace>
#include <QPixmap>
#include <QRandomGenerator>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The flags /proc/self/smaps gives the mapping that holds the address
// ("rd wr mr ... hg" and the like), empty when none holds it.
QByteArrayList mappingFlags(const void *address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    const QList<QByteArray> lines = Fixture::readFile(QStringLiteral("/proc/self/smaps")).split('\n');
    bool inside = false;
    for (const QByteArray &line : lines) {
        // A mapping's own line starts "start-end perms ..."; its fields
        // follow as "Name: value" lines.
        const QByteArray first = line.left(line.indexOf(' '));
        const int dash = first.indexOf('-');
        if (dash > 0 && !first.endsWith(':')) {
            bool startOk = false;
            bool endOk = false;
            const std::uintptr_t start = first.left(dash).toULongLong(&startOk, 16);
            const std::uintptr_t end = first.mid(dash + 1).toULongLong(&endOk, 16);
            if (startOk && endOk) {
                inside = at >= start && at < end;
                continue;
            }
        }
        if (inside && line.startsWith("VmFlags:"))
            return line.mid(8).simplified().split(' ');
    }
    return {};
}

QImage noise(const QSize &size, QImage::Format format, quint32 seed)
{
    QImage image(size, format);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (qsizetype x = 0; x < image.bytesPerLine(); ++x)
            line[x] = uchar(random.generate());
    }
    return image;
}

} // namespace

class TestPixelMemory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Large pictures of every usual form live in a mapping of their own,
    // advised for huge pages, that holds all their rows; small ones in the
    // heap. The mapping goes when the last image sharing it goes.
    void largePicturesHaveAMappingOfTheirOwn_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<bool>("own");
        QTest::newRow("photo") << QSize(2000, 1500) << QImage::Format_RGB32 << true;
        QTest::newRow("with alpha") << QSize(1600, 1200) << QImage::Format_ARGB32_Premultiplied << true;
        QTest::newRow("odd rows of 3 bytes") << QSize(1001, 700) << QImage::Format_RGB888 << true;
        QTest::newRow("just 1 MB") << QSize(512, 512) << QImage::Format_RGB32 << true;
        QTest::newRow("just under 1 MB") << QSize(511, 512) << QImage::Format_RGB32 << false;
        QTest::newRow("small") << QSize(64, 64) << QImage::Format_RGB32 << false;
    }

    void largePicturesHaveAMappingOfTheirOwn()
    {
        QFETCH(QSize, size);
        QFETCH(QImage::Format, format);
        QFETCH(bool, own);
        const qint64 before = PixelMemory::mappedBytes();
        {
            QImage image = PixelMemory::image(size, format);
            QVERIFY(!image.isNull());
            QCOMPARE(image.size(), size);
            QCOMPARE(image.format(), format);
            QCOMPARE(image.bytesPerLine(), QImage(size, format).bytesPerLine());
            QCOMPARE(PixelMemory::hasOwnMapping(image), own);
            if (!own) {
                QCOMPARE(PixelMemory::mappedBytes(), before);
                return;
            }
            QVERIFY(PixelMemory::mappedBytes() >= before + image.sizeInBytes());
            // Every row can be written and read back, to the last byte.
            const QImage pattern = noise(size, format, 3);
            for (int y = 0; y < size.height(); ++y)
                std::memcpy(image.scanLine(y), pattern.constScanLine(y), size_t(image.bytesPerLine()));
            QCOMPARE(image, pattern);
            const QByteArrayList flags = mappingFlags(image.constBits());
            QVERIFY2(flags.contains("hg"), flags.join(' ').constData());
            QVERIFY(mappingFlags(image.constBits() + image.sizeInBytes() - 1).contains("hg"));

            // A pixmap made of it (in a form pixmaps keep as they are) shows
            // the same memory, and holds it after the image is gone.
            QPixmap pixmap = QPixmap::fromImage(std::move(image));
            image = QImage();
            QCOMPARE(pixmap.toImage(), pattern.convertToFormat(pixmap.toImage().format()));
            if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied) {
                QVERIFY(PixelMemory::hasOwnMapping(pixmap.toImage()));
                QVERIFY(PixelMemory::mappedBytes() > before);
            }
        }
        QCOMPARE(PixelMemory::mappedBytes(), before);
    }

    // A decoded picture moves into a mapping of its own with its pixels and
    // what it says about itself; one there already, a small one or a null
    // one stay as they are.
    void adoptedKeepsThePicture()
    {
        QImage decoded = noise(QSize(1200, 900), QImage::Format_ARGB32_Premultiplied, 7);
        decoded.setText(QStringLiteral("Description"), QStringLiteral("a photo"));
        decoded.setDotsPerMeterX(3780);
        decoded.setDotsPerMeterY(2835);
        decoded.setColorSpace(QColorSpace::DisplayP3);
        const qint64 before = PixelMemory::mappedBytes();

        QImage adopted = PixelMemory::adopted(decoded);
        QVERIFY(PixelMemory::hasOwnMapping(adopted));
        QVERIFY(!PixelMemory::hasOwnMapping(decoded));
        QVERIFY(adopted.constBits() != decoded.constBits());
        QCOMPARE(adopted, decoded);
        QCOMPARE(adopted.text(QStringLiteral("Description")), QStringLiteral("a photo"));
        QCOMPARE(adopted.dotsPerMeterX(), 3780);
        QCOMPARE(adopted.dotsPerMeterY(), 2835);
        QCOMPARE(adopted.colorSpace(), QColorSpace(QColorSpace::DisplayP3));

        const uchar *pixels = adopted.constBits();
        QImage again = PixelMemory::adopted(adopted);
        QCOMPARE(again.constBits(), pixels);

        const QImage small = noise(QSize(100, 100), QImage::Format_RGB32, 8);
        QCOMPARE(PixelMemory::adopted(small).constBits(), small.constBits());
        QVERIFY(PixelMemory::adopted(QImage()).isNull());

        adopted = QImage();
        QVERIFY(PixelMemory::mappedBytes() > before);
        again = QImage();
        QCOMPARE(PixelMemory::mappedBytes(), before);
    }

    // Images made and dropped on many threads at once leave no mapping behind.
    void mappingsGoFromAnyThread()
    {
        const qint64 before = PixelMemory::mappedBytes();
        QList<QImage> made;
        for (int i = 0; i < 16; ++i)
            made.append(PixelMemory::image(QSize(1024, 1024), QImage::Format_RGB32));
        QVERIFY(PixelMemory::mappedBytes() >= before + 16 * (qint64(4) << 20));
        std::vector<std::thread> threads;
        for (QImage &image : made)
            threads.emplace_back([moved = std::move(image)]() mutable {
                moved.fill(Qt::red);
                moved = PixelMemory::image(QSize(1024, 1024), QImage::Format_RGB32);
            });
        made.clear();
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(PixelMemory::mappedBytes(), before);
    }
};

VESK_TEST_MAIN(TestPixelMemory)
#include "tst_PixelMemory.moc"
