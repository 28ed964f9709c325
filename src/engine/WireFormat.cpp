/*
 * Turns integers and length-prefixed text into bytes and back, low byte first. The writer cuts a
 * text before it writes the length, so the length byte matches what follows. The reader passes
 * each read through one bounds check, Has, whose failure sticks.
 */
#include "WireFormat.h"

#include "Game.h"

#include <algorithm>

namespace peer {

void AppendInt32(std::string& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((bits >> shift) & 0xFFu));
    }
}

int32_t ReadInt32(const char* data) {
    uint32_t bits = 0;
    // Goes from the last byte down so that data[0] ends lowest: 2C 01 00 00 gives 300. Without the
    // uint8_t cast a negative char would set the higher bits.
    for (int i = 3; i >= 0; --i) {
        bits = (bits << 8) | static_cast<uint8_t>(data[i]);
    }
    return static_cast<int32_t>(bits);
}

// ---- Writer ----

void TWireWriter::UInt16(uint16_t value) {
    Byte(static_cast<uint8_t>(value & 0xFFu));
    Byte(static_cast<uint8_t>(value >> 8));
}

void TWireWriter::StringField(const std::string& text, std::size_t capacity) {
    const std::string cut = CutText(text, std::min(capacity, kStringTextBytes));
    Byte(static_cast<uint8_t>(cut.size()));
    FBytes.append(cut);
    FBytes.append(capacity - cut.size(), '\0');
}

void TWireWriter::ShortText(const std::string& text) {
    const std::string cut = CutText(text, kStringTextBytes);
    Byte(static_cast<uint8_t>(cut.size()));
    FBytes.append(cut);
}

// ---- Reader ----

bool TWireReader::Has(std::size_t count) {
    // Compares with Left rather than adding count to FAt, so a huge count cannot wrap round.
    if (FOk && Left() >= count) {
        return true;
    }
    FOk = false;
    return false;
}

int32_t TWireReader::Int32() {
    if (!Has(4)) {
        return 0;
    }
    const int32_t value = ReadInt32(FBytes.data() + FAt);
    FAt += 4;
    return value;
}

uint16_t TWireReader::UInt16() {
    // Two statements, because the operands of one expression could be read in either order.
    const uint8_t low = Byte();
    const uint8_t high = Byte();
    return static_cast<uint16_t>(low | (high << 8));
}

uint8_t TWireReader::Byte() {
    if (!Has(1)) {
        return 0;
    }
    return static_cast<uint8_t>(FBytes[FAt++]);
}

std::string TWireReader::Bytes(std::size_t count) {
    if (!Has(count)) {
        return {};
    }
    std::string bytes(FBytes.substr(FAt, count));
    FAt += count;
    return bytes;
}

std::string TWireReader::StringField(std::size_t capacity) {
    const std::size_t length = std::min<std::size_t>(Byte(), capacity);
    // Takes the padding too, so the next field starts in the right place whatever the length says.
    std::string field = Bytes(capacity);
    field.resize(std::min(length, field.size()));
    return field;
}

std::string TWireReader::ShortText() {
    const uint8_t length = Byte();
    return Bytes(length);
}

TWireReader TWireReader::Sub(std::size_t count) {
    if (!Has(count)) {
        TWireReader empty(std::string_view{});
        empty.Fail();
        return empty;
    }
    TWireReader part(FBytes.substr(FAt, count));
    FAt += count;
    return part;
}

} // namespace peer
