/*
 * Turns the invite protocol's structs into bytes and back, and cuts whole frames out of a receive
 * buffer. Going out, an Encode overload pushes its fields through a TFrameWriter, which fills in
 * the length at the end. Coming in, CutFrame checks type and length against kFrames and hands out
 * a view of the payload, which the Decode overload for that type reads with a TFrameReader. The
 * field order in an Encode and its Decode is the wire format, so the two must change together,
 * along with the sizes in kFrames.
 */
#include "InviteProtocol.h"

#include <algorithm>

namespace invite {
namespace {

// Appends fields to a frame whose header is filled in once the payload is complete.
class TFrameWriter {
  public:
    explicit TFrameWriter(TFrameType type) {
        // The two zero bytes after the type hold the length's place until Finish knows it.
        FBytes.push_back(static_cast<char>(type));
        FBytes.append(2, '\0');
    }
    void Byte(uint8_t value) { FBytes.push_back(static_cast<char>(value)); }
    // Low byte first, whatever the machine's own order: 2582 (0x0A16) goes out as 16 0A.
    void UInt16(uint16_t value) {
        Byte(static_cast<uint8_t>(value & 0xff));
        Byte(static_cast<uint8_t>(value >> 8));
    }
    template <std::size_t N> void Array(const std::array<uint8_t, N>& bytes) {
        FBytes.append(reinterpret_cast<const char*>(bytes.data()), N);
    }
    // A length byte and the text, cut to 255 bytes.
    void Text(std::string_view text) {
        // The length byte can hold no more than 255; the caller gets no sign that a text was cut.
        const std::size_t size = std::min<std::size_t>(text.size(), 255);
        Byte(static_cast<uint8_t>(size));
        FBytes.append(text.substr(0, size));
    }
    // Moves the buffer out, so a writer can finish only once. Two bytes are enough for the length:
    // the largest payload in kFrames, Routes with four full routes, is 2 + 4 * 259 = 1038 bytes,
    // written as 0E 04.
    std::string Finish() {
        const std::size_t payload = FBytes.size() - kHeaderBytes;
        FBytes[1] = static_cast<char>(payload & 0xff);
        FBytes[2] = static_cast<char>((payload >> 8) & 0xff);
        return std::move(FBytes);
    }

  private:
    std::string FBytes;
};

// Reads a payload front to back; a read past its end marks it bad and yields zeros.
class TFrameReader {
  public:
    explicit TFrameReader(std::string_view bytes) : FBytes(bytes) {}
    uint8_t Byte() {
        if (!Has(1))
            return 0;
        return static_cast<uint8_t>(FBytes[FAt++]);
    }
    // Two statements rather than one expression, because C++ does not fix which operand of | is
    // evaluated first and the low byte must be read first.
    uint16_t UInt16() {
        const uint16_t low = Byte();
        const uint16_t high = Byte();
        return static_cast<uint16_t>(low | (high << 8));
    }
    template <std::size_t N> void Array(std::array<uint8_t, N>& bytes) {
        // A payload too short for the array zeroes all of it, so no half-read token or secret
        // stays in the frame.
        if (!Has(N)) {
            bytes = {};
            return;
        }
        std::copy_n(FBytes.begin() + static_cast<std::ptrdiff_t>(FAt), N, bytes.begin());
        FAt += N;
    }
    std::string Text() {
        const std::size_t size = Byte();
        // Once a read has failed, Byte gives 0 and this check fails too, so later texts come out
        // empty.
        if (!Has(size))
            return {};
        std::string text(FBytes.substr(FAt, size));
        FAt += size;
        return text;
    }
    // Every field read and nothing left over.
    bool Done() const { return FOk && FAt == FBytes.size(); }

  private:
    bool Has(std::size_t count) {
        // FAt never passes the size, so the subtraction cannot wrap. FOk is never set back to
        // true, which lets a Decode read its fields without checks and ask Done once at the end.
        if (FOk && FBytes.size() - FAt >= count)
            return true;
        FOk = false;
        return false;
    }

    std::string_view FBytes;
    std::size_t FAt = 0;
    bool FOk = true;
};

} // namespace

// The pointer leads into the constant table, so it stays valid for the whole run.
const TFrameInfo* FindFrame(uint8_t type) {
    for (const TFrameInfo& info : kFrames) {
        if (static_cast<uint8_t>(info.Type) == type)
            return &info;
    }
    return nullptr;
}

const char* RefusalName(TRefusal reason) {
    switch (reason) {
    case TRefusal::BadFrame: return "bad frame";
    case TRefusal::Version: return "other protocol version";
    case TRefusal::UnknownCode: return "unknown code";
    case TRefusal::TooManyCodes: return "too many codes";
    case TRefusal::TooManyConnections: return "too many connections";
    case TRefusal::SlowDown: return "too many unknown codes";
    case TRefusal::HostGone: return "host not connected";
    case TRefusal::ResumeRefused: return "code held by another host";
    case TRefusal::Expired: return "unknown or expired token";
    case TRefusal::Idle: return "idle";
    case TRefusal::TooMuch: return "byte limit reached";
    case TRefusal::Stopping: return "server stopping";
    }
    return "unknown reason";
}

// The fixed fields take 1 + 2 + 2 + 2 + 16 = 23 bytes; with the length bytes of the two texts that
// makes the 25 kFrames gives as the minimum.
std::string Encode(const THostHello& frame) {
    TFrameWriter out(TFrameType::HostHello);
    out.Byte(frame.Version);
    out.UInt16(frame.GameVersion);
    out.UInt16(frame.ListenPort);
    out.UInt16(frame.MappedPort);
    out.Array(frame.ResumeSecret);
    out.Text(frame.MappedAddress);
    out.Text(frame.ResumeCode);
    return out.Finish();
}

// On false, frame may already be partly overwritten, so its fields count only after true. The
// version is read but not compared with kProtocolVersion; that is left to the caller.
bool Decode(std::string_view payload, THostHello& frame) {
    TFrameReader in(payload);
    frame.Version = in.Byte();
    frame.GameVersion = in.UInt16();
    frame.ListenPort = in.UInt16();
    frame.MappedPort = in.UInt16();
    in.Array(frame.ResumeSecret);
    frame.MappedAddress = in.Text();
    frame.ResumeCode = in.Text();
    return in.Done();
}

std::string Encode(const TGuestHello& frame) {
    TFrameWriter out(TFrameType::GuestHello);
    out.Byte(frame.Version);
    out.UInt16(frame.GameVersion);
    out.Byte(frame.Redirects);
    out.Text(frame.Code);
    return out.Finish();
}

bool Decode(std::string_view payload, TGuestHello& frame) {
    TFrameReader in(payload);
    frame.Version = in.Byte();
    frame.GameVersion = in.UInt16();
    frame.Redirects = in.Byte();
    // Taken as sent: neither length nor alphabet is checked here, which is what IsCode is for.
    frame.Code = in.Text();
    return in.Done();
}

std::string Encode(const TDataHello& frame) {
    TFrameWriter out(TFrameType::DataHello);
    out.Byte(frame.Version);
    out.Array(frame.Token);
    return out.Finish();
}

bool Decode(std::string_view payload, TDataHello& frame) {
    TFrameReader in(payload);
    frame.Version = in.Byte();
    in.Array(frame.Token);
    return in.Done();
}

std::string Encode(const THostWelcome& frame) {
    TFrameWriter out(TFrameType::HostWelcome);
    out.Array(frame.Secret);
    out.Byte(frame.Reachable);
    out.UInt16(frame.RelayIdleSeconds);
    out.Text(frame.Code);
    out.Text(frame.PublicAddress);
    return out.Finish();
}

bool Decode(std::string_view payload, THostWelcome& frame) {
    TFrameReader in(payload);
    in.Array(frame.Secret);
    frame.Reachable = in.Byte();
    frame.RelayIdleSeconds = in.UInt16();
    frame.Code = in.Text();
    frame.PublicAddress = in.Text();
    return in.Done();
}

std::string Encode(const TRoutes& frame) {
    TFrameWriter out(TFrameType::Routes);
    out.Byte(frame.RelayOffered ? 1 : 0);
    // Routes past kMaxRoutes are dropped, so that the count byte matches what follows and Decode
    // accepts the frame.
    const std::size_t count = std::min(frame.Direct.size(), kMaxRoutes);
    out.Byte(static_cast<uint8_t>(count));
    for (std::size_t index = 0; index < count; ++index) {
        const TRoute& route = frame.Direct[index];
        out.Byte(static_cast<uint8_t>(route.Kind));
        out.Text(route.Address);
        out.UInt16(route.Port);
    }
    return out.Finish();
}

bool Decode(std::string_view payload, TRoutes& frame) {
    TFrameReader in(payload);
    const uint8_t relay = in.Byte();
    const uint8_t count = in.Byte();
    // Checked before the loop, so a count byte of 200 is refused without building a single route.
    if (relay > 1 || count > kMaxRoutes)
        return false;
    frame.RelayOffered = relay == 1;
    frame.Direct.clear();
    for (uint8_t index = 0; index < count; ++index) {
        TRoute route;
        // A payload that runs out early yields kind 0, which is neither route kind, so the loop
        // ends at the check below.
        const uint8_t kind = in.Byte();
        if (kind != static_cast<uint8_t>(TRouteKind::Public) &&
            kind != static_cast<uint8_t>(TRouteKind::Mapped)) {
            return false;
        }
        route.Kind = static_cast<TRouteKind>(kind);
        route.Address = in.Text();
        route.Port = in.UInt16();
        frame.Direct.push_back(std::move(route));
    }
    return in.Done();
}

std::string Encode(const TOpenData& frame) {
    TFrameWriter out(TFrameType::OpenData);
    out.Array(frame.Token);
    out.Text(frame.GuestAddress);
    return out.Finish();
}

bool Decode(std::string_view payload, TOpenData& frame) {
    TFrameReader in(payload);
    in.Array(frame.Token);
    frame.GuestAddress = in.Text();
    return in.Done();
}

std::string Encode(const TRedirect& frame) {
    TFrameWriter out(TFrameType::Redirect);
    out.UInt16(frame.Port);
    out.Text(frame.Address);
    return out.Finish();
}

bool Decode(std::string_view payload, TRedirect& frame) {
    TFrameReader in(payload);
    frame.Port = in.UInt16();
    frame.Address = in.Text();
    return in.Done();
}

std::string Encode(const TRefused& frame) {
    TFrameWriter out(TFrameType::Refused);
    out.Byte(static_cast<uint8_t>(frame.Reason));
    out.Text(frame.Text);
    return out.Finish();
}

bool Decode(std::string_view payload, TRefused& frame) {
    TFrameReader in(payload);
    // Any byte is accepted here; for one without an enumerator RefusalName answers "unknown
    // reason".
    frame.Reason = static_cast<TRefusal>(in.Byte());
    frame.Text = in.Text();
    return in.Done();
}

// Yields just the header, so Ping is 05 00 00. CutFrame accepts the result only for types whose
// minimum payload is 0.
std::string EncodeEmpty(TFrameType type) {
    return TFrameWriter(type).Finish();
}

// The output arguments are set only when the result is Frame. Since payload points into buffer, it
// must be decoded before the consumed bytes are dropped.
TCut CutFrame(std::string_view buffer, TFrameType& type, std::string_view& payload,
              std::size_t& consumed) {
    if (buffer.empty())
        return TCut::Incomplete;
    // The first byte alone is enough to refuse an unknown type, without waiting for the rest of
    // the header.
    const TFrameInfo* info = FindFrame(static_cast<uint8_t>(buffer[0]));
    if (!info)
        return TCut::Bad;
    if (buffer.size() < kHeaderBytes)
        return TCut::Incomplete;
    // The casts to uint8_t keep bytes from 0x80 up from turning negative. Bytes 0E 04 give 14 + 4
    // * 256 = 1038.
    const std::size_t length = static_cast<uint8_t>(buffer[1]) |
                               (static_cast<std::size_t>(static_cast<uint8_t>(buffer[2])) << 8);
    // Judged before the payload arrives, so a header claiming 65535 bytes is refused at once
    // instead of being waited for.
    if (length < info->MinPayload || length > info->MaxPayload)
        return TCut::Bad;
    if (buffer.size() < kHeaderBytes + length)
        return TCut::Incomplete;
    type = info->Type;
    payload = buffer.substr(kHeaderBytes, length);
    consumed = kHeaderBytes + length;
    return TCut::Frame;
}

// Typed "abc-d23 4" becomes "ABCD234": the dash and the space are skipped, the letters raised, and
// the seven characters left pass IsCode.
std::optional<std::string> NormalizeCode(std::string_view typed) {
    std::string code;
    for (const char character : typed) {
        if (character == ' ' || character == '-' || character == '\t')
            continue;
        code.push_back(character >= 'a' && character <= 'z'
                           ? static_cast<char>(character - 'a' + 'A')
                           : character);
        // Gives up at the eighth kept character, so a long input is not copied whole; a short one
        // is caught by IsCode.
        if (code.size() > kCodeLength)
            return std::nullopt;
    }
    if (!IsCode(code))
        return std::nullopt;
    return code;
}

// Accepts the exact form only: lower case or a dash fails, so typed text has to go through
// NormalizeCode first.
bool IsCode(std::string_view code) {
    return code.size() == kCodeLength &&
           std::all_of(code.begin(), code.end(), [](char character) {
               return kCodeAlphabet.find(character) != std::string_view::npos;
           });
}

} // namespace invite
