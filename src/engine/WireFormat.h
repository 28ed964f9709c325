#pragma once
// Reading and writing the fields every message is made of: signed 32-bit little-endian
// integers, single bytes, runs of bytes and the string field. Every byte a peer sends is taken
// apart by TWireReader, so no offset into a payload is computed by hand anywhere else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace peer {

// The string field: one length byte and 255 bytes, of which the first `length` are the text.
inline constexpr std::size_t kStringTextBytes = 255;
inline constexpr std::size_t kStringFieldSize = 1 + kStringTextBytes;

// Appends value as four little-endian bytes.
void AppendInt32(std::string& out, int32_t value);
// Reads four little-endian bytes at data (which must hold at least four).
int32_t ReadInt32(const char* data);

class TWireWriter {
  public:
    void Int32(int32_t value) { AppendInt32(FBytes, value); }
    void UInt16(uint16_t value);
    void Byte(uint8_t value) { FBytes.push_back(static_cast<char>(value)); }
    void Bytes(std::string_view bytes) { FBytes.append(bytes); }
    // A length byte, the text cut to capacity bytes (never inside a UTF-8 character) and
    // zeros up to capacity; a capacity beyond 255 keeps the text to 255 all the same.
    void StringField(const std::string& text, std::size_t capacity = kStringTextBytes);
    // A length byte and the text cut to 255 bytes, without padding.
    void ShortText(const std::string& text);

    std::size_t Size() const { return FBytes.size(); }
    const std::string& Written() const { return FBytes; }
    std::string Take() { return std::move(FBytes); }

  private:
    std::string FBytes;
};

// Reads bytes front to back. A read past the end marks the reader bad and yields zeros (or
// nothing); every later read does the same, so a reader is checked once, after the last field.
class TWireReader {
  public:
    // The reader only looks at the bytes: they must outlive it.
    explicit TWireReader(std::string_view bytes) : FBytes(bytes) {}
    explicit TWireReader(const std::string& bytes) : FBytes(bytes) {}
    explicit TWireReader(std::string&& bytes) = delete;
    TWireReader(const char* data, std::size_t size) : FBytes(data, size) {}

    int32_t Int32();
    uint16_t UInt16();
    uint8_t Byte();
    std::string Bytes(std::size_t count);
    // The first `length` bytes of a string field of capacity bytes after its length byte; a
    // length beyond the capacity gives the whole capacity.
    std::string StringField(std::size_t capacity = kStringTextBytes);
    // A length byte and that many bytes.
    std::string ShortText();
    // The next count bytes as a reader of their own; this one moves past them.
    TWireReader Sub(std::size_t count);
    // Marks the reader bad: the bytes do not hold what they should.
    void Fail() { FOk = false; }

    bool Ok() const { return FOk; }
    bool AtEnd() const { return FAt == FBytes.size(); }
    std::size_t Left() const { return FBytes.size() - FAt; }

  private:
    // True when count more bytes are there; otherwise marks the reader bad.
    bool Has(std::size_t count);

    std::string_view FBytes;
    std::size_t FAt = 0;
    bool FOk = true;
};

} // namespace peer
