// SPDX-License-Identifier: MIT
#include "items/PictureLoad.h"

#include "items/DecodeQueue.h"
#include "items/ImageItem.h"
#include "platform/RegularFile.h"

#include <QFile>

#include <utility>

PictureLoad::PictureLoad(QObject *owner)
    : m_link(std::make_shared<WorkerLink<QObject>>(owner))
{
}

PictureLoad::~PictureLoad() = default;

void PictureLoad::drop() { m_link->detach(); }

bool PictureLoad::isDropped() const { return !m_link->isAttached(); }

std::shared_ptr<PictureLoad> PictureLoad::ofFile(
    QObject *owner, const QString &path, const QString &formatHint, Sized sized, Arrived arrived)
{
    // The reader's allocation limit is process-wide: raised before any
    // worker reads with it.
    ImageItem::raiseReaderAllocationLimit();
    auto load = std::make_shared<PictureLoad>(owner);
    const auto failed = [load, arrived]() {
        load->m_link->post([arrived](QObject *) {
            if (arrived)
                arrived(DecodedPicture::unreadable());
        });
    };
    DecodeQueue::instance().read(
        [load, path, formatHint, sized, arrived, failed]() {
            if (load->isDropped())
                return;
            const ImageItem::Header header = ImageItem::headerOf(path, formatHint);
            load->m_link->post([sized, size = header.size](QObject *) {
                if (sized)
                    sized(size);
            });
            load->decode(
                header.cost, [path, formatHint]() { return ImageItem::decodePicture(path, formatHint); }, arrived);
        },
        failed);
    return load;
}

std::shared_ptr<PictureLoad> PictureLoad::ofEncoded(QObject *owner, const QByteArray &encoded, Arrived arrived)
{
    ImageItem::raiseReaderAllocationLimit();
    auto load = std::make_shared<PictureLoad>(owner);
    // The header in memory, like a file's, is read apart from the decodes.
    DecodeQueue::instance().read(
        [load, encoded, arrived]() {
            if (!load->isDropped())
                load->decode(
                    ImageItem::costOfEncoded(encoded), [encoded]() { return ImageItem::decodeEncoded(encoded); },
                    arrived);
        },
        [load, arrived]() { load->m_link->post([arrived](QObject *) { arrived(DecodedPicture::unreadable()); }); });
    return load;
}

std::shared_ptr<PictureLoad> PictureLoad::ofDocument(QObject *owner, const QString &path, DocumentRead read)
{
    auto load = std::make_shared<PictureLoad>(owner);
    const auto hand = [load, read](std::optional<QByteArray> bytes) {
        load->m_link->post([read, bytes = std::move(bytes)](QObject *) { read(bytes); });
    };
    DecodeQueue::instance().read(
        [load, path, hand]() {
            if (!load->isDropped())
                hand(readDocument(path, MaxDocumentBytes));
        },
        [hand]() { hand(std::nullopt); });
    return load;
}

void PictureLoad::decode(qint64 cost, std::function<DecodedPicture()> decode, Arrived arrived)
{
    const std::shared_ptr<WorkerLink<QObject>> link = m_link;
    const auto hand = [link, arrived](DecodedPicture picture) {
        link->post([arrived, picture = std::move(picture)](QObject *) mutable {
            if (arrived)
                arrived(std::move(picture));
        });
    };
    // Skipped once dropped, whichever way the work ends.
    DecodeQueue::instance().run(
        cost,
        [link, decode = std::move(decode), hand]() {
            if (link->isAttached())
                hand(decode());
        },
        [hand]() { hand(DecodedPicture::unreadable()); });
}

std::optional<QByteArray> PictureLoad::readDocument(const QString &path, qint64 maxBytes)
{
    QFile file;
    if (!RegularFile::open(file, path) || file.size() > maxBytes)
        return std::nullopt;
    QByteArray bytes = file.read(maxBytes + 1);
    if (bytes.size() > maxBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}
