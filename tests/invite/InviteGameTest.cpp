// Whole games whose guests came by invite code, through a coordinator stand-in on loopback:
// straight to the host and through the relay, with a watcher, a cut relay and a restarted
// coordinator. Every computer must end with the host's board.
#include "CoordinatorStandIn.h"
#include "HostSession.h"
#include "InviteTestSupport.h"
#include "PeerConnection.h"
#include "WaitSupport.h"

#include <gtest/gtest.h>

namespace {

// The port is read at the time of the call, so the tests use this only after Listen() has
// succeeded.
TInviteServer ServerOf(const TCoordinatorStandIn& coordinator) {
    return {QStringLiteral("127.0.0.1"), coordinator.Port()};
}

} // namespace

// One row of the table below. Players counts the host too, so a row with 4 makes three guests join
// by code. Name becomes the end of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct TCodeGameCase {
    const char* Name;
    int32_t Players, Size, Colors;
    uint32_t Seed;
    bool Directly;
};

class InviteWholeGame : public testing::TestWithParam<TCodeGameCase> {};

TEST_P(InviteWholeGame, EveryComputerEndsWithTheHostsBoard) {
    const TCodeGameCase& c = GetParam();
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    TInviteTable table;
    ASSERT_TRUE(table.Open(ServerOf(coordinator), c.Players, c.Size, c.Colors, c.Seed, c.Directly));
    // Seat 0 is the host's, so guests start at 1. Join waits for the guest's seat before the next
    // one starts, which makes the order of joining the order of seats: with four players P1, P2
    // and P3 must get 1, 2 and 3.
    for (int32_t seat = 1; seat < c.Players; ++seat) {
        TTintafall* guest = table.Join("P" + std::to_string(seat));
        ASSERT_NE(guest, nullptr) << "seat " << seat;
        EXPECT_EQ(guest->FLocalPlayer, seat);
    }
    const TInviteRoute expected = c.Directly ? TInviteRoute::Public : TInviteRoute::Relay;
    // The whole list is compared, so this fails on a wrong route and also on a guest that
    // connected more than once.
    for (const auto& routes : table.Routes) {
        EXPECT_EQ(*routes, std::vector<TInviteRoute>{expected});
    }
    // A direct game must leave the relay unused, while a relayed one needs a pipe for each guest:
    // 3 for four players.
    EXPECT_EQ(coordinator.PipesMade(), c.Directly ? 0 : c.Players - 1);
    EXPECT_EQ(table.Host->SeatedGuests(), c.Players - 1);
    ASSERT_TRUE(table.StartAll());
    // The boards are compared inside this call, after the drops and again at the end. The text it
    // returns is empty only when all of them agreed.
    const std::string problem = table.PlayToTheEnd();
    EXPECT_TRUE(problem.empty()) << problem;
}

INSTANTIATE_TEST_SUITE_P(Cases, InviteWholeGame,
                         testing::Values(TCodeGameCase{"TwoPlayersDirect", 2, 6, 6, 21, true},
                                         TCodeGameCase{"ThreePlayersDirect", 3, 6, 5, 22, true},
                                         TCodeGameCase{"FourPlayersDirect", 4, 6, 4, 23, true},
                                         TCodeGameCase{"TwoPlayersRelayed", 2, 6, 6, 24, false},
                                         TCodeGameCase{"ThreePlayersRelayed", 3, 6, 5, 25, false},
                                         TCodeGameCase{"FourPlayersRelayed", 4, 6, 4, 26, false}),
                         [](const testing::TestParamInfo<TCodeGameCase>& info) {
                             return std::string(info.param.Name);
                         });

TEST(InviteGames, AWatcherByCodeSeesEveryDrop) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    TInviteTable table;
    ASSERT_TRUE(table.Open(ServerOf(coordinator), 2, 6, 6, 31, false));
    ASSERT_NE(table.Join("P1"), nullptr);
    ASSERT_TRUE(table.StartAll());
    // Watching starts after StartAll, so the watcher has to take over a game that is already
    // running.
    std::unique_ptr<TTintafall> watcher = table.Watch("Onlooker");
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(watcher->Watching());
    EXPECT_EQ(table.Host->WatcherCount(), 1);
    // The watcher is not one of the table's seats, so it is compared only because it is passed
    // here. The table gets a plain pointer, and the test keeps the engine alive during the call.
    const std::string problem = table.PlayToTheEnd(400, {watcher.get()});
    EXPECT_TRUE(problem.empty()) << problem;
}

// Relayed guests are counted by their own addresses: two of them behind one relay still get a
// seat each, and the host's log names them.
TEST(InviteGames, RelayedGuestsAreTakenByTheirOwnAddress) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    // Set before any guest joins. It differs from the loopback address the sockets really use, so
    // the checks at the end pass only if this text got as far as the host's connection.
    coordinator.GuestAddressSaid = "203.0.113.9:50000";
    TInviteTable table;
    ASSERT_TRUE(table.Open(ServerOf(coordinator), 2, 6, 6, 32, false));
    ASSERT_NE(table.Join("P1"), nullptr);
    TServerSocket* server = table.Host->Server();
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(server->Count(), 1);
    // The block is the address without its port, while the name begins with both.
    EXPECT_EQ(server->Connection(0)->PeerBlock().toStdString(), "203.0.113.9");
    EXPECT_TRUE(server->Connection(0)->PeerName().startsWith("203.0.113.9:50000"));
}

TEST(InviteGames, ARelayedGuestWhosePipeIsCutComesBackToItsSeat) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    TInviteTable table;
    ASSERT_TRUE(table.Open(ServerOf(coordinator), 3, 6, 5, 33, false));
    TTintafall* first = table.Join("P1");
    TTintafall* second = table.Join("P2");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(table.StartAll());
    // Shows that the callback got as far as its cut. A game that ended before the fourth drop
    // would otherwise pass without testing anything.
    bool cut = false;
    const std::string problem = table.PlayToTheEnd(400, {}, [&](int drops) {
        if (drops != 4) {
            return;
        }
        cut = true;
        coordinator.CutPipes();
        // Both notice and come back by code through new pipes, each to its own seat.
        ASSERT_TRUE(WaitUntil([&] {
            // The two joins took two pipes, so two returns bring the count to 4. The count matters
            // because right after the cut the guests may not have noticed yet: nobody is rejoining
            // and both seats still look taken, and the wait could end too early.
            return coordinator.PipesMade() >= 4 && !first->Rejoining() && !second->Rejoining() &&
                   table.Host->SeatedGuests() == 2 && !table.Host->HostSession()->HoldsSeats() &&
                   table.Host->IsRunning() && first->IsRunning() && second->IsRunning();
        }));
        EXPECT_EQ(first->FLocalPlayer, 1);
        EXPECT_EQ(second->FLocalPlayer, 2);
    });
    EXPECT_TRUE(cut);
    EXPECT_TRUE(problem.empty()) << problem;
    // Every connection, the first and each one after the cut, came through the relay.
    EXPECT_GE(coordinator.PipesMade(), 4);
    for (const auto& routes : table.Routes) {
        // At least two, not exactly two: a guest may need more than one connection to get back.
        EXPECT_GE(routes->size(), 2u);
        for (const TInviteRoute route : *routes) {
            EXPECT_EQ(route, TInviteRoute::Relay);
        }
    }
}

TEST(InviteGames, TheCoordinatorRestartsMidGameAndTheGameGoesOn) {
    TCoordinatorStandIn coordinator;
    ASSERT_TRUE(coordinator.Listen());
    // The host's invite and the guests' connectors keep the address they were first given, so the
    // restarted coordinator must listen on this same port.
    const uint16_t port = coordinator.Port();
    TInviteTable table;
    ASSERT_TRUE(table.Open(ServerOf(coordinator), 3, 6, 5, 34, false));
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
        coordinator.Stop();
        ASSERT_TRUE(coordinator.Listen(port));
        ASSERT_TRUE(WaitUntil([&] {
            // The second hello shows that the host has registered again, and the fourth pipe that
            // two more connections were made after the first two. The other conditions could still
            // be true from before the restart.
            return coordinator.HostHellos() >= 2 && coordinator.PipesMade() >= 4 &&
                   table.Invite->State() == TInviteHost::TState::Ready &&
                   table.Host->SeatedGuests() == 2 && !table.Host->HostSession()->HoldsSeats() &&
                   !first->Rejoining() && !second->Rejoining() && table.Host->IsRunning() &&
                   first->IsRunning() && second->IsRunning();
        }));
        // The guests' connectors captured the code when they joined, so a host that came back
        // under a new code could not be found by them.
        EXPECT_EQ(table.Invite->Code(), code);
        EXPECT_EQ(first->FLocalPlayer, 1);
        EXPECT_EQ(second->FLocalPlayer, 2);
    });
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(problem.empty()) << problem;
}
