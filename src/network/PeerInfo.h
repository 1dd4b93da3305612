// SPDX-License-Identifier: MIT
#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QMetaType>
#include <QString>

// A peer heard on the local network, as the broadcast discovery keeps it.
struct PeerInfo
{
    QString id; // the device id the peer announces
    QString name; // the user name it announces
    QHostAddress address; // sender of its last datagram
    quint16 port = 0; // the TCP port it advertises
    QDateTime lastSeen; // local time its last datagram was read
};

Q_DECLARE_METATYPE(PeerInfo)
