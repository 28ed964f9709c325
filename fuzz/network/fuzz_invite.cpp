// Arbitrary bytes as the start of a relay-port connection: cut into frames, each decoded as
// its type says, then encoded and decoded again alike. Every decoder also reads every payload,
// since a peer may send any type.
#include "InviteProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

template <typename Frame> void roundTrip(std::string_view payload, bool mustDecode) {
    Frame frame;
    if (!invite::Decode(payload, frame)) {
        if (mustDecode)
            std::abort();
        return;
    }
    const std::string again = invite::Encode(frame);
    invite::TFrameType type{};
    std::string_view cut;
    std::size_t consumed = 0;
    if (invite::CutFrame(again, type, cut, consumed) != invite::TCut::Frame ||
        consumed != again.size())
        std::abort();
    Frame second;
    if (!invite::Decode(cut, second) || invite::Encode(second) != again)
        std::abort();
}

void everyDecoder(std::string_view payload) {
    roundTrip<invite::THostHello>(payload, false);
    roundTrip<invite::TGuestHello>(payload, false);
    roundTrip<invite::TDataHello>(payload, false);
    roundTrip<invite::THostWelcome>(payload, false);
    roundTrip<invite::TRoutes>(payload, false);
    roundTrip<invite::TOpenData>(payload, false);
    roundTrip<invite::TRedirect>(payload, false);
    roundTrip<invite::TRefused>(payload, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view buffer(reinterpret_cast<const char*>(data), size);
    while (!buffer.empty()) {
        invite::TFrameType type{};
        std::string_view payload;
        std::size_t consumed = 0;
        const invite::TCut cut = invite::CutFrame(buffer, type, payload, consumed);
        if (cut != invite::TCut::Frame)
            break;
        if (consumed < invite::kHeaderBytes || consumed > buffer.size())
            std::abort();
        const invite::TFrameInfo* info = invite::FindFrame(static_cast<uint8_t>(type));
        if (info == nullptr || payload.size() < info->MinPayload ||
            payload.size() > info->MaxPayload)
            std::abort();
        everyDecoder(payload);
        buffer.remove_prefix(consumed);
    }
    // The bytes as a payload whatever their framing, for the decoders' own bounds.
    everyDecoder(std::string_view(reinterpret_cast<const char*>(data), size));
    if (const auto code =
            invite::NormalizeCode(std::string_view(reinterpret_cast<const char*>(data), size));
        code && !invite::IsCode(*code))
        std::abort();
    return 0;
}
