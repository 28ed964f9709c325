#pragma once
// The invite protocol: what a host, a guest and the game server's coordinator and relay say to
// each other on the relay port, before a connection turns into a plain pipe for the game.
//
// Every connection starts with frames: a type byte, the payload's length as two bytes little
// endian, then the payload. Integers inside payloads are little endian; a text is one length
// byte and that many bytes. The table kFrames holds each frame's code, direction and the
// sizes its payload may have; a frame of an unknown type or of a size outside that range ends
// the connection. A connection's first frame says what it is (host, guest or data); once the
// server has sent Spliced on a guest's or a data connection, everything after it on both is
// the game's own bytes, carried unchanged.
//
// Plain C++ with no Qt, so that the server and the program share this one definition.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace invite {

// Bumped when a frame changes; a hello of another version is refused with rfVersion.
inline constexpr uint8_t kProtocolVersion = 1;
// The coordinator and relay listen here unless told otherwise (the HTTP port is 2581).
inline constexpr uint16_t kDefaultPort = 2582;

// A guest tries the direct routes for at most this long in all before it asks for the relay,
// so that a code reaches its host through the relay within two seconds.
inline constexpr int kDirectBudgetMs = 1200;
// How long the server takes to check that a host's address and port accept connections.
inline constexpr int kReachCheckMs = 1500;

inline constexpr std::size_t kHeaderBytes = 3;

// Codes: seven characters from an alphabet without look-alikes (no 0/O, 1/I/L).
inline constexpr std::size_t kCodeLength = 7;
inline constexpr std::string_view kCodeAlphabet = "23456789ABCDEFGHJKMNPQRSTUVWXYZ";
inline constexpr std::size_t kSecretBytes = 16;
inline constexpr std::size_t kTokenBytes = 16;
using TSecret = std::array<uint8_t, kSecretBytes>;
using TToken = std::array<uint8_t, kTokenBytes>;

enum class TFrameType : uint8_t {
    // program -> server
    HostHello = 0x01,  // a host asks for a code (or to have its code back)
    GuestHello = 0x02, // a guest names a code
    DataHello = 0x03,  // a host's new connection, for the guest the token names
    UseRelay = 0x04,   // a guest found no direct way: it wants the relay
    Ping = 0x05,       // a host's control connection is alive
    // server -> program
    HostWelcome = 0x81, // the code, its secret, and how the server saw the host
    Routes = 0x82,      // where a guest may reach the host directly
    OpenData = 0x83,    // a host should open a data connection for a relayed guest
    Spliced = 0x84,     // from now on this connection carries the game
    Redirect = 0x85,    // the code's host is on another server: go there
    Refused = 0x86,     // and why; the server closes the connection after it
    Pong = 0x87,        // answer to Ping
};

enum class TDirection : uint8_t { ToServer, ToClient };

struct TFrameInfo {
    TFrameType Type;
    const char* Name;
    TDirection Direction;
    uint16_t MinPayload;
    uint16_t MaxPayload;
};

// Each frame once: its code, its name for the log, who sends it and its payload's sizes.
inline constexpr TFrameInfo kFrames[] = {
    {TFrameType::HostHello, "HostHello", TDirection::ToServer, 25, 25 + 2 * 255},
    {TFrameType::GuestHello, "GuestHello", TDirection::ToServer, 5, 5 + 255},
    {TFrameType::DataHello, "DataHello", TDirection::ToServer, 17, 17},
    {TFrameType::UseRelay, "UseRelay", TDirection::ToServer, 0, 0},
    {TFrameType::Ping, "Ping", TDirection::ToServer, 0, 0},
    {TFrameType::HostWelcome, "HostWelcome", TDirection::ToClient, 21, 21 + 2 * 255},
    {TFrameType::Routes, "Routes", TDirection::ToClient, 2, 2 + 4 * (1 + 1 + 255 + 2)},
    {TFrameType::OpenData, "OpenData", TDirection::ToClient, 17, 17 + 255},
    {TFrameType::Spliced, "Spliced", TDirection::ToClient, 0, 0},
    {TFrameType::Redirect, "Redirect", TDirection::ToClient, 3, 3 + 255},
    {TFrameType::Refused, "Refused", TDirection::ToClient, 2, 2 + 255},
    {TFrameType::Pong, "Pong", TDirection::ToClient, 0, 0},
};

// The longest payload any frame may have.
inline constexpr std::size_t kMaxPayloadBytes = [] {
    std::size_t longest = 0;
    for (const TFrameInfo& info : kFrames)
        longest = info.MaxPayload > longest ? info.MaxPayload : longest;
    return longest;
}();

// The row of kFrames for a type byte, or null for a byte that is no frame.
const TFrameInfo* FindFrame(uint8_t type);

// Why the server turned a connection away (Refused's first byte).
enum class TRefusal : uint8_t {
    BadFrame = 1,        // not a frame of this protocol, or not the one expected here
    Version = 2,         // another protocol version
    UnknownCode = 3,     // no game under that code (never was, or has ended)
    TooManyCodes = 4,    // this address holds as many codes as it may
    TooManyConnections = 5, // this address, or the server, holds as many connections as it may
    SlowDown = 6,        // too many unknown codes from this address lately
    HostGone = 7,        // the code's host is not connected at the moment: try again soon
    ResumeRefused = 8,   // the code asked back is held by somebody else
    Expired = 9,         // a data token that is unknown or too old
    Idle = 10,           // nothing said for too long
    TooMuch = 11,        // the relayed game has used its bytes
    Stopping = 12,       // the server is shutting down
};
const char* RefusalName(TRefusal reason);

// A route's kind, in the order a guest tries them.
enum class TRouteKind : uint8_t {
    Public = 1, // the host's address as the server saw it, its listening port (checked)
    Mapped = 2, // a port the host mapped on its router (checked)
};

struct THostHello {
    uint8_t Version = kProtocolVersion;
    uint16_t GameVersion = 0; // the highest peer protocol the host speaks (200, 201)
    uint16_t ListenPort = 0;  // where the host takes guests; 0: it takes none directly
    uint16_t MappedPort = 0;  // a port mapped on the host's router; 0: none
    TSecret ResumeSecret{};   // with ResumeCode: the secret HostWelcome gave
    std::string MappedAddress; // the router's outside address, as the router says
    std::string ResumeCode;    // empty: a new code
};

struct TGuestHello {
    uint8_t Version = kProtocolVersion;
    uint16_t GameVersion = 0;
    uint8_t Redirects = 0; // how often this guest has been sent on already
    std::string Code;
};

struct TDataHello {
    uint8_t Version = kProtocolVersion;
    TToken Token{};
};

struct THostWelcome {
    TSecret Secret{};
    uint8_t Reachable = 0;       // kReachablePublic | kReachableMapped
    uint16_t RelayIdleSeconds = 0; // the relay closes a pipe quiet for this long
    std::string Code;
    std::string PublicAddress; // the host's address as the server saw it
};
inline constexpr uint8_t kReachablePublic = 1;
inline constexpr uint8_t kReachableMapped = 2;

struct TRoute {
    TRouteKind Kind = TRouteKind::Public;
    std::string Address;
    uint16_t Port = 0;
};

struct TRoutes {
    bool RelayOffered = true;
    std::vector<TRoute> Direct; // at most kMaxRoutes
};
inline constexpr std::size_t kMaxRoutes = 4;

struct TOpenData {
    TToken Token{};
    std::string GuestAddress; // for the host's log and its limits per address
};

struct TRedirect {
    uint16_t Port = 0;
    std::string Address;
};

struct TRefused {
    TRefusal Reason = TRefusal::BadFrame;
    std::string Text; // a line for the log
};

// Whole frames, header included.
std::string Encode(const THostHello& frame);
std::string Encode(const TGuestHello& frame);
std::string Encode(const TDataHello& frame);
std::string Encode(const THostWelcome& frame);
std::string Encode(const TRoutes& frame);
std::string Encode(const TOpenData& frame);
std::string Encode(const TRedirect& frame);
std::string Encode(const TRefused& frame);
// A frame with no payload (UseRelay, Ping, Spliced, Pong).
std::string EncodeEmpty(TFrameType type);

// A payload into its struct; false when the bytes do not hold exactly one such frame.
bool Decode(std::string_view payload, THostHello& frame);
bool Decode(std::string_view payload, TGuestHello& frame);
bool Decode(std::string_view payload, TDataHello& frame);
bool Decode(std::string_view payload, THostWelcome& frame);
bool Decode(std::string_view payload, TRoutes& frame);
bool Decode(std::string_view payload, TOpenData& frame);
bool Decode(std::string_view payload, TRedirect& frame);
bool Decode(std::string_view payload, TRefused& frame);

enum class TCut : uint8_t { Frame, Incomplete, Bad };

// The first frame of buffer: its type and payload (views into buffer) and how many bytes it
// took. Incomplete while the header or payload has not all arrived; Bad for a type not in
// kFrames, or a length outside its range.
TCut CutFrame(std::string_view buffer, TFrameType& type, std::string_view& payload,
              std::size_t& consumed);

// A code as typed: spaces and dashes dropped, letters made capitals. Nothing when what is
// left is not kCodeLength characters of kCodeAlphabet.
std::optional<std::string> NormalizeCode(std::string_view typed);
bool IsCode(std::string_view code);

} // namespace invite
