// SPDX-License-Identifier: MIT
#include "network/PeerWhereabouts.h"

#include <QHashFunctions>

#include <algorithm>

PeerWhereabouts::PeerWhereabouts(const Options &options)
    : m_options(options)
    , m_sightings(options.maxSightings)
{
}

bool PeerWhereabouts::isPaced(qint64 gapMs, qint64 intervalMs)
{
    if (intervalMs <= 0)
        return false;
    const qint64 slack = intervalMs / 4;
    for (qint64 intervals = 1; intervals <= 2; ++intervals) {
        if (qAbs(gapMs - intervals * intervalMs) <= slack)
            return true;
    }
    return false;
}

size_t PeerWhereabouts::sightingKey(const QString &deviceId, const QHostAddress &address)
{
    // A forger does not know the process's seed, so cannot make its
    // addresses fall on the real one's key.
    return qHashMulti(QHashSeed::globalSeed(), deviceId, address);
}

qint64 PeerWhereabouts::memory() const
{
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
    const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now)
{
    m_sightings.forgetBefore(now - memory());
    const size_t key = sightingKey(deviceId, address);
    const auto *last = m_sightings.find(key);
    // Every announcement counts, a quick repeat too: an address that
    // announces faster than the device does is not where the device is.
    Sighting sighting { port,
        last && last->value.port == port && isPaced(now - last->time, m_options.announceIntervalMs) };
    m_sightings.insert(key, now, sighting);
    return standing(deviceId, address, port, now);
}

PeerWhereabouts::Standing PeerWhereabouts::standing(
    const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now) const
{
    const auto connected = m_connected.constFind(deviceId);
    if (connected != m_connected.constEnd()) {
        const bool found = std::any_of(connected->cbegin(), connected->cend(),
            [&](const Endpoint &endpoint) { return endpoint.port == port && endpoint.address == address; });
        if (found)
            return Standing::Connected;
    }
    const auto *sighting = lastSighting(deviceId, address, now);
    return sighting && sighting->value.paced && sighting->value.port == port ? Standing::Announcing : Standing::Unknown;
}

bool PeerWhereabouts::connected(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now)
{
    if (port == 0) {
        const auto *sighting = lastSighting(deviceId, address, now);
        if (!sighting)
            return false;
        port = sighting->value.port;
    }
    QList<Endpoint> &endpoints = m_connected[deviceId];
    endpoints.removeIf([&](const Endpoint &endpoint) { return endpoint.address == address; });
    endpoints.append(Endpoint { address, port });
    while (endpoints.size() > qMax(1, m_options.maxConnectedPerDevice))
        endpoints.removeFirst();
    return true;
}

quint16 PeerWhereabouts::connectedPort(const QString &deviceId, const QHostAddress &address) const
{
    for (const Endpoint &endpoint : m_connected.value(deviceId)) {
        if (endpoint.address == address)
            return endpoint.port;
    }
    return 0;
}

void PeerWhereabouts::lost(const QString &deviceId, const QHostAddress &address, quint16 port)
{
    const auto connected = m_connected.find(deviceId);
    if (connected == m_connected.end())
        return;
    connected->removeIf([&](const Endpoint &endpoint) { return endpoint.port == port && endpoint.address == address; });
    if (connected->isEmpty())
        m_connected.erase(connected);
}

void PeerWhereabouts::forgetConnected(const std::function<bool(const QString &)> &keep)
{
    m_connected.removeIf([&keep](const auto &device) { return !keep || !keep(device.key()); });
}
