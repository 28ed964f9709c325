// Games over loopback: the host, its guests and a watcher each record the game, and every
// recording plays back to the board all of them ended with.
#include "NetworkTestSupport.h"
#include "ReplayRecorder.h"
#include "ReplayTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <random>

using namespace replay;

namespace {

struct TOnlineCase {
    const char* Name;
    int32_t Players, Size, Colors;
    uint32_t Seed;
    int32_t LeaveAfter; // drops after which the host leaves; 0: played to the end
};

// The host, its guests and a watcher, each with a recorder of its own.
struct TRecordedTable {
    std::unique_ptr<TTintafall> Host;
    std::vector<std::unique_ptr<TTintafall>> Guests;
    std::unique_ptr<TTintafall> Watcher;
    // Plain pointers into the owners above, nothing to delete. The test uses the index as the
    // seat, so Engines[0] is the host and, with three players, Engines[3] is the watcher.
    std::vector<TTintafall*> Engines; // seats in order, then the watcher
    std::vector<std::unique_ptr<QTemporaryDir>> Folders;
    // Members are destroyed in reverse order, so the recorders go first, while the folders they
    // write into and the engines they were built on still exist. Keep this member below the
    // others.
    std::vector<std::unique_ptr<TReplayRecorder>> Recorders;

    // Adds to the three lists in step, so one index names the same computer in each of them. The
    // order of calls therefore sets the seat numbers the test relies on.
    void Record(TTintafall& engine, bool keepChat) {
        Folders.push_back(std::make_unique<QTemporaryDir>());
        Recorders.push_back(std::make_unique<TReplayRecorder>(
            engine, TReplayRecorder::TOptions{Folders.back()->path(), keepChat, 300, "test"}));
        Engines.push_back(&engine);
    }

    // Builds the table in seat order and gives up with false at the first computer that cannot be
    // made or gets the wrong seat. Each recorder is attached before anybody is ready, so it is in
    // place when the game starts.
    bool Open(const TOnlineCase& c) {
        Host = MakeHost(c.Players, c.Size, c.Colors, "P0", c.Seed);
        if (!Host) {
            return false;
        }
        Record(*Host, true);
        for (int32_t seat = 1; seat < c.Players; ++seat) {
            Guests.push_back(JoinHost(*Host, "P" + std::to_string(seat)));
            // The seat must equal the loop's number, as the test later finds the mover's engine by
            // its seat.
            if (!Guests.back() || Guests.back()->FLocalPlayer != seat) {
                return false;
            }
            // The last guest leaves chat out of its recordings.
            Record(*Guests.back(), seat != c.Players - 1);
        }
        Watcher = WatchHost(*Host, "Watcher");
        if (!Watcher) {
            return false;
        }
        Record(*Watcher, true);
        Host->SetReady();
        for (auto& guest : Guests) {
            guest->SetReady();
        }
        // The watcher gives no ready signal of its own but is waited for as well, because it sits
        // in Engines.
        return WaitUntil([this] {
            for (TTintafall* engine : Engines) {
                if (!engine->IsRunning()) {
                    return false;
                }
            }
            return true;
        });
    }

    // Every computer shows the host's board, block and turn, and nobody waits for a block.
    bool Agree() const {
        // The host is also in Engines, so it is compared with itself. For it only the check on
        // WaitingForBlock can fail.
        const std::string expected = PositionText(*Host);
        for (TTintafall* engine : Engines) {
            if (PositionText(*engine) != expected || engine->WaitingForBlock()) {
                return false;
            }
        }
        return true;
    }

    bool AllStopped() const {
        for (TTintafall* engine : Engines) {
            if (!engine->IsStopped()) {
                return false;
            }
        }
        return true;
    }
};

class OnlineReplay : public testing::TestWithParam<TOnlineCase> {};

// Plays one game move by move on whichever engine has the turn, then reads back each computer's
// file and checks its rules, chat, end reason and final board against what the host showed.
TEST_P(OnlineReplay, EveryComputerRecordsAGameThatReplaysToTheSameEnd) {
    const TOnlineCase& c = GetParam();
    TRecordedTable table;
    ASSERT_TRUE(table.Open(c));
    table.Guests.front()->SendChat("hello from a guest");
    table.Watcher->SendChat("hello from the watcher");
    std::mt19937 random(c.Seed);
    int32_t drops = 0;
    // The limit of 1000 drops keeps a game that does not end from looping forever. It would then
    // fail below, where all engines must have stopped.
    while (!table.Host->IsStopped() && drops < 1000) {
        // The turn is read from the host but played on the mover's own engine, which must first
        // have caught up and hold its block.
        ASSERT_TRUE(WaitUntil([&] { return table.Agree(); })) << "drop " << drops;
        // Leaving is tried only after everybody agrees, so all the recordings hold the same count
        // of drops, 12 in the HostLeaves case.
        if (c.LeaveAfter > 0 && drops == c.LeaveAfter) {
            table.Host->LeaveOnline();
            break;
        }
        TTintafall& mover = *table.Engines[static_cast<std::size_t>(table.Host->FCurrentPlayer)];
        PlayRandomTurn(mover, random);
        ++drops;
        if (drops % 9 == 0) {
            table.Host->SendChat("line " + std::to_string(drops));
        }
        // The drop may have ended the game, so a stopped host is enough here and the others are
        // waited for after the loop.
        ASSERT_TRUE(WaitUntil([&] { return table.Host->IsStopped() || table.Agree(); }))
            << "drop " << drops;
    }
    // The end reaches the other engines over the connection. Reading their files before they have
    // stopped could find a recording still open.
    ASSERT_TRUE(WaitUntil([&] { return table.AllStopped(); }));
    const std::string finalPosition = PositionText(*table.Host);
    const uint8_t reason = c.LeaveAfter > 0 ? erHostEnded : erBoardFull;

    for (std::size_t i = 0; i < table.Recorders.size(); ++i) {
        SCOPED_TRACE("engine " + std::to_string(i));
        ASSERT_FALSE(table.Recorders[i]->Recording());
        std::string error;
        auto recording = ParseFile(table.Recorders[i]->CurrentFile().toStdString(), &error);
        ASSERT_TRUE(recording) << error;
        EXPECT_TRUE(recording->Finished);
        EXPECT_EQ(recording->EndReason, reason) << EndReasonText(recording->EndReason);
        EXPECT_EQ(recording->Drops, drops);
        // With three players there are four recorders: 0 is the host, 1 and 2 are guests and 3 is
        // the watcher, who has no seat and so records -1.
        const bool watcher = i + 1 == table.Recorders.size();
        EXPECT_EQ(recording->Rules.Mode, i == 0 ? rmHost : watcher ? rmWatcher : rmGuest);
        EXPECT_EQ(recording->Rules.LocalSeat, watcher ? -1 : static_cast<int32_t>(i));
        // Picks out the last guest, the one opened without chat. With four recorders that is index
        // 2, since 2 + 2 == 4.
        const bool keepsChat = i + 2 != table.Recorders.size();
        if (keepsChat) {
            // The guest's line with its seat and name, the watcher's without a seat.
            int found = 0;
            for (const TChatLine& line : recording->Chat) {
                if (line.Text == "hello from a guest") {
                    EXPECT_EQ(line.Seat, 1);
                    EXPECT_EQ(line.Name, "P1");
                    ++found;
                } else if (line.Text == "hello from the watcher") {
                    EXPECT_EQ(line.Seat, -1);
                    ++found;
                }
            }
            // The host's own numbered lines match neither text and are not counted. A count of 2
            // rules out a lost line as well as a doubled one.
            EXPECT_EQ(found, 2);
        } else {
            EXPECT_TRUE(recording->Chat.empty());
        }
        // Verify has to come before Open, which is handed the recording by move.
        const TVerdict verdict = TReplay::Verify(*recording);
        EXPECT_TRUE(verdict.Ok) << verdict.Message;
        TReplay replay;
        ASSERT_TRUE(replay.Open(std::move(*recording), &error)) << error;
        ASSERT_TRUE(replay.SeekDrop(replay.DropTotal()));
        // A game that ended with a full board ended at its last drop everywhere alike; a host
        // that left may have drawn a block no guest received.
        if (c.LeaveAfter == 0) {
            EXPECT_EQ(PositionText(replay.Match()), finalPosition);
        } else {
            // Both texts are cut at the same index, that of the last "block" in the host's text,
            // so everything ahead of the block must still match.
            EXPECT_EQ(PositionText(replay.Match()).substr(0, finalPosition.rfind("block")),
                      finalPosition.substr(0, finalPosition.rfind("block")));
        }
    }
}

// In TwoPlayers the guest who sends the greeting is also the last guest, so its own recording must
// have no chat while the host and the watcher keep both lines.
INSTANTIATE_TEST_SUITE_P(Cases, OnlineReplay,
                         testing::Values(TOnlineCase{"TwoPlayers", 2, 6, 5, 31, 0},
                                         TOnlineCase{"ThreePlayers", 3, 8, 6, 32, 0},
                                         TOnlineCase{"FourPlayers", 4, 6, 4, 33, 0},
                                         TOnlineCase{"HostLeaves", 3, 9, 5, 34, 12}),
                         [](const testing::TestParamInfo<TOnlineCase>& info) {
                             // The text becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return std::string(info.param.Name);
                         });

// A guest of protocol 200 whose host goes away without a word it understands: its game stops
// as the connection is lost, and its recording says so.
TEST(OnlineReplayLost, AGuestWhoseHostGoesAwayKeepsTheGameMarkedLost) {
    std::unique_ptr<TTintafall> host = MakeHost(2, 7, 5, "P0", 41);
    ASSERT_TRUE(host);
    TEventLog log;
    std::unique_ptr<TTintafall> guest = JoinHost(*host, "P1", &log, false);
    ASSERT_TRUE(guest);
    QTemporaryDir folder;
    TReplayRecorder recorder(*guest, {folder.path(), true, 300, "test"});
    host->SetReady();
    guest->SetReady();
    ASSERT_TRUE(WaitUntil([&] { return host->IsRunning() && guest->IsRunning(); }));
    std::mt19937 random(41);
    for (int drop = 0; drop < 4; ++drop) {
        // Both sides must show the same position before the turn is read, and the guest must have
        // its block in case the move is its own.
        ASSERT_TRUE(WaitUntil([&] {
            return PositionText(*host) == PositionText(*guest) && !guest->WaitingForBlock();
        }));
        TTintafall& mover = host->FCurrentPlayer == 0 ? *host : *guest;
        PlayRandomTurn(mover, random);
    }
    // The fourth drop has to reach the guest before the host is destroyed, or the guest's
    // recording could end with fewer than the four drops expected below.
    ASSERT_TRUE(WaitUntil([&] { return PositionText(*host) == PositionText(*guest); }));
    host.reset();
    ASSERT_TRUE(WaitUntil([&] { return guest->IsStopped() && log.Count("disconnected") == 1; }));

    std::string error;
    const auto recording = ParseFile(recorder.CurrentFile().toStdString(), &error);
    ASSERT_TRUE(recording) << error;
    EXPECT_TRUE(recording->Finished);
    EXPECT_EQ(recording->EndReason, erConnectionLost) << EndReasonText(recording->EndReason);
    // Both hold at once: Finished says the file has its end record, Unfinished() that the game was
    // broken off before its natural end.
    EXPECT_TRUE(recording->Unfinished());
    EXPECT_EQ(recording->Drops, 4);
    EXPECT_TRUE(TReplay::Verify(*recording).Ok);
}

} // namespace
