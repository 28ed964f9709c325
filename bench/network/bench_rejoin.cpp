// A guest whose connection is cut comes back: the time from its rejoin hello (mcRejoin) to its
// board being the host's again, on a 21x21 board over loopback, and the size of the whole
// state it receives; and the same for a watcher coming in. Host and guest are engines of this
// process on real sockets; the pause the guest waits before reconnecting is not part of the figure.
#include "Game.h"
#include "PeerConnection.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 20000;

bool Pump(const std::function<bool()>& done) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    while (!done()) {
        if (!deadline.isActive())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

bool SameBoard(const TTintafall& a, const TTintafall& b) {
    if (a.FSize != b.FSize || a.FCurrentPlayer != b.FCurrentPlayer ||
        a.DropCount() != b.DropCount())
        return false;
    for (int32_t c = 0; c < a.FSize; ++c)
        for (int32_t r = 0; r < a.FSize; ++r)
            if (a.Cell(c, r)->Color != b.Cell(c, r)->Color)
                return false;
    return true;
}

void Cut(TTintafall& host, int32_t seat) {
    for (int i = 0; i < host.Server()->Count(); ++i) {
        TPeerConnection* connection = host.Server()->Connection(i);
        if (connection && connection->Seat == seat && connection->Socket())
            connection->Socket()->abort();
    }
}

// A two-player game whose board is half full, so the state carries a real board.
struct TTable {
    TTintafall host;
    TTintafall guest;
    int64_t cells = 0;

    bool Open(benchmark::State& state) {
        host.SetListenAddress("127.0.0.1");
        host.SetPort(0);
        host.SetRandomSeed(21);
        if (!host.NewGame(gmHost, 2, 8, 21, {std::string(255, 'h')})) {
            state.SkipWithError("cannot host");
            return false;
        }
        guest.SetPort(host.ListeningPort());
        guest.JoinGame(std::string(255, 'g'), "127.0.0.1");
        if (!Pump([&] { return guest.FLocalPlayer == 1 && guest.FSize == 21; })) {
            state.SkipWithError("no seat");
            return false;
        }
        guest.SetReady();
        host.SetReady();
        if (!Pump([&] { return guest.IsRunning(); })) {
            state.SkipWithError("no start");
            return false;
        }
        host.SetOwnClock(false);
        for (int drop = 0; drop < 80; ++drop) {
            TTintafall& mover = host.FCurrentPlayer == 0 ? host : guest;
            host.Settle();
            guest.Settle();
            const int32_t before = host.DropCount();
            while (mover.FColumn < drop % 21)
                mover.MoveRight();
            while (mover.FColumn > drop % 21)
                mover.MoveLeft();
            mover.Drop();
            if (!Pump([&] {
                    return host.DropCount() == before + 1 && guest.DropCount() == before + 1 &&
                           !guest.WaitingForBlock() && guest.FBlock[0] == host.FBlock[0];
                }) ||
                !host.IsRunning()) {
                break;
            }
        }
        host.Settle();
        guest.Settle();
        for (int32_t c = 0; c < 21; ++c)
            for (int32_t r = 0; r < 21; ++r)
                cells += host.Cell(c, r)->Color != 0;
        return true;
    }
};

void RejoinToIdenticalBoard(benchmark::State& state) {
    TTable table;
    if (!table.Open(state))
        return;
    TTintafall& host = table.host;
    TTintafall& guest = table.guest;
    const int64_t cells = table.cells;

    for (auto _ : state) {
        Cut(host, 1);
        if (!Pump([&] { return guest.Rejoining(); }) ||
            !Pump([&] { return !guest.Rejoining() && guest.State() == host.State(); })) {
            state.SkipWithError("the guest did not come back");
            return;
        }
        if (!SameBoard(host, guest)) {
            state.SkipWithError("the boards differ after the rejoin");
            return;
        }
        state.SetIterationTime(static_cast<double>(guest.LastRejoinNs()) / 1e9);
    }
    state.counters["whole_state_bytes"] = static_cast<double>(host.WholeStateMessage(1).size());
    state.counters["filled_cells"] = static_cast<double>(cells);
    // The largest a whole state gets: four players with 255-byte names on 21x21.
    TTintafall largest;
    largest.SetListenAddress("not an address");
    largest.NewGame(gmHost, 4, 8, 21, std::vector<std::string>(4, std::string(255, 'n')));
    state.counters["largest_whole_state_bytes"] =
        static_cast<double>(largest.WholeStateMessage(1).size());
}

// A watcher comes in: from its call to watch, connection included, to its board being the
// host's, on the same half-full 21x21 game.
void WatcherToIdenticalBoard(benchmark::State& state) {
    TTable table;
    if (!table.Open(state))
        return;
    int address = 0;
    for (auto _ : state) {
        TTintafall watcher;
        watcher.SetPort(table.host.ListeningPort());
        // Each watcher from a loopback address of its own: a host takes only a few watcher
        // connections a second from one address.
        watcher.SetLocalAddress("127.0.2." + std::to_string(1 + address++ % 250));
        const auto start = std::chrono::steady_clock::now();
        if (!watcher.WatchGame("watcher", "127.0.0.1") ||
            !Pump([&] { return watcher.WholeStatesTaken() == 1; })) {
            state.SkipWithError("the watcher was not let in");
            return;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        if (!SameBoard(table.host, watcher)) {
            state.SkipWithError("the watcher's board differs");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    state.counters["whole_state_bytes"] =
        static_cast<double>(table.host.WholeStateMessage(peer::kWatcherSeat).size());
}

} // namespace

BENCHMARK(WatcherToIdenticalBoard)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(RejoinToIdenticalBoard)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(
        QStringLiteral("tintafall.peer.info=false\ntintafall.peer.warning=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
