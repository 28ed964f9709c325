#include "PeerMessages.h"

#include "UnitTintafall.h"

#include <QStringDecoder>

namespace peer {

void AppendInt32(std::string& out, int32_t value) {
    const auto bits = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((bits >> shift) & 0xFFu));
}

int32_t ReadInt32(const char* data) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i)
        bits = (bits << 8) | static_cast<uint8_t>(data[i]);
    return static_cast<int32_t>(bits);
}

std::string ControlMessage(uint8_t control) {
    return std::string{static_cast<char>(mcControl), static_cast<char>(control)};
}

std::string IntMessage(uint8_t code, int32_t value) {
    std::string message(1, static_cast<char>(code));
    AppendInt32(message, value);
    return message;
}

std::string MoveMessage(uint8_t move) {
    return std::string{static_cast<char>(mcMove), static_cast<char>(move)};
}

std::string NextBlockMessage(uint8_t bottom, uint8_t middle, uint8_t top) {
    return std::string{static_cast<char>(mcNextBlock), static_cast<char>(bottom),
                       static_cast<char>(middle), static_cast<char>(top)};
}

void AppendStringField(std::string& out, const std::string& text) {
    const std::string cut = CutText(text, kStringFieldSize - 1);
    out.push_back(static_cast<char>(cut.size()));
    out.append(cut);
    out.append(kStringFieldSize - 1 - cut.size(), '\0');
}

std::string PlayerStringMessage(uint8_t code, int32_t index, const std::string& text) {
    std::string message(1, static_cast<char>(code));
    AppendInt32(message, index);
    AppendStringField(message, text);
    return message;
}

std::string WatcherChatMessage(const std::string& name, const std::string& text) {
    std::string message(1, static_cast<char>(mcWatcherChat));
    AppendStringField(message, name);
    AppendStringField(message, text);
    return message;
}

std::string OneLine(const std::string& text) {
    const auto isControl = [](uint8_t byte) { return byte < 0x20 || byte == 0x7F; };
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded =
        decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    const bool utf8 = !decoder.hasError();
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<uint8_t>(text[i]);
        if (isControl(byte))
            continue;
        if (!utf8) {
            if (byte < 0x80 || byte > 0x9F)
                line.push_back(text[i]);
            continue;
        }
        const auto next = [&](std::size_t offset) {
            return i + offset < text.size() ? static_cast<uint8_t>(text[i + offset]) : 0;
        };
        // U+0080-U+009F, and U+2028/U+2029: whole sequences of valid UTF-8.
        if (byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
            ++i;
            continue;
        }
        if (byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
            i += 2;
            continue;
        }
        line.push_back(text[i]);
    }
    return line;
}

} // namespace peer
