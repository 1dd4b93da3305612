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
// device's id from made-up addresses, even at the device's own pace; what a
// forger cannot do is sign as the device (an announcement's proof) or
// connect as it (the handshake proves it). So an address and port stands as
//   Proven      an announcement from there proved the device (its proof
//               checked, see AnnouncementVerifier) within the last two
//               intervals and a quarter;
//   Connected   the device proved itself in a connection with that address
//               (the port: where it listens there);
//   Announcing  the device's two latest announcements from there came one
//               interval apart, give or take a quarter of one for the
//               sender's coarse timer (two intervals: one got lost);
//   Unknown     otherwise: heard once, at another pace, or not at all.
// Announcing is what a device that does not prove its announcements (a peer
// that knows nothing of proofs, or one whose clock was set back after a
// proof of it was taken) can show;
// forgers can show it too.
//
// Announcements are remembered by device and address for two intervals and
// a quarter, at most maxSightings of them (the oldest go first): enough for
// a flood of several thousand made-up addresses a second to leave the real
// one's last announcement in place until its next. Proven and connected
// addresses are kept apart from those, a few per device (the latest), so no
// flood pushes them out. GUI thread only.
class PeerWhereabouts
{
public:
    enum class Standing {
        Unknown,
        Announcing,
        Connected,
        Proven,
    };

    struct Options
    {
        int announceIntervalMs = 5000;
        int maxSightings = 65536;
        // Connected and proven addresses kept for one device.
        int maxConnectedPerDevice = 4;
    };

    explicit PeerWhereabouts(const Options &options);

    // An announcement of the device from the address, advertising the
    // port, heard at the time (milliseconds of a monotonic clock), and
    // whether it proved the device; the standing of that address and port
    // afterwards.
    Standing hear(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now, bool proven = false);
    // The standing of the address and port for the device, hearing nothing.
    Standing standing(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now) const;

    // The device proved itself in a connection with the address, where it
    // listens at the port; 0: not known (an incoming connection), the port
    // it last proved itself at from that address then, else the one last
    // announced from there, if one was heard. False, noting nothing, when
    // the port is not known.
    bool connected(const QString &deviceId, const QHostAddress &address, quint16 port, qint64 now);
    // Where the device listens at an address it connected from; 0 when
    // that is not known.
    quint16 connectedPort(const QString &deviceId, const QHostAddress &address) const;
    // A dial of the address and port found the device no longer there (no
    // answer, or another device): they stand as proven or connected no more.
    void lost(const QString &deviceId, const QHostAddress &address, quint16 port);
    // Forgets the proven and connected addresses of the devices the check
    // does not keep.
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
        qint64 time = 0; // when last proven (proven endpoints)
    };
    using Endpoints = QHash<QString, QList<Endpoint>>;

    // The device and the address as one number, salted per process.
    static size_t sightingKey(const QString &deviceId, const QHostAddress &address);
    // The last announcement of the device from the address still
    // remembered; null when none.
    const RecentTable<size_t, Sighting>::Entry *lastSighting(
        const QString &deviceId, const QHostAddress &address, qint64 now) const;
    qint64 memory() const;
    // Notes the endpoint as the device's latest in the table, replacing any
    // other port of the address.
    void note(Endpoints &table, const QString &deviceId, const Endpoint &endpoint);
    // The endpoint of the device at the address in the table; null when none.
    static const Endpoint *find(const Endpoints &table, const QString &deviceId, const QHostAddress &address);

    Options m_options;
    RecentTable<size_t, Sighting> m_sightings;
    // The addresses each device connected from, the latest last.
    Endpoints m_connected;
    // The addresses each device proved itself at, the latest last.
    Endpoints m_proven;
};
