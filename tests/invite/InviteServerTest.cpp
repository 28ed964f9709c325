// Invite codes through the real tintafall-server, started here on loopback: whole games by
// code straight to the host and through the relay, a watcher, a refused code, a relayed guest
// whose connection is cut, the server restarted mid-game, and the bots by code.
#include "HostSession.h"
#include "InviteTestSupport.h"
#include "PeerConnection.h"
#include "RedisProcess.h"
#include "ServerProcess.h"
#include "WaitSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The relay's port is known once the server has started, so call this after a successful Start,
// and again for a server started on another port.
TInviteServer RelayOf(const TServerProcess& server) {
    return {QStringLiteral("127.0.0.1"), static_cast<uint16_t>(server.RelayPort())};
}

// The host's side of seat's connection goes, as a network would cut it.
void CutSeat(TTintafall& host, int32_t seat) {
    // Only the connection that bears this seat is aborted; other guests keep theirs. The null test
    // skips places without a connection, and the loop does not stop at the first match.
    TServerSocket* server = host.Server();
    for (int i = 0; i < server->Count(); ++i) {
        if (TPeerConnection* connection = server->Connection(i); connection->Seat == seat) {
            connection->Socket()->abort();
        }
    }
}

} // namespace

// Size and colours are the same in all cases, 6 and 5, so a row varies only the number of players,
// the seed and the route.
struct TServerGameCase {
    const char* Name;
    int32_t Players;
    uint32_t Seed;
    bool Directly;
};

class InviteServerGame : public testing::TestWithParam<TServerGameCase> {};

TEST_P(InviteServerGame, EveryComputerEndsWithTheHostsBoard) {
    const TServerGameCase& c = GetParam();
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    TInviteTable table;
    ASSERT_TRUE(table.Open(RelayOf(server), c.Players, 6, 5, c.Seed, c.Directly));
    // Checked before anyone joins. If the server judged the host's reachability differently from
    // what the case wants, the failure shows here and not later as an unexpected route.
    EXPECT_EQ(table.Invite->ReachableDirectly(), c.Directly);
    for (int32_t seat = 1; seat < c.Players; ++seat) {
        TTintafall* guest = table.Join("P" + std::to_string(seat));
        // The server runs in a process of its own, so its log is added to the message to show its
        // side of a failed join.
        ASSERT_NE(guest, nullptr) << "seat " << seat << "\n" << server.LogText().toStdString();
        EXPECT_EQ(guest->FLocalPlayer, seat);
    }
    const TInviteRoute expected = c.Directly ? TInviteRoute::Public : TInviteRoute::Relay;
    for (const auto& routes : table.Routes) {
        // One entry per guest: the expected route, taken once, with no reconnection before the
        // game.
        EXPECT_EQ(*routes, std::vector<TInviteRoute>{expected});
    }
    ASSERT_TRUE(table.StartAll());
    const std::string problem = table.PlayToTheEnd();
    EXPECT_TRUE(problem.empty()) << problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, InviteServerGame,
                         testing::Values(TServerGameCase{"TwoPlayersDirect", 2, 41, true},
                                         TServerGameCase{"FourPlayersDirect", 4, 42, true},
                                         TServerGameCase{"TwoPlayersRelayed", 2, 43, false},
                                         TServerGameCase{"ThreePlayersRelayed", 3, 44, false},
                                         TServerGameCase{"FourPlayersRelayed", 4, 45, false}),
                         [](const testing::TestParamInfo<TServerGameCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(InviteServer, AWatcherByCodeSeesEveryDrop) {
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    TInviteTable table;
    ASSERT_TRUE(table.Open(RelayOf(server), 2, 6, 6, 46, false));
    ASSERT_NE(table.Join("P1"), nullptr);
    ASSERT_TRUE(table.StartAll());
    // The game is already running here, so the watcher must catch up with it before the
    // comparisons in PlayToTheEnd can succeed.
    std::unique_ptr<TTintafall> watcher = table.Watch("Onlooker");
    ASSERT_NE(watcher, nullptr);
    const std::string problem = table.PlayToTheEnd(400, {watcher.get()});
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST(InviteServer, AnUnknownCodeIsRefusedWithItsReason) {
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    // No host is opened in this test, so the server has no code to match and the guest is a lone
    // engine without a table.
    TTintafall guest;
    std::vector<TInviteRoute> routes;
    bool failed = false;
    // The refusal has to reach the game itself, not just the transport below it. This flag is what
    // the test waits for.
    QObject::connect(&guest, &TTintafall::networkError, [&] { failed = true; });
    QString problem;
    const TConnector connector = [&]() -> TTransport* {
        auto* transport = new TInviteTransport;
        // The reason is copied out while the transport is reporting the error. The test keeps no
        // pointer to the transport, so it could not ask for the text later.
        QObject::connect(transport, &TTransport::errorOccurred,
                         [&problem, transport] { problem = transport->Problem(); });
        transport->ConnectToCode(RelayOf(server), QStringLiteral("ZZZZZZZ"),
                                 peer::kExtendedVersion);
        return transport;
    };
    // Success here means only that the attempt has begun. The refusal comes later, as a signal.
    ASSERT_TRUE(guest.JoinGameThrough("P1", connector, "code ZZZZZZZ"));
    ASSERT_TRUE(WaitUntil([&] { return failed; }, 30000));
    // Only the beginning is compared, so the server may add more after the reason.
    EXPECT_TRUE(problem.startsWith("unknown code")) << problem.toStdString();
    EXPECT_TRUE(routes.empty());
}

TEST(InviteServer, ARelayedGuestWhoseConnectionIsCutComesBackToItsSeat) {
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    TInviteTable table;
    ASSERT_TRUE(table.Open(RelayOf(server), 3, 6, 5, 47, false));
    TTintafall* first = table.Join("P1");
    TTintafall* second = table.Join("P2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(table.StartAll());
    // Set in the callback and checked after the game, so that a game too short to reach the fourth
    // drop fails the test.
    bool cut = false;
    const std::string problem = table.PlayToTheEnd(400, {}, [&](int drops) {
        if (drops != 4) {
            return;
        }
        cut = true;
        // Only the first guest loses its connection. The second stays in its seat, and the game
        // has to wait for the first and then go on with both.
        CutSeat(*table.Host, 1);
        ASSERT_TRUE(WaitUntil([&] {
            // Routes[0] belongs to the guest that joined first. It holds one entry from the join,
            // and the second appears when the guest has found a route again. Without this
            // condition the wait could end before the cut was noticed, while the old state still
            // looks healthy.
            return table.Routes[0]->size() == 2 && !first->Rejoining() &&
                   table.Host->SeatedGuests() == 2 && !table.Host->HostSession()->HoldsSeats() &&
                   table.Host->IsRunning() && first->IsRunning() && second->IsRunning();
        })) << server.LogText().toStdString();
        EXPECT_EQ(first->FLocalPlayer, 1);
    });
    EXPECT_TRUE(cut);
    EXPECT_TRUE(problem.empty()) << problem;
    // An exact list: the guest came back once, and again through the relay.
    EXPECT_EQ(*table.Routes[0],
              (std::vector<TInviteRoute>{TInviteRoute::Relay, TInviteRoute::Relay}));
}

TEST(InviteServer, TheServerRestartsMidGameAndTheGameGoesOn) {
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    // The first start names no port, so the one in use is kept here for the restart. The host and
    // the guests go on calling the address they were given at the beginning.
    const int relayPort = server.RelayPort();
    TInviteTable table;
    ASSERT_TRUE(table.Open(RelayOf(server), 3, 6, 5, 48, false));
    const QString code = table.Invite->Code();
    TTintafall* first = table.Join("P1");
    TTintafall* second = table.Join("P2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(table.StartAll());
    bool restarted = false;
    const std::string problem = table.PlayToTheEnd(400, {}, [&](int drops) {
        if (drops != 3) {
            return;
        }
        restarted = true;
        server.Stop();
        // Both guests must have noticed the loss before the server returns. After that,
        // Rejoining() being false in the next wait means that they are back, not that they have
        // yet to notice.
        ASSERT_TRUE(WaitUntil([&] { return first->Rejoining() && second->Rejoining(); }));
        QString again;
        ASSERT_TRUE(
            server.Start({QStringLiteral("--relay-port"), QString::number(relayPort)}, &again))
            << again.toStdString();
        // Being ready again covers only the host's link to the server. The seats, the end of
        // rejoining and the running state of the three engines show that the game itself can
        // continue.
        ASSERT_TRUE(WaitUntil([&] {
            return table.Invite->State() == TInviteHost::TState::Ready && !first->Rejoining() &&
                   !second->Rejoining() && table.Host->SeatedGuests() == 2 &&
                   !table.Host->HostSession()->HoldsSeats() && table.Host->IsRunning() &&
                   first->IsRunning() && second->IsRunning();
        })) << server.LogText().toStdString();
        // The guests return with the code they captured when joining, so the host must have got
        // the same one back.
        EXPECT_EQ(table.Invite->Code(), code);
        EXPECT_EQ(first->FLocalPlayer, 1);
        EXPECT_EQ(second->FLocalPlayer, 2);
    });
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(problem.empty()) << problem;
}

// Two servers share one Redis: the host holds its code on one, a guest told the other is sent
// on to the first and plays a whole game there.
TEST(InviteServer, AGuestToldTheOtherServerIsSentOnAndPlays) {
    // Redis has to run before the servers, which get its address as an argument. Being declared
    // first, it is also destroyed last, after both servers.
    TRedisProcess redis;
    ASSERT_TRUE(redis.Start()) << "redis-server did not start";
    const QStringList shared{QStringLiteral("--redis"), QString::fromStdString(redis.Url())};
    TServerProcess first;
    TServerProcess second;
    QString error;
    ASSERT_TRUE(first.Start(shared, &error)) << error.toStdString();
    ASSERT_TRUE(second.Start(shared, &error)) << error.toStdString();
    TInviteTable table;
    ASSERT_TRUE(table.Open(RelayOf(first), 3, 6, 5, 49, false));
    // The guests are told the other server.
    table.Server = RelayOf(second);
    // Join reads the table's Server at the time of the call, while the host's invite was given the
    // first server in Open. Changing the field therefore redirects the guests and leaves the host
    // where it is.
    TTintafall* one = table.Join("P1");
    ASSERT_NE(one, nullptr) << first.LogText().toStdString() << second.LogText().toStdString();
    TTintafall* two = table.Join("P2");
    ASSERT_NE(two, nullptr);
    // Being sent on must not show up as an extra route: a single relay entry is expected although
    // two servers were involved.
    for (const auto& routes : table.Routes) {
        EXPECT_EQ(*routes, std::vector<TInviteRoute>{TInviteRoute::Relay});
    }
    ASSERT_TRUE(table.StartAll());
    const std::string problem = table.PlayToTheEnd();
    EXPECT_TRUE(problem.empty()) << problem;
}

// ---- The bots by code ----

namespace {

// Runs one bot and gathers what it prints. The signal handler holds the address of this object, so
// the object must stay where it is while the process lives. Output grows only when Qt delivers
// events, which is why the test reads it through WaitUntil.
struct TBotProcess {
    QProcess Process;
    QString Output;
    void Start(const QStringList& arguments) {
        // Standard output and error end up in one text, so Output can be searched for either and
        // printed whole when a check fails.
        Process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&Process, &QProcess::readyRead,
                         [this] { Output += QString::fromUtf8(Process.readAll()); });
        // The bot's program is looked for beside the test's own, so both must be built into the
        // same directory.
        Process.start(QDir(QCoreApplication::applicationDirPath()).filePath("tintafall-bot"),
                      arguments);
    }
    // Also true before Start and when the program could not be started, so it does not mean
    // success; the exit code has to be checked as well.
    bool Finished() const { return Process.state() == QProcess::NotRunning; }
    ~TBotProcess() {
        // An ASSERT that fails leaves the test at once with bots still playing. They are killed
        // here, with up to five seconds to go, so that none outlives its test.
        if (!Finished()) {
            Process.kill();
            Process.waitForFinished(5000);
        }
    }
};

} // namespace

struct TBotRouteCase {
    const char* Name;
    bool Directly; // the host bot listens where the server can reach it
};

class InviteServerBots : public testing::TestWithParam<TBotRouteCase> {};

TEST_P(InviteServerBots, TwoBotsPlayAWholeGameByCode) {
    const TBotRouteCase& c = GetParam();
    TServerProcess server;
    QString error;
    ASSERT_TRUE(server.Start({}, &error)) << error.toStdString();
    const QString relay = QStringLiteral("127.0.0.1:") + QString::number(server.RelayPort());
    TBotProcess host;
    // A host the server cannot reach listens where the server's check finds nothing: its
    // own listening port is closed before the hello by a listen address nobody reaches.
    QStringList hostArguments{
        "--host", "--players", "2", "--size", "6", "--colors",        "6",   "--delay",
        "2",      "--seed",    "9", "--port", "0", "--invite-server", relay, "--no-port-mapping"};
    // Both choices are loopback addresses; the one the host bot binds decides whether the server's
    // check can find it.
    hostArguments += {"--listen", c.Directly ? "127.0.0.1" : "127.0.0.3"};
    host.Start(hostArguments);
    const QRegularExpression codeLine("invite code: ([0-9A-Z]{7})");
    ASSERT_TRUE(WaitUntil([&] {
        // A host that exits early ends the wait too, so the test need not sit out the time limit.
        // The code is then missing, and the check below fails with the bot's output.
        return codeLine.match(host.Output).hasMatch() || host.Finished();
    })) << host.Output.toStdString();
    const QString code = codeLine.match(host.Output).captured(1);
    ASSERT_FALSE(code.isEmpty()) << host.Output.toStdString();

    TBotProcess guest;
    guest.Start({"--join-code", code, "--invite-server", relay, "--delay", "2"});
    ASSERT_TRUE(WaitUntil([&] { return host.Finished() && guest.Finished(); }))
        << "host:\n"
        << host.Output.toStdString() << "\nguest:\n"
        << guest.Output.toStdString();
    EXPECT_EQ(host.Process.exitCode(), 0) << host.Output.toStdString();
    EXPECT_EQ(guest.Process.exitCode(), 0) << guest.Output.toStdString();
    // The guest names the route it took in its output, which shows that the listen address had the
    // effect the case wants.
    EXPECT_TRUE(guest.Output.contains(c.Directly ? "route: public" : "route: relay"))
        << guest.Output.toStdString();
    // An exit code of 0 alone would not show that a game took place, so both bots must also have
    // reported its start.
    for (const TBotProcess* bot : {&host, &guest}) {
        EXPECT_TRUE(bot->Output.contains("started")) << bot->Output.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InviteServerBots,
                         testing::Values(TBotRouteCase{"Direct", true},
                                         TBotRouteCase{"Relayed", false}),
                         [](const testing::TestParamInfo<TBotRouteCase>& info) {
                             return std::string(info.param.Name);
                         });
