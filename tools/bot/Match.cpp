/*
 * Plays a series of two-sided games on one engine and adds them up by strength rather than by
 * seat. PlayMatch sets up each game from its own seed, lets the two computer players choose in
 * turn until the game stops or reaches the drop limit, and then books the scores. Index 0 of the
 * totals belongs to options.First and index 1 to options.Second, and PrintMatch relies on that
 * order. The name functions translate strengths for the table and the command line.
 */
#include "Match.h"

#include "Game.h"

#include <iomanip>
#include <string>

const char* StrengthName(TStrength strength) {
    switch (strength) {
    case stEasy:
        return "easy";
    case stNormal:
        return "normal";
    case stHard:
        return "hard";
    }
    return "?";
}

// Tries each strength's name, so the spellings live in StrengthName alone. The match is exact and
// case-sensitive, and on failure strength keeps its old value.
bool StrengthFromName(const std::string& name, TStrength& strength) {
    for (int i = 0; i < kStrengthCount; ++i) {
        if (name == StrengthName(static_cast<TStrength>(i))) {
            strength = static_cast<TStrength>(i);
            return true;
        }
    }
    return false;
}

TMatchResult PlayMatch(const TMatchOptions& options) {
    TMatchResult result;
    TTintafall engine;
    for (int game = 0; game < options.Games; ++game) {
        // The sides take turns at opening; each game has its own blocks.
        const int firstSeat = game % 2;
        // Unsigned arithmetic wraps on overflow, so any seed will do. With Seed 1, game 2 gets
        // 1000005 and its players 2000011 and 2000012, so the two sides do not share a seed.
        const uint32_t seed = options.Seed * 1000003u + static_cast<uint32_t>(game);
        TComputerPlayer players[2] = {TComputerPlayer(options.First, seed * 2 + 1),
                                      TComputerPlayer(options.Second, seed * 2 + 2)};
        for (TComputerPlayer& player : players) {
            player.SetTimeBudget(std::chrono::microseconds(0));
        }
        // The seed is set before NewGame and Start, since the engine is reused and would otherwise
        // carry on from the previous game.
        engine.SetRandomSeed(seed);
        engine.NewGame(gmLocal, 2, options.Colors, options.Size, {"a", "b"});
        engine.Start();
        int drops = 0;
        while (engine.IsRunning() && drops < options.MaxDrops) {
            // Maps the seat to a side. In game 1 firstSeat is 1, so seat 0 opens and belongs to
            // side 1, options.Second.
            const int side = engine.FCurrentPlayer == firstSeat ? 0 : 1;
            const TComputerMove move = players[side].Choose(engine);
            if (move.Column < 0) {
                break; // no column has room (cannot happen while the game runs)
            }
            PlayMoveAtOnce(engine, move);
            ++drops;
        }
        // Still running means the loop was left early, normally at the drop limit. The game is
        // stopped and its scores count like those of a finished one.
        if (engine.IsRunning()) {
            ++result.Capped;
            engine.Stop();
        }
        result.Drops += drops;
        const int32_t first = engine.Player(firstSeat)->Score;
        const int32_t second = engine.Player(1 - firstSeat)->Score;
        result.Points[0] += first;
        result.Points[1] += second;
        if (first > second) {
            ++result.Wins[0];
        } else if (second > first) {
            ++result.Wins[1];
        } else {
            ++result.Draws;
        }
    }
    return result;
}

void PrintMatch(const TMatchOptions& options, const TMatchResult& result, std::ostream& out) {
    // Used only as the divisor, so that zero games give zeros instead of a division by zero.
    const int games = std::max(options.Games, 1);
    out << options.Games << " games, " << options.Size << "x" << options.Size << ", "
        << options.Colors << " colors, seed " << options.Seed << ", at most " << options.MaxDrops
        << " drops a game\n";
    out << std::left << std::setw(10) << "player" << std::right << std::setw(8) << "wins"
        << std::setw(8) << "draws" << std::setw(8) << "losses" << std::setw(9) << "win %"
        << std::setw(12) << "mean score"
        << "\n";
    for (int side = 0; side < 2; ++side) {
        const TStrength strength = side == 0 ? options.First : options.Second;
        // One side's losses are the other side's wins. Draws stay in the divisor: 220 wins, 20
        // draws and 160 losses in 400 games print 55.0% and 40.0%, which do not add up to 100.
        const int wins = result.Wins[side];
        // The win share takes 8 columns plus the percent sign, matching the 9 of its heading.
        // Precision stays set on a stream, so it is switched for each number.
        out << std::left << std::setw(10) << StrengthName(strength) << std::right << std::setw(8)
            << wins << std::setw(8) << result.Draws << std::setw(8) << result.Wins[1 - side]
            << std::setw(8) << std::fixed << std::setprecision(1) << 100.0 * wins / games << "%"
            << std::setw(12) << std::setprecision(0)
            << static_cast<double>(result.Points[side]) / games << "\n";
    }
    out << "games cut at the drop limit: " << result.Capped
        << ", mean drops a game: " << std::setprecision(1)
        << static_cast<double>(result.Drops) / games << std::endl;
}
