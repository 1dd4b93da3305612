// SPDX-License-Identifier: MIT
#include "canvas/PendingPictures.h"

#include "items/ImageItem.h"
#include "items/PictureDecode.h"

#include <utility>

PendingPictures::PendingPictures(QObject *parent)
    : QObject(parent)
    , m_link(std::make_shared<WorkerLink<PendingPictures>>(this))
{
}

PendingPictures::~PendingPictures()
{
    m_link->detach();
    for (const std::shared_ptr<PictureDecode> &decode : std::as_const(m_decodes))
        decode->drop();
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
    auto decode = std::make_shared<PictureDecode>();
    m_decodes.insert(key, decode);
    const std::shared_ptr<WorkerLink<PendingPictures>> link = m_link;
    const auto hand = [link, key, decode](DecodedPicture picture) {
        link->post([key, decode, picture = std::move(picture)](
                       PendingPictures *owner) mutable { owner->deliver(key, decode, std::move(picture)); });
    };
    // The items of a decode that fails show their error picture.
    decode->start(
        path, formatHint, [hand, path, formatHint]() { hand(ImageItem::decodePicture(path, formatHint)); },
        [hand]() { hand(DecodedPicture::unreadable()); });
}

void PendingPictures::deliver(const QString &key, const std::shared_ptr<PictureDecode> &decode, DecodedPicture picture)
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
    for (const std::shared_ptr<PictureDecode> &decode : std::as_const(m_decodes))
        decode->drop();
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
