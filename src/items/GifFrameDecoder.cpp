// SPDX-License-Identifier: MIT
#include "items/GifFrameDecoder.h"

#include <algorithm>
#include <array>

namespace {

// The screen coordinate that canvas coordinate d samples (nearest neighbour
// at the pixel's centre), for a screen of `screen` pixels drawn on `canvas`.
int gifSourceOf(int d, int screen, int canvas) { return int(((2 * qint64(d) + 1) * screen) / (2 * qint64(canvas))); }

// The first canvas coordinate whose sample lies at or after screen coordinate s.
int gifFirstCanvasAt(qint64 s, int screen, int canvas)
{
    // The guess floor(s·canvas/screen)−1 always samples before s, so stepping forward is enough.
    // For screen 100, canvas 50 and s 10, the guess is 4 (sample 9), and the result is 5 (sample
    // 11). The function returns canvas when no sample reaches s.
    int d = int(std::clamp<qint64>(s * canvas / std::max(screen, 1) - 1, 0, canvas));
    while (d < canvas && gifSourceOf(d, screen, canvas) < s)
        ++d;
    return d;
}

} // namespace

GifFrameDecoder::GifFrameDecoder(const QByteArray &bytes, int maxSide)
    : m_bytes(bytes)
    , m_maxSide(std::max(1, maxSide))
{
    // 13 bytes are the signature plus the logical screen descriptor; anything shorter, or not a
    // GIF, leaves the decoder with no frames and an empty size.
    if (!isGif(m_bytes) || m_bytes.size() < 13)
        return;
    // The screen width and height are little-endian words.
    m_screenSize = QSize(wordAt(6), wordAt(8));
    scan();
    if (m_screenSize.isEmpty()) {
        // No screen given: the frames' extent stands in, as other readers do.
        QRect extent;
        // Each frame's extent runs from the origin to its bottom-right corner.
        for (const Frame &frame : m_frames)
            extent |= QRect(QPoint(0, 0), frame.rect.bottomRight());
        m_screenSize = QSize(std::min(extent.width(), 65535), std::min(extent.height(), 65535));
    }
    if (m_screenSize.isEmpty())
        return;
    m_canvasSize = m_screenSize;
    // For example, a 4000x1000 screen with maxSide 2000 gives a 2000x500 canvas. expandedTo keeps
    // a 4000x1 strip at 2000x1 instead of letting it round to 2000x0.
    if (m_canvasSize.width() > m_maxSide || m_canvasSize.height() > m_maxSide)
        m_canvasSize = m_canvasSize.scaled(m_maxSide, m_maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

bool GifFrameDecoder::isGif(const QByteArray &header)
{
    return header.startsWith("GIF87a") || header.startsWith("GIF89a");
}

QRect GifFrameDecoder::frameRect(int index) const
{
    // An out-of-range index gives an empty rect here and a delay of 0 below.
    return index >= 0 && index < frameCount() ? m_frames.at(size_t(index)).rect : QRect();
}

int GifFrameDecoder::frameDelay(int index) const
{
    return index >= 0 && index < frameCount() ? m_frames.at(size_t(index)).delay : 0;
}

int GifFrameDecoder::byteAt(qsizetype at) const
{
    // -1 past either end lets every reader stop on truncated data.
    return at >= 0 && at < m_bytes.size() ? int(uchar(m_bytes.at(at))) : -1;
}

int GifFrameDecoder::wordAt(qsizetype at) const
{
    const int low = byteAt(at);
    const int high = byteAt(at + 1);
    // Little-endian; 0 when either byte is missing.
    return low < 0 || high < 0 ? 0 : low | (high << 8);
}

qsizetype GifFrameDecoder::skipSubBlocks(qsizetype at) const
{
    for (;;) {
        // Each sub-block is a length byte and that many bytes, ending at a zero length. The
        // function returns the position after that terminator, or -1 when the bytes run out first.
        const int length = byteAt(at);
        if (length < 0)
            return -1;
        if (length == 0)
            return at + 1;
        at += length + 1;
    }
}

void GifFrameDecoder::scan()
{
    // Bit 0x80 of the screen flags marks a global palette of 2^(n+1) colours, where n is the low
    // three bits; for example, n = 7 gives 256 entries, or 768 bytes.
    qsizetype at = 13;
    const int screenFlags = byteAt(10);
    if (screenFlags & 0x80) {
        m_globalPaletteSize = 2 << (screenFlags & 7);
        m_globalPalette = at;
        at += 3 * m_globalPaletteSize;
    }

    // The graphic control extension describes the frame that follows it.
    int disposal = 0;
    int delay = 0;
    int transparent = -1;
    for (;;) {
        const int block = byteAt(at);
        if (block == 0x21) {
            const int label = byteAt(at + 1);
            // The graphic control extension needs at least 4 data bytes. Disposal is in bits 2–4
            // and transparency in bit 0; the delay is in hundredths of a second and is multiplied
            // by 10 to get milliseconds.
            if (label == 0xf9 && byteAt(at + 2) >= 4) {
                const int flags = byteAt(at + 3);
                disposal = (flags >> 2) & 7;
                delay = wordAt(at + 4) * 10;
                transparent = (flags & 1) ? byteAt(at + 6) : -1;
            } else if (label == 0xff && byteAt(at + 2) == 11 && m_bytes.mid(at + 3, 11) == "NETSCAPE2.0"
                && byteAt(at + 14) >= 3 && byteAt(at + 15) == 1) {
                // This is the loop count word of the NETSCAPE2.0 application extension.
                m_loopCount = wordAt(at + 16);
            }
            // Every extension, known or not, is skipped by its sub-blocks, which start after the
            // introducer and label.
            at = skipSubBlocks(at + 2);
            if (at < 0)
                return;
        } else if (block == 0x2c) {
            // The image descriptor is 10 bytes: the separator, four words (left, top, width,
            // height) and a flags byte.
            if (at + 10 > m_bytes.size())
                return;
            Frame frame;
            frame.rect = QRect(wordAt(at + 1), wordAt(at + 3), wordAt(at + 5), wordAt(at + 7));
            const int flags = byteAt(at + 9);
            // Bit 0x40 marks interlacing and bit 0x80 a local palette, which overrides the global
            // one.
            frame.interlaced = flags & 0x40;
            at += 10;
            if (flags & 0x80) {
                frame.paletteSize = 2 << (flags & 7);
                frame.paletteOffset = at;
                at += 3 * frame.paletteSize;
            } else {
                frame.paletteSize = m_globalPaletteSize;
                frame.paletteOffset = m_globalPalette;
            }
            // The frame needs at least its LZW minimum-code-size byte, which dataOffset points at.
            if (at >= m_bytes.size())
                return;
            frame.dataOffset = at;
            frame.disposal = disposal;
            frame.delay = delay;
            frame.transparent = transparent;
            // Resetting here means a control extension applies only to the frame right after it.
            disposal = 0;
            delay = 0;
            transparent = -1;
            m_largestFrameArea = std::max(m_largestFrameArea, qint64(frame.rect.width()) * frame.rect.height());
            m_frames.push_back(frame);
            // A frame cut short still shows what it has; nothing follows it.
            at = skipSubBlocks(at + 1);
            if (at < 0)
                return;
        } else {
            // The trailer, the end of the bytes, or a block no GIF has.
            return;
        }
    }
}

QRect GifFrameDecoder::canvasRectOf(const QRect &screenRect) const
{
    // Right and bottom are exclusive: the first canvas pixel that samples past the frame. For
    // screen 100 and canvas 50, a frame at x 10 with width 20 maps to canvas columns 5 up to, but
    // not including, 15.
    const int left = gifFirstCanvasAt(screenRect.x(), m_screenSize.width(), m_canvasSize.width());
    const int right
        = gifFirstCanvasAt(qint64(screenRect.x()) + screenRect.width(), m_screenSize.width(), m_canvasSize.width());
    const int top = gifFirstCanvasAt(screenRect.y(), m_screenSize.height(), m_canvasSize.height());
    const int bottom
        = gifFirstCanvasAt(qint64(screenRect.y()) + screenRect.height(), m_screenSize.height(), m_canvasSize.height());
    return QRect(left, top, right - left, bottom - top);
}

void GifFrameDecoder::disposeOf(const Frame &frame)
{
    // Disposal 2 clears the frame's area to transparent. Disposal 3 restores the canvas saved just
    // before the frame was drawn.
    if (frame.disposal == 2) {
        // The background is transparent, as browsers show it.
        const QRect area = canvasRectOf(frame.rect);
        for (int y = area.top(); y <= area.bottom(); ++y)
            std::fill_n(reinterpret_cast<QRgb *>(m_canvas.scanLine(y)) + area.left(), area.width(), QRgb(0));
    } else if (frame.disposal == 3 && !m_saved.isNull()) {
        m_canvas = m_saved;
    }
}

QImage GifFrameDecoder::nextFrame()
{
    if (!isValid())
        return QImage();
    // After the last frame, or before any canvas exists, decoding restarts at frame 0 on a fresh
    // transparent canvas.
    int index = m_current + 1;
    if (index >= frameCount() || m_canvas.isNull())
        index = 0;
    if (index == 0) {
        m_canvas = QImage(m_canvasSize, QImage::Format_ARGB32_Premultiplied);
        if (m_canvas.isNull())
            return QImage();
        m_canvas.fill(Qt::transparent);
        m_saved = QImage();
    } else {
        // The previous frame's disposal is applied only when the next frame is drawn.
        disposeOf(m_frames.at(size_t(m_current)));
    }
    const Frame &frame = m_frames.at(size_t(index));
    // The copy is taken before drawing, and only when this frame will need it restored.
    m_saved = frame.disposal == 3 ? m_canvas.copy() : QImage();
    drawFrame(frame);
    m_current = index;
    // The returned QImage shares data with the canvas, and Qt copies it when either side is next
    // written.
    return m_canvas;
}

void GifFrameDecoder::drawFrame(const Frame &frame)
{
    const int width = frame.rect.width();
    const int height = frame.rect.height();
    const int minimumCodeSize = byteAt(frame.dataOffset);
    // A missing byte reads as -1, so a truncated frame is skipped here.
    if (width <= 0 || height <= 0 || minimumCodeSize < 1 || minimumCodeSize > 8)
        return;

    std::array<QRgb, 256> colors;
    // Indexes beyond the palette, or entries cut off by the end of the bytes, stay black.
    colors.fill(qRgb(0, 0, 0));
    for (int i = 0; i < frame.paletteSize && i < 256; ++i) {
        const qsizetype at = frame.paletteOffset + 3 * i;
        if (at + 2 >= m_bytes.size())
            break;
        colors[size_t(i)] = qRgb(byteAt(at), byteAt(at + 1), byteAt(at + 2));
    }

    // Which canvas column and row each of the frame's pixels lands on; -1
    // for the pixels no canvas pixel samples (and those off the screen).
    const int screenWidth = m_screenSize.width();
    const int screenHeight = m_screenSize.height();
    const int canvasWidth = m_canvasSize.width();
    const int canvasHeight = m_canvasSize.height();
    std::vector<int> columnOf(size_t(width), -1);
    std::vector<int> rowOf(size_t(height), -1);
    const QRect area = canvasRectOf(frame.rect);
    // canvasRectOf keeps each sampled column inside the frame, so the index stays within
    // 0..width-1.
    for (int x = area.left(); x <= area.right(); ++x)
        columnOf[size_t(gifSourceOf(x, screenWidth, canvasWidth) - frame.rect.x())] = x;
    for (int y = area.top(); y <= area.bottom(); ++y)
        rowOf[size_t(gifSourceOf(y, screenHeight, canvasHeight) - frame.rect.y())] = y;

    // The frame's data sub-blocks, joined.
    std::vector<uchar> data;
    // The data stops at a zero length, or at -1 past the end.
    for (qsizetype at = frame.dataOffset + 1;;) {
        const int length = byteAt(at);
        if (length <= 0)
            break;
        // The last block is clipped to the bytes that actually exist.
        const qsizetype available = std::min<qsizetype>(length, m_bytes.size() - at - 1);
        data.insert(data.end(), m_bytes.constData() + at + 1, m_bytes.constData() + at + 1 + available);
        at += length + 1;
    }

    // Rows come in four passes when interlaced.
    static constexpr int PassStart[4] = { 0, 4, 2, 1 };
    // Pass order: rows 0, 8, 16…; then 4, 12…; then 2, 6…; then 1, 3, 5….
    static constexpr int PassStep[4] = { 8, 8, 4, 2 };
    int pass = 0;
    int x = 0;
    int y = 0;
    qint64 remaining = std::min(qint64(width) * height, MaxFramePixels);
    // A null row means no canvas row samples this frame row; its pixels are still consumed but not
    // drawn.
    QRgb *row = rowOf[0] >= 0 ? reinterpret_cast<QRgb *>(m_canvas.scanLine(rowOf[0])) : nullptr;
    const int transparent = frame.transparent;
    // Places one pixel; false once the frame is complete.
    const auto put = [&](int index) {
        // The transparent index leaves the canvas pixel as the earlier frames left it.
        if (row && index != transparent) {
            const int column = columnOf[size_t(x)];
            if (column >= 0)
                row[column] = colors[size_t(index)];
        }
        if (++x == width) {
            x = 0;
            if (frame.interlaced) {
                y += PassStep[pass];
                // The loop covers passes whose start is already past the end. For height 3, rows
                // go 0, then 2 (passes 1 and 0 skipped past), then 1, and then the frame is done.
                while (y >= height) {
                    if (++pass == 4)
                        return false;
                    y = PassStart[pass];
                }
            } else if (++y == height) {
                return false;
            }
            row = rowOf[size_t(y)] >= 0 ? reinterpret_cast<QRgb *>(m_canvas.scanLine(rowOf[size_t(y)])) : nullptr;
        }
        // The frame also ends once the MaxFramePixels cap is used up.
        return --remaining > 0;
    };

    // LZW, least significant bit first, codes up to 12 bits.
    size_t nextByte = 0;
    quint32 bits = 0;
    int bitCount = 0;
    const auto readCode = [&](int size) {
        while (bitCount < size) {
            if (nextByte >= data.size())
                return -1;
            bits |= quint32(data[nextByte++]) << bitCount;
            bitCount += 8;
        }
        // Bits are read least significant first. For example, a 3-bit code from byte 10110101 is
        // 101 = 5, and 10110 is left over.
        const int code = int(bits & ((1u << size) - 1));
        bits >>= size;
        bitCount -= size;
        return code;
    };

    // For a minimum code size of 2: clear is 4, end is 5, the first new code is 6, and codes start
    // 3 bits wide.
    const int clear = 1 << minimumCodeSize;
    const int end = clear + 1;
    std::array<quint16, 4096> prefix {};
    std::array<quint8, 4096> suffix {};
    std::array<quint8, 4097> stack {};
    int codeSize = minimumCodeSize + 1;
    int next = end + 1;
    int previous = -1;
    quint8 previousFirst = 0;
    for (;;) {
        const int code = readCode(codeSize);
        if (code < 0 || code == end)
            return;
        // A clear code resets the table and the code width.
        if (code == clear) {
            codeSize = minimumCodeSize + 1;
            next = end + 1;
            previous = -1;
            continue;
        }
        size_t depth = 0;
        quint8 first = 0;
        if (previous < 0) {
            // After a clear only a plain index may come.
            if (code >= clear)
                return;
            // A code of clear or above right after a clear ends the frame, keeping the pixels
            // drawn so far.
            first = quint8(code);
            stack[depth++] = first;
        } else {
            int walk = code;
            // This is the code being defined by this very step.
            if (code == next && next < 4096) {
                // The string being defined: the previous one plus its own first index.
                stack[depth++] = previousFirst;
                walk = previous;
            } else if (code >= next) {
                return;
            }
            // Table entries only point at smaller codes, so this ends.
            while (walk >= clear) {
                stack[depth++] = suffix[size_t(walk)];
                walk = prefix[size_t(walk)];
            }
            first = quint8(walk);
            stack[depth++] = first;
            // The new entry is the previous string plus this string's first index. Once all 4096
            // slots are used, decoding goes on without adding entries.
            if (next < 4096) {
                prefix[size_t(next)] = quint16(previous);
                suffix[size_t(next)] = first;
                ++next;
                // For example, at codeSize 3 the width grows to 4 when next reaches 8; it stops at
                // 12.
                if (next == (1 << codeSize) && codeSize < 12)
                    ++codeSize;
            }
        }
        previous = code;
        previousFirst = first;
        // Popping the stack gives the string's indexes in order.
        while (depth > 0) {
            if (!put(stack[--depth]))
                return;
        }
    }
}
