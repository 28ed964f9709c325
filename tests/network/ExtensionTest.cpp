// Protocol version 201 over loopback: the hello and its fallback, a version-200 guest beside a
// 201 one, boards that repair themselves, and guests whose connection is cut coming back.
#include "ComputerSeats.h"
#include "GuestSession.h"
#include "HostSession.h"
#include "NetworkTestSupport.h"
#include "PeerConnection.h"
#include "PeerMessages.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

namespace {

// What must be the same on every computer: the board with its dissolving cells, the scores,
// the turn, the column and the block.
std::string Snapshot(const TTintafall& e) {
    std::ostringstream out;
    for (int32_t row = 0; row < e.FSize; ++row) {
        for (int32_t column = 0; column < e.FSize; ++column) {
            const TBlockCell* cell = e.Cell(column, row);
            out << static_cast<int>(cell->Color) << (cell->Matched ? '*' : ' ');
        }
        out << '\n';
    }
    out << "scores";
    for (int32_t i = 0; i < e.FPlayerCount; ++i)
        out << ' ' << e.Player(i)->Score;
    out << "\nturn " << e.FCurrentPlayer << " column " << e.FColumn << " block " << int(e.FBlock[0])
        << int(e.FBlock[1]) << int(e.FBlock[2]) << " drops " << e.DropCount();
    return out.str();
}

// The payload sizes of protocol version 200, written out independently of the engine.
const std::map<int, std::size_t> kVersion200Sizes = {
    {1, 1}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {6, 4}, {7, 260}, {8, 4}, {9, 3}, {10, 1}, {11, 260}};

// A strict version-200 reader: the messages of bytes, or a failure naming the first byte that
// no version-200 peer could read.
testing::AssertionResult ReadVersion200(const std::string& bytes,
                                        std::vector<std::string>* messages = nullptr) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const int code = static_cast<uint8_t>(bytes[at]);
        const auto size = kVersion200Sizes.find(code);
        if (size == kVersion200Sizes.end())
            return testing::AssertionFailure() << "code " << code << " at byte " << at;
        if (at + 1 + size->second > bytes.size())
            return testing::AssertionFailure() << "cut message at byte " << at;
        if (messages)
            messages->push_back(bytes.substr(at, 1 + size->second));
        at += 1 + size->second;
    }
    return testing::AssertionSuccess();
}

// Cuts seat's connection at the host as a network would: no goodbye, the socket just goes.
bool CutSeat(TTintafall& host, int32_t seat) {
    for (int i = 0; i < host.Server()->Count(); ++i) {
        TPeerConnection* connection = host.Server()->Connection(i);
        if (connection && connection->Seat == seat && connection->Socket()) {
            connection->Socket()->abort();
            return true;
        }
    }
    return false;
}

bool Settled(const std::vector<TTintafall*>& engines) {
    for (TTintafall* e : engines)
        if (e->DropCount() != engines[0]->DropCount() || e->WaitingForBlock() ||
            e->IsRunning() != engines[0]->IsRunning() ||
            e->IsStopped() != engines[0]->IsStopped() ||
            !std::equal(e->FBlock, e->FBlock + 3, engines[0]->FBlock))
            return false;
    return true;
}

// The player on turn drops in the given column; everyone has seen the drop and its block when
// this returns.
void DropOnTurn(const std::vector<TTintafall*>& seats, int32_t column) {
    for (TTintafall* e : seats)
        e->Settle();
    const int32_t turn = seats[0]->FCurrentPlayer;
    TTintafall* mover = nullptr;
    for (TTintafall* e : seats)
        if (e->FLocalPlayer == turn)
            mover = e;
    ASSERT_NE(mover, nullptr);
    while (mover->FColumn < column)
        mover->MoveRight();
    const int32_t before = seats[0]->DropCount();
    mover->Drop();
    ASSERT_TRUE(WaitUntil([&] { return seats[0]->DropCount() == before + 1 && Settled(seats); }))
        << "turn " << turn << " column " << column << " drops " << before;
}

struct TGame {
    std::unique_ptr<TTintafall> Host;
    std::vector<std::unique_ptr<TTintafall>> Guests;
    std::vector<TEventLog> Logs;

    std::vector<TTintafall*> Seats() const {
        std::vector<TTintafall*> seats{Host.get()};
        for (const auto& guest : Guests)
            seats.push_back(guest.get());
        return seats;
    }

    void Open(int32_t players, int32_t size, int holdMs) {
        Logs.resize(static_cast<std::size_t>(players));
        Host = MakeHost(players, size, 5, "P0", 11);
        ASSERT_TRUE(Host);
        Host->SetSeatHoldTime(holdMs);
        Logs[0].Attach(*Host);
        for (int32_t seat = 1; seat < players; ++seat) {
            Guests.push_back(
                JoinHost(*Host, "P" + std::to_string(seat), &Logs[static_cast<std::size_t>(seat)]));
            ASSERT_TRUE(Guests.back());
            Guests.back()->SetSeatHoldTime(holdMs);
            EXPECT_EQ(Guests.back()->HelloVersion(), 201);
        }
        for (TTintafall* e : Seats())
            e->SetReady();
        ASSERT_TRUE(WaitUntil([this] {
            for (TTintafall* e : Seats())
                if (!e->IsRunning())
                    return false;
            return true;
        }));
        // Each computer's clock would change times between two snapshots.
        Host->SetOwnClock(false);
    }
};

} // namespace

// Each session says where it stands: a cut guest is rejoining while its host holds the seat,
// both are back to joined and listening once it returns, and a host ending its game closes
// the guest's session.
TEST(Extension, SessionStatesFollowACutAndTheReturn) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 9, 20000));
    TTintafall& host = *game.Host;
    TTintafall& guest = *game.Guests[0];
    ASSERT_NE(host.HostSession(), nullptr);
    ASSERT_NE(guest.GuestSession(), nullptr);
    EXPECT_EQ(host.GuestSession(), nullptr);
    EXPECT_EQ(host.HostSession()->State(), THostState::Listening);
    EXPECT_EQ(guest.GuestSession()->State(), TGuestState::Joined);

    ASSERT_TRUE(CutSeat(host, 1));
    ASSERT_TRUE(WaitUntil([&] {
        return host.HostSession()->State() == THostState::HoldingSeats &&
               guest.GuestSession()->State() == TGuestState::Rejoining;
    }));
    EXPECT_EQ(host.State(), TMatchState::Paused);
    ASSERT_TRUE(WaitUntil([&] {
        return host.HostSession()->State() == THostState::Listening &&
               guest.GuestSession()->State() == TGuestState::Joined;
    }));
    EXPECT_TRUE(host.IsRunning());

    const TGuestSession* session = guest.GuestSession();
    ASSERT_TRUE(host.NewGame(gmLocal, 2, 5, 9, {"P0", "P1"}));
    EXPECT_EQ(host.HostSession(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return session->State() == TGuestState::Closed; }));
    EXPECT_TRUE(guest.IsStopped());
}

TEST(Extension, AGuestOfVersion201PlaysWithAHostThatOnlyKnows200) {
    auto host = std::make_unique<TTintafall>();
    host->SetExtensions(false);
    host->SetListenAddress("127.0.0.1");
    host->SetPort(0);
    host->SetRandomSeed(3);
    ASSERT_TRUE(host->NewGame(gmHost, 2, 4, 9, {"Old"}));
    TEventLog log;
    auto guest = JoinHost(*host, "New", &log);
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->HelloVersion(), 200);
    EXPECT_EQ(log.Events, std::vector<std::string>({"connected"}));
    guest->SetReady();
    host->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return guest->IsRunning(); }));
    host->SetOwnClock(false);
    const std::vector<TTintafall*> seats{host.get(), guest.get()};
    for (int32_t column : {0, 1, 2, 3})
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, column));
    EXPECT_EQ(Snapshot(*guest), Snapshot(*host));
    EXPECT_EQ(guest->WholeStatesTaken(), 0);
}

TEST(Extension, AVersion200GuestBesideA201GuestSeesOnlyVersion200Bytes) {
    auto host = MakeHost(3, 9, 4, "Host", 5);
    ASSERT_TRUE(host);
    host->SetSeatHoldTime(20000);
    TRawPeer old(host->ListeningPort());
    ASSERT_EQ(RawHandshake(old, 3), 1);
    auto guest = JoinHost(*host, "New");
    ASSERT_TRUE(guest);
    ASSERT_EQ(guest->FLocalPlayer, 2);
    old.Write(IntMessageBytes(8, 1));
    guest->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready && host->Player(2)->Ready; }));
    host->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return guest->IsRunning(); }));
    host->SetOwnClock(false);
    // A watcher comes in and chats: nothing of it may reach the old guest.
    auto fan = WatchHost(*host, "Fan");
    ASSERT_TRUE(fan);
    int watcherLines = 0;
    QObject::connect(host.get(), &TTintafall::watcherChatReceived, [&] { ++watcherLines; });
    fan->SendChat("go go go");
    ASSERT_TRUE(WaitUntil([&] { return watcherLines == 1; }));

    const std::vector<TTintafall*> seats{host.get(), guest.get(), fan.get()};
    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, round));
        // The version-200 guest drops like any old program: one move message.
        ASSERT_EQ(host->FCurrentPlayer, 1);
        const int32_t before = host->DropCount();
        old.Write(Bytes({10, 4}));
        ASSERT_TRUE(WaitUntil([&] { return guest->DropCount() == before + 1 && Settled(seats); }));
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, 2 + round));
    }
    // The 201 guest's connection is cut while the old guest watches, and it comes back.
    ASSERT_TRUE(CutSeat(*host, 2));
    ASSERT_TRUE(WaitUntil([&] { return guest->Rejoining(); }));
    ASSERT_TRUE(
        WaitUntil([&] { return !guest->Rejoining() && guest->IsRunning() && host->IsRunning(); }));
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, 5));
    EXPECT_EQ(Snapshot(*guest), Snapshot(*host));

    std::vector<std::string> messages;
    ASSERT_TRUE(old.WaitTail(Bytes({9, host->FBlock[0], host->FBlock[1], host->FBlock[2]})));
    EXPECT_TRUE(ReadVersion200(old.Received(), &messages));
    // It heard the wait as today's pause and the return as today's start.
    const auto pause = std::find(messages.begin(), messages.end(), Bytes({1, 4}));
    ASSERT_NE(pause, messages.end());
    EXPECT_NE(std::find(pause, messages.end(), Bytes({1, 3})), messages.end());
    EXPECT_FALSE(old.Closed());
}

TEST(Extension, AGuestWhoseBoardWasAlteredIsRepairedAfterTheNextDrop) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
    TTintafall& host = *game.Host;
    TTintafall& guest = *game.Guests[0];
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
    ASSERT_EQ(Snapshot(guest), Snapshot(host));
    // Behind the guest's back: a cell in another column and a score.
    guest.Cell(6, 8)->Color = 1 + host.Cell(6, 8)->Color % 5;
    guest.Player(0)->Score += 10;
    ASSERT_NE(Snapshot(guest), Snapshot(host));
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 3));
    ASSERT_TRUE(WaitUntil([&] { return guest.WholeStatesTaken() == 1; }));
    EXPECT_EQ(Snapshot(guest), Snapshot(host));
    // And the game goes on as one.
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 4));
    EXPECT_EQ(Snapshot(guest), Snapshot(host));
    EXPECT_EQ(guest.WholeStatesTaken(), 1);
    EXPECT_TRUE(guest.IsRunning());
}

struct TCutCase {
    const char* Name;
    bool MidDissolve; // else the guest is on turn and has moved its block
};

class CutConnection : public testing::TestWithParam<TCutCase> {};

TEST_P(CutConnection, TheGuestComesBackToTheSameGame) {
    const TCutCase& c = GetParam();
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 11, 20000));
    TTintafall& host = *game.Host;
    TTintafall& guest = *game.Guests[0];
    const auto seats = game.Seats();
    for (int32_t column : {0, 1, 2, 3, 4, 5})
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, column));
    ASSERT_EQ(host.FCurrentPlayer, 0);
    if (c.MidDissolve) {
        // The host's drop makes four of a kind at the bottom of column 8 on every board.
        for (TTintafall* e : seats) {
            // Shown as the window shows it, so the drop stays on the board for a while.
            e->SetPresented(true);
            for (int32_t row : {8, 9, 10})
                e->Cell(8, row)->Color = 2;
            e->FBlock[0] = 2;
            e->FBlock[1] = 3;
            e->FBlock[2] = 4;
        }
        const int32_t score = host.Player(0)->Score;
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, 8));
        ASSERT_GT(host.Player(0)->Score, score);
        ASSERT_EQ(host.State(), TMatchState::Dissolving);
        ASSERT_EQ(guest.State(), TMatchState::Dissolving);
    } else {
        for (int drops = 0; drops < 3 && host.FCurrentPlayer != 1; ++drops) {
            ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, 6));
            for (TTintafall* e : seats)
                e->Settle();
        }
        ASSERT_EQ(host.FCurrentPlayer, 1);
        guest.FColumn = 0; // where its own moves start; the host's copy says the same
        host.FColumn = 0;
        game.Guests[1]->FColumn = 0;
        guest.MoveRight();
        guest.MoveRight();
        guest.RotateUp();
        ASSERT_TRUE(WaitUntil([&] { return host.FColumn == guest.FColumn && host.FColumn == 2; }));
    }
    const std::string before = Snapshot(host);
    ASSERT_EQ(Snapshot(guest), before);
    for (TEventLog& log : game.Logs)
        log.Clear();

    ASSERT_TRUE(CutSeat(host, 1));
    // Every computer waits, and knows who is missing.
    ASSERT_TRUE(WaitUntil([&] {
        return guest.Rejoining() && host.State() == TMatchState::Paused &&
               game.Guests[1]->State() == TMatchState::Paused &&
               !game.Guests[1]->MissingSeats().empty();
    }));
    EXPECT_EQ(game.Guests[1]->MissingSeats()[0].Seat, 1);
    EXPECT_GT(game.Guests[1]->MissingSeats()[0].SecondsLeft, 0);
    ASSERT_EQ(host.MissingSeats().size(), 1u);
    EXPECT_EQ(host.MissingSeats()[0].Seat, 1);

    ASSERT_TRUE(WaitUntil([&] {
        return !guest.Rejoining() && host.IsRunning() && guest.IsRunning() &&
               game.Guests[1]->IsRunning() && game.Guests[1]->MissingSeats().empty();
    }));
    EXPECT_EQ(guest.WholeStatesTaken(), 1);
    EXPECT_EQ(Snapshot(host), before);
    EXPECT_EQ(Snapshot(guest), before);
    EXPECT_EQ(Snapshot(*game.Guests[1]), before);
    EXPECT_TRUE(host.MissingSeats().empty());
    for (const TEventLog& log : game.Logs) {
        EXPECT_EQ(log.Count("disconnected"), 0);
        EXPECT_EQ(log.Count("stop"), 0);
    }
    // The game goes on, whoever is on turn.
    for (int32_t column : {0, 9, 10})
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, column));
    EXPECT_EQ(Snapshot(guest), Snapshot(host));
    EXPECT_EQ(Snapshot(*game.Guests[1]), Snapshot(host));
}

INSTANTIATE_TEST_SUITE_P(Cases, CutConnection,
                         testing::Values(TCutCase{"MidTurn", false}, TCutCase{"MidDissolve", true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Extension, ASeatWhoseGuestNeverComesBackEndsTheGameWhenTheHostSaysSo) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 9, 1500));
    TTintafall& host = *game.Host;
    host.SetSeatTimeoutChoice(TTintafall::stEndGame);
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
    for (TEventLog& log : game.Logs)
        log.Clear();
    ASSERT_TRUE(CutSeat(host, 1));
    // The guest's program is gone for good.
    game.Guests[0].reset();
    ASSERT_TRUE(WaitUntil([&] { return host.State() == TMatchState::Paused; }));
    ASSERT_TRUE(WaitUntil([&] { return game.Logs[0].Count("disconnected") == 1; }));
    EXPECT_TRUE(host.IsStopped());
    EXPECT_TRUE(host.MissingSeats().empty());
}

// The window asks its player with a box that runs an event loop of its own. The question comes
// after the tick that found the seat abandoned, and nothing resumes the game until it is
// answered, whatever the timers do meanwhile.
TEST(Extension, TheHostsPlayerIsAskedAboutAnAbandonedSeatAndTheGameWaitsForTheAnswer) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 9, 300));
    TTintafall& host = *game.Host;
    host.SetHoldTickInterval(20);
    int asked = 0;
    QObject::connect(&host, &TTintafall::seatTimedOut, [&](int32_t seat) {
        ++asked;
        EXPECT_EQ(seat, 1);
        // A person takes a while to answer; the loop runs everything else meanwhile.
        QEventLoop question;
        QTimer::singleShot(400, &question, &QEventLoop::quit);
        question.exec();
        EXPECT_EQ(host.State(), TMatchState::Paused) << "the game went on during the question";
        host.Resume(); // the host's own player cannot resume it either
        EXPECT_EQ(host.State(), TMatchState::Paused);
        host.AnswerSeatTimeout(seat, TTintafall::stComputer);
    });
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
    ASSERT_TRUE(CutSeat(host, 1));
    game.Guests[0].reset();
    ASSERT_TRUE(WaitUntil([&] { return host.State() == TMatchState::Paused; }));
    ASSERT_TRUE(WaitUntil([&] { return asked == 1 && host.IsRunning(); }));
    EXPECT_TRUE(host.Player(1)->Computer);
    EXPECT_TRUE(host.MissingSeats().empty());
    EXPECT_EQ(asked, 1);
}

TEST(Extension, ASeatWhoseGuestNeverComesBackGoesToAComputerWhenTheHostSaysSo) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 9, 1500));
    TTintafall& host = *game.Host;
    TTintafall& other = *game.Guests[1];
    host.SetSeatTimeoutChoice(TTintafall::stComputer);
    TComputerSeats computers(host);
    computers.SetStepInterval(1);
    computers.Begin();
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
    for (TTintafall* e : game.Seats())
        e->Settle();
    ASSERT_EQ(host.FCurrentPlayer, 1);
    for (TEventLog& log : game.Logs)
        log.Clear();
    ASSERT_TRUE(CutSeat(host, 1));
    game.Guests[0].reset();
    ASSERT_TRUE(WaitUntil([&] {
        return host.State() == TMatchState::Paused && other.State() == TMatchState::Paused;
    }));
    ASSERT_TRUE(WaitUntil([&] { return host.IsRunning() && other.IsRunning(); }));
    ASSERT_TRUE(host.Player(1)->Computer);
    // As the window does: its seat driver takes up the seats marked now.
    computers.Begin();
    // The computer drops for seat 1, and the other guest sees that drop as the host's.
    const int32_t drops = host.DropCount();
    ASSERT_TRUE(WaitUntil([&] {
        host.Settle();
        other.Settle();
        return host.DropCount() > drops && other.DropCount() == host.DropCount() &&
               host.FCurrentPlayer == 2 && other.FCurrentPlayer == 2 && !other.WaitingForBlock() &&
               std::equal(other.FBlock, other.FBlock + 3, host.FBlock);
    }));
    EXPECT_EQ(Snapshot(other), Snapshot(host));
    EXPECT_EQ(game.Logs[0].Count("disconnected"), 0);
    EXPECT_EQ(game.Logs[2].Count("disconnected"), 0);
    EXPECT_TRUE(host.MissingSeats().empty());
}

TEST(Extension, AGuestThatLeavesOnPurposeIsNotWaitedFor) {
    // Joining another game, starting a local one or closing the program: the host hears a
    // goodbye and ends the game as it always did, holding no seat.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        TGame game;
        ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
        TTintafall& host = *game.Host;
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
        auto elsewhere = MakeHost(2);
        ASSERT_TRUE(elsewhere);
        if (way == 0) {
            game.Guests[0]->SetPort(elsewhere->ListeningPort());
            ASSERT_TRUE(game.Guests[0]->JoinGame("P1", "127.0.0.1"));
        } else if (way == 1) {
            ASSERT_TRUE(game.Guests[0]->NewGame(gmLocal, 1, 4, 9, {"P1"}));
        } else {
            game.Guests[0].reset();
        }
        ASSERT_TRUE(WaitUntil([&] { return game.Logs[0].Count("disconnected") == 1; }));
        EXPECT_TRUE(host.IsStopped());
        EXPECT_TRUE(host.MissingSeats().empty());
    }
}

TEST(Extension, AHostThatEndsItsGameIsNotWaitedFor) {
    // The host starts a local game while a guest is on turn (so no stop goes out as a move
    // of its own): the guest hears a goodbye and does not try to come back.
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
    TTintafall& guest = *game.Guests[0];
    for (int drops = 0; drops < 4 && game.Host->FCurrentPlayer != 1; ++drops)
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
    ASSERT_EQ(game.Host->FCurrentPlayer, 1);
    const std::vector<int32_t> scores{game.Host->Player(0)->Score, game.Host->Player(1)->Score};
    ASSERT_TRUE(game.Host->NewGame(gmLocal, 1, 4, 9, {"P0"}));
    ASSERT_TRUE(WaitUntil([&] { return game.Logs[1].Count("hostEnded") == 1; }));
    // The host said it ended the game: that is no lost connection, and the standings so far
    // are the result.
    EXPECT_EQ(game.Logs[1].Count("disconnected"), 0);
    EXPECT_FALSE(guest.Rejoining());
    EXPECT_TRUE(guest.IsStopped());
    EXPECT_EQ(guest.End(), TMatchEnd::HostEnded);
    EXPECT_TRUE(guest.ShowsStandings());
    EXPECT_EQ(guest.Player(0)->Score, scores[0]);
    EXPECT_EQ(guest.Player(1)->Score, scores[1]);
    EXPECT_TRUE(guest.EndedByHostSaid());
}

// A version-201 guest hears mcHostEnded and the close; a version-200 guest of the same host
// hears exactly what it always heard: not a byte of code 22.
TEST(Extension, TheHostsEndIsSaidInVersion201AloneWithItsLayout) {
    auto host = MakeHost(3, 9, 4, "Host", 5);
    ASSERT_TRUE(host);
    TRawPeer old(host->ListeningPort());
    ASSERT_EQ(RawHandshake(old, 3), 1);
    TRawPeer fresh(host->ListeningPort());
    ASSERT_TRUE(fresh.WaitConnected());
    fresh.Write(peer::Encode(peer::msg::Hello{peer::kExtendedVersion}));
    ASSERT_TRUE(WaitUntil([&] { return host->SeatedGuests() == 2; }));
    old.Write(IntMessageBytes(8, 1));
    fresh.Write(IntMessageBytes(8, 2));
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready && host->Player(2)->Ready; }));
    host->SetReady();
    ASSERT_TRUE(host->IsRunning());
    host->SetOwnClock(false); // no second ticks between the bytes compared
    // Both have heard everything up to the start.
    ASSERT_TRUE(old.WaitTail(Bytes({1, 3})));
    ASSERT_TRUE(fresh.WaitTail(Bytes({1, 3})));
    const std::size_t oldBefore = old.Received().size();
    const std::size_t freshBefore = fresh.Received().size();
    host->LeaveOnline();
    EXPECT_EQ(host->End(), TMatchEnd::HostEnded);
    EXPECT_TRUE(old.WaitClosed());
    EXPECT_TRUE(fresh.WaitClosed());
    // The host is on turn: today's stop and close, and nothing else, for the old guest.
    EXPECT_EQ(old.Received().substr(oldBefore),
              peer::Encode(peer::msg::Control{peer::ccStop}) +
                  peer::Encode(peer::msg::Control{peer::ccClose}));
    const std::string said = fresh.Received().substr(freshBefore);
    EXPECT_EQ(said.substr(0, 5 + 2), Bytes({22, 0, 0, 0, 0, 1, 2}))
        << "the end, with no drop made, then the close";
    EXPECT_EQ(peer::Decode<peer::msg::HostEnded>(said.substr(1, 4)),
              peer::msg::HostEnded{host->DropCount()});
}

TEST(Extension, AVersion200GuestThatDropsEndsTheGameAsToday) {
    auto host = MakeHost(2, 9, 4, "Host", 5);
    ASSERT_TRUE(host);
    TEventLog log;
    log.Attach(*host);
    TRawPeer old(host->ListeningPort());
    ASSERT_EQ(RawHandshake(old, 2), 1);
    old.Write(IntMessageBytes(8, 1));
    ASSERT_TRUE(WaitUntil([&] { return host->Player(1)->Ready; }));
    host->SetReady();
    ASSERT_TRUE(host->IsRunning());
    old.Socket()->abort();
    ASSERT_TRUE(WaitUntil([&] { return log.Count("disconnected") == 1; }));
    EXPECT_TRUE(host->IsStopped());
    EXPECT_TRUE(host->MissingSeats().empty());
}

// ---- Watchers ----

namespace {

// The player on turn drops its block in a random column that has room; returns once every
// computer has seen the drop and its block, or once the drop has ended the game everywhere.
void DropAnywhere(const std::vector<TTintafall*>& all, std::mt19937& random) {
    for (TTintafall* e : all)
        e->Settle();
    TTintafall& host = *all[0];
    std::vector<int32_t> open;
    for (int32_t column = 0; column < host.FSize; ++column)
        if (host.HasRoom(column))
            open.push_back(column);
    ASSERT_FALSE(open.empty());
    const int32_t column = open[random() % open.size()];
    TTintafall* mover = nullptr;
    for (TTintafall* e : all)
        if (e->FLocalPlayer == host.FCurrentPlayer)
            mover = e;
    ASSERT_NE(mover, nullptr);
    while (mover->FColumn < column)
        mover->MoveRight();
    while (mover->FColumn > column)
        mover->MoveLeft();
    const int32_t before = host.DropCount();
    mover->Drop();
    ASSERT_TRUE(WaitUntil([&] {
        const bool over = std::all_of(
            all.begin(), all.end(), [](TTintafall* e) { return e->IsStopped() && e->GameOver(); });
        return over || (host.DropCount() == before + 1 && Settled(all));
    })) << "drop "
        << before << " in column " << column;
}

} // namespace

// Two watchers, one there before the start and one that comes in mid-game, beside a version-201
// guest and a version-200 guest: each watcher's board is the players' after every drop and at
// the end, and chatting watchers never reach the old guest, who would close on any new code.
TEST(Watcher, SeesTheWholeGameAsThePlayersSeeIt) {
    auto host = MakeHost(3, 8, 5, "P0", 13);
    ASSERT_TRUE(host);
    TEventLog hostLog, newLog, oldLog, earlyLog, lateLog;
    hostLog.Attach(*host);
    auto early = WatchHost(*host, "Early", &earlyLog);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->FLocalPlayer, peer::kWatcherSeat);
    EXPECT_TRUE(early->IsStopped());
    auto fresh = JoinHost(*host, "P1", &newLog);
    ASSERT_TRUE(fresh);
    auto old = std::make_unique<TTintafall>();
    oldLog.Attach(*old);
    old->SetExtensions(false);
    old->SetPort(host->ListeningPort());
    ASSERT_TRUE(old->JoinGame("P2", "127.0.0.1"));
    ASSERT_TRUE(WaitUntil([&] { return old->FLocalPlayer == 2; }));
    // The names that arrived after the early watcher came in reach it as they reach the guests.
    ASSERT_TRUE(WaitUntil([&] { return early->Player(2) && early->Player(2)->Name == "P2"; }));
    for (TTintafall* e : {host.get(), fresh.get(), old.get()})
        e->SetReady();
    ASSERT_TRUE(WaitUntil([&] {
        return host->IsRunning() && fresh->IsRunning() && old->IsRunning() && early->IsRunning();
    }));
    host->SetOwnClock(false);
    // The host shows its drops as the window does, so a watcher can arrive while one shows.
    host->SetPresented(true);

    std::vector<TTintafall*> all{host.get(), fresh.get(), old.get(), early.get()};
    std::mt19937 random(5);
    std::unique_ptr<TTintafall> late;
    bool lateMidDissolve = false;
    int drops = 0;
    while (!host->IsStopped()) {
        ASSERT_NO_FATAL_FAILURE(DropAnywhere(all, random));
        ++drops;
        // The second watcher comes in while a dissolve shows, or after ten drops at the latest.
        if (!late && ((host->State() == TMatchState::Dissolving) || drops == 10) &&
            host->IsRunning()) {
            lateMidDissolve = host->State() == TMatchState::Dissolving;
            late = WatchHost(*host, "Late", &lateLog);
            ASSERT_TRUE(late);
            all.push_back(late.get());
            EXPECT_EQ(host->WatcherCount(), 2);
        }
        if (drops == 3) {
            early->SendChat("nice chain");
            ASSERT_TRUE(
                WaitUntil([&] { return newLog.Count("chat") == 1 && hostLog.Count("chat") == 1; }));
        }
        // A watcher's own hands do nothing.
        early->MoveRight();
        early->RotateUp();
        early->Drop();
        for (TTintafall* e : all)
            ASSERT_EQ(Snapshot(*e), Snapshot(*host)) << "after drop " << drops;
        if (host->IsRunning()) {
            ASSERT_EQ(oldLog.Count("disconnected") + oldLog.Count("error"), 0);
        }
    }
    ASSERT_TRUE(late);
    for (TTintafall* e : all) {
        EXPECT_TRUE(e->GameOver());
        EXPECT_TRUE(e->IsStopped());
        EXPECT_EQ(Snapshot(*e), Snapshot(*host));
    }
    // Nothing ever needed repairing: each watcher took only the state it came in with.
    EXPECT_EQ(early->WholeStatesTaken(), 1);
    EXPECT_EQ(late->WholeStatesTaken(), 1);
    EXPECT_EQ(fresh->WholeStatesTaken(), 0);
    EXPECT_EQ(hostLog.Chats,
              (std::vector<std::pair<std::string, std::string>>{{"Early", "nice chain"}}));
    EXPECT_EQ(newLog.Chats, hostLog.Chats);
    EXPECT_EQ(oldLog.Count("chat"), 0);
    EXPECT_EQ(oldLog.Count("error"), 0);
    EXPECT_EQ(earlyLog.Count("connected"), 1);
    EXPECT_EQ(lateLog.Count("connected"), 1);
    EXPECT_GT(drops, 10);
    // These seeds bring the late watcher in while cells dissolve, the hardest moment to join.
    EXPECT_TRUE(lateMidDissolve);
}

// A raw watcher says what only players may say; the host ignores all of it, relays none of
// it, keeps the watcher, and still sends it every move.
TEST(Watcher, ItsMovesAndControlsAreIgnoredByTheHost) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
    TTintafall& host = *game.Host;
    TTintafall& guest = *game.Guests[0];
    std::vector<std::pair<std::string, std::string>> watcherLines;
    QObject::connect(&guest, &TTintafall::watcherChatReceived,
                     [&](const std::string& name, const std::string& text) {
                         watcherLines.emplace_back(name, text);
                     });
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 2));
    ASSERT_EQ(host.FCurrentPlayer, 1);

    TRawPeer spy(host.ListeningPort());
    ASSERT_TRUE(spy.WaitConnected());
    spy.Write(PlayerStringBytes(18, 201, "Spy"));
    const std::string state = host.WholeStateMessage(-1);
    ASSERT_TRUE(spy.WaitBytes(2 + state.size()));
    EXPECT_EQ(spy.Received(), Bytes({1, 1}) + state);
    ASSERT_TRUE(WaitUntil([&] { return host.WatcherCount() == 1; }));
    spy.Forget(spy.Received().size());

    const std::string before = Snapshot(host);
    // Moves of every kind on the guest's turn and on nobody's, controls, readiness, names, a
    // hello and a player's chat line, then a chat line of its own to know all was read.
    spy.Write(Bytes({10, 0}) + Bytes({10, 1}) + Bytes({10, 2}) + Bytes({10, 3}) + Bytes({10, 4}) +
              Bytes({1, 4}) + Bytes({1, 5}) + Bytes({1, 3}) + IntMessageBytes(8, 1) +
              IntMessageBytes(8, -1) + PlayerStringBytes(7, 1, "Mallory") +
              PlayerStringBytes(7, -1, "Nobody") + IntMessageBytes(2, 200) +
              PlayerStringBytes(11, 1, "I am P1") + IntMessageBytes(13, 0));
    ASSERT_TRUE(spy.WaitBytes(state.size()));
    EXPECT_EQ(spy.Received().substr(0, state.size()), host.WholeStateMessage(-1));
    spy.Forget(state.size());
    spy.Write(PlayerStringBytes(11, -1, "go P1"));
    ASSERT_TRUE(WaitUntil([&] { return watcherLines.size() == 2; }));
    // Whatever player it names, a watcher's line goes out under its own name.
    EXPECT_EQ(watcherLines, (std::vector<std::pair<std::string, std::string>>{{"Spy", "I am P1"},
                                                                              {"Spy", "go P1"}}));
    EXPECT_EQ(Snapshot(host), before);
    EXPECT_EQ(Snapshot(guest), before);
    EXPECT_TRUE(host.IsRunning());
    EXPECT_TRUE(guest.IsRunning());
    EXPECT_EQ(host.Player(1)->Name, "P1");
    EXPECT_EQ(guest.Player(1)->Name, "P1");
    EXPECT_EQ(host.SeatedGuests(), 1);
    EXPECT_FALSE(spy.Closed());

    // The guest's own moves reach the watcher, and so does its drop and the host's next block.
    guest.MoveRight();
    ASSERT_TRUE(spy.WaitBytes(2));
    EXPECT_EQ(spy.Received().substr(0, 2), Bytes({10, 1}));
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 4));
    // The drop's digest, then the host's block for the next turn.
    ASSERT_TRUE(spy.WaitTail(IntMessageBytes(12, host.DropCount()) +
                             Int32Bytes(host.BoardDigest()) +
                             Bytes({9, host.FBlock[0], host.FBlock[1], host.FBlock[2]})));
    EXPECT_NE(spy.Received().find(Bytes({10, 4})), std::string::npos);
}

struct TWatchRefusal {
    const char* Name;
    bool HostKnows201;
    int Watchers; // already watching
};

class WatcherRefused : public testing::TestWithParam<TWatchRefusal> {};

TEST_P(WatcherRefused, AndTheGameGoesOn) {
    const TWatchRefusal& c = GetParam();
    auto host = std::make_unique<TTintafall>();
    host->SetExtensions(c.HostKnows201);
    host->SetListenAddress("127.0.0.1");
    host->SetPort(0);
    ASSERT_TRUE(host->NewGame(gmHost, 2, 4, 9, {"Host"}));
    // The places are taken from several addresses, as many as one address may have each.
    std::vector<std::unique_ptr<TRawPeer>> watchers;
    for (int i = 0; i < c.Watchers; ++i) {
        const QString address = QStringLiteral("127.0.1.%1").arg(1 + i / peer::kWatchersPerAddress);
        watchers.push_back(std::make_unique<TRawPeer>(host->ListeningPort(), address));
        ASSERT_TRUE(watchers.back()->WaitConnected());
        watchers.back()->Write(
            peer::Encode(peer::msg::Watch{peer::kExtendedVersion, "W" + std::to_string(i)}));
        ASSERT_TRUE(WaitUntil([&] { return host->WatcherCount() == i + 1; }));
    }
    TEventLog log;
    EXPECT_EQ(WatchHost(*host, "One too many", &log), nullptr);
    EXPECT_EQ(log.Events, std::vector<std::string>({"disconnected"}));
    EXPECT_EQ(host->WatcherCount(), c.Watchers);
    // The seat is still there for a player.
    auto guest = JoinHost(*host, "Player");
    ASSERT_TRUE(guest);
    EXPECT_EQ(guest->FLocalPlayer, 1);
    if (c.Watchers > 0) {
        // A watcher who leaves makes room for the next.
        watchers.pop_back();
        ASSERT_TRUE(WaitUntil([&] { return host->WatcherCount() == c.Watchers - 1; }));
        EXPECT_NE(WatchHost(*host, "Next"), nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WatcherRefused,
                         testing::Values(TWatchRefusal{"EveryPlaceTaken", true, peer::kMaxWatchers},
                                         TWatchRefusal{"HostOfVersion200", false, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Watcher, NeedsTheExtensions) {
    TTintafall watcher;
    watcher.SetExtensions(false);
    EXPECT_FALSE(watcher.WatchGame("W", "127.0.0.1"));
    EXPECT_FALSE(watcher.Watching());
}

// A watcher's connection is cut mid-game: it watches again by itself, the players never
// wait for it, and its board is theirs again.
TEST(Watcher, AWatcherWhoseConnectionIsCutWatchesOnByItself) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
    TTintafall& host = *game.Host;
    TEventLog log;
    auto fan = WatchHost(host, "Fan", &log);
    ASSERT_TRUE(fan);
    std::vector<TTintafall*> all = game.Seats();
    all.push_back(fan.get());
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(all, 1));
    bool cut = false;
    for (int i = 0; i < host.Server()->Count() && !cut; ++i) {
        TPeerConnection* connection = host.Server()->Connection(i);
        if (connection && connection->Watcher && connection->Socket()) {
            connection->Socket()->abort();
            cut = true;
        }
    }
    ASSERT_TRUE(cut);
    ASSERT_TRUE(WaitUntil([&] { return fan->Rejoining(); }));
    EXPECT_TRUE(host.IsRunning()); // nobody waits for a watcher
    // The players go on meanwhile; the watcher catches up with what it missed.
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 2));
    ASSERT_TRUE(WaitUntil([&] { return !fan->Rejoining() && fan->WholeStatesTaken() == 2; }));
    EXPECT_EQ(host.WatcherCount(), 1);
    EXPECT_EQ(Snapshot(*fan), Snapshot(host));
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(all, 3));
    EXPECT_EQ(Snapshot(*fan), Snapshot(host));
    EXPECT_TRUE(fan->IsRunning());
    EXPECT_EQ(log.Count("disconnected") + log.Count("error"), 0);
}

// A watcher the host said goodbye to does not come back.
TEST(Watcher, AWatcherTheHostSaidGoodbyeToStaysAway) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
    TEventLog log;
    auto fan = WatchHost(*game.Host, "Fan", &log);
    ASSERT_TRUE(fan);
    game.Host.reset(); // the host's program ends
    ASSERT_TRUE(WaitUntil([&] { return log.Count("hostEnded") == 1; }));
    EXPECT_EQ(log.Count("disconnected"), 0);
    EXPECT_FALSE(fan->Rejoining());
    EXPECT_TRUE(fan->IsStopped());
    EXPECT_EQ(fan->End(), TMatchEnd::HostEnded);
}

// ---- A host nobody can hold hostage ----

namespace {

// The messages in bytes a host sent, as (code, payload), read with the protocol's own table.
std::vector<std::pair<uint8_t, std::string>> Messages(const std::string& bytes) {
    std::vector<std::pair<uint8_t, std::string>> messages;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto code = static_cast<uint8_t>(bytes[at]);
        std::size_t size = peer::PayloadSize(code);
        if (peer::LengthPrefixed(code) && at + 5 <= bytes.size()) {
            size += static_cast<std::size_t>(peer::ReadInt32(bytes.data() + at + 1));
        }
        if (size == 0 || at + 1 + size > bytes.size()) {
            break;
        }
        messages.emplace_back(code, bytes.substr(at + 1, size));
        at += 1 + size;
    }
    return messages;
}

int CountOf(const std::string& bytes, uint8_t code) {
    int count = 0;
    for (const auto& message : Messages(bytes)) {
        count += message.first == code ? 1 : 0;
    }
    return count;
}

const std::string kAccepted = peer::Encode(peer::msg::Control{peer::ccAccepted});

// A raw version-201 guest on seat 1 of a two-player game that is under way; it keeps the key
// the host gave it.
struct TRawGuestGame {
    std::unique_ptr<TTintafall> Host;
    std::unique_ptr<TRawPeer> Guest;
    peer::TSeatKey Key{};

    void Open() {
        Host = MakeHost(2, 9, 5, "Host", 3);
        ASSERT_TRUE(Host);
        Host->SetSeatHoldTime(60000);
        Guest = std::make_unique<TRawPeer>(Host->ListeningPort());
        ASSERT_TRUE(Guest->WaitConnected());
        Guest->Write(peer::Encode(peer::msg::Hello{peer::kExtendedVersion}));
        ASSERT_TRUE(WaitUntil([&] { return CountOf(Guest->Received(), peer::mcNextBlock) == 1; }));
        for (const auto& [code, payload] : Messages(Guest->Received())) {
            if (code == peer::mcSeatKey) {
                Key = peer::Decode<peer::msg::SeatKey>(payload)->key;
            }
        }
        ASSERT_NE(Key, peer::TSeatKey{});
        Guest->Write(peer::Encode(peer::msg::Ready{1}));
        ASSERT_TRUE(WaitUntil([&] { return Host->Player(1)->Ready; }));
        Host->SetReady();
        ASSERT_TRUE(Host->IsRunning());
    }
    void Cut() {
        Guest->Socket()->abort();
        ASSERT_TRUE(WaitUntil([&] { return Host->MissingSeats().size() == 1; }));
    }
    // A new connection from address showing key for seat 1: whether the host gave the seat
    // back, and what it sent.
    bool Rejoin(const QString& address, const peer::TSeatKey& key, std::string* received) {
        TRawPeer peer(Host->ListeningPort(), address);
        if (!peer.WaitConnected()) {
            return false;
        }
        peer.Write(peer::Encode(peer::msg::Rejoin{peer::kExtendedVersion, 1, key}));
        const bool answered = WaitUntil(
            [&] { return peer.Closed() || CountOf(peer.Received(), peer::mcSeatKey) == 1; });
        if (received) {
            *received = peer.Received();
        }
        const bool back = answered && !peer.Closed() && peer.Received().rfind(kAccepted, 0) == 0;
        if (back) {
            // The guest is gone again at once: the seat is held once more.
            peer.Socket()->abort();
            WaitUntil([&] { return Host->MissingSeats().size() == 1; });
        }
        return back;
    }
};

} // namespace

// Cutting and coming back again and again spends the seat's hold budget for the game; once
// it is spent, a cut gets the time-out's answer at once.
TEST(HostDefence, ACutGuestCannotKeepTheGamePausedBeyondItsBudget) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 9, 900));
    TTintafall& host = *game.Host;
    host.SetSeatTimeoutChoice(TTintafall::stComputer);
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
    int returns = 0;
    for (int cut = 0; cut < 40 && !host.Player(1)->Computer; ++cut) {
        ASSERT_TRUE(CutSeat(host, 1));
        ASSERT_TRUE(WaitUntil([&] {
            return host.Player(1)->Computer || (host.SeatedGuests() == 2 && host.IsRunning());
        }));
        if (!host.Player(1)->Computer) {
            ++returns;
        }
    }
    EXPECT_TRUE(host.Player(1)->Computer) << "the budget never ran out";
    EXPECT_GE(returns, 1);
    EXPECT_EQ(host.HostSession()->HoldBudgetMs(1), 0);
    EXPECT_TRUE(WaitUntil([&] { return host.IsRunning(); }));
    EXPECT_TRUE(host.MissingSeats().empty());
}

// Wrong keys from one address get nowhere and soon get no hearing at all; the right key from
// the guest's new address gives the seat back, with a new key, and the old key is worth
// nothing afterwards.
TEST(HostDefence, WrongKeysGetNowhereAndTheRightKeyWorksOnce) {
    TRawGuestGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open());
    ASSERT_NO_FATAL_FAILURE(game.Cut());
    peer::TSeatKey wrong = game.Key;
    for (int attempt = 0; attempt < 200; ++attempt) {
        wrong[attempt % wrong.size()] ^= static_cast<uint8_t>(1 + attempt / wrong.size());
        ASSERT_FALSE(game.Rejoin(QStringLiteral("127.0.0.1"), wrong, nullptr)) << attempt;
    }
    // The address that guessed is refused even with the right key, for a while.
    EXPECT_FALSE(game.Rejoin(QStringLiteral("127.0.0.1"), game.Key, nullptr));
    EXPECT_EQ(game.Host->State(), TMatchState::Paused);

    std::string received;
    ASSERT_TRUE(game.Rejoin(QStringLiteral("127.0.0.2"), game.Key, &received));
    std::optional<peer::msg::SeatKey> newKey;
    for (const auto& [code, payload] : Messages(received)) {
        if (code == peer::mcSeatKey) {
            newKey = peer::Decode<peer::msg::SeatKey>(payload);
        }
    }
    ASSERT_TRUE(newKey);
    EXPECT_EQ(newKey->seat, 1);
    EXPECT_NE(newKey->key, game.Key);
    EXPECT_EQ(CountOf(received, peer::mcWholeState), 1);
    EXPECT_FALSE(game.Rejoin(QStringLiteral("127.0.0.3"), game.Key, nullptr))
        << "a key gave the seat back twice";
    EXPECT_TRUE(game.Rejoin(QStringLiteral("127.0.0.3"), newKey->key, nullptr));
}

// Eight watchers from one address get the two places an address may have; the others stay
// free for other addresses, and with every place taken a cut guest still comes back.
TEST(HostDefence, WatchersFromOneAddressLeavePlacesForOthersAndNeverBlockARejoin) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 9, 20000));
    TTintafall& host = *game.Host;
    std::vector<std::unique_ptr<TRawPeer>> watchers;
    const auto watchFrom = [&](const QString& address) {
        auto watcher = std::make_unique<TRawPeer>(host.ListeningPort(), address);
        EXPECT_TRUE(watcher->WaitConnected());
        watcher->Write(peer::Encode(peer::msg::Watch{peer::kExtendedVersion, "w"}));
        watchers.push_back(std::move(watcher));
    };
    for (int i = 0; i < 8; ++i) {
        watchFrom(QStringLiteral("127.0.0.9"));
    }
    ASSERT_TRUE(WaitUntil([&] {
        int settled = 0;
        for (const auto& w : watchers) {
            settled += w->Closed() || CountOf(w->Received(), peer::mcWholeState) == 1 ? 1 : 0;
        }
        return settled == 8;
    }));
    EXPECT_EQ(host.WatcherCount(), peer::kWatchersPerAddress);
    for (int address = 10; address < 13; ++address) {
        for (int i = 0; i < peer::kWatchersPerAddress; ++i) {
            watchFrom(QStringLiteral("127.0.0.%1").arg(address));
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return host.WatcherCount() == peer::kMaxWatchers; }));

    TTintafall& guest = *game.Guests[0];
    ASSERT_TRUE(CutSeat(host, 1));
    ASSERT_TRUE(WaitUntil([&] { return guest.Rejoining(); }));
    ASSERT_TRUE(WaitUntil([&] { return !guest.Rejoining() && host.IsRunning(); }));
    EXPECT_EQ(host.SeatedGuests(), 2);
    EXPECT_EQ(host.WatcherCount(), peer::kMaxWatchers);
}

// A flood of requests for the whole state gets one answer per drop made.
TEST(HostDefence, AStateRequestFloodGetsOneAnswerPerDrop) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
    TTintafall& host = *game.Host;
    TRawPeer watcher(host.ListeningPort(), QStringLiteral("127.0.0.7"));
    ASSERT_TRUE(watcher.WaitConnected());
    watcher.Write(peer::Encode(peer::msg::Watch{peer::kExtendedVersion, "w"}));
    ASSERT_TRUE(WaitUntil([&] { return CountOf(watcher.Received(), peer::mcWholeState) == 1; }));
    std::string flood;
    for (int i = 0; i < 500; ++i) {
        flood += peer::Encode(peer::msg::StateRequest{0});
    }
    const auto countAfterFlood = [&] {
        watcher.Forget(watcher.Received().size());
        watcher.Write(flood);
        EXPECT_TRUE(
            WaitUntil([&] { return CountOf(watcher.Received(), peer::mcWholeState) >= 1; }));
        // Whatever else the flood could bring has arrived by the end of the next drop.
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
        EXPECT_EQ(CountOf(watcher.Received(), peer::mcWholeState), 1);
    };
    countAfterFlood();
    countAfterFlood();
    EXPECT_EQ(host.WatcherCount(), 1);
}

// In a game of three, a guest leaving on purpose leaves the host and the other guest playing
// against a computer in its seat; the other guest hears who left.
TEST(HostDefence, AGuestLeavingOnPurposeLeavesTheOthersPlayingAgainstAComputer) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(3, 9, 20000));
    TTintafall& host = *game.Host;
    TTintafall& other = *game.Guests[1];
    host.SetSeatTimeoutChoice(TTintafall::stComputer);
    std::vector<int32_t> heardLeaving;
    QObject::connect(&other, &TTintafall::playerLeft,
                     [&](int32_t seat) { heardLeaving.push_back(seat); });
    TComputerSeats computers(host);
    computers.SetStepInterval(1);
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), 0));
    for (TEventLog& log : game.Logs) {
        log.Clear();
    }
    ASSERT_TRUE(game.Guests[0]->NewGame(gmLocal, 1, 4, 9, {"P1"}));
    ASSERT_TRUE(WaitUntil([&] { return host.Player(1)->Computer && host.IsRunning(); }));
    computers.Begin();
    ASSERT_TRUE(WaitUntil([&] { return !heardLeaving.empty(); }));
    EXPECT_EQ(heardLeaving, std::vector<int32_t>({1}));
    const std::vector<TTintafall*> players{&host, &other};
    for (int drop = 0; drop < 6; ++drop) {
        if (host.FCurrentPlayer == 1) {
            const int32_t drops = host.DropCount();
            ASSERT_TRUE(WaitUntil([&] {
                host.Settle();
                other.Settle();
                return host.DropCount() > drops && Settled(players);
            }));
        } else {
            ASSERT_NO_FATAL_FAILURE(DropOnTurn(players, drop % 9));
        }
    }
    EXPECT_EQ(Snapshot(other), Snapshot(host));
    EXPECT_EQ(game.Logs[0].Count("disconnected"), 0);
    EXPECT_EQ(game.Logs[2].Count("disconnected"), 0);
    EXPECT_TRUE(other.IsRunning());
}

// A watcher's chat allowance belongs to its address: reconnecting brings no new lines.
TEST(HostDefence, AReconnectingWatcherCannotChatFasterThanTheAllowance) {
    TGame game;
    ASSERT_NO_FATAL_FAILURE(game.Open(2, 9, 20000));
    TTintafall& guest = *game.Guests[0];
    int linesHeard = 0;
    QObject::connect(&guest, &TTintafall::watcherChatReceived, [&] { ++linesHeard; });
    QElapsedTimer elapsed;
    elapsed.start();
    int linesSent = 0;
    for (int connection = 0; connection < peer::kWatchBurst; ++connection) {
        TRawPeer watcher(game.Host->ListeningPort(), QStringLiteral("127.0.0.5"));
        ASSERT_TRUE(watcher.WaitConnected());
        watcher.Write(peer::Encode(peer::msg::Watch{peer::kExtendedVersion, "w"}));
        ASSERT_TRUE(
            WaitUntil([&] { return CountOf(watcher.Received(), peer::mcWholeState) == 1; }));
        std::string lines;
        for (int i = 0; i < 3 * peer::kTextBurst; ++i) {
            lines += peer::Encode(peer::msg::Chat{peer::kWatcherSeat, "spam"});
            ++linesSent;
        }
        watcher.Write(lines);
        // Every line this connection could get through has reached the guest.
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(game.Seats(), connection));
        watcher.Close();
        ASSERT_TRUE(WaitUntil([&] { return game.Host->WatcherCount() == 0; }));
    }
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000.0;
    EXPECT_LE(linesHeard,
              peer::kTextBurst + static_cast<int>(seconds * peer::kTextLinesPerSecond) + 1)
        << linesSent << " lines sent over " << seconds << " s";
    EXPECT_GE(linesHeard, 1);
}

// ---- Turn clocks ----

namespace {

// A guest engine of either protocol version that has joined host and received its seat.
std::unique_ptr<TTintafall> JoinSpeaking(const TTintafall& host, const std::string& name,
                                         bool extended) {
    return JoinHost(host, name, nullptr, extended);
}

bool AllRunning(const std::vector<TTintafall*>& engines) {
    return std::all_of(engines.begin(), engines.end(),
                       [](const TTintafall* e) { return e->IsRunning(); });
}

// Every computer has seen the drop after drops and goes on.
testing::AssertionResult SeenByAll(const std::vector<TTintafall*>& seats, int32_t drops) {
    if (WaitUntil([&] {
            for (TTintafall* e : seats)
                e->Settle();
            return seats[0]->DropCount() == drops + 1 && Settled(seats) && AllRunning(seats);
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "drop " << drops + 1 << " not seen by every computer";
}

// The moves of a raw peer's received bytes (version 200 messages only).
std::vector<uint8_t> MovesIn(const std::string& bytes) {
    std::vector<std::string> messages;
    std::vector<uint8_t> moves;
    if (!ReadVersion200(bytes, &messages))
        return moves;
    for (const std::string& message : messages)
        if (static_cast<uint8_t>(message[0]) == peer::mcMove)
            moves.push_back(static_cast<uint8_t>(message[1]));
    return moves;
}

} // namespace

TEST(TurnClock, OnlyTheOfferedLimitsAreTaken) {
    TTintafall game;
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 4, 6, {"Solo"}));
    for (const int32_t seconds : {0, 15, 30, 60, 120}) {
        EXPECT_TRUE(game.SetTurnLimit(seconds)) << seconds;
        EXPECT_EQ(game.TurnLimit(), seconds);
    }
    for (const int32_t seconds : {-15, 1, 45, 121, 3600}) {
        EXPECT_FALSE(game.SetTurnLimit(seconds)) << seconds;
        EXPECT_EQ(game.TurnLimit(), 120);
    }
    // A new game starts without one until it is given one.
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 4, 6, {"Solo"}));
    EXPECT_EQ(game.TurnLimit(), TMatch::kNoTurnLimit);
    EXPECT_EQ(game.TurnSecondsLeft(), -1);
}

// A local player who lets the time run out has the computer move for it, once per turn, and
// the next turn has the whole time again; a pause stops the count.
TEST(TurnClock, ALocalPlayerWhoseTimeRunsOutHasTheComputerMoveForIt) {
    TTintafall game;
    ASSERT_TRUE(game.NewGame(gmLocal, 2, 4, 9, {"Ann", "Bob"}));
    ASSERT_TRUE(game.SetComputerSeat(1, true, 1));
    ASSERT_TRUE(game.SetTurnLimit(30));
    TComputerSeats computers(game);
    computers.SetStepInterval(1);
    std::vector<int32_t> decided;
    computers.OnDecided = [&](int32_t seat, const TComputerMove&) { decided.push_back(seat); };
    std::vector<int32_t> timedOut;
    QObject::connect(&game, &TTintafall::turnTimedOut,
                     [&](int32_t seat) { timedOut.push_back(seat); });
    computers.Begin();
    game.SetOwnClock(false);
    game.Start();
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(game.FCurrentPlayer, 0);
        EXPECT_EQ(game.TurnSecondsLeft(), 30);
        for (int second = 0; second < 29; ++second)
            game.Tick();
        EXPECT_EQ(game.TurnSecondsLeft(), 1);
        // Paused, the clock stands: the timer does not tick, and a resume goes on from there.
        game.Pause();
        game.Resume();
        EXPECT_EQ(game.TurnSecondsLeft(), 1);
        const int32_t drops = game.DropCount();
        game.Tick();
        EXPECT_EQ(game.DropCount(), drops + 1);
        EXPECT_EQ(timedOut.size(), static_cast<std::size_t>(round + 1));
        EXPECT_EQ(game.Player(0)->Time, 30 * (round + 1));
        // The computer's own seat plays at its pace, then it is Ann's turn with the whole time.
        ASSERT_TRUE(WaitUntil([&] { return game.FCurrentPlayer == 0 && game.DropCount() > drops + 1; }));
    }
    EXPECT_EQ(timedOut, std::vector<int32_t>({0, 0}));
    // The timed-out turns were chosen by the computer player, as were the computer seat's.
    EXPECT_EQ(std::count(decided.begin(), decided.end(), 0), 2);
}

// A seated guest that stops playing loses each turn to the computer when its clock runs out,
// whichever protocol it speaks; every board, the version-200 guest's included, stays the same,
// and nobody is disconnected.
TEST(HostDefence, AGuestThatStopsMovingLosesItsTurnToTheComputerWithEveryBoardTheSame) {
    auto host = MakeHost(3, 9, 5, "Host", 21);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->SetTurnLimit(15));
    TComputerSeats computers(*host);
    std::vector<int32_t> timedOut;
    QObject::connect(host.get(), &TTintafall::turnTimedOut,
                     [&](int32_t seat) { timedOut.push_back(seat); });
    TEventLog newerLog;
    TEventLog olderLog;
    auto newer = JoinSpeaking(*host, "New", true);
    ASSERT_TRUE(newer);
    newerLog.Attach(*newer);
    auto older = JoinSpeaking(*host, "Old", false);
    ASSERT_TRUE(older);
    olderLog.Attach(*older);
    ASSERT_EQ(newer->FLocalPlayer, 1);
    ASSERT_EQ(older->FLocalPlayer, 2);
    EXPECT_EQ(older->HelloVersion(), 200);
    // The version-201 guest knows the clock and shows it; the version-200 one hears nothing.
    ASSERT_TRUE(WaitUntil([&] { return newer->TurnLimit() == 15; }));
    EXPECT_EQ(older->TurnLimit(), TMatch::kNoTurnLimit);
    const std::vector<TTintafall*> seats{host.get(), newer.get(), older.get()};
    for (TTintafall* e : seats)
        e->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return AllRunning(seats); }));
    host->SetOwnClock(false);

    for (int round = 0; round < 2; ++round) {
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, round));
        for (const int32_t seat : {1, 2}) {
            ASSERT_EQ(host->FCurrentPlayer, seat);
            const int32_t drops = host->DropCount();
            for (int second = 0; second < 5; ++second)
                host->Tick();
            if (seat == 1) {
                EXPECT_TRUE(WaitUntil([&] { return newer->TurnSecondsLeft() == 10; }))
                    << newer->TurnSecondsLeft();
            }
            for (int second = 5; second < 15; ++second)
                host->Tick();
            ASSERT_TRUE(SeenByAll(seats, drops)) << "round " << round << " seat " << seat;
            EXPECT_EQ(Snapshot(*newer), Snapshot(*host));
            EXPECT_EQ(Snapshot(*older), Snapshot(*host));
        }
    }
    EXPECT_EQ(timedOut, std::vector<int32_t>({1, 2, 1, 2}));
    EXPECT_EQ(newer->WholeStatesTaken(), 0);
    for (const TEventLog* log : {&newerLog, &olderLog}) {
        EXPECT_EQ(log->Count("disconnected"), 0);
        EXPECT_EQ(log->Count("stop"), 0);
    }
}

// The late player's move may be on its way when the clock runs out: the host plays what
// reached it before the guest confirmed it had stopped, and only then the computer's move, so
// every board stays the same for either protocol.
struct TCrossingCase {
    bool Extended;
    bool DropOnItsWay; // otherwise only a step is on its way
};

class TurnClockRace : public testing::TestWithParam<TCrossingCase> {};

TEST_P(TurnClockRace, AMoveOnItsWayWhenTheTimeRunsOutIsPlayedBeforeTheComputers) {
    auto host = MakeHost(2, 9, 5, "Host", 33);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->SetTurnLimit(15));
    TComputerSeats computers(*host);
    std::vector<int32_t> timedOut;
    QObject::connect(host.get(), &TTintafall::turnTimedOut,
                     [&](int32_t seat) { timedOut.push_back(seat); });
    auto guest = JoinSpeaking(*host, "Late", GetParam().Extended);
    ASSERT_TRUE(guest);
    const std::vector<TTintafall*> seats{host.get(), guest.get()};
    for (TTintafall* e : seats)
        e->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return AllRunning(seats); }));
    host->SetOwnClock(false);
    ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, 0));

    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(host->FCurrentPlayer, 1);
        const int32_t drops = host->DropCount();
        // The guest moves and the host's clock runs out before the host has read a byte of it.
        guest->MoveRight();
        guest->MoveRight();
        const int32_t guestColumn = guest->FColumn;
        if (GetParam().DropOnItsWay)
            guest->Drop();
        for (int second = 0; second < 15; ++second)
            host->Tick();
        ASSERT_TRUE(SeenByAll(seats, drops)) << "round " << round;
        EXPECT_EQ(Snapshot(*guest), Snapshot(*host));
        if (GetParam().DropOnItsWay) {
            EXPECT_EQ(host->LastDrop().Column, guestColumn);
        }
        ASSERT_NO_FATAL_FAILURE(DropOnTurn(seats, 4 + round));
    }
    EXPECT_EQ(timedOut.size(), GetParam().DropOnItsWay ? 0u : 2u);
    EXPECT_EQ(guest->WholeStatesTaken(), 0);
    EXPECT_TRUE(guest->IsRunning());
}

INSTANTIATE_TEST_SUITE_P(Cases, TurnClockRace,
                         testing::Values(TCrossingCase{false, false}, TCrossingCase{false, true},
                                         TCrossingCase{true, false}, TCrossingCase{true, true}),
                         [](const testing::TestParamInfo<TCrossingCase>& info) {
                             return std::string(info.param.Extended ? "Version201" : "Version200") +
                                    (info.param.DropOnItsWay ? "Drop" : "Step");
                         });

// A version-200 program that does not send the pause back has its turn taken after the wait;
// when it then repeats the host's moves it plays on, but a move of its own made on the board it
// had (no longer the game's) closes it, and a computer player keeps its seat for the others.
TEST(HostDefence, AVersion200GuestWhoseMoveCrossedTheComputersLeavesItsSeatToTheComputer) {
    auto host = MakeHost(2, 9, 4, "Host", 5);
    ASSERT_TRUE(host);
    ASSERT_TRUE(host->SetTurnLimit(15));
    host->SetTurnPauseWait(100);
    TComputerSeats computers(*host);
    computers.SetStepInterval(1);
    TRawPeer old(host->ListeningPort());
    ASSERT_EQ(RawHandshake(old, 2), 1);
    old.Write(IntMessageBytes(8, 1));
    host->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return host->IsRunning(); }));
    host->SetOwnClock(false);

    for (int round = 0; round < 2; ++round) {
        host->Drop();
        ASSERT_EQ(host->FCurrentPlayer, 1);
        ASSERT_TRUE(old.WaitTail(Bytes({9, host->FBlock[0], host->FBlock[1], host->FBlock[2]})));
        old.Forget(old.Received().size());
        const int32_t drops = host->DropCount();
        for (int second = 0; second < 15; ++second)
            host->Tick();
        // Paused alone, it says nothing; after the wait the computer moves for it and lets it go
        // on: a pause, the moves ending in a drop, the next block and a start, all of version 200.
        ASSERT_TRUE(WaitUntil([&] { return host->DropCount() == drops + 1; }));
        ASSERT_TRUE(old.WaitTail(Bytes({1, 3})));
        std::vector<std::string> messages;
        ASSERT_TRUE(ReadVersion200(old.Received(), &messages));
        // (The clock's seconds, mcTime, come along as always.)
        const auto pause = std::find(messages.begin(), messages.end(), Bytes({1, 4}));
        ASSERT_NE(pause, messages.end());
        const auto firstMove = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
            return static_cast<uint8_t>(m[0]) == peer::mcMove;
        });
        EXPECT_LT(pause, firstMove);
        EXPECT_EQ(messages.back(), Bytes({1, 3}));
        const std::vector<uint8_t> moves = MovesIn(old.Received());
        ASSERT_FALSE(moves.empty());
        EXPECT_EQ(moves.back(), peer::mvDrop);
        if (round == 0) {
            // It repeats them, as every program of today does with moves made for its seat.
            std::string echo;
            for (const uint8_t move : moves)
                echo += Bytes({10, move});
            old.Write(echo);
            ASSERT_TRUE(WaitUntil([&] {
                const TPeerConnection* seat1 = nullptr;
                for (int i = 0; i < host->Server()->Count(); ++i)
                    if (host->Server()->Connection(i)->Seat == 1)
                        seat1 = host->Server()->Connection(i);
                return seat1 && seat1->MovesToComeBack.empty();
            }));
            EXPECT_FALSE(old.Closed());
            EXPECT_FALSE(host->Player(1)->Computer);
            continue;
        }
        // Now a move that is none of the host's: made on its own board.
        uint8_t own = peer::mvLeft;
        while (own == moves.front())
            ++own;
        old.Write(Bytes({10, own}));
        ASSERT_TRUE(old.WaitClosed());
        EXPECT_TRUE(old.Received().ends_with(Bytes({1, 2})));
        EXPECT_TRUE(host->Player(1)->Computer);
        EXPECT_TRUE(host->IsRunning());
    }
    // The game goes on with the computer in the seat.
    computers.Begin();
    const int32_t drops = host->DropCount();
    host->Drop();
    EXPECT_TRUE(WaitUntil([&] { return host->DropCount() == drops + 2; }));
}
