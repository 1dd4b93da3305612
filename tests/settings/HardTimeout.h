// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Ends the whole test process when a scope runs longer than allowed. Calls into
// the credential store block in a nested event loop, where QTest's own checks
// cannot interrupt them; a hung Secret Service must fail the test quickly
// instead of stalling the suite.
class HardTimeout
{
public:
    HardTimeout(const char *what, std::chrono::seconds limit)
        : m_what(what)
        , m_thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                std::fprintf(stderr, "FAIL: %s did not finish within %lld s\n", m_what.c_str(),
                    static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::_Exit(124);
            }
        })
    {
    }

    ~HardTimeout()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

    HardTimeout(const HardTimeout &) = delete;
    HardTimeout &operator=(const HardTimeout &) = delete;

private:
    std::string m_what;
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};
