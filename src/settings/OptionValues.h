#pragma once
// The user options. One instance lives in the options dialog for the whole run;
// every other part reads it there.

#include "InviteProtocol.h"

#include <cstdint>
#include <string>

// Colours are 0x00BBGGRR, or a desktop system colour: 0x80000000 plus its index.
inline constexpr int32_t SystemColor(int index) {
    return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(index));
}

inline constexpr const char* kDefaultGameServer = "http://localhost:2581";
inline constexpr const char* kDefaultLanguageFile = "GameEn.lang";
// The sound effects' volume, 0..kMaxSoundVolume; files from before sound read as on at the
// default volume.
inline constexpr int32_t kMaxSoundVolume = 100;
inline constexpr int32_t kDefaultSoundVolume = 60;
inline constexpr int32_t kSlowestSpeechRate = -10;
inline constexpr int32_t kFastestSpeechRate = 10;

// The high-contrast scheme of the four frame colours: white text on black, the player on turn
// on navy, yellow borders (0x00BBGGRR).
inline constexpr int32_t kHighContrastBackground = 0x000000;
inline constexpr int32_t kHighContrastPlayer = 0x800000;
inline constexpr int32_t kHighContrastBorder = 0x00FFFF;
inline constexpr int32_t kHighContrastText = 0xFFFFFF;

struct TOptionValues {
    std::string GameServer = kDefaultGameServer;
    std::string LanguageFile = kDefaultLanguageFile;
    bool AutoUpdate = false;
    int32_t BackgroundColor = SystemColor(5); // window background
    int32_t BorderColor = SystemColor(21);    // dark shadow
    int32_t PlayerColor = SystemColor(15);    // button face
    int32_t TextColor = SystemColor(21);      // dark shadow
    bool UseTheMouse = true;
    bool UseTheKeyboard = true;
    uint16_t ControlLeft = 37;   // Left arrow
    uint16_t ControlRight = 39;  // Right arrow
    uint16_t ControlUp = 38;     // Up arrow
    uint16_t ControlDown = 40;   // Down arrow
    uint16_t ControlDrop = 32;   // Space bar
    bool LandingPreview = true;  // faint copy of the block where a drop would put it
    bool SymbolsOnTiles = false; // each colour also carries its own shape
    bool Sound = true;           // the sound effects; View > Sound and the M key switch them
    int32_t SoundVolume = kDefaultSoundVolume;
    // Each step of the block sounds its column: pitch by height, placed left to right.
    bool ColumnTones = false;
    // What a screen reader is told, spoken by the game itself when no screen reader runs.
    bool SpeakAloud = false;
    int32_t SpeechRate = 0; // kSlowestSpeechRate .. kFastestSpeechRate, 0 the voice's own
    // A hosted game asks the game server for an invite code, so that guests behind other
    // routers can join; the router's port is mapped by UPnP where it offers that. The
    // coordinator runs on the game server's host, on its own port.
    bool InviteCodes = true;
    bool PortMapping = true;
    uint16_t InvitePort = invite::kDefaultPort;
};
