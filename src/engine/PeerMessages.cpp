#include "PeerMessages.h"

#include "TextUtils.h"

namespace peer {

namespace msg {

void WholeState::Write(TWireWriter& out) const {
    TWireWriter body;
    for (const int32_t value :
         {side, colors, static_cast<int32_t>(players.size()), seat, current, column, drops}) {
        body.Int32(value);
    }
    body.Byte(state);
    body.Byte(flags);
    for (const uint8_t color : block) {
        body.Byte(color);
    }
    for (const Player& player : players) {
        body.Int32(player.time);
        body.Int32(player.score);
        body.Byte(player.ready);
        body.ShortText(player.name);
    }
    body.Bytes(cells);
    out.Int32(static_cast<int32_t>(body.Size()));
    out.Bytes(body.Written());
}

void WholeState::Read(TWireReader& in) {
    const int32_t length = in.Int32();
    if (length < 0 || length > MaxLength(kCode)) {
        in.Fail();
        return;
    }
    TWireReader body = in.Sub(static_cast<std::size_t>(length));
    side = body.Int32();
    colors = body.Int32();
    const int32_t count = body.Int32();
    seat = body.Int32();
    current = body.Int32();
    column = body.Int32();
    drops = body.Int32();
    state = body.Byte();
    flags = body.Byte();
    for (uint8_t& color : block) {
        color = body.Byte();
    }
    // The count and the side say how the rest is laid out: without them nothing can be read.
    if (count < 0 || side < 0) {
        in.Fail();
        return;
    }
    players.clear();
    // Every player takes ten bytes at least: a count beyond the bytes ends the loop early.
    for (int32_t i = 0; i < count && body.Ok(); ++i) {
        Player player;
        player.time = body.Int32();
        player.score = body.Int32();
        player.ready = body.Byte();
        player.name = body.ShortText();
        players.push_back(std::move(player));
    }
    const auto cellCount = static_cast<uint64_t>(side) * static_cast<uint64_t>(side);
    if (cellCount > body.Left()) {
        body.Fail();
    } else {
        cells = body.Bytes(static_cast<std::size_t>(cellCount));
    }
    if (!body.Ok() || !body.AtEnd()) {
        in.Fail();
    }
}

} // namespace msg

std::string OneLine(const std::string& text) {
    // Format characters (bidirectional overrides, zero-width marks) go too: see CleanLine.
    return CleanLine(text);
}

} // namespace peer
