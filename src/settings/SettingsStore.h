#pragma once
// The keys of "Tintafall.ini", read and written in the game's fixed order. The windows hold
// the values; these helpers only move them between the file and plain records.
//
// A write stops at the first key the file refuses; ini.LastError() then holds the text to
// show ("Unable to write to <path>"), and the caller shows it as an error box.

#include "IniFile.h"
#include "OptionValues.h"

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

// Its folder depends on how the game was installed: see SettingsFile() in ProgramDirectory.h.
inline constexpr const char* kSettingsFileName = "Tintafall.ini";

inline constexpr uint8_t kDefaultSeatStrength = 1; // normal

// Sections [Appearance], [NewGame] and [JoinGame].
struct TStoredSettings {
    int32_t FormLeft = 25;
    int32_t FormTop = 25;
    int32_t Zoom = 100; // the board's size in percent (View > Zoom)
    bool ZoomStored = false; // the file holds a zoom: the program has been run before
    // [Appearance] ClientWidth, ClientHeight: the window's client area as the player sized it
    // (0 for the size the zoom gives), and Maximized. Files from before resizable windows
    // have none of them and read as a window sized by the zoom.
    int32_t ClientWidth = 0;
    int32_t ClientHeight = 0;
    bool Maximized = false;
    // After reading: always four entries. When writing, Player1..Player4 are written only for
    // the entries present; the others keep what the file holds.
    std::vector<std::string> PlayerNames;
    // [NewGame] Computer1..Computer4 (0 a person, 1 the computer) and Strength1..Strength4
    // (0 easy, 1 normal, 2 hard): who plays each seat. After reading: always four entries; a
    // file from before computer players has neither key and reads as four people. Written
    // like the names, for the entries present.
    std::vector<bool> ComputerSeats;
    std::vector<uint8_t> SeatStrengths;
    // [NewGame] TurnClock: the seconds a player has for each turn, 0 for no limit (a file
    // from before turn clocks has none: no limit). A value the dialog does not offer reads as
    // no limit there.
    int32_t TurnClock = 0;
    std::string JoinPlayer;  // [JoinGame] Player
    std::string LastAddress; // [JoinGame] LastAddress
};

void ReadStoredSettings(const TIniFile& ini, TStoredSettings& settings);
bool WriteStoredSettings(TIniFile& ini, const TStoredSettings& settings);

// Section [Options]: the option values, each with its default when missing or not
// readable. Key codes keep their low 16 bits.
void ReadOptions(const TIniFile& ini, TOptionValues& options);
bool WriteOptions(TIniFile& ini, const TOptionValues& options);
