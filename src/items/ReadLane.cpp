// SPDX-License-Identifier: MIT
#include "items/ReadLane.h"

#include "platform/Logging.h"
#include "platform/MountTable.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QMutexLocker>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>
#include <vector>

namespace {

// Pools whose threads still read when their lane went: they stay reachable
// here until the process ends (their threads may still need them).
void keepForGood(QThreadPool *pool)
{
    static QMutex mutex;
    static auto *kept = new std::vector<QThreadPool *>;
    QMutexLocker lock(&mutex);
    kept->push_back(pool);
}

// The reads left behind by every lane of the process.
std::atomic<int> &leftBehindCount()
{
    static std::atomic<int> count { 0 };
    return count;
}

bool takeLeftBehindPlace()
{
    int count = leftBehindCount().load();
    while (count < ReadLane::MaxLeftBehind) {
        if (leftBehindCount().compare_exchange_weak(count, count + 1))
            return true;
    }
    return false;
}

// How soon a lane whose stalled reads could not be left behind looks again
// (a read left behind elsewhere may have ended meanwhile).
constexpr int RecheckMs = 100;
// How often a lane on a caller's clock looks at it while reads are in calls
// (the clock moves without telling), and how often readEach does, in real
// time.
constexpr int ClockLookMs = 20;

} // namespace

ReadLane::ReadLane(int threads)
    : m_threads(std::max(1, threads))
    , m_state(std::make_shared<State>())
    , m_pool(new QThreadPool)
{
    // Room for the reads left behind beside the lane's own places and those
    // it keeps for file systems that answer.
    m_pool->setMaxThreadCount(m_threads + ReservePlaces + MaxLeftBehind);
    m_state->steady.start();
    startWatch();
}

ReadLane::~ReadLane()
{
    bool done = finish(0);
    m_watch->wait();
    delete m_watch;
    if (!done) {
        // Threads whose reads have all ended only wind down: they are
        // waited for, a moment at most. A read still running keeps the
        // pool for good.
        bool reading = false;
        {
            QMutexLocker lock(&m_state->mutex);
            reading = !m_state->running.empty();
        }
        done = !reading && m_pool->waitForDone(WindDownMs);
    }
    if (done)
        delete m_pool;
    else
        keepForGood(m_pool);
}

void ReadLane::startWatch()
{
    // The watch never reads: it only waits on the lane's state, and ends
    // with the lane.
    m_watch = QThread::create(&ReadLane::watch, m_state, m_pool, m_threads);
    m_watch->setObjectName(QStringLiteral("ReadLane watch"));
    m_watch->start();
}

void ReadLane::setStallMs(int ms)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->stallMs = ms;
    m_state->changed.wakeAll();
}

int ReadLane::stallMs() const
{
    QMutexLocker lock(&m_state->mutex);
    return m_state->stallMs;
}

int ReadLane::leftBehind() { return leftBehindCount().load(); }

thread_local ReadLane::Running *ReadLane::t_read = nullptr;
thread_local ReadLane::State *ReadLane::t_state = nullptr;

qint64 ReadLane::now(const State &state) { return state.clock ? state.clock() : state.steady.elapsed(); }

qint64 ReadLane::stallsAt(const Running &read, int stallMs)
{
    if (stallMs < 0)
        return -1;
    if (read.inCall > 0)
        return read.callStartedMs + stallMs;
    return read.byCalls ? -1 : read.startedMs + stallMs;
}

bool ReadLane::isStalled(const Running &read, qint64 now, int stallMs)
{
    const qint64 at = stallsAt(read, stallMs);
    return at >= 0 && now >= at;
}

void ReadLane::setJudgedByCalls(bool byCalls)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->byCalls = byCalls;
}

ReadLane::Call::Call(const QString &file)
{
    State *state = t_state;
    Running *read = t_read;
    if (!state || !read)
        return;
    m_marked = true;
    QMutexLocker lock(&state->mutex);
    read->byCalls = true;
    if (read->inCall++ == 0) {
        read->callStartedMs = now(*state);
        read->callFile = file;
        read->callStalled = false;
        read->callMount.clear();
        // The watch learns when this call would stall.
        if (state->watchIdle || state->clock)
            state->changed.wakeAll();
    }
}

ReadLane::Call::~Call()
{
    if (!m_marked)
        return;
    QMutexLocker lock(&t_state->mutex);
    // A call that stalled returns: the watch learns that its file system
    // may answer again.
    if (--t_read->inCall == 0 && t_read->callStalled) {
        t_read->callStalled = false;
        t_state->changed.wakeAll();
    }
}

void ReadLane::read(
    std::function<void()> job, std::function<void()> failed, std::function<void()> leftBehind, const QString &file)
{
    queue(Task { std::move(job), std::move(failed), std::move(leftBehind), 0, file, false, {} }, false);
}

void ReadLane::readInMemory(std::function<void()> job, std::function<void()> failed)
{
    queue(Task { std::move(job), std::move(failed), {}, 0, {}, true, {} }, false);
}

void ReadLane::readFirst(std::function<void()> job, std::function<void()> failed)
{
    queue(Task { std::move(job), std::move(failed), {}, 0, {}, false, {} }, true);
}

void ReadLane::queue(Task task, bool first)
{
    {
        QMutexLocker lock(&m_state->mutex);
        if (!m_state->finished) {
            // While the lane is jammed it waits for a place like any other.
            if (m_state->jammed)
                tellJammed(m_state);
            if (first)
                m_state->waiting.push_front(std::move(task));
            else
                m_state->waiting.push_back(std::move(task));
            startWaiting(m_state, m_pool, m_threads);
            return;
        }
    }
    reportFailure(task.failed);
}

std::ptrdiff_t ReadLane::firstAnswering(State &state, bool known)
{
    for (auto task = state.waiting.begin(); task != state.waiting.end(); ++task) {
        if (task->inMemory)
            return task - state.waiting.begin();
        if (task->file.isEmpty()) {
            if (known)
                continue;
            return task - state.waiting.begin();
        }
        if (state.stalledMounts.isEmpty())
            return task - state.waiting.begin();
        // Told from the path alone, once for each read.
        if (task->mount.isEmpty())
            task->mount = MountTable::mountOf(task->file);
        if (!state.stalledMounts.contains(task->mount))
            return task - state.waiting.begin();
    }
    return -1;
}

void ReadLane::startWaiting(const std::shared_ptr<State> &state, QThreadPool *pool, int threads)
{
    bool started = false;
    while (!state->finished && !state->waiting.empty()) {
        // One of the lane's own places goes to the first read for a file
        // system that answers, or to the first of all when there is none;
        // one of those kept goes only to a read known to be for one, while
        // another file system is stalled.
        std::ptrdiff_t next = -1;
        bool reserve = false;
        if (!state->jammed && state->inPlaces < threads) {
            next = std::max<std::ptrdiff_t>(firstAnswering(*state, false), 0);
        } else if (!state->stalledMounts.isEmpty() && state->inReserve < ReservePlaces) {
            next = firstAnswering(*state, true);
            reserve = true;
        }
        if (next < 0)
            break;
        Task task = std::move(state->waiting[size_t(next)]);
        state->waiting.erase(state->waiting.begin() + next);
        if (reserve)
            ++state->inReserve;
        else
            ++state->inPlaces;
        Running running;
        running.inReserve = reserve;
        running.stallMs = state->stallMs;
        running.onLeftBehind = std::move(task.leftBehind);
        running.batch = task.batch;
        running.startedMs = now(*state);
        running.byCalls = state->byCalls;
        const auto place = state->running.insert(state->running.end(), std::move(running));
        started = true;
        pool->start([state, pool, threads, place, task = std::move(task)]() mutable {
            t_state = state.get();
            t_read = &*place;
            runOrFail(task.job, task.failed);
            t_read = nullptr;
            t_state = nullptr;
            std::function<void()> neverLeftBehind;
            {
                QMutexLocker lock(&state->mutex);
                // A place, or room beside the lanes, came free; one of
                // those kept for file systems that answer leaves a jam as
                // it is.
                const bool keptPlace = place->inReserve && !place->leftBehind;
                if (place->leftBehind)
                    --leftBehindCount();
                else if (place->inReserve)
                    --state->inReserve;
                else
                    --state->inPlaces;
                neverLeftBehind = std::move(place->onLeftBehind);
                state->running.erase(place);
                if (!keptPlace) {
                    state->jammed = false;
                    state->jamTold = false;
                }
                startWaiting(state, pool, threads);
                state->changed.wakeAll();
            }
            // What the read held goes once it no longer counts as running,
            // and never under the lane's mutex (letting go of it may start
            // other reads): its thread only winds down from here.
            neverLeftBehind = nullptr;
            task = Task();
        });
    }
    // The watch learns of the new reads' stall times.
    if (started)
        state->changed.wakeAll();
}

int ReadLane::leaveStalledBehind(
    const std::shared_ptr<State> &state, QThreadPool *pool, int threads, std::vector<std::function<void()>> &leftBehind)
{
    const qint64 now = ReadLane::now(*state);
    // The file systems stalled now: those of the calls, left behind or not,
    // that have not returned for the stall time.
    state->stalledMounts.clear();
    for (Running &read : state->running) {
        if (read.inCall == 0 || !isStalled(read, now, read.stallMs))
            continue;
        if (!read.callStalled) {
            read.callStalled = true;
            read.callMount = MountTable::mountOf(read.callFile);
        }
        if (!state->stalledMounts.contains(read.callMount))
            state->stalledMounts.append(read.callMount);
    }
    const auto stalled = [now](const Running &read) { return !read.leftBehind && isStalled(read, now, read.stallMs); };
    for (Running &read : state->running) {
        if (!stalled(read) || !takeLeftBehindPlace())
            continue;
        read.leftBehind = true;
        if (read.inReserve)
            --state->inReserve;
        else
            --state->inPlaces;
        if (read.onLeftBehind)
            leftBehind.push_back(std::move(read.onLeftBehind));
        qCDebug(lcVesk) << "ReadLane:" << read.callFile << "has not answered for" << now - read.callStartedMs
                        << "ms; the reads after it go on";
    }
    startWaiting(state, pool, threads);
    // When to look again: once the next read would stall, or soon when a
    // stalled read could not be left behind (room may come meanwhile).
    qint64 next = -1;
    const auto waitAtMost = [&next](qint64 ms) { next = next < 0 ? ms : std::min(next, ms); };
    int stalledInPlaces = 0;
    for (const Running &read : state->running) {
        const qint64 at = read.leftBehind ? -1 : stallsAt(read, read.stallMs);
        if (at < 0)
            continue;
        if (stalled(read)) {
            stalledInPlaces += read.inReserve ? 0 : 1;
            waitAtMost(RecheckMs);
        } else {
            waitAtMost(at - now);
        }
    }
    state->jammed = stalledInPlaces >= threads;
    if (!state->jammed)
        state->jamTold = false;
    else if (!state->waiting.empty())
        tellJammed(state);
    return int(std::min<qint64>(next, INT_MAX));
}

void ReadLane::tellJammed(const std::shared_ptr<State> &state)
{
    // Said once for as long as the lane stays jammed.
    if (state->jamTold)
        return;
    state->jamTold = true;
    qWarning() << "ReadLane:" << leftBehindCount().load() + state->inPlaces
               << "files do not answer (are they on a share that went away?); the files waiting to be read on"
                  " the same file systems are read once one of them answers";
}

void ReadLane::watch(const std::shared_ptr<State> &state, QThreadPool *pool, int threads)
{
    QMutexLocker lock(&state->mutex);
    while (!state->finished) {
        std::vector<std::function<void()>> leftBehind;
        const int next = leaveStalledBehind(state, pool, threads, leftBehind);
        if (!leftBehind.empty()) {
            lock.unlock();
            for (const std::function<void()> &tell : leftBehind)
                reportFailure(tell);
            leftBehind.clear();
            lock.relock();
            continue;
        }
        // A caller's clock moves without a word: it is looked at again soon
        // while a call may stall on it.
        const int wait = state->clock && next >= 0 ? std::min(next, ClockLookMs) : next;
        if (wait < 0) {
            state->watchIdle = true;
            state->changed.wait(&state->mutex);
            state->watchIdle = false;
        } else {
            state->changed.wait(&state->mutex, QDeadlineTimer(wait));
        }
    }
}

void ReadLane::setClock(Clock clock)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->clock = std::move(clock);
    m_state->changed.wakeAll();
}

bool ReadLane::readEach(int count, const std::function<void(int)> &read, int stallMs, QString *stalledFile)
{
    if (count <= 0)
        return true;
    // Shared with the reads, which may go on after the wait gave up.
    auto ended = std::make_shared<QSemaphore>();
    int batch = 0;
    {
        QMutexLocker lock(&m_state->mutex);
        batch = ++m_state->lastBatch;
    }
    for (int index = 0; index < count; ++index) {
        const auto end = [ended]() { ended->release(); };
        queue(Task { [end, read, index]() {
                        read(index);
                        end();
                    },
                  end, {}, batch, {}, false, {} },
            false);
    }
    // Reads that answer, however slowly, are waited for; the batch gives up
    // only on a call of its own that has not returned for stallMs.
    for (int left = count; left > 0;) {
        if (ended->tryAcquire(1, ClockLookMs)) {
            --left;
            continue;
        }
        QMutexLocker lock(&m_state->mutex);
        const qint64 at = now(*m_state);
        for (const Running &running : m_state->running) {
            if (running.batch == batch && isStalled(running, at, stallMs)) {
                if (stalledFile)
                    *stalledFile = running.callFile;
                return false;
            }
        }
    }
    return true;
}

bool ReadLane::finish(int waitMs)
{
    std::deque<Task> dropped;
    {
        QMutexLocker lock(&m_state->mutex);
        m_state->finished = true;
        dropped = std::exchange(m_state->waiting, {});
        m_state->changed.wakeAll();
    }
    for (Task &task : dropped)
        reportFailure(task.failed);
    dropped.clear();
    return m_pool->waitForDone(waitMs);
}

void ReadLane::runOrFail(const std::function<void()> &job, const std::function<void()> &failed)
{
    try {
        job();
        return;
    } catch (const std::exception &error) {
        qWarning() << "DecodeQueue: a job failed:" << error.what();
    } catch (...) {
        qWarning() << "DecodeQueue: a job failed";
    }
    reportFailure(failed);
}

void ReadLane::reportFailure(const std::function<void()> &failed)
{
    if (!failed)
        return;
    try {
        failed();
    } catch (const std::exception &error) {
        qWarning() << "DecodeQueue: reporting a failed job failed:" << error.what();
    } catch (...) {
        qWarning() << "DecodeQueue: reporting a failed job failed";
    }
}
