#pragma once
// The statistics database: a SQLite file (Qt SQL's QSQLITE driver) with one row per game and
// one per player of it.
//
//   games(id, finished, kind, size, colors, drops, ending, complete, hints, undo)
//   players(game, seat, name, computer, strength, here, score, best_chain, drops, place, result)
//
// finished is the UTC time as 2026-12-16T19:30:00Z, kind "local", "hosted" or "joined",
// strength 0..2 for a computer and NULL for a person. PRAGMA user_version holds the format.
//
// A file that SQLite cannot read as a database of that format (random bytes, a truncated or
// damaged file) is set aside, renamed with ".corrupt" and a number when that name is taken, and
// a new database started in its place; a file that cannot be opened or written at all leaves
// the statistics off for the run. Nothing here ever stops a game.
//
// A record of a board (its size and colour count) is the highest score a person made in a
// finished game played without aids there; a game beats it with a higher score of a person.

#include "GameTally.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// One player's line with its game's columns, as the figures read them.
struct TStoredResult {
    int64_t Game = 0;
    QDateTime Finished;
    TGameKind Kind = TGameKind::Local;
    int32_t Size = 0;
    int32_t Colors = 0;
    bool Complete = false;
    bool Aided = false; // hints or undo
    TPlayerResult Player;
};

struct THighScore {
    int32_t Size = 0;
    int32_t Colors = 0;
    int32_t Score = 0;
    std::string Name;
    QDateTime Finished;
};

class TStatsDatabase {
  public:
    static constexpr const char* kFileName = "Tintafall-stats.sqlite";
    static constexpr int kFormat = 1;

    explicit TStatsDatabase(QString path);
    ~TStatsDatabase();
    TStatsDatabase(const TStatsDatabase&) = delete;
    TStatsDatabase& operator=(const TStatsDatabase&) = delete;

    const QString& Path() const { return FPath; }
    // Opens the file (made when missing) and checks it; a damaged one is set aside and a new one
    // started. False when no database could be had at all. Each call after a success does
    // nothing.
    bool Open();
    bool IsOpen() const { return FOpen; }
    // Where the last damaged file was set aside to, or empty; TakeSetAside also forgets it.
    const QString& SetAsidePath() const { return FSetAside; }
    QString TakeSetAside();

    struct TAdded {
        bool Written = false;
        // The board's record before this game, and whether the game beat it.
        std::optional<THighScore> Previous;
        bool NewRecord = false;
        THighScore Record; // the game's best person's score, when NewRecord
        int64_t Microseconds = 0; // the write, from the transaction's start to its commit
    };
    // Writes one game and its players in one transaction. A database found damaged on the way is
    // set aside, and the game written to a new one.
    TAdded Add(const TGameRecord& game);

    // The board's record now.
    std::optional<THighScore> Record(int32_t size, int32_t colors);
    // Every board's record, by size then colours.
    std::vector<THighScore> Records();
    // Every player line, oldest game first, seats in order.
    std::vector<TStoredResult> Results();
    // A player's (a person's) scores in the latest finished games, oldest first.
    std::vector<int32_t> RecentScores(const std::string& name, int count);
    // Games and player lines held.
    int64_t GameCount();
    int64_t PlayerCount();

  private:
    bool OpenFile();
    void Close();
    bool Check();
    bool MakeTables();
    void SetAside();
    TAdded Write(const TGameRecord& game, bool& damaged);

    QString FPath;
    QString FConnection;
    QString FSetAside;
    bool FOpen = false;
};
