#pragma once
// The bytes on the wire between a host and its guests. A message is one code byte and a
// payload whose size depends on the code alone, except the whole state, whose payload starts
// with its own length (capped). Integers are signed 32-bit little-endian; a string is one
// length byte and 255 character bytes (WireFormat.h).
//
// Version 200 is the protocol every Tintafall speaks: codes 1-11. Version 201 adds codes 12-22
// (rejoining, boards that repair themselves, watchers, players who leave a game under way,
// turn clocks, a host that ends its game). A guest that knows 201 says hello with 201;
// a host that knows it accepts 200 and 201 and sends the new codes only to guests that said 201; a
// host that does not refuses 201 with ccClose, and the guest says hello again, with 200, on a new
// connection. A version-200 peer never sees a byte of the new codes.
//
// kMessages below says, for every code, its payload size, who sends it and since which
// version; the payloads byte by byte are with their structs in PeerMessages.h.

#include "WireFormat.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace peer {

inline constexpr uint16_t kDefaultPort = 2580;
inline constexpr int32_t kProtocolVersion = 200;
inline constexpr int32_t kExtendedVersion = 201;

enum MessageCode : uint8_t {
    mcNone = 0, // never sent: "no code pending" in the reader
    mcControl = 1,
    mcHello = 2,
    mcGridSize = 3,
    mcTime = 4,
    mcPlayerCount = 5,
    mcYourIndex = 6,
    mcPlayerName = 7,
    mcReady = 8,
    mcNextBlock = 9,
    mcMove = 10,
    mcChat = 11,
    // Version 201 only.
    mcDigest = 12,
    mcStateRequest = 13,
    mcWholeState = 14,
    mcSeatKey = 15,
    mcRejoin = 16,
    mcSeatHeld = 17,
    mcWatch = 18,
    mcWatcherChat = 19,
    mcSeatLeft = 20,
    mcTurnClock = 21,
    mcHostEnded = 22,
};

enum ControlCode : uint8_t {
    ccAccepted = 1,
    ccClose = 2,
    ccStart = 3,
    ccPause = 4,
    ccStop = 5,
};

enum MoveCode : uint8_t {
    mvLeft = 0,
    mvRight = 1,
    mvRotateUp = 2,
    mvRotateDown = 3,
    mvDrop = 4,
};

inline constexpr std::size_t kPlayerStringSize = 4 + kStringFieldSize; // index + text
// A seat key: 128 bits, never guessed in the life of a game.
inline constexpr std::size_t kSeatKeyBytes = 16;
using TSeatKey = std::array<uint8_t, kSeatKeyBytes>;
// A whole state sent to a watcher names this seat: it holds none.
inline constexpr int32_t kWatcherSeat = -1;
// The most bytes a whole state may take after its length: 33 fixed bytes, four players of 265
// bytes at most and a 21x21 board make 1534.
inline constexpr int32_t kMaxWholeState = 2048;

// Who sends a code; the others never do, and a reader refuses it from them.
enum TSender : uint8_t {
    fromHost = 1,
    fromGuest = 2, // a player's connection (before its hello, any connection)
    fromWatcher = 4,
};

struct TMessageInfo {
    uint8_t Code;
    const char* Name;
    // The payload's size; for a length-prefixed payload, the size of its int32 length field.
    std::size_t PayloadSize;
    // For a length-prefixed payload, the largest length it may give; 0 for a fixed size.
    int32_t MaxLength;
    uint8_t Senders; // TSender bits
    int32_t Since;   // the first protocol version that has the code
};

// Every code there is, in the order of the codes: the one place that says how large a
// payload is, who sends it and from which version on.
inline constexpr TMessageInfo kMessages[] = {
    {mcControl, "control", 1, 0, fromHost | fromGuest | fromWatcher, kProtocolVersion},
    {mcHello, "hello", 4, 0, fromGuest, kProtocolVersion},
    {mcGridSize, "grid size", 4, 0, fromHost, kProtocolVersion},
    {mcTime, "time", 4, 0, fromHost, kProtocolVersion},
    {mcPlayerCount, "player count", 4, 0, fromHost, kProtocolVersion},
    {mcYourIndex, "your index", 4, 0, fromHost, kProtocolVersion},
    {mcPlayerName, "name", kPlayerStringSize, 0, fromHost | fromGuest, kProtocolVersion},
    {mcReady, "readiness", 4, 0, fromHost | fromGuest, kProtocolVersion},
    {mcNextBlock, "next block", 3, 0, fromHost, kProtocolVersion},
    {mcMove, "move", 1, 0, fromHost | fromGuest, kProtocolVersion},
    {mcChat, "chat line", kPlayerStringSize, 0, fromHost | fromGuest | fromWatcher,
     kProtocolVersion},
    {mcDigest, "digest", 8, 0, fromHost, kExtendedVersion},
    {mcStateRequest, "state request", 4, 0, fromGuest | fromWatcher, kExtendedVersion},
    {mcWholeState, "whole state", 4, kMaxWholeState, fromHost, kExtendedVersion},
    {mcSeatKey, "seat key", 4 + kSeatKeyBytes, 0, fromHost, kExtendedVersion},
    {mcRejoin, "rejoin", 8 + kSeatKeyBytes, 0, fromGuest, kExtendedVersion},
    {mcSeatHeld, "seat held", 8, 0, fromHost, kExtendedVersion},
    {mcWatch, "watch", kPlayerStringSize, 0, fromWatcher, kExtendedVersion},
    {mcWatcherChat, "watcher's chat line", 2 * kStringFieldSize, 0, fromHost, kExtendedVersion},
    {mcSeatLeft, "seat left", 4, 0, fromHost, kExtendedVersion},
    {mcTurnClock, "turn clock", 8, 0, fromHost, kExtendedVersion},
    {mcHostEnded, "host ended", 4, 0, fromHost, kExtendedVersion},
};

// The entry of a code, or nullptr for a code that is never sent.
constexpr const TMessageInfo* FindMessage(uint8_t code) {
    for (const TMessageInfo& info : kMessages) {
        if (info.Code == code) {
            return &info;
        }
    }
    return nullptr;
}

// Whether the payload starts with the int32 length of the rest (PayloadSize is then that
// length field alone).
constexpr bool LengthPrefixed(uint8_t code) {
    const TMessageInfo* info = FindMessage(code);
    return info && info->MaxLength > 0;
}

// Payload size of each code; 0 for codes that are never sent.
constexpr std::size_t PayloadSize(uint8_t code) {
    const TMessageInfo* info = FindMessage(code);
    return info ? info->PayloadSize : 0;
}

// The largest length a length-prefixed payload may give; 0 for the others.
constexpr int32_t MaxLength(uint8_t code) {
    const TMessageInfo* info = FindMessage(code);
    return info ? info->MaxLength : 0;
}

// Whether any of senders (TSender bits) ever sends the code to a peer that speaks version
// `version`.
constexpr bool Sends(uint8_t code, uint8_t senders, int32_t version) {
    const TMessageInfo* info = FindMessage(code);
    return info && (info->Senders & senders) != 0 && info->Since <= version;
}

} // namespace peer
