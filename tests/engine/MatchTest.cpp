/*
 * Checks how groups of four or more equal neighbours are found, scored, reported and removed. The
 * tests call the rule methods directly and not through Drop: MarkMatches or ScoreMatches sets
 * Matched on the cells, ColorScore counts those marks, and Collapse then empties the marked cells,
 * so the order of the calls matters. To see what a pass reports, the rules part of an engine is
 * copied into TReportedPasses, whose overrides keep the reported cells and points.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace enginetest;

namespace {

// The rules with what their matching passes report written down.
struct TReportedPasses : TGameRules {
    std::vector<std::pair<int32_t, int32_t>> Dissolves;         // column, row
    std::vector<std::tuple<int32_t, int32_t, int32_t>> PopUps; // points, column, row
    void Dissolving(int32_t column, int32_t row) override { Dissolves.emplace_back(column, row); }
    void Scored(int32_t points, int32_t column, int32_t row) override {
        PopUps.emplace_back(points, column, row);
    }
};

// Visited belongs to the counting of groups and has to be clear again once a pass is over. The
// ASSERT ends this helper at the first cell still set.
void ExpectNoVisited(const TTintafall& engine) {
    for (int32_t c = 0; c < engine.FSize; ++c)
        for (int32_t r = 0; r < engine.FSize; ++r)
            ASSERT_FALSE(engine.Cell(c, r)->Visited) << c << "," << r;
}

TEST(MatchTest, ShapesAndScores) {
    struct Case {
        const char* name;
        Board board;
        Board matched; // 'x' where a cell is marked
        int32_t score;
    };
    const Board none(6, "......");
    // A colour scores 200 for its first four matched cells and 10 for each further one, so nine
    // give 250. Two fours of one colour count together as eight cells, 240, while fours of two
    // colours give 200 each, 400. In the last case the four 1s are two pairs that touch only at a
    // corner, so they stay unmarked.
    const Case cases[] = {
        {"row of four",
         {"......", "......", "......", "......", "......", "1111.."},
         {"......", "......", "......", "......", "......", "xxxx.."},
         200},
        {"column of four",
         {"......", "......", "..3...", "..3...", "..3...", "..3..."},
         {"......", "......", "..x...", "..x...", "..x...", "..x..."},
         200},
        {"square",
         {"......", "......", "......", "......", "44....", "44...."},
         {"......", "......", "......", "......", "xx....", "xx...."},
         200},
        {"L",
         {"......", "......", "......", "5.....", "5.....", "55...."},
         {"......", "......", "......", "x.....", "x.....", "xx...."},
         200},
        {"T",
         {"......", "......", "......", "......", ".6....", "666..."},
         {"......", "......", "......", "......", ".x....", "xxx..."},
         200},
        {"row of three", {"......", "......", "......", "......", "......", "111..."}, none, 0},
        {"L of three", {"......", "......", "......", "......", "2.....", "22...."}, none, 0},
        {"diagonal four", {"......", "......", "1.....", ".1....", "..1...", "...1.."}, none, 0},
        {"empty cells never group", none, none, 0},
        {"colours differ", {"......", "......", "......", "......", "......", "1121.."}, none, 0},
        {"five",
         {"......", "......", "......", "......", "7.....", "7777.."},
         {"......", "......", "......", "......", "x.....", "xxxx.."},
         210},
        {"nine",
         {"......", "......", "......", "888...", "888...", "888..."},
         {"......", "......", "......", "xxx...", "xxx...", "xxx..."},
         250},
        {"two groups of one colour",
         {"......", "......", "......", "......", "2...22", "222.22"},
         {"......", "......", "......", "......", "x...xx", "xxx.xx"},
         240},
        {"two colours",
         {"......", "......", "......", "......", "3....1", "333111"},
         {"......", "......", "......", "......", "x....x", "xxxxxx"},
         400},
        {"a small group beside a large one",
         {"......", "......", "......", "....1.", "22..1.", "2211.."},
         {"......", "......", "......", "......", "xx....", "xx...."},
         200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTintafall engine;
        StartLocalGame(engine, c.board);
        TReportedPasses reported;
        // Only the rules part is copied, so reported keeps its own overrides and lists. The copy
        // has to be taken before the engine's own pass, or it would start from cells already
        // marked.
        static_cast<TGameRules&>(reported) = engine;
        reported.ScoreMatches();
        EXPECT_EQ(engine.ScoreMatches(), c.score > 0);
        EXPECT_EQ(ReadMatched(engine), c.matched);
        EXPECT_EQ(engine.Player(0)->Score, c.score);
        EXPECT_EQ(ReadBoard(engine), c.board) << "marking keeps the cells";
        ExpectNoVisited(engine);
        int marked = 0;
        for (const std::string& row : c.matched)
            marked += static_cast<int>(std::count(row.begin(), row.end(), 'x'));
        EXPECT_EQ(static_cast<int>(reported.Dissolves.size()), marked)
            << "one dissolve per matched cell";
    }
}

TEST(MatchTest, ColorScoreCountsMatchedCellsOfOneColour) {
    TTintafall engine;
    // Colour 1 has five joined cells, 210, and colour 2 a block of nine, 250. The three 3s are too
    // few to be marked and colour 4 is not on the board, so both give 0.
    StartLocalGame(engine, {"......", "......", "222...", "222.1.", "222.1.", "333111"});
    ASSERT_TRUE(engine.MarkMatches());
    const std::pair<uint8_t, int32_t> cases[] = {{1, 210}, {2, 250}, {3, 0}, {4, 0}};
    for (const auto& [color, points] : cases)
        EXPECT_EQ(engine.ColorScore(color), points) << int(color);
    EXPECT_EQ(engine.Player(0)->Score, 0) << "marking alone scores nothing";
}

TEST(MatchTest, PopUpsAndDissolvesAreQueuedInBoardOrder) {
    TTintafall engine;
    // Two separate fours of colour 2 (one square at the top right) and a four of colour 7.
    StartLocalGame(engine, {"......", "....22", "....22", "2.....", "2....7", "22.777"});
    TReportedPasses reported;
    static_cast<TGameRules&>(reported) = engine;
    ASSERT_TRUE(reported.ScoreMatches());
    // Colour 2 has eight matched cells, 240, and colour 7 has four, 200.
    EXPECT_EQ(reported.Player(0)->Score, 440);

    // Colour 7 before colour 2; each at its topmost, then leftmost, matched cell.
    EXPECT_EQ(reported.PopUps,
              (std::vector<std::tuple<int32_t, int32_t, int32_t>>{{200, 5, 4}, {240, 4, 1}}));

    // Columns are the outer order, from the left, and rows the inner one, from the top, whatever
    // the colour: the 2 at (4, 2) is followed by the 7 at (4, 5).
    EXPECT_EQ(reported.Dissolves, (std::vector<std::pair<int32_t, int32_t>>{{0, 3},
                                                                   {0, 4},
                                                                   {0, 5},
                                                                   {1, 5},
                                                                   {3, 5},
                                                                   {4, 1},
                                                                   {4, 2},
                                                                   {4, 5},
                                                                   {5, 1},
                                                                   {5, 2},
                                                                   {5, 4},
                                                                   {5, 5}}));
}

TEST(MatchTest, CountGroupVisitsOneConnectedColour) {
    const Board board = {"......", "......", "..1...", "111...", "1.12..", "11222."};
    struct Case {
        int32_t column, row, count;
    };
    // The first three start cells lie in one group of eight 1s and the next two in one group of
    // four 2s, so the count must not depend on where it starts. The entry with count 0 only
    // selects the checks outside the board; its position is not passed to CountGroup.
    const Case cases[] = {{0, 3, 8}, {2, 4, 8}, {2, 2, 8}, {3, 4, 4}, {4, 5, 4}, {5, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << "," << c.row);
        TTintafall engine;
        // Each case needs a new engine, because CountGroup leaves Visited set on the cells it
        // counted, which is what the loop below reads.
        StartLocalGame(engine, board);
        if (c.count == 0) {
            // An empty start cell is never counted by the matching pass; outside the board
            // there is nothing to count at all.
            EXPECT_EQ(engine.CountGroup(6, 0), 0);
            EXPECT_EQ(engine.CountGroup(-1, 2), 0);
            continue;
        }
        EXPECT_EQ(engine.CountGroup(c.column, c.row), c.count);
        const uint8_t color = engine.Cell(c.column, c.row)->Color;
        int visited = 0;
        for (int32_t col = 0; col < 6; ++col)
            for (int32_t row = 0; row < 6; ++row)
                if (engine.Cell(col, row)->Visited) {
                    ++visited;
                    EXPECT_EQ(engine.Cell(col, row)->Color, color);
                }
        EXPECT_EQ(visited, c.count);
    }
}

TEST(MatchTest, NextPlayerGoesRound) {
    struct Case {
        int32_t players, current, next;
    };
    const Case cases[] = {{1, 0, 0}, {2, 0, 1}, {2, 1, 0}, {3, 1, 2}, {4, 3, 0}};
    for (const Case& c : cases) {
        TTintafall engine;
        ASSERT_TRUE(engine.NewGame(gmLocal, c.players, 4, 6, {}));
        // The turn is written directly and the game is not started, so only the step itself is
        // tested. The last of four players wraps from 3 to 0, and a lone player stays on 0.
        engine.FCurrentPlayer = c.current;
        engine.NextPlayer();
        EXPECT_EQ(engine.FCurrentPlayer, c.next) << c.players << " players from " << c.current;
    }
}

TEST(MatchTest, CollapseEmptiesTheGroupAndPacksEveryColumnInOrder) {
    TTintafall engine;
    StartLocalGame(engine, {"......", "3.....", "4.5...", "1.1...", "1.1...", "111167"}, 2);
    ASSERT_TRUE(engine.ScoreMatches());
    EXPECT_EQ(engine.Player(0)->Score, 240);
    EXPECT_FALSE(engine.Collapse()) << "nothing falls into a new group";
    // In column 0 the 3 and the 4 each fall three rows and keep their order; in column 2 the 5
    // falls from row 2 to row 5. The 6 and the 7 already rest on the bottom.
    EXPECT_EQ(ReadBoard(engine),
              (Board{"......", "......", "......", "......", "3.....", "4.5.67"}));
    EXPECT_EQ(ReadMatched(engine), Board(6, "......"));
    ExpectNoVisited(engine);
    EXPECT_EQ(engine.FCurrentPlayer, 1);
}

} // namespace
