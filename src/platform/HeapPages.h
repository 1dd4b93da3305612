// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>

// The process's heap in transparent huge pages. A board of photos holds
// gigabytes of pictures in the heap; in the usual 4 KiB pages each is an
// entry of the page tables, and on a virtual machine that keeps page tables
// in software every switch into the process costs in proportion to them: a
// window that only wakes for its network timers then takes several percent
// of a core while nothing happens (4-5 % with a thousand photos, against
// 0.1-0.3 % with the heap in huge pages). The C library asks the system for
// huge pages for its heap when its tunable says so, and reads the tunable
// only as a program starts.
namespace HeapPages {

// The GLIBC_TUNABLES value that asks for huge pages, made from the current
// one: that one unchanged when it says anything about them already (the
// user's word stands), else with the request added.
QByteArray tunablesAskingForHugePages(const QByteArray &current);

// Starts the program again as it was started (the same process, file and
// arguments, the same open files) with the request in its environment,
// unless the environment says something about huge pages already. Once
// started again, the environment is put back as it was given, so that the
// programs this one starts get the user's own. Returns when the program is
// not started again: started so already, the user declined, another C
// library, a program started by hand through the dynamic loader or with
// raised privileges, its file not found, or the start failed. Call first in
// main, before any thread exists.
void askForHugePages(char **argv);

} // namespace HeapPages
