// Arbitrary bytes as one message: the first byte is the code, the rest its payload. Whatever
// decodes must take exactly the size the table of codes gives, encode to that size again and
// decode to the same message.
#include "PeerMessages.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace peer::msg;

// The size the table gives a whole message of this code with this payload.
std::size_t TableSize(uint8_t code, const std::string& payload) {
    std::size_t size = 1 + peer::PayloadSize(code);
    if (peer::LengthPrefixed(code) && payload.size() >= peer::PayloadSize(code)) {
        const int32_t length = peer::ReadInt32(payload.data());
        if (length < 0 || length > peer::MaxLength(code)) {
            std::abort(); // a length beyond the cap was taken
        }
        size += static_cast<std::size_t>(length);
    }
    return size;
}

template <class M> void Check(const std::string& payload) {
    const auto first = peer::Decode<M>(payload);
    if (!first) {
        return;
    }
    if (1 + payload.size() != TableSize(M::kCode, payload)) {
        std::abort();
    }
    const std::string again = peer::Encode(*first);
    if (static_cast<uint8_t>(again[0]) != M::kCode ||
        again.size() != TableSize(M::kCode, again.substr(1))) {
        std::abort();
    }
    const auto second = peer::Decode<M>(again.substr(1));
    if (!second || !(*second == *first)) {
        std::abort();
    }
}

template <class... Ms> void CheckCode(uint8_t code, const std::string& payload) {
    bool known = false;
    ((code == Ms::kCode ? (known = true, Check<Ms>(payload)) : void()), ...);
    if (known != (peer::FindMessage(code) != nullptr)) {
        std::abort(); // a struct for every code of the table, and none for any other
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    CheckCode<Control, Hello, GridSize, Time, PlayerCount, YourIndex, PlayerName, Ready, NextBlock,
              Move, Chat, Digest, StateRequest, WholeState, SeatKey, Rejoin, SeatHeld, Watch,
              WatcherChat, SeatLeft, TurnClock, HostEnded>(data[0], payload);
    return 0;
}
