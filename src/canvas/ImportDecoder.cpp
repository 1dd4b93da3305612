// SPDX-License-Identifier: MIT
#include "canvas/ImportDecoder.h"

#include "items/DecodeQueue.h"
#include "items/FileKind.h"
#include "items/ImageItem.h"
#include "items/PictureDecode.h"

#include <QPromise>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Decodes every candidate of a batch through the decoding budget and hands
// the results over in file order once the last one is done; a decode that
// fails gives failure.
template <typename Result>
QFuture<QList<Result>> decodeBatch(const QStringList &files, std::function<Result(const QString &)> decode,
    std::function<bool(const QString &)> wanted, const Result &failure)
{
    // One Batch is shared by every callback through the shared pointer; results holds one slot per
    // file, and files that are not candidates keep a default-constructed Result.
    struct Batch
    {
        QPromise<QList<Result>> promise;
        std::vector<Result> results;
        std::atomic<int> left { 0 };

        void set(int index, Result result)
        {
            results[size_t(index)] = std::move(result);
            // The decrement is atomic, so callbacks on different threads can each fill their own
            // slot; only the call that brings left to zero hands the list over.
            if (--left == 0)
                finish();
        }
        void finish()
        {
            promise.addResult(QList<Result>(results.begin(), results.end()));
            promise.finish();
        }
    };
    // results is sized before any decode starts, so set never writes past its end.
    auto batch = std::make_shared<Batch>();
    batch->results.resize(size_t(files.size()));
    QFuture<QList<Result>> future = batch->promise.future();
    batch->promise.start();

    QList<int> candidates;
    for (int i = 0; i < files.size(); ++i) {
        if (wanted(files.at(i)))
            candidates.append(i);
    }
    // With no candidates, the future ends at once with default entries only; for example, three
    // SVG files give a list of three empty results.
    if (candidates.isEmpty()) {
        batch->finish();
        return future;
    }
    // left is set before the first decode starts, so a decode that completes at once cannot bring
    // the count to zero early.
    batch->left = int(candidates.size());
    for (int index : std::as_const(candidates)) {
        const QString path = files.at(index);
        // The path is copied into each lambda, so the callbacks do not depend on files; the first
        // callback stores the decoded result, and the second stores failure at the same index.
        std::make_shared<PictureDecode>()->start(
            path, QString(), [batch, index, path, decode]() { batch->set(index, decode(path)); },
            [batch, index, failure]() { batch->set(index, failure); });
    }
    return future;
}

} // namespace

QFuture<QList<DecodedPicture>> ImportDecoder::decodePictures(const QStringList &files)
{
    return decodeBatch<DecodedPicture>(
        files, [](const QString &path) { return ImageItem::decodePicture(path, QString()); },
        [](const QString &path) { return FileKind::of(path) == FileKind::Image; }, DecodedPicture::unreadable());
}

QFuture<QList<DecodedPicture>> ImportDecoder::decodeEncoded(const QByteArray &bytes)
{
    ImageItem::raiseReaderAllocationLimit();
    auto promise = std::make_shared<QPromise<QList<DecodedPicture>>>();
    QFuture<QList<DecodedPicture>> future = promise->future();
    promise->start();
    // hand ends the future with a one-entry list; failed sends both a failed header read and a
    // failed decode run to an unreadable entry.
    const auto hand = [promise](DecodedPicture decoded) {
        promise->addResult(QList<DecodedPicture> { std::move(decoded) });
        promise->finish();
    };
    const auto failed = [hand]() { hand(DecodedPicture::unreadable()); };
    // The header in memory, like a file's, is read apart from the decodes.
    DecodeQueue::instance().read(
        [bytes, hand, failed]() {
            // Once the read step has run, the decode waits for its turn in the budget, at a cost
            // derived from the byte count.
            DecodeQueue::instance().run(
                DecodeQueue::costOfBytes(bytes), [bytes, hand]() { hand(ImageItem::decodeEncoded(bytes)); }, failed);
        },
        failed);
    return future;
}

QList<QImage> ImportDecoder::decodeStills(const QStringList &files)
{
    QFuture<QList<QImage>> future = decodeBatch<QImage>(
        files, [](const QString &path) { return ImageItem::decodeStill(path, QString()); },
        [](const QString &path) { return FileKind::of(path) == FileKind::Image; }, QImage());
    // result() blocks the calling thread until the last candidate's callback has finished the
    // batch.
    return future.result();
}
