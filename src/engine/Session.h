#pragma once
// What the host, guest and watcher sessions share: their settings, the seats they report as
// missing, and the reader that takes whole messages off a connection.

#include "PeerLimits.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

class TMemoryNetwork;
class TPeerConnection;

// What a host does when a held seat's time runs out: end the game as a dropped guest always
// did, or let a computer player take the seat.
enum TSeatTimeout : uint8_t { stEndGame = 0, stComputer = 1 };

// A seat waiting for its guest, and the seconds left.
struct TMissingSeat {
    int32_t Seat = 0;
    int32_t SecondsLeft = 0;
};

// How the sessions of one game connect and wait. The game keeps them; a session reads them
// when it needs them, so a change reaches the session that is running.
struct TSessionSettings {
    std::string ListenAddress; // empty: all interfaces
    uint16_t Port = 2580;
    int HelloTimeoutMs = 0; // 0: peer::kHelloTimeoutMs
    bool Extended = true;   // protocol version 201 spoken and accepted
    int SeatHoldMs = 120000;
    int HoldTickMs = 1000;
    TSeatTimeout SeatTimeoutChoice = stEndGame;
    TMemoryNetwork* Network = nullptr; // null: TCP
    std::string LocalAddress;          // a guest's connections go out from it; empty: any
    int TurnPauseWaitMs = peer::kTurnPauseWaitMs;
};

namespace session {

enum class TReadResult { Message, Incomplete, Refused };

// Takes the next whole message off the connection. A payload that has only partly arrived
// waits in the connection for the rest; nothing beyond the current message is read. A code
// reads refuses, or a length beyond the message's limit, leaves the stream unreadable.
TReadResult NextMessage(TPeerConnection& connection, const std::function<bool(uint8_t)>& reads,
                        uint8_t& code, std::string& payload);

// Milliseconds and nanoseconds of one steady clock.
int64_t NowMs();
int64_t NowNs();

// One ignored message of a peer. Each is logged at debug level; the first, second, fourth,
// eighth... of a connection also at info level, so a flood cannot flood the log.
void LogIgnored(TPeerConnection& connection, const QString& why);

// Names for the log.
const char* ControlName(uint8_t control);
const char* CodeName(uint8_t code);

// Sends message on connection if it is open; one that cannot take it fails and reports that
// itself, from the event loop.
void SendTo(TPeerConnection& connection, const std::string& message);

} // namespace session
