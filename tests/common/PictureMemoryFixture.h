// SPDX-License-Identifier: MIT
#pragma once

// Pictures within a picture memory of a test's own size, and pictures to
// tell apart when they are shown whole or from a reduced copy.

#include "VeskTest.h"

#include "items/HeldPicture.h"
#include "items/ImageItem.h"
#include "items/PictureMemory.h"

#include <QColor>
#include <QImage>
#include <QRandomGenerator>

#include <algorithm>

namespace Fixture {

// The picture memory at the given capacity while this lives; the capacity it
// had before afterwards. A capacity of 1 lets go of every picture that can
// be made again (and of their copies down to the floor) at once.
class PictureMemoryCapacity
{
public:
    explicit PictureMemoryCapacity(qint64 bytes)
        : m_before(PictureMemory::instance().capacity())
    {
        PictureMemory::instance().setCapacity(bytes);
        PictureMemory::instance().resetPeak();
    }
    ~PictureMemoryCapacity() { PictureMemory::instance().setCapacity(m_before); }
    PictureMemoryCapacity(const PictureMemoryCapacity &) = delete;
    PictureMemoryCapacity &operator=(const PictureMemoryCapacity &) = delete;

    void set(qint64 bytes) { PictureMemory::instance().setCapacity(bytes); }

private:
    const qint64 m_before;
};

// Lets go of every picture that can be made again, then gives the memory
// room again: the pictures stay let go until they are drawn large. A picture
// of a file outside a board goes once its file's bytes are kept aside, one
// made in memory once its pixels are written aside: both are waited for
// (false when they were not written in time).
inline bool letGoOfEveryPicture()
{
    PictureMemory &memory = PictureMemory::instance();
    const qint64 before = memory.capacity();
    memory.setCapacity(1);
    const bool written = QTest::qWaitFor([]() { return HeldPicture::spillsOnTheirWay() == 0; }, VeskTest::TryTimeoutMs);
    memory.trim();
    memory.setCapacity(before);
    return written;
}

// A flat colour with faint noise on it: a reduced copy shows the colour,
// and only the picture itself has every pixel.
inline QImage tintedNoise(int seed, const QSize &size, const QColor &tint)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random { quint32(seed) };
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const auto vary
                = [&random](int channel) { return std::clamp(channel + int(random.bounded(25)) - 12, 0, 255); };
            line[x] = qRgb(vary(tint.red()), vary(tint.green()), vary(tint.blue()));
        }
    }
    return image;
}

// The bytes a picture of this size holds at most: itself and its copies.
inline qint64 heldBytesOf(const QSize &size) { return qint64(size.width()) * size.height() * 4 * 4 / 3; }

} // namespace Fixture
