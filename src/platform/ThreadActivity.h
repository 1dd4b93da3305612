// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

// What the system tells of a thread of this process: whether it runs or
// waits for a processor now, and how long it has run or waited to run so
// far. Lets a waiter tell a thread that computes, or is held back by a busy
// machine, from one held in a call that has not returned. Read from /proc
// here (Linux); where the system does not tell, nothing is known.
namespace ThreadActivity {

struct Sample
{
    bool known = false;
    // Running, or ready to run and waiting for a processor.
    bool runnable = false;
    // Nanoseconds on a processor and waiting for one, together: grows only
    // while the thread is not held in a call.
    quint64 ranNs = 0;
};

// The calling thread, as sample names it.
qint64 currentThread();

// What the thread does now; unknown for a thread that ended.
Sample sample(qint64 thread);

} // namespace ThreadActivity
