// The statistics database on files of the test's own: the rows a game leaves, the figures
// drawn from them, when a record is beaten, and damaged files set aside.
#include "FileBytes.h"
#include "StatsFigures.h"
#include "StatsFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <random>

namespace {

using Databases = StatsFolder;

TEST_F(Databases, FiguresPerPlayerAreDrawnFromTheFinishedGames) {
    TStatsDatabase database(File());
    ASSERT_TRUE(database.Open());
    // Ann beats an easy computer; loses to a hard and an easy one; ties with Bob against a
    // normal one; leaves a game against a hard one unfinished; plays a solo game with hints.
    const TGameRecord games[] = {
        FixtureGame(7, 5, {{"Ann", -1, 120, 3, 10}, {"Easy", 0, 80, 2, 10}}),
        FixtureGame(7, 5, {{"Ann", -1, 50, 1, 10}, {"Hard", 2, 90, 4, 10}, {"Easy", 0, 60, 1, 10}}),
        FixtureGame(9, 6, {{"Ann", -1, 70, 2, 5}, {"Bob", -1, 70, 2, 5}, {"Normal", 1, 40, 1, 5}}),
        FixtureGame(7, 5, {{"Ann", -1, 500, 9, 20}, {"Hard", 2, 10, 1, 20}}, false),
        FixtureGame(7, 5, {{"Ann", -1, 300, 5, 100}}, true, true),
    };
    for (const TGameRecord& game : games) {
        ASSERT_TRUE(database.Add(game).Written);
    }
    EXPECT_EQ(database.GameCount(), 5);
    // One row for each seat of each game, computers and the unfinished game included: 2 + 3 + 3 +
    // 2 + 1 = 11.
    EXPECT_EQ(database.PlayerCount(), 11);

    const std::vector<TPlayerFigures> figures = PlayerFigures(database.Results());
    ASSERT_EQ(figures.size(), 2u); // the computers are left out
    const TPlayerFigures& ann = figures[0];
    EXPECT_EQ(ann.Name, "Ann");
    // Five games less the unfinished one. The solo game counts as a game but not as a win, so the
    // one win is the 120 to 80 against the easy computer.
    EXPECT_EQ(ann.Games, 4);
    EXPECT_EQ(ann.Wins, 1);
    EXPECT_EQ(ann.Ties, 1);
    EXPECT_EQ(ann.Unfinished, 1);
    // Indexed by strength, 0 to 2, over finished games: easy in the first two, normal in the
    // third, hard in the second. The hard opponent of the unfinished game is not counted.
    EXPECT_EQ(ann.GamesAgainst, (std::array<int32_t, 3>{2, 1, 1}));
    EXPECT_EQ(ann.WinsAgainst, (std::array<int32_t, 3>{1, 0, 0}));
    // A percentage: one win in two games against easy is 50. The tie against normal counts as a
    // game without a win, so that rate is 0.
    EXPECT_DOUBLE_EQ(ann.WinRateAgainst(0), 50.0);
    EXPECT_DOUBLE_EQ(ann.WinRateAgainst(1), 0.0);
    EXPECT_DOUBLE_EQ(ann.WinRateAgainst(2), 0.0);
    // The 300 comes from the solo game with hints, which counts here though it cannot set a
    // record; the 500 points and the chain of 9 belong to the unfinished game and are left out.
    EXPECT_EQ(ann.BestScore, 300);
    EXPECT_EQ(ann.BestChain, 5);
    // All points over all drops of the finished games, 540 / 125 = 4.32, not the mean of each
    // game's own rate.
    EXPECT_DOUBLE_EQ(ann.PointsPerDrop(), (120.0 + 50 + 70 + 300) / (10 + 10 + 5 + 100));
    const TPlayerFigures& bob = figures[1];
    EXPECT_EQ(bob.Name, "Bob");
    EXPECT_EQ(bob.Games, 1);
    EXPECT_EQ(bob.Wins, 0);
    EXPECT_EQ(bob.Ties, 1);
    // A negative rate means no such game was played, which keeps it apart from 0, played but not
    // won.
    EXPECT_LT(bob.WinRateAgainst(0), 0.0); // never played an easy computer
    EXPECT_DOUBLE_EQ(bob.WinRateAgainst(1), 0.0);
    EXPECT_DOUBLE_EQ(bob.PointsPerDrop(), 14.0);

    // The records: only persons' scores of finished games without aids.
    const std::vector<THighScore> records = database.Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].Size, 7);
    EXPECT_EQ(records[0].Score, 120);
    EXPECT_EQ(records[0].Name, "Ann");
    EXPECT_EQ(records[1].Size, 9);
    EXPECT_EQ(records[1].Score, 70);
    EXPECT_EQ(records[1].Name, "Ann"); // the first of two equal scores
    // Finished games from oldest to newest, aided ones included. The limit keeps the newest, so 2
    // gives 70 and 300, still in playing order.
    EXPECT_EQ(database.RecentScores("Ann", 30), (std::vector<int32_t>{120, 50, 70, 300}));
    EXPECT_EQ(database.RecentScores("Ann", 2), (std::vector<int32_t>{70, 300}));
}

// Each case stores the games in Before, adds Game and checks whether that last one is reported as
// a record. Records are kept per board size and colour count, and the first score on a board sets
// one without being marked as new.
TEST_F(Databases, ARecordIsMarkedWhenAndOnlyWhenItIsBeaten) {
    struct TCase {
        const char* Name;
        std::vector<TGameRecord> Before;
        TGameRecord Game;
        bool NewRecord;
    };
    const TCase cases[] = {
        {"the first game of a board has nothing to beat", {},
         FixtureGame(7, 5, {{"Ann", -1, 100}, {"Cpu", 1, 20}}), false},
        {"one point more beats it", {FixtureGame(7, 5, {{"Old", -1, 99}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}, {"Cpu", 1, 20}}), true},
        {"an equal score does not", {FixtureGame(7, 5, {{"Old", -1, 100}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}, {"Cpu", 1, 20}}), false},
        {"a lower score does not", {FixtureGame(7, 5, {{"Old", -1, 101}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}, {"Cpu", 1, 20}}), false},
        {"another board size is another record", {FixtureGame(8, 5, {{"Old", -1, 99}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}}), false},
        {"another colour count is another record", {FixtureGame(7, 6, {{"Old", -1, 99}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}}), false},
        {"an unfinished game beats nothing", {FixtureGame(7, 5, {{"Old", -1, 99}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}}, false), false},
        {"a game with aids beats nothing", {FixtureGame(7, 5, {{"Old", -1, 99}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}}, true, true), false},
        {"a computer's score is no record", {FixtureGame(7, 5, {{"Old", -1, 99}})},
         FixtureGame(7, 5, {{"Ann", -1, 50}, {"Cpu", 2, 400}}), false},
        {"nor was an earlier computer's",
         {FixtureGame(7, 5, {{"Old", -1, 99}, {"Cpu", 2, 400}})},
         FixtureGame(7, 5, {{"Ann", -1, 100}}), true},
        {"nor an earlier game with aids or unfinished",
         {FixtureGame(7, 5, {{"Old", -1, 99}}), FixtureGame(7, 5, {{"Aided", -1, 500}}, true, true),
          FixtureGame(7, 5, {{"Left", -1, 600}}, false)},
         FixtureGame(7, 5, {{"Ann", -1, 100}}), true},
        {"the second person's score beats it too",
         {FixtureGame(7, 5, {{"Old", -1, 99}})},
         FixtureGame(7, 5, {{"Ann", -1, 10}, {"Bob", -1, 150}}), true},
    };
    int number = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A file for each case, since records left by one case would change the outcome of the
        // next.
        const QString path = folder.filePath(QStringLiteral("case%1.sqlite").arg(++number));
        TStatsDatabase database(path);
        for (const TGameRecord& game : c.Before) {
            ASSERT_TRUE(database.Add(game).Written);
            // A game on an unrelated 20 by 8 colour board follows each earlier one, so the record
            // must be looked up by board and not taken from the latest game. The filler itself is
            // first on its board or equals the last filler's 1 point, so it beats nothing.
            ASSERT_FALSE(database.Add(FixtureGame(20, 8, {{"Filler", -1, 1}})).NewRecord);
        }
        const TStatsDatabase::TAdded added = database.Add(c.Game);
        ASSERT_TRUE(added.Written);
        EXPECT_EQ(added.NewRecord, c.NewRecord);
        if (added.NewRecord) {
            // Checked before Previous is dereferenced below; a new record must carry the score it
            // replaced.
            ASSERT_TRUE(added.Previous.has_value());
            EXPECT_LT(added.Previous->Score, added.Record.Score);
            // Asks for 7 and 5 outright because each case that expects a record plays that board;
            // a new case on another board would need this changed.
            EXPECT_EQ(database.Record(7, 5)->Score, added.Record.Score);
            EXPECT_EQ(database.Record(7, 5)->Name, added.Record.Name);
        }
    }
}

// A database with some games in it, closed.
void MakeDatabase(const QString& path, int games) {
    // The database is closed when this object goes out of scope, so the caller can then read the
    // file's bytes as they stand on disk.
    TStatsDatabase database(path);
    for (int game = 0; game < games; ++game) {
        ASSERT_TRUE(database.Add(FixtureGame(7, 5, {{"Ann", -1, game}, {"Cpu", 1, 100 - game}}))
                        .Written);
    }
}

TEST_F(Databases, ADamagedFileIsSetAsideAndANewDatabaseStarted) {
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noise(8192, '\0');
    for (char& byte : noise) {
        byte = static_cast<char>(random() & 0xff);
    }
    const QString whole = folder.filePath(QStringLiteral("whole.sqlite"));
    MakeDatabase(whole, 300);
    const std::string valid = ReadAll(whole);
    // The database must reach past the bytes overwritten below; 300 games are stored to make it
    // large enough.
    ASSERT_GT(valid.size(), 8192u);
    std::string overwritten = valid;
    // Replaces bytes 4096 to 6143 and leaves the start of the file intact, so the SQLite header
    // still looks right and the damage lies deeper in.
    std::copy(noise.begin(), noise.begin() + 2048, overwritten.begin() + 4096);
    struct TCase {
        const char* Name;
        std::string Bytes;
        bool SetAside;
    };
    // The cut at 60 bytes falls inside SQLite's 100-byte header. An empty file is no damage, as
    // SQLite takes it for a new database.
    const TCase cases[] = {
        {"random bytes", noise, true},
        {"the first half of a database", valid.substr(0, valid.size() / 2), true},
        {"a database cut inside its header", valid.substr(0, 60), true},
        {"a page of a database overwritten", overwritten, true},
        {"a text file", "TintafallBestScores 1\n7\t5\t100\t100\t2026-12-16T10:00:00Z\tAnn\n", true},
        {"an empty file is a new database", "", false},
        {"a sound database", valid, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = File();
        QFile::remove(path);
        // The cases share one path, so the file set aside by the case before must go too;
        // otherwise the next one would be put under a numbered name and the check on the path
        // would fail.
        QFile::remove(path + QStringLiteral(".corrupt"));
        ASSERT_TRUE(WriteAll(path, c.Bytes));
        TStatsDatabase database(path);
        // The damage may show at opening or at the first write: either way the game is kept.
        const bool opened = database.Open();
        const TStatsDatabase::TAdded added =
            database.Add(FixtureGame(7, 5, {{"Ann", -1, 42}, {"Cpu", 0, 7}}));
        // True for the damaged files as well: opening succeeds because a new database takes the
        // old one's place.
        EXPECT_TRUE(opened);
        EXPECT_TRUE(added.Written);
        const QString aside = path + QStringLiteral(".corrupt");
        if (c.SetAside) {
            EXPECT_EQ(database.SetAsidePath(), aside);
            EXPECT_EQ(ReadAll(aside), c.Bytes); // kept as it was, for whoever wants to look
            // Just the game added above: the replacement starts empty and nothing is carried over
            // from the damaged file.
            EXPECT_EQ(database.GameCount(), 1);
            EXPECT_EQ(database.RecentScores("Ann", 5), std::vector<int32_t>{42});
        } else {
            EXPECT_TRUE(database.SetAsidePath().isEmpty());
            EXPECT_FALSE(QFileInfo::exists(aside));
            // The sound database keeps its 300 games and gains one; the empty file holds the new
            // game alone.
            EXPECT_EQ(database.GameCount(), c.Bytes.empty() ? 1 : 301);
        }
    }
}

TEST_F(Databases, ASecondDamagedFileIsSetAsideUnderANumber) {
    ASSERT_TRUE(WriteAll(File(), "not a database, first"));
    ASSERT_TRUE(WriteAll(File() + QStringLiteral(".corrupt"), "an earlier one"));
    TStatsDatabase database(File());
    ASSERT_TRUE(database.Open());
    // The plain name is already taken, so a number is appended, and the checks below show that
    // neither damaged file was overwritten.
    EXPECT_EQ(database.SetAsidePath(), File() + QStringLiteral(".corrupt2"));
    EXPECT_EQ(ReadAll(File() + QStringLiteral(".corrupt")), "an earlier one");
    EXPECT_EQ(ReadAll(File() + QStringLiteral(".corrupt2")), "not a database, first");
}

} // namespace
