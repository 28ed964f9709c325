#pragma once
// The best scores of the solo challenge, one table per board size and colour count, kept in a
// small text file of their own beside the settings file.
//
// The file, UTF-8, one line a record:
//   TintafallBestScores 1                     the first line: the format and its version
//   # ...                                     a comment (and an empty line) is skipped
//   size<TAB>colours<TAB>score<TAB>drops<TAB>finished<TAB>name
// finished is the time the game ended, UTC, as 2026-12-16T19:30:00Z; the name is the rest of
// the line (tabs and line breaks in it are written as spaces). The records are the rows of one
// table with those six columns, as a statistics database would hold them. Each board's table
// keeps its kKept best results, best first; equal scores keep the earlier one first.
//
// The file is written whole to a temporary file that then replaces the old one, so a crash
// never leaves half a table. A file that cannot be read as above is set aside (renamed with
// ".corrupt" and a number when that name is taken), which is logged, and a fresh table starts.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct TBestScore {
    int32_t Size = 0;
    int32_t Colors = 0;
    int32_t Score = 0;
    int32_t Drops = 0;
    QDateTime Finished; // UTC
    std::string Name;
};

class TBestScores {
  public:
    static constexpr int kKept = 10;
    static constexpr const char* kFileName = "Tintafall-scores.txt";
    static constexpr const char* kHeader = "TintafallBestScores 1";

    explicit TBestScores(QString path) : FPath(std::move(path)) {}
    const QString& Path() const { return FPath; }

    // Reads the file; a missing file is an empty table. False when the file was corrupt and
    // has been set aside (the table is then empty).
    bool Load();
    // The path the last corrupt file was set aside to, or empty.
    const QString& SetAsidePath() const { return FSetAside; }

    // The table of one board, best first.
    std::vector<TBestScore> Table(int32_t size, int32_t colors) const;
    // Enters a result in its board's table and writes the file: the place it took (1 is the
    // best), or 0 when it is not among the kKept best (nothing is written then).
    int Enter(const TBestScore& result);
    // Writes every table; false when the file could not be written.
    bool Save() const;

  private:
    QString FPath;
    QString FSetAside;
    std::vector<TBestScore> FRecords;
};
