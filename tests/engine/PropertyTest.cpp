// Seeded random games checked against a model of the rules written independently here: the
// placement and fall of every drop, the groups of every matching pass (own flood fill), the
// points they earn, the collapse, and the turn order.
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

namespace {

struct Model {
    int32_t n = 0;
    std::vector<uint8_t> colors; // column * n + row

    uint8_t& At(int32_t column, int32_t row) { return colors[column * n + row]; }
    uint8_t At(int32_t column, int32_t row) const { return colors[column * n + row]; }
    bool operator==(const Model&) const = default;
};

Model Read(const TTintafall& engine) {
    Model model{engine.FSize, std::vector<uint8_t>(engine.FSize * engine.FSize)};
    for (int32_t c = 0; c < model.n; ++c)
        for (int32_t r = 0; r < model.n; ++r)
            model.At(c, r) = engine.Cell(c, r)->Color;
    return model;
}

// The marked cells of one round of a drop's chain, as the drop reported its board.
std::vector<uint8_t> ReadMatchedMask(const TChainStep& step) {
    const std::size_t n = step.Board.size();
    std::vector<uint8_t> mask(n * n);
    for (std::size_t c = 0; c < n; ++c)
        for (std::size_t r = 0; r < n && r < step.Board[c].size(); ++r)
            mask[c * n + r] = step.Board[c][r].Matched;
    return mask;
}

// The colours of that board.
Model ReadStep(const TChainStep& step) {
    const auto n = static_cast<int32_t>(step.Board.size());
    Model model{n, std::vector<uint8_t>(static_cast<std::size_t>(n * n))};
    for (int32_t c = 0; c < n; ++c)
        for (int32_t r = 0; r < n; ++r)
            model.At(c, r) = step.Board[c][r].Color;
    return model;
}

// The column's cells settle to its bottom in their order.
void Settle(Model& model, int32_t column) {
    std::vector<uint8_t> stack;
    for (int32_t r = model.n - 1; r >= 0; --r)
        if (model.At(column, r))
            stack.push_back(model.At(column, r));
    for (int32_t r = model.n - 1, i = 0; r >= 0; --r, ++i)
        model.At(column, r) = i < static_cast<int32_t>(stack.size()) ? stack[i] : 0;
}

// The board after a drop of block (bottom first) into column, or none when it is full.
std::optional<Model> PredictDrop(Model model, int32_t column, const uint8_t block[3]) {
    int32_t used = 0;
    for (int32_t r = 0; r < model.n; ++r)
        used += model.At(column, r) != 0;
    const int32_t room = std::min(model.n - used, 3);
    if (room == 0)
        return std::nullopt;
    // The lowest free cell gets the block's bottom colour, the ones above the next colours.
    const int32_t lowestFree = model.n - used - 1;
    for (int32_t i = 0; i < room; ++i)
        model.At(column, lowestFree - i) = block[i];
    return model;
}

struct Pass {
    std::vector<uint8_t> matched;
    int32_t cells = 0;
    int32_t colors = 0;
    int32_t points = 0;
};

// Groups of four or more orthogonally connected cells of one colour and what they earn.
Pass FindGroups(const Model& model) {
    Pass pass;
    pass.matched.assign(model.colors.size(), 0);
    std::vector<uint8_t> seen(model.colors.size(), 0);
    int32_t perColor[256] = {};
    std::vector<int32_t> group, todo;
    for (int32_t start = 0; start < static_cast<int32_t>(model.colors.size()); ++start) {
        if (seen[start] || model.colors[start] == 0)
            continue;
        group.assign(1, start);
        todo.assign(1, start);
        seen[start] = 1;
        while (!todo.empty()) {
            const int32_t cell = todo.back();
            todo.pop_back();
            const int32_t c = cell / model.n, r = cell % model.n;
            const int32_t around[4][2] = {{c - 1, r}, {c + 1, r}, {c, r - 1}, {c, r + 1}};
            for (const auto& [nc, nr] : around) {
                if (nc < 0 || nr < 0 || nc >= model.n || nr >= model.n)
                    continue;
                const int32_t next = nc * model.n + nr;
                if (!seen[next] && model.colors[next] == model.colors[start]) {
                    seen[next] = 1;
                    group.push_back(next);
                    todo.push_back(next);
                }
            }
        }
        if (group.size() >= 4) {
            for (int32_t cell : group)
                pass.matched[cell] = 1;
            pass.cells += static_cast<int32_t>(group.size());
            perColor[model.colors[start]] += static_cast<int32_t>(group.size());
        }
    }
    for (int32_t k : perColor) {
        if (k == 0)
            continue;
        ++pass.colors;
        pass.points += k <= 4 ? 50 * k : 200 + 10 * (k - 4);
    }
    return pass;
}

Model Collapse(Model model, const std::vector<uint8_t>& matched) {
    for (std::size_t i = 0; i < matched.size(); ++i)
        if (matched[i])
            model.colors[i] = 0;
    for (int32_t c = 0; c < model.n; ++c)
        Settle(model, c);
    return model;
}

bool Full(const Model& model) {
    for (int32_t c = 0; c < model.n; ++c)
        if (model.At(c, 0) == 0)
            return false;
    return true;
}

void ExpectStable(const TTintafall& engine) {
    for (int32_t c = 0; c < engine.FSize; ++c) {
        bool seenOccupied = false;
        for (int32_t r = 0; r < engine.FSize; ++r) {
            const TBlockCell* cell = engine.Cell(c, r);
            ASSERT_FALSE(cell->Matched) << c << "," << r;
            ASSERT_FALSE(cell->Visited) << c << "," << r;
            ASSERT_FALSE(seenOccupied && cell->Color == 0) << "gap in column " << c;
            seenOccupied = seenOccupied || cell->Color != 0;
        }
    }
    ASSERT_GE(engine.FCurrentPlayer, 0);
    ASSERT_LT(engine.FCurrentPlayer, engine.FPlayerCount);
    ASSERT_GE(engine.FColumn, 0);
    ASSERT_LT(engine.FColumn, engine.FSize);
    for (uint8_t color : engine.FBlock) {
        ASSERT_GE(color, 1);
        ASSERT_LE(color, engine.FColors);
    }
}

struct GameSetup {
    uint32_t seed;
    int32_t size, players, colors;
};

struct GameResult {
    Model board;
    std::vector<int32_t> scores;
    int drops = 0;
    int chainLinks = 0; // matching passes found by a collapse
    bool ended = false;
    bool operator==(const GameResult&) const = default;
};

// Plays one game with random moves, checking every step against the model. Stops at the end
// of the game or after maxDrops drops.
GameResult PlayCheckedGame(const GameSetup& setup, int maxDrops) {
    GameResult result;
    TTintafall engine;
    // Presented, so every round of a chain comes with its board to check.
    engine.SetPresented(true);
    engine.SetRandomSeed(setup.seed);
    EXPECT_TRUE(engine.NewGame(gmLocal, setup.players, setup.colors, setup.size, {}));
    engine.Start();
    std::mt19937 moves(setup.seed * 2654435761u + 17);
    std::vector<int32_t> expectedScores(setup.players, 0);

    while (engine.IsRunning() && result.drops < maxDrops) {
        // Move to a random column and turn the block a random number of times.
        const int32_t target = std::uniform_int_distribution<int32_t>(0, setup.size - 1)(moves);
        while (engine.FColumn < target)
            engine.MoveRight();
        while (engine.FColumn > target)
            engine.MoveLeft();
        EXPECT_EQ(engine.FColumn, target);
        const int turns = std::uniform_int_distribution<int>(0, 2)(moves);
        const bool up = std::uniform_int_distribution<int>(0, 1)(moves) == 1;
        for (int i = 0; i < turns; ++i)
            up ? engine.RotateUp() : engine.RotateDown();

        const Model before = Read(engine);
        const int32_t player = engine.FCurrentPlayer;
        const uint8_t block[3] = {engine.FBlock[0], engine.FBlock[1], engine.FBlock[2]};
        const std::optional<Model> placed = PredictDrop(before, target, block);
        engine.Drop();
        if (!placed) {
            // A full column: nothing happens.
            EXPECT_EQ(Read(engine), before);
            EXPECT_EQ(engine.FCurrentPlayer, player);
            EXPECT_TRUE(std::equal(block, block + 3, engine.FBlock));
            EXPECT_TRUE(engine.IsRunning());
            continue;
        }
        ++result.drops;
        const TDropResult drop = engine.LastDrop();
        Model board = *placed;
        if (drop.Steps.empty()) {
            EXPECT_EQ(Read(engine), board) << "placement and fall, drop " << result.drops;
        }

        // The drop and every round of its chain, each as the drop reports it before its
        // collapse; the match itself has played them all out already.
        bool first = true;
        std::size_t round = 0;
        for (;;) {
            const Pass pass = FindGroups(board);
            if (pass.cells == 0) {
                EXPECT_EQ(round, drop.Steps.size()) << "one round per matching pass";
                EXPECT_EQ(Read(engine), board) << "the settled board, drop " << result.drops;
                EXPECT_EQ(engine.Player(player)->Score, expectedScores[player]);
                if (first && Full(board)) {
                    EXPECT_TRUE(engine.IsStopped());
                    EXPECT_EQ(engine.FCurrentPlayer, player);
                    EXPECT_TRUE(std::equal(block, block + 3, engine.FBlock))
                        << "no new block after the last drop";
                    result.ended = true;
                } else {
                    EXPECT_EQ(engine.FCurrentPlayer, (player + 1) % setup.players);
                }
                break;
            }
            if (round >= drop.Steps.size()) {
                ADD_FAILURE() << "a matching pass the drop did not report, drop " << result.drops;
                break;
            }
            const TChainStep& step = drop.Steps[round];
            EXPECT_EQ(ReadStep(step), board) << "the board of round " << round;
            EXPECT_EQ(ReadMatchedMask(step), pass.matched);
            EXPECT_EQ(step.Dissolved.size(), static_cast<std::size_t>(pass.cells));
            expectedScores[player] += pass.points;
            EXPECT_EQ(step.Scores[static_cast<std::size_t>(player)], expectedScores[player]);
            result.chainLinks += first ? 0 : 1;
            board = Collapse(board, pass.matched);
            first = false;
            ++round;
        }
        EXPECT_EQ(drop.ChainLength(), static_cast<int32_t>(round));
        if (!drop.Steps.empty() && engine.IsRunning()) {
            // The drop is being shown: another one waits until it has been.
            EXPECT_EQ(engine.State(), TMatchState::Dissolving);
            const uint8_t held[3] = {engine.FBlock[0], engine.FBlock[1], engine.FBlock[2]};
            engine.Drop();
            EXPECT_EQ(Read(engine), board);
            EXPECT_TRUE(std::equal(held, held + 3, engine.FBlock));
            engine.Settle();
            EXPECT_EQ(engine.State(), TMatchState::Running);
        }
        ExpectStable(engine);
        if (testing::Test::HasFailure())
            break;
    }
    result.board = Read(engine);
    for (int32_t i = 0; i < setup.players; ++i)
        result.scores.push_back(engine.Player(i)->Score);
    EXPECT_EQ(result.scores, expectedScores);
    return result;
}

TEST(PropertyTest, RandomGamesFollowTheRules) {
    // Mostly small boards, which end quickly; every fifth game a large one.
    const int32_t sizes[] = {3, 6, 6, 9, 21, 6, 9, 12, 6, 15};
    int games = 0, ended = 0;
    long drops = 0;
    for (uint32_t seed = 1; seed <= 2000; ++seed) {
        const GameSetup setup{seed, sizes[seed % 10], static_cast<int32_t>(1 + seed % 4),
                              static_cast<int32_t>(4 + (seed / 4) % 5)};
        SCOPED_TRACE(testing::Message() << "seed " << seed << " size " << setup.size << " players "
                                        << setup.players << " colours " << setup.colors);
        const GameResult result = PlayCheckedGame(setup, 250);
        ++games;
        ended += result.ended;
        drops += result.drops;
        if (HasFailure())
            return;
    }
    RecordProperty("games", games);
    RecordProperty("drops", static_cast<int>(drops));
    // Most of these games are short enough to end on a full board.
    EXPECT_GT(ended, games / 2);
}

TEST(PropertyTest, FewColoursMakeChains) {
    int chainLinks = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        chainLinks +=
            PlayCheckedGame({seed, 12, 1 + static_cast<int32_t>(seed % 4), 2}, 150).chainLinks;
        if (HasFailure())
            return;
    }
    // The checks above covered collapses that found new groups.
    EXPECT_GT(chainLinks, 0);
}

TEST(PropertyTest, TheSameSeedPlaysTheSameGame) {
    for (const GameSetup setup :
         {GameSetup{7, 6, 2, 4}, GameSetup{99, 21, 4, 8}, GameSetup{12345, 9, 3, 5}}) {
        SCOPED_TRACE(setup.seed);
        const GameResult first = PlayCheckedGame(setup, 500);
        const GameResult second = PlayCheckedGame(setup, 500);
        EXPECT_EQ(first, second);
        EXPECT_GT(first.drops, 0);
    }
}

} // namespace
