// Screen-reader play: the board's accessible interface and the announcements, after a game
// scripted move by move on a real main window.

#include "BoardNarrator.h"
#include "Messages.h"
#include "PaintBox.h"
#include "WindowFixture.h"

#include <QAccessible>
#include <QStringList>

namespace {

class BoardAccess : public WindowFixture {
  protected:
    QStringList said;

    void SetUp() override {
        WindowFixture::SetUp();
        ResetMessages();
        ShowActive();
        TTintafall& game = frm.Game();
        game.SetRandomSeed(7);
        ASSERT_TRUE(game.NewGame(gmLocal, 2, 4, 6, {"Ana", "Bob"}));
        game.Start();
    }

    // Frames as the timer would draw them, keeping every announcement made.
    void Ticks(int count) {
        for (int tick = 0; tick < count; ++tick) {
            frm.RenderFrame();
            const QString now = frm.PaintBox->Announcement();
            if (!now.isEmpty() && (said.isEmpty() || said.back() != now)) {
                said << now;
            }
        }
    }

    QString Board(QAccessible::Text kind) {
        QAccessibleInterface* board = QAccessible::queryAccessibleInterface(frm.PaintBox);
        return board != nullptr ? board->text(kind) : QStringLiteral("(none)");
    }

    void Put(int column, int row, uint8_t color) { frm.Game().Cell(column, row)->Color = color; }
};

TEST_F(BoardAccess, TheBoardNamesTheTurnTheBlockTheColumnAndEachColumnsHeight) {
    TTintafall& game = frm.Game();
    Put(0, 5, 3);
    Put(0, 4, 4);
    Put(2, 5, 1);
    game.FBlock[0] = 2; // bottom
    game.FBlock[1] = 1;
    game.FBlock[2] = 4; // top
    game.FColumn = 4;
    Ticks(1);
    QAccessibleInterface* board = QAccessible::queryAccessibleInterface(frm.PaintBox);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->role(), QAccessible::Canvas);
    EXPECT_EQ(board->text(QAccessible::Name), QStringLiteral("Board"));
    EXPECT_EQ(board->text(QAccessible::Description).toStdString(),
              "Ana's turn. Block from top: yellow, blue, red. Column 5 of 6. "
              "Column heights: 2, 0, 1, 0, 0, 0.");
    EXPECT_EQ(said.join(QLatin1Char('|')).toStdString(), "Ana's turn.");
}

// Ana's drop makes a group of four; its collapse lets a cell fall into a second group: a
// chain of two, then Bob's turn; then a full board ends the game.
TEST_F(BoardAccess, AScriptedGameIsAnnouncedScoreByScoreAndTurnByTurn) {
    TTintafall& game = frm.Game();
    for (int column = 0; column < 3; ++column) {
        Put(column, 5, 1);
    }
    Put(3, 5, 2);
    Put(3, 4, 2);
    Ticks(1);
    game.FBlock[0] = 2;
    game.FBlock[1] = 2;
    game.FBlock[2] = 1;
    game.FColumn = 3;
    game.Drop();
    Ticks(120);
    EXPECT_EQ(said.join(QLatin1Char('|')).toStdString(),
              "Ana's turn.|Ana scores 200 with a chain of 1.|Ana scores 200 with a chain of 2.|"
              "Bob's turn.");
    EXPECT_EQ(Board(QAccessible::Description).section(QStringLiteral(". "), 0, 0),
              QStringLiteral("Bob's turn"));
    EXPECT_TRUE(Board(QAccessible::Description)
                    .endsWith(QStringLiteral("Column heights: 0, 0, 0, 0, 0, 0.")));

    // Every column full but the first; Bob's block fills it without making a group.
    for (int column = 0; column < 6; ++column) {
        for (int row = 0; row < 6; ++row) {
            Put(column, row, column == 0 && row < 3 ? 0 : uint8_t((column + 2 * row) % 4 + 1));
        }
    }
    game.FBlock[0] = 1; // lands on row 2
    game.FBlock[1] = 3;
    game.FBlock[2] = 1;
    game.FColumn = 0;
    game.Drop();
    Ticks(2);
    ASSERT_TRUE(game.IsStopped());
    EXPECT_EQ(said.back().toStdString(), "Game over. Ana wins with 400 points.");
    EXPECT_TRUE(Board(QAccessible::Description)
                    .startsWith(QStringLiteral("Game over. Ana wins with 400 points. ")));
    EXPECT_EQ(Board(QAccessible::Value), said.back());
}

// How a stopped game is announced: a full board names its winner or its tie, or a lone
// player's score (nobody won against anybody); a stop before that (the stop control, a lost
// connection) names nobody.
struct TEndCase {
    const char* Name;
    int AnaScore;
    int BobScore;
    bool FillBoard;
    const char* Said;
    int Players = 2;
};

class BoardEnd : public BoardAccess, public ::testing::WithParamInterface<TEndCase> {};

TEST_P(BoardEnd, IsAnnouncedForWhatEndedTheGame) {
    const TEndCase& c = GetParam();
    TTintafall& game = frm.Game();
    if (c.Players == 1) {
        ASSERT_TRUE(game.NewGame(gmLocal, 1, 4, 6, {"Ana"}));
        game.Start();
    } else {
        game.Player(1)->Score = c.BobScore;
    }
    game.Player(0)->Score = c.AnaScore;
    Ticks(1);
    if (c.FillBoard) {
        // Every column full but the first; the block fills it without making a group.
        for (int column = 0; column < 6; ++column) {
            for (int row = 0; row < 6; ++row) {
                Put(column, row, column == 0 && row < 3 ? 0 : uint8_t((column + 2 * row) % 4 + 1));
            }
        }
        game.FBlock[0] = 1;
        game.FBlock[1] = 3;
        game.FBlock[2] = 1;
        game.FColumn = 0;
        game.Drop();
    } else {
        game.Stop();
    }
    Ticks(2);
    ASSERT_TRUE(game.IsStopped());
    // A solo challenge goes on with the place its score took.
    EXPECT_TRUE(said.back().startsWith(QString::fromUtf8(c.Said))) << said.back().toStdString();
    EXPECT_TRUE(Board(QAccessible::Description).startsWith(QString::fromUtf8(c.Said)));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BoardEnd,
    ::testing::Values(
        TEndCase{"BobWins", 150, 300, true, "Game over. Bob wins with 300 points."},
        TEndCase{"Tie", 250, 250, true, "Game over. A tie between Ana, Bob with 250 points."},
        TEndCase{"StoppedEarly", 0, 300, false, "The game has stopped."},
        TEndCase{"Solo", 480, 0, true, "Game over. Ana scored 480 points.", 1}),
    [](const ::testing::TestParamInfo<TEndCase>& info) { return std::string(info.param.Name); });

TEST(BoardNarrator, BeforeAnyGameThereIsNoGameToDescribe) {
    ResetMessages();
    TTintafall game;
    TBoardNarrator narrator;
    EXPECT_EQ(narrator.Describe(game), QStringLiteral("No game."));
    EXPECT_EQ(narrator.Observe(game, TBoardAnimation()), QString());
}

} // namespace
