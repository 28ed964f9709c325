#pragma once
// Writes every game this computer plays to the statistics database when it ends, once: a game
// that reaches its end (a full board, the last allowed drop, or its host ending it) with its
// standings; a game stopped before its end (by a player, a new game, a lost connection) as
// unfinished for every player, when at least one drop was made. Watched games are not
// written. The database is opened (and checked) when the first game starts, or at the first
// look at the statistics, never at start-up: a run without a game makes no file.
//
// The write happens in the game's own stop signal: one small transaction. A database found
// damaged is set aside and a new one started; setAside then says where it went, and whoever
// tells the player does so later, from the event loop, never from inside the game's signal.

#include "GameTally.h"
#include "StatsDatabase.h"

#include <QObject>

#include <functional>
#include <memory>

class TTintafall;

class TStatsRecorder : public QObject {
    Q_OBJECT
  public:
    // path gives the database's file when it is first needed.
    TStatsRecorder(TTintafall& game, std::function<QString()> path);
    ~TStatsRecorder() override;

    // The database (opened on first use); null when none could be had.
    TStatsDatabase* Database();
    // A test or the command line names another file; the open database is closed.
    void SetPath(std::function<QString()> path);

    // What the latest game's write did; cleared when the next game starts.
    const TStatsDatabase::TAdded& LastAdded() const { return FLastAdded; }
    // Games written since this recorder was made.
    int Written() const { return FWritten; }

  signals:
    // A damaged database file was set aside as aside, and a new one started.
    void setAside(const QString& aside);

  private:
    void GameStopped();

    TTintafall& FGame;
    std::function<QString()> FPath;
    TGameTally FTally;
    std::unique_ptr<TStatsDatabase> FDatabase;
    TStatsDatabase::TAdded FLastAdded;
    int FWritten = 0;
};
