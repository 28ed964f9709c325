// The solo challenge's best scores: places, the kept best of each board, the file written and
// read back, and a file that cannot be read set aside with a line in the log.
#include "BestScores.h"
#include "LogCapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Builds a record in which only the fields that matter to a test vary. The minute keeps finish
// times apart and has to be 0 to 59, or the QTime is invalid.
TBestScore Result(int32_t size, int32_t colors, int32_t score, const char* name, int minute) {
    TBestScore result;
    result.Size = size;
    result.Colors = colors;
    result.Score = score;
    result.Drops = 100;
    // Whole seconds in UTC, the form the file's times have, so a time read back can be compared
    // for equality.
    result.Finished = QDateTime(QDate(2026, 12, 16), QTime(19, minute), Qt::UTC);
    result.Name = name;
    return result;
}

// Keeps the table's order, so comparing the lists checks both who is in a table and in which
// place.
std::vector<std::string> Names(const std::vector<TBestScore>& table) {
    std::vector<std::string> names;
    for (const TBestScore& record : table) {
        names.push_back(record.Name);
    }
    return names;
}

TEST(BestScores, EachResultTakesItsPlaceInItsOwnBoardsTable) {
    QTemporaryDir dir;
    TBestScores scores(dir.filePath(TBestScores::kFileName));
    // The folder is new and holds no file, which Load accepts as an empty table.
    ASSERT_TRUE(scores.Load());
    struct TCase {
        TBestScore Entered;
        int Place;
    };
    // Places count from 1 within one size and colour count. Ann enters first with 900 and is
    // pushed down to fourth by 1200, 1000 and 1000, so Gus with 0 comes fifth: a score of zero
    // still takes a place while there is room.
    const TCase cases[] = {
        {Result(6, 4, 900, "Ann", 1), 1},
        {Result(6, 4, 1200, "Bob", 2), 1},
        {Result(6, 4, 1000, "Cid", 3), 2},
        {Result(6, 4, 1000, "Dee", 4), 3}, // an equal score comes after the earlier one
        {Result(9, 4, 100, "Eve", 5), 1},  // another board, another table
        {Result(6, 5, 50, "Fay", 6), 1},   // other colours, another table
        {Result(6, 4, 0, "Gus", 7), 5},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Entered.Name);
        EXPECT_EQ(scores.Enter(c.Entered), c.Place);
    }
    EXPECT_EQ(Names(scores.Table(6, 4)),
              (std::vector<std::string>{"Bob", "Cid", "Dee", "Ann", "Gus"}));
    EXPECT_EQ(Names(scores.Table(9, 4)), (std::vector<std::string>{"Eve"}));

    // Read back from the file, every table as it was.
    TBestScores reread(scores.Path());
    // Nothing was saved explicitly, so this passes only if Enter itself writes the file.
    ASSERT_TRUE(reread.Load());
    for (const auto& [size, colors] : {std::pair{6, 4}, {9, 4}, {6, 5}}) {
        const auto written = scores.Table(size, colors);
        const auto read = reread.Table(size, colors);
        // Has to stop the test on a difference, since the loop below indexes both tables by the
        // size of one.
        ASSERT_EQ(Names(read), Names(written));
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(read[i].Score, written[i].Score);
            EXPECT_EQ(read[i].Drops, written[i].Drops);
            EXPECT_EQ(read[i].Finished, written[i].Finished);
        }
    }
}

TEST(BestScores, ATableKeepsItsBestTenAndALowerScoreTakesNoPlace) {
    QTemporaryDir dir;
    TBestScores scores(dir.filePath(TBestScores::kFileName));
    // Every score beats those before it, so each enters at place 1 and the table ends up full,
    // with 1000 as its lowest.
    for (int i = 0; i < TBestScores::kKept; ++i) {
        EXPECT_EQ(scores.Enter(Result(6, 4, 1000 + 10 * i, "P", i)), 1);
    }
    // Place 0 means not entered: the table is full and 999 is below its lowest score.
    EXPECT_EQ(scores.Enter(Result(6, 4, 999, "Low", 30)), 0);
    // 1090, 1080, 1070, 1060 and 1050 stand above 1045, which makes it sixth, at index 5.
    EXPECT_EQ(scores.Enter(Result(6, 4, 1045, "Mid", 31)), 6);
    const auto table = scores.Table(6, 4);
    ASSERT_EQ(table.size(), std::size_t(TBestScores::kKept));
    EXPECT_EQ(table[5].Name, "Mid");
    EXPECT_EQ(table.back().Score, 1010); // the lowest, 1000, dropped out
    TBestScores reread(scores.Path());
    ASSERT_TRUE(reread.Load());
    // The limit holds for the file too, not just for the table in memory.
    EXPECT_EQ(reread.Table(6, 4).size(), std::size_t(TBestScores::kKept));
}

// A record is one line with tabs between its fields, so a tab or line break inside a name would
// split it. Each such character becomes one blank.
TEST(BestScores, NamesWithTabsOrLineBreaksStayOneRecord) {
    QTemporaryDir dir;
    TBestScores scores(dir.filePath(TBestScores::kFileName));
    scores.Enter(Result(6, 4, 10, "Tab\there\nand\rthere", 1));
    TBestScores reread(scores.Path());
    ASSERT_TRUE(reread.Load());
    ASSERT_EQ(reread.Table(6, 4).size(), 1u);
    EXPECT_EQ(reread.Table(6, 4).front().Name, "Tab here and there");
}

TEST(BestScores, ACorruptFileIsSetAsideAndAFreshTableStarts) {
    // In turn: no header, a score that is not a number, a time that cannot be read, too few
    // fields, and a header with another number. The second text has a good record before the bad
    // one.
    const char* const corrupt[] = {
        "not a table at all\n",
        "TintafallBestScores 1\n6\t4\t900\t100\t2026-12-16T19:00:00Z\tAnn\n6\t4\tmany\t100\t"
        "2026-12-16T19:00:00Z\tBob\n",
        "TintafallBestScores 1\n6\t4\t900\t100\tyesterday\tAnn\n",
        "TintafallBestScores 1\n6\t4\t900\n",
        "TintafallBestScores 2\n",
    };
    for (const char* text : corrupt) {
        SCOPED_TRACE(text);
        QTemporaryDir dir;
        const QString path = dir.filePath(TBestScores::kFileName);
        {
            // The inner block closes the file, so its text is on disk before Load reads it.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        // Starts before the load and is new for each case, so the count below covers this file's
        // lines alone.
        TLogCapture log("tintafall.settings");
        TBestScores scores(path);
        EXPECT_FALSE(scores.Load());
        // One bad record refuses the whole file: Ann's good line in the second text is not kept
        // either.
        EXPECT_TRUE(scores.Table(6, 4).empty());
        ASSERT_EQ(scores.SetAsidePath(), path + QStringLiteral(".corrupt"));
        QFile aside(scores.SetAsidePath());
        ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
        EXPECT_EQ(aside.readAll().toStdString(), text); // kept as it was
        // The file is moved, not copied, which leaves its own name free for the new table.
        EXPECT_FALSE(QFile::exists(path));
        const auto lines = log.Texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines.front().find("set aside"), std::string::npos) << lines.front();
        // The fresh table is written to the file's own name.
        EXPECT_EQ(scores.Enter(Result(6, 4, 10, "New", 1)), 1);
        TBestScores reread(path);
        EXPECT_TRUE(reread.Load());
        EXPECT_EQ(Names(reread.Table(6, 4)), std::vector<std::string>{"New"});
    }
}

TEST(BestScores, ASecondCorruptFileDoesNotOverwriteTheFirstSetAside) {
    QTemporaryDir dir;
    const QString path = dir.filePath(TBestScores::kFileName);
    // The first round's Load moves the file away, so the second round creates a new one under the
    // same name and finds .corrupt already taken.
    for (int round = 0; round < 2; ++round) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(round == 0 ? "first" : "second");
        // Closed by hand because the QFile is still in scope when Load reads the path.
        file.close();
        TBestScores scores(path);
        EXPECT_FALSE(scores.Load());
    }
    // The first file set aside keeps the plain suffix, and the next one gets a number after it.
    QFile first(path + ".corrupt");
    QFile second(path + ".corrupt2");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), QByteArray("first"));
    EXPECT_EQ(second.readAll(), QByteArray("second"));
}

TEST(BestScores, AMissingFileIsAnEmptyTableAndCommentsAreSkipped) {
    QTemporaryDir dir;
    const QString path = dir.filePath(TBestScores::kFileName);
    TBestScores missing(path);
    // A missing file is no error, unlike a corrupt one: Load returns true.
    EXPECT_TRUE(missing.Load());
    EXPECT_TRUE(missing.Table(6, 4).empty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The lines end in CR LF, and the name is the last field, so the CR has to be dropped or it
    // would stay at the end of "Ann Lee". The comment and the blank line must not count as bad
    // records.
    file.write("TintafallBestScores 1\r\n# a comment\r\n\r\n"
               "6\t4\t700\t100\t2026-12-16T19:00:00Z\tAnn Lee\r\n");
    file.close();
    TBestScores scores(path);
    EXPECT_TRUE(scores.Load());
    ASSERT_EQ(scores.Table(6, 4).size(), 1u);
    EXPECT_EQ(scores.Table(6, 4).front().Name, "Ann Lee");
    EXPECT_EQ(scores.Table(6, 4).front().Score, 700);
}

} // namespace
