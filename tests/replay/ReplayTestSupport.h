#pragma once
// A seeded local game played and recorded, with what the game itself showed after every drop.

#include "Replay.h"
#include "ReplaySupport.h"

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

struct TPlayedGame {
    QString Path;                       // the recording
    std::vector<std::string> Positions; // [d]: the game at drop d, before the next step
    std::vector<std::string> Drops;     // [d]: the result the game reported for drop d
    int32_t DropCount = 0;
    int32_t Players = 0;
    bool Stopped = false; // ended by a stop rather than a full board
    int32_t Undos = 0;
};

// Plays a local game of 2 to 4 players chosen by seed (board 6 to 12, 4 to 6 colours), now and
// then with computer seats and undo, now and then stopped half way, recorded into folder.
TPlayedGame PlayRecordedGame(uint32_t seed, const QString& folder);

// The recording's bytes with the byte at offset replaced.
std::string WithByte(const std::string& bytes, std::size_t offset, uint8_t value);
