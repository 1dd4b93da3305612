// SPDX-License-Identifier: MIT
#include "items/NoteResources.h"

#include "items/CappedImageDecoder.h"
#include "items/DecodeQueue.h"
#include "items/ImageItem.h"
#include "items/MemoryBudget.h"

#include <QCoreApplication>
#include <QDebug>
#include <QTextDocument>
#include <QThread>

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
    , m_link(std::make_shared<WorkerLink<NoteResources>>(this))
{
}

NoteResources::~NoteResources()
{
    m_link->detach();
    // Pictures still on their way were reserved too; decodes that have not
    // begun are skipped.
    pictureBudget().release(m_reserved);
}

void NoteResources::seed(const QHash<QByteArray, QPixmap> &pictures)
{
    for (auto it = pictures.constBegin(); it != pictures.constEnd(); ++it) {
        if (!it.value().isNull())
            m_pictures.insert(it.key(), it.value());
    }
}

void NoteResources::takeReserved(NoteResources &from)
{
    m_reserved += from.m_reserved;
    from.m_reserved = 0;
}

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
    const QPixmap picture = pictureOf(name);
    // Away from the GUI thread the reader takes pictures as images only (a
    // document is read there to be measured).
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return QVariant(picture.toImage());
    return QVariant(picture);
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
    qint64 cost = 0;
    const QSize size = CappedImageDecoder::cappedSize(payload, ImageItem::MaxSide, FullSizeLimitBytes, &cost);
    if (!size.isValid()) {
        qWarning() << "NoteItem: an embedded picture that cannot be read, or would pass the size limits, is left out";
        return picture;
    }
    const qint64 bytes = qint64(size.width()) * size.height() * 4;
    if (!pictureBudget().tryReserve(bytes)) {
        qWarning() << "NoteItem: the pictures of the notes have used up their memory; one more is left out";
        return picture;
    }
    m_reserved += bytes;
    if (!m_askingForImages)
        m_pendingBackgrounds.insert(key);
    startDecode(name, payload, bytes, cost);
    return picture;
}

void NoteResources::startDecode(const QUrl &name, const QByteArray &payload, qint64 bytes, qint64 cost)
{
    ++m_pending;
    // The reader's allocation limit is process-wide: raised before any
    // worker reads with it.
    ImageItem::raiseReaderAllocationLimit();
    const std::shared_ptr<WorkerLink<NoteResources>> link = m_link;
    const auto hand = [link, name, bytes](QImage image) {
        link->post(
            [name, bytes, image = std::move(image)](NoteResources *owner) { owner->deliver(name, bytes, image); });
    };
    // A decode that fails hands over no picture: its share is given back.
    DecodeQueue::instance().run(
        cost,
        [link, hand, payload]() {
            if (link->isAttached())
                hand(CappedImageDecoder::decode(payload, ImageItem::MaxSide, FullSizeLimitBytes));
        },
        [hand]() { hand(QImage()); });
}

void NoteResources::deliver(const QUrl &name, qint64 bytes, const QImage &image)
{
    --m_pending;
    const QByteArray key = name.toEncoded();
    const bool background = m_pendingBackgrounds.remove(key);
    if (image.isNull()) {
        // The header promised a picture that the rest of the bytes do not hold.
        pictureBudget().release(bytes);
        m_reserved -= bytes;
    } else {
        const QPixmap picture = QPixmap::fromImage(image);
        m_pictures.insert(key, picture);
        m_backgroundArrived = m_backgroundArrived || background;
        Q_EMIT pictureArrived(name, picture);
    }
    if (background && m_pendingBackgrounds.isEmpty() && m_backgroundArrived) {
        m_backgroundArrived = false;
        Q_EMIT backgroundsArrived();
    }
}
