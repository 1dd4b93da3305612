// SPDX-License-Identifier: MIT
#include "network/PeerWhereabouts.h"

#include <QHashFunctions>

#include <algorithm>

// The sightings table takes its size from options.maxSightings.
PeerWhereabouts::PeerWhereabouts(const Options &options)
    : m_options(options)
    , m_sightings(options.maxSightings)
{
}

bool PeerWhereabouts::isPaced(qint64 gapMs, qint64 intervalMs)
{
    if (intervalMs <= 0)
        return false;
    // A gap counts as paced when it lies within a quarter interval of one or two intervals, so one
    // missed announcement is tolerated. With a 4000 ms interval the slack is 1000: a gap of 3500
    // or 8900 is paced, but 6000 is not. A non-positive interval is never paced.
    const qint64 slack = intervalMs / 4;
    for (qint64 intervals = 1; intervals <= 2; ++intervals) {
        if (qAbs(gapMs - intervals * intervalMs) <= slack)
            return true;
    }
    return false;
}

// The key covers the device id and the address but not the port; the port is kept in the sighting
// itself.
size_t PeerWhereabouts::sightingKey(const QString &deviceId, const QHostAddress &address)
{
    // A forger does not know the process's seed, so cannot make its
    // addresses fall on the real one's key.
    return qHashMulti(QHashSeed::globalSeed(), deviceId, address);
}

qint64 PeerWhereabouts::memory() const
{
    // That is 2.25 intervals, the longest gap isPaced accepts: with 4000 ms this gives 8000 + 1000
    // = 9000 ms.
    const qint64 interval = m_options.announceIntervalMs;
    return 2 * interval + interval / 4;
}

const RecentTable<size_t, PeerWhereabouts::Sighting>::Entry *PeerWhereabouts::lastSighting(
    const QString &deviceId, const QHostAddress &address, qint64 now) const
{
    const auto *sighting = m_sightings.find(sightingKey(deviceId, address));
    return sighting && now - sighting->time <= memory() ? sighting : nullptr;
}

PeerWhereabouts::Standing PeerWhereabouts::hear(
    const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now, bool proven)
{
    // A sighting is paced only when the previous one from the same key had the same port and came
    // after a paced gap. A proven endpoint is stamped with now.
    m_sightings.forgetBefore(now - memory());
    const size_t key = sightingKey(deviceId, address);
    const auto *last = m_sightings.find(key);
    // Every announcement counts, a quick repeat too: an address that
    // announces faster than the device does is not where the device is.
    Sighting sighting { port,
        last && last->value.port == port && isPaced(now - last->time, m_options.announceIntervalMs) };
    m_sightings.insert(key, now, sighting);
    if (proven)
        note(m_proven, deviceId, Endpoint { address, port, now });
    return standing(deviceId, address, port, now);
}

PeerWhereabouts::Standing PeerWhereabouts::standing(
    const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now) const
{
    // Checks in order of strength. Proven needs the same port and a time no later than now and
    // within memory(). Connected needs only the same port, whatever its age. Announcing needs a
    // recent paced sighting on the same port.
    const Endpoint *proven = find(m_proven, deviceId, address);
    if (proven && proven->port == port && now >= proven->time && now - proven->time <= memory())
        return Standing::Proven;
    const Endpoint *connected = find(m_connected, deviceId, address);
    if (connected && connected->port == port)
        return Standing::Connected;
    const auto *sighting = lastSighting(deviceId, address, now);
    return sighting && sighting->value.paced && sighting->value.port == port ? Standing::Announcing : Standing::Unknown;
}

const PeerWhereabouts::Endpoint *PeerWhereabouts::find(
    const Endpoints &table, const QString &deviceId, const QHostAddress &address)
{
    // A linear scan; note() caps each device's list at maxConnectedPerDevice entries.
    const auto endpoints = table.constFind(deviceId);
    if (endpoints == table.constEnd())
        return nullptr;
    for (const Endpoint &endpoint : *endpoints) {
        if (endpoint.address == address)
            return &endpoint;
    }
    return nullptr;
}

void PeerWhereabouts::note(Endpoints &table, const QString &deviceId, const Endpoint &endpoint)
{
    // Replaces any endpoint at the same address and appends the new one, so the list runs from
    // oldest to newest. Trimming removes from the front, and at least one endpoint is always kept:
    // a limit of 0 still holds 1.
    QList<Endpoint> &endpoints = table[deviceId];
    endpoints.removeIf([&](const Endpoint &known) { return known.address == endpoint.address; });
    endpoints.append(endpoint);
    while (endpoints.size() > qMax(1, m_options.maxConnectedPerDevice))
        endpoints.removeFirst();
}

bool PeerWhereabouts::connected(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now)
{
    // A proven endpoint is used whatever its age, while a sighting must be within memory().
    // Without either, nothing is noted and the call returns false.
    if (port == 0) {
        // Where the device proved it listens beats what anyone announced.
        const Endpoint *proven = find(m_proven, deviceId, address);
        const auto *sighting = lastSighting(deviceId, address, now);
        if (proven)
            port = proven->port;
        else if (sighting)
            port = sighting->value.port;
        else
            return false;
    }
    note(m_connected, deviceId, Endpoint { address, port, now });
    return true;
}

quint16 PeerWhereabouts::connectedPort(const QString &deviceId, const QHostAddress &address) const
{
    const Endpoint *connected = find(m_connected, deviceId, address);
    return connected ? connected->port : 0;
}

void PeerWhereabouts::lost(const QString &deviceId, const QHostAddress &address, quint16 port)
{
    // Only an endpoint matching both address and port goes. A device left with no endpoints is
    // erased, so its key does not linger in the table.
    for (Endpoints *table : { &m_connected, &m_proven }) {
        const auto endpoints = table->find(deviceId);
        if (endpoints == table->end())
            continue;
        endpoints->removeIf(
            [&](const Endpoint &endpoint) { return endpoint.port == port && endpoint.address == address; });
        if (endpoints->isEmpty())
            table->erase(endpoints);
    }
}

void PeerWhereabouts::forgetConnected(const std::function<bool(const QString &)> &keep)
{
    // A null keep forgets every device in both tables.
    for (Endpoints *table : { &m_connected, &m_proven })
        table->removeIf([&keep](const auto &device) { return !keep || !keep(device.key()); });
}
