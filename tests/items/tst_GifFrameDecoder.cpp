// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "GifFixture.h"
#include "TestFiles.h"

#include "items/GifFrameDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// These four colours are the global palette at indices 0 to 3: red, green, blue, white.
const QRgb Red = qRgb(255, 0, 0);
const QRgb Green = qRgb(0, 255, 0);
const QRgb Blue = qRgb(0, 0, 255);
const QRgb White = qRgb(255, 255, 255);
const QList<QRgb> Colors { Red, Green, Blue, White };

// Frames of indices 0..3 in a pattern, so that a misplaced row or column shows.
QByteArray pattern(int width, int height)
{
    // Each index is (x / 2 + y) % 4, so column pairs share a colour and each row shifts by one. A
    // swapped row or column, or a wrong interlace pass, changes pixels.
    QByteArray indices;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            indices += char((x / 2 + y) % 4);
    }
    return indices;
}

QString describe(const QImage &image, const QPoint &at)
{
    // Prints the pixel as eight hex digits with its position, for failure messages.
    return QStringLiteral("%1 at %2,%3").arg(image.pixel(at), 8, 16, QLatin1Char('0')).arg(at.x()).arg(at.y());
}

} // namespace

class TestGifFrameDecoder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Within the cap the canvas is the screen itself: every frame must be the
    // one Qt's own reader composes.
    void composesFramesAsQtDoes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        for (const char *name : { "chi.gif", "dispose_none.gif", "dispose_prev.gif", "duplicate_frame.gif",
                 "hopper.gif", "iss634.gif", "transparent.gif", "transparent_dispose.gif" }) {
            QTest::newRow(name) << Fixture::readFile(
                VeskTest::sharedFixture(QStringLiteral("images/pillow/") + QLatin1String(name)));
        }

        // This frame has its own palette in another order than the global one, and is stored
        // interlaced.
        GifFixture::Frame interlaced;
        interlaced.rect = QRect(0, 0, 20, 20);
        interlaced.indices = pattern(20, 20);
        interlaced.interlaced = true;
        interlaced.palette = { Blue, White, Red, Green };
        // A 7 x 9 frame at (5, 5), with index 1 transparent and disposal 3, which the row name
        // calls restore previous.
        GifFixture::Frame over;
        over.rect = QRect(5, 5, 7, 9);
        over.indices = pattern(7, 9);
        over.transparent = 1;
        over.disposal = 3;
        GifFixture::Frame last = GifFixture::filled(QRect(0, 0, 4, 4), 2);
        QTest::newRow("interlaced, local palette, transparency, restore previous")
            << GifFixture::gif(QSize(20, 20), Colors, { interlaced, over, last });
    }

    void composesFramesAsQtDoes()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!bytes.isEmpty());
        // A cap of 100000 is larger than any of these screens, so nothing is scaled and every
        // pixel can be compared.
        GifFrameDecoder decoder(bytes, 100000);
        QVERIFY(decoder.isValid());
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, "gif");
        int frames = 0;
        // Frames are counted until Qt's reader returns a null image, and each is converted to the
        // same format as ours before pixels are compared.
        for (QImage expected = reader.read(); !expected.isNull(); expected = reader.read(), ++frames) {
            const QImage ours = decoder.nextFrame();
            expected.convertTo(QImage::Format_ARGB32_Premultiplied);
            QCOMPARE(ours.size(), expected.size());
            for (int y = 0; y < ours.height(); ++y) {
                for (int x = 0; x < ours.width(); ++x) {
                    if (ours.pixel(x, y) != expected.pixel(x, y))
                        QFAIL(qPrintable(QStringLiteral("frame %1: ours %2, Qt's %3")
                                             .arg(frames)
                                             .arg(describe(ours, { x, y }), describe(expected, { x, y }))));
                }
            }
        }
        // Our decoder must have exactly as many frames as Qt's reader gave.
        QCOMPARE(frames, decoder.frameCount());
    }

    // A 16000 x 16000 screen in a file of a few hundred bytes: frames are
    // drawn onto a 1600 x 1600 canvas, where their scaled places are.
    void hugeScreenIsDrawnOntoTheCappedCanvas()
    {
        // At a scale of a tenth, the 160 x 160 corner becomes 16 x 16, so (15, 15) is red and (16,
        // 16) is still transparent.
        GifFixture::Frame corner = GifFixture::filled(QRect(0, 0, 160, 160), 0);
        // (8000, 8000) sized 1600 x 800 becomes (800, 800) sized 160 x 80, whose last pixel is
        // (959, 879).
        GifFixture::Frame middle = GifFixture::filled(QRect(8000, 8000, 1600, 800), 1);
        // The frame runs from x 15990 to 16090, past the 16000-wide screen.
        GifFixture::Frame past = GifFixture::filled(QRect(15990, 100, 100, 10), 2);
        const QByteArray bytes = GifFixture::gif(QSize(16000, 16000), Colors, { corner, middle, past });
        QVERIFY(bytes.size() < 64 * 1024);

        GifFrameDecoder decoder(bytes, 1600);
        QVERIFY(decoder.isValid());
        QCOMPARE(decoder.screenSize(), QSize(16000, 16000));
        QCOMPARE(decoder.canvasSize(), QSize(1600, 1600));
        QCOMPARE(decoder.frameCount(), 3);
        // The area is taken unscaled: the middle frame's 1600 x 800 is 1,280,000 and beats the
        // corner's 25,600.
        QCOMPARE(decoder.largestFrameArea(), qint64(1600) * 800);
        // No frame has been decoded yet.
        QCOMPARE(decoder.currentFrame(), -1);

        QImage canvas = decoder.nextFrame();
        QCOMPARE(canvas.size(), QSize(1600, 1600));
        QCOMPARE(canvas.pixel(0, 0), Red);
        QCOMPARE(canvas.pixel(15, 15), Red);
        QCOMPARE(qAlpha(canvas.pixel(16, 16)), 0);

        canvas = decoder.nextFrame();
        QCOMPARE(canvas.pixel(800, 800), Green);
        QCOMPARE(canvas.pixel(959, 879), Green);
        QCOMPARE(qAlpha(canvas.pixel(960, 800)), 0);
        QCOMPARE(qAlpha(canvas.pixel(800, 880)), 0);
        // The corner drawn by the first frame is still on the canvas.
        QCOMPARE(canvas.pixel(5, 5), Red);

        // A frame reaching past the screen is cut at its edge.
        canvas = decoder.nextFrame();
        QCOMPARE(canvas.pixel(1599, 10), Blue);
        QCOMPARE(decoder.currentFrame(), 2);

        // After the last frame the first comes again, on a fresh canvas.
        canvas = decoder.nextFrame();
        // Decoding wraps to frame 0 on a cleared canvas, so the middle frame's green is gone.
        QCOMPARE(decoder.currentFrame(), 0);
        QCOMPARE(qAlpha(canvas.pixel(800, 800)), 0);
        QCOMPARE(canvas.pixel(0, 0), Red);

        // 20000 x 10000 is capped to 1600 x 800; 65535 x 2 would scale to a height near 0.05 and
        // keeps one row.
        const GifFrameDecoder wide(GifFixture::gif(QSize(20000, 10000), Colors, { corner }), 1600);
        QCOMPARE(wide.canvasSize(), QSize(1600, 800));
        const GifFrameDecoder sliver(GifFixture::gif(QSize(65535, 2), Colors, { corner }), 1600);
        QCOMPARE(sliver.canvasSize(), QSize(1600, 1));
    }

    // Disposal acts on the frame's scaled area: cleared to transparency, or
    // the picture before the frame brought back.
    void disposalOnTheCappedCanvas()
    {
        // The 4000 screen on a 1600 canvas is scaled by 0.4, so each 400 x 400 frame becomes 160 x
        // 160. The cleared frame lands at x 160 to 320, and the restored frame at y 160 to 320.
        GifFixture::Frame first = GifFixture::filled(QRect(0, 0, 400, 400), 0);
        GifFixture::Frame cleared = GifFixture::filled(QRect(400, 0, 400, 400), 1);
        cleared.disposal = 2;
        GifFixture::Frame restored = GifFixture::filled(QRect(0, 400, 400, 400), 2);
        restored.disposal = 3;
        GifFixture::Frame last = GifFixture::filled(QRect(2000, 2000, 10, 10), 3);
        GifFrameDecoder decoder(GifFixture::gif(QSize(4000, 4000), Colors, { first, cleared, restored, last }), 1600);
        QCOMPARE(decoder.canvasSize(), QSize(1600, 1600));

        // The first frame's result is not checked here; the second call shows the first two frames
        // together.
        decoder.nextFrame();
        QImage canvas = decoder.nextFrame();
        QCOMPARE(canvas.pixel(80, 80), Red);
        QCOMPARE(canvas.pixel(240, 80), Green);
        canvas = decoder.nextFrame();
        // The cleared frame's disposal 2 empties its area before the third frame is drawn.
        QCOMPARE(qAlpha(canvas.pixel(240, 80)), 0);
        QCOMPARE(canvas.pixel(80, 240), Blue);
        canvas = decoder.nextFrame();
        // Disposal 3 brings back the canvas as it was before the restored frame, so its blue area
        // is transparent again and the first frame's red stays.
        QCOMPARE(qAlpha(canvas.pixel(80, 240)), 0);
        QCOMPARE(canvas.pixel(80, 80), Red);
        // The last frame at (2000, 2000) becomes (800, 800), 4 x 4 in size.
        QCOMPARE(canvas.pixel(801, 801), White);
    }

    void timingAndLooping()
    {
        GifFixture::Frame slow = GifFixture::filled(QRect(0, 0, 2, 2), 0);
        slow.delayHundredths = 50;
        GifFixture::Frame fast = GifFixture::filled(QRect(0, 0, 2, 2), 1);
        fast.delayHundredths = 5;
        const GifFrameDecoder forever(GifFixture::gif(QSize(2, 2), Colors, { slow, fast }, 0), 1600);
        // Delays are stored in hundredths of a second and given in milliseconds: 50 is 500 and 5
        // is 50. Index 2 has no frame and gives 0.
        QCOMPARE(forever.frameDelay(0), 500);
        QCOMPARE(forever.frameDelay(1), 50);
        QCOMPARE(forever.frameDelay(2), 0);
        QCOMPARE(forever.loopCount(), 0);
        QCOMPARE(forever.frameRect(1), QRect(0, 0, 2, 2));
        QCOMPARE(GifFrameDecoder(GifFixture::gif(QSize(2, 2), Colors, { slow }, 3), 1600).loopCount(), 3);
        // A GIF built with no loop count given reports -1, apart from an explicit 0 and 3.
        QCOMPARE(GifFrameDecoder(GifFixture::gif(QSize(2, 2), Colors, { slow }), 1600).loopCount(), -1);
    }

    // Damage ends a frame or the frame list where it is found; what came
    // before stays, and nothing reads or writes out of bounds.
    void damagedFiles_data()
    {
        // A point of (-1, -1) in drawn or undrawn skips that check.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QPoint>("drawn");
        QTest::addColumn<QPoint>("undrawn");

        const GifFixture::Frame red = GifFixture::filled(QRect(0, 0, 10, 10), 0);
        const QByteArray whole
            = GifFixture::gif(QSize(10, 10), Colors, { red, GifFixture::filled(QRect(0, 0, 10, 10), 1) });
        const QPoint none(-1, -1);

        // The bytes begin like a PNG, so nothing is decoded and there are no frames.
        QTest::newRow("not a gif") << QByteArray("\x89PNG\r\n\x1a\n", 8) << 0 << QSize() << none << none;
        QTest::newRow("screen without frames")
            << GifFixture::gif(QSize(10, 10), Colors, {}) << 0 << QSize() << none << none;

        // Cut inside the first frame's pixels: its first rows are there.
        GifFixture::Frame varied;
        varied.rect = QRect(0, 0, 10, 10);
        varied.indices = pattern(10, 10);
        const QByteArray patterned = GifFixture::gif(QSize(10, 10), Colors, { varied });
        // The file is kept up to twenty bytes past the first 0x2c byte, so it ends inside the
        // first frame's pixel data.
        const qsizetype cut = patterned.indexOf(char(0x2c)) + 12 + 8;
        QTest::newRow("cut inside the pixels")
            << patterned.left(cut) << 1 << QSize(10, 10) << QPoint(0, 0) << QPoint(9, 9);

        // A code beyond the table: the frame ends at its first pixel.
        QByteArray badCode = GifFixture::gif(QSize(10, 10), Colors, { red });
        const qsizetype data = badCode.indexOf(char(0x2c)) + 10;
        badCode[data + 2] = char(0x04 | (0x00 << 3) | (0x07 << 6)); // clear, index 0, code 7 (3 bits: 4, 0, 7)
        badCode[data + 3] = char(0x01);
        // The bad code ends the frame right after its first pixel, so (0, 0) is red and (5, 0) is
        // still transparent.
        QTest::newRow("code beyond the table") << badCode << 1 << QSize(10, 10) << QPoint(0, 0) << QPoint(5, 0);

        QByteArray wideCode = GifFixture::gif(QSize(10, 10), Colors, { red });
        // The same byte that is patched as the minimum code size is set to 12. The frame is still
        // counted, but none of its pixels are drawn.
        wideCode[data] = char(12);
        QTest::newRow("minimum code size out of range") << wideCode << 1 << QSize(10, 10) << none << QPoint(0, 0);

        // With no screen size the canvas spans the frames: x 2 + 5 = 7 and y 1 + 3 = 4.
        QTest::newRow("no screen size: the frames' extent")
            << GifFixture::gif(QSize(0, 0), Colors, { GifFixture::filled(QRect(2, 1, 5, 3), 0) }) << 1 << QSize(7, 4)
            << QPoint(2, 1) << QPoint(1, 1);

        // The 40 x 40 frame at (8, 8) is cut to the 10 x 10 screen: (9, 9) is red and (7, 7),
        // before the frame, is transparent.
        QTest::newRow("frame past the screen is clipped")
            << GifFixture::gif(QSize(10, 10), Colors, { GifFixture::filled(QRect(8, 8, 40, 40), 0) }) << 1
            << QSize(10, 10) << QPoint(9, 9) << QPoint(7, 7);

        QTest::newRow("frame wholly off the screen")
            << GifFixture::gif(QSize(10, 10), Colors, { GifFixture::filled(QRect(300, 300, 4, 4), 0) }) << 1
            << QSize(10, 10) << none << QPoint(0, 0);

        // The stray byte goes in ahead of the second frame, so the frame list ends there and only
        // the first frame counts.
        QByteArray stray = whole;
        stray.insert(stray.indexOf(char(0x2c), whole.indexOf(char(0x2c)) + 1) - 8, char(0x99));
        QTest::newRow("unknown block after the first frame") << stray << 1 << QSize(10, 10) << QPoint(0, 0) << none;

        // A frame that claims 65535 x 65535 still gives one frame on a 32 x 32 canvas, with
        // neither point checked.
        QTest::newRow("frame claiming 65535 x 65535")
            << Fixture::readFile(VeskTest::sharedFixture(QStringLiteral("images/pillow/decompression_bomb.gif"))) << 1
            << QSize(32, 32) << none << none;
    }

    void damagedFiles()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, frames);
        QFETCH(QSize, canvas);
        QFETCH(QPoint, drawn);
        QFETCH(QPoint, undrawn);

        GifFrameDecoder decoder(bytes, 1600);
        QCOMPARE(decoder.frameCount(), frames);
        QCOMPARE(decoder.isValid(), frames > 0);
        if (!decoder.isValid()) {
            // A file with no frames yields a null image, not an empty canvas.
            QVERIFY(decoder.nextFrame().isNull());
            return;
        }
        QCOMPARE(decoder.canvasSize(), canvas);
        const QImage image = decoder.nextFrame();
        QCOMPARE(image.size(), canvas);
        if (drawn.x() >= 0)
            QCOMPARE(image.pixel(drawn), Red);
        if (undrawn.x() >= 0)
            QCOMPARE(qAlpha(image.pixel(undrawn)), 0);
        // Round and round again, the damage never gets worse.
        for (int i = 0; i < 2 * frames; ++i)
            QCOMPARE(decoder.nextFrame().size(), canvas);
    }
};

VESK_TEST_MAIN(TestGifFrameDecoder)
#include "tst_GifFrameDecoder.moc"
