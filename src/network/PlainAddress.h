// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>

// The address as peers are kept and compared: a dual-stack socket reports
// IPv4 peers as IPv4-mapped IPv6 addresses, which become plain IPv4 ones.
inline QHostAddress plainAddress(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4) : address;
}

// Whether the address names one host: neither null nor one that stands for
// any address.
inline bool isConcreteAddress(const QHostAddress &address)
{
    return !address.isNull() && address != QHostAddress::Any && address != QHostAddress::AnyIPv4
        && address != QHostAddress::AnyIPv6;
}
