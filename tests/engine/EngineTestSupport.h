#pragma once
// Shared helpers of the engine tests: boards written as strings and the effect walk run to
// its end.

#include "Game.h"

#include <string>
#include <vector>

namespace enginetest {

// Rows from the top; '.' is an empty cell, '1'..'8' a colour. Every row as long as the board.
using Board = std::vector<std::string>;

// A running local game of the board's size with its cells set from board.
void StartLocalGame(TTintafall& engine, const Board& board, int32_t players = 1,
                    int32_t colors = 8);
void SetBoard(TTintafall& engine, const Board& board);
Board ReadBoard(const TTintafall& engine);
// Which cells are Matched, as a board of 'x' and '.'.
Board ReadMatched(const TTintafall& engine);

// Ends the showing of the latest drop, as the window does once its animation is over.
void FinishWalk(TTintafall& engine);

// The events of one engine, counted.
struct EventCounts {
    int start = 0, stop = 0, pause = 0, resume = 0;
    bool operator==(const EventCounts&) const = default;
};
void CountEvents(TTintafall& engine, EventCounts& counts);

} // namespace enginetest
