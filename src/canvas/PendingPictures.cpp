// SPDX-License-Identifier: MIT
#include "canvas/PendingPictures.h"

#include "items/DownloadedFiles.h"
#include "items/HeldPicture.h"
#include "items/ImageItem.h"
#include "items/PictureLoad.h"

#include <QTimer>

#include <utility>

PendingPictures::PendingPictures(QObject *parent)
    : QObject(parent)
{
}

PendingPictures::~PendingPictures()
{
    // Each load still running is dropped; no arrival or size callback runs.
    for (const Entry &entry : std::as_const(m_entries)) {
        if (entry.load)
            entry.load->drop();
    }
}

PendingPictures::Entry &PendingPictures::startFile(const QString &key, const QString &path, const QString &formatHint)
{
    // A key already known reuses its entry and its load. The path and hint given now are then not
    // used to start any load.
    auto found = m_entries.find(key);
    if (found != m_entries.end())
        return found.value();
    Entry &entry = m_entries[key];
    // The load reports here, under its key, unless it was dropped meanwhile.
    auto load = std::make_shared<std::shared_ptr<PictureLoad>>();
    // A file outside the board (waited for by its path, not by a project's
    // asset; not a download of this program's) is kept aside as it is read.
    const QString keepAs = key == path && !DownloadedFiles::contains(path) ? HeldPicture::pathToKeep(path) : QString();
    *load = PictureLoad::ofFile(
        this, path, formatHint, [this, key, load](const QSize &size) { sizeRead(key, *load, size); },
        [this, key, load](DecodedPicture picture) { arrivedFor(key, *load, std::move(picture)); }, keepAs);
    entry.load = *load;
    return entry;
}

void PendingPictures::prepare(const QString &key, const QString &path, const QString &formatHint, Sized sized)
{
    Entry &entry = startFile(key, path, formatHint);
    // Each prepare adds one hold, to be matched by exactly one release.
    ++entry.holds;
    if (entry.size)
        sized(*entry.size);
    else if (sized)
        entry.sized.append(std::move(sized));
}

void PendingPictures::release(const QString &key)
{
    auto found = m_entries.find(key);
    // A key without holds is ignored. An entry that has neither holds nor waiters is forgotten,
    // and its load is dropped.
    if (found == m_entries.end() || found->holds == 0)
        return;
    if (--found->holds == 0 && found->waiters.isEmpty())
        forget(key);
}

void PendingPictures::expect(
    ImageItem *item, const QString &path, const QString &formatHint, const QString &key, Arrival arrived)
{
    Entry &entry = startFile(key, path, formatHint);
    // File pictures keep the placeholder's position rather than its centre.
    entry.waiters.append({ item, path, formatHint, std::move(arrived) });
    ++m_waiting;
    // A picture already there is handed over from the event loop.
    if (entry.kept)
        QTimer::singleShot(0, this, [this, key]() { deliver(key); });
    Q_EMIT waitingChanged(m_waiting);
}

void PendingPictures::expectEncoded(ImageItem *item, const QByteArray &encoded, Arrival arrived)
{
    // Each pasted picture gets a key from the counter, so two pastes never share an entry.
    const QString key = QStringLiteral("encoded:%1").arg(++m_encodedCount);
    Entry &entry = m_entries[key];
    entry.waiters.append({ item, QString(), QString(), std::move(arrived), true });
    ++m_waiting;
    auto load = std::make_shared<std::shared_ptr<PictureLoad>>();
    *load = PictureLoad::ofEncoded(
        this, encoded, [this, key, load](DecodedPicture picture) { arrivedFor(key, *load, std::move(picture)); });
    entry.load = *load;
    Q_EMIT waitingChanged(m_waiting);
}

void PendingPictures::sizeRead(const QString &key, const std::shared_ptr<PictureLoad> &load, const QSize &size)
{
    auto found = m_entries.find(key);
    // A callback from a load that is no longer the entry's own is ignored.
    if (found == m_entries.end() || found->load != load)
        return; // dropped meanwhile
    found->size = size;
    const QList<Sized> waiting = std::exchange(found->sized, {});
    for (const Sized &sized : waiting)
        sized(size);
}

void PendingPictures::arrivedFor(const QString &key, const std::shared_ptr<PictureLoad> &load, DecodedPicture picture)
{
    auto found = m_entries.find(key);
    if (found == m_entries.end() || found->load != load)
        return;
    // A load that failed before its header was read tells no size.
    if (!found->size)
        sizeRead(key, load, QSize());
    // The size callbacks may call release and so forget the entry, so it is looked up again.
    found = m_entries.find(key);
    if (found == m_entries.end() || found->load != load)
        return;
    found->kept = std::move(picture);
    // The load has finished, so forget has nothing left to drop.
    found->load.reset();
    deliver(key);
}

void PendingPictures::deliver(const QString &key)
{
    auto found = m_entries.find(key);
    if (found == m_entries.end() || !found->kept)
        return;
    // The waiters are taken out before any callback runs, because the entry may be erased below or
    // changed by the callbacks.
    const QList<Waiter> waiters = std::exchange(found->waiters, {});
    // Kept for the items an import holding it has still to place.
    DecodedPicture picture = found->holds > 0 ? *found->kept : std::move(*found->kept);
    // An entry that is still held stays with its picture for a later expect, which then delivers
    // it through the timer.
    if (found->holds == 0)
        m_entries.erase(found);
    if (waiters.isEmpty())
        return;
    // The count is lowered before the callbacks, so they already see the new number.
    m_waiting -= int(waiters.size());
    for (qsizetype i = 0; i < waiters.size(); ++i) {
        const Waiter &waiter = waiters.at(i);
        ImageItem *item = waiter.item.data();
        // The last item takes the picture itself, the others share it.
        if (item) {
            // This is read before loadDecoded, which changes it.
            const bool arriving = item->isPicturePending();
            // The centre is taken in the parent's coordinates before and after loading, and the
            // position moves by the difference. For example, a 100x100 placeholder centred at (50,
            // 50) that receives a 200x100 picture centred at (100, 50) moves by (-50, 0).
            const QPointF centre = item->mapToParent(item->boundingRect().center());
            item->loadDecoded(waiter.path, waiter.formatHint, i + 1 < waiters.size() ? picture : std::move(picture));
            if (waiter.keepsCentre && arriving)
                item->setPos(item->pos() + centre - item->mapToParent(item->boundingRect().center()));
        }
        // This also runs with null for an item deleted while it waited.
        if (waiter.arrived)
            waiter.arrived(item);
        if (item)
            Q_EMIT pictureArrived(item);
    }
    Q_EMIT waitingChanged(m_waiting);
}

void PendingPictures::forget(const QString &key)
{
    auto found = m_entries.find(key);
    if (found == m_entries.end())
        return;
    if (found->load)
        found->load->drop();
    m_entries.erase(found);
}

void PendingPictures::dropAll()
{
    // The map is emptied before any callback runs, so callbacks that call back into this object
    // find no old entries.
    const QHash<QString, Entry> entries = std::exchange(m_entries, {});
    const bool hadAny = m_waiting > 0;
    m_waiting = 0;
    for (const Entry &entry : entries) {
        if (entry.load)
            entry.load->drop();
    }
    for (const Entry &entry : entries) {
        for (const Waiter &waiter : entry.waiters) {
            if (waiter.arrived)
                waiter.arrived(nullptr);
        }
    }
    // No signal is sent when nothing was waiting.
    if (hadAny)
        Q_EMIT waitingChanged(0);
}
