// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>

#include <vector>

// Reads a GIF straight into a canvas no larger than a given side, so that a
// picture whose logical screen is huge (a few hundred bytes can claim
// 16000 x 16000) never exists at full size: each frame's pixels are sampled
// onto the scaled canvas as they come out of the LZW stream, and only the
// canvas (plus a copy of it for frames that restore what was under them) is
// ever held.
//
// The constructor walks the blocks once to find the frames, without decoding
// a pixel; frames are decoded one at a time, in order, by nextFrame. A damaged
// stream ends its frame where it breaks; frames after a damaged block are
// dropped. Frames are composed as Qt's own reader composes them (disposal,
// transparency, interlacing), except that a frame reaching past the screen is
// clipped rather than moved onto it and a restored background is always
// transparent. Not thread-safe; any one thread at a time.
class GifFrameDecoder
{
public:
    GifFrameDecoder(const QByteArray &bytes, int maxSide);

    // A GIF with at least one frame and a non-empty screen.
    bool isValid() const { return !m_frames.empty() && !m_canvasSize.isEmpty(); }
    // The logical screen; when the file gives none, the extent of its frames.
    QSize screenSize() const { return m_screenSize; }
    // The screen scaled down to fit maxSide x maxSide, keeping its aspect ratio.
    QSize canvasSize() const { return m_canvasSize; }
    int frameCount() const { return int(m_frames.size()); }
    // The frame's rectangle on the logical screen, and its delay in ms as stored.
    QRect frameRect(int index) const;
    int frameDelay(int index) const;
    // Pixels of the largest frame rectangle: what decoding that frame may cost.
    qint64 largestFrameArea() const { return m_largestFrameArea; }
    // The looping extension's count: -1 without one (play once), 0 for ever,
    // n for n repetitions after the first play.
    int loopCount() const { return m_loopCount; }

    // Composites the next frame (the first after construction, the first again
    // after the last) onto the canvas and returns the canvas, in
    // Format_ARGB32_Premultiplied. A null image when the decoder is not valid.
    QImage nextFrame();
    // The frame last composited, -1 before the first.
    int currentFrame() const { return m_current; }

    // Whether the bytes start like a GIF.
    static bool isGif(const QByteArray &header);
    // No frame decodes more pixels than this; the rest of a bigger frame stays
    // undrawn (an honest frame that large has no place on a board).
    static constexpr qint64 MaxFramePixels = qint64(64) * 1024 * 1024;

private:
    struct Frame
    {
        QRect rect;
        qsizetype dataOffset = 0; // the LZW minimum code size byte
        qsizetype paletteOffset = -1;
        int paletteSize = 0;
        bool interlaced = false;
        int transparent = -1;
        int disposal = 0;
        int delay = 0;
    };

    void scan();
    qsizetype skipSubBlocks(qsizetype at) const;
    int byteAt(qsizetype at) const;
    int wordAt(qsizetype at) const;
    void disposeOf(const Frame &frame);
    void drawFrame(const Frame &frame);
    QRect canvasRectOf(const QRect &screenRect) const;

    QByteArray m_bytes;
    int m_maxSide;
    QSize m_screenSize;
    QSize m_canvasSize;
    qsizetype m_globalPalette = -1;
    int m_globalPaletteSize = 0;
    int m_loopCount = -1;
    qint64 m_largestFrameArea = 0;
    std::vector<Frame> m_frames;

    QImage m_canvas;
    QImage m_saved; // the canvas before a frame that restores the previous picture
    int m_current = -1;
};
