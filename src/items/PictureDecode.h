// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// One picture file on its way through the decoding queue (DecodeQueue): its
// header is read first, as one of the queue's reads, and tells what decoding
// the file costs; the decode then waits for its turn in the budget. Whoever
// started it may drop it: what has not begun is skipped, and nothing more is
// reported.
//
// Thread-safe.
class PictureDecode : public std::enable_shared_from_this<PictureDecode>
{
public:
    // Made by std::make_shared, then started once: decode runs on a worker
    // once its turn has come; failed instead when the header read or decode
    // throws, or when the application ends first. Neither runs once the
    // decode is dropped. The queue keeps the object as long as it needs it.
    void start(
        const QString &path, const QString &formatHint, std::function<void()> decode, std::function<void()> failed);

    void drop() { m_dropped = true; }
    bool isDropped() const { return m_dropped; }

private:
    std::atomic<bool> m_dropped { false };
};
