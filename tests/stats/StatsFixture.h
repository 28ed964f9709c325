/*
 * Builds game records from short rows of figures and gives each test a temporary folder for its
 * database. FixtureGame numbers the seats in list order, adds up the drops and has the players
 * ranked once all are in. File only forms a path inside the folder and creates nothing; the folder
 * is deleted together with the fixture object.
 */
#pragma once
// Games made by hand for the statistics tests, and a database file of the test's own.

#include "GameTally.h"
#include "StatsDatabase.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

struct TFixturePlayer {
    const char* Name;
    int32_t Strength; // -1 for a person
    int32_t Score;
    int32_t Chain = 1;
    int32_t Drops = 10;
};

inline TGameRecord FixtureGame(int32_t size, int32_t colors, std::vector<TFixturePlayer> players,
                               bool complete = true, bool hints = false) {
    TGameRecord game;
    game.Finished = QDateTime::currentDateTimeUtc();
    game.Size = size;
    game.Colors = colors;
    game.Complete = complete;
    game.Ending = complete ? "board full" : "stopped";
    game.Hints = hints;
    int32_t seat = 0;
    for (const TFixturePlayer& fixture : players) {
        TPlayerResult player;
        player.Seat = seat++;
        player.Name = fixture.Name;
        // Strength alone tells the two apart: -1 gives a person at this machine, 0 or more a
        // computer.
        player.Computer = fixture.Strength >= 0;
        player.Strength = fixture.Strength;
        player.Here = !player.Computer;
        player.Score = fixture.Score;
        player.BestChain = fixture.Chain;
        player.Drops = fixture.Drops;
        game.Drops += fixture.Drops;
        game.Players.push_back(player);
    }
    RankPlayers(game.Players, complete);
    return game;
}

class StatsFolder : public ::testing::Test {
  protected:
    QTemporaryDir folder;
    QString File(const char* name = TStatsDatabase::kFileName) const {
        return folder.filePath(QString::fromLatin1(name));
    }
};
