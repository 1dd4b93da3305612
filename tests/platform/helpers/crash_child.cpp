// SPDX-License-Identifier: MIT
// Installs the crash handler and then crashes in the way named by the first
// argument. The second argument, a marker, is kept in heap and stack memory
// at the time of the crash, so tests can check that no memory reaches the dump.
#include "platform/CrashHandler.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

volatile int g_sink = 0;
volatile int g_depthLimit = 1 << 30;
std::atomic<int> g_ready { 0 };

// Plain faults, not the sanitizers' reports of them.
__attribute__((noinline, no_sanitize("undefined"))) void writeToNull()
{
    int *volatile target = nullptr;
    *target = 42;
}

__attribute__((noinline)) int recurse(int depth)
{
    volatile char frame[4096];
    frame[depth % 4096] = static_cast<char>(depth);
    if (depth < g_depthLimit)
        g_sink = g_sink + recurse(depth + 1);
    return frame[(depth * 7) % 4096];
}

void crashBothAtOnce()
{
    g_ready.fetch_add(1);
    while (g_ready.load() < 2) { }
    writeToNull();
}

} // namespace

int main(int argc, char *argv[])
{
    installCrashHandler();
    if (argc < 2)
        return 2;
    const std::string mode = argv[1];
    const char *marker = argc > 2 ? argv[2] : "";
    char *onHeap = static_cast<char *>(std::malloc(std::strlen(marker) + 1));
    std::strcpy(onHeap, marker);
    char onStack[256] = {};
    std::strncpy(onStack, marker, sizeof onStack - 1);
    std::fprintf(stdout, "crashing: %s (%zu)\n", mode.c_str(), std::strlen(onHeap) + std::strlen(onStack));
    std::fflush(stdout);

    if (mode == "null-write") {
        writeToNull();
    } else if (mode == "abort") {
        std::abort();
    } else if (mode == "stack-overflow") {
        g_sink = recurse(0);
    } else if (mode == "uncaught-exception") {
        throw std::runtime_error("nobody catches this");
    } else if (mode == "raise-fpe") {
        std::raise(SIGFPE);
    } else if (mode == "raise-bus") {
        std::raise(SIGBUS);
    } else if (mode == "raise-ill") {
        std::raise(SIGILL);
    } else if (mode == "null-write-in-thread") {
        std::thread(writeToNull).join();
    } else if (mode == "two-threads") {
        std::thread other(crashBothAtOnce);
        crashBothAtOnce();
        other.join();
    } else {
        return 2;
    }
    std::free(onHeap);
    return 3; // not reached when the crash happened
}
