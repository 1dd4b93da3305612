// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include "GifFixture.h"

#include "items/GifPlayer.h"

#include <QSignalSpy>

#include <memory>

namespace {

// Each frame fills with one index into this list, so frame n shows Colors.at(n) at every pixel.
// The loop test checks exactly this against currentFrameNumber().
const QList<QRgb> Colors { qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255) };

std::unique_ptr<GifFrameDecoder> decoderOf(const QByteArray &bytes)
{
    return std::make_unique<GifFrameDecoder>(bytes, 1600);
}

QByteArray threeFrames(int loopCount)
{
    // Builds three 4 x 4 frames, each filled over its whole area with index 0, 1 and 2 in turn.
    // loopCount is handed to the fixture unchanged.
    return GifFixture::gif(QSize(4, 4), Colors,
        { GifFixture::filled(QRect(0, 0, 4, 4), 0), GifFixture::filled(QRect(0, 0, 4, 4), 1),
            GifFixture::filled(QRect(0, 0, 4, 4), 2) },
        loopCount);
}

} // namespace

class TestGifPlayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void loopingExtensionDecidesHowOftenItPlays_data()
    {
        QTest::addColumn<int>("loopCount");
        QTest::addColumn<int>("steps"); // frames shown after the first; -1: never stops
        // Without a looping extension the picture plays once. Frames 1 and 2 follow frame 0, which
        // is already on screen, so there are 2 steps.
        QTest::newRow("no extension: once") << -1 << 2;
        QTest::newRow("count 0: for ever") << 0 << -1;
        // Three plays of three frames show 9 frames. The first is on screen from the start, so 8
        // steps remain.
        QTest::newRow("count 2: three times") << 2 << 8;
    }

    void loopingExtensionDecidesHowOftenItPlays()
    {
        QFETCH(int, loopCount);
        QFETCH(int, steps);
        // The player is expected to start on frame 0, with its image already decoded.
        GifPlayer player(decoderOf(threeFrames(loopCount)));
        QVERIFY(player.isAnimated());
        QCOMPARE(player.frameCount(), 3);
        QCOMPARE(player.currentFrameNumber(), 0);
        QCOMPARE(player.currentImage().pixel(1, 1), Colors.at(0));
        QSignalSpy changes(&player, &GifPlayer::frameChanged);

        int shown = 0;
        // The cap of 30 ends the endless case. Any finite loop count must stop jumping before it.
        while (shown < 30 && player.jumpToNextFrame())
            ++shown;
        QCOMPARE(shown, steps < 0 ? 30 : steps);
        // Each successful jump emits frameChanged once, so the spy's count equals the number of
        // steps.
        QCOMPARE(int(changes.size()), shown);
        QCOMPARE(player.currentImage().pixel(1, 1), Colors.at(player.currentFrameNumber()));
        if (steps >= 0) {
            // It rests on its last frame.
            QCOMPARE(player.currentFrameNumber(), 2);
            // Once the play count is used up, start() does not set the animation running again.
            player.start();
            QVERIFY(!player.isRunning());
        }
    }

    void runsOnItsTimerWhileNotPaused()
    {
        // A loop count of 0 plays forever, so the timer keeps producing frames for as long as the
        // test waits.
        GifPlayer player(decoderOf(threeFrames(0)));
        QVERIFY(!player.isRunning());
        QSignalSpy changes(&player, &GifPlayer::frameChanged);
        player.start();
        QVERIFY(player.isRunning());
        // QTRY_VERIFY spins the event loop until the condition holds or times out, so the player's
        // timer must really fire.
        QTRY_VERIFY(changes.size() >= 2);
        player.setPaused(true);
        QVERIFY(!player.isRunning());
        player.setPaused(false);
        QVERIFY(player.isRunning());
    }

    // A single frame, or frames too big to decode over and over on the GUI
    // thread: the first frame stays, decoded once.
    void stillPictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("one frame") << GifFixture::gif(
            QSize(4, 4), Colors, { GifFixture::filled(QRect(0, 0, 4, 4), 0) }, 0);

        GifFixture::Frame costly;
        costly.rect = QRect(0, 0, 8000, 8000);
        // Only ten indices are given for this huge rectangle. The test relies on the frame's size
        // alone to make the player keep the still first frame.
        costly.indices = QByteArray(10, char(1));
        QTest::newRow("a frame of 8000 x 8000") << GifFixture::gif(
            QSize(16000, 16000), Colors, { GifFixture::filled(QRect(0, 0, 800, 800), 0), costly }, 0);
    }

    void stillPictures()
    {
        QFETCH(QByteArray, bytes);
        GifPlayer player(decoderOf(bytes));
        QVERIFY(!player.isAnimated());
        QCOMPARE(player.currentImage().pixel(0, 0), Colors.at(0));
        player.start();
        QVERIFY(!player.isRunning());
        QVERIFY(!player.jumpToNextFrame());
        QCOMPARE(player.currentFrameNumber(), 0);
    }

    void invalidDecoderShowsNothing()
    {
        // Only a header with no frames follows, and the player must cope: no image, zero frames
        // and no animation.
        GifPlayer player(decoderOf(QByteArray("GIF89a")));
        QVERIFY(player.currentImage().isNull());
        QCOMPARE(player.frameCount(), 0);
        QVERIFY(!player.isAnimated());
        QVERIFY(!player.jumpToNextFrame());
    }
};

VESK_TEST_MAIN(TestGifPlayer)
#include "tst_GifPlayer.moc"
