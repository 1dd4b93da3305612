// SPDX-License-Identifier: MIT
#include "network/SendingAddress.h"

#include "network/PlainAddress.h"

#include <QUdpSocket>

QHostAddress sendingAddress(const QAbstractSocket &socket, const QHostAddress &destination, quint16 port)
{
    const QHostAddress bound = plainAddress(socket.localAddress());
    if (isConcreteAddress(bound))
        return bound;
    // Connecting a datagram socket sends nothing: the system only picks the
    // route, and with it the address, a datagram there would take.
    QUdpSocket probe;
    probe.connectToHost(destination, port);
    if (probe.state() != QAbstractSocket::ConnectedState)
        return {};
    return plainAddress(probe.localAddress());
}
