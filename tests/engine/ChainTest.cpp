// A drop resolves its whole chain at once and reports each round; whether anybody shows it
// changes nothing of the game.
#include "EngineTestSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

using namespace enginetest;

namespace {

// The drop stacks four 1s in column 0; when they go, the 2 on top lands beside three 2s.
const Board kChainBoard = {"......", "......", "......", "......", "1.....", "1222.."};

// The block lands on the two 1s at rows 4 and 5 of column 0: its 1s take rows 3 and 2, its 2 takes
// row 1. Once the four 1s go, the 2 falls to row 5 and completes the row of 2s. FBlock is set
// after the start so that this block is the one dropped.
void DropIntoTheChainBoard(TTintafall& engine) {
    StartLocalGame(engine, kChainBoard, 2);
    engine.FBlock[0] = 1;
    engine.FBlock[1] = 1;
    engine.FBlock[2] = 2;
    engine.Drop();
}

// Gives column and row pairs in the order they were reported, so comparing two results also
// compares that order.
std::vector<std::pair<int32_t, int32_t>> CellsOf(const TChainStep& step) {
    std::vector<std::pair<int32_t, int32_t>> cells;
    for (const TChainStep::TCell& cell : step.Dissolved)
        cells.emplace_back(cell.Column, cell.Row);
    return cells;
}

// The match is not presented here, so the drop is over when Drop returns. The spy must exist
// before it to catch the signal.
TEST(ChainTest, ADropPlaysItsWholeChainAtOnceAndReportsEachRound) {
    TTintafall engine;
    QSignalSpy dropped(&engine, &TMatch::dropped);
    DropIntoTheChainBoard(engine);

    EXPECT_EQ(ReadBoard(engine), Board(6, "......"));
    EXPECT_EQ(engine.Player(0)->Score, 400) << "the chain scores for the player who dropped";
    EXPECT_EQ(engine.FCurrentPlayer, 1) << "the turn passed with the chain";
    EXPECT_EQ(engine.State(), TMatchState::Running) << "nobody shows it: nothing to wait for";
    ASSERT_EQ(dropped.count(), 1);

    const TDropResult& drop = engine.LastDrop();
    EXPECT_EQ(drop.Outcome, TGameRules::doMatched);
    EXPECT_EQ(drop.Player, 0);
    EXPECT_EQ(drop.NextPlayer, 1);
    EXPECT_EQ(drop.Column, 0);
    EXPECT_EQ(drop.Points, 400);
    EXPECT_FALSE(drop.GameOver);
    // Must hold before the steps are indexed below.
    ASSERT_EQ(drop.ChainLength(), 2);
    EXPECT_EQ(CellsOf(drop.Steps[0]),
              (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {0, 3}, {0, 4}, {0, 5}}));
    // The 2 that came to rest at row 1 is reported at row 5, its place after the first round's
    // collapse.
    EXPECT_EQ(CellsOf(drop.Steps[1]),
              (std::vector<std::pair<int32_t, int32_t>>{{0, 5}, {1, 5}, {2, 5}, {3, 5}}));
    ASSERT_EQ(drop.Steps[0].Scored.size(), 1u);
    EXPECT_EQ(drop.Steps[0].Scored[0].Points, 200);
    EXPECT_EQ(drop.Steps[1].Scored[0].Row, 5);
    // Nobody shows the match: it keeps no boards of the rounds.
    EXPECT_TRUE(drop.Steps[0].Board.empty());
    EXPECT_EQ(drop.DropNumber, 1);
    EXPECT_EQ(engine.DropCount(), 1);
}

// Presentation is switched on before the drop, since the drop itself decides whether boards are
// kept and whether the state becomes Dissolving.
TEST(ChainTest, APresentedMatchKeepsEachRoundsBoardAndWaitsUntilSettled) {
    TTintafall engine;
    engine.SetPresented(true);
    QSignalSpy settled(&engine, &TMatch::settled);
    DropIntoTheChainBoard(engine);

    ASSERT_EQ(engine.State(), TMatchState::Dissolving);
    const TDropResult& drop = engine.LastDrop();
    ASSERT_EQ(drop.ChainLength(), 2);
    // Round one: the four 1s marked on the board as it stood; round two: the fallen 2s.
    EXPECT_TRUE(drop.Steps[0].Board[0][2].Matched);
    // Boards are indexed by column, then row. In round one the 2 is still at row 1, above the
    // marked cells.
    EXPECT_EQ(drop.Steps[0].Board[0][1].Color, 2) << "the top cell of the block";
    EXPECT_FALSE(drop.Steps[0].Board[0][1].Matched);
    EXPECT_FALSE(drop.Steps[0].Board[1][5].Matched);
    EXPECT_TRUE(drop.Steps[1].Board[0][5].Matched);
    EXPECT_EQ(drop.Steps[1].Board[0][5].Color, 2);
    // Scores holds each player's running total after the round, not the round's points: 200, then
    // 200 + 200 = 400.
    EXPECT_EQ(drop.Steps[0].Scores, (std::vector<int32_t>{200, 0}));
    EXPECT_EQ(drop.Steps[1].Scores, (std::vector<int32_t>{400, 0}));

    // Everything of the game is final already; only the input waits.
    EXPECT_EQ(ReadBoard(engine), Board(6, "......"));
    EXPECT_EQ(engine.FCurrentPlayer, 1);
    const int32_t column = engine.FColumn;
    engine.MoveRight();
    // Input during the showing is dropped, not queued: after Settle, one further move shifts the
    // block by exactly one column.
    EXPECT_EQ(engine.FColumn, column);
    engine.Settle();
    EXPECT_EQ(engine.State(), TMatchState::Running);
    EXPECT_EQ(settled.count(), 1);
    engine.Settle();
    EXPECT_EQ(settled.count(), 1) << "settling twice says it once";
    engine.MoveRight();
    EXPECT_EQ(engine.FColumn, column + 1);
}

// Resuming leads to Running and not back to Dissolving, so the game accepts input even though
// Settle is never called here.
TEST(ChainTest, APauseDuringTheShowingResumesToAPlayableGame) {
    TTintafall engine;
    engine.SetPresented(true);
    DropIntoTheChainBoard(engine);
    ASSERT_EQ(engine.State(), TMatchState::Dissolving);
    engine.Pause();
    EXPECT_EQ(engine.State(), TMatchState::Paused);
    engine.Resume();
    EXPECT_EQ(engine.State(), TMatchState::Running);
}

TEST(ChainTest, TheSameGameShownOrNotEndsAlike) {
    // A seeded game played by the same moves twice, once presented and settled after each
    // drop as a window would: the same drops, boards and scores.
    std::vector<TDropResult> drops[2];
    Board boards[2];
    std::vector<int32_t> scores[2];
    for (int presented = 0; presented < 2; ++presented) {
        TTintafall engine;
        engine.SetPresented(presented == 1);
        // Seeding comes before NewGame so that both passes are dealt the same blocks.
        engine.SetRandomSeed(99);
        ASSERT_TRUE(engine.NewGame(gmLocal, 2, 6, 7, {"a", "b"}));
        engine.Start();
        // Created anew with the same seed in each pass, so drop number n aims at the same column
        // in both games.
        std::mt19937 moves(7);
        while (engine.IsRunning() && drops[presented].size() < 300) {
            const int32_t target = static_cast<int32_t>(moves() % 7);
            while (engine.FColumn < target)
                engine.MoveRight();
            while (engine.FColumn > target)
                engine.MoveLeft();
            // When the target is full, this tries the columns from the left, setting FColumn
            // directly. With columns 0 and 1 full and 2 open, it goes through 0 and 1 and stays at
            // 2.
            if (!engine.HasRoom(engine.FColumn)) {
                for (int32_t column = 0; column < 7 && !engine.HasRoom(engine.FColumn); ++column)
                    engine.FColumn = column;
            }
            engine.Drop();
            // Stores a copy, because LastDrop refers to the engine's own result, which the next
            // drop replaces.
            drops[presented].push_back(engine.LastDrop());
            // Without this the presented game would stay in Dissolving, ignore the moves, and the
            // loops towards the next target could run forever.
            engine.Settle();
        }
        boards[presented] = ReadBoard(engine);
        for (int32_t seat = 0; seat < 2; ++seat)
            scores[presented].push_back(engine.Player(seat)->Score);
    }
    // Makes sure that the equalities below compare a real game and not two nearly empty lists.
    EXPECT_GT(drops[0].size(), 10u);
    EXPECT_EQ(boards[0], boards[1]);
    EXPECT_EQ(scores[0], scores[1]);
    // Both this and the chain length are asserted, because the loops index the second game's lists
    // by the first one's sizes.
    ASSERT_EQ(drops[0].size(), drops[1].size());
    for (std::size_t i = 0; i < drops[0].size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(drops[0][i].Outcome, drops[1][i].Outcome);
        EXPECT_EQ(drops[0][i].Points, drops[1][i].Points);
        EXPECT_EQ(drops[0][i].NextPlayer, drops[1][i].NextPlayer);
        EXPECT_EQ(drops[0][i].Digest, drops[1][i].Digest);
        ASSERT_EQ(drops[0][i].ChainLength(), drops[1][i].ChainLength());
        // Only the dissolved cells are compared for each round, since the game that is not
        // presented keeps no boards.
        for (std::size_t round = 0; round < drops[0][i].Steps.size(); ++round)
            EXPECT_EQ(CellsOf(drops[0][i].Steps[round]), CellsOf(drops[1][i].Steps[round]));
    }
}

} // namespace
