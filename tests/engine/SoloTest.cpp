// The solo challenge's fixed number of drops, the match's snapshots and the aids of a local
// game (undo, the hint's mark) on the engine alone.
#include "EngineTestSupport.h"

#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <tuple>

namespace {

// Everything a player could see or a later drop could depend on, in one comparable value.
struct TFullState {
    // One inner vector for each column, with one packed byte per cell as StateOf builds it. The
    // sizes take part in the comparison too, so a board that changed its shape compares unequal.
    std::vector<std::vector<uint8_t>> Cells;
    std::vector<std::tuple<std::string, int32_t, int32_t, bool, bool, uint8_t>> Players;
    int32_t Current = 0;
    int32_t Column = 0;
    std::array<uint8_t, 3> Block{};
    int32_t DropsMade = 0;
    int32_t DropCount = 0;
    int32_t DropDigest = 0;
    int32_t TurnSecondsUsed = 0;
    TMatchState State = TMatchState::Waiting;
    TMatchEnd End = TMatchEnd::None;
    // The defaulted comparison covers every member, so a new field joins it by itself. StateOf
    // must fill that field as well, or both sides hold the default and a difference goes unseen.
    bool operator==(const TFullState&) const = default;
};

// Reads the game without changing it, so a snapshot can be taken between two steps of a test. Undo
// counts and aids used are left out on purpose of the comparison: an undo changes them while the
// rest goes back.
TFullState StateOf(const TTintafall& game) {
    TFullState state;
    for (const auto& column : game.FGrid) {
        std::vector<uint8_t> colors;
        for (const TBlockCell& cell : column) {
            // Colour and matched mark share one byte: a matched cell of colour 3 becomes 0x83, an
            // unmatched one stays 0x03. The Visited mark is not recorded, so a difference there
            // alone does not make two states unequal.
            colors.push_back(static_cast<uint8_t>(cell.Color | (cell.Matched ? 0x80 : 0)));
        }
        state.Cells.push_back(colors);
    }
    for (int32_t i = 0; i < game.FPlayerCount; ++i) {
        const TPlayerRec* p = game.Player(i);
        state.Players.emplace_back(p->Name, p->Time, p->Score, p->Ready, p->Computer, p->Strength);
    }
    state.Current = game.FCurrentPlayer;
    state.Column = game.FColumn;
    state.Block = {game.FBlock[0], game.FBlock[1], game.FBlock[2]};
    state.DropsMade = game.DropsMade();
    state.DropCount = game.DropCount();
    state.DropDigest = game.DropDigest();
    state.TurnSecondsUsed = game.TurnSecondsUsed();
    state.State = game.State();
    state.End = game.End();
    return state;
}

// The column with the most room, so that a long game never fills its board.
int32_t RoomiestColumn(const TTintafall& game) {
    // Starts from column 0 and replaces it only for strictly more room, so among equal columns the
    // leftmost wins. With the same board the choice is the same again, which keeps the seeded
    // games repeatable.
    int32_t best = 0;
    for (int32_t column = 1; column < game.FSize; ++column) {
        if (game.Room(column) > game.Room(best)) {
            best = column;
        }
    }
    return best;
}

// Goes one column at a time through the public moves instead of writing FColumn, so the engine's
// own rules for moving apply.
void MoveTo(TTintafall& game, int32_t column) {
    while (game.FColumn != column) {
        const int32_t was = game.FColumn;
        if (column > was) {
            game.MoveRight();
        } else {
            game.MoveLeft();
        }
        // A move that changes nothing means the engine refuses it, as it does when the game is not
        // running. Without this return the loop would never end.
        if (game.FColumn == was) {
            return;
        }
    }
}

// The drop is made even if MoveTo gave up on the way, in whatever column the block then stands.
void DropAt(TTintafall& game, int32_t column) {
    MoveTo(game, column);
    game.Drop();
}

TEST(SoloChallenge, OnlyALocalGameOfOnePlayerHasADropLimit) {
    struct TCase {
        TGameMode Mode;
        int32_t Players;
        int32_t Limit;
    };
    const TCase cases[] = {{gmLocal, 1, TTintafall::kSoloDrops},
                           {gmLocal, 2, TMatch::kNoDropLimit},
                           {gmLocal, 4, TMatch::kNoDropLimit},
                           {gmHost, 1, TMatch::kNoDropLimit}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        TTintafall game;
        // The row with gmHost listens for guests. The loopback address keeps that on this machine,
        // and port 0 lets the system choose a free port, so test runs side by side do not collide.
        game.SetListenAddress("127.0.0.1");
        game.SetPort(0);
        ASSERT_TRUE(game.NewGame(c.Mode, c.Players, 4, 6, {"A", "B", "C", "D"}));
        EXPECT_EQ(game.DropLimit(), c.Limit);
        EXPECT_EQ(game.SoloChallenge(), c.Limit != TMatch::kNoDropLimit);
        // Without a limit DropsLeft gives -1, which a caller can tell apart from the 0 of a used
        // up challenge.
        EXPECT_EQ(game.DropsLeft(), c.Limit == TMatch::kNoDropLimit ? -1 : c.Limit);
    }
}

TEST(SoloChallenge, EndsRightAfterItsLastDrop) {
    TTintafall game;
    game.SetRandomSeed(11);
    // 100 blocks are 300 cells: this board cannot fill before they are dropped.
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 8, 21, {"Solo"}));
    game.Start();
    // The spy is connected after Start and sees the whole game, so its count has to stay 0 until
    // the last drop and be exactly 1 after it.
    QSignalSpy stops(&game, &TTintafall::gameStopped);
    // The board has 21 times 21, that is 441 cells, against at most 300 dropped. Choosing the
    // roomiest column also keeps a single column from filling up early, so only the drop limit can
    // end this game.
    for (int32_t drop = 1; drop <= TTintafall::kSoloDrops; ++drop) {
        ASSERT_TRUE(game.IsRunning()) << drop;
        // Checked before the drop of this pass is made: in pass 1 the full number is left, in the
        // last pass exactly one.
        ASSERT_EQ(game.DropsLeft(), TTintafall::kSoloDrops - drop + 1);
        DropAt(game, RoomiestColumn(game));
        ASSERT_EQ(game.DropsMade(), drop);
        // The last pass is left out because its drop ends the game; the checks after the loop take
        // over from there.
        if (drop < TTintafall::kSoloDrops) {
            EXPECT_FALSE(game.GameOver()) << drop;
            EXPECT_EQ(stops.count(), 0);
        }
    }
    EXPECT_TRUE(game.GameOver());
    EXPECT_TRUE(game.LastDrop().GameOver);
    EXPECT_EQ(game.End(), TMatchEnd::DropsUsed);
    EXPECT_EQ(game.State(), TMatchState::Over);
    EXPECT_EQ(game.DropsLeft(), 0);
    EXPECT_EQ(stops.count(), 1);
    EXPECT_FALSE(game.ClockActive());
    // Nothing more goes in.
    const int32_t before = game.DropsMade();
    game.Drop();
    EXPECT_EQ(game.DropsMade(), before);
}

TEST(SoloChallenge, AFullBoardEndsItEarlier) {
    TTintafall game;
    game.SetRandomSeed(3);
    // The board has 6 times 6, that is 36 cells, which twelve blocks of three fill if nothing
    // matches. Eight colours make matches rare, so the board is full long before the drop limit.
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 8, 6, {"Solo"}));
    game.Start();
    while (game.IsRunning()) {
        game.Settle();
        DropAt(game, RoomiestColumn(game));
        // Also the way out of the loop if the board never filled: once the drops pass the limit
        // the assertion leaves the test.
        ASSERT_LE(game.DropsMade(), TTintafall::kSoloDrops);
    }
    EXPECT_TRUE(game.GameOver());
    EXPECT_EQ(game.End(), TMatchEnd::BoardFull);
    EXPECT_LT(game.DropsMade(), TTintafall::kSoloDrops);
    EXPECT_TRUE(game.BoardFull());
}

// A local game of Ann against a computer seat: Ann drops, time passes, the computer drops.
class Undo : public ::testing::Test {
  protected:
    TTintafall game;

    void SetUp() override {
        game.SetRandomSeed(21);
        // The order matters: NewGame creates the seats, then seat 1 is given to the computer, and
        // only then does the game start. The seed set before it makes the blocks the same in each
        // run.
        ASSERT_TRUE(game.NewGame(gmLocal, 2, 4, 8, {"Ann", "Cpu"}));
        ASSERT_TRUE(game.SetComputerSeat(1, true, 2));
        game.SetOwnClock(false);
        game.Start();
    }

    // Plays turns until a drop of Ann's scored (so undo has points to take back too).
    void PlayUntilAnnScored() {
        // The 200 turns are only a bound. The loop can end with no score or with the game over, so
        // a test that needs points has to assert both afterwards, as the next one does.
        for (int turn = 0; turn < 200 && game.Player(0)->Score == 0; ++turn) {
            game.Tick();
            DropAt(game, RoomiestColumn(game));
            game.Settle();
            if (!game.IsRunning()) {
                return;
            }
        }
    }
};

TEST_F(Undo, TakesBackThePlayersTurnAndTheComputersAfterItExactly) {
    PlayUntilAnnScored();
    ASSERT_TRUE(game.IsRunning());
    ASSERT_GT(game.Player(0)->Score, 0);
    // Ann on turn, a second into her turn, the block turned and moved.
    while (game.FCurrentPlayer != 0) {
        DropAt(game, RoomiestColumn(game));
        game.Settle();
    }
    // Makes the turn differ from a fresh one in its seconds, its block and possibly its column.
    // Undo has to return to the moment just before the drop, not to the start of the turn.
    game.Tick();
    game.RotateUp();
    MoveTo(game, RoomiestColumn(game));
    const TFullState before = StateOf(game);
    const int32_t digestBefore = game.BoardDigest();
    // Ann's earlier turns are already kept, so the depth is compared with this value and not with
    // 0.
    const int depth = game.UndoDepth();

    // Drop is called directly, since the snapshot was taken with the block already above its
    // column.
    game.Drop();
    game.Settle();
    game.Tick();
    game.Tick();
    // Only a drop of the computer's is added here. Another drop of Ann's would be kept as a step
    // of its own, and one Undo would no longer reach the snapshot.
    if (game.FCurrentPlayer == 1) {
        DropAt(game, RoomiestColumn(game)); // the computer's turn
        game.Settle();
    }
    ASSERT_TRUE(game.IsRunning());
    // Guards the comparison below: if the turns had changed nothing, an Undo that did nothing
    // would pass as well.
    ASSERT_NE(StateOf(game), before);
    ASSERT_TRUE(game.CanUndo());
    QSignalSpy undone(&game, &TTintafall::undone);
    ASSERT_TRUE(game.Undo());
    EXPECT_EQ(StateOf(game), before);
    EXPECT_EQ(game.UndoDepth(), depth);
    EXPECT_EQ(undone.count(), 1);
    // The use of undo is remembered outside the state that is taken back, so it survives the very
    // step it records.
    EXPECT_EQ(game.AidsUsed(), TTintafall::aidUndo);
    EXPECT_EQ(game.BoardDigest(), digestBefore);

    // The same drop again brings the same next block: the generator went back too.
    game.Drop();
    // After a drop FBlock holds the next block, so this is what the random generator gave. Undoing
    // and dropping once more has to draw the same three colours.
    const std::array<uint8_t, 3> again = {game.FBlock[0], game.FBlock[1], game.FBlock[2]};
    ASSERT_TRUE(game.Undo());
    game.Drop();
    EXPECT_EQ((std::array<uint8_t, 3>{game.FBlock[0], game.FBlock[1], game.FBlock[2]}), again);
}

TEST_F(Undo, GoesBackTurnByTurnToTheFirstAndNoFurther) {
    std::vector<TFullState> turns;
    for (int drop = 0; drop < 6 && game.IsRunning(); ++drop) {
        game.Tick();
        // The block is moved before the snapshot, because Undo brings back the column in which it
        // was dropped. The move inside DropAt then finds nothing left to do.
        MoveTo(game, RoomiestColumn(game));
        if (game.FCurrentPlayer == 0) {
            turns.push_back(StateOf(game));
        }
        DropAt(game, RoomiestColumn(game));
        game.Settle();
    }
    ASSERT_TRUE(game.IsRunning());
    // Six drops were made, but only those of seat 0 count as steps. The computer's drops belong to
    // the step before them.
    ASSERT_EQ(game.UndoDepth(), static_cast<int>(turns.size()));
    // Newest snapshot first, in the order in which Undo goes back. One call has to cover Ann's
    // drop together with the computer's turn after it.
    while (!turns.empty()) {
        ASSERT_TRUE(game.Undo());
        EXPECT_EQ(StateOf(game), turns.back());
        turns.pop_back();
    }
    EXPECT_FALSE(game.CanUndo());
    EXPECT_FALSE(game.Undo());
}

TEST_F(Undo, WaitsWhilePausedOrShowingAndEndsWithTheGame) {
    game.SetPresented(true);
    DropAt(game, 0);
    ASSERT_EQ(game.UndoDepth(), 1);
    game.Pause();
    EXPECT_FALSE(game.CanUndo());
    game.Resume();
    // No drop was made since the pause, so the kept step has only been held back, not lost. Stop,
    // in contrast, ends undo for good.
    EXPECT_TRUE(game.CanUndo());
    game.Stop();
    EXPECT_FALSE(game.CanUndo());
    EXPECT_FALSE(game.Undo());
}

TEST(Aids, OnlyForALocalGameWithOnePersonAmongComputers) {
    struct TCase {
        TGameMode Mode;
        int32_t Players;
        // One entry for each seat, true for a computer. The loop below indexes it by seat, so a
        // row needs at least as many entries as it has players.
        std::vector<bool> Computers;
        bool Allowed;
    };
    const TCase cases[] = {
        {gmLocal, 1, {false}, true},
        {gmLocal, 2, {false, true}, true},
        {gmLocal, 4, {true, false, true, true}, true},
        {gmLocal, 2, {false, false}, false},
        {gmLocal, 1, {true}, false},
        {gmHost, 2, {false, true}, false},
        {gmHost, 1, {false}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(&c - cases));
        TTintafall game;
        game.SetListenAddress("127.0.0.1");
        game.SetPort(0);
        ASSERT_TRUE(game.NewGame(c.Mode, c.Players, 4, 6, {"A", "B", "C", "D"}));
        for (int32_t seat = 0; seat < c.Players; ++seat) {
            if (c.Computers[static_cast<std::size_t>(seat)]) {
                game.SetComputerSeat(seat, true, 2);
            }
        }
        game.Start();
        ASSERT_TRUE(game.IsRunning());
        EXPECT_EQ(game.AidsAllowed(), c.Allowed);
        // Called in the rows without aids too: there the engine has to ignore it, and the flags
        // stay 0.
        game.NoteHintShown();
        EXPECT_EQ(game.AidsUsed(), c.Allowed ? TTintafall::aidHint : 0);
        // The computers drop until the person has dropped once; only that drop is kept.
        bool personDropped = false;
        for (int drop = 0; drop < 8 && game.IsRunning() && !personDropped; ++drop) {
            // Read before the drop, because the drop may pass the turn on. With seats {true,
            // false, true, true} the first pass gives false, the second true, and the loop stops
            // after two drops.
            personDropped = !game.ComputerOnTurn();
            game.Drop();
        }
        // False only for the row with a single computer, where no person ever comes on turn and
        // the loop runs to its bound.
        EXPECT_EQ(personDropped, c.Players > 1 || !c.Computers[0]);
        EXPECT_EQ(game.UndoDepth(), c.Allowed ? 1 : 0);
        EXPECT_EQ(game.CanUndo(), c.Allowed);
    }
}

TEST(Aids, AGuestOrAWatcherHasNone) {
    TTintafall game;
    game.SetPort(1); // nothing listens there: the join fails, the mode stays a guest's
    game.SetExtensions(true);
    game.JoinGame("Gus", "127.0.0.1");
    // The mode is set by the attempt to join, without a connection. The checks below therefore
    // rest on the mode and not on whether a host answered.
    EXPECT_EQ(game.FGameMode, gmGuest);
    EXPECT_FALSE(game.AidsAllowed());
    EXPECT_FALSE(game.CanUndo());
    EXPECT_EQ(game.DropLimit(), TMatch::kNoDropLimit);
    game.NoteHintShown();
    EXPECT_EQ(game.AidsUsed(), 0);
}

TEST(Aids, ANewGameForgetsThem) {
    TTintafall game;
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 4, 6, {"Solo"}));
    game.Start();
    game.NoteHintShown();
    game.Drop();
    ASSERT_TRUE(game.Undo());
    // The aids are bits in one value. Undo adds its own bit and leaves the hint's, though it takes
    // the game back to before the drop.
    ASSERT_EQ(game.AidsUsed(), TTintafall::aidHint | TTintafall::aidUndo);
    // Leaves a step to undo again after the first was used up. Without this drop the depth of 0
    // below would hold even if NewGame cleared nothing.
    game.Drop();
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 4, 6, {"Solo"}));
    EXPECT_EQ(game.AidsUsed(), 0);
    EXPECT_EQ(game.UndoDepth(), 0);
}

} // namespace
