/*
 * Sums up stored player lines into one set of figures per person's name. PlayerFigures goes over
 * the lines twice, first to learn which computer strengths each game had, then to add up the
 * people; the two rates are worked out from those sums when asked for.
 */
#include "StatsFigures.h"

#include <map>

// The range is tested before the arrays are indexed. Three wins in four games give 75; -1 keeps
// "never played" apart from 0 percent.
double TPlayerFigures::WinRateAgainst(int strength) const {
    if (strength < 0 || strength >= kStrengths || GamesAgainst[strength] == 0) {
        return -1.0;
    }
    return 100.0 * WinsAgainst[strength] / GamesAgainst[strength];
}

double TPlayerFigures::PointsPerDrop() const {
    return Drops == 0 ? 0.0 : static_cast<double>(Points) / static_cast<double>(Drops);
}

std::vector<TPlayerFigures> PlayerFigures(const std::vector<TStoredResult>& results) {
    // The computer strengths each game had, from its lines.
    std::map<int64_t, std::array<bool, TPlayerFigures::kStrengths>> strengths;
    // Needs its own pass, since a person's line can come before the computer's. Flags, not counts:
    // two hard computers make one game against hard.
    for (const TStoredResult& line : results) {
        auto& had = strengths[line.Game];
        if (line.Player.Computer && line.Player.Strength >= 0 &&
            line.Player.Strength < TPlayerFigures::kStrengths) {
            had[static_cast<std::size_t>(line.Player.Strength)] = true;
        }
    }
    std::map<std::string, TPlayerFigures> byName;
    for (const TStoredResult& line : results) {
        const TPlayerResult& player = line.Player;
        if (player.Computer) {
            continue;
        }
        TPlayerFigures& figures = byName[player.Name];
        figures.Name = player.Name;
        if (!line.Complete) {
            ++figures.Unfinished;
            continue;
        }
        ++figures.Games;
        const bool won = player.Result == TPlayerResult::kWon;
        if (won) {
            ++figures.Wins;
        } else if (player.Result == TPlayerResult::kTie) {
            ++figures.Ties;
        }
        const auto& had = strengths[line.Game];
        for (std::size_t strength = 0; strength < had.size(); ++strength) {
            if (had[strength]) {
                ++figures.GamesAgainst[strength];
                // A tie adds a game but no win, so it lowers the rate.
                if (won) {
                    ++figures.WinsAgainst[strength];
                }
            }
        }
        figures.BestScore = std::max(figures.BestScore, player.Score);
        figures.BestChain = std::max(figures.BestChain, player.BestChain);
        figures.Points += player.Score;
        figures.Drops += player.Drops;
    }
    std::vector<TPlayerFigures> table;
    table.reserve(byName.size());
    for (auto& [name, figures] : byName) {
        table.push_back(std::move(figures));
    }
    return table;
}
