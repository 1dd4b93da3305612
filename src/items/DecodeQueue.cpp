// SPDX-License-Identifier: MIT
#include "items/DecodeQueue.h"

#include "items/FileKind.h"
#include "items/ImageItem.h"
#include "platform/RegularFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QImageReader>
#include <QPromise>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace {

constexpr qint64 BytesPerPixel = 4;

// What the reader holds while it decodes a picture of this claimed size
// into one of at most ImageItem::MaxSide a side: readers that scale while
// decoding keep a few scaled rows and a picture up to twice the target's
// sides; the others decode at full size and scale afterwards.
qint64 readerCost(QImageReader &reader, bool capped)
{
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return qint64(ImageItem::MaxSide) * ImageItem::MaxSide * BytesPerPixel;
    const qint64 full = qint64(size.width()) * size.height() * BytesPerPixel;
    if (!capped || (size.width() <= ImageItem::MaxSide && size.height() <= ImageItem::MaxSide))
        return full;
    const QSize target = size.scaled(ImageItem::MaxSide, ImageItem::MaxSide, Qt::KeepAspectRatio);
    const qint64 scaled = qint64(target.width()) * target.height() * BytesPerPixel;
    if (reader.supportsOption(QImageIOHandler::ScaledSize))
        return 5 * scaled;
    return full + scaled;
}

// A Photoshop document's header: its channels at full size, and the
// merged picture made of them.
qint64 psdCost(const QString &path)
{
    QFile file;
    if (!RegularFile::open(file, path))
        return 1;
    const QByteArray header = file.read(26);
    if (header.size() < 26 || !header.startsWith("8BPS"))
        return 1;
    const auto *bytes = reinterpret_cast<const uchar *>(header.constData());
    const qint64 channels = qFromBigEndian<quint16>(bytes + 12);
    const qint64 height = qFromBigEndian<quint32>(bytes + 14);
    const qint64 width = qFromBigEndian<quint32>(bytes + 18);
    const qint64 depth = qFromBigEndian<quint16>(bytes + 22);
    // Bounded by the header's own fields (16 + 32 + 32 + 16 bits): no overflow.
    return std::max<qint64>(1, width * height * (channels * std::max<qint64>(depth, 8) / 8 + BytesPerPixel));
}

} // namespace

DecodeQueue &DecodeQueue::instance()
{
    static DecodeQueue queue;
    return queue;
}

DecodeQueue::DecodeQueue()
    : m_decodeThreads(std::max(1, QThread::idealThreadCount()))
{
    m_pool.setMaxThreadCount(m_decodeThreads + ReadThreads);
    // The pool itself is a static of this function's, destroyed long after
    // the application object: its work ends before that object goes.
    qAddPostRoutine([]() { DecodeQueue::instance().finishAll(); });
}

void DecodeQueue::run(qint64 cost, std::function<void()> job, std::function<void()> failed)
{
    enqueue(m_waiting, { std::max<qint64>(cost, 1), std::move(job), std::move(failed) });
}

void DecodeQueue::read(std::function<void()> job, std::function<void()> failed)
{
    enqueue(m_reads, { 0, std::move(job), std::move(failed) });
}

void DecodeQueue::enqueue(std::deque<Task> &queue, Task task)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_finished) {
            queue.push_back(std::move(task));
            startFitting();
            startReads();
            return;
        }
    }
    // The application has ended: nothing runs any more.
    fail(task);
}

QFuture<void> DecodeQueue::readEach(int count, std::function<void(int)> read)
{
    struct Batch
    {
        QPromise<void> promise;
        std::atomic<int> left { 0 };
        void done()
        {
            if (--left == 0)
                promise.finish();
        }
    };
    auto batch = std::make_shared<Batch>();
    QFuture<void> future = batch->promise.future();
    batch->promise.start();
    if (count <= 0) {
        batch->promise.finish();
        return future;
    }
    batch->left = count;
    for (int index = 0; index < count; ++index) {
        this->read(
            [batch, read, index]() {
                read(index);
                batch->done();
            },
            [batch]() { batch->done(); });
    }
    return future;
}

void DecodeQueue::startFitting()
{
    // In order of arrival: a big job at the front holds back the small ones
    // behind it, so it is never starved.
    while (!m_finished && !m_waiting.empty() && m_running < m_decodeThreads) {
        const qint64 cost = m_waiting.front().cost;
        if (m_running > 0 && m_inFlight + cost > m_budget)
            return;
        Task task = std::move(m_waiting.front());
        m_waiting.pop_front();
        ++m_running;
        m_inFlight += cost;
        m_peak = std::max(m_peak, m_inFlight);
        m_pool.start([this, cost, task = std::move(task)]() mutable {
            execute(task);
            task = Task();
            QMutexLocker lock(&m_mutex);
            --m_running;
            m_inFlight -= cost;
            startFitting();
        });
    }
}

void DecodeQueue::startReads()
{
    while (!m_finished && !m_reads.empty() && m_reading < ReadThreads) {
        Task task = std::move(m_reads.front());
        m_reads.pop_front();
        ++m_reading;
        m_pool.start([this, task = std::move(task)]() mutable {
            execute(task);
            task = Task();
            QMutexLocker lock(&m_mutex);
            --m_reading;
            startReads();
        });
    }
}

void DecodeQueue::execute(Task &task)
{
    try {
        task.job();
        return;
    } catch (const std::exception &error) {
        qWarning() << "DecodeQueue: a job failed:" << error.what();
    } catch (...) {
        qWarning() << "DecodeQueue: a job failed";
    }
    fail(task);
}

void DecodeQueue::fail(Task &task)
{
    if (!task.failed)
        return;
    try {
        task.failed();
    } catch (const std::exception &error) {
        qWarning() << "DecodeQueue: reporting a failed job failed:" << error.what();
    } catch (...) {
        qWarning() << "DecodeQueue: reporting a failed job failed";
    }
}

void DecodeQueue::finishAll()
{
    std::deque<Task> dropped;
    {
        QMutexLocker lock(&m_mutex);
        m_finished = true;
        dropped = std::exchange(m_waiting, {});
        for (Task &task : m_reads)
            dropped.push_back(std::move(task));
        m_reads.clear();
    }
    for (Task &task : dropped)
        fail(task);
    dropped.clear();
    m_pool.waitForDone();
}

void DecodeQueue::setBudget(qint64 bytes)
{
    QMutexLocker lock(&m_mutex);
    m_budget = std::max<qint64>(bytes, 1);
    startFitting();
}

qint64 DecodeQueue::budget() const
{
    QMutexLocker lock(&m_mutex);
    return m_budget;
}

qint64 DecodeQueue::inFlight() const
{
    QMutexLocker lock(&m_mutex);
    return m_inFlight;
}

qint64 DecodeQueue::peak() const
{
    QMutexLocker lock(&m_mutex);
    return m_peak;
}

void DecodeQueue::resetPeak()
{
    QMutexLocker lock(&m_mutex);
    m_peak = m_inFlight;
}

int DecodeQueue::waiting() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_waiting.size());
}

qint64 DecodeQueue::costOf(const QString &path, const QString &formatHint)
{
    const QString word = FileKind::formatWord(path, formatHint);
    if (word == QLatin1String("psd"))
        return psdCost(path);
    // A file that is not a regular one is never opened: it is not decoded either.
    QFile file;
    if (!RegularFile::open(file, path))
        return 1;
    QImageReader reader(&file, word.toUtf8());
    return std::max<qint64>(1, readerCost(reader, true));
}

qint64 DecodeQueue::costOfBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The picture at full size, and its reduced copies beside it.
    return std::max<qint64>(1, readerCost(reader, false) * 4 / 3);
}
