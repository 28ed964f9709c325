// The statistics through the real window: real games played with real keys write the
// database, the game-over panel marks a record beaten, Game > Statistics... opens with the keys
// and shows the rows, a damaged database is set aside and told after the game.
#include "BoxRecorder.h"
#include "CsvTable.h"
#include "FileBytes.h"
#include "FormStatistics.h"
#include "ProgramDirectory.h"
#include "StatsFigures.h"
#include "StatsRecorder.h"
#include "WindowFixture.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <random>

namespace {

// The games played and the records they are measured against share this side and colour count,
// because a best score is kept per pair of the two.
constexpr int32_t kSide = 6;
constexpr int32_t kColors = 4;

// Builds a complete two-seat game: the named person with the given score and a computer with half
// of it, rounded down, so 49 gives the computer 24 and the person stays the one to beat.
// RankPlayers runs last because it needs both scores in place.
TGameRecord EarlierGame(int32_t size, int32_t colors, const char* name, int32_t score) {
    TGameRecord game;
    game.Finished = QDateTime::currentDateTimeUtc().addDays(-1);
    game.Size = size;
    game.Colors = colors;
    game.Complete = true;
    game.Ending = "board full";
    TPlayerResult player;
    player.Name = name;
    player.Score = score;
    player.Drops = 10;
    player.BestChain = 2;
    player.Here = true;
    game.Players.push_back(player);
    TPlayerResult computer;
    computer.Seat = 1;
    computer.Name = "Cpu";
    computer.Computer = true;
    computer.Strength = 1;
    computer.Score = score / 2;
    computer.Drops = 10;
    game.Players.push_back(computer);
    RankPlayers(game.Players, true);
    return game;
}

// Gives each test a temporary folder of its own and points the window's recorder at a database
// there. Games are then played through key events and frames drawn by hand, since the base fixture
// stops the frame timer. A test may call UseFile again to switch databases between games.
class Statistics : public WindowFixture {
  protected:
    QTemporaryDir folder;

    // The path is set before the window shows and before a game starts, so that no result goes to
    // another file. The window must be shown before Key is used, as it has no window handle until
    // then.
    void SetUp() override {
        WindowFixture::SetUp();
        UseFile("stats.sqlite");
        ShowActive();
    }
    // The lambda holds its own copy of the path, as the recorder calls it long after this method
    // has returned. The path is handed back so that a test can open the same file itself.
    QString UseFile(const char* name) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        frm.Statistics().SetPath([path] { return path; });
        return path;
    }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(frm.windowHandle(), static_cast<Qt::Key>(key), modifiers);
    }
    // Draws frames until the dissolving ends, as no timer does it here. The limit of 500 keeps a
    // stuck animation from hanging the run.
    void ShowDrop() {
        for (int frame = 0; frame < 500 && frm.Game().State() == TMatchState::Dissolving;
             ++frame) {
            frm.RenderFrame();
        }
    }
    // Ann and Bob on a small board, each drop into the roomiest column with the keys.
    void PlayGameWithKeys() {
        TTintafall& game = frm.Game();
        // The fixed seed makes each call play the same game to the same scores; the tests below
        // count on that when they compare one game with another.
        game.SetRandomSeed(21);
        ASSERT_TRUE(game.NewGame(gmLocal, 2, kColors, kSide, {"Ann", "Bob"}));
        game.Start();
        frm.RenderFrame();
        // The limit ends the loop even if drops stop having an effect; the GameOver check after it
        // tells a finished game from one cut off.
        for (int drop = 0; drop < 200 && game.IsRunning(); ++drop) {
            int32_t column = 0;
            for (int32_t other = 1; other < game.FSize; ++other) {
                // A tie keeps the column further left: rooms of 4, 6 and 6 choose column 1.
                if (game.Room(other) > game.Room(column)) {
                    column = other;
                }
            }
            // FColumn is read again after each key, so going from column 2 to 5 takes three
            // presses of Right. At most FSize presses are sent, even if a key is ignored.
            for (int step = 0; step < game.FSize && game.FColumn != column; ++step) {
                Key(column > game.FColumn ? Qt::Key_Right : Qt::Key_Left);
            }
            Key(Qt::Key_Space);
            // The next drop has to wait for the animation, so it is played out before the loop
            // looks at the columns again.
            ShowDrop();
        }
        ASSERT_TRUE(game.GameOver());
        frm.RenderFrame();
    }
    int32_t BestScore() {
        return std::max(frm.Game().Player(0)->Score, frm.Game().Player(1)->Score);
    }
    // With equal scores this names the first seat, Ann.
    QString BestName() {
        const TTintafall& game = frm.Game();
        return QString::fromStdString(
            game.Player(0)->Score >= game.Player(1)->Score ? game.Player(0)->Name
                                                           : game.Player(1)->Name);
    }
};

// The first game, on an empty database, measures the score these keys reach. The same game is then
// replayed against databases holding scores placed around that number.
TEST_F(Statistics, TheGameOverPanelMarksARecordWhenAndOnlyWhenOneIsBeaten) {
    // The game as it plays with these keys: its best score is known once it has been played.
    PlayGameWithKeys();
    const int32_t best = BestScore();
    // The cases use 1 and best - 1 as scores to be beaten, so best has to be at least 2.
    ASSERT_GT(best, 1);
    const QString mark = QStringLiteral("New record! %1 has the best score on %2x%2 with %3 colors: %4.")
                             .arg(BestName())
                             .arg(kSide)
                             .arg(kColors)
                             .arg(best);
    EXPECT_FALSE(frm.GameOverText().contains(mark)) << "nothing to beat in a new database";

    struct TCase {
        const char* Name;
        std::vector<TGameRecord> Before;
        bool Marked;
    };
    // With a best of 50, an earlier 49 is beaten, while 50 and 51 are not. The 450 on the larger
    // board does not count, and a 49 with five colours leaves nothing to beat on this board.
    const TCase cases[] = {
        {"one point below", {EarlierGame(kSide, kColors, "Old", best - 1)}, true},
        {"far below, and a better one elsewhere",
         {EarlierGame(kSide, kColors, "Old", 1), EarlierGame(kSide + 1, kColors, "Far", best * 9)},
         true},
        {"the same score", {EarlierGame(kSide, kColors, "Old", best)}, false},
        {"one point above", {EarlierGame(kSide, kColors, "Old", best + 1)}, false},
        {"below on another board only", {EarlierGame(kSide, kColors + 1, "Old", best - 1)}, false},
    };
    int number = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new file for each case keeps the rows of one case out of the next.
        const std::string file = "case" + std::to_string(++number) + ".sqlite";
        const QString path = UseFile(file.c_str());
        {
            // The inner block destroys this database object before the window's recorder writes to
            // the same file.
            TStatsDatabase earlier(path);
            for (const TGameRecord& game : c.Before) {
                ASSERT_TRUE(earlier.Add(game).Written);
            }
        }
        PlayGameWithKeys();
        // If the replay scored differently, the offsets from best in the cases would mean nothing.
        ASSERT_EQ(BestScore(), best);
        const QStringList lines = frm.GameOverText();
        EXPECT_EQ(lines.contains(mark), c.Marked) << lines.join(QLatin1Char('|')).toStdString();
        // Also catches a record line that differs from the expected one in name or number, which
        // the exact match above would miss in the unmarked cases.
        EXPECT_EQ(lines.join(QLatin1Char(' ')).contains(QStringLiteral("New record")), c.Marked);
        TStatsDatabase after(path);
        EXPECT_EQ(after.GameCount(), static_cast<int64_t>(c.Before.size()) + 1);
    }
}

// The key that opens the dialog does not return until it closes, so a timer running in the
// dialog's own event loop reads it, presses its keys and stores what it saw. The checks follow
// once the dialog has gone.
TEST_F(Statistics, GameStatisticsOpensWithTheKeysAndShowsTheRows) {
    PlayGameWithKeys();
    PlayGameWithKeys();
    const int32_t annScore = frm.Game().Player(0)->Score;
    const int32_t bobScore = frm.Game().Player(1)->Score;
    TfrmStatistics* dialog = frm.StatisticsDialog();
    ASSERT_NE(dialog, nullptr);

    std::vector<QStringList> shown;
    std::vector<int32_t> chart;
    QString chartCaption;
    QWidget* afterAltB = nullptr;
    QWidget* afterTab = nullptr;
    bool wasModal = false;
    // Looks at the dialog once it is open and modal; closes it at the latest after its tries,
    // so that a dialog the keys did not close cannot hold the test up.
    QTimer look;
    int tries = 0;
    bool forced = false;
    // Ticks do nothing until the dialog is the active modal window. The first tick after that does
    // all the reading and typing; later ones only count towards the forced close.
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() != dialog) {
            return;
        }
        if (!wasModal) {
            wasModal = true;
            shown = dialog->PlayerTable();
            chart = dialog->chtScores->Scores();
            chartCaption = dialog->lblChart->text();
            QTest::keyClick(dialog->windowHandle(), Qt::Key_B, Qt::AltModifier);
            afterAltB = QApplication::focusWidget();
            QTest::keyClick(dialog->windowHandle(), Qt::Key_Tab);
            afterTab = QApplication::focusWidget();
            // Comes last because it closes the dialog, after which the focus could no longer be
            // read.
            QTest::keyClick(dialog->windowHandle(), Qt::Key_C, Qt::AltModifier);
        } else if (++tries > 200) {
            forced = true;
            dialog->reject();
        }
    });
    // Has to run before the menu keys, as nothing after them executes while the dialog is open.
    look.start(10);
    Key(Qt::Key_G, Qt::AltModifier);
    // The open menu is a popup of its own, so the next key goes to it and not to the main window.
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, Qt::Key_T); // S&tatistics...: returns once the dialog has closed
    EXPECT_TRUE(wasModal);
    look.stop();
    EXPECT_FALSE(forced) << "Alt+C closes it";
    EXPECT_EQ(afterAltB, dialog->tblRecords);
    EXPECT_EQ(afterTab, dialog->btnExport);

    ASSERT_EQ(shown.size(), 3u); // the header, Ann, Bob
    EXPECT_EQ(shown[0].front(), QStringLiteral("Player"));
    EXPECT_EQ(shown[1][0], QStringLiteral("Ann"));
    EXPECT_EQ(shown[1][1], QStringLiteral("2")); // games
    EXPECT_EQ(shown[2][0], QStringLiteral("Bob"));
    EXPECT_EQ(shown[1][7], QString::number(annScore)); // both games scored the same
    EXPECT_EQ(shown[2][7], QString::number(bobScore));
    EXPECT_EQ(shown[1][4], QStringLiteral("-")); // no computer played
    EXPECT_EQ(chart, (std::vector<int32_t>{annScore, annScore}));
    EXPECT_EQ(chartCaption, QStringLiteral("Scores of Ann in the last 2 finished games:"));
    EXPECT_EQ(dialog->chtScores->accessibleName(), chartCaption);
    // Both games had the same size and colours, so they share one record row.
    EXPECT_EQ(dialog->tblRecords->rowCount(), 1);
    EXPECT_EQ(dialog->tblRecords->item(0, 2)->text(), QString::number(std::max(annScore, bobScore)));
}

// No game is played: made-up figures go straight into the dialog, and the file it writes must
// parse back to the table it shows.
TEST_F(Statistics, TheExportedTableReadsBackWithQuotesAndCommasInNames) {
    TPlayerFigures odd;
    odd.Name = "O'Hara, \"Red\"";
    odd.Games = 3;
    odd.Wins = 2;
    // One entry per computer strength, paired with the wins below: 1 of 2 reads 50%, no games
    // reads "-", and 1 of 1 reads 100%. The 600 points over 40 drops give the 15.0.
    odd.GamesAgainst = {2, 0, 1};
    odd.WinsAgainst = {1, 0, 1};
    odd.BestScore = 340;
    odd.BestChain = 4;
    odd.Points = 600;
    odd.Drops = 40;
    TPlayerFigures plain;
    plain.Name = "Ann";
    plain.Unfinished = 1;
    TfrmStatistics dialog;
    dialog.Fill({odd, plain}, {}, nullptr);
    const QString path = folder.filePath(QStringLiteral("figures.csv"));
    ASSERT_TRUE(dialog.ExportTo(path));
    const std::vector<QStringList> back = ReadCsv(QString::fromUtf8(ReadAll(path)));
    EXPECT_EQ(back, dialog.PlayerTable());
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1],
              (QStringList{"O'Hara, \"Red\"", "3", "2", "0", "50% (1 of 2)", "-", "100% (1 of 1)",
                           "340", "4", "15.0", "0"}));
    EXPECT_EQ(back[2][0], QStringLiteral("Ann"));
    EXPECT_EQ(back[2][10], QStringLiteral("1"));
    // The folder does not exist, and the export has to report that instead of creating it.
    EXPECT_FALSE(dialog.ExportTo(folder.filePath(QStringLiteral("no/such/folder/x.csv"))));
}

// Records each box with what the window showed when it came.
class TEndWatch : public TBoxRecorder {
  public:
    explicit TEndWatch(TfrmMain& window) : FWindow(window) {}
    int Show(TBoxKind kind, const std::string& title, const std::string& text,
             TBoxButtons buttons) override {
        // Noted before the base class records the box, so both lists grow together and entry 0
        // here belongs to Boxes[0].
        ShownOver.push_back(FWindow.Game().GameOver() && !FWindow.GameOverText().isEmpty());
        return TBoxRecorder::Show(kind, title, text, buttons);
    }
    std::vector<bool> ShownOver;

  private:
    TfrmMain& FWindow;
};

// The recorder meets a file of random bytes at the end of a game. The test checks that the box
// waits for the event loop, that the old bytes are kept, and that both this game and the next are
// counted in the new file.
TEST_F(Statistics, ADamagedDatabaseIsSetAsideAfterTheGameAndTheGameGoesOn) {
    TEndWatch boxes(frm);
    std::mt19937 random(3);
    std::string noise(5000, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random() & 0xff);
    }
    const QString path = UseFile("damaged.sqlite");
    ASSERT_TRUE(WriteAll(path, noise));
    PlayGameWithKeys();
    QCoreApplication::processEvents();
    // The game ended and showed its standings; the box came after, from the event loop.
    const QString end = frm.GameOverText().join(QLatin1Char(' '));
    EXPECT_TRUE(end.contains(QStringLiteral("has won")) || end.contains(QStringLiteral("tie")))
        << end.toStdString();
    ASSERT_EQ(boxes.Boxes.size(), 1u);
    EXPECT_EQ(boxes.ShownOver, std::vector<bool>{true});
    EXPECT_EQ(boxes.Boxes[0].Kind, TBoxKind::Info);
    EXPECT_EQ(boxes.Boxes[0].Text,
              "The statistics file could not be read. It was set aside as " +
                  (path + QStringLiteral(".corrupt")).toStdString() + " and a new one started.");
    EXPECT_EQ(ReadAll(path + QStringLiteral(".corrupt")), noise);
    TStatsDatabase fresh(path);
    EXPECT_EQ(fresh.GameCount(), 1);
    // The next game goes on as any other.
    PlayGameWithKeys();
    // The same open database object sees the second game, so the count is read from the file
    // afresh.
    EXPECT_EQ(fresh.GameCount(), 2);
    QCoreApplication::processEvents();
    // Still the one box from the first game: the new file gave no reason for another.
    EXPECT_EQ(boxes.Boxes.size(), 1u);
}

} // namespace
