// How long a move takes from the host's engine to a guest's engine in another process, over
// loopback. The same program, started with --guest PORT, is that guest: whenever a move of the
// host has changed its board's column it prints the moment it saw it on its standard output.
// Both processes read the same system-wide steady clock (CLOCK_MONOTONIC on Linux), so the host
// measures the one-way time directly. The answer goes outside the game: a chat line per move
// would run into the chat allowance the host keeps for every guest.
#include "PeerConnection.h"
#include "Game.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool Pump(const std::function<bool()>& done) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    while (!done()) {
        if (!deadline.isActive())
            return false;
        // Sleeps until something happens (at the latest the deadline): the overload with a
        // time limit returns at once when nothing is pending, and the spin would take the CPU
        // the other process needs to answer.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int RunGuest(uint16_t port) {
    TTintafall guest;
    bool over = false;
    QObject::connect(&guest, &TTintafall::disconnected, [&] { over = true; });
    QObject::connect(&guest, &TTintafall::networkError, [&] { over = true; });
    guest.SetPort(port);
    if (!guest.JoinGame("echo", "127.0.0.1"))
        return 1;
    int32_t column = guest.FColumn;
    bool ready = false;
    // Runs right after the engine's own reader on the same notification.
    QObject::connect(guest.Client()->Connection()->Socket(), &QTcpSocket::readyRead, [&] {
        if (!ready && guest.FLocalPlayer != 0) {
            ready = true;
            guest.SetReady();
        }
        if (guest.FColumn != column) {
            const int64_t seenNs = NowNs();
            column = guest.FColumn;
            // Straight to the descriptor: no stdio buffer between the move and the host.
            char line[32];
            const int length =
                std::snprintf(line, sizeof line, "%lld\n", static_cast<long long>(seenNs));
            if (::write(STDOUT_FILENO, line, static_cast<size_t>(length)) != length) {
                over = true;
            }
        }
    });
    Pump([&] { return over; });
    return 0;
}

void MoveToGuest(benchmark::State& state) {
    TTintafall host;
    host.SetListenAddress("127.0.0.1");
    host.SetPort(0);
    host.SetRandomSeed(1);
    if (!host.NewGame(gmHost, 2, 4, 21, {"bench"})) {
        state.SkipWithError("cannot listen");
        return;
    }
    // The moments the guest saw the host's moves, in order.
    std::vector<int64_t> seenNs;
    QProcess guest;
    guest.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&guest, &QProcess::readyReadStandardOutput, [&] {
        while (guest.canReadLine()) {
            seenNs.push_back(guest.readLine().trimmed().toLongLong());
        }
    });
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
        const std::size_t before = seenNs.size();
        const int64_t sentNs = NowNs();
        if (host.FColumn == 0)
            host.MoveRight();
        else
            host.MoveLeft();
        if (!Pump([&] { return seenNs.size() != before; })) {
            state.SkipWithError("the guest did not see the move");
            break;
        }
        const double oneWay = static_cast<double>(seenNs.back() - sentNs) / 1000.0;
        oneWayUs.push_back(oneWay);
        state.SetIterationTime(oneWay / 1e6);
    }
    host.Stop();
    guest.waitForFinished(kWaitMs);
    if (oneWayUs.empty())
        return;
    std::sort(oneWayUs.begin(), oneWayUs.end());
    state.counters["median_us"] = oneWayUs[oneWayUs.size() / 2];
    state.counters["p99_us"] = oneWayUs[std::min(oneWayUs.size() - 1, oneWayUs.size() * 99 / 100)];
}
BENCHMARK(MoveToGuest)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
