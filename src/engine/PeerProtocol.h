#pragma once
// The bytes on the wire between a host and its guests. A message is one code byte and a
// payload whose size depends on the code alone. Integers are signed 32-bit little-endian;
// a string is one length byte and 255 character bytes.

#include <cstddef>
#include <cstdint>

namespace peer {

inline constexpr uint16_t kDefaultPort = 2580;
inline constexpr int32_t kProtocolVersion = 200;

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
    default:
        return 0;
    }
}

} // namespace peer
