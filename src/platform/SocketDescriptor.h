// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// A second descriptor of a socket the process holds, so that another owner
// can take the socket over while the first lets go of its own: a listening
// server that has stopped accepting hands its socket, with the connections
// waiting in its queue, to a new server.
namespace SocketDescriptor {

// The new descriptor (not inherited by child programs), or -1 when none can
// be had: the process is out of descriptors, or the platform gives none.
qintptr duplicate(qintptr socket);
// Closes a descriptor from duplicate that found no owner.
void close(qintptr descriptor);

} // namespace SocketDescriptor
