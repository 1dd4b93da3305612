// SPDX-License-Identifier: MIT
#include "items/DecodeQueue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QReadLocker>
#include <QThread>
#include <QWriteLocker>

#include <algorithm>
#include <utility>

namespace {

// A share of the budget while its bytes are read: given back at once when
// the read is left behind (the file stopped answering), so that a stalled
// read holds none of the budget the other pictures need.
class HeldShare
{
public:
    explicit HeldShare(std::shared_ptr<DecodeQueue::Share> share)
        : m_share(std::move(share))
    {
    }
    // The share, or null once it was given back.
    std::shared_ptr<DecodeQueue::Share> take()
    {
        QMutexLocker lock(&m_mutex);
        return std::move(m_share);
    }
    // Let go of outside the mutex: that may admit other work.
    void giveBack() { take().reset(); }

private:
    QMutex m_mutex;
    std::shared_ptr<DecodeQueue::Share> m_share;
};

} // namespace

DecodeQueue::Share::Share(DecodeQueue *queue, qint64 bytes)
    : m_queue(queue)
    , m_bytes(bytes)
{
}

DecodeQueue::Share::~Share() { m_queue->giveBack(m_bytes); }

DecodeQueue &DecodeQueue::instance()
{
    // Never destroyed: a read left behind may return after the process's
    // statics have begun to go, and finds the queue ended, not gone.
    static DecodeQueue *queue = new DecodeQueue;
    return *queue;
}

DecodeQueue::DecodeQueue()
    : m_decodeThreads(std::max(1, QThread::idealThreadCount()))
{
    m_pool.setMaxThreadCount(m_decodeThreads);
    // Every read here goes through the picture road, which marks its calls
    // to the file system: a read is stalled only by a call not returning.
    m_reads.setJudgedByCalls(true);
    // The work ends before the application object goes: the image readers
    // and the PDF library it uses go with it.
    qAddPostRoutine([]() { DecodeQueue::instance().finishAll(); });
}

void DecodeQueue::run(qint64 cost, std::function<void()> job, std::function<void()> failed)
{
    admit(
        cost,
        [this, job = std::move(job), failed](std::shared_ptr<Share> share) { decode(std::move(share), job, failed); },
        failed);
}

void DecodeQueue::admit(qint64 cost, Admitted admitted, std::function<void()> failed)
{
    Pending pending { std::max<qint64>(cost, 1), std::move(admitted), std::move(failed) };
    std::deque<std::pair<Pending, std::shared_ptr<Share>>> now;
    {
        QMutexLocker lock(&m_mutex);
        if (!m_finished) {
            m_waiting.push_back(std::move(pending));
            admitFitting(now);
            lock.unlock();
            handOver(now);
            return;
        }
    }
    // The application has ended: nothing runs any more.
    ReadLane::reportFailure(pending.failed);
}

void DecodeQueue::admitFitting(std::deque<std::pair<Pending, std::shared_ptr<Share>>> &admitted)
{
    // In order of arrival: a big job at the front holds back the small ones
    // behind it, so it is never starved.
    while (!m_finished && !m_waiting.empty()) {
        const qint64 cost = m_waiting.front().cost;
        if (m_inFlight > 0 && m_inFlight + cost > m_budget)
            return;
        m_inFlight += cost;
        m_peak = std::max(m_peak, m_inFlight);
        // Made here, handed over (and possibly let go of) once the mutex is.
        std::shared_ptr<Share> share(new Share(this, cost));
        admitted.emplace_back(std::move(m_waiting.front()), std::move(share));
        m_waiting.pop_front();
    }
}

void DecodeQueue::handOver(std::deque<std::pair<Pending, std::shared_ptr<Share>>> &admitted)
{
    for (auto &entry : admitted) {
        const Admitted hand = std::move(entry.first.admitted);
        std::shared_ptr<Share> &share = entry.second;
        ReadLane::runOrFail([&hand, &share]() { hand(std::move(share)); }, entry.first.failed);
    }
    admitted.clear();
}

void DecodeQueue::giveBack(qint64 bytes)
{
    std::deque<std::pair<Pending, std::shared_ptr<Share>>> now;
    {
        QMutexLocker lock(&m_mutex);
        m_inFlight -= bytes;
        admitFitting(now);
    }
    handOver(now);
}

void DecodeQueue::decode(std::shared_ptr<Share> share, std::function<void()> job, std::function<void()> failed)
{
    Ready ready { std::move(job), std::move(failed), std::move(share) };
    {
        QMutexLocker lock(&m_mutex);
        if (!m_finished) {
            m_ready.push_back(std::move(ready));
            startReady();
            return;
        }
    }
    ReadLane::reportFailure(ready.failed);
    // The share goes here, with the mutex free.
}

void DecodeQueue::startReady()
{
    while (!m_finished && !m_ready.empty() && m_running < m_decodeThreads) {
        Ready ready = std::move(m_ready.front());
        m_ready.pop_front();
        ++m_running;
        m_pool.start([this, ready = std::move(ready)]() mutable {
            ReadLane::runOrFail(ready.job, ready.failed);
            // Its share goes back before the next decode starts.
            ready = Ready();
            QMutexLocker lock(&m_mutex);
            --m_running;
            startReady();
        });
    }
}

void DecodeQueue::readThenDecode(qint64 cost, std::function<Bytes()> read, std::function<void(Bytes)> decode,
    std::function<void()> failed, const QString &file)
{
    const auto decodeWith = [this, decode, failed](std::shared_ptr<Share> share, Bytes bytes) {
        this->decode(
            std::move(share), [decode, bytes = std::move(bytes)]() { decode(bytes); }, failed);
    };
    admit(
        cost,
        [this, cost, read, decodeWith, failed, file](std::shared_ptr<Share> share) {
            auto held = std::make_shared<HeldShare>(std::move(share));
            this->read(
                [this, cost, read, decodeWith, failed, held]() {
                    Bytes bytes = read();
                    std::shared_ptr<Share> kept = held->take();
                    if (kept) {
                        decodeWith(std::move(kept), std::move(bytes));
                        return;
                    }
                    // Left behind meanwhile: its share went to the others.
                    admit(
                        cost,
                        [decodeWith, bytes = std::move(bytes)](
                            std::shared_ptr<Share> again) { decodeWith(std::move(again), bytes); },
                        failed);
                },
                failed, [held]() { held->giveBack(); }, file);
        },
        failed);
}

void DecodeQueue::read(
    std::function<void()> job, std::function<void()> failed, std::function<void()> leftBehind, const QString &file)
{
    m_reads.read(std::move(job), std::move(failed), std::move(leftBehind), file);
}

void DecodeQueue::readInMemory(std::function<void()> job, std::function<void()> failed)
{
    m_reads.readInMemory(std::move(job), std::move(failed));
}

void DecodeQueue::readFirst(std::function<void()> job, std::function<void()> failed)
{
    m_reads.readFirst(std::move(job), std::move(failed));
}

bool DecodeQueue::unlessFinished(const std::function<void()> &work)
{
    QReadLocker lock(&m_endLock);
    if (m_finished)
        return false;
    work();
    return true;
}

void DecodeQueue::finishAll()
{
    std::deque<Pending> waiting;
    std::deque<Ready> ready;
    {
        // Work begun after a read is waited for; none begins from now on.
        QWriteLocker end(&m_endLock);
        QMutexLocker lock(&m_mutex);
        m_finished = true;
        waiting = std::exchange(m_waiting, {});
        ready = std::exchange(m_ready, {});
    }
    for (Pending &pending : waiting)
        ReadLane::reportFailure(pending.failed);
    for (Ready &decode : ready)
        ReadLane::reportFailure(decode.failed);
    waiting.clear();
    ready.clear();
    // A read that never returns is left behind: it owns what it touches.
    m_reads.finish(ExitReadWaitMs);
    // Decodes hold no file: they end by themselves.
    m_pool.waitForDone();
}

void DecodeQueue::setBudget(qint64 bytes)
{
    std::deque<std::pair<Pending, std::shared_ptr<Share>>> now;
    {
        QMutexLocker lock(&m_mutex);
        m_budget = std::max<qint64>(bytes, 1);
        admitFitting(now);
    }
    handOver(now);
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

void DecodeQueue::setReadStallMs(int ms) { m_reads.setStallMs(ms); }

int DecodeQueue::readStallMs() const { return m_reads.stallMs(); }

void DecodeQueue::setReadClock(ReadLane::Clock clock) { m_reads.setClock(std::move(clock)); }
