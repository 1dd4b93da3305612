// SPDX-License-Identifier: MIT
#pragma once

// Resident memory of this process, for benchmark counters (Linux): the
// current size, and the peak since the last reset (VmHWM, which writing "5"
// to /proc/self/clear_refs sets back to the current size).

#include <malloc.h>

#include <fstream>
#include <sstream>
#include <string>

namespace PeakMemory {

inline double statusMegabytes(const char *key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            std::istringstream fields(line.substr(std::string(key).size()));
            double kilobytes = 0;
            fields >> kilobytes;
            return kilobytes / 1024.0;
        }
    }
    return 0;
}

// Gives freed memory back to the system first, so that the next peak counts
// the pages the measured work really touched.
inline void reset()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}
inline double peakMegabytes() { return statusMegabytes("VmHWM:"); }
inline double currentMegabytes() { return statusMegabytes("VmRSS:"); }

} // namespace PeakMemory
