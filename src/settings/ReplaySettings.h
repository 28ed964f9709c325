#pragma once
// Section [Replays] of "Tintafall.ini": what the game records of every game it plays.
//   KeepChat=1   chat lines go into the recordings (0 leaves them out)
//   Limit=300    recordings kept in the "replays" folder; the oldest beyond it are removed
//                when a new game begins (0 keeps them all)
// A file from before recordings has neither key and reads as the defaults.

#include "IniFile.h"

#include <cstdint>

struct TReplaySettings {
    static constexpr int32_t kDefaultLimit = 300;
    static constexpr int32_t kMaxLimit = 100000;
    bool KeepChat = true;
    int32_t Limit = kDefaultLimit;
};

void ReadReplaySettings(const TIniFile& ini, TReplaySettings& settings);
bool WriteReplaySettings(TIniFile& ini, const TReplaySettings& settings);
