// SPDX-License-Identifier: MIT
#include "items/PictureLoad.h"

#include "items/DecodeQueue.h"
#include "items/PictureFile.h"
#include "items/ReadLane.h"
#include "platform/PixelMemory.h"

#include <QSaveFile>

#include <memory>
#include <utility>

namespace {

// Writes through QSaveFile, so the file at path is replaced only when every byte was written and
// the commit succeeded; any failing step gives false and leaves path as it was.
bool writeAside(const QString &path, const QByteArray &bytes)
{
    ReadLane::Call call(path);
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

// Every report and every dropped check goes through this one link, so detaching it in drop reaches
// all the work this load has queued.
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
    // Mutable so that the captured picture is moved into arrived, not copied a second time.
    link->post([arrived, picture = std::move(picture)](QObject *) mutable {
        if (arrived)
            arrived(std::move(picture));
    });
}

std::shared_ptr<PictureLoad> PictureLoad::ofFile(
    QObject *owner, const QString &path, const QString &formatHint, Sized sized, Arrived arrived, const QString &keepAs)
{
    // The reader's allocation limit is process-wide: raised before any
    // worker reads with it.
    PictureReader::raiseReaderAllocationLimit();
    // The queued lambdas hold the load, so it stays alive while the queue holds them, even after
    // the owner lets its pointer go.
    auto load = std::make_shared<PictureLoad>(owner);
    DecodeQueue::instance().read(
        [load, path, formatHint, sized, arrived, keepAs]() {
            if (load->isDropped())
                return;
            DecodeQueue &queue = DecodeQueue::instance();
            // The reads wait for the file; what follows each of them is done
            // only while the application lasts.
            PictureFile::Head head = PictureFile::readHead(path, PictureReader::HeaderBytes);
            PictureReader::Header header;
            const auto tell = [&]() { header = PictureReader::headerOf(head, path, formatHint); };
            if (!queue.unlessFinished(tell))
                return;
            // The first HeaderBytes did not tell enough: the header is read again, up to
            // WholeHeaderBytes.
            if (header.readWhole) {
                head = PictureFile::readHead(path, PictureReader::WholeHeaderBytes);
                if (!queue.unlessFinished(tell))
                    return;
            }
            // Lets the header's bytes go before the picture's own bytes are read.
            head = PictureFile::Head();
            queue.unlessFinished([&]() {
                // Posted before the decode is even queued, so the owner gets sized ahead of
                // arrived.
                load->m_link->post([sized, size = header.size](QObject *) {
                    if (sized)
                        sized(size);
                });
                load->readAndDecode(path, formatHint, header, arrived, keepAs);
            });
        },
        [load, arrived]() { report(load->m_link, arrived, DecodedPicture::unreadable()); }, {}, path);
    return load;
}

void PictureLoad::readAndDecode(const QString &path, const QString &formatHint, const PictureReader::Header &header,
    const Arrived &arrived, const QString &keepAs)
{
    // The lambdas capture the link, not this, so they never keep the PictureLoad itself alive.
    const std::shared_ptr<WorkerLink<QObject>> link = m_link;
    // Set by the read, looked at by the decode that follows it.
    struct Read
    {
        PictureReader::FileStamp stamp;
        std::shared_ptr<const KeptFile> kept;
    };
    // Shared by the read and the decode step: the read fills it on its read thread, and the decode
    // looks at it only once the read has returned.
    auto read = std::make_shared<Read>();
    DecodeQueue::instance().readThenDecode(
        header.cost,
        [link, path, header, read, keepAs]() -> DecodeQueue::Bytes {
            if (!link->isAttached())
                return std::nullopt;
            DecodeQueue::Bytes bytes = PictureReader::readPictureBytes(path, header);
            // What the file is, told on the read thread: a decode never
            // waits for a file.
            read->stamp = PictureReader::stampOf(path);
            // A copy is written only when the bytes read are exactly as many as the stamp says the
            // file holds, and not for a psd; a failed write leaves kept null and the load goes on.
            if (bytes && !keepAs.isEmpty() && bytes->size() == read->stamp.size && header.format != QLatin1String("psd")
                && writeAside(keepAs, *bytes))
                read->kept = std::make_shared<const KeptFile>(keepAs);
            return bytes;
        },
        [link, arrived, path, formatHint, header, read](const DecodeQueue::Bytes &bytes) {
            if (!link->isAttached())
                return;
            // The read found nothing to decode (it cannot be opened or read), so the owner gets an
            // unreadable picture instead of nothing at all.
            if (!bytes) {
                report(link, arrived, DecodedPicture::unreadable());
                return;
            }
            DecodedPicture picture = PictureReader::decodeBytes(*bytes, path, formatHint);
            PictureReader::noteFile(picture, read->stamp, *bytes, header);
            // A copy is handed on only with a picture that decoded; otherwise it is dropped along
            // with read.
            if (!picture.image.isNull())
                picture.kept = read->kept;
            report(link, arrived, std::move(picture));
        },
        [link, arrived]() { report(link, arrived, DecodedPicture::unreadable()); }, path);
}

std::shared_ptr<PictureLoad> PictureLoad::ofEncoded(QObject *owner, const QByteArray &encoded, Arrived arrived)
{
    PictureReader::raiseReaderAllocationLimit();
    auto load = std::make_shared<PictureLoad>(owner);
    // The header in memory, like a file's, is read apart from the decodes.
    DecodeQueue::instance().readInMemory(
        [load, encoded, arrived]() {
            if (load->isDropped())
                return;
            // The cost is worked out here, on the in-memory read, and the decode is then queued at
            // that cost like a file's.
            DecodeQueue::instance().unlessFinished([&]() {
                load->decode(
                    PictureReader::costOfEncoded(encoded),
                    [encoded]() { return PictureReader::decodeEncoded(encoded); }, arrived);
            });
        },
        [load, arrived]() { report(load->m_link, arrived, DecodedPicture::unreadable()); });
    return load;
}

std::shared_ptr<PictureLoad> PictureLoad::ofDocument(QObject *owner, const QString &path, DocumentRead read)
{
    auto load = std::make_shared<PictureLoad>(owner);
    // Success and failure both report through hand, so read always gets called on the owner's
    // thread, with nullopt on failure.
    const auto hand = [load, read](std::optional<QByteArray> bytes) {
        load->m_link->post([read, bytes = std::move(bytes)](QObject *) { read(bytes); });
    };
    DecodeQueue::instance().read(
        [load, path, hand]() {
            // A load dropped before its turn reads nothing and posts nothing.
            if (!load->isDropped())
                hand(readDocument(path, MaxDocumentBytes));
        },
        [hand]() { hand(std::nullopt); }, {}, path);
    return load;
}

void PictureLoad::decode(qint64 cost, std::function<DecodedPicture()> decode, Arrived arrived)
{
    const std::shared_ptr<WorkerLink<QObject>> link = m_link;
    // Skipped once dropped, whichever way the work ends.
    DecodeQueue::instance().run(
        cost,
        [link, decode = std::move(decode), arrived]() {
            // Checked again at run time: a load dropped while it waited for its share is skipped
            // without decoding.
            if (link->isAttached())
                report(link, arrived, decode());
        },
        [link, arrived]() { report(link, arrived, DecodedPicture::unreadable()); });
}

std::optional<QByteArray> PictureLoad::readDocument(const QString &path, qint64 maxBytes)
{
    // readWhole refuses files larger than maxBytes, so a 64 MiB limit (MaxDocumentBytes, 64 << 20)
    // gives nothing for a file one byte longer.
    return PictureFile::readWhole(path, maxBytes);
}
