// SPDX-License-Identifier: MIT
#include "items/PictureReader.h"

#include "items/FileKind.h"
#include "items/HeldPicture.h"
#include "items/PSDLoader.h"
#include "items/ReadLane.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

#include <algorithm>
#include <climits>

namespace {

QSize fitToCap(const QSize &size)
{
    if (!size.isValid() || (size.width() <= PictureReader::MaxSide && size.height() <= PictureReader::MaxSide))
        return QSize();
    return size.scaled(PictureReader::MaxSide, PictureReader::MaxSide, Qt::KeepAspectRatio);
}

constexpr qint64 BytesPerPixel = 4;

// What the reader holds while it decodes a picture of this claimed size
// into one of at most PictureReader::MaxSide a side: readers that scale while
// decoding keep a few scaled rows and a picture up to twice the target's
// sides; the others decode at full size and scale afterwards.
qint64 readerCost(QImageReader &reader, const QSize &size, bool capped)
{
    if (!size.isValid() || size.isEmpty())
        return qint64(PictureReader::MaxSide) * PictureReader::MaxSide * BytesPerPixel;
    const qint64 full = qint64(size.width()) * size.height() * BytesPerPixel;
    if (!capped || (size.width() <= PictureReader::MaxSide && size.height() <= PictureReader::MaxSide))
        return full;
    const QSize target = size.scaled(PictureReader::MaxSide, PictureReader::MaxSide, Qt::KeepAspectRatio);
    const qint64 scaled = qint64(target.width()) * target.height() * BytesPerPixel;
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        return 5 * scaled;
    return full + scaled;
}

// A Photoshop document's header (its first 26 bytes): the merged picture's
// size, and what decoding costs: its channels at full size, and the merged
// picture made of them. Nothing for another file.
struct PsdHeader
{
    QSize size;
    qint64 cost = 1;
    // The merged picture's channels, uncompressed.
    qint64 pictureBytes = 0;
};
PsdHeader psdHeader(const QByteArray &header)
{
    PsdHeader result;
    if (header.size() < 26 || !header.startsWith("8BPS"))
        return result;
    const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
    const qint64 channels = qFromBigEndian<quint16>(bytes + 12);
    const quint32 height = qFromBigEndian<quint32>(bytes + 14);
    const quint32 width = qFromBigEndian<quint32>(bytes + 18);
    const qint64 depth = qFromBigEndian<quint16>(bytes + 22);
    // Bounded by the header's own fields (16 + 32 + 32 + 16 bits): no overflow.
    result.pictureBytes = qint64(width) * height * channels * std::max<qint64>(depth, 8) / 8;
    result.cost
        = std::max<qint64>(1, qint64(width) * height * (channels * std::max<qint64>(depth, 8) / 8 + BytesPerPixel));
    if (width != 0 && height != 0 && width <= quint32(INT_MAX) && height <= quint32(INT_MAX))
        result.size = QSize(int(width), int(height));
    return result;
}

} // namespace

QSize PictureReader::cappedSize(const QSize &size) { return fitToCap(size); }

void PictureReader::raiseReaderAllocationLimit()
{
    if (QImageReader::allocationLimit() < ReaderAllocationLimitMB)
        QImageReader::setAllocationLimit(ReaderAllocationLimitMB);
}

QImage PictureReader::readStill(const QByteArray &bytes, const QString &format)
{
    // Decoded from memory: Qt's image readers share a lock that a read from
    // a file that stopped answering would hold, for every picture of the
    // process; and a decode thread never waits for a file.
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format.toUtf8());
    reader.setAutoTransform(true);
    // Scaling while decoding keeps the full-size picture out of memory.
    const QSize scaled = fitToCap(reader.size());
    if (scaled.isValid())
        reader.setScaledSize(scaled);
    return reader.read();
}

bool PictureReader::isGifWord(const QString &path, const QString &word)
{
    return word == QLatin1String("gif")
        || (word.isEmpty() && path.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive));
}

QImage PictureReader::decodeStill(const QString &path, const QString &formatHint)
{
    const Header header = headerOf(path, formatHint);
    if (isGifWord(path, header.format) || header.format == QLatin1String("psd"))
        return QImage();
    const QByteArray bytes = readPictureBytes(path, header).value_or(QByteArray());
    QImage image = readStill(bytes, header.format);
    if (image.isNull() && !header.format.isEmpty())
        image = readStill(bytes, QString());
    return image;
}

DecodedPicture PictureReader::decodePicture(const QString &path, const QString &formatHint)
{
    const Header header = headerOf(path, formatHint);
    const QByteArray bytes = readPictureBytes(path, header).value_or(QByteArray());
    const FileStamp stamp = stampOf(path);
    DecodedPicture picture = decodeBytes(bytes, path, formatHint);
    noteFile(picture, stamp, bytes, header);
    return picture;
}

PictureReader::FileStamp PictureReader::stampOf(const QString &path)
{
    FileStamp stamp;
    ReadLane::Call call(path);
    const QFileInfo file(path);
    if (!file.isFile())
        return stamp;
    stamp.size = file.size();
    stamp.modifiedMs = file.lastModified().toMSecsSinceEpoch();
    return stamp;
}

void PictureReader::noteFile(
    DecodedPicture &picture, const FileStamp &stamp, const QByteArray &bytes, const Header &header)
{
    if (picture.image.isNull() || stamp.size < 0)
        return;
    picture.fileSize = stamp.size;
    picture.fileModifiedMs = stamp.modifiedMs;
    // A Photoshop document is read in parts: only its size and time tell it.
    if (header.format != QLatin1String("psd") && bytes.size() == stamp.size)
        picture.fileHash = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

std::optional<QByteArray> PictureReader::readPictureBytes(const QString &path, const Header &header)
{
    // A file no reader knows is not read further than its header.
    if (header.readBytes <= 0)
        return QByteArray();
    if (header.format == QLatin1String("psd"))
        return PictureFile::readPsdPicture(path, header.readBytes);
    return PictureFile::readAtMost(path, header.readBytes);
}

DecodedPicture PictureReader::decodeBytes(const QByteArray &bytes, const QString &path, const QString &formatHint)
{
    DecodedPicture decoded = DecodedPicture::unreadable();
    const QString word = FileKind::formatWord(path, formatHint, bytes);
    decoded.format = word;
    if (isGifWord(path, word)) {
        // Played by the item, from these bytes.
        decoded.animation = bytes;
        return decoded;
    }
    QImage image = readStill(bytes, word);
    // A suffix that lies about the content (a PNG named .jpg): read by content.
    if (image.isNull() && !word.isEmpty())
        image = readStill(bytes, QString());
    if (image.isNull() && word == QLatin1String("psd")) {
        image = PSDLoader::load(bytes);
        const QSize scaled = fitToCap(image.size());
        if (scaled.isValid())
            image = image.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (image.isNull())
        return decoded;
    // The form a pixmap keeps it in, so that the GUI thread only wraps it.
    image.convertTo(HeldPicture::reducedFormat(image));
    decoded.reduced = reducedCopies(image);
    decoded.image = std::move(image);
    return decoded;
}

QSize PictureReader::pictureSizeOf(const QString &path, const QString &formatHint)
{
    return headerOf(path, formatHint).size;
}

PictureReader::Header PictureReader::headerOf(const QString &path, const QString &formatHint)
{
    // One open, through the regular-file check, for everything the header
    // tells; a second only for a small file whose header tells its size
    // further on.
    Header header = headerOf(PictureFile::readHead(path, HeaderBytes), path, formatHint);
    if (header.readWhole)
        header = headerOf(PictureFile::readHead(path, WholeHeaderBytes), path, formatHint);
    return header;
}

PictureReader::Header PictureReader::headerOf(
    const PictureFile::Head &head, const QString &path, const QString &formatHint)
{
    // The header's bytes were read already; the readers work on them in
    // memory (see readStill).
    Header header;
    if (!head.opened)
        return header;
    const QString word = FileKind::formatWord(path, formatHint, head.bytes);
    header.format = word;
    QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone;
    QSize size;
    qint64 cost = 0;
    int bits = 0;
    bool readable = false;
    const auto readAs = [&](const QString &format) {
        QBuffer file;
        file.setData(head.bytes);
        file.open(QIODevice::ReadOnly);
        QImageReader reader(&file, format.toUtf8());
        readable = reader.canRead() || readable;
        const QSize claimed = reader.size();
        if (cost == 0 || claimed.isValid())
            cost = readerCost(reader, claimed, true);
        if (claimed.isValid()) {
            size = claimed;
            turn = reader.transformation();
            const QImage::Format pixels = reader.imageFormat();
            bits = pixels == QImage::Format_Invalid ? 0 : QImage::toPixelFormat(pixels).bitsPerPixel();
        }
    };
    readAs(word);
    // A suffix that lies about the content is read by content, as loadImage does.
    if (!size.isValid() && !word.isEmpty())
        readAs(QString());
    // A header that tells its size only further on (a TIFF's directory at
    // its end, say) is read whole while that stays small.
    header.readWhole = !size.isValid() && !head.whole && head.size > 0 && head.size <= WholeHeaderBytes;
    // What the decode reads: what the picture the header names can need,
    // never the whole of a file far larger than that picture.
    qint64 needed = 0;
    const PsdHeader psd = word == QLatin1String("psd") ? psdHeader(head.bytes.left(26)) : PsdHeader();
    if (isGifWord(path, word)) {
        needed = MaxAnimationBytes;
    } else if (psd.size.isValid()) {
        cost = psd.cost;
        if (!size.isValid())
            size = psd.size;
        needed = 2 * psd.pictureBytes + MetadataBytes;
    } else if (readable) {
        needed = size.isValid()
            ? 2 * qint64(size.width()) * size.height() * std::max<qint64>(BytesPerPixel, bits / 8) + MetadataBytes
            : UnsizedPictureBytes;
    }
    if (head.size > 0)
        needed = std::min(needed, head.size);
    header.readBytes = needed;
    header.cost = std::max<qint64>(1, cost + needed);
    if (!size.isValid() || size.isEmpty())
        return header;
    const QSize capped = fitToCap(size);
    if (capped.isValid())
        size = capped;
    // Stills are turned upright; animations play as stored.
    if (!isGifWord(path, word) && (turn & QImageIOHandler::TransformationRotate90))
        size.transpose();
    header.size = size;
    return header;
}

qint64 PictureReader::costOfEncoded(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The picture at full size, and its reduced copies beside it.
    return std::max<qint64>(1, readerCost(reader, reader.size(), false) * 4 / 3);
}

QSize PictureReader::encodedSizeOf(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

std::map<int, QImage> PictureReader::reducedCopies(QImage picture)
{
    std::map<int, QImage> copies;
    if (picture.isNull())
        return copies;
    const int w = picture.width();
    const int h = picture.height();
    picture.convertTo(HeldPicture::reducedFormat(picture));
    // The same levels drawPicture asks for: while a halving keeps a pixel.
    for (int level = 1; (w >> level) >= 1 && (h >> level) >= 1; ++level) {
        picture = HeldPicture::halved(picture);
        if (level >= FirstKeptLevel)
            copies.emplace(level, picture);
    }
    return copies;
}

DecodedPicture PictureReader::decodeEncoded(const QByteArray &bytes)
{
    DecodedPicture decoded = DecodedPicture::unreadable();
    decoded.image = QImage::fromData(bytes);
    return decoded;
}
