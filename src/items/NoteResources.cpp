// SPDX-License-Identifier: MIT
#include "items/NoteResources.h"

#include "items/CappedImageDecoder.h"
#include "items/ImageItem.h"
#include "items/MemoryBudget.h"

#include <QDebug>
#include <QTextDocument>

namespace {

// The bytes of a "data:" address, percent-decoded and, when so marked,
// base64-decoded; false for any other address.
bool noteDataPayload(const QUrl &address, QByteArray *payload)
{
    if (address.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) != 0)
        return false;
    const QByteArray path = address.path(QUrl::FullyEncoded).toLatin1();
    const qsizetype comma = path.indexOf(',');
    if (comma < 0)
        return false;
    *payload = QByteArray::fromPercentEncoding(path.mid(comma + 1));
    if (path.left(comma).trimmed().toLower().endsWith(";base64"))
        *payload = QByteArray::fromBase64(*payload);
    return true;
}

} // namespace

NoteResources::NoteResources(QObject *parent)
    : QObject(parent)
{
}

NoteResources::~NoteResources() { pictureBudget().release(m_reserved); }

MemoryBudget &NoteResources::pictureBudget()
{
    static MemoryBudget budget(PictureBudgetBytes);
    return budget;
}

QVariant NoteResources::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource) {
        qWarning() << "NoteItem: not loading an outside resource:" << name.toString().left(200);
        return QVariant(QByteArray());
    }
    return QVariant(pictureOf(name));
}

QPixmap NoteResources::pictureOf(const QUrl &name)
{
    const QByteArray key = name.toEncoded();
    const auto found = m_pictures.constFind(key);
    if (found != m_pictures.constEnd())
        return *found;
    QPixmap &picture = m_pictures[key];

    QByteArray payload;
    if (!noteDataPayload(name, &payload)) {
        qWarning() << "NoteItem: not loading an outside resource:" << name.toString().left(200);
        return picture;
    }
    const QSize size = CappedImageDecoder::cappedSize(payload, ImageItem::MaxSide, FullSizeLimitBytes);
    if (!size.isValid()) {
        qWarning() << "NoteItem: an embedded picture that cannot be read, or would pass the size limits, is left out";
        return picture;
    }
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    if (!pictureBudget().tryReserve(bytes)) {
        qWarning() << "NoteItem: the pictures of the notes have used up their memory; one more is left out";
        return picture;
    }
    const QImage image = CappedImageDecoder::decode(payload, ImageItem::MaxSide, FullSizeLimitBytes);
    if (image.isNull()) {
        pictureBudget().release(bytes);
        return picture;
    }
    picture = QPixmap::fromImage(image);
    m_reserved += bytes;
    return picture;
}
