// SPDX-License-Identifier: MIT
// The broadcast discovery under a storm of announcements of devices nobody
// has heard of, read from a loopback socket with the whole chain behind it
// as the program has it: the discovery's table, the trusted-peer connector
// following a board's trust list, the network manager.
// - BM_NewDevices/<places>/<trusted>: time per announcement (sending it
//   included) with a table of 16 or 256 places, full from the first
//   iterations on, and a trust list of 1 or 200 devices. The work per
//   announcement does not grow with either.
// - BM_ForgedProofs/<storm>: time per announcement of a storm naming one
//   trusted device, from the same address: 0 without proofs (the
//   baseline), 1 with forged proofs (the device's public key, a made-up
//   signature, made for the sender's address and the present time: what
//   passes every cheap check), 2 the same with the bound on signature
//   checks lifted. "ratio" is the time per announcement over the
//   baseline's, measured right before it; "checks" the signatures checked.
// - BM_KeyDelay/<storm>: for 3 s a thread announces as fast as it can while
//   the GUI thread runs its event loop; every 10 ms another thread posts an
//   event to the GUI thread, as a key press would arrive. Storms: 0 new
//   devices, 1 forged proofs naming a trusted device, 2 the same with the
//   bound on checks lifted. The counters: the longest and the mean wait of
//   such an event (ms), the announcements sent and read per second, and
//   the signatures checked per second.
//
// Run it from a release build: cmake -DCMAKE_BUILD_TYPE=Release
// -DVESK_BUILD_TESTS=OFF, then bench/bench_discovery.

#include "BenchMain.h"
#include "network/AnnouncementProof.h"
#include "network/NetworkManager.h"
#include "network/P2PCoordinator.h"
#include "network/TrustedPeerConnector.h"
#include "settings/CryptoUtils.h"
#include "settings/SettingsManager.h"

#include <QCoreApplication>
#include <QDateTime>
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
#include <map>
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

// A trusted device whose announcements a storm forges: its key pair is
// real, as its id must derive from its public key.
const CryptoUtils::KeyPair &victim()
{
    static const CryptoUtils::KeyPair keys = CryptoUtils::generateKeyPair();
    return keys;
}
QString victimId() { return CryptoUtils::deviceIdFromPublicKey(victim().publicKey); }

enum Storm {
    NewDevices,
    ForgedProofs,
    ForgedProofsUnbounded,
    UnprovenVictim,
};

// Announcements of the trusted device from 127.0.0.1, without proofs or
// with forged ones made now (a minute's window: fresh while the run lasts).
const std::vector<QByteArray> &victimStorm(bool proofs)
{
    static std::map<bool, std::vector<QByteArray>> storms;
    std::vector<QByteArray> &made = storms[proofs];
    if (made.empty()) {
        const QByteArray forgerKey = CryptoUtils::generateKeyPair().privateKey;
        const AnnouncementProof::Signer forged { victim().publicKey,
            [&forgerKey](const QByteArray &message) { return CryptoUtils::sign(message, forgerKey); } };
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (int n = 0; n < 1024; ++n) {
            const QByteArray fields = P2PCoordinator::discoveryDatagram(victimId(), QStringLiteral("x"), 7000);
            made.push_back(proofs
                    ? AnnouncementProof::append(fields, forged, now + n, QHostAddress(QHostAddress::LocalHost))
                    : fields);
        }
    }
    return made;
}

const std::vector<QByteArray> &stormOf(Storm kind)
{
    switch (kind) {
    case NewDevices:
        return storm();
    case UnprovenVictim:
        return victimStorm(false);
    default:
        return victimStorm(true);
    }
}

// The discovery, the connector and the network manager of one device, on
// loopback, following a board that trusts the given number of devices (the
// device whose announcements are forged among them).
struct Chain
{
    Chain(int places, int trusted, int maxProofChecksPerSecond = P2PCoordinator::Options().maxProofChecksPerSecond)
        : settings(dir.filePath(QStringLiteral("settings.json")))
        , network(deviceId(0, QLatin1Char('O')))
    {
        settings.addTrust(Board, victimId());
        for (int n = 1; n < trusted; ++n)
            settings.addTrust(Board, deviceId(n, QLatin1Char('T')));
        P2PCoordinator::Options options;
        options.bindAddress = QHostAddress(QHostAddress::LocalHost);
        options.bindPort = 0;
        options.broadcastAddress = QHostAddress(QHostAddress::LocalHost);
        options.broadcastPort = 9;
        options.announceIntervalMs = 3600 * 1000;
        options.sweepIntervalMs = 3600 * 1000;
        options.maxPeers = places;
        options.maxProofChecksPerSecond = maxProofChecksPerSecond;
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

// Sends the storm's datagrams in batches of 64, each read before the next;
// the seconds this took, and the datagrams lost on the way.
struct StormRun
{
    double seconds = 0;
    qint64 sent = 0;
    qint64 lost = 0;
};

StormRun runStorm(Chain &chain, const std::vector<QByteArray> &datagrams, qint64 batches)
{
    Sender sender(chain.discovery->localPort());
    constexpr int Batch = 64;
    size_t next = 0;
    StormRun run;
    const Clock::time_point start = Clock::now();
    for (qint64 b = 0; b < batches; ++b) {
        const qint64 target = chain.heard + Batch;
        for (int i = 0; i < Batch; ++i) {
            sender.send(datagrams[next]);
            next = (next + 1) % datagrams.size();
        }
        QElapsedTimer waited;
        waited.start();
        while (chain.heard < target && waited.elapsed() < 1000)
            QCoreApplication::processEvents();
        run.lost += target - chain.heard;
        chain.heard = target;
        run.sent += Batch;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return run;
}

void BM_NewDevices(benchmark::State &state)
{
    Chain chain(int(state.range(0)), int(state.range(1)));
    qint64 lost = 0;
    for (auto _ : state)
        lost += runStorm(chain, storm(), 1).lost;
    state.SetItemsProcessed(state.iterations() * 64);
    state.counters["lost"] = double(lost);
}
BENCHMARK(BM_NewDevices)->Args({ 16, 1 })->Args({ 256, 1 })->Args({ 256, 200 })->Unit(benchmark::kMicrosecond);

// Seconds per announcement of the storm, over 2,000 batches on a fresh chain.
double secondsPerAnnouncement(Storm kind, qint64 *checks = nullptr)
{
    Chain chain(256, 1, kind == ForgedProofsUnbounded ? 1 << 30 : P2PCoordinator::Options().maxProofChecksPerSecond);
    const StormRun run = runStorm(chain, stormOf(kind), 2000);
    if (checks)
        *checks = chain.discovery->verifier().checks();
    return run.seconds / double(std::max<qint64>(1, run.sent));
}

void BM_ForgedProofs(benchmark::State &state)
{
    const Storm kind = Storm(state.range(0));
    double baseline = 0;
    double seconds = 0;
    qint64 checks = 0;
    for (auto _ : state) {
        // Right before, under the same load of the machine.
        baseline = secondsPerAnnouncement(UnprovenVictim);
        seconds = secondsPerAnnouncement(kind, &checks);
        state.SetIterationTime(seconds * 64 * 2000);
    }
    state.SetItemsProcessed(state.iterations() * 64 * 2000);
    state.counters["us_per_announcement"] = seconds * 1e6;
    state.counters["ratio"] = seconds / baseline;
    state.counters["checks"] = double(checks);
}
BENCHMARK(BM_ForgedProofs)
    ->Arg(UnprovenVictim)
    ->Arg(ForgedProofs)
    ->Arg(ForgedProofsUnbounded)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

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
    const Storm kind = Storm(state.range(0));
    Chain chain(256, 200, kind == ForgedProofsUnbounded ? 1 << 30 : P2PCoordinator::Options().maxProofChecksPerSecond);
    const std::vector<QByteArray> &datagrams = stormOf(kind);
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
    state.counters["checks_per_s"] = double(chain.discovery->verifier().checks()) / seconds;
}
BENCHMARK(BM_KeyDelay)
    ->Arg(NewDevices)
    ->Arg(ForgedProofs)
    ->Arg(ForgedProofsUnbounded)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    BenchMain::isolateUserFolders(home);
    BenchMain::quietDebugOutput();
    QCoreApplication app(argc, argv);
    CryptoUtils::init();
    return BenchMain::runBenchmarks(argc, argv);
}
