// SPDX-License-Identifier: MIT
#pragma once

#include "network/RecentTable.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <functional>

// Where trusted devices have shown themselves, to tell the addresses
// announced for a device apart. Anyone on the network can announce a
// device's id from made-up addresses, but two things a forger cannot do:
// connect as the device (the handshake proves it), and announce from where
// the device really is the way the device does, from one address and port
// at the device's own steady pace. So an address and port stands as
//   Connected   the device proved itself in a connection with that address
//               (the port: where it listens there);
//   Announcing  the device's two latest announcements from there came one
//               interval apart, give or take a quarter of one for the
//               sender's coarse timer (two intervals: one got lost);
//   Unknown     otherwise: heard once, at another pace, or not at all.
//
// Announcements are remembered by device and address for two intervals and
// a quarter, at most maxSightings of them (the oldest go first): enough for
// a flood of several thousand made-up addresses a second to leave the real
// one's last announcement in place until its next. Connected addresses are
// remembered, a few per device, until forget. GUI thread only.
class PeerWhereabouts
{
public:
    enum class Standing {
        Unknown,
        Announcing,
        Connected,
    };

    struct Options
    {
        int announceIntervalMs = 5000;
        int maxSightings = 65536;
        int maxConnectedPerDevice = 4;
    };

    explicit PeerWhereabouts(const Options &options);

    // An announcement of the device from the address, advertising the
    // port, heard at the time (milliseconds of a monotonic clock); the
    // standing of that address and port afterwards.
    Standing hear(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now);
    // The standing of the address and port for the device, hearing nothing.
    Standing standing(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now) const;

    // The device proved itself in a connection with the address, where it
    // listens at the port; 0: not known (an incoming connection), the port
    // last announced from that address then, if one was heard. False,
    // noting nothing, when the port is not known.
    bool connected(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now);
    // Where the device listens at an address it connected from; 0 when
    // that is not known.
    quint16 connectedPort(const QString &deviceId, const QHostAddress &address) const;
    // A dial of the address and port found the device no longer there (no
    // answer, or another device): they stand as connected no more.
    void lost(const QString &deviceId, const QHostAddress &address, quint16 port);
    // Forgets the connected addresses of the devices the check does not keep.
    void forgetConnected(const std::function<bool(const QString &deviceId)> &keep);

    // Whether the gap between two announcements is the pace of the given
    // interval: one interval or two, give or take a quarter of one.
    static bool isPaced(qint64 gapMs, qint64 intervalMs);

private:
    struct Sighting
    {
        quint16 port = 0;
        bool paced = false;
    };
    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
    };

    // The device and the address as one number, salted per process.
    static size_t sightingKey(const QString &deviceId, const QHostAddress &address);
    // The last announcement of the device from the address still
    // remembered; null when none.
    const RecentTable<size_t, Sighting>::Entry *lastSighting(
        const QString &deviceId, const QHostAddress &address, qint64 now) const;
    qint64 memory() const;

    Options m_options;
    RecentTable<size_t, Sighting> m_sightings;
    // The addresses each device connected from, the latest last.
    QHash<QString, QList<Endpoint>> m_connected;
};
