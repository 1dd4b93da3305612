// SPDX-License-Identifier: MIT
#include "VeskTest.h"

#include <QLibrary>
#include <QNetworkInterface>
#include <QStandardPaths>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// A thread whose block of the module's thread-local storage starts 16 bytes
// past a page boundary, if it can be placed there; it stays alive until
// released.
class PlacedThreadLocals
{
public:
    using Probe = void *(*)();

    explicit PlacedThreadLocals(Probe probe)
        : m_thread([this, probe] { run(probe); })
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_tried; });
    }

    ~PlacedThreadLocals()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    bool placed() const { return m_placed; }

private:
    void run(Probe probe)
    {
        // The allocator hands a thread its small blocks one after another:
        // take them until the next one starts a page, then let the module
        // allocate the thread's block (as small as these).
        std::vector<void *> taken;
        taken.reserve(1024);
        while (taken.size() < taken.capacity()) {
            void *block = std::malloc(8);
            asm volatile("" : : "r"(block) : "memory");
            taken.push_back(block);
            if ((reinterpret_cast<std::uintptr_t>(block) & 4095) == 4096 - 16)
                break;
        }
        void **slot = static_cast<void **>(probe());
        const bool placed = (reinterpret_cast<std::uintptr_t>(slot) & 4095) == 16;
        for (void *block : taken)
            std::free(block);
        // Only the slot points here: a leak unless the block is scanned.
        *slot = std::malloc(64);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_placed = placed;
        m_tried = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
        lock.unlock();
        std::free(*slot);
        *slot = nullptr;
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_tried = false;
    bool m_placed = false;
    bool m_released = false;
    std::thread m_thread;
};

} // namespace

// The suite must run cut off from every network but loopback and away from the
// real user's folders. These checks look, they never send anything.
class TestTestEnvironment : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void onlyLoopbackIsVisible()
    {
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        QVERIFY(!interfaces.isEmpty());
        for (const QNetworkInterface &interface : interfaces) {
            QVERIFY2(interface.flags().testFlag(QNetworkInterface::IsLoopBack),
                qPrintable(QStringLiteral("unexpected interface ") + interface.name()));
        }
        // Loopback is up, so tests can talk to their own servers.
        QVERIFY(interfaces.first().flags().testFlag(QNetworkInterface::IsUp));
    }

    void userFoldersAreTemporary()
    {
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY2(data.startsWith(QDir::tempPath()), qPrintable(data));
        QVERIFY(QDir::homePath().startsWith(QDir::tempPath()));
    }

    void headless() { QCOMPARE(QGuiApplication::platformName(), QStringLiteral("offscreen")); }

    // A library loaded at run time (as the image plugins load libjpeg) gives
    // each thread that uses its thread-local storage a block from malloc. The
    // leak check, which runs as every test program ends, scans the threads
    // still alive: one whose block starts 16 bytes past a page boundary must
    // not make it fault (the sanitizer would guess the block's bounds from
    // the allocator's own bytes before it and read far outside), and what
    // the block points to is not a leak.
    void leakCheckScansDynamicThreadLocals()
    {
#if defined(__SANITIZE_ADDRESS__)
        QLibrary module(QStringLiteral(VESK_TLS_MODULE));
        QVERIFY2(module.load(), qPrintable(module.errorString()));
        const auto probe = reinterpret_cast<PlacedThreadLocals::Probe>(module.resolve("vesk_tls_probe"));
        QVERIFY(probe);
        // Every thread allocates its block once: a new thread for each try.
        std::unique_ptr<PlacedThreadLocals> held;
        for (int attempt = 0; attempt < 64 && !(held && held->placed()); ++attempt) {
            held.reset();
            held = std::make_unique<PlacedThreadLocals>(probe);
        }
        QVERIFY2(held->placed(), "no thread's block could be placed 16 bytes past a page boundary");
        QCOMPARE(__lsan_do_recoverable_leak_check(), 0);
#else
        QSKIP("built without AddressSanitizer");
#endif
    }
};

VESK_TEST_MAIN(TestTestEnvironment)
#include "tst_TestEnvironment.moc"
