/*
 * Copies two settings structs to and from a TIniFile: window, new-game and join-game values
 * through one pair of functions, the user options through the other. The readers take many of
 * their fallbacks from a default-built struct, then limit or replace some numbers that are out of
 * range. The writers store values as they stand, so those range rules act at the next read. A key
 * must be spelled alike in a reader and its writer, or a saved value does not come back. A caller
 * can set BeginUpdate and EndUpdate around a writer to have the file rewritten once instead of at
 * each key.
 */
#include "SettingsStore.h"

#include "SettingsLog.h"

#include <algorithm>

namespace {

// Shared by the readers and writers. Changing one of these names, other than in case, makes values
// saved earlier read as defaults.
const char* const kAppearance = "Appearance";
const char* const kNewGame = "NewGame";
const char* const kJoinGame = "JoinGame";
const char* const kOptions = "Options";

// Keeps the low 16 bits, so a number out of range wraps instead of giving the default: 65573 reads
// as 37 and -1 as 65535. Text that is not a number gives defaultCode.
uint16_t ReadKeyCode(const TIniFile& ini, const char* key, uint16_t defaultCode) {
    return static_cast<uint16_t>(
        static_cast<uint32_t>(ini.ReadInteger(kOptions, key, defaultCode)) & 0xFFFFu);
}

// Keys count from 1, indexes from 0: index 0 is "Player1", index 3 is "Player4".
std::string PlayerKey(std::size_t index) {
    return "Player" + std::to_string(index + 1);
}

std::string ComputerKey(std::size_t index) {
    return "Computer" + std::to_string(index + 1);
}

std::string StrengthKey(std::size_t index) {
    return "Strength" + std::to_string(index + 1);
}

// The highest strength the reader accepts for a seat; the lowest is 0.
constexpr int32_t kStrongest = 2;

} // namespace

// Sets the fields below whatever they held before: an absent key gives its fallback and does not
// keep the old value.
void ReadStoredSettings(const TIniFile& ini, TStoredSettings& settings) {
    const TStoredSettings defaults;
    settings.FormLeft = ini.ReadInteger(kAppearance, "FormLeft", defaults.FormLeft);
    settings.FormTop = ini.ReadInteger(kAppearance, "FormTop", defaults.FormTop);
    settings.Zoom = ini.ReadInteger(kAppearance, "Zoom", defaults.Zoom);
    // Tells a stored zoom from the default, which the number alone cannot do. An absent key and a
    // blank "Zoom=" both count as not stored; text that is not a number counts as stored, though
    // Zoom then holds the default.
    settings.ZoomStored = !ini.ReadString(kAppearance, "Zoom", std::string()).empty();
    // A negative size becomes 0, the same value an absent key gives.
    settings.ClientWidth = std::max(0, ini.ReadInteger(kAppearance, "ClientWidth", 0));
    settings.ClientHeight = std::max(0, ini.ReadInteger(kAppearance, "ClientHeight", 0));
    settings.Maximized = ini.ReadBool(kAppearance, "Maximized", false);
    // Cleared first because the loop appends: a second read into the same struct would otherwise
    // leave eight names. An absent name still adds an empty string, so index and seat stay in
    // step.
    settings.PlayerNames.clear();
    for (std::size_t i = 0; i < 4; ++i) {
        settings.PlayerNames.push_back(ini.ReadString(kNewGame, PlayerKey(i), std::string()));
    }
    settings.ComputerSeats.clear();
    settings.SeatStrengths.clear();
    for (std::size_t i = 0; i < 4; ++i) {
        settings.ComputerSeats.push_back(ini.ReadBool(kNewGame, ComputerKey(i), false));
        const int32_t strength = ini.ReadInteger(kNewGame, StrengthKey(i), kDefaultSeatStrength);
        // The range is tested before the cast, since 256 would narrow to 0 and pass as valid. A
        // number outside it gives the default, not the nearest bound: 3 does not become 2.
        if (strength >= 0 && strength <= kStrongest) {
            settings.SeatStrengths.push_back(static_cast<uint8_t>(strength));
        } else {
            qCWarning(lcSettings, "[%s] %s=%d is out of range 0..%d; %d used", kNewGame,
                      StrengthKey(i).c_str(), strength, kStrongest, int{kDefaultSeatStrength});
            settings.SeatStrengths.push_back(kDefaultSeatStrength);
        }
    }
    settings.TurnClock = ini.ReadInteger(kNewGame, "TurnClock", defaults.TurnClock);
    settings.JoinPlayer = ini.ReadString(kJoinGame, "Player", std::string());
    settings.LastAddress = ini.ReadString(kJoinGame, "LastAddress", std::string());
}

// Stops at the first refused write and returns false; the keys after it are not tried. ZoomStored
// has no key of its own, but writing Zoom makes it true at the next read.
bool WriteStoredSettings(TIniFile& ini, const TStoredSettings& settings) {
    if (!ini.WriteInteger(kAppearance, "FormLeft", settings.FormLeft) ||
        !ini.WriteInteger(kAppearance, "FormTop", settings.FormTop) ||
        !ini.WriteInteger(kAppearance, "Zoom", settings.Zoom) ||
        !ini.WriteInteger(kAppearance, "ClientWidth", settings.ClientWidth) ||
        !ini.WriteInteger(kAppearance, "ClientHeight", settings.ClientHeight) ||
        !ini.WriteBool(kAppearance, "Maximized", settings.Maximized)) {
        return false;
    }
    // At most four names are written, and a shorter list leaves the keys of the remaining seats in
    // the file as they were.
    for (std::size_t i = 0; i < 4 && i < settings.PlayerNames.size(); ++i) {
        if (!ini.WriteString(kNewGame, PlayerKey(i), settings.PlayerNames[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < 4 && i < settings.ComputerSeats.size(); ++i) {
        if (!ini.WriteBool(kNewGame, ComputerKey(i), settings.ComputerSeats[i])) {
            return false;
        }
    }
    for (std::size_t i = 0; i < 4 && i < settings.SeatStrengths.size(); ++i) {
        if (!ini.WriteInteger(kNewGame, StrengthKey(i), settings.SeatStrengths[i])) {
            return false;
        }
    }
    return ini.WriteInteger(kNewGame, "TurnClock", settings.TurnClock) &&
           ini.WriteString(kJoinGame, "Player", settings.JoinPlayer) &&
           ini.WriteString(kJoinGame, "LastAddress", settings.LastAddress);
}

// For the two strings, a key left blank reads as an empty string; the default comes when the key
// is absent or the file cannot be read.
void ReadOptions(const TIniFile& ini, TOptionValues& options) {
    const TOptionValues defaults;
    options.GameServer = ini.ReadString(kOptions, "GameServer", defaults.GameServer);
    options.LanguageFile = ini.ReadString(kOptions, "LanguageFile", defaults.LanguageFile);
    options.AutoUpdate = ini.ReadBool(kOptions, "AutoUpdate", defaults.AutoUpdate);
    // System colours are negative as int32_t: SystemColor(5) is saved as -2147483643 and reads
    // back the same. "$80000005" gives that number too.
    options.BackgroundColor =
        ini.ReadInteger(kOptions, "BackgroundColor", defaults.BackgroundColor);
    options.BorderColor = ini.ReadInteger(kOptions, "BorderColor", defaults.BorderColor);
    options.PlayerColor = ini.ReadInteger(kOptions, "PlayerColor", defaults.PlayerColor);
    options.TextColor = ini.ReadInteger(kOptions, "TextColor", defaults.TextColor);
    options.UseTheMouse = ini.ReadBool(kOptions, "UseTheMouse", defaults.UseTheMouse);
    options.UseTheKeyboard = ini.ReadBool(kOptions, "UseTheKeyboard", defaults.UseTheKeyboard);
    options.ControlUp = ReadKeyCode(ini, "ControlUp", defaults.ControlUp);
    options.ControlDown = ReadKeyCode(ini, "ControlDown", defaults.ControlDown);
    options.ControlLeft = ReadKeyCode(ini, "ControlLeft", defaults.ControlLeft);
    options.ControlRight = ReadKeyCode(ini, "ControlRight", defaults.ControlRight);
    options.ControlDrop = ReadKeyCode(ini, "ControlDrop", defaults.ControlDrop);
    options.LandingPreview = ini.ReadBool(kOptions, "LandingPreview", defaults.LandingPreview);
    options.SymbolsOnTiles = ini.ReadBool(kOptions, "SymbolsOnTiles", defaults.SymbolsOnTiles);
    options.Sound = ini.ReadBool(kOptions, "Sound", defaults.Sound);
    // Out of range goes to the nearest bound, not the default: 150 reads as 100 and -5 as 0.
    options.SoundVolume = std::clamp(ini.ReadInteger(kOptions, "SoundVolume", defaults.SoundVolume),
                                     0, kMaxSoundVolume);
    options.ColumnTones = ini.ReadBool(kOptions, "ColumnTones", defaults.ColumnTones);
    options.SpeakAloud = ini.ReadBool(kOptions, "SpeakAloud", defaults.SpeakAloud);
    options.SpeechRate = std::clamp(ini.ReadInteger(kOptions, "SpeechRate", defaults.SpeechRate),
                                    kSlowestSpeechRate, kFastestSpeechRate);
    options.InviteCodes = ini.ReadBool(kOptions, "InviteCodes", defaults.InviteCodes);
    options.PortMapping = ini.ReadBool(kOptions, "PortMapping", defaults.PortMapping);
    // Port 0 or one out of range is no port to connect to.
    const int32_t invitePort = ini.ReadInteger(kOptions, "InvitePort", defaults.InvitePort);
    // Checked as a 32-bit number before narrowing, because 70000 cast to 16 bits would become port
    // 4464.
    options.InvitePort = invitePort > 0 && invitePort <= 65535 ? static_cast<uint16_t>(invitePort)
                                                               : defaults.InvitePort;
}

// The && chain ends at the first refused write. Outside an update group its 24 keys mean 24
// rewrites of the file, and a failure midway leaves the earlier keys saved.
bool WriteOptions(TIniFile& ini, const TOptionValues& options) {
    return ini.WriteString(kOptions, "GameServer", options.GameServer) &&
           ini.WriteString(kOptions, "LanguageFile", options.LanguageFile) &&
           ini.WriteBool(kOptions, "AutoUpdate", options.AutoUpdate) &&
           ini.WriteInteger(kOptions, "BackgroundColor", options.BackgroundColor) &&
           ini.WriteInteger(kOptions, "BorderColor", options.BorderColor) &&
           ini.WriteInteger(kOptions, "PlayerColor", options.PlayerColor) &&
           ini.WriteInteger(kOptions, "TextColor", options.TextColor) &&
           ini.WriteBool(kOptions, "UseTheMouse", options.UseTheMouse) &&
           ini.WriteBool(kOptions, "UseTheKeyboard", options.UseTheKeyboard) &&
           ini.WriteInteger(kOptions, "ControlUp", options.ControlUp) &&
           ini.WriteInteger(kOptions, "ControlDown", options.ControlDown) &&
           ini.WriteInteger(kOptions, "ControlLeft", options.ControlLeft) &&
           ini.WriteInteger(kOptions, "ControlRight", options.ControlRight) &&
           ini.WriteInteger(kOptions, "ControlDrop", options.ControlDrop) &&
           ini.WriteBool(kOptions, "LandingPreview", options.LandingPreview) &&
           ini.WriteBool(kOptions, "SymbolsOnTiles", options.SymbolsOnTiles) &&
           ini.WriteBool(kOptions, "Sound", options.Sound) &&
           ini.WriteInteger(kOptions, "SoundVolume", options.SoundVolume) &&
           ini.WriteBool(kOptions, "SpeakAloud", options.SpeakAloud) &&
           ini.WriteInteger(kOptions, "SpeechRate", options.SpeechRate) &&
           ini.WriteBool(kOptions, "ColumnTones", options.ColumnTones) &&
           ini.WriteBool(kOptions, "InviteCodes", options.InviteCodes) &&
           ini.WriteBool(kOptions, "PortMapping", options.PortMapping) &&
           ini.WriteInteger(kOptions, "InvitePort", options.InvitePort);
}
