#pragma once
// Builders of the messages of PeerProtocol.h: one code byte and its payload, integers as
// signed 32-bit little-endian. Both the engine and the socket layer build their bytes here.

#include "PeerProtocol.h"

#include <cstdint>
#include <string>

namespace peer {

// Appends value as four little-endian bytes.
void AppendInt32(std::string& out, int32_t value);
// Reads four little-endian bytes at data (which must hold at least four).
int32_t ReadInt32(const char* data);

// mcControl and one control code.
std::string ControlMessage(uint8_t control);
// A code whose payload is one int32 (mcHello, mcGridSize, mcTime, mcPlayerCount, mcYourIndex,
// mcReady).
std::string IntMessage(uint8_t code, int32_t value);
// mcMove and one move code.
std::string MoveMessage(uint8_t move);
// mcNextBlock and the three colours, bottom first.
std::string NextBlockMessage(uint8_t bottom, uint8_t middle, uint8_t top);
// A code whose payload is a player index and a string field (mcPlayerName, mcChat): the text
// is cut to 255 bytes, its length byte written first and the field padded with zero bytes.
std::string PlayerStringMessage(uint8_t code, int32_t index, const std::string& text);
// A string field: the text cut to 255 bytes, its length byte first, padded to 256 bytes.
void AppendStringField(std::string& out, const std::string& text);
// mcWatcherChat: a watcher's name and its line, each a string field.
std::string WatcherChatMessage(const std::string& name, const std::string& text);

// A name or chat line from a peer as one line: without CR, LF and the other C0 controls, DEL,
// the C1 controls and U+2028/U+2029. Text that is valid UTF-8 loses those characters; other
// text is Latin-1 to the window and loses the bytes 0x00-0x1F and 0x7F-0x9F. Either way the
// result holds no line break however it is read, and clean text comes back unchanged.
std::string OneLine(const std::string& text);

} // namespace peer
