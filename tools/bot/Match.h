#pragma once
// Two computer strengths play each other in local games on the engine, as fast as they can,
// and the table of wins is printed. Everything is seeded: the same arguments give the same
// table.

#include "ComputerPlayer.h"

#include <cstdint>
#include <ostream>

struct TMatchOptions {
    TStrength First = stHard;
    TStrength Second = stNormal;
    int Games = 400;
    int32_t Size = 12;
    int32_t Colors = 6;
    uint32_t Seed = 1;
    // A game still going after this many drops is scored as it stands (with few colours a
    // board may never fill up).
    int MaxDrops = 2000;
};

struct TMatchResult {
    int Wins[2] = {0, 0};
    int Draws = 0;
    int Capped = 0;
    int64_t Points[2] = {0, 0};
    int64_t Drops = 0;
};

const char* StrengthName(TStrength strength);
bool StrengthFromName(const std::string& name, TStrength& strength);

TMatchResult PlayMatch(const TMatchOptions& options);
void PrintMatch(const TMatchOptions& options, const TMatchResult& result, std::ostream& out);
