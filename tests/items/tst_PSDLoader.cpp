// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "../platform/PsdTestFile.h"
#include "MessageCapture.h"
#include "items/PSDLoader.h"

#include <functional>

using PsdTestFile::Layout;

namespace {

// Resolves a name relative to the psd folder of the shared fixtures, so the rows below can name
// files as "psd-tools/…" or "pillow/…".
QString fixture(const QString &name) { return VeskTest::sharedFixture(QStringLiteral("psd/") + name); }

// The expected 8-bit sample of channel c at (x, y) in the written documents:
// every channel differs and every pixel of a row differs.
quint8 sampleAt(int channel, quint32 x, quint32 y) { return quint8(x * 37 + y * 11 + channel * 60 + 5); }

// Builds a picture Layout with one plane per requested channel, each filled from sampleAt, so
// every expected pixel can be recomputed without the file; the sections before the picture are
// left as the Layout has them.
Layout pictureLayout(quint32 width, quint32 height, int channels, quint16 depth, quint16 mode, quint16 compression)
{
    Layout layout;
    layout.width = width;
    layout.height = height;
    layout.depth = depth;
    layout.colorMode = mode;
    layout.compression = compression;
    for (int c = 0; c < channels; ++c) {
        if (depth == 16) {
            // The high byte carries the expected sample, the low byte noise
            // that must be dropped.
            layout.planes.append(PsdTestFile::plane16(width, height,
                [c](quint32 x, quint32 y) { return quint16(sampleAt(c, x, y) << 8 | ((x * 91 + y * 53) & 0xFF)); }));
        } else {
            layout.planes.append(
                PsdTestFile::plane8(width, height, [c](quint32 x, quint32 y) { return sampleAt(c, x, y); }));
        }
    }
    return layout;
}

} // namespace

// Checks PSDLoader::load against shared fixture files and against documents built byte by byte
// with PsdTestFile and written into a temporary folder.
class TestPSDLoader : public QObject
{
    Q_OBJECT

private:
    // Holds every written document; QTemporaryDir removes the folder when the test object is
    // destroyed.
    QTemporaryDir m_dir;

    // Writes bytes under name in the temporary folder and returns the path; a failed write stops
    // the whole run, since it would otherwise show up as a loader failure on a missing file.
    QString writeDocument(const QByteArray &bytes, const QString &name = QStringLiteral("document.psd"))
    {
        const QString path = m_dir.filePath(name);
        if (!PsdTestFile::write(path, bytes))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // Loads path and checks what was logged: exactly the expected line, or
    // nothing when none is expected.
    static QImage loadExpecting(const QString &path, const QString &expectedMessage)
    {
        // Collects every line logged while load runs, so the checks below see exactly the messages
        // that one call produced.
        MessageCapture log;
        const QImage image = PSDLoader::load(path);
        const QStringList messages = log.lines();
        if (expectedMessage.isEmpty()) {
            if (!messages.isEmpty())
                qWarning() << "unexpected messages" << messages;
            // On any mismatch the result is a 1 × 1 mono image: it is not null and has no size or
            // format any row expects, so both the isNull checks and the size and format checks
            // fail.
            return messages.isEmpty() ? image : QImage(1, 1, QImage::Format_Mono);
        }
        // Exactly one line, equal to the expected one; a second line or none at all also fails.
        if (messages != QStringList { expectedMessage }) {
            qWarning() << "expected" << expectedMessage << "got" << messages;
            return QImage(1, 1, QImage::Format_Mono);
        }
        return image;
    }

private Q_SLOTS:
    void knownMergedPixels()
    {
        QImage image = PSDLoader::load(fixture(QStringLiteral("chinedufn-psd/green-1x1.psd")));
        QCOMPARE(image.size(), QSize(1, 1));
        QCOMPARE(image.format(), QImage::Format_RGB888);
        // pixel() reports RGB888 pixels with alpha 255, so qRgb compares against a fully opaque
        // green.
        QCOMPARE(image.pixel(0, 0), qRgb(0, 255, 0));

        // The merged picture, not a layer: the red layer lies on top.
        image = PSDLoader::load(fixture(QStringLiteral("chinedufn-psd/two-layers-red-green-1x1.psd")));
        QCOMPARE(image.size(), QSize(1, 1));
        // Red means the composite was read, since this document's layers are red above green.
        QCOMPARE(image.pixel(0, 0), qRgb(255, 0, 0));

        // RLE with a fourth channel: a 9 × 9 opaque red block on transparency.
        image = PSDLoader::load(fixture(QStringLiteral("chinedufn-psd/16x16-rle-partially-opaque.psd")));
        QCOMPARE(image.size(), QSize(16, 16));
        QCOMPARE(image.format(), QImage::Format_RGBA8888);
        int opaqueRed = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const QRgb pixel = image.pixel(x, y);
                // Any pixel that is not fully opaque must be fully transparent, so no partial
                // alpha leaks in.
                if (qAlpha(pixel) == 255) {
                    QCOMPARE(pixel, qRgb(255, 0, 0));
                    ++opaqueRed;
                } else {
                    QCOMPARE(qAlpha(pixel), 0);
                }
            }
        }
        // The 9 × 9 red block gives 81 opaque pixels.
        QCOMPARE(opaqueRed, 81);
    }

    void fixtures_data()
    {
        // A row with an empty size expects a null image and the message column; otherwise it
        // expects the image and no log line at all.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size"); // empty: no image
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("message"); // the one debug line, or none

        // Formats are stored as int so one column holds them; the fixtures test casts the result
        // the same way.
        const int rgb = QImage::Format_RGB888;
        const int rgba = QImage::Format_RGBA8888;
        const auto row = [](const char *file, QSize size, int format, const QString &message = QString()) {
            QTest::newRow(file) << QString::fromLatin1(file) << size << format << message;
        };
        const auto mode
            = [](int number) { return QStringLiteral("PSDLoader: Unsupported color mode: %1").arg(number); };
        const auto bits
            = [](int number) { return QStringLiteral("PSDLoader: Unsupported bits/channel: %1").arg(number); };
        // The message embeds the full path exactly as passed to load, which is why it is built
        // with fixture().
        const auto noDocument = [](const char *file) {
            return QStringLiteral("PSDLoader: Cannot create document for \"%1\"")
                .arg(fixture(QString::fromLatin1(file)));
        };

        // Every colour mode and depth.
        row("psd-tools/colormodes_4x4_8bit_rgb.psd", QSize(4, 4), rgb);
        row("psd-tools/colormodes_4x4_8bit_rgba.psd", QSize(4, 4), rgba);
        row("psd-tools/colormodes_4x4_16bit_rgb.psd", QSize(4, 4), rgb);
        row("psd-tools/colormodes_4x4_8bit_grayscale.psd", QSize(4, 4), rgb);
        row("psd-tools/colormodes_4x4_16bit_grayscale.psd", QSize(4, 4), rgb);
        row("psd-tools/colormodes_4x4_32bit_rgb.psd", QSize(), 0, bits(32));
        row("psd-tools/32bit5x5.psd", QSize(), 0, bits(32));
        row("psd-tools/colormodes_4x4_1bit_bitmap.psd", QSize(), 0, mode(0));
        row("psd-tools/colormodes_4x4_8bit_index_color.psd", QSize(), 0, mode(2));
        row("psd-tools/colormodes_4x4_8bit_cmyk.psd", QSize(), 0, mode(4));
        row("psd-tools/colormodes_4x4_16bit_cmyk.psd", QSize(), 0, mode(4));
        row("psd-tools/cmyk-spot.psd", QSize(), 0, mode(4));
        row("psd-tools/colormodes_4x4_8bit_duotone.psd", QSize(), 0, mode(8));
        row("psd-tools/colormodes_4x4_8bit_lab.psd", QSize(), 0, mode(9));
        // Large documents (version 2) are not read.
        row("psd-tools/16bit5x5.psb", QSize(), 0, noDocument("psd-tools/16bit5x5.psb"));
        row("psd-tools/1layer.psb", QSize(), 0, noDocument("psd-tools/1layer.psb"));
        row("psd-tools/16bit5x5.psd", QSize(5, 5), rgb);
        row("psd-tools/1layer.psd", QSize(101, 55), rgb);
        row("psd-tools/2layers.psd", QSize(101, 55), rgb);
        row("psd-tools/0layers_tblocks.psd", QSize(150, 150), rgb);
        row("psd-tools/gray0.psd", QSize(400, 359), rgb); // gray and alpha: two channels, no alpha
        row("psd-tools/layers_group.psd", QSize(32, 32), rgba);
        row("psd-tools/third-party-psds_cactus_top.psd", QSize(16, 16), rgba);
        row("psd-tools/transparentbg-gimp.psd", QSize(40, 40), rgba);
        row("chinedufn-psd/one-channel-1x1.psd", QSize(1, 1), rgb);
        row("chinedufn-psd/two-channel-8x8.psd", QSize(8, 8), rgb);
        row("chinedufn-psd/groups_rle-compressed-empty-channel.psd", QSize(1, 1), rgba);
        row("chinedufn-psd/out-of-bounds-layer.psd", QSize(50, 50), rgb);
        row("chinedufn-psd/layer-larger.psd", QSize(1, 1), rgb);
        row("chinedufn-psd/rle-3-layer-8x8.psd", QSize(8, 8), rgb);
        // Files made to break layer readers: the merged picture of the ones
        // that have one is sound and loads; the truncated one fails cleanly.
        row("pillow/combined_larger_than_size.psd", QSize(), 0, noDocument("pillow/combined_larger_than_size.psd"));
        row("pillow/psd-oob-write-overflow.psd", QSize(10, 10), rgb);
        row("pillow/psd-oob-write-x.psd", QSize(1, 1), rgb);
        row("pillow/negative_layer_count.psd", QSize(100, 100), rgba);
        row("pillow/negative_top_left_layer.psd", QSize(100, 100), rgba);
        row("pillow/five_channels.psd", QSize(1, 1), rgb);
        row("pillow/rgba.psd", QSize(100, 100), rgba); // ZIP only in its layers
        row("pillow/hopper.psd", QSize(128, 128), rgb);
        row("pillow/hopper_merged.psd", QSize(128, 128), rgb);
    }

    void fixtures()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(int, format);
        QFETCH(QString, message);
        // Checking existence first makes a missing fixture fail with its path rather than as a
        // wrong log line.
        QVERIFY2(QFile::exists(fixture(file)), qPrintable(fixture(file)));
        const QImage image = loadExpecting(fixture(file), message);
        if (size.isEmpty()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), size);
        QCOMPARE(int(image.format()), format);
        // Grayscale files, gray0 with its second channel included, must expand to equal red, green
        // and blue in every pixel.
        if (file.contains(QLatin1String("gray"))) {
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb pixel = image.pixel(x, y);
                    QVERIFY(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel));
                }
            }
        }
    }

    void depthsAndModesAgree()
    {
        // One 4 × 4 picture saved in several modes and depths: the 16-bit
        // versions reduce to the 8-bit ones (rounding may differ by one), the
        // RGBA version carries the same colours.
        const auto load = [](const char *name) { return PSDLoader::load(fixture(QString::fromLatin1(name))); };
        const QImage rgb8 = load("psd-tools/colormodes_4x4_8bit_rgb.psd");
        const QImage rgb16 = load("psd-tools/colormodes_4x4_16bit_rgb.psd");
        const QImage rgba8 = load("psd-tools/colormodes_4x4_8bit_rgba.psd");
        const QImage gray8 = load("psd-tools/colormodes_4x4_8bit_grayscale.psd");
        const QImage gray16 = load("psd-tools/colormodes_4x4_16bit_grayscale.psd");
        // Compares red, green and blue within one step each; alpha is not compared, so RGBA and
        // RGB pixels can match.
        const auto close = [](QRgb a, QRgb b) {
            return qAbs(qRed(a) - qRed(b)) <= 1 && qAbs(qGreen(a) - qGreen(b)) <= 1 && qAbs(qBlue(a) - qBlue(b)) <= 1;
        };
        QSet<QRgb> colours;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                colours.insert(rgb8.pixel(x, y));
                QVERIFY(close(rgb8.pixel(x, y), rgb16.pixel(x, y)));
                QVERIFY(close(rgba8.pixel(x, y), rgb8.pixel(x, y)));
                QVERIFY(close(gray8.pixel(x, y), gray16.pixel(x, y)));
            }
        }
        QVERIFY(colours.size() > 2); // a picture, not a flat fill
        // Both files must give the very same image, format and every pixel included.
        QCOMPARE(PSDLoader::load(fixture(QStringLiteral("pillow/hopper.psd"))),
            PSDLoader::load(fixture(QStringLiteral("pillow/hopper_merged.psd"))));
    }

    void writtenDocuments_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("compression");

        // Four widths, two depths and two compressions, with an RGB and a gray row for each: 32
        // rows, odd widths included.
        for (const int width : { 1, 4, 5, 7 }) {
            for (const int depth : { 8, 16 }) {
                for (const int compression : { 0, 1 }) {
                    const char *method = compression ? "rle" : "raw";
                    // Columns in order: width, height, channels, depth, mode, compression; mode 3
                    // is used for RGB rows and 1 for gray rows.
                    QTest::addRow("rgb %d px %d bit %s", width, depth, method)
                        << width << 3 << 3 << depth << 3 << compression;
                    QTest::addRow("gray %d px %d bit %s", width, depth, method)
                        << width << 3 << 1 << depth << 1 << compression;
                }
            }
        }
        // Alpha from the fourth channel of RGB and the second of grayscale,
        // only when there are at least four channels.
        for (const int channels : { 2, 3, 4, 5 }) {
            // Gray rows with 2 and 3 channels must still load without alpha; only 4 and 5 channels
            // carry it.
            QTest::addRow("gray %d channels", channels) << 5 << 2 << channels << 8 << 1 << 1;
            QTest::addRow("gray %d channels 16 bit", channels) << 7 << 2 << channels << 16 << 1 << 0;
        }
        QTest::newRow("rgb 4 channels") << 5 << 3 << 4 << 8 << 3 << 0;
        QTest::newRow("rgb 5 channels rle") << 7 << 3 << 5 << 8 << 3 << 1;
        QTest::newRow("rgb 4 channels 16 bit") << 5 << 2 << 4 << 16 << 3 << 1;
        // A long row (many PackBits packets) and a tall picture.
        QTest::newRow("rgb wide rle") << 1000 << 2 << 3 << 8 << 3 << 1;
        QTest::newRow("gray tall raw") << 3 << 300 << 1 << 16 << 1 << 0;
    }

    void writtenDocuments()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, channels);
        QFETCH(int, depth);
        QFETCH(int, mode);
        QFETCH(int, compression);

        Layout layout = pictureLayout(width, height, channels, depth, mode, compression);
        // Sections before the picture must be skipped by their lengths.
        layout.colorModeData = QByteArray(3, 'c');
        layout.resources = QByteArray(17, 'r');
        layout.layers = QByteArray(10, 'l');
        const QImage image = loadExpecting(writeDocument(PsdTestFile::build(layout)), QString());

        const bool gray = mode == 1;
        // Alpha only from four channels on, in both modes, matching the rows above.
        const bool alpha = channels >= 4;
        QCOMPARE(image.size(), QSize(width, height));
        QCOMPARE(image.format(), alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int red = sampleAt(0, x, y);
                const int green = gray ? red : sampleAt(1, x, y);
                const int blue = gray ? red : sampleAt(2, x, y);
                // Example: gray with 4 channels at (0, 0) expects red, green and blue of 5 and
                // opacity sampleAt(1, 0, 0) = 65.
                const int opacity = alpha ? sampleAt(gray ? 1 : 3, x, y) : 255;
                const QRgb expected = qRgba(red, green, blue, opacity);
                // Stops at the first wrong pixel with its coordinates and both values in hex,
                // instead of one failed compare per pixel of a 1000-wide row.
                if (image.pixel(x, y) != expected) {
                    QFAIL(qPrintable(QStringLiteral("pixel (%1, %2) is %3, expected %4")
                                         .arg(x)
                                         .arg(y)
                                         .arg(image.pixel(x, y), 8, 16)
                                         .arg(expected, 8, 16)));
                }
            }
        }
    }

    void sixteenBitSamplesKeepTheirHighByte()
    {
        // High bytes only, no rounding: 0x00FF gives 0 although rounding would give 1, and 0x8000
        // gives 0x80.
        const quint16 samples[] = { 0xFFFF, 0x00FF, 0x1234, 0x8000, 0x0100, 0x0000 };
        const int expected[] = { 255, 0, 0x12, 0x80, 1, 0 };
        Layout layout;
        layout.width = 6;
        layout.height = 1;
        layout.depth = 16;
        layout.colorMode = 1;
        // One gray plane of six pixels, sample x taken from the table above.
        layout.planes.append(PsdTestFile::plane16(6, 1, [&samples](quint32 x, quint32) { return samples[x]; }));
        const QImage image = PSDLoader::load(writeDocument(PsdTestFile::build(layout)));
        QCOMPARE(image.size(), QSize(6, 1));
        for (int x = 0; x < 6; ++x)
            QCOMPARE(image.pixel(x, 0), qRgb(expected[x], expected[x], expected[x]));
    }

    void rawAndRleGiveTheSamePicture()
    {
        // A 33 × 9 RGBA picture, odd in width, written once raw and once RLE under separate names.
        Layout layout = pictureLayout(33, 9, 4, 8, 3, 0);
        const QImage raw = PSDLoader::load(writeDocument(PsdTestFile::build(layout), QStringLiteral("raw.psd")));
        layout.compression = 1;
        const QImage rle = PSDLoader::load(writeDocument(PsdTestFile::build(layout), QStringLiteral("rle.psd")));
        QVERIFY(!raw.isNull());
        // QImage equality compares size, format and every pixel.
        QCOMPARE(rle, raw);
    }

    void refusedDocuments_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // True expects the "Cannot create document" line; false expects a null image and no log
        // line.
        QTest::addColumn<bool>("documentRefused"); // else the picture fails silently

        const Layout good = pictureLayout(5, 3, 3, 8, 3, 0);
        const QByteArray goodBytes = PsdTestFile::build(good);
        // Copies the sound layout and applies one change, so each row differs from a loadable
        // document in one respect.
        const auto changed = [&good](const std::function<void(Layout &)> &change) {
            Layout layout = good;
            change(layout);
            return PsdTestFile::build(layout);
        };
        // The header.
        QTest::newRow("empty file") << QByteArray() << true;
        // The header is 26 bytes, so 25 cuts it short by one.
        QTest::newRow("header cut short") << goodBytes.left(25) << true;
        QTest::newRow("bad signature") << changed([](Layout &l) { l.signature = "8BPX"; }) << true;
        QTest::newRow("text file") << QByteArray("This is not a picture, only text.\n").repeated(4) << true;
        QTest::newRow("version 0") << changed([](Layout &l) { l.version = 0; }) << true;
        QTest::newRow("version 2") << changed([](Layout &l) { l.version = 2; }) << true;
        QTest::newRow("no channels") << changed([](Layout &l) { l.channels = 0; }) << true;
        QTest::newRow("57 channels") << changed([](Layout &l) { l.channels = 57; }) << true;
        // Dropping a plane leaves two channels, too few for an RGB document.
        QTest::newRow("rgb with two channels") << changed([](Layout &l) { l.planes.removeLast(); }) << true;
        QTest::newRow("width 0") << changed([](Layout &l) { l.width = 0; }) << true;
        QTest::newRow("height 0") << changed([](Layout &l) { l.height = 0; }) << true;
        // One past 30000, the size largestDimensionsAreRead shows is read.
        QTest::newRow("width 30001") << changed([](Layout &l) { l.width = 30001; }) << true;
        QTest::newRow("height 4294967295") << changed([](Layout &l) { l.height = 0xFFFFFFFF; }) << true;
        QTest::newRow("depth 7") << changed([](Layout &l) { l.depth = 7; }) << true;
        QTest::newRow("depth 0") << changed([](Layout &l) { l.depth = 0; }) << true;
        // Section lengths that pass the end of the file.
        QByteArray colorModeTooLong = goodBytes;
        // The colour mode length follows the header at offset 26; the whole file size claimed
        // there cannot fit after it.
        qToBigEndian<quint32>(quint32(goodBytes.size()), colorModeTooLong.data() + 26);
        QTest::newRow("colour mode section past the end") << colorModeTooLong << true;
        QByteArray resourcesTooLong = goodBytes;
        // With an empty colour mode section the resources length sits at offset 30.
        qToBigEndian<quint32>(0xFFFFFFFF, resourcesTooLong.data() + 30);
        QTest::newRow("resources past the end") << resourcesTooLong << true;
        QByteArray layersTooLong = goodBytes;
        // Claims one byte more than lies from this length field at offset 34 to the end of the
        // file.
        qToBigEndian<quint32>(quint32(goodBytes.size() - 34 + 1), layersTooLong.data() + 34);
        QTest::newRow("layers one byte past the end") << layersTooLong << true;
        // Ends two bytes into the four-byte layers length.
        QTest::newRow("ends inside a length field") << goodBytes.left(36) << true;

        // The merged picture.
        QTest::newRow("no image data") << goodBytes.left(38) << false;
        QTest::newRow("compression cut short") << goodBytes.left(39) << false;
        QTest::newRow("no samples") << goodBytes.left(40) << false;
        // Raw 5 × 3 RGB holds 45 sample bytes; dropping the last one leaves the final row short.
        QTest::newRow("raw data one byte short") << goodBytes.chopped(1) << false;
        // Compression 2 and 3 and unknown values are not read for the merged picture and fail
        // silently.
        QTest::newRow("zip") << changed([](Layout &l) { l.compression = 2; }) << false;
        QTest::newRow("zip with prediction") << changed([](Layout &l) { l.compression = 3; }) << false;
        QTest::newRow("unknown compression") << changed([](Layout &l) { l.compression = 0x4242; }) << false;
        const QByteArray rle = changed([](Layout &l) { l.compression = 1; });
        // The RLE row table holds one 16-bit count per row of each channel: 3 rows × 3 channels =
        // 9 entries, 18 bytes from offset 40.
        QTest::newRow("rle cut in the row table") << rle.left(40 + 9 * 2 - 1) << false;
        QTest::newRow("rle cut after the row table") << rle.left(40 + 9 * 2) << false;
        QTest::newRow("rle last row one byte short") << rle.chopped(1) << false;
        // A row whose stated length is larger than the data that is left.
        QByteArray rowTooLong = rle;
        // Raises the first row's stated count by one, so the rows together claim one byte more
        // than the file holds.
        qToBigEndian<quint16>(quint16(qFromBigEndian<quint16>(rle.constData() + 40) + 1), rowTooLong.data() + 40);
        QTest::newRow("rle row table claims more than is left") << rowTooLong << false;
    }

    void refusedDocuments()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, documentRefused);
        const QString path = writeDocument(bytes);
        const QString message
            = documentRefused ? QStringLiteral("PSDLoader: Cannot create document for \"%1\"").arg(path) : QString();
        QVERIFY(loadExpecting(path, message).isNull());
    }

    // PackBits headers: 0 to 127 copy that many plus one literal bytes, 0x81 to 0xFF repeat the
    // next byte 257 minus the header times, and 0x80 is skipped.
    void packBitsRows_data()
    {
        // One 8-bit grayscale row of four pixels, compressed by hand.
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QByteArray>("pixels"); // empty: the picture is refused

        // The literal is split so the hex escape ends at \x03; letters a to d would otherwise be
        // read as hex digits, and explicit sizes keep any zero bytes.
        QTest::newRow("literal") << QByteArray("\x03"
                                               "abcd",
            5) << QByteArray("abcd");
        // 0xFD repeats the next byte 257 − 253 = 4 times.
        QTest::newRow("run") << QByteArray("\xFD"
                                           "z",
            2) << QByteArray("zzzz");
        // 0xFF gives two z, then 0x01 copies the two literal bytes.
        QTest::newRow("run and literal") << QByteArray("\xFF"
                                                       "z\x01"
                                                       "ab",
            5) << QByteArray("zzab");
        QTest::newRow("no-op packet") << QByteArray("\x80\x03"
                                                    "abcd",
            6) << QByteArray("abcd");
        // A byte left after the row is full is ignored, since the stated row length covers it.
        QTest::newRow("padding after the row") << QByteArray("\x03"
                                                             "abcd\x00",
            6) << QByteArray("abcd");
        // 0xFC would write five bytes into a row of four.
        QTest::newRow("run spills over the row") << QByteArray("\xFC"
                                                               "z",
            2) << QByteArray();
        QTest::newRow("literal spills over the row") << QByteArray("\x04"
                                                                   "abcde",
            6) << QByteArray();
        // 0x05 asks for six literal bytes but only four follow.
        QTest::newRow("literal runs out of data") << QByteArray("\x05"
                                                                "abcd",
            5) << QByteArray();
        // The literal fills two pixels, then 0xFF needs a byte that is not there.
        QTest::newRow("run without its byte") << QByteArray("\x01"
                                                            "ab\xFF",
            4) << QByteArray();
        // Three bytes decoded leave the fourth pixel unwritten.
        QTest::newRow("row left short") << QByteArray("\x02"
                                                      "abc",
            4) << QByteArray();
        QTest::newRow("only no-ops") << QByteArray("\x80\x80\x80", 3) << QByteArray();
    }

    // The layout has no planes, so build writes the header and sections; the row table entry and
    // the row are appended by hand after it.
    void packBitsRows()
    {
        QFETCH(QByteArray, row);
        QFETCH(QByteArray, pixels);
        Layout layout;
        layout.width = 4;
        layout.height = 1;
        layout.colorMode = 1;
        layout.channels = 1;
        layout.compression = 1;
        QByteArray bytes = PsdTestFile::build(layout);
        PsdTestFile::appendBig16(bytes, quint16(row.size()));
        bytes.append(row);
        // No log line is expected even when the row is refused: picture failures stay silent.
        const QImage image = loadExpecting(writeDocument(bytes), QString());
        if (pixels.isEmpty()) {
            QVERIFY(image.isNull());
            return;
        }
        QCOMPARE(image.size(), QSize(4, 1));
        for (int x = 0; x < 4; ++x) {
            const int g = uchar(pixels[x]);
            QCOMPARE(image.pixel(x, 0), qRgb(g, g, g));
        }
    }

    void largestDimensionsAreRead()
    {
        for (const QSize size : { QSize(30000, 1), QSize(1, 30000) }) {
            Layout layout;
            layout.width = quint32(size.width());
            layout.height = quint32(size.height());
            layout.colorMode = 1;
            layout.compression = 1;
            layout.planes.append(PsdTestFile::plane8(
                layout.width, layout.height, [](quint32 x, quint32 y) { return quint8((x + y) / 1000); }));
            const QImage image = PSDLoader::load(writeDocument(PsdTestFile::build(layout)));
            QCOMPARE(image.size(), size);
            // The last pixel has x + y = 29999, and 29999 / 1000 = 29.
            QCOMPARE(qRed(image.pixel(size.width() - 1, size.height() - 1)), 29);
        }
    }

    void pictureOverTheBudgetIsRefused()
    {
        // 30000 × 30000 grayscale: 900 MB of planes would fit the reader's
        // budget, but the RGB picture would take 2.7 GB. The file is sound
        // (PackBits rows of zeros) and small.
        Layout layout;
        layout.width = 30000;
        layout.height = 30000;
        layout.colorMode = 1;
        layout.channels = 1;
        layout.compression = 1;
        QByteArray bytes = PsdTestFile::build(layout);
        // One PackBits row of 30000 zeros, reused for every row, keeps the file small; each row
        // table entry states that row's size.
        const QByteArray row = PsdTestFile::packBits(QByteArray(30000, '\0'));
        for (int y = 0; y < 30000; ++y)
            PsdTestFile::appendBig16(bytes, quint16(row.size()));
        bytes.append(row.repeated(30000));
        // Refused silently: the document itself is sound, only the picture exceeds the budget.
        QVERIFY(loadExpecting(writeDocument(bytes), QString()).isNull());
    }

    void pathWithAnyCharacters()
    {
        // The path travels as a wide string: nothing of it may be lost.
        const QString path = writeDocument(PsdTestFile::build(pictureLayout(2, 2, 3, 8, 3, 1)),
            QStringLiteral("R\u00E9f\u00E9rence \u753B\u50CF \U0001F3A8.psd"));
        QVERIFY(QFile::exists(path));
        const QImage image = loadExpecting(path, QString());
        QCOMPARE(image.size(), QSize(2, 2));
        // Expected from sampleAt, for example red 37 + 11 + 5 = 53 at (1, 1).
        QCOMPARE(image.pixel(1, 1), qRgb(sampleAt(0, 1, 1), sampleAt(1, 1, 1), sampleAt(2, 1, 1)));
    }

    void missingFile()
    {
        const QString path = m_dir.filePath(QStringLiteral("missing.psd"));
        // A missing path logs "Cannot open file" with the path, unlike the "Cannot create
        // document" line for a file that opens but is not read.
        QVERIFY(loadExpecting(path, QStringLiteral("PSDLoader: Cannot open file \"%1\"").arg(path)).isNull());
        // A folder cannot be opened as a file either.
        QVERIFY(loadExpecting(m_dir.path(), QStringLiteral("PSDLoader: Cannot open file \"%1\"").arg(m_dir.path()))
                    .isNull());
    }
};

VESK_TEST_MAIN(TestPSDLoader)
#include "tst_PSDLoader.moc"
