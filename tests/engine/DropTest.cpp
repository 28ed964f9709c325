/*
 * Drops blocks of three cells into boards written as strings and checks the column, the turn, the
 * block and the match state afterwards. A test starts a local game on an engine of its own, then
 * writes FBlock and, where it matters, FColumn straight into the engine before it calls Drop.
 * Results come back as text through ReadBoard. Where a drop may still be shown, FinishWalk or
 * Settle has to end that before play goes on.
 */
#include "EngineTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

using namespace enginetest;

namespace {

// A 6x6 board whose column 0 reads column from top to bottom; everything else is empty.
Board ColumnBoard(const std::string& column) {
    Board board(6, "......");
    for (int row = 0; row < 6; ++row)
        board[row][0] = column[row];
    return board;
}

std::string ReadColumn(const TTintafall& engine, int32_t column) {
    std::string text;
    for (const std::string& row : ReadBoard(engine))
        text.push_back(row[column]);
    return text;
}

TEST(DropTest, PlacesWhatTheColumnHasRoomFor) {
    struct Case {
        const char* name;
        std::string before, after; // column 0, top to bottom
        bool dropped;
    };
    // FBlock[0] sinks lowest, so 3, 4, 5 read "543" from the top. What has no room is lost: with
    // two free cells 3 and 4 land and 5 is gone, giving "432121". The alternating 1s and 2s keep a
    // group of four from forming.
    const Case cases[] = {
        {"empty column", "......", "...543", true}, {"room for three", "...121", "543121", true},
        {"room for two", "..2121", "432121", true}, {"room for one", ".12121", "312121", true},
        {"full column", "212121", "212121", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTintafall engine;
        // FColumn is not set here, so the expected texts also rely on a new game starting at
        // column 0.
        StartLocalGame(engine, ColumnBoard(c.before), 2);
        engine.FBlock[0] = 3; // bottom
        engine.FBlock[1] = 4;
        engine.FBlock[2] = 5; // top
        engine.Drop();
        EXPECT_EQ(ReadColumn(engine, 0), c.after);
        EXPECT_EQ(ReadBoard(engine)[0].substr(1), ".....") << "other columns untouched";
        EXPECT_EQ(engine.FCurrentPlayer, c.dropped ? 1 : 0);
        EXPECT_TRUE(engine.IsRunning());
        EXPECT_EQ(engine.ChainLength(), 0);
        if (!c.dropped) {
            EXPECT_EQ(engine.FBlock[0], 3);
            EXPECT_EQ(engine.FBlock[1], 4);
            EXPECT_EQ(engine.FBlock[2], 5);
        }
    }
}

TEST(DropTest, FallColumnLetsCellsSinkOntoTheNextOccupiedCell) {
    struct Case {
        const char* name;
        std::string before;
        int32_t column, row;
        std::string after;
    };
    // In the first case the cells in rows 0 and 1 both sink three rows and come to rest on the 3.
    // In the third only the 1 moves, and it stops on the 2 although that cell has gaps below it.
    // Positions outside the board must change nothing.
    const Case cases[] = {
        {"gap below", "12...3", 0, 1, "...123"},
        {"onto the bottom", "1.....", 0, 0, ".....1"},
        {"only the cells at and above the row", "1.2...", 0, 0, ".12..."},
        {"already resting", "...123", 0, 3, "...123"},
        {"bottom row", "...123", 0, 5, "...123"},
        {"negative row", "1.....", 0, -1, "1....."},
        {"column outside", "1.....", 6, 0, "1....."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTintafall engine;
        StartLocalGame(engine, ColumnBoard(c.before));
        engine.FallColumn(c.column, c.row);
        EXPECT_EQ(ReadColumn(engine, 0), c.after);
    }
}

TEST(DropTest, IgnoredOutsideARunningGameAndWhileADropIsShown) {
    TTintafall engine;
    engine.SetPresented(true);
    StartLocalGame(engine, ColumnBoard(".....1"), 2);
    engine.Pause();
    engine.Drop();
    EXPECT_EQ(ReadColumn(engine, 0), ".....1");
    engine.Resume();
    engine.FBlock[0] = engine.FBlock[1] = engine.FBlock[2] = 1;
    engine.Drop(); // four 1s: the drop is played out and shown
    ASSERT_EQ(engine.State(), TMatchState::Dissolving);
    ASSERT_EQ(engine.LastDrop().ChainLength(), 1);
    ASSERT_EQ(engine.LastDrop().Steps[0].Dissolved.size(), 4u);
    const Board during = ReadBoard(engine);
    engine.FColumn = 3;
    engine.Drop();
    EXPECT_EQ(ReadBoard(engine), during);
    EXPECT_EQ(engine.State(), TMatchState::Dissolving);
    // The turn has passed with the chain played out; the next player waits for the showing.
    EXPECT_EQ(engine.FCurrentPlayer, 1);
    engine.MoveRight();
    // Moves are ignored too while the drop is shown, so the column keeps the 3 written above;
    // after Settle the same call reaches 4.
    EXPECT_EQ(engine.FColumn, 3);
    engine.Settle();
    engine.MoveRight();
    EXPECT_EQ(engine.FColumn, 4);
    engine.Stop();
    engine.FColumn = 3;
    engine.Drop();
    EXPECT_EQ(ReadBoard(engine), during);
}

// No two orthogonal neighbours share a colour (1..4), so nothing ever matches; the top right
// cell is left free.
Board FullBoardWithoutGroups() {
    Board board(6, "......");
    // A step right changes the sum by 1 and a step down by 2, neither a multiple of 4, so
    // neighbours differ. The first two rows come out as "123412" and "341234".
    for (int row = 0; row < 6; ++row)
        for (int column = 0; column < 6; ++column)
            board[row][column] = static_cast<char>('1' + (column + 2 * row) % 4);
    board[0][5] = '.';
    return board;
}

TEST(DropTest, FillingTheLastCellWithoutAGroupEndsTheGame) {
    TTintafall engine;
    EventCounts events;
    CountEvents(engine, events);
    StartLocalGame(engine, FullBoardWithoutGroups(), 3);
    engine.FCurrentPlayer = 2;
    engine.FColumn = 5;
    engine.FBlock[0] = 5;
    engine.FBlock[1] = 6;
    engine.FBlock[2] = 7;
    // One cell is free: the 5 takes it, 6 and 7 find no room, and no other cell has colour 5, so
    // no group can form.
    engine.Drop();
    EXPECT_EQ(engine.Cell(5, 0)->Color, 5);
    EXPECT_TRUE(engine.IsStopped());
    EXPECT_FALSE(engine.ClockActive());
    EXPECT_EQ(events, (EventCounts{1, 1, 0, 0}));
    EXPECT_EQ(engine.FCurrentPlayer, 2) << "the player who dropped stays on turn";
    EXPECT_EQ(engine.FBlock[0], 5) << "no new block";
    EXPECT_EQ(engine.FBlock[1], 6);
    EXPECT_EQ(engine.FBlock[2], 7);
    EXPECT_EQ(engine.ChainLength(), 0);
}

TEST(DropTest, AGroupInTheLastFreeCellDoesNotEndTheGame) {
    TTintafall engine;
    EventCounts events;
    CountEvents(engine, events);
    Board board = FullBoardWithoutGroups();
    // With a 7 landing in row 0, rows 0 to 3 of column 5 make a group of four. The rest of the
    // block has no room, so its colours don't matter.
    board[1][5] = board[2][5] = board[3][5] = '7';
    StartLocalGame(engine, board, 2);
    engine.FColumn = 5;
    engine.FBlock[0] = 7;
    engine.Drop();
    EXPECT_TRUE(engine.IsRunning());
    ASSERT_EQ(engine.ChainLength(), 1);
    EXPECT_EQ(engine.LastDrop().Steps[0].Dissolved.size(), 4u);
    EXPECT_EQ(engine.Player(0)->Score, 200);
    FinishWalk(engine);
    EXPECT_TRUE(engine.IsRunning());
    EXPECT_EQ(events.stop, 0);
    EXPECT_EQ(ReadColumn(engine, 5).substr(0, 4), "....");
    EXPECT_EQ(engine.FCurrentPlayer, 1);
}

TEST(DropTest, OnePlayerKeepsTheTurnAndGetsNewBlocks) {
    TTintafall engine;
    engine.SetRandomSeed(77);
    ASSERT_TRUE(engine.NewGame(gmLocal, 1, 8, 21, {}));
    engine.Start();
    int changedBlocks = 0;
    for (int drop = 0; drop < 20; ++drop) {
        const std::array<uint8_t, 3> before = {engine.FBlock[0], engine.FBlock[1],
                                               engine.FBlock[2]};
        // The 20 drops go to columns 0 to 19, one each, so no column of the 21 high board can fill
        // up.
        engine.FColumn = drop % 21;
        engine.Drop();
        FinishWalk(engine);
        changedBlocks +=
            before != std::array<uint8_t, 3>{engine.FBlock[0], engine.FBlock[1], engine.FBlock[2]};
        EXPECT_EQ(engine.FCurrentPlayer, 0);
    }
    // A newly drawn block may happen to equal the old one, so not all 20 are required to differ.
    EXPECT_GT(changedBlocks, 10);
}

} // namespace
