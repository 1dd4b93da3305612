// SPDX-License-Identifier: MIT
#include "canvas/ImportDecoder.h"

#include "items/DecodeQueue.h"
#include "items/FileKind.h"
#include "items/ImageItem.h"

#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Decodes every candidate of a batch through the decoding budget and hands
// the results over in file order once the last one is done.
template <typename Result>
QFuture<QList<Result>> decodeBatch(const QStringList &files, std::function<Result(const QString &)> decode,
    std::function<bool(const QString &)> wanted)
{
    // The reader's allocation limit is process-wide: raise it before any
    // worker reads with it.
    ImageItem::raiseReaderAllocationLimit();

    struct Batch
    {
        QPromise<QList<Result>> promise;
        std::vector<Result> results;
        std::atomic<int> left { 0 };
    };
    auto batch = std::make_shared<Batch>();
    batch->results.resize(size_t(files.size()));
    QFuture<QList<Result>> future = batch->promise.future();
    batch->promise.start();

    QList<int> candidates;
    for (int i = 0; i < files.size(); ++i) {
        if (wanted(files.at(i)))
            candidates.append(i);
    }
    auto finish = [](Batch &done) {
        done.promise.addResult(QList<Result>(done.results.begin(), done.results.end()));
        done.promise.finish();
    };
    if (candidates.isEmpty()) {
        finish(*batch);
        return future;
    }
    batch->left = int(candidates.size());
    for (int index : std::as_const(candidates)) {
        const QString path = files.at(index);
        // The header is read on the pool too: the caller's thread touches no file.
        QThreadPool::globalInstance()->start([batch, index, path, decode, finish]() {
            const qint64 cost = DecodeQueue::costOf(path, QString());
            DecodeQueue::instance().run(cost, [batch, index, path, decode, finish]() {
                batch->results[size_t(index)] = decode(path);
                if (--batch->left == 0)
                    finish(*batch);
            });
        });
    }
    return future;
}

} // namespace

QFuture<QList<DecodedPicture>> ImportDecoder::decodePictures(const QStringList &files)
{
    return decodeBatch<DecodedPicture>(
        files, [](const QString &path) { return ImageItem::decodePicture(path, QString()); },
        [](const QString &path) { return FileKind::of(path) == FileKind::Image; });
}

QFuture<QList<DecodedPicture>> ImportDecoder::decodeEncoded(const QByteArray &bytes)
{
    ImageItem::raiseReaderAllocationLimit();
    auto promise = std::make_shared<QPromise<QList<DecodedPicture>>>();
    QFuture<QList<DecodedPicture>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, bytes]() {
        DecodeQueue::instance().run(DecodeQueue::costOfBytes(bytes), [promise, bytes]() {
            DecodedPicture decoded;
            decoded.read = true;
            decoded.image = QImage::fromData(bytes);
            promise->addResult(QList<DecodedPicture> { decoded });
            promise->finish();
        });
    });
    return future;
}

QList<QImage> ImportDecoder::decodeStills(const QStringList &files)
{
    QFuture<QList<QImage>> future = decodeBatch<QImage>(
        files, [](const QString &path) { return ImageItem::decodeStill(path, QString()); },
        [](const QString &path) { return FileKind::of(path) == FileKind::Image; });
    return future.result();
}
