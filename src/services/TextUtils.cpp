/*
 * Searches, splits and rewrites byte strings, building results from the spans between matches.
 * CleanLine repeats CleanOnce until the text stops shrinking; each pass asks IsUtf8 whether to
 * walk code points with Utf8At or single bytes as Latin-1, and NeverShownAsItself decides what is
 * dropped.
 */
#include "TextUtils.h"

#include <QChar>
#include <QStringDecoder>

#include <cstdint>
#include <utility>

std::string ReadKeyValue(const std::string& text, const std::string& key,
                         const std::string& terminator) {
    // A missing key and a key with an empty value both give an empty string, so a caller can't
    // tell them apart.
    const std::string needle = key + "=";
    const auto found = text.find(needle);
    if (found == std::string::npos) {
        return {};
    }
    const auto start = found + needle.size();
    // An empty terminator would be found right at start and cut the value to nothing, so it stands
    // for the end of the text.
    const auto end = terminator.empty() ? std::string::npos : text.find(terminator, start);
    if (end == std::string::npos) {
        return text.substr(start);
    }
    return text.substr(start, end - start);
}

std::string ReplaceText(const std::string& text, const std::string& pattern,
                        const std::string& replacement) {
    // An empty pattern is found at from without moving it on, so the loop below would never end.
    if (pattern.empty()) {
        return text;
    }
    std::string result;
    result.reserve(text.size());
    std::string::size_type from = 0;
    for (;;) {
        const auto hit = text.find(pattern, from);
        if (hit == std::string::npos) {
            result.append(text, from, std::string::npos);
            return result;
        }
        result.append(text, from, hit - from);
        result += replacement;
        // Going on behind the whole hit keeps matches from overlapping: "aaa" with "aa" replaced
        // by "b" gives "ba".
        from = hit + pattern.size();
    }
}

void ReplaceAll(std::string& text, const std::string& pattern, const std::string& replacement) {
    text = ReplaceText(text, pattern, replacement);
}

void SplitLines(const std::string& text, std::vector<std::string>* list) {
    if (list == nullptr) {
        return;
    }
    std::string::size_type lineStart = 0;
    for (;;) {
        const auto crlf = text.find("\r\n", lineStart);
        if (crlf == std::string::npos) {
            list->push_back(text.substr(lineStart));
            return;
        }
        list->push_back(text.substr(lineStart, crlf - lineStart));
        lineStart = crlf + 2;
    }
}

namespace {

// Drawn as nothing of their own, or as a line break: see CleanLine.
bool NeverShownAsItself(char32_t codePoint) {
    switch (QChar::category(codePoint)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

bool IsUtf8(const std::string& text) {
    // Stateless makes a sequence cut off at the end of the text an error, not input that waits for
    // more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens when its result becomes a string.
    const QString decoded =
        decoder.decode(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !decoder.hasError();
}

// The code point that starts at text[at] and its length in bytes, in text known to be valid
// UTF-8.
std::pair<char32_t, std::size_t> Utf8At(const std::string& text, std::size_t at) {
    const auto lead = static_cast<uint8_t>(text[at]);
    std::size_t length = 1;
    char32_t codePoint = lead;
    // The lead byte gives the length and the top bits, each later byte six more: E2 81 A0 goes
    // from 0x02 to 0x81 to 0x2060. The loop does not check the end of text, hence the need for
    // valid UTF-8.
    if (lead >= 0xF0) {
        length = 4;
        codePoint = lead & 0x07u;
    } else if (lead >= 0xE0) {
        length = 3;
        codePoint = lead & 0x0Fu;
    } else if (lead >= 0xC0) {
        length = 2;
        codePoint = lead & 0x1Fu;
    }
    for (std::size_t next = 1; next < length; ++next) {
        codePoint = (codePoint << 6) | (static_cast<uint8_t>(text[at + next]) & 0x3Fu);
    }
    return {codePoint, length};
}

std::string CleanOnce(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    if (!IsUtf8(text)) {
        for (const char byte : text) {
            // The cast keeps bytes from 0x80 up from being sign-extended where char is signed:
            // 0x85 has to be looked up as U+0085, a control.
            if (!NeverShownAsItself(static_cast<uint8_t>(byte))) {
                line.push_back(byte);
            }
        }
        return line;
    }
    for (std::size_t at = 0; at < text.size();) {
        const auto [codePoint, length] = Utf8At(text, at);
        if (!NeverShownAsItself(codePoint)) {
            line.append(text, at, length);
        }
        at += length;
    }
    return line;
}

} // namespace

std::string CleanLine(const std::string& text) {
    // Bytes taken out of text that is not UTF-8 can leave text that is, holding characters of
    // its own ("\xEF\xBB\x01\xBF" leaves a byte order mark): again until nothing more goes.
    std::string line = CleanOnce(text);
    for (;;) {
        std::string again = CleanOnce(line);
        // CleanOnce only removes, so equal size means equal text; any other round is shorter,
        // which ends the loop.
        if (again.size() == line.size()) {
            return line;
        }
        line = std::move(again);
    }
}

std::string UnbrokenText(const std::string& text) {
    static const std::string joiner = "\xE2\x81\xA0";
    std::string joined;
    // One-byte characters grow most, each gaining a three-byte joiner: "ab" goes from 2 bytes to
    // 5, within the 8 reserved.
    joined.reserve(text.size() * 4);
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // A character starts at every byte but a UTF-8 continuation byte.
        const bool starts = (byte & 0xC0) != 0x80;
        if (starts && i > 0) {
            joined += joiner;
        }
        joined += text[i];
    }
    return joined;
}
