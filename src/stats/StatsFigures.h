#pragma once
// The figures the statistics dialog shows, from the player lines of the database: for every
// person's name, over the finished games (an unfinished game is only counted as one):
// games, wins, ties, the win rate against each computer strength (the games that had a
// computer player of that strength among the others, and the wins among them), the best
// score, the best chain and the points per drop (all points over all drops).

#include "StatsDatabase.h"

#include <array>
#include <string>
#include <vector>

struct TPlayerFigures {
    static constexpr int kStrengths = 3; // easy, normal, hard

    std::string Name;
    int32_t Games = 0; // finished games
    int32_t Wins = 0;
    int32_t Ties = 0;
    int32_t Unfinished = 0;
    std::array<int32_t, kStrengths> GamesAgainst{};
    std::array<int32_t, kStrengths> WinsAgainst{};
    int32_t BestScore = 0;
    int32_t BestChain = 0;
    int64_t Points = 0;
    int64_t Drops = 0;

    // Wins in percent of the games against that strength; negative without such a game.
    double WinRateAgainst(int strength) const;
    // Points per drop; 0 without a drop.
    double PointsPerDrop() const;
};

// One line per person's name (computer players are left out), by name; the names as they were
// written, case kept.
std::vector<TPlayerFigures> PlayerFigures(const std::vector<TStoredResult>& results);
