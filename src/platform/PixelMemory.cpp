// SPDX-License-Identifier: MIT
#include "platform/PixelMemory.h"

#include <QColorSpace>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_set>

#if defined(Q_OS_LINUX)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#define VESK_OWN_MAPPINGS 1
#endif

namespace {

std::atomic<qint64> g_mappedBytes { 0 };

// The pixels of every mapping alive, so that one is told from the heap's.
struct Mappings
{
    std::mutex mutex;
    std::unordered_set<const uchar *> pixels;
};

Mappings &mappings()
{
    // Never destroyed: pictures in a program's statics may go after it.
    static auto *all = new Mappings;
    return *all;
}

#if defined(VESK_OWN_MAPPINGS)

// The size of a transparent huge page on x86-64: a mapping starting on such
// a boundary can be backed by huge pages from its first byte.
constexpr size_t HugePageBytes = size_t(2) << 20;

void unmapPixels(void *info)
{
    // The info is the mapping's start; its length is kept there, in front
    // of the pixels, which start at the next huge-page boundary.
    auto *start = static_cast<uchar *>(info);
    size_t length = 0;
    std::memcpy(&length, start, sizeof(length));
    const auto pixels
        = reinterpret_cast<const uchar *>((reinterpret_cast<std::uintptr_t>(start) + sizeof(size_t) + HugePageBytes - 1)
            & ~std::uintptr_t(HugePageBytes - 1));
    {
        Mappings &all = mappings();
        const std::lock_guard<std::mutex> lock(all.mutex);
        all.pixels.erase(pixels);
    }
    ::munmap(start, length);
    g_mappedBytes.fetch_sub(qint64(length), std::memory_order_relaxed);
}

#endif

} // namespace

QImage PixelMemory::image(const QSize &size, QImage::Format format)
{
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rows aligned to 32 bits, as QImage makes them.
    const qint64 bytesPerLine = ((qint64(size.width()) * depth + 31) / 32) * 4;
    const qint64 pixelBytes = bytesPerLine * size.height();
#if defined(VESK_OWN_MAPPINGS)
    if (pixelBytes >= OwnMappingBytes && format != QImage::Format_Indexed8 && format != QImage::Format_Mono
        && format != QImage::Format_MonoLSB) {
        // The pixels start at the first huge-page boundary past a header that
        // holds the mapping's length; the pages before it go back at once.
        const size_t wanted = size_t(pixelBytes) + HugePageBytes + sizeof(size_t);
        void *mapped = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            return QImage();
        const auto base = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t pixels = (base + sizeof(size_t) + HugePageBytes - 1) & ~std::uintptr_t(HugePageBytes - 1);
        const long pageBytes = ::sysconf(_SC_PAGESIZE);
        const std::uintptr_t start = (pixels - sizeof(size_t)) & ~std::uintptr_t(pageBytes - 1);
        if (start > base)
            ::munmap(mapped, start - base);
        const std::uintptr_t end = (pixels + size_t(pixelBytes) + pageBytes - 1) & ~std::uintptr_t(pageBytes - 1);
        if (base + wanted > end)
            ::munmap(reinterpret_cast<void *>(end), base + wanted - end);
        const size_t length = end - start;
        ::madvise(reinterpret_cast<void *>(pixels), end - pixels, MADV_HUGEPAGE);
        std::memcpy(reinterpret_cast<void *>(start), &length, sizeof(length));
        g_mappedBytes.fetch_add(qint64(length), std::memory_order_relaxed);
        {
            Mappings &all = mappings();
            const std::lock_guard<std::mutex> lock(all.mutex);
            all.pixels.insert(reinterpret_cast<const uchar *>(pixels));
        }
        QImage made(reinterpret_cast<uchar *>(pixels), size.width(), size.height(), qsizetype(bytesPerLine), format,
            unmapPixels, reinterpret_cast<void *>(start));
        if (made.isNull())
            unmapPixels(reinterpret_cast<void *>(start));
        return made;
    }
#endif
    return QImage(size, format);
}

QImage PixelMemory::adopted(QImage image)
{
    if (image.isNull() || image.sizeInBytes() < OwnMappingBytes || hasOwnMapping(image))
        return image;
    QImage made = PixelMemory::image(image.size(), image.format());
    if (made.isNull() || !hasOwnMapping(made))
        return image;
    const qsizetype rowBytes = std::min(made.bytesPerLine(), image.bytesPerLine());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(made.scanLine(y), image.constScanLine(y), size_t(rowBytes));
    made.setColorTable(image.colorTable());
    made.setColorSpace(image.colorSpace());
    made.setDotsPerMeterX(image.dotsPerMeterX());
    made.setDotsPerMeterY(image.dotsPerMeterY());
    made.setDevicePixelRatio(image.devicePixelRatio());
    made.setOffset(image.offset());
    const QStringList keys = image.textKeys();
    for (const QString &key : keys)
        made.setText(key, image.text(key));
    return made;
}

bool PixelMemory::hasOwnMapping(const QImage &image)
{
#if defined(VESK_OWN_MAPPINGS)
    if (image.isNull() || image.sizeInBytes() < OwnMappingBytes)
        return false;
    Mappings &all = mappings();
    const std::lock_guard<std::mutex> lock(all.mutex);
    return all.pixels.count(image.constBits()) > 0;
#else
    Q_UNUSED(image);
    return false;
#endif
}

qint64 PixelMemory::mappedBytes() { return g_mappedBytes.load(std::memory_order_relaxed); }

void PixelMemory::shareOneHeap()
{
#if defined(VESK_OWN_MAPPINGS)
    ::mallopt(M_ARENA_MAX, 1);
#endif
}

void PixelMemory::giveBackFreeMemory()
{
#if defined(VESK_OWN_MAPPINGS)
    ::malloc_trim(0);
#endif
}
