#include "ReplaySettings.h"

#include <algorithm>

namespace {
constexpr const char* kReplays = "Replays";
} // namespace

void ReadReplaySettings(const TIniFile& ini, TReplaySettings& settings) {
    const TReplaySettings defaults;
    settings.KeepChat = ini.ReadBool(kReplays, "KeepChat", defaults.KeepChat);
    // A negative or unreadable count is taken as the default; a huge one as the largest.
    const int32_t limit = ini.ReadInteger(kReplays, "Limit", defaults.Limit);
    settings.Limit = limit < 0 ? defaults.Limit : std::min(limit, TReplaySettings::kMaxLimit);
}

bool WriteReplaySettings(TIniFile& ini, const TReplaySettings& settings) {
    return ini.WriteBool(kReplays, "KeepChat", settings.KeepChat) &&
           ini.WriteInteger(kReplays, "Limit", settings.Limit);
}
