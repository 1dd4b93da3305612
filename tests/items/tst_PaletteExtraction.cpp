// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "items/PaletteExtraction.h"

#include <QPainter>

Q_DECLARE_METATYPE(PaletteEntry)

namespace {

struct Patch
{
    QColor color;
    int pixels;
};

// A picture whose long side is 300, so the working copy is the picture itself
// and every coverage fraction is exact: the patches fill it row by row, the
// rest stays transparent.
QImage patchwork(const QList<Patch> &patches, int width = 300, int height = 300)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    int index = 0;
    for (const Patch &patch : patches) {
        for (int i = 0; i < patch.pixels; ++i, ++index)
            image.setPixelColor(index % width, index / width, patch.color);
    }
    return image;
}

// Three vertical bands of equal width.
QImage bands(const QColor &left, const QColor &middle, const QColor &right)
{
    QImage image(300, 200, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.fillRect(0, 0, 100, 200, left);
    painter.fillRect(100, 0, 100, 200, middle);
    painter.fillRect(200, 0, 100, 200, right);
    return image;
}

QColor rgb(int red, int green, int blue) { return QColor(red, green, blue); }

// A picture whose brightest histogram group holds a light grey (0.3 %) and a
// white of the given coverage, with 252 saturated darker colours on
// value levels that steer the median split so that the two share one group
// (whose best-scored colour then stands for both).
QImage greyAndWhiteShareAGroup(int whitePixels)
{
    QList<Patch> patches;
    const int levels[][2] = { { 100, 128 }, { 140, 64 }, { 180, 32 }, { 200, 16 }, { 220, 8 }, { 232, 4 } };
    QList<QColor> colours;
    for (const auto &level : levels) {
        for (int i = 0; i < level[1]; ++i)
            colours.append(rgb(level[0], 4 * (i % 12), 4 * (i / 12)));
    }
    const int rest = 90000 - 270 - whitePixels;
    const int each = rest / int(colours.size());
    for (int i = 0; i < colours.size(); ++i)
        patches.append({ colours[i], each + (i == 0 ? rest - each * int(colours.size()) : 0) });
    patches.append({ rgb(240, 240, 240), 270 });
    patches.append({ rgb(252, 252, 252), whitePixels });
    return patchwork(patches);
}

} // namespace

class TestPaletteExtraction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void extract_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<QColor>>("expected");

        const QImage single = patchwork({ { rgb(201, 14, 99), 90000 } });
        QTest::newRow("null image") << QImage() << 8 << QList<QColor>();
        QTest::newRow("count 0") << single << 0 << QList<QColor>();
        QTest::newRow("negative count") << single << -3 << QList<QColor>();
        QTest::newRow("fully transparent") << patchwork({}) << 8 << QList<QColor>();
        QTest::newRow("alpha 127 is transparent")
            << patchwork({ { QColor(200, 40, 40, 127), 90000 } }) << 8 << QList<QColor>();
        QTest::newRow("alpha 128 counts")
            << patchwork({ { QColor(200, 40, 40, 128), 90000 } }) << 8 << QList<QColor> { rgb(200, 40, 40) };
        QTest::newRow("two low bits cleared") << single << 8 << QList<QColor> { rgb(200, 12, 96) };
        // (104, 100, 100) differs by one quantisation step: its own histogram
        // key, and the better score (it is the more saturated), but the grey
        // is only 1.2 away from it and so dropped.
        QTest::newRow("near duplicate dropped")
            << patchwork({ { rgb(100, 100, 100), 45000 }, { rgb(104, 100, 100), 45000 } }) << 8
            << QList<QColor> { rgb(104, 100, 100) };
        // The brightest band goes up; the two below it cannot be parted by
        // brightness any further and follow their scores (the lighter grey's
        // brightness earns it more).
        QTest::newRow("three greys") << bands(rgb(250, 250, 250), rgb(20, 20, 20), rgb(120, 120, 120)) << 8
                                     << QList<QColor> { rgb(120, 120, 120), rgb(20, 20, 20), rgb(248, 248, 248) };
        QTest::newRow("count cuts the tail") << bands(rgb(250, 250, 250), rgb(20, 20, 20), rgb(120, 120, 120)) << 2
                                             << QList<QColor> { rgb(120, 120, 120), rgb(20, 20, 20) };
        // Pure red, green and blue share one brightness: the median split alone
        // cannot part them, the score order does. Equal scores keep the
        // histogram's key order (blue, green, red).
        QTest::newRow("three-band flag") << bands(rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)) << 8
                                         << QList<QColor> { rgb(0, 0, 252), rgb(0, 252, 0), rgb(252, 0, 0) };
        QTest::newRow("three-band flag, two wanted") << bands(rgb(255, 0, 0), rgb(0, 255, 0), rgb(0, 0, 255)) << 2
                                                     << QList<QColor> { rgb(0, 0, 252), rgb(0, 252, 0) };
        // A tiny picture is enlarged to 300 × 300 before counting.
        QImage tiny(1, 1, QImage::Format_RGB32);
        tiny.fill(rgb(201, 14, 99));
        QTest::newRow("1 x 1 enlarged") << tiny << 8 << QList<QColor> { rgb(200, 12, 96) };
        // White at 0.4 % is a rare extreme: its score drops by a fifth, below
        // the light grey's, and the grey stands for their group.
        QTest::newRow("rare white penalised")
            << greyAndWhiteShareAGroup(360) << 64 << QList<QColor> { rgb(240, 240, 240) };
        QTest::newRow("white at 0.5 % is not rare")
            << greyAndWhiteShareAGroup(450) << 64 << QList<QColor> { rgb(252, 252, 252) };
    }

    void extract()
    {
        QFETCH(QImage, image);
        QFETCH(int, count);
        QFETCH(QList<QColor>, expected);
        QList<QColor> result = extractDominantColors(image, count);
        // The rare-white rows compare only the light end of a long palette.
        if (QByteArray(QTest::currentDataTag()).contains("white"))
            result = result.mid(result.size() - 1);
        QCOMPARE(result, expected);
        for (const QColor &color : std::as_const(result))
            QCOMPARE(color.alpha(), 255);
    }

    void smallPictureIsEnlargedSmoothly()
    {
        // 10 × 10, left half black, right half white: the smooth enlargement
        // blends the edge into greys, which count as colours of their own.
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter(&image).fillRect(0, 0, 5, 10, Qt::black);
        const QList<QColor> palette = extractDominantColors(image, 64);
        QVERIFY(palette.size() > 2);
        QCOMPARE(palette.first(), rgb(0, 0, 0));
        QVERIFY(palette.last().valueF() > 0.95);
        for (const QColor &color : palette)
            QVERIFY(color.red() == color.green() && color.green() == color.blue());
    }

    void resultsArePrefixes()
    {
        // A gradient with many colours of every brightness: a palette of n
        // colours is the first n of the full one.
        QImage image(300, 300, QImage::Format_RGB32);
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 300; ++x)
                image.setPixel(x, y, qRgb(x * 255 / 299, y * 255 / 299, (x + y) * 255 / 598));
        }
        const QList<QColor> full = extractDominantColors(image, 64);
        QVERIFY(full.size() > 16);
        QVERIFY(full.size() <= 64);
        QCOMPARE(extractDominantColors(image, 1000), full);
        for (int count = 1; count <= 64; ++count)
            QCOMPARE(extractDominantColors(image, count), full.mid(0, count));
    }

    void otherFormatsAreConverted()
    {
        // The same colours from a premultiplied and an indexed picture.
        const QImage bandsImage = bands(rgb(30, 90, 200), rgb(250, 250, 250), rgb(10, 10, 10));
        const QList<QColor> expected = extractDominantColors(bandsImage, 8);
        QCOMPARE(expected.size(), 3);
        QCOMPARE(extractDominantColors(bandsImage.convertToFormat(QImage::Format_ARGB32_Premultiplied), 8), expected);
        QCOMPARE(extractDominantColors(bandsImage.convertToFormat(QImage::Format_Indexed8), 8), expected);
    }

    void medianSplit_data()
    {
        QTest::addColumn<QList<PaletteEntry>>("group");
        QTest::addColumn<int>("groups");
        QTest::addColumn<QList<QColor>>("chosenBefore");
        QTest::addColumn<QList<QColor>>("expected");

        const PaletteEntry red { rgb(252, 0, 0), 10, 3.0 };
        const PaletteEntry green { rgb(0, 252, 0), 10, 2.0 };
        const PaletteEntry blue { rgb(0, 0, 252), 10, 1.0 };
        const PaletteEntry grey { rgb(100, 100, 100), 10, 0.5 };
        QTest::newRow("empty group") << QList<PaletteEntry>() << 64 << QList<QColor>() << QList<QColor>();
        QTest::newRow("no groups") << QList<PaletteEntry> { red } << 0 << QList<QColor>() << QList<QColor>();
        QTest::newRow("one group keeps the best")
            << QList<PaletteEntry> { red, green, blue } << 1 << QList<QColor>() << QList<QColor> { red.color };
        QTest::newRow("equal values split by score order") << QList<PaletteEntry> { red, green,
            blue } << 64 << QList<QColor>() << QList<QColor> { red.color, green.color, blue.color };
        QTest::newRow("two groups for three equal values") << QList<PaletteEntry> { red, green,
            blue } << 2 << QList<QColor>() << QList<QColor> { red.color, green.color };
        // Four brightnesses in two groups: the three darker ones give their
        // best, the brightest its own.
        const PaletteEntry yellow { rgb(252, 252, 0), 10, 4.0 };
        const PaletteEntry navy { rgb(0, 0, 100), 10, 3.5 };
        const PaletteEntry maroon { rgb(150, 0, 0), 10, 3.2 };
        QTest::newRow("median split") << QList<PaletteEntry> { yellow, navy, maroon, grey } << 2 << QList<QColor>()
                                      << QList<QColor> { navy.color, yellow.color };
        QTest::newRow("median split, one level deeper") << QList<PaletteEntry> { yellow, navy, maroon,
            grey } << 4 << QList<QColor>() << QList<QColor> { navy.color, maroon.color, yellow.color };
        // A pair's median is its brighter colour: nothing goes up, so the
        // pair is split by score.
        QTest::newRow("pair split by score")
            << QList<PaletteEntry> { red, grey } << 2 << QList<QColor>() << QList<QColor> { red.color, grey.color };
        QTest::newRow("too close to a chosen colour")
            << QList<PaletteEntry> { red } << 1 << QList<QColor> { rgb(248, 4, 8) } << QList<QColor> { rgb(248, 4, 8) };
        QTest::newRow("far enough from a chosen colour")
            << QList<PaletteEntry> { red } << 1 << QList<QColor> { rgb(228, 0, 0) }
            << QList<QColor> { rgb(228, 0, 0), red.color };
    }

    void medianSplit()
    {
        QFETCH(QList<PaletteEntry>, group);
        QFETCH(int, groups);
        QFETCH(QList<QColor>, chosenBefore);
        QFETCH(QList<QColor>, expected);
        QList<QColor> result = chosenBefore;
        medianSplitColors(group, groups, result, 6.0);
        QCOMPARE(result, expected);
    }

    void scoreOrder()
    {
        const PaletteEntry high { rgb(1, 2, 3), 1, 2.0 };
        const PaletteEntry low { rgb(1, 2, 3), 1, 1.0 };
        QVERIFY(comparePaletteEntriesByScore(high, low));
        QVERIFY(!comparePaletteEntriesByScore(low, high));
        QVERIFY(!comparePaletteEntriesByScore(low, low));
    }
};

VESK_TEST_MAIN(TestPaletteExtraction)
#include "tst_PaletteExtraction.moc"
