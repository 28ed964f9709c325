// The solo challenge, the hint and undo through the real window: keys and shortcuts as real
// key events, the best scores in the program folder's file, the frame drawn by the test.
#include "BestScores.h"
#include "ComputerPlayer.h"
#include "PaintBox.h"
#include "ProgramDirectory.h"
#include "WindowFixture.h"

#include <QFile>

namespace {

// Gives the tests a shown window, keys sent to it, frames drawn on demand and a best scores file
// that starts out absent.
class Aids : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The file outlives the process, so one left by a run that was cut short would upset the
        // exact table sizes checked below.
        QFile::remove(BestScoresFile());
        ShowActive();
    }
    void TearDown() override { QFile::remove(BestScoresFile()); }

    // The click goes to the window handle and not to a widget, so Qt matches shortcuts such as
    // Ctrl+Z before the focused widget gets the key.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key), modifiers);
    }
    // Frames until the latest drop has been shown and the next move may come.
    void ShowDrop() {
        // The bound of 500 frames ends the loop even if the state never changes.
        for (int frame = 0; frame < 500 && frm.Game().State() == TMatchState::Dissolving;
             ++frame) {
            frm.RenderFrame();
        }
        // Brings the menu items up to date by hand; a disabled item's shortcut does not fire, so
        // the next key could otherwise be lost.
        frm.UpdateCommands();
    }
    // The block to column with the arrow keys, then dropped with Space.
    void DropWithKeys(int32_t column) {
        TTintafall& game = frm.Game();
        // FSize presses are enough for any distance, since column 0 to column 5 of 6 takes five.
        // If the arrow keys do nothing, the loop still ends and the assertion after it fails.
        for (int step = 0; step < game.FSize && game.FColumn != column; ++step) {
            Key(column > game.FColumn ? Qt::Key_Right : Qt::Key_Left);
        }
        ASSERT_EQ(game.FColumn, column);
        Key(Qt::Key_Space);
        ShowDrop();
    }
    // The comparison is strict, so a tie goes to the leftmost column. The same board thus gives
    // the same column each time, which the replayed challenge needs to reach the same score.
    int32_t RoomiestColumn() {
        const TTintafall& game = frm.Game();
        int32_t best = 0;
        for (int32_t column = 1; column < game.FSize; ++column) {
            if (game.Room(column) > game.Room(best)) {
                best = column;
            }
        }
        return best;
    }
    void WriteScores(const std::vector<TBestScore>& records) {
        // No separate save call follows Enter: when this returns, the records must be in the file
        // for the window to find.
        TBestScores scores(BestScoresFile());
        for (const TBestScore& record : records) {
            scores.Enter(record);
        }
    }
};

TBestScore Record(int32_t size, int32_t colors, int32_t score, const char* name) {
    TBestScore record;
    record.Size = size;
    record.Colors = colors;
    record.Score = score;
    record.Drops = 100;
    // A day back, so a record written beforehand is older than any result the test plays itself.
    record.Finished = QDateTime::currentDateTimeUtc().addDays(-1);
    record.Name = name;
    return record;
}

// Matches a whole entry and not a part of one, so the expected text must be the complete line.
bool HasLine(const QStringList& lines, const QString& line) {
    return lines.contains(line);
}

// The challenge is played twice with seed 9. The first result must come second, below the 1000000
// on the same size and colors, while the record for size 6 and 4 colors stays in a table of its
// own. The second result equals the first and must come third.
TEST_F(Aids, ASoloChallengeEndsAfterItsDropsAndEntersTheBestScores) {
    // Someone did far better on this board before; someone did far better on another board.
    WriteScores({Record(21, 8, 1000000, "Top"), Record(6, 4, 2000000, "Elsewhere")});
    TTintafall& game = frm.Game();
    game.SetRandomSeed(9);
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 8, 21, {"Ann"}));
    game.Start();
    frm.RenderFrame();
    for (int32_t drop = 0; drop < TTintafall::kSoloDrops; ++drop) {
        ASSERT_TRUE(game.IsRunning()) << drop;
        // The count is taken before the drop, so it is kSoloDrops in the first round and 1 in the
        // last.
        ASSERT_EQ(game.DropsLeft(), TTintafall::kSoloDrops - drop);
        DropWithKeys(RoomiestColumn());
    }
    ASSERT_TRUE(game.GameOver());
    EXPECT_EQ(game.End(), TMatchEnd::DropsUsed);
    frm.RenderFrame();

    // A new object reads the file afresh, so this checks what was written and not what the window
    // holds in memory.
    TBestScores scores(BestScoresFile());
    ASSERT_TRUE(scores.Load());
    const std::vector<TBestScore> table = scores.Table(21, 8);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].Name, "Top");
    EXPECT_EQ(table[1].Name, "Ann");
    EXPECT_EQ(table[1].Score, game.Player(0)->Score);
    EXPECT_EQ(table[1].Drops, TTintafall::kSoloDrops);
    EXPECT_EQ(scores.Table(6, 4).size(), 1u);

    const QStringList lines = frm.GameOverText();
    EXPECT_TRUE(HasLine(lines, QStringLiteral("Best scores on 21x21, 8 colors:"))) << lines.join("|").toStdString();
    EXPECT_TRUE(HasLine(lines, QStringLiteral("1. Top  1000000")));
    EXPECT_TRUE(HasLine(lines, QStringLiteral("2. Ann  %1").arg(game.Player(0)->Score)));
    EXPECT_TRUE(HasLine(lines, QStringLiteral("You placed 2nd.")));
    EXPECT_FALSE(lines.join(' ').contains(QStringLiteral("has won")));
    // A screen reader hears the place too.
    EXPECT_TRUE(frm.PaintBox->Announcement().endsWith(QStringLiteral(" You placed 2nd.")))
        << frm.PaintBox->Announcement().toStdString();
    // The result is entered once, however often the frame is drawn.
    frm.RenderFrame();
    TBestScores again(BestScoresFile());
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.Table(21, 8).size(), 2u);

    // The same challenge again scores the same and comes after the earlier equal score.
    const int32_t first = game.Player(0)->Score;
    // The first game has used up random numbers, so the seed is set again before NewGame to get
    // the same blocks.
    game.SetRandomSeed(9);
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 8, 21, {"Ann"}));
    game.Start();
    EXPECT_TRUE(frm.GameOverText().isEmpty());
    for (int32_t drop = 0; drop < TTintafall::kSoloDrops; ++drop) {
        DropWithKeys(RoomiestColumn());
    }
    ASSERT_TRUE(game.GameOver());
    ASSERT_EQ(game.Player(0)->Score, first);
    const QStringList second = frm.GameOverText();
    EXPECT_TRUE(HasLine(second, QStringLiteral("3. Ann  %1").arg(first)));
    EXPECT_TRUE(HasLine(second, QStringLiteral("You placed 3rd.")))
        << second.join("|").toStdString();
    TBestScores third(BestScoresFile());
    ASSERT_TRUE(third.Load());
    EXPECT_EQ(third.Table(21, 8).size(), 3u);
}

TEST_F(Aids, TheHintKeyOutlinesTheHardPlayersDropUntilTheNextDrop) {
    TTintafall& game = frm.Game();
    game.SetRandomSeed(4);
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 4, 6, {"Ann"}));
    game.Start();
    // Five drops, in columns 0 to 4, give the hint a board that is no longer empty.
    for (int drop = 0; drop < 5; ++drop) {
        DropWithKeys(drop % game.FSize);
    }
    ASSERT_TRUE(game.IsRunning());
    game.SetOwnClock(false); // the frames below differ by the hint alone
    frm.UpdateCommands();
    ASSERT_TRUE(frm.Menu_Game_Hint->isEnabled());
    EXPECT_EQ(frm.HintColumn(), -1);
    // The last drop's points have risen and gone: the frame stands still.
    QImage withoutHint;
    // Draws until two frames in a row are equal. withoutHint starts as a null image, so the first
    // comparison finds a difference, and copy() gives it pixels that the next RenderFrame cannot
    // change.
    for (int frame = 0; frame < 500 && frm.Frame() != withoutHint; ++frame) {
        withoutHint = frm.Frame().copy();
        frm.RenderFrame();
    }
    ASSERT_EQ(frm.Frame(), withoutHint);
    // Worked out before the key is pressed, from the position the window will use.
    const TComputerMove expected = HintFor(game);
    Key(Qt::Key_H);
    ASSERT_EQ(frm.HintColumn(), expected.Column);
    // Turns a copy of the block as often as the hint says, which gives the order HintBlock must
    // have: with Turns at 2 it is turned up twice, with 0 it stays as it is. The game's own block
    // is left alone.
    TGameRules turned;
    std::copy(game.FBlock, game.FBlock + 3, turned.FBlock);
    for (int turn = 0; turn < expected.Turns; ++turn) {
        turned.TurnUp();
    }
    EXPECT_TRUE(std::equal(turned.FBlock, turned.FBlock + 3, frm.HintBlock().begin()));
    EXPECT_EQ(game.AidsUsed(), TTintafall::aidHint);
    // The outline is drawn in the hinted column and nowhere else.
    frm.RenderFrame();
    const QImage withHint = frm.Frame().copy();
    ASSERT_EQ(withHint.size(), withoutHint.size());
    int changed = 0;
    for (int y = 0; y < withHint.height(); ++y) {
        for (int x = 0; x < withHint.width(); ++x) {
            if (withHint.pixel(x, y) != withoutHint.pixel(x, y)) {
                ++changed;
                // The test counts on columns 30 pixels wide that start at x 120: a hint in column
                // 2 may change x from 180 to 209 only.
                ASSERT_GE(x, 120 + 30 * expected.Column) << x << "," << y;
                ASSERT_LT(x, 120 + 30 * (expected.Column + 1)) << x << "," << y;
            }
        }
    }
    // A hint that drew nothing would pass the loop above, so some pixel must differ.
    EXPECT_GT(changed, 0);
    // Turning the block keeps the hint where it is.
    Key(Qt::Key_Up);
    EXPECT_EQ(frm.HintColumn(), expected.Column);
    Key(Qt::Key_Down);
    DropWithKeys(expected.Column);
    EXPECT_EQ(frm.HintColumn(), -1);

    // The game's result says the hint was used.
    while (game.IsRunning()) {
        // The game may end by its drops or by a full board; what follows needs only that it is
        // over.
        DropWithKeys(RoomiestColumn());
    }
    ASSERT_TRUE(game.GameOver());
    const QStringList lines = frm.GameOverText();
    EXPECT_TRUE(HasLine(lines, QStringLiteral("Played with hints: not entered in the best scores.")))
        << lines.join("|").toStdString();
    TBestScores scores(BestScoresFile());
    // The result of Load is not asserted, because with nothing entered there may be no file at
    // all.
    scores.Load();
    EXPECT_TRUE(scores.Table(6, 4).empty());
}

// What is read just before Ann's drop must be back after a single Ctrl+Z, although the computer's
// drop came later. Only AidsUsed keeps a trace of it.
TEST_F(Aids, CtrlZTakesBackTheTurnAndTheComputersTurnAfterIt) {
    TTintafall& game = frm.Game();
    game.SetRandomSeed(6);
    ASSERT_TRUE(game.NewGame(gmLocal, 2, 4, 8, {"Ann", "Cpu"}));
    ASSERT_TRUE(game.SetComputerSeat(1, true, 2));
    game.Start();
    frm.UpdateCommands();
    EXPECT_FALSE(frm.Menu_Game_Undo->isEnabled()); // nothing to take back yet
    // Moves and turns the block first, so undo has to restore it as it was at the drop and not as
    // the turn began.
    Key(Qt::Key_Right);
    Key(Qt::Key_Up);
    game.Tick();
    const int32_t column = game.FColumn;
    const std::array<uint8_t, 3> block = {game.FBlock[0], game.FBlock[1], game.FBlock[2]};
    const int32_t digest = game.BoardDigest();
    const int32_t time = game.Player(0)->Time;
    Key(Qt::Key_Space);
    ShowDrop();
    // The computer plays its turn, as the window's computer seats do.
    if (game.FCurrentPlayer == 1) {
        PlayMoveAtOnce(game, HintFor(game));
        ShowDrop();
    }
    game.Tick();
    ASSERT_EQ(game.FCurrentPlayer, 0);
    // If the drops had left the board as it was, the equal digest after the undo would prove
    // nothing.
    ASSERT_NE(game.BoardDigest(), digest);
    frm.UpdateCommands();
    ASSERT_TRUE(frm.Menu_Game_Undo->isEnabled());
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(game.BoardDigest(), digest);
    EXPECT_EQ(game.FColumn, column);
    EXPECT_TRUE(std::equal(block.begin(), block.end(), game.FBlock));
    EXPECT_EQ(game.Player(0)->Time, time);
    EXPECT_EQ(game.Player(1)->Score, 0);
    EXPECT_EQ(game.FCurrentPlayer, 0);
    EXPECT_EQ(game.DropsMade(), 0);
    EXPECT_EQ(game.AidsUsed(), TTintafall::aidUndo);
    frm.UpdateCommands();
    EXPECT_FALSE(frm.Menu_Game_Undo->isEnabled());
}

TEST_F(Aids, NeitherAidIsOfferedOnlineOrBetweenTwoPeople) {
    struct TCase {
        TGameMode Mode;
        int32_t Players;
        bool SecondIsComputer;
    };
    // The rows are a hosted game with a computer seat, a hosted game with one player, and a local
    // game of two people.
    const TCase cases[] = {{gmHost, 2, true}, {gmHost, 1, false}, {gmLocal, 2, false}};
    for (const TCase& c : cases) {
        // The distance from the start of the array is the row's index, 0 to 2, which a failure
        // then shows.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        TTintafall& game = frm.Game();
        game.SetListenAddress("127.0.0.1");
        // Port 0 asks the system for a free port, so test runs side by side do not collide.
        game.SetPort(0);
        ASSERT_TRUE(game.NewGame(c.Mode, c.Players, 4, 6, {"Ann", "Bob"}));
        if (c.SecondIsComputer) {
            game.SetComputerSeat(1, true, 2);
        }
        game.Start();
        ASSERT_TRUE(game.IsRunning());
        // With a drop made, undo is refused for the kind of game and not for want of a move to
        // take back.
        Key(Qt::Key_Space);
        ShowDrop();
        // Drops for the other seat until the first player is on turn, so the aids are not refused
        // merely because it is someone else's turn.
        while (game.FCurrentPlayer != 0 && game.IsRunning()) {
            game.Drop();
            ShowDrop();
        }
        frm.UpdateCommands();
        EXPECT_FALSE(frm.Menu_Game_Hint->isEnabled());
        EXPECT_FALSE(frm.Menu_Game_Undo->isEnabled());
        const int32_t digest = game.BoardDigest();
        // The keys are sent as well, since a disabled item must also leave its shortcut without
        // effect; the three checks below would show a hint or an undo.
        Key(Qt::Key_H);
        Key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(frm.HintColumn(), -1);
        EXPECT_EQ(game.BoardDigest(), digest);
        EXPECT_EQ(game.AidsUsed(), 0);
        game.Stop();
    }
}

// A Qt shortcut takes its key before the focused widget sees it, so the hint has to give up H
// while a control uses it, or the block could not be dropped.
TEST_F(Aids, AControlSetToHKeepsItsKey) {
    TTintafall& game = frm.Game();
    game.SetRandomSeed(4);
    ASSERT_TRUE(game.NewGame(gmLocal, 1, 4, 6, {"Ann"}));
    game.Start();
    options.ControlDrop = 'H';
    frm.UpdateCommands();
    EXPECT_TRUE(frm.Menu_Game_Hint->shortcut().isEmpty());
    Key(Qt::Key_H);
    EXPECT_EQ(game.DropsMade(), 1); // H dropped the block
    ShowDrop();
    EXPECT_EQ(frm.HintColumn(), -1);
    frm.Menu_Game_Hint->trigger(); // the menu still gives a hint
    EXPECT_GE(frm.HintColumn(), 0);
    // Frees H again, and the refresh after it must give the hint its shortcut back.
    options.ControlDrop = ' ';
    frm.UpdateCommands();
    EXPECT_EQ(frm.Menu_Game_Hint->shortcut(), QKeySequence(Qt::Key_H));
}

} // namespace
