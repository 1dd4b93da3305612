// SPDX-License-Identifier: MIT
#include "items/PictureLoad.h"

#include "items/DecodeQueue.h"
#include "items/PictureFile.h"
#include "platform/PixelMemory.h"

#include <utility>

PictureLoad::PictureLoad(QObject *owner)
    : m_link(std::make_shared<WorkerLink<QObject>>(owner))
{
}

PictureLoad::~PictureLoad() = default;

void PictureLoad::drop() { m_link->detach(); }

bool PictureLoad::isDropped() const { return !m_link->isAttached(); }

void PictureLoad::report(
    const std::shared_ptr<WorkerLink<QObject>> &link, const Arrived &arrived, DecodedPicture picture)
{
    // Still on the decoding thread: a large picture moves into memory of its
    // own, which goes back to the system as soon as the picture is let go.
    picture.image = PixelMemory::adopted(std::move(picture.image));
    link->post([arrived, picture = std::move(picture)](QObject *) mutable {
        if (arrived)
            arrived(std::move(picture));
    });
}

std::shared_ptr<PictureLoad> PictureLoad::ofFile(
    QObject *owner, const QString &path, const QString &formatHint, Sized sized, Arrived arrived)
{
    // The reader's allocation limit is process-wide: raised before any
    // worker reads with it.
    ImageItem::raiseReaderAllocationLimit();
    auto load = std::make_shared<PictureLoad>(owner);
    DecodeQueue::instance().read(
        [load, path, formatHint, sized, arrived]() {
            if (load->isDropped())
                return;
            DecodeQueue &queue = DecodeQueue::instance();
            // The reads wait for the file; what follows each of them is done
            // only while the application lasts.
            PictureFile::Head head = PictureFile::readHead(path, ImageItem::HeaderBytes);
            ImageItem::Header header;
            const auto tell = [&]() { header = ImageItem::headerOf(head, path, formatHint); };
            if (!queue.unlessFinished(tell))
                return;
            if (header.readWhole) {
                head = PictureFile::readHead(path, ImageItem::WholeHeaderBytes);
                if (!queue.unlessFinished(tell))
                    return;
            }
            head = PictureFile::Head();
            queue.unlessFinished([&]() {
                load->m_link->post([sized, size = header.size](QObject *) {
                    if (sized)
                        sized(size);
                });
                load->readAndDecode(path, formatHint, header, arrived);
            });
        },
        [load, arrived]() { report(load->m_link, arrived, DecodedPicture::unreadable()); });
    return load;
}

void PictureLoad::readAndDecode(
    const QString &path, const QString &formatHint, const ImageItem::Header &header, const Arrived &arrived)
{
    const std::shared_ptr<WorkerLink<QObject>> link = m_link;
    DecodeQueue::instance().readThenDecode(
        header.cost,
        [link, path, header]() -> DecodeQueue::Bytes {
            if (!link->isAttached())
                return std::nullopt;
            return ImageItem::readPictureBytes(path, header);
        },
        [link, arrived, path, formatHint](const DecodeQueue::Bytes &bytes) {
            if (link->isAttached())
                report(link, arrived,
                    bytes ? ImageItem::decodeBytes(*bytes, path, formatHint) : DecodedPicture::unreadable());
        },
        [link, arrived]() { report(link, arrived, DecodedPicture::unreadable()); });
}

std::shared_ptr<PictureLoad> PictureLoad::ofEncoded(QObject *owner, const QByteArray &encoded, Arrived arrived)
{
    ImageItem::raiseReaderAllocationLimit();
    auto load = std::make_shared<PictureLoad>(owner);
    // The header in memory, like a file's, is read apart from the decodes.
    DecodeQueue::instance().read(
        [load, encoded, arrived]() {
            if (load->isDropped())
                return;
            DecodeQueue::instance().unlessFinished([&]() {
                load->decode(
                    ImageItem::costOfEncoded(encoded), [encoded]() { return ImageItem::decodeEncoded(encoded); },
                    arrived);
            });
        },
        [load, arrived]() { report(load->m_link, arrived, DecodedPicture::unreadable()); });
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
    // Skipped once dropped, whichever way the work ends.
    DecodeQueue::instance().run(
        cost,
        [link, decode = std::move(decode), arrived]() {
            if (link->isAttached())
                report(link, arrived, decode());
        },
        [link, arrived]() { report(link, arrived, DecodedPicture::unreadable()); });
}

std::optional<QByteArray> PictureLoad::readDocument(const QString &path, qint64 maxBytes)
{
    return PictureFile::readWhole(path, maxBytes);
}
