// SPDX-License-Identifier: MIT
#include "items/CappedImageDecoder.h"

#include "items/GifFrameDecoder.h"
#include "items/ImageItem.h"

#include <QBuffer>
#include <QImageIOHandler>
#include <QImageReader>

#include <algorithm>
#include <vector>

namespace {

// What the header of a picture that is not a GIF says.
struct CappedHeader
{
    QSize fullSize;
    // Bytes at full size in the picture's own format, at least one byte a pixel; 0 when the size
    // is unknown or empty.
    qint64 fullBytes = 0;
    QImageIOHandler::Transformations transformation = QImageIOHandler::TransformationNone;
    // Stays false when the header gives no usable size, so an unreadable header refuses the
    // picture.
    bool fits = false;
};

CappedHeader cappedHeaderOf(QImageReader &reader, qint64 fullSizeLimit)
{
    CappedHeader header;
    header.fullSize = reader.size();
    if (!header.fullSize.isValid() || header.fullSize.isEmpty())
        return header;
    header.transformation = reader.transformation();
    const QImage::Format format = reader.imageFormat();
    // An unknown format counts as 32 bits; formats under 8 bits count as 8. Example: 4000 x 3000
    // in RGB32 gives 48,000,000 bytes, in 8-bit grayscale 12,000,000.
    const int bits = format == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(format).bitsPerPixel();
    header.fullBytes = qint64(header.fullSize.width()) * header.fullSize.height() * std::max(bits, 8) / 8;
    header.fits = header.fullBytes <= fullSizeLimit;
    return header;
}

QSize cappedOriented(const QSize &size, QImageIOHandler::Transformations transformation, int maxSide)
{
    const QSize fitted = CappedImageDecoder::fitted(size, maxSide);
    // A quarter turn swaps the sides: 4000 x 3000 with maxSide 1000 fits to 1000 x 750, then turns
    // to 750 x 1000.
    return (transformation & QImageIOHandler::TransformationRotate90) ? fitted.transposed() : fitted;
}

// As the image readers apply orientation: mirror and flip, then a quarter turn.
QImage cappedOriented(QImage image, QImageIOHandler::Transformations transformation)
{
    if (transformation == QImageIOHandler::TransformationNone)
        return image;
    if (transformation & (QImageIOHandler::TransformationMirror | QImageIOHandler::TransformationFlip)) {
        image = std::move(image).mirrored(transformation & QImageIOHandler::TransformationMirror,
            transformation & QImageIOHandler::TransformationFlip);
    }
    if (transformation & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

} // namespace

QSize CappedImageDecoder::fitted(const QSize &size, int maxSide)
{
    // Already within the square: returned unchanged, never enlarged.
    if (size.width() <= maxSide && size.height() <= maxSide)
        return size;
    // Example: 5000 x 2 with maxSide 1000 scales to 1000 x 0, which expandedTo lifts to 1000 x 1.
    return size.scaled(maxSide, maxSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize CappedImageDecoder::cappedSize(const QByteArray &bytes, int maxSide, qint64 fullSizeLimit, qint64 *decodeCost)
{
    // Capped pictures are counted at four bytes a pixel, whatever their source format.
    const auto cappedBytes = [](const QSize &size) { return qint64(size.width()) * size.height() * 4; };
    if (GifFrameDecoder::isGif(bytes)) {
        // A GIF is measured by its capped canvas alone; fullSizeLimit plays no part for it.
        const GifFrameDecoder gif(bytes, maxSide);
        const QSize size = gif.isValid() ? gif.canvasSize() : QSize();
        // The canvas and the copy kept for frames that restore what was under them.
        if (decodeCost)
            *decodeCost = size.isValid() ? 2 * cappedBytes(size) : 0;
        return size;
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the header is read here: size, format and orientation.
    QImageReader reader(&buffer);
    const CappedHeader header = cappedHeaderOf(reader, fullSizeLimit);
    // A refused picture gives an invalid size and a cost of 0; the size is oriented, as decode's
    // result is.
    const QSize size = header.fits ? cappedOriented(header.fullSize, header.transformation, maxSide) : QSize();
    if (decodeCost)
        *decodeCost = size.isValid() ? header.fullBytes + cappedBytes(size) : 0;
    return size;
}

QImage CappedImageDecoder::decode(const QByteArray &bytes, int maxSide, qint64 fullSizeLimit)
{
    if (GifFrameDecoder::isGif(bytes)) {
        GifFrameDecoder gif(bytes, maxSide);
        // Only the first frame; orientation is not applied to it.
        return gif.nextFrame();
    }
    // The reader's own limit must let through what ours lets through.
    ImageItem::raiseReaderAllocationLimit();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Orientation is applied to the small picture, not to the full-size one.
    reader.setAutoTransform(false);
    const CappedHeader header = cappedHeaderOf(reader, fullSizeLimit);
    // Checked before read(), so a picture too large at full size is refused without being decoded.
    if (!header.fits)
        return QImage();
    QImage image = reader.read();
    if (image.isNull())
        return image;
    const QSize size = fitted(image.size(), maxSide);
    // Scaled only above maxSide; a picture already small enough keeps its own format.
    if (size != image.size())
        image = scaledInBands(image, size);
    // Oriented last, on the small picture, which then matches the transposed size cappedSize
    // reports.
    return cappedOriented(std::move(image), header.transformation);
}

QImage CappedImageDecoder::scaledInBands(const QImage &source, const QSize &size)
{
    // Alpha is kept only when the source has it; otherwise the result's alpha is set to 255 below.
    const QImage::Format format = source.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    QImage result(size, format);
    // A failed allocation of the result, or a null source, gives a null image.
    if (result.isNull() || source.isNull())
        return QImage();
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    const int width = size.width();
    const int height = size.height();

    // Each result pixel is the mean of the source pixels that fall on it
    // (premultiplied, so that transparent pixels weigh nothing).
    std::vector<int> columnOf(static_cast<size_t>(sourceWidth));
    std::vector<quint32> columnsIn(size_t(width), 0);
    for (int x = 0; x < sourceWidth; ++x) {
        // With 10 source columns and width 4, columns 0-2 go to 0, 3-4 to 1, 5-7 to 2 and 8-9 to
        // 3, so columnsIn is 3, 2, 3, 2.
        columnOf[size_t(x)] = int(qint64(x) * width / sourceWidth);
        ++columnsIn[size_t(columnOf[size_t(x)])];
    }
    // Four running sums per result column (red, green, blue, alpha), 64-bit so that many pixels in
    // one cell cannot overflow.
    std::vector<quint64> sums(size_t(width) * 4, 0);
    quint32 rowsIn = 0;

    // Pictures in other formats are converted a band of rows at a time, so
    // that their full size is never held in 32-bit colour.
    constexpr int BandRows = 64;
    // These two formats are read straight from the source's rows, without band conversion.
    const bool direct
        = source.format() == QImage::Format_ARGB32_Premultiplied || source.format() == QImage::Format_RGB32;
    for (int top = 0; top < sourceHeight; top += BandRows) {
        const int rows = std::min(BandRows, sourceHeight - top);
        QImage band;
        if (!direct) {
            // A view of the source's own rows, converted without a copy first.
            QImage rowsOf(source.constScanLine(top), sourceWidth, rows, source.bytesPerLine(), source.format());
            // Indexed pictures need the colour table on the view, or the conversion has no colours
            // to map.
            rowsOf.setColorTable(source.colorTable());
            band = rowsOf.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        // A failed conversion of any band gives a null image, not a partly filled one.
        if (!direct && band.isNull())
            return QImage();
        for (int row = 0; row < rows; ++row) {
            const int y = top + row;
            const auto *line
                = reinterpret_cast<const QRgb *>(direct ? source.constScanLine(y) : band.constScanLine(row));
            for (int x = 0; x < sourceWidth; ++x) {
                const QRgb pixel = line[x];
                quint64 *sum = &sums[size_t(columnOf[size_t(x)]) * 4];
                sum[0] += qRed(pixel);
                sum[1] += qGreen(pixel);
                sum[2] += qBlue(pixel);
                sum[3] += qAlpha(pixel);
            }
            ++rowsIn;
            // Sums keep building until the next source row maps to another result row. Example: 6
            // source rows and height 2 map rows 0-2 to 0 and 3-5 to 1, so each result row averages
            // three.
            const int target = int(qint64(y) * height / sourceHeight);
            if (y + 1 < sourceHeight && int(qint64(y + 1) * height / sourceHeight) == target)
                continue;
            auto *out = reinterpret_cast<QRgb *>(result.scanLine(target));
            for (int x = 0; x < width; ++x) {
                // Source pixels in the cell; 0 only for a result column that got no source column,
                // as when the result is wider than the source.
                const quint64 count = quint64(columnsIn[size_t(x)]) * rowsIn;
                quint64 *sum = &sums[size_t(x) * 4];
                if (count > 0) {
                    // Rounded to nearest by adding half the count before dividing.
                    const auto mean = [count](quint64 total) { return int((total + count / 2) / count); };
                    out[x] = qRgba(
                        mean(sum[0]), mean(sum[1]), mean(sum[2]), format == QImage::Format_RGB32 ? 255 : mean(sum[3]));
                } else {
                    out[x] = 0;
                }
                // Cleared as each column is written, ready for the next result row, as rowsIn is
                // below.
                std::fill_n(sum, 4, 0);
            }
            rowsIn = 0;
        }
    }
    return result;
}
