// SPDX-License-Identifier: MIT
// The broadcast discovery under a storm of announcements of devices nobody
// has heard of, read from a loopback socket with the whole chain behind it
// as the program has it: the discovery's table, the trusted-peer connector
// following a board's trust list, the network manager.
// - BM_NewDevices/<places>/<trusted>: time per announcement (sending it
//   included) with a table of 16 or 256 places, full from the first
//   iterations on, and a trust list of 1 or 200 devices. The work per
//   announcement does not grow with either.
// - BM_KeyDelay: for 3 s a thread announces new devices as fast as it can
//   while the GUI thread runs its event loop; every 10 ms another thread
//   posts an event to the GUI thread, as a key press would arrive. The
//   counters: the longest and the mean wait of such an event (ms), and the
//   announcements sent and read per second.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_discovery.

#include "BenchMain.h"
#include "network/NetworkManager.h"
#include "network/P2PCoordinator.h"
#include "network/TrustedPeerConnector.h"
#include "settings/SettingsManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const QString Board = QStringLiteral("3f1c2b9e-8a47-4d6c-9b1e-2a5f7c8d9e01");

// A device id of its own for every number below 32^6.
QString deviceId(int n, QChar kind)
{
    static const QString digits = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");
    QString id = QStringLiteral("VESK-") + kind + QStringLiteral("AAA-AA");
    for (int shift = 25; shift >= 0; shift -= 5) {
        id += digits.at((n >> shift) & 31);
        if (shift == 20)
            id += QLatin1Char('-');
    }
    return id;
}

// Announcements of as many different devices, ready to send.
const std::vector<QByteArray> &storm()
{
    static const std::vector<QByteArray> datagrams = [] {
        std::vector<QByteArray> made;
        for (int n = 0; n < 65536; ++n)
            made.push_back(P2PCoordinator::discoveryDatagram(deviceId(n, QLatin1Char('S')), QStringLiteral("x"), 7000));
        return made;
    }();
    return datagrams;
}

// The discovery, the connector and the network manager of one device, on
// loopback, following a board that trusts the given number of devices.
struct Chain
{
    Chain(int places, int trusted)
        : settings(dir.filePath(QStringLiteral("settings.json")))
        , network(deviceId(0, QLatin1Char('O')))
    {
        for (int n = 0; n < trusted; ++n)
            settings.addTrust(Board, deviceId(n, QLatin1Char('T')));
        P2PCoordinator::Options options;
        options.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.bindPort = 0;
        options.broadcastAddress = QHostAddress(QHostAddress::LocalHost);
        options.broadcastPort = 9;
        options.announceIntervalMs = 3600 * 1000;
        options.sweepIntervalMs = 3600 * 1000;
        options.maxPeers = places;
        options.localId = [] { return deviceId(0, QLatin1Char('O')); };
        options.localName = [] { return QStringLiteral("bench"); };
        options.settings = &settings;
        discovery = std::make_unique<P2PCoordinator>(options);
        discovery->start(1000);
        TrustedPeerConnector::Options connecting;
        connecting.settings = &settings;
        connector = std::make_unique<TrustedPeerConnector>(&network, discovery.get(), connecting);
        connector->setBoard(Board);
        QObject::connect(discovery.get(), &P2PCoordinator::peerHeard, discovery.get(), [this] { ++heard; });
    }

    QTemporaryDir dir;
    SettingsManager settings;
    NetworkManager network;
    std::unique_ptr<P2PCoordinator> discovery;
    std::unique_ptr<TrustedPeerConnector> connector;
    qint64 heard = 0;
};

// A UDP socket of its own that sends to a loopback port.
class Sender
{
public:
    explicit Sender(quint16 port)
        : m_socket(::socket(AF_INET, SOCK_DGRAM, 0))
    {
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(port);
        m_to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~Sender() { ::close(m_socket); }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;

    void send(const QByteArray &datagram)
    {
        ::sendto(m_socket, datagram.constData(), size_t(datagram.size()), 0, reinterpret_cast<const sockaddr *>(&m_to),
            sizeof m_to);
    }

private:
    int m_socket;
    sockaddr_in m_to {};
};

void BM_NewDevices(benchmark::State &state)
{
    Chain chain(int(state.range(0)), int(state.range(1)));
    Sender sender(chain.discovery->localPort());
    const std::vector<QByteArray> &datagrams = storm();
    constexpr int Batch = 64;
    size_t next = 0;
    qint64 lost = 0;
    for (auto _ : state) {
        const qint64 target = chain.heard + Batch;
        for (int i = 0; i < Batch; ++i) {
            sender.send(datagrams[next]);
            next = (next + 1) % datagrams.size();
        }
        QElapsedTimer waited;
        waited.start();
        while (chain.heard < target && waited.elapsed() < 1000)
            QCoreApplication::processEvents();
        lost += target - chain.heard;
        chain.heard = target;
    }
    state.SetItemsProcessed(state.iterations() * Batch);
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_NewDevices)->Args({ 16, 1 })->Args({ 256, 1 })->Args({ 256, 200 })->Unit(benchmark::kMicrosecond);

// Receives the stand-ins for key presses and keeps how long each waited.
class KeyProbe : public QObject
{
public:
    struct Press : QEvent
    {
        explicit Press(Clock::time_point at)
            : QEvent(QEvent::User)
            , sent(at)
        {
        }
        Clock::time_point sent;
    };

    bool event(QEvent *event) override
    {
        if (event->type() != QEvent::User)
            return QObject::event(event);
        const double ms
            = std::chrono::duration<double, std::milli>(Clock::now() - static_cast<Press *>(event)->sent).count();
        longest = std::max(longest, ms);
        total += ms;
        ++count;
        return true;
    }

    double longest = 0;
    double total = 0;
    int count = 0;
};

void BM_KeyDelay(benchmark::State &state)
{
    Chain chain(256, 200);
    const std::vector<QByteArray> &datagrams = storm();
    KeyProbe probe;
    qint64 sent = 0;
    for (auto _ : state) {
        // The storm ends by the threads' own clock, whatever the GUI
        // thread is doing.
        const Clock::time_point end = Clock::now() + std::chrono::seconds(3);
        std::thread flood([&] {
            Sender sender(chain.discovery->localPort());
            size_t next = 0;
            while (Clock::now() < end) {
                sender.send(datagrams[next]);
                next = (next + 1) % datagrams.size();
                ++sent;
            }
        });
        std::thread keys([&] {
            while (Clock::now() < end) {
                QCoreApplication::postEvent(&probe, new KeyProbe::Press(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        flood.join();
        keys.join();
        // The last presses, still waiting.
        QCoreApplication::processEvents();
    }
    const double seconds = 3.0 * double(state.iterations());
    state.counters["key_ms_max"] = probe.longest;
    state.counters["key_ms_mean"] = probe.count > 0 ? probe.total / probe.count : 0;
    state.counters["keys"] = probe.count;
    state.counters["sent_per_s"] = double(sent) / seconds;
    state.counters["read_per_s"] = double(chain.heard) / seconds;
}
BENCHMARK(BM_KeyDelay)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    BenchMain::quietDebugOutput();
    QCoreApplication app(argc, argv);
    return BenchMain::runBenchmarks(argc, argv);
}
