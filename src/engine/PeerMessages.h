#pragma once
// The messages of PeerProtocol.h, one struct each, with the fields in the order they go on the
// wire; offsets below count from the first payload byte, after the code. A struct carries the raw
// values: whether a colour, seat or size makes sense is for the game to judge where it acts on the
// message. Both the engine and the socket layer build and take apart their bytes here.

#include "PeerProtocol.h"
#include "WireFormat.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace peer {

namespace msg {

// A key's bytes as they come (a short payload reads as zeros, which is no key).
inline void ReadKey(TWireReader& in, TSeatKey& key) {
    const std::string bytes = in.Bytes(key.size());
    key.fill(0);
    std::copy(bytes.begin(), bytes.end(), key.begin());
}

// mcControl (1), 1 byte:
//   0 uint8 a ControlCode
struct Control {
    static constexpr uint8_t kCode = mcControl;
    uint8_t control = 0;
    void Write(TWireWriter& out) const { out.Byte(control); }
    void Read(TWireReader& in) { control = in.Byte(); }
    bool operator==(const Control&) const = default;
};

// mcHello (2), guest to host, its first message, 4 bytes:
//   0 int32 the protocol version the guest speaks (200 or 201)
struct Hello {
    static constexpr uint8_t kCode = mcHello;
    int32_t version = 0;
    void Write(TWireWriter& out) const { out.Int32(version); }
    void Read(TWireReader& in) { version = in.Int32(); }
    bool operator==(const Hello&) const = default;
};

// mcGridSize (3), host to guest, 4 bytes:
//   0 int32 the side of the board
struct GridSize {
    static constexpr uint8_t kCode = mcGridSize;
    int32_t size = 0;
    void Write(TWireWriter& out) const { out.Int32(size); }
    void Read(TWireReader& in) { size = in.Int32(); }
    bool operator==(const GridSize&) const = default;
};

// mcTime (4), host to guest, every second of a running game, 4 bytes:
//   0 int32 seconds the player on turn has been on turn
struct Time {
    static constexpr uint8_t kCode = mcTime;
    int32_t seconds = 0;
    void Write(TWireWriter& out) const { out.Int32(seconds); }
    void Read(TWireReader& in) { seconds = in.Int32(); }
    bool operator==(const Time&) const = default;
};

// mcPlayerCount (5), host to guest, 4 bytes:
//   0 int32 players of the game, the host included
struct PlayerCount {
    static constexpr uint8_t kCode = mcPlayerCount;
    int32_t count = 0;
    void Write(TWireWriter& out) const { out.Int32(count); }
    void Read(TWireReader& in) { count = in.Int32(); }
    bool operator==(const PlayerCount&) const = default;
};

// mcYourIndex (6), host to guest, 4 bytes:
//   0 int32 the seat the host gives the guest
struct YourIndex {
    static constexpr uint8_t kCode = mcYourIndex;
    int32_t index = 0;
    void Write(TWireWriter& out) const { out.Int32(index); }
    void Read(TWireReader& in) { index = in.Int32(); }
    bool operator==(const YourIndex&) const = default;
};

// mcPlayerName (7), both ways, 260 bytes:
//   0 int32 the player   4 string: its name
struct PlayerName {
    static constexpr uint8_t kCode = mcPlayerName;
    int32_t index = 0;
    std::string text;
    void Write(TWireWriter& out) const {
        out.Int32(index);
        out.StringField(text);
    }
    void Read(TWireReader& in) {
        index = in.Int32();
        text = in.StringField();
    }
    bool operator==(const PlayerName&) const = default;
};

// mcReady (8), both ways, 4 bytes:
//   0 int32 the player that is ready
struct Ready {
    static constexpr uint8_t kCode = mcReady;
    int32_t index = 0;
    void Write(TWireWriter& out) const { out.Int32(index); }
    void Read(TWireReader& in) { index = in.Int32(); }
    bool operator==(const Ready&) const = default;
};

// mcNextBlock (9), host to guest, 3 bytes:
//   0 uint8 x3 the colours of the next block (1-8), bottom, middle, top
struct NextBlock {
    static constexpr uint8_t kCode = mcNextBlock;
    std::array<uint8_t, 3> colors{};
    void Write(TWireWriter& out) const {
        for (const uint8_t color : colors) {
            out.Byte(color);
        }
    }
    void Read(TWireReader& in) {
        for (uint8_t& color : colors) {
            color = in.Byte();
        }
    }
    bool operator==(const NextBlock&) const = default;
};

// mcMove (10), both ways, 1 byte:
//   0 uint8 a MoveCode of the player on turn
struct Move {
    static constexpr uint8_t kCode = mcMove;
    uint8_t move = 0;
    void Write(TWireWriter& out) const { out.Byte(move); }
    void Read(TWireReader& in) { move = in.Byte(); }
    bool operator==(const Move&) const = default;
};

// mcChat (11), both ways (and watcher to host), 260 bytes:
//   0 int32 the player who says it (-1 from a watcher)   4 string: the line
struct Chat {
    static constexpr uint8_t kCode = mcChat;
    int32_t index = 0;
    std::string text;
    void Write(TWireWriter& out) const {
        out.Int32(index);
        out.StringField(text);
    }
    void Read(TWireReader& in) {
        index = in.Int32();
        text = in.StringField();
    }
    bool operator==(const Chat&) const = default;
};

// mcDigest (12), host to guest, after every drop, 8 bytes:
//   0 int32 drops made in this game so far, this one included
//   4 int32 digest of the board (colours and dissolving marks), the player on turn and every
//     score, right after the drop (TMatch::BoardDigest)
struct Digest {
    static constexpr uint8_t kCode = mcDigest;
    int32_t drops = 0;
    int32_t digest = 0;
    void Write(TWireWriter& out) const {
        out.Int32(drops);
        out.Int32(digest);
    }
    void Read(TWireReader& in) {
        drops = in.Int32();
        digest = in.Int32();
    }
    bool operator==(const Digest&) const = default;
};

// mcStateRequest (13), guest or watcher to host, 4 bytes:
//   0 int32 drops the guest has made (its digest differed): the host answers mcWholeState
struct StateRequest {
    static constexpr uint8_t kCode = mcStateRequest;
    int32_t drops = 0;
    void Write(TWireWriter& out) const { out.Int32(drops); }
    void Read(TWireReader& in) { drops = in.Int32(); }
    bool operator==(const StateRequest&) const = default;
};

// mcWholeState (14), host to guest, 4 + n bytes, n at most kMaxWholeState:
//   0 int32 n, then the n bytes:
//    0 int32 board side (6-21)        4 int32 colours (1-8)     8 int32 players (2-4)
//   12 int32 the guest's seat        16 int32 player on turn   20 int32 column of the block
//   24 int32 drops so far            28 uint8 state: 0 stopped, 1 running, 2 paused
//   29 uint8 flags: bit 0 the game has ended
//   30 uint8 x3 the block, bottom, middle, top (1-8)
//   33 per player: int32 seconds on turn, int32 score, uint8 ready (0/1), uint8 name length L
//      (0-255), L name bytes
//    then side*side cells, column by column, row 0 (the top) first: bits 0-3 the colour
//      (0 empty, 1-8), bit 7 set while the cell dissolves
// n and the player count are written from the bytes and the players; a side, players and
// cells that do not fill n exactly make the payload unreadable.
struct WholeState {
    static constexpr uint8_t kCode = mcWholeState;
    struct Player {
        int32_t time = 0;
        int32_t score = 0;
        uint8_t ready = 0;
        std::string name; // up to 255 bytes
        bool operator==(const Player&) const = default;
    };
    int32_t side = 0;
    int32_t colors = 0;
    int32_t seat = 0;
    int32_t current = 0; // the player on turn
    int32_t column = 0;  // of the block
    int32_t drops = 0;
    uint8_t state = 0;
    uint8_t flags = 0;
    std::array<uint8_t, 3> block{}; // bottom, middle, top
    std::vector<Player> players;
    std::string cells; // side*side, column by column, top row first
    void Write(TWireWriter& out) const;
    void Read(TWireReader& in);
    bool operator==(const WholeState&) const = default;
};

// mcSeatKey (15), host to guest, right after mcYourIndex and again after every rejoin, 20 bytes:
//   0 int32 the seat   4 16 bytes: the key the guest shows to have the seat back (all zero:
//   none). Each key is new, from the system's cryptographic source.
struct SeatKey {
    static constexpr uint8_t kCode = mcSeatKey;
    int32_t seat = 0;
    TSeatKey key{};
    void Write(TWireWriter& out) const {
        out.Int32(seat);
        out.Bytes(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    }
    void Read(TWireReader& in) {
        seat = in.Int32();
        ReadKey(in, key);
    }
    bool operator==(const SeatKey&) const = default;
};

// mcRejoin (16), guest to host, instead of mcHello on a new connection, 24 bytes:
//   0 int32 version (201)   4 int32 seat   8 16 bytes: its key
struct Rejoin {
    static constexpr uint8_t kCode = mcRejoin;
    int32_t version = 0;
    int32_t seat = 0;
    TSeatKey key{};
    void Write(TWireWriter& out) const {
        out.Int32(version);
        out.Int32(seat);
        out.Bytes(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    }
    void Read(TWireReader& in) {
        version = in.Int32();
        seat = in.Int32();
        ReadKey(in, key);
    }
    bool operator==(const Rejoin&) const = default;
};

// mcSeatHeld (17), host to guest, every second while a seat waits for its guest, 8 bytes:
//   0 int32 the seat   4 int32 seconds left; 0: the wait for that seat is over
struct SeatHeld {
    static constexpr uint8_t kCode = mcSeatHeld;
    int32_t seat = 0;
    int32_t secondsLeft = 0;
    void Write(TWireWriter& out) const {
        out.Int32(seat);
        out.Int32(secondsLeft);
    }
    void Read(TWireReader& in) {
        seat = in.Int32();
        secondsLeft = in.Int32();
    }
    bool operator==(const SeatHeld&) const = default;
};

// mcWatch (18), watcher to host, instead of mcHello on a new connection, 260 bytes:
//   0 int32 version (201)   4 string: the watcher's name
// The host answers ccAccepted and mcWholeState with seat -1, then sends the watcher all it
// sends its guests; or ccClose when it takes no more watchers (kMaxWatchers). A watcher never
// holds a seat: of what it sends, the host hears only chat (mcChat, player -1),
// mcStateRequest and ccClose; its moves, controls, names and readiness are ignored.
struct Watch {
    static constexpr uint8_t kCode = mcWatch;
    int32_t version = 0;
    std::string name;
    void Write(TWireWriter& out) const {
        out.Int32(version);
        out.StringField(name);
    }
    void Read(TWireReader& in) {
        version = in.Int32();
        name = in.StringField();
    }
    bool operator==(const Watch&) const = default;
};

// mcWatcherChat (19), host to version-201 guests and watchers, 512 bytes:
//   0 string: the watcher's name   256 string: its line
struct WatcherChat {
    static constexpr uint8_t kCode = mcWatcherChat;
    std::string name;
    std::string text;
    void Write(TWireWriter& out) const {
        out.StringField(name);
        out.StringField(text);
    }
    void Read(TWireReader& in) {
        name = in.StringField();
        text = in.StringField();
    }
    bool operator==(const WatcherChat&) const = default;
};

// mcSeatLeft (20), host to guest and watcher, when a guest left the game on purpose while it
// was under way, 4 bytes:
//   0 int32 the seat; the game waits until the host says how it goes on (a computer player
//   takes the seat, or the game ends)
struct SeatLeft {
    static constexpr uint8_t kCode = mcSeatLeft;
    int32_t seat = 0;
    void Write(TWireWriter& out) const { out.Int32(seat); }
    void Read(TWireReader& in) { seat = in.Int32(); }
    bool operator==(const SeatLeft&) const = default;
};

// mcTurnClock (21), host to guest and watcher, in a game with a time per turn: after the
// host accepted a guest and after every whole state, 8 bytes:
//   0 int32 the seconds a player has for a turn (15 to 120)
//   4 int32 the seconds the player on turn has used of this turn
// A host sends it only for a game with a time per turn; the host alone decides when a turn
// has run out, the guests count down to show it.
struct TurnClock {
    static constexpr uint8_t kCode = mcTurnClock;
    int32_t limit = 0;
    int32_t used = 0;
    void Write(TWireWriter& out) const {
        out.Int32(limit);
        out.Int32(used);
    }
    void Read(TWireReader& in) {
        limit = in.Int32();
        used = in.Int32();
    }
    bool operator==(const TurnClock&) const = default;
};

// mcHostEnded (22), host to version-201 guests and watchers, when the host's player quits or
// leaves its game for another while guests are connected, right before the host's ccClose,
// 4 bytes:
//   0 int32 drops made in this game so far
// The game is over for good: nobody waits to come back, and the standings so far are the
// game's result. A version-200 guest hears only what it always heard.
struct HostEnded {
    static constexpr uint8_t kCode = mcHostEnded;
    int32_t drops = 0;
    void Write(TWireWriter& out) const { out.Int32(drops); }
    void Read(TWireReader& in) { drops = in.Int32(); }
    bool operator==(const HostEnded&) const = default;
};

} // namespace msg

// The code byte and the payload of a message in one string: the socket layer writes each
// message at once.
template <class M> std::string Encode(const M& message) {
    TWireWriter out;
    out.Byte(M::kCode);
    message.Write(out);
    return out.Take();
}

// The message in a payload (the bytes after the code), or nothing when the payload is not
// exactly one message of that code: too short, or longer than the message.
template <class M> std::optional<M> Decode(const std::string& payload) {
    TWireReader in(payload);
    M message;
    message.Read(in);
    if (!in.Ok() || !in.AtEnd()) {
        return std::nullopt;
    }
    return message;
}

// A name or chat line from a peer as one line: without CR, LF and the other C0 controls, DEL,
// the C1 controls and U+2028/U+2029. Text that is valid UTF-8 loses those characters; other
// text is Latin-1 to the window and loses the bytes 0x00-0x1F and 0x7F-0x9F. Either way the
// result holds no line break however it is read, and clean text comes back unchanged.
std::string OneLine(const std::string& text);

} // namespace peer
