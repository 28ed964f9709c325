/*
 * Appends integers, lowest byte first, and strings to one growing byte string; the appending calls
 * return the object, so a chain reads in file order.
 */
#pragma once
// Writes pack bytes item by item, so tests can make any file, including lying ones.

#include <QFile>
#include <QString>
#include <cstdint>
#include <string>

class TPackBytes {
  public:
    // The length is not checked against what follows, which is how a lying file is made; 258
    // becomes 02 01 00 00. Shifting the unsigned copy keeps negative lengths well defined.
    TPackBytes& Length(int32_t n) {
        const auto bits = static_cast<uint32_t>(n);
        for (int shift = 0; shift < 32; shift += 8) {
            Bytes += static_cast<char>((bits >> shift) & 0xFF);
        }
        return *this;
    }
    TPackBytes& Str(const std::string& text) {
        Length(static_cast<int32_t>(text.size()));
        Bytes += text;
        return *this;
    }
    TPackBytes& Word(uint16_t value) {
        Bytes += static_cast<char>(value & 0xFF);
        Bytes += static_cast<char>(value >> 8);
        return *this;
    }
    TPackBytes& Header(uint16_t version = 200) { return Str("LanguageFile").Word(version); }
    TPackBytes& Raw(const std::string& bytes) {
        Bytes += bytes;
        return *this;
    }

    bool WriteTo(const QString& fileName) const {
        QFile file(fileName);
        return file.open(QIODevice::WriteOnly) &&
               file.write(Bytes.data(), static_cast<qint64>(Bytes.size())) ==
                   static_cast<qint64>(Bytes.size());
    }

    std::string Bytes;
};
