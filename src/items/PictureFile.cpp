// SPDX-License-Identifier: MIT
#include "items/PictureFile.h"

#include "items/ReadLane.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <memory>

namespace {

// What one read asks of the file at most: a file that answers slowly is
// read as it answers, and memory grows with what came, not with what was
// allowed.
constexpr qint64 ChunkBytes = qint64(1) << 20;

// A Photoshop document's colour data is a palette at most (768 bytes);
// anything much larger is no document this program reads.
constexpr quint32 MaxColourDataBytes = 64 * 1024;

QMutex &openerMutex()
{
    static QMutex mutex;
    return mutex;
}

std::shared_ptr<const PictureFile::Opener> &installedOpener()
{
    static std::shared_ptr<const PictureFile::Opener> opener;
    return opener;
}

// Up to maxBytes from where the file stands; nothing on a read error.
std::optional<QByteArray> readFrom(QFile &file, qint64 maxBytes)
{
    QByteArray bytes;
    const qint64 size = file.size();
    if (size > 0)
        bytes.reserve(qsizetype(std::min(size - file.pos(), maxBytes)));
    while (bytes.size() < maxBytes) {
        const qint64 chunk = std::min(ChunkBytes, maxBytes - bytes.size());
        const qsizetype before = bytes.size();
        bytes.resize(before + qsizetype(chunk));
        qint64 read = 0;
        {
            ReadLane::Call call(file.fileName());
            read = file.read(bytes.data() + before, chunk);
        }
        if (read < 0)
            return std::nullopt;
        bytes.resize(before + qsizetype(read));
        if (read == 0)
            break;
    }
    return bytes;
}

// A few bytes, or a seek, as one call to the file system each.
QByteArray readSome(QFile &file, qint64 count)
{
    ReadLane::Call call(file.fileName());
    return file.read(count);
}

bool seekTo(QFile &file, qint64 at)
{
    ReadLane::Call call(file.fileName());
    return file.seek(at);
}

bool readLength(QFile &file, quint32 *length)
{
    uchar field[4];
    const QByteArray read = readSome(file, 4);
    if (read.size() != 4)
        return false;
    std::copy(read.cbegin(), read.cend(), field);
    *length = qFromBigEndian<quint32>(field);
    return true;
}

QByteArray lengthField(quint32 length)
{
    QByteArray field(4, '\0');
    qToBigEndian<quint32>(length, field.data());
    return field;
}

} // namespace

void PictureFile::setOpener(Opener opener)
{
    QMutexLocker lock(&openerMutex());
    installedOpener() = opener ? std::make_shared<const Opener>(std::move(opener)) : nullptr;
}

bool PictureFile::open(QFile &file, const QString &path)
{
    std::shared_ptr<const Opener> opener;
    {
        QMutexLocker lock(&openerMutex());
        opener = installedOpener();
    }
    if (path.isEmpty())
        return false;
    ReadLane::Call call(path);
    return opener ? (*opener)(file, path) : RegularFile::open(file, path);
}

PictureFile::Head PictureFile::readHead(const QString &path, qint64 maxBytes)
{
    Head head;
    QFile file;
    if (!open(file, path))
        return head;
    head.opened = true;
    {
        ReadLane::Call call(path);
        head.size = std::max<qint64>(file.size(), 0);
    }
    head.bytes = readFrom(file, maxBytes).value_or(QByteArray());
    head.whole = head.bytes.size() < maxBytes || (head.size > 0 && head.bytes.size() >= head.size);
    return head;
}

std::optional<QByteArray> PictureFile::readAtMost(const QString &path, qint64 maxBytes)
{
    QFile file;
    if (!open(file, path))
        return std::nullopt;
    return readFrom(file, maxBytes);
}

std::optional<QByteArray> PictureFile::readWhole(const QString &path, qint64 maxBytes)
{
    QFile file;
    if (!open(file, path) || file.size() > maxBytes)
        return std::nullopt;
    std::optional<QByteArray> bytes = readFrom(file, maxBytes + 1);
    if (bytes && bytes->size() > maxBytes)
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> PictureFile::readPsdPicture(const QString &path, qint64 maxPictureBytes)
{
    QFile file;
    if (!open(file, path))
        return std::nullopt;
    // The header (26 bytes), then three sections, each after its 4-byte
    // length: colour data, resources, layers. The merged picture follows.
    QByteArray document = readSome(file, 26);
    if (document.size() != 26 || !document.startsWith("8BPS"))
        return std::nullopt;
    quint32 colourBytes = 0;
    if (!readLength(file, &colourBytes) || colourBytes > MaxColourDataBytes)
        return std::nullopt;
    const QByteArray colours = readSome(file, colourBytes);
    if (colours.size() != qsizetype(colourBytes))
        return std::nullopt;
    quint32 resourceBytes = 0;
    quint32 layerBytes = 0;
    if (!readLength(file, &resourceBytes) || !seekTo(file, file.pos() + resourceBytes) || !readLength(file, &layerBytes)
        || !seekTo(file, file.pos() + layerBytes))
        return std::nullopt;
    const std::optional<QByteArray> picture = readFrom(file, maxPictureBytes);
    if (!picture)
        return std::nullopt;
    document += lengthField(colourBytes);
    document += colours;
    document += lengthField(0);
    document += lengthField(0);
    document += *picture;
    return document;
}
