// Whole games between engines in one process over loopback, and a lost connection at every
// phase of a session.
#include "NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {

// What must be the same on every computer: the board, the scores, the turn and the block.
std::string Snapshot(const TTintafall& e) {
    std::ostringstream out;
    for (int32_t row = 0; row < e.FSize; ++row) {
        for (int32_t column = 0; column < e.FSize; ++column)
            out << static_cast<int>(e.Cell(column, row)->Color);
        out << '\n';
    }
    out << "scores";
    for (int32_t i = 0; i < e.FPlayerCount; ++i)
        out << ' ' << e.Player(i)->Score;
    out << "\nturn " << e.FCurrentPlayer << " column " << e.FColumn << " block " << int(e.FBlock[0])
        << int(e.FBlock[1]) << int(e.FBlock[2]);
    return out.str();
}

void WalkToTheEnd(TTintafall& e) {
    e.Settle();
}

// Every engine of a hosted game, seat by seat, with its event log.
struct TTable {
    std::unique_ptr<TTintafall> Host;
    std::vector<std::unique_ptr<TTintafall>> Guests;
    std::vector<TEventLog> Logs;
    std::vector<TTintafall*> Seats;
    std::vector<int> Acks;

    bool Open(int32_t players, int32_t size, int32_t colors, uint32_t seed) {
        Logs.resize(static_cast<std::size_t>(players));
        Acks.assign(static_cast<std::size_t>(players), 0);
        Host = MakeHost(players, size, colors, "P0", seed);
        if (!Host)
            return false;
        Seats.push_back(Host.get());
        Logs[0].Attach(*Host);
        for (int32_t seat = 1; seat < players; ++seat) {
            Guests.push_back(
                JoinHost(*Host, "P" + std::to_string(seat), &Logs[static_cast<std::size_t>(seat)]));
            if (!Guests.back() || Guests.back()->FLocalPlayer != seat)
                return false;
            Seats.push_back(Guests.back().get());
        }
        // A drop is over on every computer once the host's acknowledgement, sent after its own
        // drop or after it handled a guest's, has reached every guest.
        for (std::size_t seat = 1; seat < Seats.size(); ++seat)
            QObject::connect(Seats[seat], &TTintafall::chatReceived,
                             [this, seat](const std::string&, const std::string& text) {
                                 if (text.rfind("ack ", 0) == 0)
                                     Acks[seat] = std::stoi(text.substr(4));
                             });
        return true;
    }

    bool StartAll() {
        for (TTintafall* e : Seats)
            e->SetReady();
        return WaitUntil([this] {
            for (TTintafall* e : Seats)
                if (!e->IsRunning())
                    return false;
            return true;
        });
    }

    bool AllStoppedAndClosed() {
        for (std::size_t seat = 0; seat < Seats.size(); ++seat)
            if (!Seats[seat]->IsStopped())
                return false;
        for (std::size_t seat = 1; seat < Seats.size(); ++seat)
            if (Logs[seat].Count("disconnected") != 1)
                return false;
        return Host->ConnectionCount() == 0;
    }
};

struct TGameCase {
    const char* Name;
    int32_t Players, Size, Colors;
    uint32_t Seed;
    // Computers other than the host and the next player leave their effects running and
    // pause now and then, so drops reach them mid-animation and while paused.
    bool Lagging;
};

class WholeGame : public testing::TestWithParam<TGameCase> {};

TEST_P(WholeGame, EveryComputerAgreesAfterEveryDrop) {
    const TGameCase& c = GetParam();
    TTable table;
    ASSERT_TRUE(table.Open(c.Players, c.Size, c.Colors, c.Seed));
    ASSERT_TRUE(table.StartAll());
    std::mt19937 random(c.Seed);
    int drops = 0;
    int compared = 0;
    bool ended = false;
    while (!ended && drops < 400) {
        TTintafall& mover = *table.Seats[static_cast<std::size_t>(table.Host->FCurrentPlayer)];
        ASSERT_EQ(mover.FCurrentPlayer, mover.FLocalPlayer);
        ASSERT_NE(mover.State(), TMatchState::Dissolving);
        TTintafall* paused = nullptr;
        if (c.Lagging && drops % 3 == 1) {
            // A pause made where the player is not on turn (in that computer's own view)
            // stays on that computer.
            for (TTintafall* e : table.Seats)
                if (e != &mover && e != table.Host.get() && e->FCurrentPlayer != e->FLocalPlayer)
                    paused = e;
            if (paused)
                paused->Pause();
        }
        // Fill the fullest column that has room, or now and then any column with room.
        std::vector<int32_t> open;
        for (int32_t column = 0; column < c.Size; ++column)
            if (mover.Cell(column, 0)->Color == 0)
                open.push_back(column);
        ASSERT_FALSE(open.empty());
        int32_t target = open[random() % open.size()];
        if (random() % 3 != 0) {
            auto room = [&](int32_t column) {
                int32_t r = 0;
                while (r < c.Size && mover.Cell(column, r)->Color == 0)
                    ++r;
                return r;
            };
            target = *std::min_element(open.begin(), open.end(),
                                       [&](int32_t a, int32_t b) { return room(a) < room(b); });
        }
        for (unsigned turns = random() % 3; turns > 0; --turns)
            (random() % 2 ? mover.RotateUp() : mover.RotateDown());
        while (mover.FColumn < target)
            mover.MoveRight();
        while (mover.FColumn > target)
            mover.MoveLeft();
        mover.Drop();
        ++drops;

        if (mover.IsStopped()) {
            ended = true;
            ASSERT_TRUE(WaitUntil([&] { return table.AllStoppedAndClosed(); }));
        } else {
            // A guest's drop has reached the host once the turn has moved on there or its
            // chain has begun (chat from guests is limited to a few lines a second, so the
            // host cannot be told).
            const int32_t moverSeat = mover.FLocalPlayer;
            TTintafall& host = *table.Host;
            ASSERT_TRUE(WaitUntil([&] {
                return host.FCurrentPlayer != moverSeat || (host.State() == TMatchState::Dissolving) ||
                       host.IsStopped();
            }));
            host.SendChat("ack " + std::to_string(drops));
            ASSERT_TRUE(WaitUntil([&] {
                for (std::size_t seat = 1; seat < table.Seats.size(); ++seat)
                    if (table.Acks[seat] != drops)
                        return false;
                return true;
            })) << "drop "
                << drops;
            if (paused)
                paused->Resume();
        }
        const bool catchUp = !c.Lagging || drops % 2 == 0 || ended;
        WalkToTheEnd(*table.Host);
        WalkToTheEnd(*table.Seats[static_cast<std::size_t>(table.Host->FCurrentPlayer)]);
        if (!catchUp)
            continue;
        for (TTintafall* e : table.Seats)
            WalkToTheEnd(*e);
        const std::string expected = Snapshot(*table.Host);
        for (std::size_t seat = 1; seat < table.Seats.size(); ++seat)
            ASSERT_EQ(Snapshot(*table.Seats[seat]), expected)
                << "seat " << seat << ", drop " << drops;
        ++compared;
    }
    EXPECT_TRUE(ended) << "no end after " << drops << " drops";
    EXPECT_GT(compared, 0);
    // Everyone saw one start and one stop.
    for (const TEventLog& log : table.Logs) {
        EXPECT_EQ(log.Count("start"), 1);
        EXPECT_EQ(log.Count("stop"), 1);
        EXPECT_EQ(log.Count("error"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeGame,
                         testing::Values(TGameCase{"TwoPlayers", 2, 6, 6, 11, false},
                                         TGameCase{"ThreePlayers", 3, 9, 8, 12, false},
                                         TGameCase{"FourPlayers", 4, 6, 5, 13, false},
                                         TGameCase{"ThreePlayersLagging", 3, 6, 4, 14, true},
                                         TGameCase{"FourPlayersLagging", 4, 9, 6, 15, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- A lost connection at every phase ----

enum class TPhase { Accepted, Waiting, Running, Paused };

struct TLeaveCase {
    const char* Name;
    TPhase Phase;
    bool HostLeaves; // else the guest leaves; either by starting a local game
};

class LeaveAtPhase : public testing::TestWithParam<TLeaveCase> {};

TEST_P(LeaveAtPhase, BothSidesStopAndANewGameFollows) {
    const TLeaveCase& c = GetParam();
    TTable table;
    ASSERT_TRUE(table.Open(2, 9, 4, 3));
    TTintafall& host = *table.Host;
    TTintafall& guest = *table.Seats[1];
    if (c.Phase != TPhase::Accepted) {
        guest.SetReady();
        ASSERT_TRUE(WaitUntil([&] { return host.Player(1)->Ready; }));
    }
    if (c.Phase == TPhase::Running || c.Phase == TPhase::Paused) {
        host.SetReady();
        ASSERT_TRUE(WaitUntil([&] { return guest.IsRunning(); }));
    }
    if (c.Phase == TPhase::Paused) {
        host.Pause();
        ASSERT_TRUE(WaitUntil([&] { return guest.State() == TMatchState::Paused; }));
    }
    const bool underWay = c.Phase == TPhase::Running || c.Phase == TPhase::Paused;
    for (TEventLog& log : table.Logs)
        log.Clear();

    TTintafall& leaver = c.HostLeaves ? host : guest;
    TTintafall& stayer = c.HostLeaves ? guest : host;
    TEventLog& leaverLog = table.Logs[c.HostLeaves ? 0 : 1];
    TEventLog& stayerLog = table.Logs[c.HostLeaves ? 1 : 0];
    ASSERT_TRUE(leaver.NewGame(gmLocal, 1, 4, 6, {"Alone"}));
    // A host says that it ended the game; a guest's leaving is a connection the host lost.
    const std::string heard = c.HostLeaves ? "hostEnded" : "disconnected";
    ASSERT_TRUE(WaitUntil([&] { return stayerLog.Count(heard) == 1; }));
    EXPECT_TRUE(stayer.IsStopped());
    EXPECT_EQ(stayerLog.Events, underWay ? std::vector<std::string>({"stop", heard})
                                         : std::vector<std::string>({heard}));
    EXPECT_EQ(leaverLog.Events,
              underWay ? std::vector<std::string>({"stop"}) : std::vector<std::string>());
    EXPECT_EQ(host.ConnectionCount(), 0);

    // A new hosted game with a new guest runs as usual.
    host.SetListenAddress("127.0.0.1");
    host.SetPort(0);
    ASSERT_TRUE(host.NewGame(gmHost, 2, 4, 9, {"Again"}));
    auto next = JoinHost(host, "Next");
    ASSERT_TRUE(next);
    next->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return host.Player(1)->Ready; }));
    host.SetReady();
    ASSERT_TRUE(WaitUntil([&] { return next->IsRunning(); }));
    EXPECT_EQ(next->Player(0)->Name, "Again");
}

INSTANTIATE_TEST_SUITE_P(Cases, LeaveAtPhase,
                         testing::Values(TLeaveCase{"HostAfterAccept", TPhase::Accepted, true},
                                         TLeaveCase{"GuestAfterAccept", TPhase::Accepted, false},
                                         TLeaveCase{"HostWaiting", TPhase::Waiting, true},
                                         TLeaveCase{"GuestWaiting", TPhase::Waiting, false},
                                         TLeaveCase{"HostRunning", TPhase::Running, true},
                                         TLeaveCase{"GuestRunning", TPhase::Running, false},
                                         TLeaveCase{"HostPaused", TPhase::Paused, true},
                                         TLeaveCase{"GuestPaused", TPhase::Paused, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LeaveAtPhase, BeforeHelloTheGuestReportsTheCloseAndTheHostNothing) {
    // A host whose would-be guest leaves before saying hello: it never held a seat.
    auto host = MakeHost(2);
    ASSERT_TRUE(host);
    TEventLog hostLog;
    hostLog.Attach(*host);
    {
        TRawPeer early(host->ListeningPort());
        ASSERT_TRUE(early.WaitConnected());
        ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == 1; }));
        early.Close();
        ASSERT_TRUE(early.WaitClosed());
    }
    ASSERT_TRUE(WaitUntil([&] { return host->ConnectionCount() == 0; }));
    EXPECT_EQ(hostLog.Events, std::vector<std::string>());

    // A guest whose host hangs up before answering its hello.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    TTintafall guest;
    TEventLog guestLog;
    guestLog.Attach(guest);
    guest.SetPort(listener.serverPort());
    ASSERT_TRUE(guest.JoinGame("Me", "127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] { return listener.hasPendingConnections(); }));
    {
        TRawPeer hungUp(listener.nextPendingConnection());
        ASSERT_TRUE(hungUp.WaitBytes(5));
        hungUp.Close();
        ASSERT_TRUE(WaitUntil([&] { return guestLog.Count("disconnected") == 1; }));
    }
    EXPECT_EQ(guestLog.Events, std::vector<std::string>({"disconnected"}));
    EXPECT_TRUE(guest.IsStopped());

    // And one that cannot reach anybody hears of an error only.
    guestLog.Clear();
    const uint16_t port = listener.serverPort();
    listener.close();
    guest.SetPort(port);
    ASSERT_TRUE(guest.JoinGame("Me", "127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] { return !guestLog.Events.empty(); }));
    EXPECT_EQ(guestLog.Events, std::vector<std::string>({"error"}));
}

// The player left the earlier game on purpose: its connection closes without a word of a
// lost connection.
TEST(Sessions, JoiningAgainClosesTheEarlierConnectionSilently) {
    auto first = MakeHost(2);
    auto second = MakeHost(2);
    ASSERT_TRUE(first && second);
    TEventLog log;
    auto guest = JoinHost(*first, "Me", &log);
    ASSERT_TRUE(guest);
    log.Clear();
    guest->SetPort(second->ListeningPort());
    ASSERT_TRUE(guest->JoinGame("Me", "127.0.0.1"));
    ASSERT_TRUE(
        WaitUntil([&] { return log.Count("connected") == 1 && first->ConnectionCount() == 0; }));
    EXPECT_EQ(log.Events, std::vector<std::string>({"connected"}));
    EXPECT_EQ(second->ConnectionCount(), 1);
}

} // namespace
