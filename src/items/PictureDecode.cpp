// SPDX-License-Identifier: MIT
#include "items/PictureDecode.h"

#include "items/DecodeQueue.h"
#include "items/ImageItem.h"

#include <utility>

void PictureDecode::start(
    const QString &path, const QString &formatHint, std::function<void()> decode, std::function<void()> failed)
{
    // The reader's allocation limit is process-wide: raised before any
    // worker reads with it.
    ImageItem::raiseReaderAllocationLimit();
    const std::shared_ptr<PictureDecode> self = shared_from_this();
    // Skipped once dropped, whichever way the work ends.
    const auto unlessDropped = [self](std::function<void()> step) -> std::function<void()> {
        return [self, step = std::move(step)]() {
            if (step && !self->isDropped())
                step();
        };
    };
    std::function<void()> decodeStep = unlessDropped(std::move(decode));
    std::function<void()> failedStep = unlessDropped(std::move(failed));
    DecodeQueue::instance().read(
        [self, path, formatHint, decodeStep, failedStep]() {
            if (!self->isDropped())
                DecodeQueue::instance().run(DecodeQueue::costOf(path, formatHint), decodeStep, failedStep);
        },
        failedStep);
}
