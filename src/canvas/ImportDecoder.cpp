// SPDX-License-Identifier: MIT
#include "canvas/ImportDecoder.h"

#include "items/FileKind.h"
#include "items/ImageItem.h"

#include <QtConcurrent/QtConcurrentMap>

QList<QImage> ImportDecoder::decodeStills(const QStringList &files)
{
    // The reader's allocation limit is process-wide: raise it before any
    // worker reads with it.
    ImageItem::raiseReaderAllocationLimit();

    QList<int> candidates;
    for (int i = 0; i < files.size(); ++i) {
        if (FileKind::of(files.at(i)) == FileKind::Image)
            candidates.append(i);
    }

    QList<QImage> pictures(files.size());
    if (candidates.size() == 1) {
        pictures[candidates.first()] = ImageItem::decodeStill(files.at(candidates.first()), QString());
    } else if (candidates.size() > 1) {
        const QList<QImage> decoded = QtConcurrent::blockingMapped(
            candidates, [&files](int index) { return ImageItem::decodeStill(files.at(index), QString()); });
        for (int k = 0; k < candidates.size(); ++k)
            pictures[candidates.at(k)] = decoded.at(k);
    }
    return pictures;
}
