/*
 * Loads a language pack into linked lists of sections and texts, and looks texts up in them. A
 * load takes the whole file into memory under a size limit, then parses header and sections in
 * turn with one reader. A parse that stops leaves its numbers in a TPackTrouble; Load and LoadInfo
 * turn them into words for FLastError and the log, while LoadFromBytes drops them. Lookups walk
 * the lists and take the first match, and ApplyToStrings uses them to put pack texts into
 * "name=value" lines.
 */
#include "LanguagePack.h"

#include "I18nLog.h"
#include "TextCodec.h"
#include "TextUtils.h"

#include <QDir>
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

    // Cannot wrap below zero: both reads compare with Left before they move FPos.
    std::size_t Left() const { return FBytes.size() - FPos; }
    std::size_t Pos() const { return FPos; }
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

    // Reads a signed little-endian length and that many bytes: 03 00 00 00 61 62 63 gives "abc"
    // and moves on by 7. A zero or negative length gives an empty text and takes only its own four
    // bytes. On false value is untouched.
    bool ReadString(std::string& value) {
        if (Left() < 4) {
            return false;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data() + FPos);
        const uint32_t raw = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                             (static_cast<uint32_t>(p[2]) << 16) |
                             (static_cast<uint32_t>(p[3]) << 24);
        // Copies the bit pattern into a signed number, so FF FF FF FF becomes -1 and counts as
        // empty rather than as a length of 4 GB.
        int32_t length = 0;
        std::memcpy(&length, &raw, sizeof length);
        FPos += 4;
        if (length <= 0) {
            value.clear();
            return true;
        }
        // FPos already stands behind the length here, so a trouble made from this failure names
        // the byte where the text would begin.
        if (static_cast<std::size_t>(length) > Left()) {
            return false;
        }
        value.assign(FBytes, FPos, static_cast<std::size_t>(length));
        FPos += static_cast<std::size_t>(length);
        return true;
    }

  private:
    // A reference, not a copy: the string must outlive the reader and keep its size meanwhile.
    const std::string& FBytes;
    std::size_t FPos = 0;
};

// The smallest a section (name length + entry count) and an entry (two lengths) can be.
constexpr std::size_t kMinSectionBytes = 4 + 2;
constexpr std::size_t kMinEntryBytes = 4 + 4;

// Where and why a pack stopped making sense. Only numbers: it is put into words when it is
// logged, so a refused pack costs no allocation beyond what the reader made.
struct TPackTrouble {
    enum class TKind { CutShort, Version, SectionCount, TextCount, TooLarge };
    // Decides which fields below count: At for CutShort, Count for the version and both counts,
    // Left for the two counts alone.
    TKind Kind = TKind::CutShort;
    std::size_t At = 0;   // the byte where reading stopped
    unsigned Section = 0; // 1-based; 0 while in the header
    unsigned Text = 0;    // 1-based; 0 outside a section's texts
    unsigned Count = 0;   // the version, or the count that does not fit
    std::size_t Left = 0; // the bytes after that count
};

// Takes the position from the reader as it stands, so call it straight after the failed read. Kind
// keeps its default.
TPackTrouble CutShort(const TPackReader& reader, unsigned section = 0, unsigned text = 0) {
    TPackTrouble trouble;
    trouble.At = reader.Pos();
    trouble.Section = section;
    trouble.Text = text;
    return trouble;
}

// Takes only the version range from pack. Clear leaves that range alone, so this still works after
// ReadPack has emptied the pack.
std::string Describe(const TPackTrouble& trouble, const TLangPack& pack) {
    using TKind = TPackTrouble::TKind;
    const std::string section = "section " + std::to_string(trouble.Section);
    switch (trouble.Kind) {
    case TKind::TooLarge:
        return "it is larger than " + std::to_string(TLangPack::kMaxFileSize) + " bytes";
    case TKind::Version:
        return "pack version " + std::to_string(trouble.Count) + "; this program reads " +
               (pack.MinVersion == pack.Version ? "version " + std::to_string(pack.Version)
                                                : "versions " + std::to_string(pack.MinVersion) +
                                                      ".." + std::to_string(pack.Version));
    case TKind::SectionCount:
        return "cut short: section count " + std::to_string(trouble.Count) + " but only " +
               std::to_string(trouble.Left) + " bytes follow";
    case TKind::TextCount:
        return "cut short: " + section + " has text count " + std::to_string(trouble.Count) +
               " but only " + std::to_string(trouble.Left) + " bytes follow";
    // Leaves the switch for the code below: section 2, text 3 and byte 57 give "cut short in text
    // 3 of section 2 at byte 57".
    case TKind::CutShort:
        break;
    }
    std::string where = "the header";
    if (trouble.Section != 0) {
        where =
            trouble.Text == 0 ? section : "text " + std::to_string(trouble.Text) + " of " + section;
    }
    return "cut short in " + where + " at byte " + std::to_string(trouble.At);
}

// May fill languageName and then fail on the reserved word, so after false the caller must not
// rely on either output.
bool ReadHead(TPackReader& reader, const TLangPack& pack, std::string& languageName,
              uint16_t& reserved, TPackTrouble& trouble) {
    std::string first;
    if (!reader.ReadString(first)) {
        trouble = CutShort(reader);
        return false;
    }
    if (first == pack.Marker) {
        uint16_t version = 0;
        if (!reader.ReadWord(version)) {
            trouble = CutShort(reader);
            return false;
        }
        // Both ends of the range are accepted. A pack without the marker carries no version and
        // never gets here.
        if (version < pack.MinVersion || version > pack.Version) {
            trouble.Kind = TPackTrouble::TKind::Version;
            trouble.Count = version;
            return false;
        }
    } else {
        // Without a marker the string just read was the language name itself, so reading starts
        // again at byte 0.
        reader.Rewind();
    }
    if (!reader.ReadString(languageName) || !reader.ReadWord(reserved)) {
        trouble = CutShort(reader);
        return false;
    }
    return true;
}

// The sections of a pack whose header has been read.
bool ReadSections(TPackReader& reader, TLangPack& pack, TPackTrouble& trouble) {
    if (!reader.ReadWord(pack.SectionCount)) {
        trouble = CutShort(reader);
        return false;
    }
    // Even the smallest sections must fit: a count of 10 needs 60 bytes, so with 59 left the pack
    // is refused before the loop. The count has 16 bits, so the product cannot overflow.
    if (pack.SectionCount * kMinSectionBytes > reader.Left()) {
        trouble.Kind = TPackTrouble::TKind::SectionCount;
        trouble.Count = pack.SectionCount;
        trouble.Left = reader.Left();
        return false;
    }
    // Records are made only after their items have been read whole, so no record is ever
    // allocated for bytes the file does not have.
    TLangSect* lastSection = nullptr;
    for (unsigned s = 0; s < pack.SectionCount; ++s) {
        std::string name;
        uint16_t count = 0;
        if (!reader.ReadString(name) || !reader.ReadWord(count)) {
            trouble = CutShort(reader, s + 1);
            return false;
        }
        // The same test for the texts: a count of 3 needs at least 24 bytes. The pack may already
        // own earlier sections here; ReadPack frees them after false.
        if (count * kMinEntryBytes > reader.Left()) {
            trouble.Kind = TPackTrouble::TKind::TextCount;
            trouble.Section = s + 1;
            trouble.Count = count;
            trouble.Left = reader.Left();
            return false;
        }
        // Linked in before its texts are read, as each text is linked once made, so that Clear can
        // reach and free everything when a later read fails.
        auto* section = new TLangSect{std::move(name), nullptr, count, nullptr};
        (lastSection == nullptr ? pack.Sections : lastSection->Next) = section;
        // Remembering the tail keeps the records in file order without walking the list for each
        // one.
        lastSection = section;
        TLangText* lastText = nullptr;
        for (unsigned t = 0; t < count; ++t) {
            std::string key;
            std::string value;
            if (!reader.ReadString(key) || !reader.ReadString(value)) {
                trouble = CutShort(reader, s + 1, t + 1);
                return false;
            }
            auto* text = new TLangText{std::move(key), std::move(value), nullptr};
            (lastText == nullptr ? section->Texts : lastText->Next) = text;
            lastText = text;
        }
    }
    // Bytes after the last section are not looked at.
    return true;
}

// The whole pack from bytes. After false the pack is empty.
bool ReadPack(const std::string& bytes, TLangPack& pack, TPackTrouble& trouble) {
    // Must come first: ReadSections sets the head of the list anew, and records still hanging
    // there would leak.
    pack.Clear();
    if (bytes.size() > static_cast<std::size_t>(TLangPack::kMaxFileSize)) {
        trouble.Kind = TPackTrouble::TKind::TooLarge;
        return false;
    }
    TPackReader reader(bytes);
    if (!ReadHead(reader, pack, pack.LanguageName, pack.Reserved, trouble) ||
        !ReadSections(reader, pack, trouble)) {
        pack.Clear();
        return false;
    }
    return true;
}

// The same words as Describe has for TooLarge; change both together.
QString TooLarge() {
    return QStringLiteral("it is larger than %1 bytes").arg(TLangPack::kMaxFileSize);
}

// False with whyNot left as it was means an empty file name, for which the callers have their own
// words. The bytes count only after true.
bool ReadWholeFile(const QString& fileName, std::string& bytes, QString& whyNot) {
    if (fileName.isEmpty()) {
        return false;
    }
    if (!QFile::exists(fileName)) {
        whyNot = QStringLiteral("no such file");
        return false;
    }
    if (QFileInfo(fileName).isDir()) {
        whyNot = QStringLiteral("it is a folder");
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        whyNot = file.errorString();
        return false;
    }
    bytes.clear();
    if (!file.isSequential()) {
        const qint64 size = file.size();
        // Checked before the resize, so an oversized file allocates nothing. A file of exactly the
        // limit passes.
        if (size > TLangPack::kMaxFileSize) {
            whyNot = TooLarge();
            return false;
        }
        bytes.resize(static_cast<std::size_t>(size));
        // A short read fails too, since the rest of bytes would be only the zeros from the resize.
        if (file.read(bytes.data(), size) != size) {
            whyNot = file.errorString();
            return false;
        }
        return true;
    }
    // Pipes and devices tell no size: read in pieces up to the limit.
    char chunk[4096];
    for (;;) {
        const qint64 got = file.read(chunk, sizeof chunk);
        if (got < 0) {
            whyNot = file.errorString();
            return false;
        }
        if (got == 0) {
            return true;
        }
        // Checked before the append, so bytes never grows beyond the limit, however long the
        // stream runs.
        if (static_cast<qint64>(bytes.size()) + got > TLangPack::kMaxFileSize) {
            whyNot = TooLarge();
            return false;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
}

// For an empty name whyNot is not used, since ReadWholeFile gives no reason then.
void ReportUnreadable(const QString& fileName, const QString& whyNot) {
    if (fileName.isEmpty()) {
        qCWarning(lcI18n, "cannot read a language pack without a file name");
        return;
    }
    qCWarning(lcI18n, "cannot read language pack %s: %s",
              qUtf8Printable(QDir::toNativeSeparators(fileName)), qUtf8Printable(whyNot));
}

// Folds A to Z only, whatever the locale; other bytes, such as those of an accented UTF-8 letter,
// must match exactly. The size test keeps b[i] in range.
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
    // Cuts at the first "=", so "a=b=c" has the name "a", and "=x" has an empty one like a line
    // without "=".
    const auto equals = line.find('=');
    return equals == std::string::npos ? std::string() : line.substr(0, equals);
}

} // namespace

// Both bounds start equal, so just one version is accepted unless one of them is changed.
TLangPack::TLangPack() : Marker("LanguageFile"), Version(kPackVersion), MinVersion(kPackVersion) {}

TLangPack::~TLangPack() {
    Clear();
}

// Moves each list head on before deleting its node, since Next is gone afterwards. Pointers got
// from FindSection or FindText are dead after this. Marker, the version range and FLastError stay.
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
    // Done before the file is touched, so a failed load leaves an empty pack, not the previous
    // language.
    Clear();
    FLastError.clear();
    std::string bytes;
    QString whyNotRead;
    if (!ReadWholeFile(fileName, bytes, whyNotRead)) {
        FLastError = fileName.isEmpty() ? QStringLiteral("no file name") : whyNotRead;
        ReportUnreadable(fileName, whyNotRead);
        return false;
    }
    TPackTrouble trouble;
    if (!ReadPack(bytes, *this, trouble)) {
        FLastError = ToQString(Describe(trouble, *this));
        ReportUnreadable(fileName, FLastError);
        return false;
    }
    return true;
}

// Leaves FLastError alone, so after false it still holds whatever an earlier Load or LoadInfo put
// there.
bool TLangPack::LoadFromBytes(const std::string& bytes) {
    // Quiet: the caller has no file to name, and the fuzzer calls this millions of times.
    TPackTrouble trouble;
    return ReadPack(bytes, *this, trouble);
}

// Replaces only the name and the reserved word; sections loaded earlier stay. The whole file is
// still read, so the size limit holds here too, but damage behind the header goes unnoticed.
bool TLangPack::LoadInfo(const QString& fileName) {
    FLastError.clear();
    std::string bytes;
    QString whyNotRead;
    if (!ReadWholeFile(fileName, bytes, whyNotRead)) {
        FLastError = fileName.isEmpty() ? QStringLiteral("no file name") : whyNotRead;
        ReportUnreadable(fileName, whyNotRead);
        return false;
    }
    TPackReader reader(bytes);
    // Read into locals first, so a header that breaks off halfway changes nothing in the pack.
    std::string languageName;
    uint16_t reserved = 0;
    TPackTrouble trouble;
    if (!ReadHead(reader, *this, languageName, reserved, trouble)) {
        FLastError = ToQString(Describe(trouble, *this));
        ReportUnreadable(fileName, FLastError);
        return false;
    }
    LanguageName = std::move(languageName);
    Reserved = reserved;
    return true;
}

// Compares names exactly, case included, and gives the first of several equal ones. An empty name
// finds nothing, even if the pack has such a section. The pack keeps ownership of the result.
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
    // Only the first section of that name is searched; texts in a second one with the same name
    // are not found.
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
    // Lines are replaced in place and none are added, so the count holds throughout.
    const std::size_t count = lines.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = LineName(lines[i]);
        const TLangText* text = FindText(sectionName, name);
        // An empty value counts as missing, so the line keeps its text. Lines without a name land
        // here as well, but are not logged.
        if (text == nullptr || text->Value.empty()) {
            if (!name.empty()) {
                qCDebug(lcI18n, "pack \"%s\" has no text for [%s] %s; English kept",
                        qUtf8Printable(ToQString(LanguageName)),
                        qUtf8Printable(ToQString(sectionName)), qUtf8Printable(ToQString(name)));
            }
            continue;
        }
        // The lookup above was exact, but the line to replace is the first from the top whose name
        // matches in either case. With the text "Los" for "Start", "Start=Begin" becomes
        // "Start=Los".
        for (std::string& line : lines) {
            if (SameTextIgnoringCase(LineName(line), name)) {
                line = name + "=" + text->Value;
                break;
            }
        }
    }
}

std::vector<std::string> SplitPackList(const std::string& text) {
    // Turns semicolons into line breaks, so one loop splits at both: "a;b" and "a", "b" on two
    // lines give the same pieces.
    const std::string broken = ReplaceText(text, ";", "\r\n");
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t i = 0; i < broken.size(); ++i) {
        const char c = broken[i];
        if (c == '\r' || c == '\n') {
            pieces.push_back(current);
            current.clear();
            // Takes CR LF as one break; otherwise each pair would add an empty piece. A lone CR or
            // LF splits too.
            if (c == '\r' && i + 1 < broken.size() && broken[i + 1] == '\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    // Only a last piece with text is added: "a;b;" gives two pieces, while "a;;b" gives three, the
    // middle one empty. An empty text gives none.
    if (!current.empty()) {
        pieces.push_back(current);
    }
    return pieces;
}
