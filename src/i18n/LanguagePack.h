#pragma once
// Language packs: binary files of translated texts, by window and control name.
//
// File layout, all numbers little-endian:
//   String = int32 length n, then n bytes (n <= 0: empty, no bytes follow)
//   Word   = uint16
//   [String "LanguageFile", Word version]   optional header; version must be 200
//   String language name, Word reserved, Word section count S,
//   S x (String section name, Word entry count N, N x (String key, String text))
// Anything after the last section is ignored.

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

class QWidget;

// The version a pack's header carries; the reader takes this one only.
inline constexpr uint16_t kPackVersion = 200;

struct TLangText {
    std::string Name;
    std::string Value;
    TLangText* Next = nullptr;
};

struct TLangSect {
    std::string Name;
    TLangText* Texts = nullptr;
    uint16_t Count = 0;
    TLangSect* Next = nullptr;
};

class TLangPack {
  public:
    TLangPack();
    ~TLangPack();
    TLangPack(const TLangPack&) = delete;
    TLangPack& operator=(const TLangPack&) = delete;

    std::string Marker;
    uint16_t Version;
    uint16_t MinVersion;
    std::string LanguageName;
    uint16_t Reserved = 0;
    TLangSect* Sections = nullptr;
    uint16_t SectionCount = 0;

    void Clear();
    // Reads a whole pack; false for a missing, unreadable, cut-short or too large file or a
    // header with a version outside MinVersion..Version. After false the pack is empty, and
    // the log category tintafall.i18n (I18nLog.h) has a line saying why.
    bool Load(const QString& fileName);
    // Why the last Load or LoadInfo failed, in a few words ("cut short in section ...", "No
    // such file or directory"); empty after a success.
    const QString& LastError() const { return FLastError; }
    // The same from bytes already in memory, without a line in the log.
    bool LoadFromBytes(const std::string& bytes);
    // Reads only the language name and reserved word (for listing packs); sections untouched.
    // A failure is logged like Load's.
    bool LoadInfo(const QString& fileName);

    const TLangSect* FindSection(const std::string& name) const;
    const TLangText* FindText(const std::string& sectionName, const std::string& key) const;

    // Sets the caption of window and the texts of its controls, menu items, tab pages, list
    // items and grid headers from the section named like the window.
    void ApplyToForm(QWidget* window) const;
    // Replaces the values of "name=value" lines from the section's entries of the same name.
    // A line the pack has no text for keeps its English (a debug line in the log says so).
    void ApplyToStrings(const std::string& sectionName, std::vector<std::string>& lines) const;

    // Packs larger than this are refused unread.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

  private:
    QString FLastError;
};

// Cuts a pack text into list pieces at ";" and at CR, LF or CR LF; a final separator adds
// no empty piece.
std::vector<std::string> SplitPackList(const std::string& text);
