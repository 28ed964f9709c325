// What the window tells a player beyond the board itself: the end of a game with its
// standings and winner, the invitation before the first game, the question before a game is
// replaced, the marks that follow a game (turn pointer, landing preview, full column, chain,
// pause), the How to play page, and the dialogs walked with the keyboard alone.

#include "BoxRecorder.h"
#include "FormHowToPlay.h"
#include "FormJoinGame.h"
#include "FormNewGame.h"
#include "FormOptions.h"
#include "Messages.h"
#include "RenderFixture.h"
#include "TabWalk.h"
#include "Messages.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

namespace {

// Colours that never match a neighbour: across a column they step by one, down a row by two,
// modulo five, so every group holds a single cell.
uint8_t QuietColor(int column, int row) {
    return static_cast<uint8_t>((column + 2 * row) % 5 + 1);
}

// Fills the board but for the top three cells of the last column, and puts the block that
// fills them quietly above that column.
void FillAllButTheLastDrop(TTintafall& game) {
    const int last = game.FSize - 1;
    for (int column = 0; column < game.FSize; ++column) {
        for (int row = 0; row < game.FSize; ++row) {
            const bool open = column == last && row < 3;
            game.Cell(column, row)->Color = open ? 0 : QuietColor(column, row);
        }
    }
    game.FColumn = last;
    game.FBlock[2] = QuietColor(last, 0);
    game.FBlock[1] = QuietColor(last, 1);
    game.FBlock[0] = QuietColor(last, 2);
}

using Guidance = WindowFixture;

TEST_F(Guidance, ALocalGamePlayedToAFullBoardShowsTheStandingsAndTheWinner) {
    struct TCase {
        const char* Name;
        int Scores[3];
        QStringList Expected; // the panel's lines
    };
    const TCase cases[] = {
        {"one winner",
         {300, 500, 100},
         {"Game over", "Bob has won the game!", "1. Bob  500", "2. Ann  300", "3. Cid  100"}},
        {"a tie",
         {400, 100, 400},
         {"Game over", "It is a tie between Ann, Cid!", "1. Ann  400", "1. Cid  400",
          "3. Bob  100"}},
    };
    ShowActive();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        StartLocalGame(frm.Game(), 3, 9);
        TTintafall& game = frm.Game();
        for (int seat = 0; seat < 3; ++seat) {
            game.Player(seat)->Score = c.Scores[seat];
        }
        game.FCurrentPlayer = 1;
        FillAllButTheLastDrop(game);
        frm.FormKeyDown(32, Qt::NoModifier); // the last drop, through the window's keys
        ASSERT_TRUE(game.GameOver());
        EXPECT_TRUE(game.IsStopped());

        frm.RenderFrame();
        TBoardStyle english;
        english.PlayAgainHint = QString();
        EXPECT_EQ(GameOverLines(game, english), c.Expected);
        // The frame: nobody highlighted on the left any more, no next block, and a panel over
        // the board.
        const QImage& frame = frm.Frame();
        const QRgb background = frame.pixel(1, 1);
        for (int seat = 0; seat < 3; ++seat) {
            EXPECT_EQ(frame.pixel(6, 110 + 60 * seat + 20), background) << seat;
        }
        const QImage empty =
            LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png")).copy(0, 0, 30, 30);
        for (int place = 0; place < 3; ++place) {
            EXPECT_EQ(frame.copy(80, 7 + 30 * place, 30, 30), empty) << place;
        }
        EXPECT_EQ(frame.pixel(120 + 10, 7 + 90), background); // panel fill over a full board
        // A new game takes the panel away.
        StartLocalGame(frm.Game(), 3, 9);
        EXPECT_FALSE(game.GameOver());
    }
}

TEST_F(Guidance, TheGameOverTextsComeFromThePackAndTheMessageTable) {
    ShowActive();
    StartLocalGame(frm.Game(), 2, 6);
    TTintafall& game = frm.Game();
    game.Player(0)->Score = 50;
    FillAllButTheLastDrop(game);
    game.Drop();
    ASSERT_TRUE(game.GameOver());
    ResetMessages();
    Messages()[11] = "M4=; a gagné la partie !";
    frm.lblGameOver->setText(QStringLiteral("Partie terminée"));
    frm.lblPlayAgain->setText(QStringLiteral("Pour rejouer : %1 (%2)"));
    frm.RenderFrame();
    const QImage french = frm.Frame();
    ResetMessages();
    frm.lblGameOver->setText(QStringLiteral("Game over"));
    frm.RenderFrame();
    EXPECT_NE(frm.Frame(), french);
}

TEST_F(Guidance, BeforeTheFirstGameThePlayersPanelInvitesAStart) {
    ShowActive();
    frm.RenderFrame();
    const QImage& frame = frm.Frame();
    const QRgb background = frame.pixel(1, 1);
    int inked = 0;
    for (int y = 110; y < frame.height(); ++y) {
        for (int x = 0; x < 117; ++x) {
            inked += frame.pixel(x, y) != background ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 100);
    // The text is the pack's: another one draws other pixels.
    const QImage english = frame.copy(0, 110, 117, frame.height() - 110);
    frm.lblStartHint->setText(QStringLiteral("Pas de partie : %1, ou %2."));
    frm.RenderFrame();
    EXPECT_NE(frm.Frame().copy(0, 110, 117, frame.height() - 110), english);
    // Once a game exists the panel shows players instead.
    const QImage hinted = frm.Frame().copy(0, 110, 117, 60);
    StartLocalGame(frm.Game(), 1, 9);
    frm.RenderFrame();
    EXPECT_NE(frm.Frame().copy(0, 110, 117, 60), hinted);
}

// Runs fill once the dialog is on screen inside its own loop.
void WhenShown(QWidget* dialog, std::function<void()> fill) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, dialog, fill = std::move(fill)] {
        if (!dialog->isVisible()) {
            return;
        }
        poll->stop();
        poll->deleteLater();
        fill();
    });
    poll->start();
}

TEST_F(Guidance, ANewGameDuringAGameAsksFirstAndNoKeepsTheGame) {
    TfrmNewGame dialog(&frm);
    frm.SetNewGameDialog(&dialog);
    ShowActive();
    StartLocalGame(frm.Game(), 2, 9);
    TTintafall& game = frm.Game();
    frm.FormKeyDown(32, Qt::NoModifier); // a drop: the board is no longer empty
    game.Player(0)->Score = 120;
    auto snapshot = [&] {
        std::vector<int> cells;
        for (int column = 0; column < game.FSize; ++column) {
            for (int row = 0; row < game.FSize; ++row) {
                cells.push_back(game.Cell(column, row)->Color);
            }
        }
        cells.push_back(game.Player(0)->Score);
        cells.push_back(game.FCurrentPlayer);
        cells.push_back(game.FSize);
        return cells;
    };
    const std::vector<int> before = snapshot();
    auto answerDialog = [&] {
        WhenShown(&dialog, [&] {
            dialog.cmbGameType->setCurrentIndex(0);
            dialog.cmbGameTypeChange();
            dialog.cmbGridSize->setCurrentIndex(dialog.cmbGridSize->findText("12x12"));
            dialog.cmbGridSizeChange();
            dialog.edtPlayer1->setText(QStringLiteral("Zed"));
            dialog.btnOk->click();
        });
    };

    {
        TBoxRecorder no(kIdNo);
        answerDialog();
        frm.Menu_Game_New->trigger();
        ASSERT_EQ(no.Boxes.size(), 1u);
        EXPECT_EQ(no.Boxes[0].Kind, TBoxKind::Question);
        EXPECT_EQ(no.Boxes[0].Text, MessageText("Q3"));
        EXPECT_EQ(snapshot(), before);
        EXPECT_TRUE(game.IsRunning());
        EXPECT_EQ(game.Player(0)->Name, "Ann");
    }
    {
        TBoxRecorder yes(kIdYes);
        answerDialog();
        frm.Menu_Game_New->trigger();
        ASSERT_EQ(yes.Boxes.size(), 1u);
        EXPECT_EQ(game.FSize, 12);
        EXPECT_EQ(game.Player(0)->Name, "Zed");
        EXPECT_TRUE(game.IsRunning());
    }
    // No game running: no question.
    game.Stop();
    {
        TBoxRecorder none(kIdNo);
        answerDialog();
        frm.Menu_Game_New->trigger();
        EXPECT_TRUE(none.Boxes.empty());
        EXPECT_TRUE(game.IsRunning());
    }
}

TEST_F(Guidance, HowToPlayShowsTheRulesAndTheKeysInUse) {
    TfrmOptions optionsDialog(&frm);
    frm.SetOptionsDialog(&optionsDialog);
    ShowActive();
    optionsDialog.Options.ControlDrop = 'X';
    TfrmHowToPlay* page = frm.HowToPlayDialog();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(frm.Menu_Help_Rules->shortcut(), QKeySequence(Qt::Key_F1));
    QString keys;
    bool closedByEnter = false;
    WhenShown(page, [&] {
        keys = page->lblKeys->text();
        QTest::keyClick(page, Qt::Key_Return);
        closedByEnter = !page->isVisible();
    });
    frm.Menu_Help_Rules->trigger();
    EXPECT_TRUE(closedByEnter);
    EXPECT_FALSE(page->lblGoal->text().isEmpty());
    EXPECT_TRUE(page->lblEnd->text().contains(QStringLiteral("full")));
    EXPECT_TRUE(keys.contains(QStringLiteral("Move left: Left"))) << keys.toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("Drop: X"))) << keys.toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("Hint: H"))) << keys.toStdString();
    EXPECT_TRUE(keys.contains(QStringLiteral("Undo: Ctrl+Z"))) << keys.toStdString();
}

TEST(DialogKeyboard, TabReachesEveryControlAndLeavesEachOne) {
    TfrmNewGame newGame;
    TfrmJoinGame join;
    join.ServerURL = "http://127.0.0.1:9"; // nobody answers: the list stays empty
    TfrmHowToPlay rules;
    TBoxRecorder boxes;
    struct TCase {
        const char* Name;
        QDialog* Dialog;
        std::vector<QWidget*> Controls;
    };
    // Online with four players, so that every name field is enabled.
    newGame.show();
    newGame.cmbGameType->setCurrentIndex(0);
    newGame.cmbGameTypeChange();
    newGame.cmbPlayers->setCurrentIndex(3);
    newGame.cmbPlayersChange();
    newGame.hide();
    const TCase cases[] = {
        {"new game",
         &newGame,
         {newGame.cmbGameType, newGame.cmbPlayers, newGame.cmbGridSize, newGame.cmbColors,
          newGame.edtPlayer1, newGame.edtPlayer2, newGame.edtPlayer3, newGame.edtPlayer4,
          newGame.btnOk}},
        {"join",
         &join,
         {join.stgGames, join.edtName, join.chkSpecifyIP, join.edtInviteCode, join.btnCancel}},
        {"how to play", &rules, {rules.btnClose}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Dialog->show();
        c.Dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(c.Dialog));
        c.Controls.front()->setFocus(Qt::TabFocusReason);
        const std::vector<QWidget*> walk = TabWalk(c.Dialog, 40);
        EXPECT_EQ(QApplication::focusWidget(), walk.front()) << "the walk went round";
        for (QWidget* control : c.Controls) {
            EXPECT_NE(std::find(walk.begin(), walk.end(), control), walk.end())
                << control->objectName().toStdString();
        }
        c.Dialog->hide();
    }
    // The join dialog's typed address joins the walk once it is enabled, before the invite
    // code's field.
    join.show();
    join.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&join));
    join.chkSpecifyIP->setFocus(Qt::TabFocusReason);
    QTest::keyClick(join.chkSpecifyIP, Qt::Key_Space);
    EXPECT_TRUE(join.chkSpecifyIP->isChecked());
    QTest::keyClick(join.chkSpecifyIP, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), join.edtIPaddress);
    QTest::keyClick(join.edtIPaddress, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), join.edtInviteCode);
    QTest::keyClick(join.edtInviteCode, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), join.btnWatch);
    EXPECT_TRUE(join.btnWatch->isEnabled());
    QTest::keyClick(join.btnWatch, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), join.btnOk);
    EXPECT_TRUE(join.btnOk->isEnabled());
}

using Marks = RenderFixture;

TEST_F(Marks, ThePlayerOnTurnCarriesAPointerThatStandsOutOfItsHighlight) {
    StartLocalGame(2, 9);
    const QColor fills[] = {QColor(0xF0, 0xF0, 0xF0), QColor(0x20, 0x20, 0x30),
                            QColor(0xA0, 0xC0, 0xF0)};
    for (const QColor& fill : fills) {
        style.Player = fill;
        style.Background = fill; // the hardest case: the highlight itself cannot be seen
        Render();
        const QRgb pointer = Pixel(11, 110 + 30);
        EXPECT_NE(pointer, Rgb(fill)) << fill.name().toStdString();
        // The other player's row has no pointer.
        EXPECT_EQ(Pixel(11, 170 + 30), Rgb(fill));
    }
}

TEST_F(Marks, TheLandingPreviewShowsTheBlockWhereADropWouldPutIt) {
    StartLocalGame(1, 9);
    game.FColumn = 2;
    for (int row = 5; row < 9; ++row) {
        game.Cell(2, row)->Color = QuietColor(2, row);
    }
    style.LandingPreview = false;
    Render();
    const QImage without = frame;
    style.LandingPreview = true;
    Render();
    // Rows 2, 3 and 4 change (the block lands on row 4), the rest of the column does not.
    for (int row = 0; row < 9; ++row) {
        const bool covered = row >= 2 && row <= 4;
        EXPECT_EQ(CellImage(2, row) != without.copy(120 + 60, 7 + 30 * row, 30, 30), covered)
            << row;
    }
    const std::vector<TLandingCell> cells = LandingCells(game);
    ASSERT_EQ(cells.size(), 3u);
    EXPECT_EQ(cells[0].Row, 4);
    EXPECT_EQ(cells[0].Color, game.FBlock[0]);
    EXPECT_EQ(cells[2].Row, 2);
    EXPECT_EQ(cells[2].Color, game.FBlock[2]);
}

TEST_F(Marks, AFullColumnIsMarkedAndAPauseShowsOverTheBoard) {
    StartLocalGame(1, 9);
    for (int row = 0; row < 9; ++row) {
        game.Cell(0, row)->Color = QuietColor(0, row);
    }
    game.FColumn = 0;
    style.FullColumnMark = true;
    Render();
    EXPECT_TRUE(LandingCells(game).empty());
    EXPECT_NE(CellImage(0, 0), Tile(QuietColor(0, 0)));
    game.FColumn = 1;
    Render();
    EXPECT_EQ(CellImage(0, 0), Tile(QuietColor(0, 0)));

    const QImage running = frame;
    game.Pause();
    Render();
    EXPECT_NE(frame, running);
    // Only over the board: the players' panel and the preview are as they were.
    EXPECT_EQ(frame.copy(0, 0, 116, frame.height()), running.copy(0, 0, 116, frame.height()));
    game.Resume();
    Render();
    EXPECT_EQ(frame, running);
}

TEST_F(Marks, AChainOfTwoOrMoreIsAnnouncedLeftOfThePreview) {
    StartLocalGame(1, 9);
    // Three ones in column 0 with three twos beside them; the block's bottom one makes the
    // first group, and its two then falls beside the twos and makes the second.
    for (int row = 6; row < 9; ++row) {
        game.Cell(0, row)->Color = 1;
        game.Cell(1, row)->Color = 2;
    }
    game.FColumn = 0;
    game.FBlock[0] = 1;
    game.FBlock[1] = 2;
    game.FBlock[2] = 3;
    Render();
    const QImage quiet = frame.copy(0, 40, 78, 32);
    game.Drop();
    ASSERT_EQ(game.ChainLength(), 2);
    ASSERT_EQ(renderer.Animation().ChainRound(), 1);
    Render();
    EXPECT_EQ(frame.copy(0, 40, 78, 32), quiet); // a single group is no chain
    for (int tick = 1; tick < TBoardAnimation::kDissolveFrames; ++tick) {
        Render();
    }
    ASSERT_EQ(renderer.Animation().ChainRound(), 2);
    Render();
    EXPECT_NE(frame.copy(0, 40, 78, 32), quiet);
}

TEST_F(Marks, ScorePopUpsStayInsideTheFrame) {
    StartLocalGame(1, 9);
    TDropResult drop; // 1250 points rising from the top right cell
    drop.Outcome = TGameRules::doMatched;
    drop.Steps.emplace_back();
    drop.Steps[0].Board = game.FGrid;
    drop.Steps[0].Scored.push_back({1250, 8, 0});
    drop.Steps[0].Scores = {1250};
    renderer.Animation().Show(drop);
    for (int tick = 0; tick < 30; ++tick) {
        Render();
    }
    // Risen 29 pixels from row 0 it would start above the frame and end past its right edge;
    // it is drawn whole against the top edge and ending at the right edge.
    const int x = frame.width() - 8 * 5;
    EXPECT_EQ(GlyphMismatches(0, x, 0), 0);     // the plus sign
    EXPECT_EQ(GlyphMismatches(1, x + 8, 0), 0); // 1
    EXPECT_EQ(GlyphMismatches(2, x + 16, 0), 0); // 2
    EXPECT_EQ(GlyphMismatches(5, x + 24, 0), 0); // 5
    EXPECT_EQ(GlyphMismatches(10, x + 32, 0), 0); // 0
}

} // namespace
