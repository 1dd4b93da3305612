// SPDX-License-Identifier: MIT
#pragma once

#include "network/AnnouncementProof.h"
#include "network/RecentTable.h"

#include <QHash>
#include <QHostAddress>
#include <QString>

// Decides whether an announcement proves its device (AnnouncementProof) at
// what little cost a flood allows. Anyone can send datagrams that name a
// device and carry its public key with a made-up signature; only the
// signature check tells them apart, and it is the one costly step (tens of
// microseconds). So, in order:
//   - the key must be the device's: the one that proved the device before,
//     else one the device id derives from;
//   - the proof must have been made for the datagram's sender address;
//   - its time must lie after that of the device's last proof that held,
//     by the device's own clock: a copy of an earlier proof, sent again,
//     proves nothing, however the two clocks differ (the device's first
//     proof is taken on its signature alone);
//   - an announcement of the device from an address and port it has proved
//     itself at within the last interval (less a quarter, for the sender's
//     coarse timer) proves it again without a check, unless its time lies
//     before the last proof's: it says only what the device said, it moves
//     the last proof's time on by nothing, and the device's own next one,
//     an interval later, is checked;
//   - at most maxChecksPerSecond signatures are checked (a bucket that
//     fills at that rate and holds as many); past that an announcement
//     proves nothing, whatever it carries, until the bucket refills.
// The callers ask only for the devices that matter (trusted ones not yet
// connected). Times are milliseconds of the caller's clock, except a
// proof's own, which is the device's and is compared only with the
// device's. GUI thread only.
class AnnouncementVerifier
{
public:
    struct Options
    {
        int announceIntervalMs = 5000;
        int maxChecksPerSecond = 1000;
        // Proven addresses and keys remembered, the oldest forgotten first.
        int maxProven = 1024;
    };

    explicit AnnouncementVerifier(const Options &options);

    // Whether the datagram from the sender announcing the device at the
    // port proves it there; the proof is the datagram's, if it has one.
    bool proves(const QString &deviceId, quint16 port, const AnnouncementProof &proof, const QHostAddress &sender,
        qint64 nowMs);

    // How many signatures were checked, and how many announcements went
    // unchecked because the bucket was empty.
    qint64 checks() const { return m_checks; }
    qint64 deferred() const { return m_deferred; }

private:
    bool takeCheck(qint64 nowMs);
    QString idOfKey(const AnnouncementProof &proof, qint64 nowMs);

    Options m_options;
    struct Proven
    {
        QByteArray key; // the key that proved the device
        qint64 lastProofMs = 0; // the time of its last proof that held
    };

    // What proved each device.
    RecentTable<QString, Proven> m_devices;
    // The device id each key names (floods copy one key again and again).
    RecentTable<QByteArray, QString> m_idsOfKeys;
    // When each device proved itself at an address and port, by one salted
    // number for the three.
    RecentTable<size_t, bool> m_proven;
    double m_bucket = 0;
    qint64 m_filledAt = 0;
    bool m_started = false;
    qint64 m_checks = 0;
    qint64 m_deferred = 0;
};
