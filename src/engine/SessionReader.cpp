// The reader every session uses, and the small helpers they share.
#include "PeerConnection.h"
#include "PeerLimits.h"
#include "PeerMessages.h"
#include "Session.h"

#include <QElapsedTimer>

#include <algorithm>

namespace session {

// Progress lives in the connection, not in this call: Pending holds the code byte already taken
// and Payload the bytes so far, so after Incomplete the next call picks up where this one stopped.
// code and payload are set only when the result is Message.
TReadResult NextMessage(TPeerConnection& connection, const std::function<bool(uint8_t)>& reads,
                        uint8_t& code, std::string& payload) {
    if (connection.Pending == peer::mcNone) {
        char byte = 0;
        if (connection.Receive(&byte, 1) != 1) {
            return TReadResult::Incomplete;
        }
        const auto value = static_cast<uint8_t>(byte);
        // A code this side never reads leaves the stream misaligned for good.
        if (!reads(value)) {
            return TReadResult::Refused;
        }
        connection.Pending = value;
        connection.Payload.clear();
    }
    // Worked out afresh on each call; a resumed message whose length field is already in Payload
    // skips the reading and has its length checked again below.
    std::size_t size = peer::PayloadSize(connection.Pending);
    for (;;) {
        while (connection.Payload.size() < size) {
            char buffer[512];
            // Asking for no more than is missing keeps the next message's bytes out of this
            // payload.
            const std::size_t missing =
                std::min<std::size_t>(size - connection.Payload.size(), sizeof buffer);
            const int64_t got = connection.Receive(buffer, static_cast<int64_t>(missing));
            if (got <= 0) {
                return TReadResult::Incomplete;
            }
            connection.Payload.append(buffer, static_cast<std::size_t>(got));
        }
        // A length-prefixed payload: its length field has arrived, now the rest, if the
        // length is one this side accepts at all.
        if (!peer::LengthPrefixed(connection.Pending) ||
            size > peer::PayloadSize(connection.Pending)) {
            break;
        }
        const int32_t length = peer::TWireReader(connection.Payload).Int32();
        if (length < 0 || length > peer::MaxLength(connection.Pending)) {
            return TReadResult::Refused;
        }
        // With a fixed part of 4 bytes and a length of 600, size becomes 604 and the second pass
        // asks for 512 bytes, then 88.
        size += static_cast<std::size_t>(length);
        // A zero length leaves size unchanged, so the test above would never end the loop.
        if (length == 0) {
            break;
        }
    }
    code = connection.Pending;
    payload = std::move(connection.Payload);
    connection.Payload.clear();
    // Makes the next call read a new code byte.
    connection.Pending = peer::mcNone;
    return TReadResult::Message;
}

namespace {
QElapsedTimer& SteadyClock() {
    static QElapsedTimer clock;
    // The first caller starts the clock, so only differences between readings mean anything.
    if (!clock.isValid()) {
        clock.start();
    }
    return clock;
}
} // namespace

int64_t NowMs() {
    return SteadyClock().elapsed();
}

int64_t NowNs() {
    return SteadyClock().nsecsElapsed();
}

void LogIgnored(TPeerConnection& connection, const QString& why) {
    const uint64_t count = ++connection.Ignored;
    const QString seat = connection.Seat != 0
                             ? QStringLiteral(" of seat ") + QString::number(connection.Seat)
                             : QString();
    const QString line = connection.PeerName() + seat + QStringLiteral(" ignored: ") + why;
    // True only for powers of two: 4 & 3 is 0, while 6 & 5 is 4.
    if ((count & (count - 1)) == 0) {
        qCInfo(lcPeer).noquote() << line << QStringLiteral("(%1 so far)").arg(count);
    } else {
        qCDebug(lcPeer).noquote() << line;
    }
}

const char* ControlName(uint8_t control) {
    switch (control) {
    case peer::ccStart:
        return "start";
    case peer::ccPause:
        return "pause";
    case peer::ccStop:
        return "stop";
    default:
        return "control";
    }
}

// A code without an entry gets a general word, so the result is never null for an unknown code.
const char* CodeName(uint8_t code) {
    const peer::TMessageInfo* info = peer::FindMessage(code);
    return info ? info->Name : "message";
}

void SendTo(TPeerConnection& connection, const std::string& message) {
    // A connection that cannot take the bytes fails, and reports that itself.
    connection.Send(message);
}

} // namespace session
