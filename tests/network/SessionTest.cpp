// The host's and the guest's sessions over loopback: the handshake byte for byte, refusals,
// seats, relaying, readiness and the control notices.
#include "NetworkTestSupport.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

const std::string kAccepted = Bytes({1, 1});
const std::string kClose = Bytes({1, 2});

std::string NextBlockBytes(const TTintafall& host) {
    return Bytes({9, host.FBlock[0], host.FBlock[1], host.FBlock[2]});
}

// The host's clock would slip mcTime between the messages a test compares byte for byte.
void HoldClock(TTintafall& host) {
    host.SetOwnClock(false);
}

// Starts a hosted game whose guests are raw peers (seats 1..n) and clears what they received.
void StartWithRawGuests(TTintafall& host, std::vector<std::unique_ptr<TRawPeer>>& guests) {
    for (auto& guest : guests)
        guest->Write(IntMessageBytes(8, RawHandshake(*guest, host.FPlayerCount)));
    ASSERT_TRUE(WaitUntil([&] {
        for (int32_t i = 1; i < host.FPlayerCount; ++i)
            if (!host.Player(i)->Ready)
                return false;
        return true;
    }));
    host.SetReady();
    ASSERT_TRUE(host.IsRunning());
    HoldClock(host);
    for (auto& guest : guests) {
        ASSERT_TRUE(guest->WaitTail(Bytes({1, 3})));
        guest->Forget(guest->Received().size());
    }
}

} // namespace

TEST(HostSession, HandshakeBytesForEachGuestOfAFourPlayerGame) {
    auto host = MakeHost(4, 12, 5, "Hostess");
    ASSERT_TRUE(host);
    TEventLog log;
    log.Attach(*host);
    std::vector<std::unique_ptr<TRawPeer>> guests;
    const std::vector<std::string> names = {"Hostess", "Ann", "Bob", "Cy"};
    for (int32_t seat = 1; seat <= 3; ++seat) {
        SCOPED_TRACE(seat);
        guests.push_back(std::make_unique<TRawPeer>(host->ListeningPort()));
        TRawPeer& guest = *guests.back();
        ASSERT_TRUE(guest.WaitConnected());
        guest.Write(IntMessageBytes(2, 200));
        std::string expected =
            kAccepted + IntMessageBytes(3, 12) + IntMessageBytes(5, 4) + IntMessageBytes(6, seat);
        for (int32_t i = 0; i < 4; ++i)
            if (i != seat)
                expected += PlayerStringBytes(7, i, i < seat ? names[i] : "");
        expected += NextBlockBytes(*host);
        ASSERT_TRUE(guest.WaitBytes(expected.size()));
        EXPECT_EQ(guest.Received(), expected);
        EXPECT_EQ(log.Count("connected"), seat);
        // The guest introduces itself, as a real one does on its seat.
        guest.Write(PlayerStringBytes(7, seat, names[seat]));
        ASSERT_TRUE(WaitUntil([&] { return host->Player(seat)->Name == names[seat]; }));
        guest.Forget(expected.size());
    }
    // Each introduction was relayed to the guests already there, and only to them.
    ASSERT_TRUE(guests[0]->WaitBytes(2 * 261));
    EXPECT_EQ(guests[0]->Received(),
              PlayerStringBytes(7, 2, "Bob") + PlayerStringBytes(7, 3, "Cy"));
    ASSERT_TRUE(guests[1]->WaitBytes(261));
    EXPECT_EQ(guests[1]->Received(), PlayerStringBytes(7, 3, "Cy"));
    EXPECT_EQ(host->ConnectionCount(), 3);
    EXPECT_EQ(log.Count("disconnected"), 0);
}

struct TRefusalCase {
    const char* Name;
    int32_t Players;
    int AcceptedFirst; // raw guests admitted before the refused one
    bool SaysHello;
    int32_t Version;
};

class HostRefusal : public testing::TestWithParam<TRefusalCase> {};

TEST_P(HostRefusal, GetsCloseAndNothingElse) {
    const TRefusalCase& c = GetParam();
    auto host = MakeHost(c.Players);
    ASSERT_TRUE(host);
    // A peer that never says hello is closed when the hello time-out ends: a short one here.
    host->SetHelloTimeout(1000);
    TEventLog log;
    log.Attach(*host);
    std::vector<std::unique_ptr<TRawPeer>> admitted;
    for (int i = 0; i < c.AcceptedFirst; ++i) {
        admitted.push_back(std::make_unique<TRawPeer>(host->ListeningPort()));
        ASSERT_EQ(RawHandshake(*admitted.back(), c.Players), i + 1);
    }
    TRawPeer refused(host->ListeningPort());
    ASSERT_TRUE(refused.WaitConnected());
    if (c.SaysHello)
        refused.Write(IntMessageBytes(2, c.Version));
    ASSERT_TRUE(refused.WaitClosed());
    EXPECT_EQ(refused.Received(), kClose);
    ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == c.AcceptedFirst; }));
    // The refused connection was never part of the game: nobody hears of its close.
    EXPECT_EQ(log.Count("disconnected"), 0);
    EXPECT_EQ(log.Count("connected"), c.AcceptedFirst);
    EXPECT_NE(host->ListeningPort(), 0);
    for (auto& guest : admitted)
        EXPECT_FALSE(guest->Closed());
}

INSTANTIATE_TEST_SUITE_P(Cases, HostRefusal,
                         testing::Values(TRefusalCase{"OlderVersion", 2, 0, true, 199},
                                         TRefusalCase{"NegativeVersion", 3, 1, true, -200},
                                         TRefusalCase{"SeatTooMany", 2, 1, false, 200},
                                         TRefusalCase{"SeatTooManyOfFour", 4, 3, false, 200},
                                         TRefusalCase{"SinglePlayerGame", 1, 0, false, 200}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(HostSession, NewcomerTakesTheLowestFreeSeat) {
    auto host = MakeHost(4);
    ASSERT_TRUE(host);
    std::vector<std::unique_ptr<TRawPeer>> guests;
    for (int32_t seat = 1; seat <= 3; ++seat) {
        guests.push_back(std::make_unique<TRawPeer>(host->ListeningPort()));
        ASSERT_EQ(RawHandshake(*guests.back(), 4), seat);
    }
    // Seats 1 and 2 leave in turn; each newcomer gets the one just freed, never seat 3.
    for (int32_t leaving = 1; leaving <= 2; ++leaving) {
        guests[static_cast<std::size_t>(leaving - 1)]->Close();
        ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == 2; }));
        guests[static_cast<std::size_t>(leaving - 1)] =
            std::make_unique<TRawPeer>(host->ListeningPort());
        EXPECT_EQ(RawHandshake(*guests[static_cast<std::size_t>(leaving - 1)], 4), leaving);
    }
}

TEST(HostSession, GuestDropReachesOthersBeforeTheNextBlock) {
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    std::vector<std::unique_ptr<TRawPeer>> guests;
    for (int i = 0; i < 2; ++i)
        guests.push_back(std::make_unique<TRawPeer>(host->ListeningPort()));
    StartWithRawGuests(*host, guests);
    // The host drops first on the empty board (no match): seat 1 is on turn.
    host->Drop();
    ASSERT_EQ(host->FCurrentPlayer, 1);
    for (auto& guest : guests) {
        ASSERT_TRUE(guest->WaitBytes(2 + 4));
        guest->Forget(6);
    }
    const uint8_t bottom = host->FBlock[0];

    guests[0]->Write(Bytes({10, 4}));
    const std::string nextBlockSize(4, ' ');
    ASSERT_TRUE(guests[1]->WaitBytes(2 + 4));
    ASSERT_TRUE(guests[0]->WaitBytes(4));
    EXPECT_EQ(guests[1]->Received(), Bytes({10, 4}) + NextBlockBytes(*host));
    EXPECT_EQ(guests[0]->Received(), NextBlockBytes(*host));
    EXPECT_EQ(host->Cell(0, 5)->Color, bottom);
    EXPECT_EQ(host->FCurrentPlayer, 2);
}

TEST(HostSession, ReadinessOfEveryoneStartsTheGameOnce) {
    // Who declares ready in which order: 0 is the host, 1 and 2 the guests.
    const std::vector<std::vector<int>> orders = {{0, 1, 2}, {1, 0, 2}, {1, 2, 0}, {2, 1, 0}};
    for (const auto& order : orders) {
        SCOPED_TRACE(testing::PrintToString(order));
        auto host = MakeHost(3);
        ASSERT_TRUE(host);
        std::vector<TEventLog> logs(3);
        logs[0].Attach(*host);
        auto first = JoinHost(*host, "One", &logs[1]);
        auto second = JoinHost(*host, "Two", &logs[2]);
        ASSERT_TRUE(first && second);
        std::vector<TTintafall*> engines = {host.get(), first.get(), second.get()};
        for (std::size_t step = 0; step < order.size(); ++step) {
            TTintafall* engine = engines[static_cast<std::size_t>(order[step])];
            engine->SetReady();
            const int32_t seat = engine->FLocalPlayer;
            // Everyone learns of it, but nothing starts before the last one.
            ASSERT_TRUE(WaitUntil([&] {
                for (TTintafall* e : engines)
                    if (!e->Player(seat)->Ready)
                        return false;
                return true;
            }));
            if (step + 1 < order.size())
                for (TTintafall* e : engines)
                    EXPECT_TRUE(e->IsStopped());
        }
        ASSERT_TRUE(WaitUntil([&] {
            for (TTintafall* e : engines)
                if (!e->IsRunning())
                    return false;
            return true;
        }));
        // A repeated ready changes nothing; a chat round after it proves it was handled.
        first->SetReady();
        first->SendChat("after");
        ASSERT_TRUE(
            WaitUntil([&] { return logs[0].Count("chat") == 1 && logs[2].Count("chat") == 1; }));
        for (const TEventLog& log : logs)
            EXPECT_EQ(log.Count("start"), 1);
    }
}

struct TGuestControlCase {
    const char* Name;
    int Control;
    TMatchState Before;
    TMatchState After;
    const char* Event; // on the host, or "" for none
};

class GuestControl : public testing::TestWithParam<TGuestControlCase> {};

TEST_P(GuestControl, ActsOnHostRelaysAndNeverEchoes) {
    const TGuestControlCase& c = GetParam();
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    std::vector<std::unique_ptr<TRawPeer>> guests;
    for (int i = 0; i < 2; ++i)
        guests.push_back(std::make_unique<TRawPeer>(host->ListeningPort()));
    StartWithRawGuests(*host, guests);
    // The host drops on an empty board (no match), so the turn is seat 1's.
    host->Drop();
    ASSERT_EQ(host->FCurrentPlayer, 1);
    for (auto& guest : guests) {
        ASSERT_TRUE(guest->WaitBytes(2 + 4));
        guest->Forget(6);
    }
    if (c.Before == TMatchState::Paused) {
        guests[0]->Write(Bytes({1, 4}));
        ASSERT_TRUE(WaitUntil([&] { return host->State() == TMatchState::Paused; }));
        ASSERT_TRUE(guests[1]->WaitBytes(2));
        guests[1]->Forget(2);
    }
    TEventLog log;
    log.Attach(*host);

    guests[0]->Write(Bytes({1, c.Control}));
    ASSERT_TRUE(guests[1]->WaitBytes(2));
    ASSERT_TRUE(WaitUntil([&] { return host->State() == c.After; }));
    HoldClock(*host);
    // A marker behind anything the host might have sent back.
    host->SendChat("mark");
    const std::string mark = PlayerStringBytes(11, 0, "mark");
    ASSERT_TRUE(guests[0]->WaitBytes(mark.size()));
    ASSERT_TRUE(guests[1]->WaitBytes(2 + mark.size()));
    EXPECT_EQ(guests[0]->Received(), mark);
    EXPECT_EQ(guests[1]->Received(), Bytes({1, c.Control}) + mark);
    EXPECT_EQ(log.Events, std::vector<std::string>(1, c.Event));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuestControl,
    testing::Values(TGuestControlCase{"Pause", 4, TMatchState::Running, TMatchState::Paused, "pause"},
                    TGuestControlCase{"Resume", 3, TMatchState::Paused, TMatchState::Running, "resume"},
                    TGuestControlCase{"Stop", 5, TMatchState::Running, TMatchState::Over, "stop"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HostSession, HostOnTurnSendsItsNoticesToEveryGuest) {
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    std::vector<std::unique_ptr<TRawPeer>> guests;
    for (int i = 0; i < 2; ++i)
        guests.push_back(std::make_unique<TRawPeer>(host->ListeningPort()));
    StartWithRawGuests(*host, guests);
    host->Pause();
    host->Resume();
    host->MoveRight();
    host->RotateDown();
    host->Stop();
    const std::string expected =
        Bytes({1, 4}) + Bytes({1, 3}) + Bytes({10, 1}) + Bytes({10, 3}) + Bytes({1, 5, 1, 2});
    for (auto& guest : guests) {
        ASSERT_TRUE(guest->WaitBytes(expected.size()));
        EXPECT_EQ(guest->Received(), expected);
    }
}

TEST(Sessions, NoticesTravelBothWaysWithoutEcho) {
    auto host = MakeHost(2);
    ASSERT_TRUE(host);
    TEventLog hostLog, guestLog;
    hostLog.Attach(*host);
    auto guest = JoinHost(*host, "Guest", &guestLog);
    ASSERT_TRUE(guest);
    guest->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready; }));
    host->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return guest->IsRunning(); }));

    // The host's player is on turn: its pause and resume reach the guest.
    host->Pause();
    ASSERT_TRUE(WaitUntil([&] { return guest->State() == TMatchState::Paused; }));
    host->Resume();
    ASSERT_TRUE(WaitUntil([&] { return guest->IsRunning(); }));
    // Now the guest's turn: its pause and resume reach the host.
    host->Drop();
    ASSERT_TRUE(WaitUntil([&] { return guest->FCurrentPlayer == 1 && guest->Cell(0, 8)->Color; }));
    guest->Pause();
    ASSERT_TRUE(WaitUntil([&] { return host->State() == TMatchState::Paused; }));
    guest->Resume();
    ASSERT_TRUE(WaitUntil([&] { return host->IsRunning(); }));
    // A chat round to make sure no echo is still under way, then the guest stops the game.
    guest->SendChat("x");
    ASSERT_TRUE(WaitUntil([&] { return hostLog.Count("chat") == 1; }));
    guest->Stop();
    ASSERT_TRUE(WaitUntil(
        [&] { return hostLog.Count("disconnected") == 1 && guestLog.Count("disconnected") == 1; }));
    const std::vector<std::string> hostSaw = {"connected", "start", "pause", "resume",      "pause",
                                              "resume",    "chat",  "stop",  "disconnected"};
    const std::vector<std::string> guestSaw = {"connected", "start",  "pause", "resume",
                                               "pause",     "resume", "stop",  "disconnected"};
    EXPECT_EQ(hostLog.Events, hostSaw);
    EXPECT_EQ(guestLog.Events, guestSaw);
    EXPECT_EQ(host->ConnectionCount(), 0);
}

TEST(Sessions, ChatLinesReachEveryOtherPlayerCut) {
    auto host = MakeHost(3);
    ASSERT_TRUE(host);
    std::vector<TEventLog> logs(3);
    logs[0].Attach(*host);
    auto first = JoinHost(*host, "One", &logs[1]);
    auto second = JoinHost(*host, "Two", &logs[2]);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(WaitUntil([&] { return second->Player(1)->Name == "One"; }));
    first->SendChat(std::string(300, 'a'));
    first->SendChat("");
    ASSERT_TRUE(WaitUntil([&] { return logs[2].Count("chat") == 2; }));
    host->SendChat("from the host");
    ASSERT_TRUE(
        WaitUntil([&] { return logs[2].Count("chat") == 3 && logs[0].Count("chat") == 2; }));
    using TChat = std::pair<std::string, std::string>;
    const std::vector<TChat> fromOne = {{"One", std::string(255, 'a')}, {"One", ""}};
    EXPECT_EQ(logs[0].Chats, fromOne);
    const std::vector<TChat> atTwo = {fromOne[0], fromOne[1], {"Host", "from the host"}};
    EXPECT_EQ(logs[2].Chats, atTwo);
    ASSERT_TRUE(WaitUntil([&] { return logs[1].Count("chat") == 1; }));
    EXPECT_EQ(logs[1].Chats, std::vector<TChat>({{"Host", "from the host"}}));
}

TEST(GuestSession, ReadyBeforeTheSeatIsKnownWaitsForTheSeat) {
    // The window shows "I'm ready!" as soon as the join starts; a player may press it before
    // the host has told the guest its seat. The readiness must name that seat, not the host.
    auto host = MakeHost(2);
    ASSERT_TRUE(host);
    auto guest = std::make_unique<TTintafall>();
    guest->SetPort(host->ListeningPort());
    ASSERT_TRUE(guest->JoinGame("Early", "127.0.0.1"));
    guest->SetReady();
    EXPECT_FALSE(guest->Player(0)->Ready);
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1) && host->Player(1)->Ready; }));
    EXPECT_FALSE(host->Player(0)->Ready);
    EXPECT_EQ(guest->FLocalPlayer, 1);
    EXPECT_TRUE(guest->Player(1)->Ready);
    EXPECT_FALSE(guest->Player(0)->Ready);
    host->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return guest->IsRunning(); }));
    EXPECT_TRUE(host->IsRunning());
}

TEST(GuestSession, OwnTurnWaitsForTheHostsNextBlock) {
    // The host's drop and its next block travel as two messages. A guest whose turn begins
    // with the drop must not move or turn the old block before the new one is there, or its
    // board gets other colours than everyone else's.
    TTintafall guest;
    RawHostFixture host;
    ASSERT_TRUE(host.Open(guest));
    host.Peer->Write(Bytes({1, 3}));
    ASSERT_TRUE(WaitUntil([&] { return guest.IsRunning(); }));
    host.Peer->Forget(host.Peer->Received().size());

    host.Peer->Write(Bytes({10, 4})); // the host drops {1, 2, 3}: no group, seat 1 is on turn
    ASSERT_TRUE(WaitUntil([&] { return guest.FCurrentPlayer == 1; }));
    const std::vector<int> oldBlock(guest.FBlock, guest.FBlock + 3);
    guest.RotateUp();
    guest.MoveRight();
    guest.Drop();
    EXPECT_EQ(std::vector<int>(guest.FBlock, guest.FBlock + 3), oldBlock);
    EXPECT_EQ(guest.FColumn, 0);
    EXPECT_EQ(guest.Cell(0, 5)->Color, 0);

    host.Peer->Write(Bytes({9, 4, 4, 1}));
    ASSERT_TRUE(WaitUntil([&] { return guest.FBlock[2] == 1; }));
    guest.RotateUp();
    EXPECT_EQ(std::vector<int>(guest.FBlock, guest.FBlock + 3), std::vector<int>({1, 4, 4}));
    ASSERT_TRUE(host.Peer->WaitBytes(2));
    // Only the move made after the block arrived reached the host.
    EXPECT_EQ(host.Peer->Received(), Bytes({10, 2}));
}
