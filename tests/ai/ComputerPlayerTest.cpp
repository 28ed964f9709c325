// The computer's players on positions of the rules: what each strength picks, and that
// deciding never changes the game it looks at.
#include "ComputerPlayer.h"
#include "Game.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Rows from the top; '.' empty, '1'..'8' a colour.
TGameRules Position(const std::vector<std::string>& rows, uint8_t bottom, uint8_t middle,
                    uint8_t top, int32_t players = 2) {
    TGameRules position;
    position.FSize = static_cast<int32_t>(rows.size());
    position.FColors = 6;
    position.FGrid.assign(position.FSize, std::vector<TBlockCell>(position.FSize));
    for (int32_t row = 0; row < position.FSize; ++row) {
        for (int32_t column = 0; column < position.FSize; ++column) {
            const char c = rows[row][column];
            position.FGrid[column][row].Color = c == '.' ? 0 : static_cast<uint8_t>(c - '0');
        }
    }
    for (int32_t i = 0; i < players; ++i) {
        position.FPlayers.emplace_back(std::make_unique<TPlayerRec>());
    }
    position.FPlayerCount = players;
    position.FBlock[0] = bottom;
    position.FBlock[1] = middle;
    position.FBlock[2] = top;
    return position;
}

TGameRules After(const TGameRules& position, const TComputerMove& move) {
    TGameRules next = position;
    next.FColumn = move.Column;
    for (int i = 0; i < move.Turns; ++i) {
        next.TurnUp();
    }
    next.PlayBlock();
    return next;
}

// Only one column scores: column 0 is full, with three 1s at its foot, and the block's 1
// must rest beside them in column 1.
const std::vector<std::string> kOneChance = {
    "2.....", //
    "3.....", //
    "2.....", //
    "1.....", //
    "1.3...", //
    "14545.", //
};

TEST(ComputerPlayerTest, NormalAndHardTakeTheOnlyScoringDropEasyStaysLegal) {
    // The block 3-2-1 (bottom to top) must go into column 1 with its 1 low enough to touch
    // the 1s of column 0.
    const TGameRules position = Position(kOneChance, 3, 2, 1);
    for (TStrength strength : {stNormal, stHard}) {
        TComputerPlayer player(strength, 5);
        const TComputerMove move = player.Choose(position);
        EXPECT_EQ(move.Column, 1) << strength;
        EXPECT_EQ(move.Points, 200) << strength;
        EXPECT_EQ(After(position, move).Player(0)->Score, 200) << strength;
    }
    TComputerPlayer easy(stEasy, 5);
    for (int i = 0; i < 200; ++i) {
        const TComputerMove move = easy.Choose(position);
        ASSERT_TRUE(position.HasRoom(move.Column));
        ASSERT_GE(move.Turns, 0);
        ASSERT_LE(move.Turns, 2);
        EXPECT_EQ(After(position, move).Player(0)->Score, move.Points);
    }
}

TEST(ComputerPlayerTest, NoMoveWhenNoColumnHasRoom) {
    const TGameRules full = Position({"123", "231", "312"}, 1, 2, 3);
    for (TStrength strength : {stEasy, stNormal, stHard}) {
        TComputerPlayer player(strength);
        EXPECT_EQ(player.Choose(full).Column, -1) << strength;
    }
}

// What the next player may expect to score from a position, over every block it can get.
double ExpectedReply(const TGameRules& position) {
    TComputerPlayer normal(stNormal);
    double total = 0;
    int blocks = 0;
    for (uint8_t a = 1; a <= position.FColors; ++a) {
        for (uint8_t b = 1; b <= position.FColors; ++b) {
            for (uint8_t c = 1; c <= position.FColors; ++c) {
                TGameRules reply = position;
                reply.FBlock[0] = a;
                reply.FBlock[1] = b;
                reply.FBlock[2] = c;
                total += normal.Choose(reply).Points;
                ++blocks;
            }
        }
    }
    return total / blocks;
}

// Hard weighs what its drop leaves to the next player; Normal only what it scores. Over
// positions of real games, the next player expects less after Hard's drops, while Hard does
// not score less than a third of what Normal would.
TEST(ComputerPlayerTest, HardLeavesTheNextPlayerLess) {
    TTintafall game;
    game.SetRandomSeed(11);
    ASSERT_TRUE(game.NewGame(gmLocal, 2, 5, 8, {"a", "b"}));
    game.Start();
    TComputerPlayer mover(stNormal, 2);
    TComputerPlayer hard(stHard, 3);
    hard.SetTimeBudget(std::chrono::microseconds(0));
    TComputerPlayer normal(stNormal, 4);
    double afterHard = 0, afterNormal = 0;
    int32_t hardPoints = 0, normalPoints = 0;
    int positions = 0;
    for (int drop = 0; positions < 8 && game.IsRunning(); ++drop) {
        if (drop % 3 == 2) {
            const TComputerMove h = hard.Choose(game);
            const TComputerMove n = normal.Choose(game);
            afterHard += ExpectedReply(After(game, h)) - h.Points;
            afterNormal += ExpectedReply(After(game, n)) - n.Points;
            hardPoints += h.Points;
            normalPoints += n.Points;
            ++positions;
        }
        const TComputerMove move = mover.Choose(game);
        game.FColumn = move.Column;
        for (int i = 0; i < move.Turns; ++i) {
            game.RotateUp();
        }
        game.Drop();
        game.Settle();
    }
    ASSERT_EQ(positions, 8);
    EXPECT_LT(afterHard, afterNormal) << "the next player's expectation less the points made";
    EXPECT_GE(hardPoints * 3, normalPoints);
}

// Thousands of decisions on a live engine, each move then made through the engine's own
// steps: afterwards the engine equals a fresh one that was given the same moves, and every
// decision left the position it read exactly as it was.
TEST(ComputerPlayerTest, DecidingNeverChangesTheGame) {
    int decisions = 0;
    for (uint32_t seed = 1; decisions < 2000; ++seed) {
        TTintafall live;
        live.SetRandomSeed(seed);
        const int32_t players = 2 + static_cast<int32_t>(seed % 3);
        ASSERT_TRUE(live.NewGame(gmLocal, players, 6, 6, {"a", "b", "c", "d"}));
        live.Start();
        std::vector<TComputerPlayer> computers;
        for (int32_t i = 0; i < players; ++i) {
            computers.emplace_back(static_cast<TStrength>((i + seed) % 3), seed * 7 + i);
        }
        std::vector<TComputerMove> made;
        while (live.IsRunning() && made.size() < 400) {
            const TGameRules before = live;
            const int32_t seat = live.FCurrentPlayer;
            const TComputerMove move = computers[seat].Choose(live);
            ++decisions;
            const TGameRules after = live;
            ASSERT_EQ(before.FGrid.size(), after.FGrid.size());
            for (std::size_t c = 0; c < before.FGrid.size(); ++c) {
                for (std::size_t r = 0; r < before.FGrid[c].size(); ++r) {
                    ASSERT_EQ(before.FGrid[c][r].Color, after.FGrid[c][r].Color);
                    ASSERT_EQ(before.FGrid[c][r].Matched, after.FGrid[c][r].Matched);
                    ASSERT_EQ(before.FGrid[c][r].Visited, after.FGrid[c][r].Visited);
                }
            }
            ASSERT_EQ(before.FColumn, after.FColumn);
            ASSERT_EQ(before.FCurrentPlayer, after.FCurrentPlayer);
            ASSERT_TRUE(std::equal(before.FBlock, before.FBlock + 3, after.FBlock));
            for (int32_t i = 0; i < players; ++i) {
                ASSERT_EQ(before.Player(i)->Score, after.Player(i)->Score);
            }
            ASSERT_GE(move.Column, 0);
            made.push_back(move);
            PlayMoveAtOnce(live, move);
        }

        TTintafall replay;
        replay.SetRandomSeed(seed);
        ASSERT_TRUE(replay.NewGame(gmLocal, players, 6, 6, {"a", "b", "c", "d"}));
        replay.Start();
        for (const TComputerMove& m : made) {
            PlayMoveAtOnce(replay, m);
        }
        for (int32_t c = 0; c < 6; ++c) {
            for (int32_t r = 0; r < 6; ++r) {
                ASSERT_EQ(live.Cell(c, r)->Color, replay.Cell(c, r)->Color) << seed;
            }
        }
        for (int32_t i = 0; i < players; ++i) {
            ASSERT_EQ(live.Player(i)->Score, replay.Player(i)->Score) << seed;
        }
        ASSERT_EQ(live.FCurrentPlayer, replay.FCurrentPlayer);
        ASSERT_EQ(live.State(), replay.State());
        ASSERT_TRUE(std::equal(live.FBlock, live.FBlock + 3, replay.FBlock));
    }
}

TEST(ComputerPlayerTest, TheHintIsTheHardPlayersDropForThePositionOnTurn) {
    struct TCase {
        uint32_t Seed;
        int32_t Players;
        int32_t Size;
        int32_t Colors;
        int Drops; // played before the hint is asked
    };
    const TCase cases[] = {{1, 1, 6, 4, 0}, {2, 1, 6, 4, 7}, {3, 2, 8, 5, 12},
                           {4, 3, 9, 6, 20}, {5, 1, 12, 8, 30}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Seed);
        TTintafall game;
        game.SetRandomSeed(c.Seed);
        ASSERT_TRUE(game.NewGame(gmLocal, c.Players, c.Colors, c.Size, {"a", "b", "c"}));
        game.Start();
        TComputerPlayer mover(stNormal, c.Seed);
        for (int drop = 0; drop < c.Drops && game.IsRunning(); ++drop) {
            PlayMoveAtOnce(game, mover.Choose(game));
        }
        ASSERT_TRUE(game.IsRunning());
        TComputerPlayer hard(stHard);
        hard.SetTimeBudget(std::chrono::microseconds(0));
        const TComputerMove expected = hard.Choose(game);
        const int32_t digest = game.BoardDigest();
        const TComputerMove hint = HintFor(game);
        EXPECT_EQ(hint.Column, expected.Column);
        EXPECT_EQ(hint.Turns, expected.Turns);
        EXPECT_EQ(hint.Points, expected.Points);
        ASSERT_GE(hint.Column, 0);
        EXPECT_EQ(game.BoardDigest(), digest); // asking changed nothing
        // The same position gives the same hint again.
        EXPECT_EQ(HintFor(game).Column, hint.Column);
    }
}

} // namespace
