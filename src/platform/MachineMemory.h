// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QtGlobal>

// How much memory this process may use on this machine: the physical memory,
// bounded by the memory limits of the control groups the process runs in
// (version 1 and 2) and by its own address-space and data limits. The
// pictures a board keeps are sized from it.
namespace MachineMemory {

// The smallest of the bounds above, in bytes; the physical memory alone when
// no other bound is set (and 0 when not even that can be read).
qint64 usableBytes();

// The limit a control group file states ("max", or a number of bytes; a
// version 1 group without a limit states a number near 2^63): 0 for none or
// for text that is not a limit.
qint64 parseLimit(const QByteArray &text);

// The group path of a controller in the text of /proc/self/cgroup: the
// version 2 group for an empty controller ("0::/path"), else the version 1
// group of the controller named ("4:memory:/path"). Empty when not listed.
QString groupPath(const QByteArray &procCgroup, const QString &controller);

// The smallest limit set on the group or any group above it, by the named
// file in each group's folder under root (memory.max, memory.limit_in_bytes);
// 0 when none is set.
qint64 groupLimit(const QString &root, const QString &group, const QString &limitFile);

} // namespace MachineMemory
