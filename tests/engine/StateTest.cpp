/*
 * Checks a match's life from the empty engine through setup, start, pause and stop, along with its
 * clock, readiness and block moves, without a window. A test usually builds a fresh engine, calls
 * NewGame and then Start, acts on it and reads the public fields; those fields are also written
 * directly to set up a position. The order counts: NewGame leaves the match waiting, moves and
 * rotations act only while it runs, and a stopped match needs another NewGame before Start works
 * again. Tables hold the cases, with a new engine for each row, so no row depends on the one
 * before.
 */
#include "EngineTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

using namespace enginetest;

namespace {

TEST(EngineConstructionTest, StartsEmptyAndStopped) {
    // Before the first NewGame there is neither a board nor a player, so Cell and Player have to
    // give null even for index 0 instead of reaching into empty containers.
    TTintafall engine;
    EXPECT_EQ(engine.FVersion, 200);
    EXPECT_EQ(TMatch::kClockIntervalMs, 1000);
    EXPECT_FALSE(engine.ClockActive());
    EXPECT_EQ(engine.FGameMode, gmLocal);
    EXPECT_TRUE(engine.IsStopped());
    EXPECT_EQ(engine.FSize, 0);
    EXPECT_EQ(engine.FPlayerCount, 0);
    EXPECT_EQ(engine.Cell(0, 0), nullptr);
    EXPECT_EQ(engine.Player(0), nullptr);
    EXPECT_EQ(engine.ChainLength(), 0);
    EXPECT_EQ(engine.State(), TMatchState::Waiting);
}

TEST(EngineAccessTest, CellAndPlayerGiveNoneOutsideTheBoard) {
    TTintafall engine;
    ASSERT_TRUE(engine.NewGame(gmLocal, 3, 5, 6, {"a", "b", "c"}));
    struct Case {
        int32_t column, row;
        bool exists;
    };
    // The board has columns and rows 0 to 5. The pairs {0, 6} and {-1, 6} have a reason: worked
    // out as one flat index, column times 6 plus row, they would give 6 and 0 and seem to be
    // inside, so column and row must each be checked.
    const Case cells[] = {{0, 0, true},   {5, 5, true},  {5, 0, true},  {-1, 0, false},
                          {0, -1, false}, {6, 0, false}, {0, 6, false}, {-1, 6, false}};
    for (const Case& c : cells)
        EXPECT_EQ(engine.Cell(c.column, c.row) != nullptr, c.exists) << c.column << "," << c.row;
    // Compares addresses, so Cell has to give the cell in the grid itself and not a copy. Column 2
    // and row 3 differ, which makes swapped indexes show.
    EXPECT_EQ(engine.Cell(2, 3), &engine.FGrid[2][3]) << "first index is the column";
    for (int32_t index : {-1, 3, 4})
        EXPECT_EQ(engine.Player(index), nullptr) << index;
    for (int32_t index : {0, 1, 2})
        EXPECT_EQ(engine.Player(index), engine.FPlayers[index].get()) << index;
}

TEST(NewGameTest, SetsUpBoardPlayersAndBlock) {
    TTintafall engine;
    const std::string longName(300, 'n');
    // Two names for four seats: the missing ones become empty. The second has 300 characters and
    // is kept to its first 255, the most a name may have.
    ASSERT_TRUE(engine.NewGame(gmLocal, 4, 5, 9, {"Ann", longName}));
    EXPECT_EQ(engine.FGameMode, gmLocal);
    EXPECT_TRUE(engine.IsStopped()) << "NewGame does not start";
    EXPECT_EQ(engine.FSize, 9);
    EXPECT_EQ(engine.FColors, 5);
    EXPECT_EQ(engine.FPlayerCount, 4);
    EXPECT_EQ(engine.FCurrentPlayer, 0);
    EXPECT_EQ(engine.FLocalPlayer, 0);
    EXPECT_EQ(engine.FColumn, 0);
    ASSERT_EQ(engine.FGrid.size(), 9u);
    for (const auto& column : engine.FGrid) {
        ASSERT_EQ(column.size(), 9u);
        for (const TBlockCell& cell : column)
            EXPECT_TRUE(cell.Color == 0 && !cell.Matched && !cell.Visited);
    }
    const std::vector<std::string> names = {"Ann", std::string(255, 'n'), "", ""};
    for (int32_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const TPlayerRec* player = engine.Player(i);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->Name, names[i]);
        EXPECT_EQ(player->Time, 0);
        EXPECT_EQ(player->Score, 0);
        EXPECT_FALSE(player->Ready);
    }
    // A block's colours begin at 1 because 0 marks an empty cell; a 0 in a block would leave a
    // hole in the board.
    for (uint8_t color : engine.FBlock) {
        EXPECT_GE(color, 1);
        EXPECT_LE(color, 5);
    }
}

TEST(NewGameTest, BlocksUseEveryColourAndNoOther) {
    TTintafall engine;
    engine.SetRandomSeed(5);
    ASSERT_TRUE(engine.NewGame(gmLocal, 1, 4, 21, {}));
    engine.Start();
    // Nine counters give the colours 1 to 8 an index of their own. The assertions on the range
    // come before the count, so a wrong colour ends the test instead of writing past the vector.
    std::vector<int> seen(9, 0);
    for (int drop = 0; drop < 300 && engine.IsRunning(); ++drop) {
        for (uint8_t color : engine.FBlock) {
            ASSERT_GE(color, 1);
            ASSERT_LE(color, 4);
            ++seen[color];
        }
        // Spreads the drops over the board so that the game lasts. On reaching the last column the
        // block is put back to column 0 by hand, so the drops go to columns 1 to 19, then 0, and
        // so on; column 20 is never used.
        engine.MoveRight();
        if (engine.FColumn == engine.FSize - 1)
            engine.FColumn = 0;
        engine.Drop();
        FinishWalk(engine);
    }
    for (int color = 1; color <= 4; ++color)
        EXPECT_GT(seen[color], 0) << color;
}

TEST(NewGameTest, ReplacesARunningGame) {
    TTintafall engine;
    EventCounts events;
    // Connected before the game starts, so the counts further down include the old game's start as
    // well as its stop.
    CountEvents(engine, events);
    StartLocalGame(engine, {"......", "......", "......", "......", "......", "1....."}, 2);
    // Three blocks of colour 1 land on the 1 already lying in column 0. That makes the group whose
    // chain and points NewGame has to forget.
    engine.FBlock[0] = engine.FBlock[1] = engine.FBlock[2] = 1;
    engine.Drop(); // a matched group, with its drop's report behind
    ASSERT_GT(engine.ChainLength(), 0);
    ASSERT_GT(engine.LastDrop().Points, 0);
    // Written by hand so that the check for 0 below can tell a reset from a clock that never ran.
    engine.Player(0)->Time = 9;

    ASSERT_TRUE(engine.NewGame(gmLocal, 1, 4, 9, {"Solo"}));
    // The counts stand in the order start, stop, pause, resume. NewGame announces the end of the
    // running game but no start, since the new one only waits.
    EXPECT_EQ(events, (EventCounts{1, 1, 0, 0})) << "the old game was stopped once";
    EXPECT_TRUE(engine.IsStopped());
    EXPECT_FALSE(engine.ClockActive());
    // The chain refers to cells of the old board and the report to its last drop, so neither may
    // outlive that board.
    EXPECT_EQ(engine.ChainLength(), 0);
    EXPECT_EQ(engine.LastDrop().Points, 0);
    EXPECT_EQ(engine.FPlayerCount, 1);
    EXPECT_EQ(engine.Player(0)->Time, 0);
    EXPECT_EQ(engine.Player(0)->Score, 0);
    EXPECT_EQ(ReadBoard(engine), Board(9, "........."));
}

TEST(NewGameTest, RefusesSettingsOutsideTheGameAndKeepsTheOldGame) {
    struct Case {
        const char* name;
        TGameMode mode;
        int32_t players, colors, size;
    };
    // Each row breaks one setting and leaves the others valid, so a refusal can come only from
    // that one. Most sit just past a limit: 0 and 5 players, 0 and 9 colours, boards of 2 and 22.
    const Case cases[] = {
        {"no players", gmLocal, 0, 4, 6},
        {"five players", gmLocal, 5, 4, 6},
        {"no colours", gmLocal, 2, 0, 6},
        {"nine colours", gmLocal, 2, 9, 6},
        {"board of 2", gmLocal, 2, 4, 2},
        {"board of 22", gmLocal, 2, 4, 22},
        {"negative size", gmLocal, 2, 4, -6},
        {"guest mode", gmGuest, 2, 4, 6},
        {"unknown mode", static_cast<TGameMode>(7), 2, 4, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTintafall engine;
        EventCounts events;
        CountEvents(engine, events);
        // The running game has a board of 4 and six colours, while the rows mostly ask for 6 and
        // four. A value written before the refusal would show in the checks below.
        StartLocalGame(engine, {"....", "....", "....", "12.."}, 2, 6);
        const Board board = ReadBoard(engine);
        EXPECT_FALSE(engine.NewGame(c.mode, c.players, c.colors, c.size, {"x"}));
        EXPECT_TRUE(engine.IsRunning());
        // Only the start of the old game is counted. The settings must therefore be checked before
        // the running game is stopped, or a refused call would cost the players their match.
        EXPECT_EQ(events, (EventCounts{1, 0, 0, 0}));
        EXPECT_EQ(engine.FSize, 4);
        EXPECT_EQ(engine.FColors, 6);
        EXPECT_EQ(engine.FPlayerCount, 2);
        EXPECT_EQ(engine.FGameMode, gmLocal);
        EXPECT_EQ(ReadBoard(engine), board);
    }
}

// What one state machine operation does from each state.
TEST(StateMachineTest, TransitionsAndNoOps) {
    using Op = std::function<void(TTintafall&)>;
    const Op start = [](TTintafall& e) { e.Start(); };
    const Op pause = [](TTintafall& e) { e.Pause(); };
    const Op resume = [](TTintafall& e) { e.Resume(); };
    const Op stop = [](TTintafall& e) { e.Stop(); };
    // A row names the operations that lead to a state, the one under test, and what has to hold
    // after it. An empty EventCounts means that the operation is silent, which is how the calls
    // without effect are told from real transitions.
    struct Case {
        const char* name;
        std::vector<Op> before; // after NewGame
        Op op;
        TMatchState after;
        EventCounts fired; // by op alone
        bool clock;
    };
    // Waiting, running and paused are each crossed with all four operations. Start on a paused
    // match does nothing: only Resume leaves the pause, with its own signal. Stop on a waiting
    // match leaves it waiting, so it can still be started.
    const Case cases[] = {
        {"start waiting", {}, start, TMatchState::Running, {1, 0, 0, 0}, true},
        {"pause waiting", {}, pause, TMatchState::Waiting, {}, false},
        {"resume waiting", {}, resume, TMatchState::Waiting, {}, false},
        {"stop waiting", {}, stop, TMatchState::Waiting, {}, false},
        {"start running", {start}, start, TMatchState::Running, {}, true},
        {"pause running", {start}, pause, TMatchState::Paused, {0, 0, 1, 0}, false},
        {"resume running", {start}, resume, TMatchState::Running, {}, true},
        {"stop running", {start}, stop, TMatchState::Over, {0, 1, 0, 0}, false},
        {"start paused", {start, pause}, start, TMatchState::Paused, {}, false},
        {"pause paused", {start, pause}, pause, TMatchState::Paused, {}, false},
        {"resume paused", {start, pause}, resume, TMatchState::Running, {0, 0, 0, 1}, true},
        {"stop paused", {start, pause}, stop, TMatchState::Over, {0, 1, 0, 0}, false},
        // Only a new game starts again once one has ended.
        {"start after stop", {start, stop}, start, TMatchState::Over, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTintafall engine;
        ASSERT_TRUE(engine.NewGame(gmLocal, 2, 4, 6, {"a", "b"}));
        for (const Op& op : c.before)
            op(engine);
        // Seat 1 is not on turn and would normally have 0, so the 5 shows whether an operation
        // resets the times.
        engine.Player(1)->Time = 5;
        const Board board = ReadBoard(engine);
        const uint8_t block[3] = {engine.FBlock[0], engine.FBlock[1], engine.FBlock[2]};
        EventCounts events;
        // Connected after the preparing operations, so their signals are not counted. For a paused
        // match that is stopped the result is {0, 1, 0, 0}, without the earlier start and pause.
        CountEvents(engine, events);
        c.op(engine);
        EXPECT_EQ(engine.State(), c.after);
        EXPECT_EQ(events, c.fired);
        EXPECT_EQ(engine.ClockActive(), c.clock);
        // State changes touch nothing of the game itself.
        EXPECT_EQ(ReadBoard(engine), board);
        EXPECT_TRUE(std::equal(block, block + 3, engine.FBlock));
        EXPECT_EQ(engine.Player(1)->Time, 5);
        EXPECT_EQ(engine.FCurrentPlayer, 0);
        EXPECT_EQ(engine.ConnectionCount(), 0);
    }
}

TEST(ClockTest, CountsTheTimeOfThePlayerOnTurn) {
    TTintafall engine;
    ASSERT_TRUE(engine.NewGame(gmLocal, 2, 4, 6, {}));
    engine.Start();
    ASSERT_TRUE(engine.ClockActive());
    // Tick stands for one second and is called by hand, so the test does not have to wait. The
    // second goes to the player on turn: two ticks give {2, 0}, and one more after the turn has
    // passed gives {2, 1}.
    engine.Tick();
    engine.Tick();
    EXPECT_EQ(engine.Player(0)->Time, 2);
    EXPECT_EQ(engine.Player(1)->Time, 0);
    engine.Drop(); // no match on an empty board: the turn passes
    ASSERT_EQ(engine.FCurrentPlayer, 1);
    engine.Tick();
    EXPECT_EQ(engine.Player(0)->Time, 2);
    EXPECT_EQ(engine.Player(1)->Time, 1);
}

TEST(ClockTest, RunsOnlyWhileTheGameRuns) {
    TTintafall engine;
    ASSERT_TRUE(engine.NewGame(gmLocal, 1, 4, 6, {}));
    // The steps run in this order on one engine, and each builds on the state the last one left.
    // The final NewGame comes while the clock runs and has to stop it.
    const std::pair<std::function<void()>, bool> steps[] = {
        {[&] { engine.Start(); }, true},  {[&] { engine.Pause(); }, false},
        {[&] { engine.Resume(); }, true}, {[&] { engine.Stop(); }, false},
        // A game that ended starts no more; a new one does.
        {[&] { engine.Start(); }, false}, {[&] { engine.NewGame(gmLocal, 1, 4, 6, {}); }, false},
        {[&] { engine.Start(); }, true},  {[&] { engine.NewGame(gmLocal, 1, 4, 6, {}); }, false},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].first();
        EXPECT_EQ(engine.ClockActive(), steps[i].second) << "step " << i;
    }
}

TEST(ClockTest, TheTimerDrivesTheClock) {
    TTintafall engine;
    ASSERT_TRUE(engine.NewGame(gmLocal, 1, 4, 6, {}));
    engine.Start();
    // Firing the timer's signal by hand runs the same handler a real second would.
    ASSERT_TRUE(QMetaObject::invokeMethod(engine.ClockTimer(), "timeout", Qt::DirectConnection));
    EXPECT_EQ(engine.Player(0)->Time, 1);
}

TEST(ReadinessTest, LocalGameIgnoresReady) {
    TTintafall engine;
    EventCounts events;
    CountEvents(engine, events);
    ASSERT_TRUE(engine.NewGame(gmLocal, 1, 4, 6, {}));
    // Being ready matters only when hosting. In a local game the call leaves even the player's
    // flag alone and starts nothing.
    engine.SetReady();
    EXPECT_FALSE(engine.Player(0)->Ready);
    EXPECT_TRUE(engine.IsStopped());
    EXPECT_EQ(events, EventCounts{});
}

TEST(ReadinessTest, HostStartsWhenEveryPlayerIsReady) {
    struct Case {
        int32_t players;
        bool starts;
    };
    // With one seat the host is everyone, so the call starts the match at once. With two, the
    // second seat has no ready player and the match has to go on waiting.
    for (const Case c : {Case{1, true}, Case{2, false}}) {
        SCOPED_TRACE(c.players);
        TTintafall engine;
        // Set before NewGame, which opens the listener in host mode. Port 0 takes a free port, and
        // the loopback address keeps the listener on this machine.
        engine.SetListenAddress("127.0.0.1");
        engine.SetPort(0);
        EventCounts events;
        CountEvents(engine, events);
        ASSERT_TRUE(engine.NewGame(gmHost, c.players, 4, 6, {"host"}));
        engine.SetReady();
        EXPECT_TRUE(engine.Player(0)->Ready);
        EXPECT_EQ(engine.State(), c.starts ? TMatchState::Running : TMatchState::Waiting);
        EXPECT_EQ(events.start, c.starts ? 1 : 0);
        EXPECT_EQ(engine.ClockActive(), c.starts);
        if (c.starts) {
            engine.Tick();
            EXPECT_EQ(engine.Player(0)->Time, 1);
        }
    }
}

TEST(MoveTest, MovesStayOnTheBoardAndActOnlyWhileRunning) {
    struct Case {
        const char* name;
        int32_t column;
        bool running;
        void (TTintafall::*move)();
        int32_t expectedColumn;
    };
    // The board has columns 0 to 5. At either edge a move leaves the block where it is instead of
    // wrapping round to the other side.
    const Case cases[] = {
        {"left", 3, true, &TTintafall::MoveLeft, 2},
        {"left at the edge", 0, true, &TTintafall::MoveLeft, 0},
        {"right", 3, true, &TTintafall::MoveRight, 4},
        {"right at the edge", 5, true, &TTintafall::MoveRight, 5},
        {"left stopped", 3, false, &TTintafall::MoveLeft, 3},
        {"right stopped", 3, false, &TTintafall::MoveRight, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTintafall engine;
        ASSERT_TRUE(engine.NewGame(gmLocal, 1, 4, 6, {}));
        if (c.running)
            engine.Start();
        // The column is written directly, so a row can begin at an edge without depending on the
        // moves it tests. In the stopped rows moves could not bring it there at all.
        engine.FColumn = c.column;
        (engine.*c.move)();
        EXPECT_EQ(engine.FColumn, c.expectedColumn);
    }
}

TEST(MoveTest, RotationsCycleTheColours) {
    struct Case {
        const char* name;
        std::vector<void (TTintafall::*)()> moves;
        std::array<uint8_t, 3> expected; // bottom, middle, top from {1, 2, 3}
    };
    const auto up = &TTintafall::RotateUp;
    const auto down = &TTintafall::RotateDown;
    // RotateUp lifts each colour by one place and brings the top one to the bottom: {1, 2, 3}
    // becomes {3, 1, 2}. Twice up therefore equals once down, and three turns either way give the
    // block back.
    const Case cases[] = {
        {"up", {up}, {3, 1, 2}},
        {"down", {down}, {2, 3, 1}},
        {"up twice", {up, up}, {2, 3, 1}},
        {"three up", {up, up, up}, {1, 2, 3}},
        {"three down", {down, down, down}, {1, 2, 3}},
        {"up then down", {up, down}, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTintafall engine;
        ASSERT_TRUE(engine.NewGame(gmLocal, 1, 4, 6, {}));
        // Stopped has to come first, because the same engine is started in the second pass and
        // only a new game would make it wait again. The block is rewritten in both passes, so the
        // second does not build on the first.
        for (bool running : {false, true}) {
            if (running)
                engine.Start();
            engine.FBlock[0] = 1;
            engine.FBlock[1] = 2;
            engine.FBlock[2] = 3;
            for (auto move : c.moves)
                (engine.*move)();
            const std::array<uint8_t, 3> block = {engine.FBlock[0], engine.FBlock[1],
                                                  engine.FBlock[2]};
            EXPECT_EQ(block, running ? c.expected : (std::array<uint8_t, 3>{1, 2, 3}))
                << (running ? "running" : "stopped");
        }
    }
}

// Whether a local game sends anything can only be seen through the socket layer; here the
// observable part: it holds no connection and listens nowhere, whatever is played.
TEST(LocalGameTest, OpensNoSocket) {
    TTintafall engine;
    ASSERT_TRUE(engine.NewGame(gmLocal, 2, 4, 6, {}));
    engine.Start();
    engine.MoveRight();
    engine.RotateUp();
    engine.Drop();
    engine.Tick();
    // Included because this call matters to a hosted match; in a local one it must not open
    // anything either.
    engine.SetReady();
    engine.Pause();
    engine.Resume();
    engine.Stop();
    EXPECT_EQ(engine.ConnectionCount(), 0);
    EXPECT_EQ(engine.ListeningPort(), 0);
}

} // namespace
