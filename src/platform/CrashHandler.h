// SPDX-License-Identifier: MIT
#pragma once

// Installs the process's crash handler. When the process dies of SIGSEGV,
// SIGBUS, SIGFPE, SIGILL or SIGABRT (an uncaught C++ exception ends in abort),
// it writes a small dump file ("Vesk_Crash_<time>.dmp", mode 0600: signal,
// registers, backtrace and the memory map, never memory contents) and appends
// five lines to "Vesk_Crash_Log.txt", both on the user's desktop or, without
// a desktop folder, in the home folder. It tells the user where they are on
// stderr and, when a display is available, in a message box shown by the
// "VeskCrashMessage" program beside the executable. Then the process dies by
// the original signal.
//
// Call it first thing in main, before other threads or the Qt application
// exist. Everything the handler needs is prepared here; the handler itself
// allocates nothing. Stack overflows of the calling thread are caught on an
// alternate signal stack. Calling it again prepares everything afresh.
void installCrashHandler();
