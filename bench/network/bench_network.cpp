// How long a move takes from the host's engine to a guest's engine in another process, over
// loopback. The same program, started with --guest PORT, is that guest: whenever a move of the
// host has changed its board's column it answers with a chat line, so the host measures the
// round trip through both real readers; the one-way figure is half of it.
#include "TintafallSockets.h"
#include "UnitTintafall.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;

bool Pump(const std::function<bool()>& done) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    while (!done()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

int RunGuest(uint16_t port) {
    TTintafall guest;
    bool over = false;
    guest.OnDisconnected = [&](TTintafall&) { over = true; };
    guest.OnNetworkError = [&](TTintafall&) { over = true; };
    guest.SetPort(port);
    if (!guest.JoinGame("echo", "127.0.0.1"))
        return 1;
    int32_t column = guest.FColumn;
    bool ready = false;
    // Runs right after the engine's own reader on the same notification.
    QObject::connect(guest.FClient->Connection()->Socket(), &QTcpSocket::readyRead, [&] {
        if (!ready && guest.FLocalPlayer != 0) {
            ready = true;
            guest.SetReady();
        }
        if (guest.FColumn != column) {
            column = guest.FColumn;
            guest.SendChat("a");
        }
    });
    Pump([&] { return over; });
    return 0;
}

void MoveToGuestAndBack(benchmark::State& state) {
    TTintafall host;
    host.SetListenAddress("127.0.0.1");
    host.SetPort(0);
    host.SetRandomSeed(1);
    if (!host.NewGame(gmHost, 2, 4, 21, {"bench"})) {
        state.SkipWithError("cannot listen");
        return;
    }
    int acks = 0;
    host.OnChat = [&](TTintafall&, const std::string&, const std::string&) { ++acks; };
    QProcess guest;
    guest.setProcessChannelMode(QProcess::ForwardedChannels);
    guest.start(QCoreApplication::applicationFilePath(),
                {"--guest", QString::number(host.ListeningPort())});
    if (!Pump([&] { return host.Player(1)->Ready; })) {
        state.SkipWithError("the guest did not come");
        return;
    }
    host.SetReady();
    // Only moves on the wire: no clock ticks in between.
    host.SetOwnClock(false);

    std::vector<double> oneWayUs;
    for (auto _ : state) {
        const int before = acks;
        const auto start = std::chrono::steady_clock::now();
        if (host.FColumn == 0)
            host.MoveRight();
        else
            host.MoveLeft();
        if (!Pump([&] { return acks != before; })) {
            state.SkipWithError("no answer");
            break;
        }
        const std::chrono::duration<double, std::micro> roundTrip =
            std::chrono::steady_clock::now() - start;
        oneWayUs.push_back(roundTrip.count() / 2);
        state.SetIterationTime(roundTrip.count() / 2e6);
    }
    host.Stop();
    guest.waitForFinished(kWaitMs);
    if (oneWayUs.empty())
        return;
    std::sort(oneWayUs.begin(), oneWayUs.end());
    state.counters["median_us"] = oneWayUs[oneWayUs.size() / 2];
    state.counters["p99_us"] = oneWayUs[std::min(oneWayUs.size() - 1, oneWayUs.size() * 99 / 100)];
}
BENCHMARK(MoveToGuestAndBack)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--guest") == 0)
        return RunGuest(static_cast<uint16_t>(std::atoi(argv[2])));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
