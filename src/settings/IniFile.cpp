#include "IniFile.h"

#include "SettingsLog.h"
#include "TextCodec.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <limits>
#include <optional>
#include <vector>

namespace {

// One line of the file as it was read, its line end included, so untouched lines are
// written back byte for byte.
struct TIniLine {
    std::string Raw;
    bool IsSection = false;
    bool IsEntry = false;
    std::string Name;  // section name or key, trimmed
    std::string Value; // entries only, trimmed
    std::size_t ValueStart = 0;
    bool Ignored = false; // text that is neither a section, an entry nor a comment
};

// What a read found wrong with the file.
struct TReadTrouble {
    QString WhyNot;               // why the file could not be read whole; empty when it was
    std::size_t FirstIgnored = 0; // line number of the first ignored line; 0 for none
    std::size_t IgnoredCount = 0;
};

// A value quoted in a log message is cut to this many characters.
constexpr qsizetype kMaxShownValueLength = 40;

// The path as the player would type it, for messages.
QString ShownPath(const QString& fileName) {
    return QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath());
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) {
            return false;
        }
    }
    return true;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string WithoutLineEnd(const std::string& raw) {
    std::string line = raw;
    if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

TIniLine ParseLine(std::string raw) {
    TIniLine line;
    line.Raw = std::move(raw);
    const std::string text = WithoutLineEnd(line.Raw);
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos || text[first] == ';' || text[first] == '#') {
        return line;
    }
    if (text[first] == '[') {
        const auto close = text.find(']', first + 1);
        if (close != std::string::npos) {
            line.IsSection = true;
            line.Name = Trim(text.substr(first + 1, close - first - 1));
        } else {
            line.Ignored = true;
        }
        return line;
    }
    const auto equals = text.find('=');
    if (equals != std::string::npos) {
        line.IsEntry = true;
        line.Name = Trim(text.substr(0, equals));
        line.Value = Trim(text.substr(equals + 1));
        line.ValueStart = equals + 1;
    } else {
        line.Ignored = true;
    }
    return line;
}

QString TooLarge() {
    return QStringLiteral("it is larger than %1 bytes").arg(TIniFile::kMaxFileSize);
}

// The file's lines; a missing file has none. Empty when the file cannot be read; trouble
// then says why.
std::optional<std::vector<TIniLine>> ReadLines(const QString& fileName, TReadTrouble& trouble) {
    std::vector<TIniLine> lines;
    QFileInfo info(fileName);
    if (!info.exists()) {
        return lines;
    }
    if (info.isDir()) {
        trouble.WhyNot = QStringLiteral("it is a folder");
        return std::nullopt;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        trouble.WhyNot = file.errorString();
        return std::nullopt;
    }
    std::string bytes;
    if (!file.isSequential()) {
        const qint64 size = file.size();
        if (size > TIniFile::kMaxFileSize) {
            trouble.WhyNot = TooLarge();
            return std::nullopt;
        }
        bytes.resize(static_cast<std::size_t>(size));
        if (file.read(bytes.data(), size) != size) {
            trouble.WhyNot = file.errorString();
            return std::nullopt;
        }
    } else {
        // Pipes and devices tell no size: read in pieces up to the limit.
        char chunk[4096];
        qint64 got = 0;
        while ((got = file.read(chunk, sizeof chunk)) > 0) {
            if (static_cast<qint64>(bytes.size()) + got > TIniFile::kMaxFileSize) {
                trouble.WhyNot = TooLarge();
                return std::nullopt;
            }
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        if (got < 0) {
            trouble.WhyNot = file.errorString();
            return std::nullopt;
        }
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        lines.push_back(ParseLine(bytes.substr(start, end - start)));
        if (lines.back().Ignored) {
            if (trouble.IgnoredCount++ == 0) {
                trouble.FirstIgnored = lines.size();
            }
        }
        start = end;
    }
    return lines;
}

void ReportReadTrouble(const QString& fileName, const TReadTrouble& trouble) {
    const QByteArray path = ShownPath(fileName).toUtf8();
    if (!trouble.WhyNot.isEmpty()) {
        qCWarning(lcSettings, "cannot read %s: %s; every key takes its default", path.constData(),
                  qUtf8Printable(trouble.WhyNot));
    } else if (trouble.IgnoredCount == 1) {
        qCWarning(lcSettings, "%s:%zu: ignored, neither [section] nor key=value", path.constData(),
                  trouble.FirstIgnored);
    } else if (trouble.IgnoredCount > 1) {
        qCWarning(lcSettings, "%s:%zu: ignored, neither [section] nor key=value (and %zu more)",
                  path.constData(), trouble.FirstIgnored, trouble.IgnoredCount - 1);
    }
}

// Index of the first section line named section, or npos.
std::size_t FindSection(const std::vector<TIniLine>& lines, const std::string& section) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].IsSection && SameName(lines[i].Name, section)) {
            return i;
        }
    }
    return std::string::npos;
}

std::string WithoutLineBreaks(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c != '\r' && c != '\n') {
            result += c;
        }
    }
    return result;
}

// Keeps a cut from ending inside a UTF-8 sequence.
std::string CutValue(const std::string& value) {
    if (value.size() <= TIniFile::kMaxValueLength) {
        return value;
    }
    std::size_t length = TIniFile::kMaxValueLength;
    auto isContinuation = [&](std::size_t i) {
        return (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80;
    };
    if (isContinuation(length)) {
        std::size_t lead = length;
        while (lead > 0 && isContinuation(lead - 1) && length - lead < 3) {
            --lead;
        }
        if (lead > 0 && (static_cast<unsigned char>(value[lead - 1]) & 0xC0) == 0xC0) {
            length = lead - 1;
        }
    }
    return value.substr(0, length);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool ParseIniInteger(const std::string& original, int32_t& value) {
    std::string text = Trim(original);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = "$" + text.substr(2);
    }
    std::size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const bool hex = pos < text.size() && text[pos] == '$';
    if (hex) {
        ++pos;
    }
    if (pos >= text.size()) {
        return false;
    }
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 2147483648ull : 2147483647ull);
    uint64_t magnitude = 0;
    for (; pos < text.size(); ++pos) {
        const int digit = hex ? HexDigit(text[pos])
                              : (text[pos] >= '0' && text[pos] <= '9' ? text[pos] - '0' : -1);
        if (digit < 0) {
            return false;
        }
        magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        if (magnitude > limit) {
            return false;
        }
    }
    // Hexadecimal is a bit pattern: 0x80000000 and above read as negative numbers.
    const auto bits = static_cast<uint32_t>(negative ? (0 - magnitude) : magnitude);
    value = static_cast<int32_t>(bits);
    return true;
}

namespace {

// Sets key in section to value within the lines: the first matching key is replaced in
// place, a new key goes after its section's last line that is not blank, a new section at
// the end.
void SetLineValue(std::vector<TIniLine>& lines, const std::string& section, const std::string& key,
                  const std::string& value) {
    bool crlf = false;
    for (const TIniLine& line : lines) {
        if (line.Raw.size() >= 2 && line.Raw.compare(line.Raw.size() - 2, 2, "\r\n") == 0) {
            crlf = true;
            break;
        }
    }
    const std::string lineEnd = crlf ? "\r\n" : "\n";
    if (!lines.empty() && lines.back().Raw.back() != '\n') {
        lines.back().Raw += lineEnd;
    }

    const std::size_t sectionLine = FindSection(lines, section);
    if (sectionLine == std::string::npos) {
        lines.push_back(ParseLine("[" + section + "]" + lineEnd));
        lines.push_back(ParseLine(key + "=" + value + lineEnd));
        return;
    }
    std::size_t insertAt = sectionLine + 1;
    for (std::size_t i = sectionLine + 1; i < lines.size() && !lines[i].IsSection; ++i) {
        TIniLine& line = lines[i];
        if (line.IsEntry && SameName(line.Name, key)) {
            const std::string text = WithoutLineEnd(line.Raw);
            const std::string end = line.Raw.substr(text.size());
            line = ParseLine(text.substr(0, line.ValueStart) + value + end);
            return;
        }
        if (!Trim(WithoutLineEnd(line.Raw)).empty()) {
            insertAt = i + 1;
        }
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                 ParseLine(key + "=" + value + lineEnd));
}

// Replaces the file by the lines, through a temporary file. False with the reason in whyNot.
bool SaveLines(const QString& fileName, const std::vector<TIniLine>& lines, QString& whyNot) {
    std::string bytes;
    for (const TIniLine& line : lines) {
        bytes += line.Raw;
    }
    QSaveFile file(fileName);
    if (file.open(QIODevice::WriteOnly) &&
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
            static_cast<qint64>(bytes.size()) &&
        file.commit()) {
        return true;
    }
    whyNot = file.errorString();
    return false;
}

} // namespace

struct TIniFile::TPending {
    // Read at the first write of the group; the file's lines with the group's changes.
    std::optional<std::vector<TIniLine>> Lines;
    QString WhyNotRead; // when Lines could not be read
    bool Changed = false;
};

TIniFile::TIniFile(const QString& fileName) : FFileName(fileName) {}
TIniFile::~TIniFile() = default;
TIniFile::TIniFile(TIniFile&&) noexcept = default;
TIniFile& TIniFile::operator=(TIniFile&&) noexcept = default;

std::optional<std::string> TIniFile::FindValue(const std::string& section,
                                               const std::string& key) const {
    std::optional<std::vector<TIniLine>> fromFile;
    const std::vector<TIniLine>* lines = nullptr;
    if (FPending && FPending->Lines) {
        lines = &*FPending->Lines;
    } else {
        TReadTrouble trouble;
        fromFile = ReadLines(FFileName, trouble);
        // Every key is a read of its own: one report per file object is enough.
        if (!FReadTroubleReported && (!trouble.WhyNot.isEmpty() || trouble.IgnoredCount > 0)) {
            FReadTroubleReported = true;
            ReportReadTrouble(FFileName, trouble);
        }
        if (!fromFile) {
            return std::nullopt;
        }
        lines = &*fromFile;
    }
    const std::size_t sectionLine = FindSection(*lines, section);
    if (sectionLine == std::string::npos) {
        return std::nullopt;
    }
    for (std::size_t i = sectionLine + 1; i < lines->size() && !(*lines)[i].IsSection; ++i) {
        const TIniLine& line = (*lines)[i];
        if (line.IsEntry && SameName(line.Name, key)) {
            return CutValue(line.Value);
        }
    }
    return std::nullopt;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
    return FindValue(section, key).value_or(defaultValue);
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                              int32_t defaultValue) const {
    const std::optional<std::string> text = FindValue(section, key);
    if (!text) {
        return defaultValue;
    }
    int32_t value = 0;
    if (ParseIniInteger(*text, value)) {
        return value;
    }
    // "Key=" is a key left blank on purpose, not a mistake worth a line.
    if (text->empty()) {
        return defaultValue;
    }
    qCWarning(lcSettings).nospace().noquote()
        << '[' << ToQString(section) << "] " << ToQString(key) << '='
        << QDebug::toString(ToQString(*text).left(kMaxShownValueLength)) << " is not a number; "
        << defaultValue << " used";
    return defaultValue;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key,
                        bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

bool TIniFile::Refuse(const QString& whyNot) {
    const QString path = ShownPath(FFileName);
    qCWarning(lcSettings, "cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(whyNot));
    FLastError = "Unable to write to " + ToBytes(path);
    return false;
}

bool TIniFile::WriteString(const std::string& sectionName, const std::string& keyName,
                           const std::string& rawValue) {
    FLastError.clear();
    const QFileInfo info(FFileName);
    std::optional<std::vector<TIniLine>> fromFile;
    std::vector<TIniLine>* lines = nullptr;
    TReadTrouble trouble;
    if (FPending) {
        if (!FPending->Lines) {
            FPending->Lines = ReadLines(FFileName, trouble);
            FPending->WhyNotRead = trouble.WhyNot;
        }
        trouble.WhyNot = FPending->WhyNotRead;
        lines = FPending->Lines ? &*FPending->Lines : nullptr;
    } else {
        fromFile = ReadLines(FFileName, trouble);
        lines = fromFile ? &*fromFile : nullptr;
    }
    // A file we cannot read whole is never rewritten: that would lose what we did not read.
    // A read-only file is refused even where its folder would let us replace it.
    if (lines == nullptr) {
        return Refuse(trouble.WhyNot);
    }
    if (info.exists() && !info.isWritable()) {
        return Refuse(QStringLiteral("the file is read-only"));
    }
    SetLineValue(*lines, WithoutLineBreaks(sectionName), WithoutLineBreaks(keyName),
                 WithoutLineBreaks(rawValue));
    if (FPending) {
        FPending->Changed = true;
        return true;
    }
    QString whyNot;
    return SaveLines(FFileName, *lines, whyNot) || Refuse(whyNot);
}

void TIniFile::BeginUpdate() {
    if (!FPending) {
        FPending = std::make_unique<TPending>();
    }
}

bool TIniFile::EndUpdate() {
    const std::unique_ptr<TPending> pending = std::move(FPending);
    if (!pending || !pending->Changed) {
        return true;
    }
    QString whyNot;
    return SaveLines(FFileName, *pending->Lines, whyNot) || Refuse(whyNot);
}

bool TIniFile::WriteInteger(const std::string& section, const std::string& key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}
