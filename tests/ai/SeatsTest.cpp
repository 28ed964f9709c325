// Computer seats in local games, driven by their real timer with a short step: they take
// their turns by themselves, wait while the game is paused, stopped or dissolving, and a game
// of computers only ends by itself.
#include "ComputerSeats.h"
#include "NetworkTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// What a move or a drop changes.
struct Snapshot {
    std::vector<uint8_t> Colors;
    int32_t Column = 0;
    uint8_t Block[3] = {0, 0, 0};
    int32_t Current = 0;
    bool operator==(const Snapshot& other) const {
        return Colors == other.Colors && Column == other.Column && Current == other.Current &&
               std::equal(Block, Block + 3, other.Block);
    }
};

Snapshot Take(const TTintafall& engine) {
    Snapshot snapshot;
    for (int32_t c = 0; c < engine.FSize; ++c) {
        for (int32_t r = 0; r < engine.FSize; ++r) {
            snapshot.Colors.push_back(engine.Cell(c, r)->Color);
        }
    }
    snapshot.Column = engine.FColumn;
    std::copy_n(engine.FBlock, 3, snapshot.Block);
    snapshot.Current = engine.FCurrentPlayer;
    return snapshot;
}

void RunEvents(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// The window's frame timer: the effects advance, dissolves end and collapse.
struct Frames {
    explicit Frames(TTintafall& engine) {
        Timer.setInterval(1);
        QObject::connect(&Timer, &QTimer::timeout, [&engine] { engine.Settle(); });
        Timer.start();
    }
    QTimer Timer;
};

TEST(ComputerSeatsTest, ComputerTakesItsTurnAndTheHumansTurnComesBack) {
    TTintafall engine;
    engine.SetRandomSeed(5);
    ASSERT_TRUE(engine.NewGame(gmLocal, 2, 6, 9, {"Person", "Machine"}));
    ASSERT_TRUE(engine.SetComputerSeat(1, true, stHard));
    TComputerSeats seats(engine);
    seats.SetStepInterval(1);
    int decisions = 0;
    seats.OnDecided = [&](int32_t seat, const TComputerMove&) {
        EXPECT_EQ(seat, 1);
        ++decisions;
    };
    Frames frames(engine);
    engine.Start();
    seats.Begin();

    int computerTurns = 0;
    for (int drop = 0; drop < 40 && computerTurns < 5 && engine.IsRunning(); ++drop) {
        // Nothing happens on the person's turn, however long it takes.
        const Snapshot waiting = Take(engine);
        RunEvents(50);
        ASSERT_EQ(Take(engine), waiting);
        ASSERT_EQ(engine.FCurrentPlayer, 0);

        engine.MoveRight();
        engine.Drop();
        ASSERT_TRUE(WaitUntil([&] { return engine.State() != TMatchState::Dissolving; }));
        if (engine.FCurrentPlayer == 0) {
            continue; // the person scored and plays again
        }
        // The computer's turn: it decides, moves and drops by itself until the turn is back.
        const int before = decisions;
        ASSERT_TRUE(WaitUntil([&] {
            return !engine.IsRunning() ||
                   (engine.FCurrentPlayer == 0 && engine.State() != TMatchState::Dissolving);
        }));
        EXPECT_GE(decisions, before + 1);
        ++computerTurns;
    }
    EXPECT_GE(computerTurns, 3);
}

// A computer on turn does nothing while the game is paused, while a dissolve shows or once
// the game stopped; paused or dissolving, it goes on when that is over.
TEST(ComputerSeatsTest, NothingMovesWhilePausedDissolvingOrStopped) {
    enum Hold { Paused, Dissolving, Stopped };
    for (Hold hold : {Paused, Dissolving, Stopped}) {
        SCOPED_TRACE(hold);
        TTintafall engine;
        engine.SetRandomSeed(9);
        ASSERT_TRUE(engine.NewGame(gmLocal, 1, 6, 8, {"Machine"}));
        ASSERT_TRUE(engine.SetComputerSeat(0, true, stNormal));
        TComputerSeats seats(engine);
        seats.SetStepInterval(1);
        engine.Start();
        seats.Begin();
        // Let it play a little first, so that a plan may be under way.
        RunEvents(20);
        engine.Settle();
        if (hold == Paused) {
            engine.Pause();
        } else if (hold == Dissolving) {
            // A drop being shown, as in a window, and nothing ends the showing.
            engine.RestoreState(TMatchState::Dissolving);
        } else {
            engine.Stop();
        }
        const Snapshot held = Take(engine);
        RunEvents(150);
        EXPECT_EQ(Take(engine), held);

        if (hold == Paused) {
            engine.Resume();
        } else if (hold == Dissolving) {
            engine.Settle();
        } else {
            continue;
        }
        const Snapshot released = Take(engine);
        EXPECT_TRUE(WaitUntil([&] { return !(Take(engine) == released); }, 5000));
    }
}

// Games of computers only: a board that fills ends the game; one that would not fill is
// ended by the demonstration's limit.
TEST(ComputerSeatsTest, AllComputerGamesEndByThemselves) {
    struct Case {
        int32_t Size;
        int32_t Colors;
        int64_t DemoSteps;
    };
    for (const Case& c : {Case{6, 6, TComputerSeats::kDemoSteps}, Case{12, 4, 60}}) {
        SCOPED_TRACE(c.Size);
        TTintafall engine;
        engine.SetRandomSeed(21);
        ASSERT_TRUE(engine.NewGame(gmLocal, 3, c.Colors, c.Size, {"a", "b", "c"}));
        for (int32_t seat = 0; seat < 3; ++seat) {
            ASSERT_TRUE(engine.SetComputerSeat(seat, true, static_cast<uint8_t>(seat)));
        }
        int stops = 0;
        QObject::connect(&engine, &TTintafall::gameStopped, [&] { ++stops; });
        TComputerSeats seats(engine);
        seats.SetStepInterval(1);
        seats.SetDemoSteps(c.DemoSteps);
        Frames frames(engine);
        engine.Start();
        seats.Begin();
        ASSERT_TRUE(WaitUntil([&] { return engine.IsStopped(); }, 60000));
        EXPECT_EQ(stops, 1);
        const Snapshot ended = Take(engine);
        RunEvents(30);
        EXPECT_EQ(Take(engine), ended) << "nothing moves after the end";
        EXPECT_FALSE(seats.Active()) << "and the steps rest";
    }
}

// A computer's move is there to be watched: it waits before its first action and rests the
// block over its column before the drop, so that at the usual pace no move passes in less than
// about a second (one that drops where the block already is included).
TEST(ComputerSeatsTest, AComputersMoveTakesLongEnoughToBeFollowed) {
    TTintafall engine;
    engine.SetRandomSeed(33);
    ASSERT_TRUE(engine.NewGame(gmLocal, 2, 5, 8, {"a", "b"}));
    ASSERT_TRUE(engine.SetComputerSeat(0, true, stNormal));
    ASSERT_TRUE(engine.SetComputerSeat(1, true, stHard));
    TComputerSeats seats(engine);
    seats.SetStepInterval(1);
    struct Action {
        TPlanStep Kind;
        int Step;
    };
    std::vector<std::vector<Action>> moves;
    seats.OnDecided = [&](int32_t, const TComputerMove&) { moves.emplace_back(); };
    seats.OnAction = [&](int32_t, TPlanStep kind, int step) {
        ASSERT_FALSE(moves.empty());
        moves.back().push_back({kind, step});
    };
    Frames frames(engine);
    engine.Start();
    seats.Begin();
    ASSERT_TRUE(WaitUntil([&] { return moves.size() > 12 || engine.IsStopped(); }, 30000));
    engine.Stop();
    moves.pop_back(); // the last may be under way

    ASSERT_GE(moves.size(), 12u);
    for (std::size_t index = 0; index < moves.size(); ++index) {
        SCOPED_TRACE(index);
        const std::vector<Action>& move = moves[index];
        ASSERT_FALSE(move.empty());
        ASSERT_EQ(move.back().Kind, TPlanStep::Drop);
        EXPECT_GT(move.front().Step, TComputerSeats::kThinkSteps) << "its first action waits";
        if (move.size() > 1) {
            EXPECT_GE(move.back().Step - move[move.size() - 2].Step, TComputerSeats::kHoldSteps + 1)
                << "the block rests over its column before it drops";
        }
        EXPECT_GE(move.back().Step * TComputerSeats::kStepMs, 900)
            << "at the usual pace, milliseconds from the decision to the drop";
    }
}

TEST(ComputerSeatsTest, SeatsThatCannotBeComputers) {
    TTintafall local;
    ASSERT_TRUE(local.NewGame(gmLocal, 2, 6, 8, {"a", "b"}));
    EXPECT_FALSE(local.SetComputerSeat(2, true));
    EXPECT_FALSE(local.SetComputerSeat(0, true, 3));
    EXPECT_TRUE(local.SetComputerSeat(0, true, 2));
    EXPECT_TRUE(local.Player(0)->Computer);
    EXPECT_EQ(local.Player(0)->Strength, 2);
    EXPECT_TRUE(local.SetComputerSeat(0, false));
    EXPECT_FALSE(local.Player(0)->Computer);

    auto host = MakeHost(3, 8, 6);
    ASSERT_TRUE(host);
    TComputerSeats people(local);
    people.Begin();
    EXPECT_FALSE(people.Active()) << "no computer seat: nothing to step for";

    EXPECT_FALSE(host->SetComputerSeat(0, true)) << "the host's own seat";
    EXPECT_EQ(host->GuestSeats(), 2);
    EXPECT_TRUE(host->SetComputerSeat(2, true));
    EXPECT_TRUE(host->Player(2)->Ready);
    EXPECT_EQ(host->GuestSeats(), 1);
}

} // namespace
