// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "BoardFixture.h"
#include "GifFixture.h"
#include "OrientedJpeg.h"
#include "PngFixture.h"

#include "items/CappedImageDecoder.h"

#include <QPainter>

#include <cstring>

namespace {

// The memory limit most rows pass: 256 shifted left by 20 is 268,435,456 bytes, far more than any
// capped picture here needs, so only the "full size over the limit" row runs into its own limit.
constexpr qint64 Limit = qint64(256) << 20;

// The right and bottom spans are w - w / 2 and h - h / 2, so with odd sizes the last column or row
// is still painted and no pixel is left unfilled.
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

bool near(QRgb pixel, const QColor &color)
{
    // Each channel may be off by up to 24, which allows for the colour blending of scaling and the
    // loss of JPEG compression while still telling the four quarter colours apart.
    return qAbs(qRed(pixel) - color.red()) <= 24 && qAbs(qGreen(pixel) - color.green()) <= 24
        && qAbs(qBlue(pixel) - color.blue()) <= 24;
}

} // namespace

class TestCappedImageDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An invalid QSize in the size column means no picture is expected; quartered asks for the
    // four quarter colours to be checked at their centres.
    void decodesWithinTheCap_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("quartered"); // red, green, blue, yellow quarters expected

        QTest::newRow("small png") << Fixture::encode(quadrants(64, 32), "png") << Limit << QSize(64, 32) << true;
        // 3200 x 1600 is over the 1600 cap on the longer side, so it is halved to 1600 x 800 and
        // keeps its shape.
        QTest::newRow("png over the cap")
            << Fixture::encode(quadrants(3200, 1600), "png") << Limit << QSize(1600, 800) << true;
        // Decoded as 8-bit indices, scaled a band at a time.
        QTest::newRow("palette png over the cap")
            << Fixture::encode(quadrants(1700, 3400).convertToFormat(QImage::Format_Indexed8), "png") << Limit
            << QSize(800, 1600) << true;
        // Scaled by a tenth: 16000 x 40 becomes 1600 x 4. This row is not quartered, so only the
        // size is checked.
        QTest::newRow("grey png 16000 x 40") << PngFixture::blackGrey(16000, 40) << Limit << QSize(1600, 4) << false;
        // Orientation 6: a quarter turn clockwise, applied after capping.
        QTest::newRow("turned jpeg over the cap")
            << Fixture::jpegWithOrientation(quadrants(3200, 1600), 6) << Limit << QSize(800, 1600) << false;
        // The capped size follows the GIF's screen, 16000 x 8000 down to 1600 x 800, not its 40 x
        // 40 frame.
        QTest::newRow("gif screen of 16000 x 8000")
            << GifFixture::gif(QSize(16000, 8000), { qRgb(255, 0, 0) }, { GifFixture::filled(QRect(0, 0, 40, 40), 0) })
            << Limit << QSize(1600, 800) << false;
        // The limit is 3,999,999, one byte short of 1000 x 1000 pixels at four bytes each. The
        // picture is within the cap and is not scaled, yet it is expected to give no size and a
        // null image.
        QTest::newRow("full size over the limit")
            << Fixture::encode(quadrants(1000, 1000), "png") << qint64(1000 * 1000 * 4 - 1) << QSize() << false;
        QTest::newRow("no picture") << QByteArray("plain words") << Limit << QSize() << false;
        QTest::newRow("empty") << QByteArray() << Limit << QSize() << false;
    }

    void decodesWithinTheCap()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, limit);
        QFETCH(QSize, size);
        QFETCH(bool, quartered);

        // The size is checked first, so a wrong prediction is reported apart from a wrong decode
        // of the same bytes.
        QCOMPARE(CappedImageDecoder::cappedSize(bytes, 1600, limit), size);
        const QImage image = CappedImageDecoder::decode(bytes, 1600, limit);
        // A null image must come exactly in the rows that expect no size.
        QCOMPARE(image.isNull(), !size.isValid());
        if (size.isValid())
            QCOMPARE(image.size(), size);
        if (quartered) {
            const int w = image.width();
            const int h = image.height();
            // Sampling at the centre of each quarter keeps away from the edges, where scaling
            // blends neighbouring colours.
            QVERIFY(near(image.pixel(w / 4, h / 4), Qt::red));
            QVERIFY(near(image.pixel(3 * w / 4, h / 4), Qt::green));
            QVERIFY(near(image.pixel(w / 4, 3 * h / 4), Qt::blue));
            QVERIFY(near(image.pixel(3 * w / 4, 3 * h / 4), Qt::yellow));
        }
        // After capping to 1600 x 800 and the clockwise turn, the picture is 800 x 1600. The
        // bottom-left blue quarter moves to the top left, so (200, 400) is blue and (600, 400) is
        // red.
        if (QTest::currentDataTag() == QByteArray("turned jpeg over the cap")) {
            // The red top-left quarter is now the top-right one.
            QVERIFY(near(image.pixel(600, 400), Qt::red));
            QVERIFY(near(image.pixel(200, 400), Qt::blue));
        }
    }

    // Each run of 16 rows takes one shade, and one run in eight is black. Scaling 1600 rows to 100
    // is a factor of 16, so each output row covers one run, and output row y is dark exactly when
    // y % 8 == 0. A band seam that drops or repeats rows would shift this spacing.
    void bandsAddUpToTheWholePicture()
    {
        // Rows of a stripe pattern that only a correct band split keeps
        // evenly spaced: every eighth row of the result is dark.
        QImage stripes(100, 1600, QImage::Format_Grayscale8);
        // Filling bytesPerLine also covers the row padding, so no undefined bytes are left.
        for (int y = 0; y < stripes.height(); ++y)
            std::memset(stripes.scanLine(y), (y / 16) % 8 == 0 ? 0 : 255, size_t(stripes.bytesPerLine()));
        const QImage scaled = CappedImageDecoder::scaledInBands(stripes, QSize(10, 100));
        QCOMPARE(scaled.size(), QSize(10, 100));
        // A Grayscale8 source still comes out as RGB32.
        QCOMPARE(scaled.format(), QImage::Format_RGB32);
        for (int y = 0; y < 100; ++y)
            QCOMPARE(qGray(scaled.pixel(5, y)) < 128, y % 8 == 0);
    }

    void fittedKeepsShapeAndAtLeastOnePixel_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        QTest::newRow("inside") << QSize(1600, 900) << QSize(1600, 900);
        QTest::newRow("wide") << QSize(3200, 1000) << QSize(1600, 500);
        // 10 x 16000 is scaled by 0.1 to 1 x 1600.
        QTest::newRow("tall") << QSize(10, 16000) << QSize(1, 1600);
        // 65535 x 1 would scale to a height near 0.02, and the result keeps at least one pixel.
        QTest::newRow("sliver") << QSize(65535, 1) << QSize(1600, 1);
    }

    void fittedKeepsShapeAndAtLeastOnePixel()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QCOMPARE(CappedImageDecoder::fitted(size, 1600), fitted);
    }
};

VESK_TEST_MAIN(TestCappedImageDecoder)
#include "tst_CappedImageDecoder.moc"
