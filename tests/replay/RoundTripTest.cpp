// Local games recorded and played back: the same boards, scores and drop results at every
// drop, whichever way the replay reaches it; a changed record is found at its own drop.
#include "ReplayTestSupport.h"

#include "FileBytes.h"
#include "ReplayRecorder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

using namespace replay;

namespace {

// Checks each game in three ways: the facts read from its file, Verify over the whole recording,
// and the texts at every drop compared with those saved while it was played.
TEST(RoundTrip, HundredSeededGamesReplayToTheSameBoardsScoresAndDrops) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    int32_t undos = 0;
    int32_t stopped = 0;
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const TPlayedGame played = PlayRecordedGame(seed, folder.path());
        ASSERT_FALSE(played.Path.isEmpty());
        // One entry for the start and one for each drop, so a game of 40 drops has 41.
        ASSERT_EQ(played.Positions.size(), static_cast<std::size_t>(played.DropCount) + 1);
        undos += played.Undos;
        stopped += played.Stopped ? 1 : 0;

        std::string error;
        auto recording = ParseFile(played.Path.toStdString(), &error);
        ASSERT_TRUE(recording) << error;
        EXPECT_TRUE(recording->Finished);
        EXPECT_EQ(recording->EndReason, played.Stopped ? erStopped : erBoardFull);
        EXPECT_EQ(recording->Unfinished(), played.Stopped);
        EXPECT_EQ(recording->Drops, played.DropCount);
        EXPECT_EQ(recording->Rules.Players.size(), static_cast<std::size_t>(played.Players));
        EXPECT_EQ(recording->Rules.Players[0].Name, "Player 1");
        EXPECT_EQ(recording->Rules.ProgramVersion, "test");

        // Verify needs the recording whole, so it runs before Open is given it by move.
        const TVerdict verdict = TReplay::Verify(*recording);
        EXPECT_TRUE(verdict.Ok) << verdict.Message;

        TReplay replay;
        ASSERT_TRUE(replay.Open(std::move(*recording), &error)) << error;
        ASSERT_TRUE(replay.Verdict().Ok) << replay.Verdict().Message;
        ASSERT_EQ(replay.DropTotal(), played.DropCount);
        // Every drop, in a shuffled order: forwards, backwards, near and far.
        std::vector<int32_t> order(static_cast<std::size_t>(played.DropCount) + 1);
        // Holds each drop from 0 to the last exactly once. The shuffle takes the game's seed, so a
        // failing order comes up again on the next run.
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(seed));
        for (const int32_t drop : order) {
            ASSERT_TRUE(replay.SeekDrop(drop)) << "drop " << drop;
            ASSERT_EQ(PositionText(replay.Match()), played.Positions[static_cast<std::size_t>(drop)])
                << "drop " << drop;
            // At drop 0 there is no result yet, and the saved text is that of an empty
            // TDropResult.
            ASSERT_EQ(DropText(replay.LastDrop()), played.Drops[static_cast<std::size_t>(drop)])
                << "drop " << drop;
        }
        // One past the last drop and anything below zero must be refused, not moved to the nearest
        // drop.
        EXPECT_FALSE(replay.SeekDrop(played.DropCount + 1));
        EXPECT_FALSE(replay.SeekDrop(-1));
    }
    // The table of seeds covers undo and stopped games.
    EXPECT_GT(undos, 0);
    EXPECT_GT(stopped, 0);
}

TEST(RoundTrip, ADropReachedFromEitherSideOrByStepsIsTheSame) {
    QTemporaryDir folder;
    const TPlayedGame played = PlayRecordedGame(13, folder.path()); // 12x12, three players
    std::string error;
    auto recording = ParseFile(played.Path.toStdString(), &error);
    ASSERT_TRUE(recording) << error;
    TReplay replay;
    ASSERT_TRUE(replay.Open(std::move(*recording), &error));
    const int32_t total = replay.DropTotal();
    // The game must be long enough for the drops just before, at and just after the first kept
    // position to exist and differ from the last one.
    ASSERT_GT(total, TReplay::kSnapshotEvery + 1); // beyond the first kept position
    for (const int32_t drop : {1, TReplay::kSnapshotEvery - 1, TReplay::kSnapshotEvery,
                               TReplay::kSnapshotEvery + 1, total / 2, total - 1, total}) {
        SCOPED_TRACE("drop " + std::to_string(drop));
        const std::string& expected = played.Positions[static_cast<std::size_t>(drop)];
        // Going to the end first makes the next seek run backwards. For the last drop itself that
        // seek stays where it is.
        ASSERT_TRUE(replay.SeekDrop(total));
        ASSERT_TRUE(replay.SeekDrop(drop));
        EXPECT_EQ(PositionText(replay.Match()), expected); // from after it
        ASSERT_TRUE(replay.SeekDrop(0));
        ASSERT_TRUE(replay.SeekDrop(drop));
        EXPECT_EQ(PositionText(replay.Match()), expected); // from before it
        // The last drop has no next one to step to.
        if (drop < total) {
            ASSERT_TRUE(replay.StepForward());
            ASSERT_TRUE(replay.StepBack());
            EXPECT_EQ(PositionText(replay.Match()), expected); // one forward, one back
        }
        EXPECT_EQ(replay.CurrentDrop(), drop);
    }
    // Step by step from the start gives each drop in turn.
    ASSERT_TRUE(replay.SeekDrop(0));
    // Steps alone must give the saved positions too, and one more step after the last drop is
    // refused.
    for (int32_t drop = 1; drop <= total; ++drop) {
        ASSERT_TRUE(replay.StepForward());
        ASSERT_EQ(PositionText(replay.Match()), played.Positions[static_cast<std::size_t>(drop)]);
    }
    EXPECT_FALSE(replay.StepForward());
}

// A record changed in one place is reported at the drop it belongs to.
struct TAlteration {
    const char* Name;
    uint32_t Seed;
    // Compared with an event's DropsBefore, so with 5 the changed record belongs to drop 6 or a
    // later one.
    int32_t FromDrop; // the first record of the kind at or after this drop is changed
};

class AlteredRecording : public testing::TestWithParam<TAlteration> {};

// Changes one byte of a good recording so that it still parses but plays differently, then expects
// Verify to name exactly the drop that the byte belongs to.
TEST_P(AlteredRecording, TheFirstDifferingDropIsTheAlteredOne) {
    const TAlteration& c = GetParam();
    QTemporaryDir folder;
    const TPlayedGame played = PlayRecordedGame(c.Seed, folder.path());
    const std::string bytes = ReadAll(played.Path);
    std::string error;
    const auto original = Parse(bytes, &error);
    ASSERT_TRUE(original) << error;
    ASSERT_TRUE(TReplay::Verify(*original).Ok);

    const std::string name = c.Name;
    std::string changed;
    int32_t expectedDrop = 0;
    for (const TEvent& event : original->Events) {
        if (event.DropsBefore < c.FromDrop) {
            continue;
        }
        // The type is the record's first byte. Swapping it for the opposite step leaves the length
        // and all later offsets as they were.
        if (name == "StepLeftMadeRight" && event.Type == rtLeft) {
            changed = WithByte(bytes, event.Offset, rtRight);
        } else if (name == "StepRightMadeLeft" && event.Type == rtRight) {
            changed = WithByte(bytes, event.Offset, rtLeft);
        } else if (name == "TurnUpMadeDown" && event.Type == rtRotateUp) {
            changed = WithByte(bytes, event.Offset, rtRotateDown);
        } else if (name == "CheckByte" && event.Type == rtDrop) {
            // The drop's check byte is its record's last byte.
            const std::size_t last = event.Offset + 2 + (bytes[event.Offset + 1] - 1);
            // Flipping bits with a mask that is not zero changes the byte whatever its value was.
            changed = WithByte(bytes, last, static_cast<uint8_t>(bytes[last] ^ 0x5A));
        } else if (name == "BlockColour" && event.Type == rtBlock) {
            // The block's second byte, found in the file at Offset + 3 behind the type, the length
            // and the block's first byte.
            const uint8_t color = event.Block[1];
            const int32_t colors = original->Rules.Colors;
            // Moves on to the next colour and wraps round, so the result is another valid colour.
            // With 4 colours 2 becomes 3 and 4 becomes 1.
            changed = WithByte(bytes, event.Offset + 3, static_cast<uint8_t>(color % colors + 1));
        } else {
            continue;
        }
        // A block in hand belongs to the drop that follows it.
        expectedDrop = event.DropsBefore + 1;
        // Only the first match is changed, so there is a single drop to blame.
        break;
    }
    ASSERT_FALSE(changed.empty()) << "no record of that kind after drop " << c.FromDrop;
    // The altered bytes must still be accepted by the reader, as the difference is to be found by
    // replaying and not by parsing.
    const auto altered = Parse(changed, &error);
    ASSERT_TRUE(altered) << error;
    const TVerdict verdict = TReplay::Verify(*altered);
    EXPECT_FALSE(verdict.Ok);
    EXPECT_EQ(verdict.FirstBadDrop, expectedDrop) << verdict.Message;
    EXPECT_NE(verdict.Message.find("drop " + std::to_string(expectedDrop)), std::string::npos)
        << verdict.Message;
    // The replay plays the drops before it.
    TReplay replay;
    ASSERT_TRUE(replay.Open(*altered, &error));
    // Open succeeds in spite of the fault but ends the replay one drop short of it: with drop 8
    // altered, 7 can be played.
    EXPECT_EQ(replay.DropTotal(), expectedDrop - 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, AlteredRecording,
                         testing::Values(TAlteration{"StepLeftMadeRight", 3, 5},
                                         TAlteration{"StepRightMadeLeft", 9, 12},
                                         TAlteration{"TurnUpMadeDown", 14, 8},
                                         TAlteration{"CheckByte", 22, 7},
                                         TAlteration{"BlockColour", 27, 10}),
                         [](const testing::TestParamInfo<TAlteration>& info) {
                             return std::string(info.param.Name);
                         });

// Makes six recordings in one folder and prunes them to four, comparing the lists before and
// after.
TEST(Recorder, KeepsTheNewestRecordingsUpToItsLimit) {
    QTemporaryDir folder;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        PlayRecordedGame(seed, folder.path());
    }
    const QStringList before = TReplayRecorder::Recordings(folder.path());
    ASSERT_EQ(before.size(), 6);
    // Prune returns how many files it removed, here 6 - 4 = 2.
    EXPECT_EQ(TReplayRecorder::Prune(folder.path(), 4), 2);
    const QStringList after = TReplayRecorder::Recordings(folder.path());
    // The list runs from newest to oldest, so the survivors are its first four entries, in the
    // same order.
    ASSERT_EQ(after.size(), 4);
    // The newest four are the ones left.
    EXPECT_EQ(after, before.mid(0, 4));
    EXPECT_EQ(TReplayRecorder::Prune(folder.path(), 0), 0); // no limit: nothing goes
}

} // namespace
