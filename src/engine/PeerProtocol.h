#pragma once
// The bytes on the wire between a host and its guests. A message is one code byte and a
// payload whose size depends on the code alone, except the whole state, whose payload starts
// with its own length (capped). Integers are signed 32-bit little-endian; a string is one
// length byte and 255 character bytes.
//
// Version 200 is the protocol every Tintafall speaks: codes 1-11. Version 201 adds codes 12-19
// (rejoining, boards that repair themselves, watchers). A guest that knows 201 says hello with 201; a
// host that knows it accepts 200 and 201 and sends the new codes only to guests that said 201;
// a host that does not refuses 201 with ccClose, and the guest says hello again, with 200, on
// a new connection. A version-200 peer never sees a byte of the new codes.
//
// The codes of version 201, payload byte by byte (offsets from the first payload byte):
//   mcDigest (12), host to guest, after every drop, 8 bytes:
//     0 int32 drops made in this game so far, this one included
//     4 int32 digest of the board (colours and dissolving marks), the player on turn and every
//       score, right after the drop (BoardDigest in PeerState.cpp)
//   mcStateRequest (13), guest to host, 4 bytes:
//     0 int32 drops the guest has made (its digest differed): the host answers mcWholeState
//   mcWholeState (14), host to guest, 4 + n bytes, n at most kMaxWholeState:
//     0 int32 n, then the n bytes:
//     0 int32 board side (6-21)        4 int32 colours (1-8)     8 int32 players (2-4)
//    12 int32 the guest's seat        16 int32 player on turn   20 int32 column of the block
//    24 int32 drops so far            28 uint8 state: 0 stopped, 1 running, 2 paused
//    29 uint8 flags: bit 0 the game has ended
//    30 uint8 x3 the block, bottom, middle, top (1-8)
//    33 per player: int32 seconds on turn, int32 score, uint8 ready (0/1), uint8 name length L
//       (0-255), L name bytes
//     then side*side cells, column by column, row 0 (the top) first: bits 0-3 the colour
//       (0 empty, 1-8), bit 7 set while the cell dissolves
//   mcSeatKey (15), host to guest, right after mcYourIndex, 8 bytes:
//     0 int32 the seat   4 int32 key the guest shows to have the seat back
//   mcRejoin (16), guest to host, instead of mcHello on a new connection, 12 bytes:
//     0 int32 version (201)   4 int32 seat   8 int32 its key
//   mcSeatHeld (17), host to guest, every second while a seat waits for its guest, 8 bytes:
//     0 int32 the seat   4 int32 seconds left; 0: the wait for that seat is over
//   mcWatch (18), watcher to host, instead of mcHello on a new connection, 260 bytes:
//     0 int32 version (201)   4 string: the watcher's name
//     The host answers ccAccepted and mcWholeState with seat -1, then sends the watcher all it
//     sends its guests; or ccClose when it takes no more watchers (kMaxWatchers). A watcher
//     never holds a seat: of what it sends, the host hears only chat (mcChat, player -1),
//     mcStateRequest and ccClose; its moves, controls, names and readiness are ignored.
//   mcWatcherChat (19), host to version-201 guests and watchers, 512 bytes:
//     0 string: the watcher's name   256 string: its line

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

inline constexpr std::size_t kStringFieldSize = 256;                   // length byte + 255
inline constexpr std::size_t kPlayerStringSize = 4 + kStringFieldSize; // index + text
// A whole state sent to a watcher names this seat: it holds none.
inline constexpr int32_t kWatcherSeat = -1;
// The most bytes a whole state may take after its length: 33 fixed bytes, four players of 265
// bytes at most and a 21x21 board make 1534.
inline constexpr int32_t kMaxWholeState = 2048;

// Whether the payload starts with the int32 length of the rest (PayloadSize is then that
// length field alone).
constexpr bool LengthPrefixed(uint8_t code) {
    return code == mcWholeState;
}

// Payload size of each code; 0 for codes that are never sent.
constexpr std::size_t PayloadSize(uint8_t code) {
    switch (code) {
    case mcControl:
        return 1;
    case mcHello:
        return 4;
    case mcGridSize:
        return 4;
    case mcTime:
        return 4;
    case mcPlayerCount:
        return 4;
    case mcYourIndex:
        return 4;
    case mcPlayerName:
        return kPlayerStringSize;
    case mcReady:
        return 4;
    case mcNextBlock:
        return 3;
    case mcMove:
        return 1;
    case mcChat:
        return kPlayerStringSize;
    case mcDigest:
        return 8;
    case mcStateRequest:
        return 4;
    case mcWholeState:
        return 4;
    case mcSeatKey:
        return 8;
    case mcRejoin:
        return 12;
    case mcSeatHeld:
        return 8;
    case mcWatch:
        return kPlayerStringSize;
    case mcWatcherChat:
        return 2 * kStringFieldSize;
    default:
        return 0;
    }
}

} // namespace peer
