// SPDX-License-Identifier: MIT
#pragma once

// The largest single heap block allocated while a probe lives, to show that
// a picture was never held at its full size. The sanitizer build counts
// every malloc exactly (its allocator calls a hook); other builds fall back
// to the growth of the resident peak, which a full-size picture also shows,
// since decoding writes every pixel.

#include <QtGlobal>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define VESK_MALLOC_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESK_MALLOC_HOOKS 1
#endif
#endif

#ifdef VESK_MALLOC_HOOKS
// The sanitizer runtime's own entry point (GCC ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*mallocHook)(const volatile void *, size_t), void (*freeHook)(const volatile void *));
#endif

class LargestAllocation
{
public:
    LargestAllocation()
    {
#ifdef VESK_MALLOC_HOOKS
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;
        Q_UNUSED(installed);
        largest().store(0);
        active().store(true);
#else
        std::ofstream("/proc/self/clear_refs") << "5";
        m_residentBefore = statusBytes("VmRSS:");
#endif
    }
    ~LargestAllocation() { active().store(false); }
    LargestAllocation(const LargestAllocation &) = delete;
    LargestAllocation &operator=(const LargestAllocation &) = delete;

    // Bytes of the largest block (or of the resident peak's growth).
    qint64 bytes() const
    {
#ifdef VESK_MALLOC_HOOKS
        return qint64(largest().load());
#else
        return statusBytes("VmHWM:") - m_residentBefore;
#endif
    }

private:
    static std::atomic<size_t> &largest()
    {
        static std::atomic<size_t> value { 0 };
        return value;
    }
    static std::atomic<bool> &active()
    {
        static std::atomic<bool> value { false };
        return value;
    }
    static void onMalloc(const volatile void *, size_t size)
    {
        if (!active().load(std::memory_order_relaxed))
            return;
        size_t seen = largest().load(std::memory_order_relaxed);
        while (size > seen && !largest().compare_exchange_weak(seen, size, std::memory_order_relaxed)) { }
    }
    static void onFree(const volatile void *) { }

    static qint64 statusBytes(const char *key)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind(key, 0) == 0)
                return qint64(std::stoll(line.substr(std::string(key).size()))) * 1024;
        }
        return 0;
    }
    qint64 m_residentBefore = 0;
};
