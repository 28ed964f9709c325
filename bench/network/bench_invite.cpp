// Joining by invite code against the real game server on loopback: the time from
// ConnectToCode to the guest's board being ready (its seat taken and the host's game in
// place), through the relay and straight to the host. Host and guest are engines of this
// process; the server is the real tintafall-server, started here.
#include "Game.h"
#include "InviteClient.h"
#include "ServerProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// Upper bound for one Pump call in milliseconds. It is a limit for giving up, far above a normal
// join, and never part of a measured time unless the condition is really that slow.
constexpr int kWaitMs = 20000;

// Runs the event loop until done() holds, or returns false after kWaitMs. The condition is tested
// before the deadline, so one that already holds succeeds without an event being processed. The
// single-shot timer turns inactive only when its timeout is delivered, which happens inside
// processEvents below.
bool Pump(const std::function<bool()>& done) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(kWaitMs);
    while (!done()) {
        if (!deadline.isActive()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void JoinByCode(benchmark::State& state, bool directly) {
    // Declared first and so destroyed last: the server outlives the host and the invite that talk
    // to it, on the early returns too.
    TServerProcess server;
    QString error;
    if (!server.Start({}, &error)) {
        state.SkipWithError(("server: " + error.toStdString()).c_str());
        return;
    }
    TTintafall host;
    host.SetListenAddress("127.0.0.1");
    // Port 0 lets the system choose a free port; ListeningPort() reads back which one it was.
    host.SetPort(0);
    if (!host.NewGame(gmHost, 2, 6, 9, {"Host"})) {
        state.SkipWithError("cannot host");
        return;
    }
    // Unreachable: a port that was free a moment ago, so the server's check finds nothing.
    uint16_t told = host.ListeningPort();
    // The probe closes at the end of this block, so told names a port with no listener, while the
    // host still listens on its own.
    if (!directly) {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        told = probe.serverPort();
    }
    const TInviteServer relay{QStringLiteral("127.0.0.1"),
                              static_cast<uint16_t>(server.RelayPort())};
    TInviteHost invite(relay, told, peer::kExtendedVersion);
    invite.SetPortMapping(false);
    // Connected before Start, so no guest arrives without a receiver. The lambda keeps a reference
    // to host, which is declared earlier and therefore outlives invite.
    QObject::connect(&invite, &TInviteHost::guestArrived,
                     [&host](TTransport* transport) { host.AdoptConnection(transport); });
    invite.Start();
    if (!Pump([&] { return !invite.Code().isEmpty(); })) {
        state.SkipWithError("no code from the server");
        return;
    }
    // Without this check a run could time the other route and report it under the wrong name.
    if (invite.ReachableDirectly() != directly) {
        state.SkipWithError("the server's check found the host otherwise than meant");
        return;
    }
    const QString code = invite.Code();
    const TInviteRoute expected = directly ? TInviteRoute::Public : TInviteRoute::Relay;
    for (auto _ : state) {
        TTintafall guest;
        TInviteRoute route = TInviteRoute::None;
        const auto start = std::chrono::steady_clock::now();
        const TConnector connector = [&]() -> TTransport* {
            auto* transport = new TInviteTransport;
            // Connected before ConnectToCode, so the choice is caught even if it comes during that
            // call.
            QObject::connect(transport, &TInviteTransport::routeChosen,
                             [&route](TInviteRoute chosen) { route = chosen; });
            transport->ConnectToCode(relay, code, peer::kExtendedVersion);
            return transport;
        };
        if (!guest.JoinGameThrough("Guest", connector, "code " + code.toStdString()) ||
            !Pump([&] { return guest.FLocalPlayer != 0 && guest.FSize == host.FSize; })) {
            state.SkipWithError("the guest did not get its seat");
            return;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        // Checked after the clock has stopped, so the check adds nothing to the figure.
        if (route != expected) {
            state.SkipWithError("the guest came another way than meant");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
        guest.LeaveOnline();
        // The game has two seats, so the next guest can only sit down once this one's is free. The
        // wait comes after SetIterationTime and is not counted.
        if (!Pump([&] { return host.ConnectionCount() == 0 && host.SeatedGuests() == 0; })) {
            state.SkipWithError("the guest's seat was not freed");
            return;
        }
    }
    invite.Stop();
}

void RelayedJoinToBoard(benchmark::State& state) {
    JoinByCode(state, false);
}

void DirectJoinToBoard(benchmark::State& state) {
    JoinByCode(state, true);
}

} // namespace

BENCHMARK(RelayedJoinToBoard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(DirectJoinToBoard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral(
        "tintafall.peer.info=false\ntintafall.peer.warning=false\ntintafall.invite.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
