#include "LanguagePack.h"

#include "TextUtils.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <limits>

namespace {

// Reads the primitive items of a pack from memory. Every length is checked against the
// bytes that are left before anything is allocated, so a lying file costs nothing.
class TPackReader {
  public:
    explicit TPackReader(const std::string& bytes) : FBytes(bytes) {}

    std::size_t Left() const { return FBytes.size() - FPos; }
    void Rewind() { FPos = 0; }

    bool ReadWord(uint16_t& value) {
        if (Left() < 2) {
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data() + FPos);
        value = static_cast<uint16_t>(p[0] | (p[1] << 8));
        FPos += 2;
        return true;
    }

    bool ReadString(std::string& value) {
        if (Left() < 4) {
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data() + FPos);
        const uint32_t raw = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                             (static_cast<uint32_t>(p[2]) << 16) |
                             (static_cast<uint32_t>(p[3]) << 24);
        int32_t length = 0;
        std::memcpy(&length, &raw, sizeof length);
        FPos += 4;
        if (length <= 0) {
            value.clear();
            return true;
        }
        if (static_cast<std::size_t>(length) > Left()) {
            return false;
        }
        value.assign(FBytes, FPos, static_cast<std::size_t>(length));
        FPos += static_cast<std::size_t>(length);
        return true;
    }

  private:
    const std::string& FBytes;
    std::size_t FPos = 0;
};

// The smallest a section (name length + entry count) and an entry (two lengths) can be.
constexpr std::size_t kMinSectionBytes = 4 + 2;
constexpr std::size_t kMinEntryBytes = 4 + 4;

bool ReadHead(TPackReader& reader, const TLangPack& pack, std::string& languageName,
              uint16_t& reserved) {
    std::string first;
    if (!reader.ReadString(first)) {
        return false;
    }
    if (first == pack.Marker) {
        uint16_t version = 0;
        if (!reader.ReadWord(version)) {
            return false;
        }
        if (version < pack.MinVersion || version > pack.Version) {
            return false;
        }
    } else {
        reader.Rewind();
    }
    return reader.ReadString(languageName) && reader.ReadWord(reserved);
}

bool ReadWholeFile(const QString& fileName, std::string& bytes) {
    if (fileName.isEmpty() || !QFile::exists(fileName) || QFileInfo(fileName).isDir()) {
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return false;
    }
    bytes.clear();
    if (!file.isSequential()) {
        const qint64 size = file.size();
        if (size > TLangPack::kMaxFileSize) {
            return false;
        }
        bytes.resize(static_cast<std::size_t>(size));
        return file.read(bytes.data(), size) == size;
    }
    // Pipes and devices tell no size: read in pieces up to the limit.
    char chunk[4096];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (static_cast<qint64>(bytes.size()) + got > TLangPack::kMaxFileSize) {
            return false;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// The name part of a "name=value" line; a line without "=" has no name.
std::string LineName(const std::string& line) {
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

} // namespace

TLangPack::TLangPack() : Marker("LanguageFile"), Version(kPackVersion), MinVersion(kPackVersion) {}

TLangPack::~TLangPack() {
    Clear();
}

void TLangPack::Clear() {
    while (Sections != nullptr) {
        TLangSect* section = Sections;
        Sections = section->Next;
        while (section->Texts != nullptr) {
            TLangText* text = section->Texts;
            section->Texts = text->Next;
            delete text;
        }
        delete section;
    }
    LanguageName.clear();
    Reserved = 0;
    SectionCount = 0;
}

bool TLangPack::Load(const QString& fileName) {
    Clear();
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes)) {
        return false;
    }
    return LoadFromBytes(bytes);
}

bool TLangPack::LoadFromBytes(const std::string& bytes) {
    Clear();
    if (bytes.size() > static_cast<std::size_t>(kMaxFileSize)) {
        return false;
    }
    TPackReader reader(bytes);
    bool ok = ReadHead(reader, *this, LanguageName, Reserved) && reader.ReadWord(SectionCount);
    if (ok && SectionCount * kMinSectionBytes > reader.Left()) {
        ok = false;
    }
    // Records are made only after their items have been read whole, so no record is ever
    // allocated for bytes the file does not have.
    TLangSect* lastSection = nullptr;
    for (unsigned s = 0; ok && s < SectionCount; ++s) {
        std::string name;
        uint16_t count = 0;
        ok = reader.ReadString(name) && reader.ReadWord(count) &&
             count * kMinEntryBytes <= reader.Left();
        if (!ok) {
            break;
        }
        auto* section = new TLangSect{std::move(name), nullptr, count, nullptr};
        (lastSection == nullptr ? Sections : lastSection->Next) = section;
        lastSection = section;
        TLangText* lastText = nullptr;
        for (unsigned t = 0; ok && t < count; ++t) {
            std::string key;
            std::string value;
            ok = reader.ReadString(key) && reader.ReadString(value);
            if (ok) {
                auto* text = new TLangText{std::move(key), std::move(value), nullptr};
                (lastText == nullptr ? section->Texts : lastText->Next) = text;
                lastText = text;
            }
        }
    }
    if (!ok) {
        Clear();
    }
    return ok;
}

bool TLangPack::LoadInfo(const QString& fileName) {
    std::string bytes;
    if (!ReadWholeFile(fileName, bytes)) {
        return false;
    }
    TPackReader reader(bytes);
    std::string languageName;
    uint16_t reserved = 0;
    if (!ReadHead(reader, *this, languageName, reserved)) {
        return false;
    }
    LanguageName = std::move(languageName);
    Reserved = reserved;
    return true;
}

const TLangSect* TLangPack::FindSection(const std::string& name) const {
    if (name.empty()) {
        return nullptr;
    }
    for (const TLangSect* section = Sections; section != nullptr; section = section->Next) {
        if (section->Name == name) {
            return section;
        }
    }
    return nullptr;
}

const TLangText* TLangPack::FindText(const std::string& sectionName, const std::string& key) const {
    if (key.empty()) {
        return nullptr;
    }
    const TLangSect* section = FindSection(sectionName);
    if (section == nullptr) {
        return nullptr;
    }
    for (const TLangText* text = section->Texts; text != nullptr; text = text->Next) {
        if (text->Name == key) {
            return text;
        }
    }
    return nullptr;
}

void TLangPack::ApplyToStrings(const std::string& sectionName,
                               std::vector<std::string>& lines) const {
    const std::size_t count = lines.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = LineName(lines[i]);
        const TLangText* text = FindText(sectionName, name);
        if (text == nullptr || text->Value.empty()) {
            continue;
        }
        for (std::string& line : lines) {
            if (SameTextIgnoringCase(LineName(line), name)) {
                line = name + "=" + text->Value;
                break;
            }
        }
    }
}

std::vector<std::string> SplitPackList(const std::string& text) {
    const std::string broken = ReplaceText(text, ";", "\r\n");
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t i = 0; i < broken.size(); ++i) {
        const char c = broken[i];
        if (c == '\r' || c == '\n') {
            pieces.push_back(current);
            current.clear();
            if (c == '\r' && i + 1 < broken.size() && broken[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        pieces.push_back(current);
    }
    return pieces;
}
