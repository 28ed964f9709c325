// Real games of the engine, seeded, with computer seats, played to their end through the game's
// own controls: the recorder writes each game once, with what was played.
#include "ComputerPlayer.h"
#include "Game.h"
#include "StatsFixture.h"
#include "StatsRecorder.h"

#include <QFile>
#include <QFileInfo>

#include <map>

namespace {

class Recorder : public StatsFolder {
  protected:
    TTintafall game;
    TStatsRecorder recorder{game, [this] { return File(); }};
    // What the test saw of each drop: per seat the drops and the longest chain.
    std::map<int32_t, std::pair<int32_t, int32_t>> seen;

    void SetUp() override {
        game.SetOwnClock(false);
        QObject::connect(&game, &TMatch::dropped, [this](const TDropResult& result) {
            auto& [drops, chain] = seen[result.Player];
            ++drops;
            chain = std::max(chain, result.ChainLength());
        });
    }

    // Ann and two computer seats, easy and hard, on a small board.
    void StartGame(uint32_t seed) {
        seen.clear();
        game.SetRandomSeed(seed);
        ASSERT_TRUE(game.NewGame(gmLocal, 3, 5, 7, {"Ann", "Easy", "Hard"}));
        ASSERT_TRUE(game.SetComputerSeat(1, true, 0));
        ASSERT_TRUE(game.SetComputerSeat(2, true, 2));
        game.Start();
        ASSERT_TRUE(game.IsRunning());
    }
    // The seat on turn moves: a computer as the Hard player would, Ann in the roomiest column.
    void PlayTurn() {
        TComputerMove move = HintFor(game);
        if (!game.ComputerOnTurn()) {
            move.Turns = 0;
            for (int32_t column = 0; column < game.FSize; ++column) {
                if (game.Room(column) > game.Room(move.Column)) {
                    move.Column = column;
                }
            }
        }
        PlayMoveAtOnce(game, move);
    }
};

TEST_F(Recorder, AFinishedGameIsWrittenOnceWithItsPlayers) {
    StartGame(11);
    int turns = 0;
    bool undone = false;
    while (game.IsRunning() && turns < 500) {
        PlayTurn();
        ++turns;
        // Ann takes a turn back once, with the computers' turns after it.
        if (!undone && turns == 6 && game.CanUndo()) {
            undone = game.Undo();
            seen.clear(); // counted again from the game's own figures below
        }
    }
    ASSERT_TRUE(undone);
    ASSERT_TRUE(game.GameOver());
    ASSERT_EQ(recorder.Written(), 1);
    // Stopping an ended game, or drawing its end again, writes nothing more.
    game.Stop();
    EXPECT_EQ(recorder.Written(), 1);

    TStatsDatabase* database = recorder.Database();
    ASSERT_NE(database, nullptr);
    EXPECT_EQ(database->GameCount(), 1);
    const std::vector<TStoredResult> rows = database->Results();
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<int32_t> standings = game.Standings();
    int32_t drops = 0;
    for (const TStoredResult& row : rows) {
        const TPlayerRec* player = game.Player(row.Player.Seat);
        ASSERT_NE(player, nullptr);
        SCOPED_TRACE(player->Name);
        EXPECT_EQ(row.Size, 7);
        EXPECT_EQ(row.Colors, 5);
        EXPECT_EQ(row.Kind, TGameKind::Local);
        EXPECT_TRUE(row.Complete);
        EXPECT_TRUE(row.Aided); // the undo
        EXPECT_EQ(row.Player.Name, player->Name);
        EXPECT_EQ(row.Player.Score, player->Score);
        EXPECT_EQ(row.Player.Computer, player->Computer);
        EXPECT_EQ(row.Player.Strength, player->Computer ? player->Strength : -1);
        EXPECT_EQ(row.Player.Here, row.Player.Seat == 0);
        drops += row.Player.Drops;
        // The drops after the undo as seen here are among the recorded ones.
        EXPECT_GE(row.Player.Drops, seen[row.Player.Seat].first);
        EXPECT_GE(row.Player.BestChain, seen[row.Player.Seat].second);
        EXPECT_GE(row.Player.BestChain, row.Player.Drops > 0 && player->Score > 0 ? 1 : 0);
        const bool first = player->Score == game.Player(standings.front())->Score;
        const bool shared = game.Winners().size() > 1;
        EXPECT_EQ(row.Player.Result, !first ? "lost" : shared ? "tie" : "won");
        EXPECT_EQ(row.Player.Place == 1, first);
    }
    // Every drop the game counts, and none that was taken back.
    EXPECT_EQ(drops, game.DropsMade());
}

TEST_F(Recorder, AStoppedGameIsUnfinishedAndAGameWithoutDropsIsNotWritten) {
    StartGame(3);
    for (int turn = 0; turn < 4; ++turn) {
        PlayTurn();
    }
    game.Stop();
    ASSERT_EQ(recorder.Written(), 1);
    // Stopped before its first drop: nothing to keep.
    StartGame(4);
    game.Stop();
    EXPECT_EQ(recorder.Written(), 1);
    // A new game in the middle of one ends that one, unfinished.
    StartGame(5);
    PlayTurn();
    StartGame(6);
    EXPECT_EQ(recorder.Written(), 2);

    const std::vector<TStoredResult> rows = recorder.Database()->Results();
    ASSERT_EQ(rows.size(), 6u);
    for (const TStoredResult& row : rows) {
        EXPECT_FALSE(row.Complete);
        EXPECT_EQ(row.Player.Result, "unfinished");
    }
    EXPECT_EQ(rows[0].Player.Drops + rows[1].Player.Drops + rows[2].Player.Drops, 4);
    EXPECT_EQ(rows[3].Player.Drops + rows[4].Player.Drops + rows[5].Player.Drops, 1);
}

TEST_F(Recorder, ADamagedDatabaseIsSetAsideAndTheGameGoesOn) {
    ASSERT_TRUE(QFile(File()).open(QIODevice::WriteOnly));
    {
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, '\x5a'));
    }
    QStringList setAside;
    QObject::connect(&recorder, &TStatsRecorder::setAside,
                     [&](const QString& aside) { setAside << aside; });
    StartGame(11);
    while (game.IsRunning()) {
        PlayTurn();
    }
    EXPECT_TRUE(game.GameOver());
    ASSERT_EQ(setAside, QStringList{File() + QStringLiteral(".corrupt")});
    EXPECT_EQ(recorder.Written(), 1);
    EXPECT_EQ(recorder.Database()->GameCount(), 1);
    // The next game starts and is written as any other.
    StartGame(12);
    while (game.IsRunning()) {
        PlayTurn();
    }
    EXPECT_EQ(recorder.Written(), 2);
    EXPECT_EQ(setAside.size(), 1);
}

} // namespace
