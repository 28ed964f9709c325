#pragma once
// The settings file: an initialization file of "[section]" lines and "key=value" lines.
//
// Section and key names match without regard to case; the first matching section and the
// first matching key in it win. Every call opens the file, does its one read or write and
// closes it again. A write rewrites the file with only its own key changed (a new key at the
// end of its section, a new section at the end of the file), through a temporary file, so a
// refused write leaves the old file as it was.
//
// Why a read or a write failed, and a value that gave way to its default, go to the log
// category tintafall.settings (SettingsLog.h).

#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TIniFile {
  public:
    explicit TIniFile(const QString& fileName);
    ~TIniFile();
    TIniFile(TIniFile&&) noexcept;
    TIniFile& operator=(TIniFile&&) noexcept;

    const QString& FileName() const { return FFileName; }

    // The text after "=", spaces and tabs around it removed, cut to kMaxValueLength bytes.
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Decimal with an optional sign, hexadecimal after "$" or "0x"; anything else: default.
    int32_t ReadInteger(const std::string& section, const std::string& key,
                        int32_t defaultValue) const;
    // An integer; true when not 0.
    bool ReadBool(const std::string& section, const std::string& key, bool defaultValue) const;

    // False when the file cannot be written; LastError() then says so.
    // Line breaks in names and values are dropped: a value is always one line.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value);
    bool WriteInteger(const std::string& section, const std::string& key, int32_t value);
    bool WriteBool(const std::string& section, const std::string& key, bool value);

    // A group of writes: between BeginUpdate and EndUpdate the writes change the file's text
    // in memory only, and EndUpdate rewrites the file once for all of them (each rewrite
    // goes to the disk, which is slow). A write that is refused still fails at once, at its
    // key; EndUpdate saves the writes before it. Reads in between see the written values.
    // Groups do not nest.
    void BeginUpdate();
    // False when the file refused the rewrite; LastError() then says so, and the file is
    // left as it was before the group.
    bool EndUpdate();

    // "Unable to write to <full path>" after a refused write; empty otherwise.
    const std::string& LastError() const { return FLastError; }

    static constexpr std::size_t kMaxValueLength = 2047;
    // Larger files are not read (every key takes its default) and never rewritten.
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

  private:
    struct TPending;
    // The value of the key, cut to kMaxValueLength; nothing when absent or not readable.
    std::optional<std::string> FindValue(const std::string& section, const std::string& key) const;
    // Sets LastError() and logs why; always false.
    bool Refuse(const QString& whyNot);

    QString FFileName;
    std::string FLastError;
    std::unique_ptr<TPending> FPending; // the group of writes under way, if any
    // Reads report an unreadable file or ignored lines once per object, not once per key.
    mutable bool FReadTroubleReported = false;
};

// The integer rules of the settings file, on their own (used by the reader and the tests).
bool ParseIniInteger(const std::string& text, int32_t& value);
