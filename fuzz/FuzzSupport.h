// SPDX-License-Identifier: MIT
#pragma once
// What every fuzz target of the network readers shares: Qt's messages kept
// quiet (a refused input logs why, millions of times a run), and a broken
// promise ends the run with the target's name and what went wrong.
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

inline void quiet(QtMsgType, const QMessageLogContext &, const QString &) { }

[[noreturn]] inline void fail(const char *what)
{
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
    std::abort();
}

} // namespace FuzzSupport
