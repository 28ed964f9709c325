#pragma once
// Game recordings in tests: a game's position and a drop's result as text to compare, and a
// player that takes one turn of any engine with random steps and a drop.

#include "Match.h"

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The board (colours and marks), the scores, the player on turn, the column and the block.
inline std::string PositionText(const TMatch& match) {
    std::ostringstream out;
    for (int32_t row = 0; row < match.FSize; ++row) {
        for (int32_t column = 0; column < match.FSize; ++column) {
            const TBlockCell* cell = match.Cell(column, row);
            out << static_cast<int>(cell->Color) << (cell->Matched ? "*" : "");
        }
        out << '\n';
    }
    out << "scores";
    for (int32_t i = 0; i < match.FPlayerCount; ++i) {
        out << ' ' << match.Player(i)->Score;
    }
    out << " turn " << match.FCurrentPlayer << " column " << match.FColumn << " block "
        << int(match.FBlock[0]) << int(match.FBlock[1]) << int(match.FBlock[2]);
    return out.str();
}

// Everything a drop reports: who, where, the chain's cells and points, the next player.
inline std::string DropText(const TDropResult& drop) {
    std::ostringstream out;
    out << "outcome " << int(drop.Outcome) << " player " << drop.Player << " next "
        << drop.NextPlayer << " column " << drop.Column << " points " << drop.Points << " over "
        << drop.GameOver;
    for (const TChainStep& step : drop.Steps) {
        out << " |";
        for (const TChainStep::TCell& cell : step.Dissolved) {
            out << ' ' << cell.Column << ',' << cell.Row;
        }
        for (const TChainStep::TPoints& points : step.Scored) {
            out << " +" << points.Points << '@' << points.Column << ',' << points.Row;
        }
    }
    return out.str();
}

// One turn of the player on turn: a few turns of the block, steps to a column that has room
// (the fullest one, now and then any) and the drop. TEngine is a TMatch or a TTintafall.
template <typename TEngine> void PlayRandomTurn(TEngine& engine, std::mt19937& random) {
    std::vector<int32_t> open;
    for (int32_t column = 0; column < engine.FSize; ++column) {
        if (engine.HasRoom(column)) {
            open.push_back(column);
        }
    }
    if (open.empty()) {
        return;
    }
    int32_t target = open[random() % open.size()];
    if (random() % 3 != 0) {
        target = *std::min_element(open.begin(), open.end(), [&](int32_t a, int32_t b) {
            return engine.Room(a) < engine.Room(b);
        });
    }
    for (unsigned turns = random() % 3; turns > 0; --turns) {
        if (random() % 2) {
            engine.RotateUp();
        } else {
            engine.RotateDown();
        }
    }
    // A step the engine refuses (it waits for something) is not tried forever.
    for (int32_t steps = 0; steps < engine.FSize && engine.FColumn < target; ++steps) {
        engine.MoveRight();
    }
    for (int32_t steps = 0; steps < engine.FSize && engine.FColumn > target; ++steps) {
        engine.MoveLeft();
    }
    engine.Drop();
}
