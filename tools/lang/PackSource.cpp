/*
 * Converts a language pack between its readable text form, an in-memory TPackSource and the binary
 * pack bytes. ParsePackSource fills the struct from text, EncodePack turns the struct into bytes,
 * and FormatPackSource writes the struct back as text. Escape and Unescape are a matched pair, so
 * a name or text holding line breaks or backslashes survives a round trip. The three public
 * functions report failure by returning false with a reason in error, and their output may then be
 * partly filled.
 */
#include "PackSource.h"

#include "LanguagePack.h"

#include <charconv>
#include <limits>

namespace {

// Reads left to right and consumes both characters of a known pair, so an escaped backslash
// followed by n yields a backslash and the letter n, not a line break. A lone backslash at the end
// of the text is kept.
std::string Unescape(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == 'n' || next == 'r' || next == '\\') {
                result += next == 'n' ? '\n' : next == 'r' ? '\r' : '\\';
                ++i;
                continue;
            }
        }
        result += text[i];
    }
    return result;
}

std::string Escape(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            result += "\\\\";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else {
            result += c;
        }
    }
    return result;
}

// Writes the low byte first, so 200 becomes C8 00.
void AppendWord(std::string& bytes, uint16_t value) {
    bytes += static_cast<char>(value & 0xFF);
    bytes += static_cast<char>(value >> 8);
}

// Writes the byte count as four bytes, lowest first, then the raw bytes without a terminator:
// "LanguageFile" starts with 0C 00 00 00.
void AppendString(std::string& bytes, const std::string& text) {
    const auto length = static_cast<uint32_t>(text.size());
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((length >> shift) & 0xFF);
    }
    bytes += text;
}

std::string LineError(std::size_t lineNumber, const std::string& what) {
    return "line " + std::to_string(lineNumber) + ": " + what;
}

} // namespace

bool ParsePackSource(const std::string& text, TPackSource& source, std::string& error) {
    source = TPackSource{};
    std::size_t start = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        start = 3; // byte-order mark some editors write
    }
    std::size_t lineNumber = 0;
    TSourceSection* section = nullptr;
    while (start < text.size()) {
        // Counted before blank and comment lines are skipped, so errors give the line number an
        // editor shows.
        ++lineNumber;
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        // When the last line has no LF this lands one past the text's size, which ends the loop.
        start = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The search also catches the empty line, so line[0] is read only when there is one. A "#"
        // after leading spaces does not start a comment.
        if (line.find_first_not_of(" \t") == std::string::npos || line[0] == '#') {
            continue;
        }
        if (line[0] == '[' && line.back() == ']' && line.size() >= 2) {
            source.Sections.push_back({Unescape(line.substr(1, line.size() - 2)), {}});
            // Taken again after every push_back, because growing the vector may move the sections
            // and leave an older pointer dangling.
            section = &source.Sections.back();
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            error = LineError(lineNumber, "expected \"[section]\" or \"key=text\"");
            return false;
        }
        // The line is split before unescaping, and at the first "=", so later equals signs belong
        // to the text.
        const std::string key = Unescape(line.substr(0, equals));
        const std::string value = Unescape(line.substr(equals + 1));
        // Inside a section every key is accepted, and repeated keys stay as separate entries in
        // source order.
        if (section != nullptr) {
            section->Entries.push_back({key, value});
            continue;
        }
        if (key == "language") {
            source.LanguageName = value;
        } else if (key == "reserved") {
            unsigned number = 0;
            const auto* first = value.data();
            const auto* last = value.data() + value.size();
            const auto parsed = std::from_chars(first, last, number);
            // Digits must fill the whole value: "12x" stops early and " 5" does not start, so both
            // are refused. 65536 parses but fails the range check.
            if (value.empty() || parsed.ec != std::errc() || parsed.ptr != last ||
                number > std::numeric_limits<uint16_t>::max()) {
                error = LineError(lineNumber, "reserved must be a number from 0 to 65535");
                return false;
            }
            source.Reserved = static_cast<uint16_t>(number);
        } else {
            error = LineError(lineNumber, "only language= and reserved= may come before the "
                                          "first [section]");
            return false;
        }
    }
    return true;
}

bool EncodePack(const TPackSource& source, std::string& bytes, std::string& error) {
    constexpr std::size_t kMaxCount = std::numeric_limits<uint16_t>::max();
    constexpr std::size_t kMaxLength = std::numeric_limits<int32_t>::max();
    if (source.Sections.size() > kMaxCount) {
        error = "more than 65535 sections";
        return false;
    }
    bytes.clear();
    AppendString(bytes, "LanguageFile");
    AppendWord(bytes, kPackVersion);
    AppendString(bytes, source.LanguageName);
    AppendWord(bytes, source.Reserved);
    // Each count goes before the items it counts and is stored in 16 bits, which is why larger
    // counts are refused before the cast.
    AppendWord(bytes, static_cast<uint16_t>(source.Sections.size()));
    for (const TSourceSection& section : source.Sections) {
        if (section.Entries.size() > kMaxCount) {
            error = "section [" + section.Name + "] has more than 65535 entries";
            return false;
        }
        AppendString(bytes, section.Name);
        AppendWord(bytes, static_cast<uint16_t>(section.Entries.size()));
        for (const TSourceEntry& entry : section.Entries) {
            if (entry.Key.size() > kMaxLength || entry.Text.size() > kMaxLength) {
                error = "a text in section [" + section.Name + "] is too long";
                return false;
            }
            AppendString(bytes, entry.Key);
            AppendString(bytes, entry.Text);
        }
    }
    return true;
}

bool FormatPackSource(const TPackSource& source, std::string& text, std::string& error) {
    // These two lines must come first, since the parser takes them as settings only before the
    // first section.
    text = "language=" + Escape(source.LanguageName) + "\n";
    text += "reserved=" + std::to_string(source.Reserved) + "\n";
    for (const TSourceSection& section : source.Sections) {
        text += "\n[" + Escape(section.Name) + "]\n";
        for (const TSourceEntry& entry : section.Entries) {
            // An "=" in the key would move the split, a leading "#" would make the line a comment,
            // and a leading "[" could make it a section header.
            const bool readsBack =
                entry.Key.find('=') == std::string::npos &&
                (entry.Key.empty() || (entry.Key[0] != '#' && entry.Key[0] != '['));
            if (!readsBack) {
                error = "key \"" + Escape(entry.Key) + "\" in section [" + Escape(section.Name) +
                        "] cannot be written as key=text";
                return false;
            }
            text += Escape(entry.Key) + "=" + Escape(entry.Text) + "\n";
        }
    }
    return true;
}
