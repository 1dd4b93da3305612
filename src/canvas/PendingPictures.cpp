// SPDX-License-Identifier: MIT
#include "canvas/PendingPictures.h"

#include "items/DecodeQueue.h"
#include "items/ImageItem.h"

#include <QMetaObject>
#include <QMutex>
#include <QThreadPool>

#include <atomic>
#include <utility>

// One decode on its way; dropped ones are skipped by the worker and their
// results ignored.
struct PendingPictures::Decode
{
    std::atomic<bool> dropped { false };
};

struct PendingPictures::Link
{
    QMutex mutex;
    PendingPictures *owner = nullptr;

    // From a worker: the result goes to the owner's thread, unless the owner
    // is gone (then nobody waits for it).
    void post(const QString &key, const std::shared_ptr<Decode> &decode, DecodedPicture picture)
    {
        QMutexLocker lock(&mutex);
        if (!owner)
            return;
        PendingPictures *target = owner;
        QMetaObject::invokeMethod(
            target,
            [target, key, decode, picture = std::move(picture)]() mutable {
                target->deliver(key, decode, std::move(picture));
            },
            Qt::QueuedConnection);
    }
};

PendingPictures::PendingPictures(QObject *parent)
    : QObject(parent)
    , m_link(std::make_shared<Link>())
{
    m_link->owner = this;
}

PendingPictures::~PendingPictures()
{
    {
        QMutexLocker lock(&m_link->mutex);
        m_link->owner = nullptr;
    }
    for (const std::shared_ptr<Decode> &decode : std::as_const(m_decodes))
        decode->dropped = true;
}

void PendingPictures::expect(
    ImageItem *item, const QString &path, const QString &formatHint, const QString &key, Arrival arrived)
{
    QList<Waiter> &waiters = m_waiters[key];
    waiters.append({ item, path, formatHint, std::move(arrived) });
    ++m_waiting;
    if (!m_decodes.contains(key))
        start(key, path, formatHint);
    Q_EMIT waitingChanged(m_waiting);
}

void PendingPictures::start(const QString &key, const QString &path, const QString &formatHint)
{
    // The reader's allocation limit is process-wide: raised before any
    // worker reads with it.
    ImageItem::raiseReaderAllocationLimit();
    auto decode = std::make_shared<Decode>();
    m_decodes.insert(key, decode);
    std::shared_ptr<Link> link = m_link;
    // The header is read on the pool too: the GUI thread touches no file.
    QThreadPool::globalInstance()->start([link, decode, key, path, formatHint]() {
        if (decode->dropped)
            return;
        const qint64 cost = DecodeQueue::costOf(path, formatHint);
        DecodeQueue::instance().run(cost, [link, decode, key, path, formatHint]() {
            if (decode->dropped)
                return;
            link->post(key, decode, ImageItem::decodePicture(path, formatHint));
        });
    });
}

void PendingPictures::deliver(const QString &key, const std::shared_ptr<Decode> &decode, DecodedPicture picture)
{
    if (m_decodes.value(key) != decode)
        return; // dropped meanwhile
    m_decodes.remove(key);
    const QList<Waiter> waiters = m_waiters.take(key);
    m_waiting -= int(waiters.size());
    for (qsizetype i = 0; i < waiters.size(); ++i) {
        const Waiter &waiter = waiters.at(i);
        ImageItem *item = waiter.item.data();
        // The last item takes the picture itself, the others share it.
        if (item)
            item->loadDecoded(waiter.path, waiter.formatHint, i + 1 < waiters.size() ? picture : std::move(picture));
        if (waiter.arrived)
            waiter.arrived(item);
    }
    Q_EMIT waitingChanged(m_waiting);
}

void PendingPictures::dropAll()
{
    for (const std::shared_ptr<Decode> &decode : std::as_const(m_decodes))
        decode->dropped = true;
    m_decodes.clear();
    const QHash<QString, QList<Waiter>> waiters = std::exchange(m_waiters, {});
    const bool hadAny = m_waiting > 0;
    m_waiting = 0;
    for (const QList<Waiter> &list : waiters) {
        for (const Waiter &waiter : list) {
            if (waiter.arrived)
                waiter.arrived(nullptr);
        }
    }
    if (hadAny)
        Q_EMIT waitingChanged(0);
}
