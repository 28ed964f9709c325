#pragma once
// The directory of hosted games on the game server: putting this computer's game on the
// list, taking it off, and reading the list the server publishes at "/tintafall.inf".

#include <cstddef>
#include <string>
#include <vector>

struct THostedGame {
    std::string Name;
    std::string Address;
};

// Percent-encodes every byte but the unreserved letters, digits, "-", ".", "_" and "~".
std::string EncodeQueryValue(const std::string& value);

// Ask the server at baseUrl to list this computer's game under name / to drop it. The
// answer is ignored; false only when the server cannot be reached (the window says so).
bool RegisterGame(const std::string& baseUrl, const std::string& name);
bool UnregisterGame(const std::string& baseUrl);

// A host whose game has started stays listed so that others can find it to watch: its name
// then carries a fixed mark that every language reads alike, and programs that do not know
// the mark show it as part of the name. The server keeps at most kListedNameBytes of a name,
// so the name is shortened first (never inside a UTF-8 character) to keep the mark whole.
inline constexpr const char* kRunningMark = " [running]";
inline constexpr std::size_t kListedNameBytes = 255;
std::string RunningGameName(const std::string& name);
// Whether a listed name carries the mark; name receives the name without it.
bool ReadRunningMark(const std::string& listed, std::string& name);

// One entry a CR LF separated line: the name before the first "|", the address after it.
// A line without "|" is all address; the rest after the last CR LF is always an entry.
std::vector<THostedGame> ParseGameList(const std::string& text);
