#pragma once
// The readable source form of a language pack, as written by translators:
//
//   # comment
//   language=Français
//   reserved=0
//   [frmMain]
//   frmMain=Tintafall
//   cmbGameType=Local game;Host a game;Join a game
//
// Lines end with LF or CR LF; blank lines and lines starting with "#" are skipped. Everything
// after the first "=" is the text, spaces included. In names and texts "\n", "\r" and "\\"
// stand for LF, CR and a backslash; any other backslash is kept as it is.

#include <cstdint>
#include <string>
#include <vector>

struct TSourceEntry {
    std::string Key;
    std::string Text;
};

struct TSourceSection {
    std::string Name;
    std::vector<TSourceEntry> Entries;
};

struct TPackSource {
    std::string LanguageName;
    uint16_t Reserved = 0;
    std::vector<TSourceSection> Sections;
};

// False with a one-line reason (with the line number) for a source it cannot read.
bool ParsePackSource(const std::string& text, TPackSource& source, std::string& error);
// The binary pack, with the header and version 200. False when a count does not fit.
bool EncodePack(const TPackSource& source, std::string& bytes, std::string& error);
// The source form of a pack. False when a name cannot be written in that form.
bool FormatPackSource(const TPackSource& source, std::string& text, std::string& error);
