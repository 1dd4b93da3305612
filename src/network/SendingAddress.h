// SPDX-License-Identifier: MIT
#pragma once

#include <QHostAddress>

class QAbstractSocket;

// The address a datagram from the socket to the destination leaves with, as
// this host's routing picks it (the interface a broadcast or multicast goes
// out of, on a host with several): the socket's own address when it is bound
// to one, else the one a probe socket connected towards the destination is
// given. Null when no route leads there. Costs a socket for the moment of
// the call.
QHostAddress sendingAddress(const QAbstractSocket &socket, const QHostAddress &destination, quint16 port);
