// SPDX-License-Identifier: MIT
#include "items/PictureRecipe.h"

#include "items/PictureFile.h"
#include "items/PictureReader.h"
#include "items/ReadLane.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

bool PictureRecipe::Source::isUnchanged() const
{
    // Marked as a file-system call, so a stat that hangs on a share that stopped answering lets
    // the lane leave this read behind.
    ReadLane::Call call(path);
    const QFileInfo file(path);
    return file.isFile() && file.size() == size && file.lastModified().toMSecsSinceEpoch() == modifiedMs;
}

QString PictureRecipe::keepCopy(const Source &source, const QString &copy)
{
    if (!source.isKnown() || !source.isUnchanged())
        return QString();
    const std::optional<QByteArray> bytes = PictureFile::readWhole(source.path, source.size);
    if (!bytes || bytes->size() != source.size)
        return QString();
    const QString hash = QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex());
    // An empty hash means the bytes were never read whole before, so any content of the right size
    // is accepted.
    if (!source.hash.isEmpty() && hash != source.hash)
        return QString();
    ReadLane::Call call(copy);
    QSaveFile file(copy);
    // QSaveFile replaces copy only on commit, so a failed write leaves no partial copy behind.
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit())
        return QString();
    return hash;
}

PictureRecipe PictureRecipe::mirrored(bool horizontal, bool vertical) const
{
    PictureRecipe recipe = *this;
    // Inequality acts as XOR: flipping an axis already flipped cancels it (true, true gives
    // false).
    recipe.mirrorHorizontal = mirrorHorizontal != horizontal;
    recipe.mirrorVertical = mirrorVertical != vertical;
    return recipe;
}

void PictureRecipe::finish(DecodedPicture &picture) const
{
    if (picture.image.isNull())
        return;
    if (mirrorHorizontal || mirrorVertical) {
        picture.image.mirror(mirrorHorizontal, mirrorVertical);
        // Existing reduced copies show the unmirrored pixels, so they are dropped and remade
        // below.
        picture.reduced.clear();
    }
    if (picture.reduced.empty())
        picture.reduced = PictureReader::reducedCopies(picture.image);
}

DecodedPicture PictureRecipe::make() const
{
    DecodedPicture picture = DecodedPicture::unreadable();
    for (const QString &file : files) {
        picture = PictureReader::decodePicture(file, formatHint);
        if (!picture.image.isNull())
            break;
    }
    // Pasted bytes are the fallback only once every listed file has failed to decode.
    if (picture.image.isNull() && !encoded.isEmpty())
        picture = PictureReader::decodeEncoded(encoded);
    finish(picture);
    return picture;
}
