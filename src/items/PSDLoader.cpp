// SPDX-License-Identifier: MIT
#include "items/PSDLoader.h"

#include "platform/Logging.h"
#include "platform/PsdDocument.h"
#include "platform/PsdImageDataSection.h"
#include "platform/PsdImageUtil.h"
#include "platform/PsdMallocAllocator.h"
#include "platform/PsdMemoryFile.h"
#include "platform/PsdNativeFile.h"

#include <QDebug>

#include <string>

namespace {

// A 16-bit sample reduced to 8 bits: its high byte.
inline uchar highByte(quint16 sample) { return uchar(sample >> 8); }

// Fills one row of image from the document's planes. The plane indexes have
// been checked against the plane count.
template <typename Sample, typename Reduce>
void fillRow(uchar *line, const psd::ImageDataSection &section, const int planes[4], bool alpha, std::size_t first,
    unsigned int width, Reduce reduce)
{
    // Each pointer starts at this row's first sample in its plane. A grayscale document maps red,
    // green and blue to plane 0, so its one gray sample is written three times, and its alpha
    // comes from plane 1.
    const auto *red = static_cast<const Sample *>(section.Plane(unsigned(planes[0]))) + first;
    const auto *green = static_cast<const Sample *>(section.Plane(unsigned(planes[1]))) + first;
    const auto *blue = static_cast<const Sample *>(section.Plane(unsigned(planes[2]))) + first;
    const Sample *opacity = alpha ? static_cast<const Sample *>(section.Plane(unsigned(planes[3]))) + first : nullptr;
    for (unsigned int x = 0; x < width; ++x) {
        *line++ = reduce(red[x]);
        *line++ = reduce(green[x]);
        *line++ = reduce(blue[x]);
        // Without alpha three bytes go out per pixel, matching an RGB888 row; with alpha four,
        // matching RGBA8888.
        if (opacity)
            *line++ = reduce(opacity[x]);
    }
}

QImage imageFromPlanes(const psd::Document &document, const psd::ImageDataSection &section)
{
    const unsigned int width = document.width;
    const unsigned int height = document.height;
    // Alpha is decided by the planes actually parsed, four or more, for grayscale as well as RGB
    // documents.
    const bool alpha = section.planeCount >= 4;
    const bool gray = document.colorMode == psd::colorMode::Grayscale;

    if (document.bitsPerChannel != 8 && document.bitsPerChannel != 16) {
        qCDebug(lcVesk) << "PSDLoader: Unsupported bits/channel:" << document.bitsPerChannel;
        return QImage();
    }
    // Red, green, blue and alpha come from these planes.
    const int planes[4] = { 0, gray ? 0 : 1, gray ? 0 : 2, gray ? 1 : 3 };
    // These checks keep every read inside the planes. Samples are read at y x width + x, so a
    // plane must hold exactly width x height of them, and a sample's byte size must match the
    // header's depth, e.g. 2 bytes for 16 bits.
    const unsigned int needed = gray ? 1 : 3;
    if (section.planeCount < needed || section.samplesPerPlane != quint64(width) * height
        || section.bytesPerSample * 8 != document.bitsPerChannel)
        return QImage();

    // A null image here means the pixels could not be allocated, and it is returned as the
    // failure.
    QImage image(int(width), int(height), alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (image.isNull())
        return QImage();

    // Row by row: RGB888 rows are padded to four bytes, so the picture is not
    // one block.
    for (unsigned int y = 0; y < height; ++y) {
        uchar *line = image.scanLine(int(y));
        // Computed in size_t so that y x width cannot wrap a 32-bit unsigned product on large
        // pictures.
        const std::size_t first = std::size_t(y) * width;
        // Sixteen-bit pictures of either mode keep each sample's high byte. Eight-bit RGB goes
        // through the library's interleavers, and eight-bit gray copies its samples unchanged.
        if (document.bitsPerChannel == 16) {
            fillRow<quint16>(line, section, planes, alpha, first, width, highByte);
        } else if (!gray && alpha) {
            psd::imageUtil::InterleaveRGBA(static_cast<const uchar *>(section.Plane(0)) + first,
                static_cast<const uchar *>(section.Plane(1)) + first,
                static_cast<const uchar *>(section.Plane(2)) + first,
                static_cast<const uchar *>(section.Plane(3)) + first, line, width, 1);
        } else if (!gray) {
            psd::imageUtil::InterleaveRGB(static_cast<const uchar *>(section.Plane(0)) + first,
                static_cast<const uchar *>(section.Plane(1)) + first,
                static_cast<const uchar *>(section.Plane(2)) + first, line, width, 1);
        } else {
            fillRow<uchar>(line, section, planes, alpha, first, width, [](uchar sample) { return sample; });
        }
    }
    return image;
}

} // namespace

QImage PSDLoader::load(const QString &path)
{
    psd::NativeFile file;
    const std::wstring widePath = path.toStdWString();
    if (!file.OpenRead(widePath.c_str())) {
        qCDebug(lcVesk) << "PSDLoader: Cannot open file" << path;
        return QImage();
    }
    return loadFrom(&file, path);
}

QImage PSDLoader::load(const QByteArray &bytes)
{
    psd::MemoryFile file(bytes);
    return loadFrom(&file, QStringLiteral("(in memory)"));
}

// The allocator outlives both the document and the section, and every path after creation destroys
// the document with it.
QImage PSDLoader::loadFrom(psd::File *file, const QString &name)
{
    psd::MallocAllocator allocator;
    psd::Document *document = psd::CreateDocument(file, &allocator);
    if (!document) {
        qCDebug(lcVesk) << "PSDLoader: Cannot create document for" << name;
        return QImage();
    }

    if (document->colorMode != psd::colorMode::Rgb && document->colorMode != psd::colorMode::Grayscale) {
        qCDebug(lcVesk) << "PSDLoader: Unsupported color mode:" << document->colorMode;
        psd::DestroyDocument(document, &allocator);
        return QImage();
    }

    // A document without merged data, or whose data cannot be read, fails
    // without a message. So does one whose 8-bit picture would pass the
    // reader's decode budget: the header tells its size, so nothing is
    // decoded for it.
    QImage image;
    // The finished picture's size, worked out from the header alone in 64 bits: 4 bytes a pixel
    // when the header lists four or more channels, else 3. A 20000 x 20000 document with alpha
    // comes to 1,600,000,000 bytes.
    const quint64 pictureBytes = quint64(document->width) * document->height * (document->channelCount >= 4 ? 4 : 3);
    // A zero section length means there is no merged picture, so nothing is parsed and a null
    // image results.
    if (document->imageDataSection.length != 0 && pictureBytes <= psd::DecodeBudget) {
        psd::ImageDataSection *section = psd::ParseImageDataSection(document, file, &allocator);
        if (section) {
            // The section is freed right after conversion, because the QImage holds its own pixel
            // buffer.
            image = imageFromPlanes(*document, *section);
            psd::DestroyImageDataSection(section, &allocator);
        }
    }

    psd::DestroyDocument(document, &allocator);
    return image;
}
