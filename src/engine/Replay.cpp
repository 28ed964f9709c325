/*
 * Turns a recorded game into bytes and back, and plays it again on a TMatch to check it or to show
 * it after a chosen drop. Parse walks the records once, reports the place of the first error, and
 * puts positions and chat lines into side lists that events point into by index. TRecordWriter
 * builds payloads in the field order that the readers above expect, so the two sides must change
 * together. TReplay feeds the events to its match: Open plays them all once, keeping snapshots and
 * finding the last playable drop, and SeekDrop then moves within that range.
 */
#include "Replay.h"

#include "WireFormat.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>

Q_LOGGING_CATEGORY(lcReplay, "tintafall.replay", QtInfoMsg)

namespace replay {

namespace {

// Stands on disk for a seat of -1 in memory. Seats share the byte with it, so a reader has to test
// for 0xFF before comparing a seat with the player count.
constexpr uint8_t kNoSeat = 0xFF;
constexpr uint8_t kComputerFlag = 0x01;
// A cell is one byte: bits 0-3 the colour, bit 7 set while it dissolves. A dissolving cell of
// colour 5 is 0x85. Bits 4-6 have no meaning and ReadPosition refuses them.
constexpr uint8_t kMatchedBit = 0x80;
constexpr uint8_t kColorBits = 0x0F;
// A time step beyond this (some 49 days) is no game's.
constexpr uint64_t kMaxDeltaMs = uint64_t{1} << 32;

// Relies on the step types from rtLeft to rtDrop being one unbroken run of values: a type of
// another kind numbered between them would make AdvanceTo stop in front of it.
bool IsStep(uint8_t type) {
    return type >= rtLeft && type <= rtDrop;
}

std::string Hex(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// Reads an unsigned LEB128 number of at most maxBytes bytes.
bool ReadVarint(peer::TWireReader& reader, uint64_t& value, int maxBytes = 8) {
    // Seven bits come from each byte, lowest group first, and a clear top bit ends the number:
    // 0xAC 0x02 gives 44 + (2 << 7) = 300. Eight bytes carry 56 bits, so the shift stays below the
    // width of the value.
    value = 0;
    for (int i = 0; i < maxBytes; ++i) {
        const uint8_t byte = reader.Byte();
        if (!reader.Ok()) {
            return false;
        }
        value |= static_cast<uint64_t>(byte & 0x7Fu) << (7 * i);
        if ((byte & 0x80u) == 0) {
            return true;
        }
    }
    // The last byte allowed still announced another one, so the number is too long. The bytes read
    // so far are used up, and callers give up on the whole file.
    return false;
}

// Low half first, then high half, each little-endian, which makes eight little-endian bytes.
// Working on the unsigned bits keeps negative values intact, and ReadRules joins the halves again.
void AppendInt64(std::string& out, int64_t value) {
    const auto bits = static_cast<uint64_t>(value);
    peer::AppendInt32(out, static_cast<int32_t>(bits & 0xFFFFFFFFu));
    peer::AppendInt32(out, static_cast<int32_t>(bits >> 32));
}

// Takes a payload apart; every failure says what was wrong.
class TPayload {
  public:
    explicit TPayload(std::string_view bytes) : FReader(bytes) {}

    // The limit is checked on the full 64-bit value, before a caller narrows it, so a huge number
    // cannot wrap round into the permitted range.
    bool Varint(uint64_t& value, uint64_t limit, const char* what) {
        if (!ReadVarint(FReader, value)) {
            return Fail(std::string(what) + " is cut short or too long");
        }
        if (value > limit) {
            return Fail(std::string(what) + " is out of range");
        }
        return true;
    }
    // The number on disk is unsigned, so high must not be negative: it becomes the 64-bit limit. A
    // value that passes is at most high and therefore fits int32_t; only then is it compared with
    // low.
    bool Int(int32_t& value, int32_t low, int32_t high, const char* what) {
        const uint64_t limit = static_cast<uint64_t>(high);
        uint64_t read = 0;
        if (!Varint(read, limit, what)) {
            return false;
        }
        value = static_cast<int32_t>(read);
        if (value < low) {
            return Fail(std::string(what) + " is out of range");
        }
        return true;
    }
    // A missing byte and a byte out of range give different messages, so the reader's state is
    // asked before the value is judged.
    bool Byte(uint8_t& value, uint8_t low, uint8_t high, const char* what) {
        value = FReader.Byte();
        if (!FReader.Ok()) {
            return Fail(std::string(what) + " is missing");
        }
        if (value < low || value > high) {
            return Fail(std::string(what) + " is out of range");
        }
        return true;
    }
    bool Int32(int32_t& value, const char* what) {
        value = FReader.Int32();
        return FReader.Ok() || Fail(std::string(what) + " is missing");
    }
    bool Text(std::string& text, const char* what) {
        text = FReader.ShortText();
        return FReader.Ok() || Fail(std::string(what) + " is cut short");
    }
    // Bytes left over are an error, so a known record type cannot gain a field at its end without
    // older readers refusing it. Types that Parse does not know never come here and may hold
    // anything.
    bool Done() {
        return FReader.AtEnd() || Fail("it holds " + std::to_string(FReader.Left()) +
                                       " bytes more than its fields");
    }
    // Returns false in every case, so that a check can end in "|| Fail(...)". Only the first
    // message is kept, as it names the field where reading went wrong.
    bool Fail(std::string message) {
        if (FError.empty()) {
            FError = std::move(message);
        }
        return false;
    }
    const std::string& Error() const { return FError; }
    peer::TWireReader& Reader() { return FReader; }

  private:
    peer::TWireReader FReader;
    std::string FError;
};

// Field order is that of RulesPayload. The || chain stops at the first bad field. The limits set
// here (players at least 1, size, colours) are what ReadBlock and ReadPosition build their own
// ranges from.
bool ReadRules(TPayload& payload, TRules& rules) {
    uint8_t mode = 0;
    uint8_t seat = 0;
    uint8_t size = 0;
    uint8_t colors = 0;
    uint8_t players = 0;
    int32_t low = 0;
    int32_t high = 0;
    if (!payload.Text(rules.ProgramVersion, "the program's version") ||
        !payload.Byte(mode, rmLocal, rmWatcher, "the mode") ||
        !payload.Byte(seat, 0, kNoSeat, "the local seat") ||
        !payload.Byte(size, TMatch::kMinGridSize, TMatch::kMaxGridSize, "the board size") ||
        !payload.Byte(colors, 1, TGameRules::kMaxColors, "the colour count") ||
        !payload.Byte(players, 1, TMatch::kMaxPlayers, "the player count") ||
        !payload.Int(rules.DropLimit, 0, 1 << 30, "the drop limit") ||
        !payload.Int(rules.TurnLimit, 0, 1 << 30, "the turn limit") ||
        !payload.Int32(low, "the start time") || !payload.Int32(high, "the start time")) {
        return false;
    }
    // The byte check above had to let all values up to 0xFF through for kNoSeat, and the player
    // count was not read yet. With 3 players, seats 0 to 2 and 0xFF pass, and 3 to 254 are refused
    // here.
    if (seat != kNoSeat && seat >= players) {
        return payload.Fail("the local seat is out of range");
    }
    rules.Mode = mode;
    rules.LocalSeat = seat == kNoSeat ? -1 : seat;
    rules.Size = size;
    rules.Colors = colors;
    // Both halves go through uint32_t first. A low half with its top bit set is a negative
    // int32_t, and widening it directly would fill the upper 32 bits with ones and spoil the high
    // half.
    rules.StartedMs = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                           static_cast<uint32_t>(low));
    // The list has no count of its own: the player count read above decides how many entries
    // follow.
    rules.Players.resize(players);
    for (TPlayerInfo& player : rules.Players) {
        uint8_t flags = 0;
        if (!payload.Text(player.Name, "a player's name") ||
            !payload.Byte(flags, 0, kComputerFlag, "a player's flags") ||
            !payload.Byte(player.Strength, 0, 2, "a player's strength")) {
            return false;
        }
        player.Computer = (flags & kComputerFlag) != 0;
    }
    return payload.Done();
}

// Colours run from 1 to the game's own count, so 0, the empty cell, is refused: a block has three
// coloured cells.
bool ReadBlock(TPayload& payload, std::array<uint8_t, 3>& block, int32_t colors) {
    for (uint8_t& color : block) {
        if (!payload.Byte(color, 1, static_cast<uint8_t>(colors), "a block colour")) {
            return false;
        }
    }
    return true;
}

// Needs the rules already read, since the record holds no player count or board side and its
// layout follows from them. The time step goes out through delta, because only Parse knows the
// running time.
bool ReadPosition(TPayload& payload, const TRules& rules, TPosition& position, uint64_t& delta) {
    const auto players = static_cast<int32_t>(rules.Players.size());
    uint8_t current = 0;
    uint8_t column = 0;
    if (!payload.Varint(delta, kMaxDeltaMs, "the time") ||
        !payload.Int(position.DropsMade, 0, 1 << 30, "the drops made") ||
        !payload.Int(position.DropCount, 0, 1 << 30, "the drop count") ||
        !payload.Byte(current, 0, static_cast<uint8_t>(players - 1), "the player on turn") ||
        !payload.Byte(column, 0, static_cast<uint8_t>(rules.Size - 1), "the column") ||
        !ReadBlock(payload, position.Block, rules.Colors)) {
        return false;
    }
    position.Current = current;
    position.Column = column;
    position.Scores.resize(static_cast<std::size_t>(players));
    position.Times.resize(static_cast<std::size_t>(players));
    for (int32_t i = 0; i < players; ++i) {
        if (!payload.Int32(position.Scores[static_cast<std::size_t>(i)], "a score") ||
            !payload.Int(position.Times[static_cast<std::size_t>(i)], 0, 1 << 30, "a clock")) {
            return false;
        }
    }
    // Cells come column by column, in the order PositionOf walks the grid. PutPosition indexes
    // them without a check and depends on there being exactly side * side of them; a 6x6 board has
    // 36.
    const auto cells = static_cast<std::size_t>(rules.Size * rules.Size);
    position.Cells.resize(cells);
    for (uint8_t& cell : position.Cells) {
        if (!payload.Byte(cell, 0, 0xFF, "a cell")) {
            return false;
        }
        // In a game of 4 colours, 0x83 (colour 3, dissolving) passes. 0x13 has an undefined bit,
        // 0x05 is a colour the game lacks, and 0x80 would be an empty cell that dissolves: all
        // three are refused.
        const uint8_t color = cell & kColorBits;
        if ((cell & ~(kColorBits | kMatchedBit)) != 0 || color > rules.Colors ||
            (color == 0 && cell != 0)) {
            return payload.Fail("a cell holds no colour of the game");
        }
    }
    return payload.Done();
}

} // namespace

const char* EndReasonText(uint8_t reason) {
    switch (reason) {
    case erBoardFull:
        return "board full";
    case erStopped:
        return "stopped";
    case erDropsUsed:
        return "last drop made";
    case erHostEnded:
        return "ended by the host";
    case erConnectionLost:
        return "connection lost";
    default:
        return "unfinished";
    }
}

// ---- Reading ----

std::optional<TRecording> Parse(std::string_view bytes, std::string* error) {
    // Every refusal leaves through here with no recording at all, even when many records were read
    // well. A null error pointer only drops the text.
    const auto fail = [error](std::string message) -> std::optional<TRecording> {
        if (error) {
            *error = std::move(message);
        }
        return std::nullopt;
    };
    // The size limit comes before anything is read. It also bounds the number of records, on which
    // the sum of the time steps below relies.
    if (bytes.size() > kMaxFileBytes) {
        return fail("the file holds " + std::to_string(bytes.size()) + " bytes, more than " +
                    std::to_string(kMaxFileBytes) + " a recording may");
    }
    if (bytes.size() < kHeaderBytes) {
        return fail("the file holds " + std::to_string(bytes.size()) +
                    " bytes, fewer than a recording's header");
    }
    if (bytes.substr(0, 4) != std::string_view(kMagic, 4)) {
        return fail("byte 0: the file does not start with TFRP, it is no recording");
    }
    TRecording recording;
    // Low byte first, as FileHeader writes it. The casts to uint8_t matter where char is signed: a
    // byte from 0x80 up would otherwise turn negative and set the bits of the other half.
    recording.FormatVersion = static_cast<uint16_t>(static_cast<uint8_t>(bytes[4]) |
                                                    (static_cast<uint8_t>(bytes[5]) << 8));
    if (recording.FormatVersion != kFormatVersion) {
        return fail("byte 4: format version " + std::to_string(recording.FormatVersion) +
                    ", this program reads version " + std::to_string(kFormatVersion));
    }
    peer::TWireReader file(bytes.substr(kHeaderBytes));
    // Most records are a few bytes: a step, a drop, a block.
    recording.Events.reserve(std::min<std::size_t>(bytes.size() / 4, 1u << 16));
    int64_t time = 0;
    int32_t number = 0;
    bool haveRules = false;
    bool havePosition = false;
    bool lost = false;
    while (!file.AtEnd()) {
        ++number;
        // Counted from the start of the file, for messages and for TEvent::Offset. In a file of
        // 100 bytes with 60 left to read, the record starts at byte 40. It has to be taken before
        // the type byte is read.
        const std::size_t offset = kHeaderBytes + (bytes.size() - kHeaderBytes - file.Left());
        const uint8_t type = file.Byte();
        // Said only when something is wrong: building it for every record would cost more
        // than reading the record.
        const auto where = [&]() {
            return "record " + std::to_string(number) + " (type " + Hex(type) + ") at byte " +
                   std::to_string(offset) + ": ";
        };
        uint64_t length = 0;
        // Three bytes of length reach 2097151 at most. The tighter kMaxRecordBytes is checked
        // next, and the bytes left after that, so the slice below always lies within the file.
        if (!ReadVarint(file, length, 3)) {
            return fail(where() + "its length is cut short or too long");
        }
        if (length > kMaxRecordBytes) {
            return fail(where() + "its length " + std::to_string(length) + " is beyond the " +
                        std::to_string(kMaxRecordBytes) + " bytes a record may hold");
        }
        if (file.Left() < length) {
            return fail(where() + "it needs " + std::to_string(length) + " bytes, the file has " +
                        std::to_string(file.Left()) + " left (the file is cut short)");
        }
        // The body is a view into the file's bytes, not a copy. The outer reader is moved past it
        // before a field is read, so the next record starts at the right place whatever becomes of
        // this one.
        const std::string_view body =
            bytes.substr(bytes.size() - file.Left(), static_cast<std::size_t>(length));
        file.Sub(static_cast<std::size_t>(length));
        TPayload payload(body);
        const auto bad = [&]() { return fail(where() + payload.Error()); };
        // Rules come first because the later records cannot be read without them: they set the
        // colour range, the player count and the board side. They carry no time step and become no
        // event.
        if (!haveRules) {
            if (type != rtRules) {
                return fail(where() + "the first record must be the game's rules");
            }
            if (!ReadRules(payload, recording.Rules)) {
                return bad();
            }
            haveRules = true;
            continue;
        }
        const TRules& rules = recording.Rules;
        if (type == rtRules) {
            return fail(where() + "a second rules record");
        }
        // After the end record only a lost connection may follow, or a type from 0x80 up. An
        // unknown type below 0x80 is skipped during the game but refused here.
        if (recording.Finished && type != rtLost && type < 0x80) {
            return fail(where() + "a record after the game's end");
        }
        TEvent event;
        event.Type = type;
        event.Offset = offset;
        // Taken before a drop raises the count, so the event of the first drop has 0 here.
        event.DropsBefore = recording.Drops;
        uint64_t delta = 0;
        switch (type) {
        case rtPosition: {
            TPosition position;
            if (!ReadPosition(payload, rules, position, delta)) {
                return bad();
            }
            // The position itself goes into the side list and the event keeps its index there;
            // Apply looks it up again. A recording may hold several positions.
            event.Index = static_cast<int32_t>(recording.Positions.size());
            recording.Positions.push_back(std::move(position));
            havePosition = true;
            break;
        }
        case rtBlock:
            if (!ReadBlock(payload, event.Block, rules.Colors) || !payload.Done()) {
                return bad();
            }
            break;
        case rtLeft:
        case rtRight:
        case rtRotateUp:
        case rtRotateDown:
        case rtDrop:
            // Without a position the step would act on the board Restart sets up, not on the
            // recorded one. Blocks are not held to this and may come earlier.
            if (!havePosition) {
                return fail(where() + "a step of the block before the game's position");
            }
            if (!payload.Varint(delta, kMaxDeltaMs, "the time")) {
                return bad();
            }
            // Only a drop carries a check byte: the low 8 bits of the board's digest after it. The
            // count goes up here, so that a digest or end record that follows is compared with a
            // total that includes this drop.
            if (type == rtDrop) {
                if (!payload.Byte(event.Check, 0, 0xFF, "the check byte")) {
                    return bad();
                }
                ++recording.Drops;
            }
            if (!payload.Done()) {
                return bad();
            }
            break;
        case rtChat: {
            uint8_t seat = 0;
            TChatLine line;
            if (!payload.Varint(delta, kMaxDeltaMs, "the time") ||
                !payload.Byte(seat, 0, kNoSeat, "the seat") ||
                !payload.Text(line.Name, "the name") || !payload.Text(line.Text, "the line") ||
                !payload.Done()) {
                return bad();
            }
            // Tested against the game's players, with 0xFF set apart for a speaker without a seat,
            // who becomes -1 in the chat line.
            if (seat != kNoSeat && seat >= rules.Players.size()) {
                return fail(where() + "the seat is out of range");
            }
            line.Seat = seat == kNoSeat ? -1 : seat;
            event.Index = static_cast<int32_t>(recording.Chat.size());
            recording.Chat.push_back(std::move(line));
            break;
        }
        case rtPause:
        case rtResume:
        case rtLost:
            if (!payload.Varint(delta, kMaxDeltaMs, "the time") || !payload.Done()) {
                return bad();
            }
            // The end record must come first, as it holds the digest and the scores. This one only
            // changes the reason, and that waits until the loop is done.
            if (type == rtLost) {
                if (!recording.Finished) {
                    return fail(where() + "a lost connection before the game's end");
                }
                lost = true;
            }
            break;
        // The two types share the drop number and the digest; the end record puts a time step and
        // a reason before them and the scores after. A digest has no time step, so it takes the
        // time of the event before it.
        case rtDigest:
        case rtEnd: {
            if (type == rtEnd &&
                (!payload.Varint(delta, kMaxDeltaMs, "the time") ||
                 !payload.Byte(event.Reason, erBoardFull, erHostEnded, "the reason"))) {
                return bad();
            }
            if (!payload.Int(event.Drop, 0, 1 << 30, "the drop") ||
                !payload.Int32(event.Digest, "the digest")) {
                return bad();
            }
            // The number has to equal the drops counted so far. A digest that names drop 12 when
            // 11 drops were read shows that a record is missing or out of place, and comparing
            // boards would then mean nothing.
            if (event.Drop != recording.Drops) {
                return fail(where() + "it names drop " + std::to_string(event.Drop) + " after " +
                            std::to_string(recording.Drops) + " drops");
            }
            if (type == rtEnd) {
                // One score per player of the rules; the record gives no count. Apply compares
                // them with the replayed match by the same index.
                recording.EndScores.resize(rules.Players.size());
                for (int32_t& score : recording.EndScores) {
                    if (!payload.Int32(score, "a score")) {
                        return bad();
                    }
                }
                recording.Finished = true;
                recording.EndReason = event.Reason;
            }
            if (!payload.Done()) {
                return bad();
            }
            break;
        }
        // Leaves the loop body before the clock and the event list are touched, so a time step
        // inside such a record would not count towards the times after it.
        default:
            // A record of a later program: its length says how far to skip.
            continue;
        }
        // Each step is at most 2^32 and a file holds fewer than 2^25 records: no overflow.
        time += static_cast<int64_t>(delta);
        // Counted from the start of the recording and including the event's own step: steps of 500
        // and 250 ms give 500 and 750.
        event.TimeMs = time;
        recording.Events.push_back(std::move(event));
    }
    if (!haveRules) {
        return fail("byte 6: the file holds no records");
    }
    // The lost connection overrides the reason of the end record for the recording as a whole; the
    // end event keeps its own.
    if (lost) {
        recording.EndReason = erConnectionLost;
    }
    recording.LengthMs = time;
    return recording;
}

std::optional<TRecording> ParseFile(const std::string& path, std::string* error) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) {
            *error = "cannot be opened: " + file.errorString().toStdString();
        }
        return std::nullopt;
    }
    // Checked before readAll so that an oversized file is never loaded into memory. Parse checks
    // again for callers that bring their own bytes.
    if (static_cast<uint64_t>(file.size()) > kMaxFileBytes) {
        if (error) {
            *error = "the file holds " + std::to_string(file.size()) + " bytes, more than " +
                     std::to_string(kMaxFileBytes) + " a recording may";
        }
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // The view points into bytes, which lives until Parse returns. The texts in the recording are
    // strings of their own, so nothing in the result refers to this buffer. A failed read yields
    // an empty array, which Parse reports as shorter than a header.
    return Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                 error);
}

// ---- Writing ----

std::string TRecordWriter::FileHeader() {
    std::string out(kMagic, 4);
    out.push_back(static_cast<char>(kFormatVersion & 0xFFu));
    out.push_back(static_cast<char>(kFormatVersion >> 8));
    return out;
}

// The counterpart of ReadVarint: 300 is written as 0xAC 0x02, and 0 as a single zero byte. Values
// from 2^56 up would need nine bytes or more, which ReadVarint does not accept.
void TRecordWriter::AppendVarint(std::string& out, uint64_t value) {
    while (value >= 0x80u) {
        out.push_back(static_cast<char>((value & 0x7Fu) | 0x80u));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// The length goes in unchecked, so the caller has to keep the payload within kMaxRecordBytes for
// Parse to take the file. The length is also what lets a reader step over a type it does not know.
void TRecordWriter::AppendRecord(std::string& out, uint8_t type, std::string_view payload) {
    out.push_back(static_cast<char>(type));
    AppendVarint(out, payload.size());
    out.append(payload);
}

std::string TRecordWriter::RulesPayload(const TRules& rules) {
    peer::TWireWriter writer;
    writer.ShortText(rules.ProgramVersion);
    writer.Byte(rules.Mode);
    // Any negative seat is stored as 0xFF, and ReadRules turns that back into -1.
    writer.Byte(rules.LocalSeat < 0 ? kNoSeat : static_cast<uint8_t>(rules.LocalSeat));
    writer.Byte(static_cast<uint8_t>(rules.Size));
    writer.Byte(static_cast<uint8_t>(rules.Colors));
    writer.Byte(static_cast<uint8_t>(rules.Players.size()));
    std::string out = writer.Take();
    // A negative limit becomes 0. Cast as it is, it would turn into a 64-bit number of ten bytes,
    // which the reader refuses.
    AppendVarint(out, static_cast<uint64_t>(std::max(0, rules.DropLimit)));
    AppendVarint(out, static_cast<uint64_t>(std::max(0, rules.TurnLimit)));
    AppendInt64(out, rules.StartedMs);
    for (const TPlayerInfo& player : rules.Players) {
        peer::TWireWriter fields;
        fields.ShortText(player.Name);
        fields.Byte(player.Computer ? kComputerFlag : 0);
        fields.Byte(player.Strength);
        out += fields.Written();
    }
    return out;
}

std::string TRecordWriter::PositionPayload(int64_t deltaMs, const TPosition& position) {
    std::string out;
    AppendVarint(out, static_cast<uint64_t>(std::max<int64_t>(0, deltaMs)));
    AppendVarint(out, static_cast<uint64_t>(std::max(0, position.DropsMade)));
    AppendVarint(out, static_cast<uint64_t>(std::max(0, position.DropCount)));
    out.push_back(static_cast<char>(position.Current));
    out.push_back(static_cast<char>(position.Column));
    for (const uint8_t color : position.Block) {
        out.push_back(static_cast<char>(color));
    }
    // Scores keep all four bytes, so a negative one survives; clocks are varints and are raised to
    // 0 at least. Times must be as long as Scores, and both as long as the player list of the
    // rules, because no count is written.
    for (std::size_t i = 0; i < position.Scores.size(); ++i) {
        peer::AppendInt32(out, position.Scores[i]);
        AppendVarint(out, static_cast<uint64_t>(std::max(0, position.Times[i])));
    }
    out.append(reinterpret_cast<const char*>(position.Cells.data()), position.Cells.size());
    return out;
}

std::string TRecordWriter::PositionOf(const TMatch& match, int64_t deltaMs) {
    TPosition position;
    position.DropsMade = match.DropsMade();
    position.DropCount = match.DropCount();
    position.Current = match.FCurrentPlayer;
    position.Column = match.FColumn;
    std::copy(std::begin(match.FBlock), std::end(match.FBlock), position.Block.begin());
    for (int32_t i = 0; i < match.FPlayerCount; ++i) {
        // A seat without a player record still writes zeros. Leaving it out would shift all later
        // fields for the reader, which counts on one pair per player.
        const TPlayerRec* player = match.Player(i);
        position.Scores.push_back(player ? player->Score : 0);
        position.Times.push_back(player ? player->Time : 0);
    }
    // Column by column, the order in which PutPosition fills the grid again. A colour 5 cell that
    // dissolves becomes 0x05 | 0x80 = 0x85.
    for (const auto& column : match.FGrid) {
        for (const TBlockCell& cell : column) {
            position.Cells.push_back(
                static_cast<uint8_t>((cell.Color & kColorBits) | (cell.Matched ? kMatchedBit : 0)));
        }
    }
    return PositionPayload(deltaMs, position);
}

// ---- Replaying ----

TReplay::TReplay() : FMatch(std::make_unique<TMatch>()) {
    // Set once for the life of the match: Restart repeats none of these three settings, so they
    // have to hold through its Setup and Start.
    FMatch->SetOwnClock(false);
    FMatch->SetDropDigests(false);
    FMatch->SetRandomSeed(0); // every block comes from the recording
}

TReplay::~TReplay() = default;

// Brings the match to the state before the first event. FRec must be set and its shape checked by
// ValidShape beforehand. The board is not yet the recorded one: that comes with the position
// event, which is applied again because FNext goes back to 0.
void TReplay::Restart() {
    const TRules& rules = FRec->Rules;
    std::vector<std::string> names;
    for (const TPlayerInfo& player : rules.Players) {
        names.push_back(player.Name);
    }
    FMatch->SetDropLimit(rules.DropLimit);
    FMatch->Setup(static_cast<int32_t>(rules.Players.size()), rules.Colors, rules.Size, names);
    for (std::size_t i = 0; i < rules.Players.size(); ++i) {
        if (TPlayerRec* player = FMatch->Player(static_cast<int32_t>(i))) {
            player->Computer = rules.Players[i].Computer;
            player->Strength = rules.Players[i].Strength;
        }
    }
    FMatch->Start();
    FNext = 0;
    FDrop = 0;
}

void TReplay::PutPosition(const TPosition& position) {
    TMatch& match = *FMatch;
    // A match that has stopped, for instance after its last drop, is set running before the
    // snapshot is taken and put back. SeekDrop does the same before it restores a kept one.
    if (match.IsStopped()) {
        match.RestoreState(TMatchState::Running);
    }
    // The match's own snapshot is the base and only the recorded fields are overwritten, so
    // whatever a recording does not hold keeps its present value.
    TMatch::TSnapshot snapshot = match.Snapshot();
    TGameRules& rules = snapshot.Position;
    // One running index covers the whole grid, so the match must have the side given in the rules;
    // Restart sees to that.
    std::size_t next = 0;
    for (auto& column : rules.FGrid) {
        for (TBlockCell& cell : column) {
            const uint8_t value = position.Cells[next++];
            cell.Color = value & kColorBits;
            cell.Matched = (value & kMatchedBit) != 0;
            cell.Visited = false;
        }
    }
    rules.FCurrentPlayer = position.Current;
    rules.FColumn = position.Column;
    std::copy(position.Block.begin(), position.Block.end(), rules.FBlock);
    for (int32_t i = 0; i < rules.FPlayerCount; ++i) {
        if (TPlayerRec* player = rules.Player(i)) {
            player->Score = position.Scores[static_cast<std::size_t>(i)];
            player->Time = position.Times[static_cast<std::size_t>(i)];
        }
    }
    snapshot.Drops = position.DropCount;
    snapshot.DropsMade = position.DropsMade;
    snapshot.TurnRanOut = false;
    const TPlayerRec* current = rules.Player(position.Current);
    // The start of the turn is set to the clock the player on turn has just been given, not to the
    // one from before the position.
    snapshot.TurnStartTime = current ? current->Time : 0;
    match.RestoreSnapshot(snapshot);
}

bool TReplay::Apply(const TEvent& event, TVerdict* verdict) {
    TMatch& match = *FMatch;
    // With a verdict only the first failure is written down; without one the false result is all a
    // caller gets. The drop number matters to Open, which takes the drop before it as the last
    // playable one.
    const auto fail = [&](const std::string& what, int32_t drop) {
        if (verdict && verdict->Ok) {
            verdict->Ok = false;
            verdict->FirstBadDrop = drop;
            verdict->Message = "drop " + std::to_string(drop) + ": " + what + " (record at byte " +
                               std::to_string(event.Offset) + ")";
        }
        return false;
    };
    switch (event.Type) {
    case rtPosition:
        PutPosition(FRec->Positions[static_cast<std::size_t>(event.Index)]);
        return true;
    case rtBlock:
        std::copy(event.Block.begin(), event.Block.end(), match.FBlock);
        return true;
    case rtLeft:
        // A refused step belongs to the drop still to come, hence FDrop + 1: after 4 drops it is
        // reported as drop 5, and the 4 stay playable.
        return match.MoveLeft() || fail("the step left was refused", FDrop + 1);
    case rtRight:
        return match.MoveRight() || fail("the step right was refused", FDrop + 1);
    case rtRotateUp:
        return match.RotateUp() || fail("the turn up was refused", FDrop + 1);
    case rtRotateDown:
        return match.RotateDown() || fail("the turn down was refused", FDrop + 1);
    case rtDrop: {
        if (match.Drop().Outcome == TGameRules::doRefused) {
            return fail("the drop was refused", FDrop + 1);
        }
        // Counted before the check, so a board that differs is blamed on the drop just made. The
        // check byte sees only 8 of the 32 bits, and a wrong board can match it by chance; digest
        // and end records compare all of them.
        ++FDrop;
        // The digest is computed only when there is a verdict to fill, which spares seeking the
        // cost of it on every drop.
        if (verdict && static_cast<uint8_t>(match.BoardDigest() & 0xFF) != event.Check) {
            return fail("the board differs from the recording", FDrop);
        }
        return true;
    }
    case rtDigest:
    case rtEnd:
        if (verdict && match.BoardDigest() != event.Digest) {
            return fail("the board's digest differs from the recording", FDrop);
        }
        if (verdict && event.Type == rtEnd) {
            const std::vector<int32_t>& scores = FRec->EndScores;
            for (std::size_t i = 0; i < scores.size(); ++i) {
                const TPlayerRec* player = match.Player(static_cast<int32_t>(i));
                if (!player || player->Score != scores[i]) {
                    return fail("the final scores differ from the recording", FDrop);
                }
            }
        }
        return true;
    // Chat, pauses and lost connections change nothing on the board. They still count as taken, so
    // that TimeMs moves on with them.
    default:
        return true;
    }
}

// Plays until target drops are made, then also takes the blocks, digests and other records up to
// the next step. With position, left, drop, block, right, drop, a target of 1 stops in front of
// "right" with FNext at 4. A target above the number of drops plays every event.
bool TReplay::AdvanceTo(int32_t target, TVerdict* verdict, bool keepSnapshots) {
    const std::vector<TEvent>& events = FRec->Events;
    while (FNext < events.size()) {
        const TEvent& event = events[FNext];
        if (IsStep(event.Type) && FDrop >= target) {
            break;
        }
        // On failure FNext stays at the event that failed, while FDrop may already count it if the
        // drop was made and only its check differed.
        if (!Apply(event, verdict)) {
            return false;
        }
        ++FNext;
        if (keepSnapshots && event.Type == rtDrop && FDrop % kSnapshotEvery == 0 &&
            !FMatch->IsStopped()) {
            // Kept once the records that belong to this drop are taken too.
            const int32_t drop = FDrop;
            // The inner call passes false, so it goes no deeper than one level. Its target is
            // already reached, so it takes no step, only the records up to the next one; FNext in
            // the snapshot then points at a step or at the end.
            if (!AdvanceTo(drop, verdict, false)) {
                return false;
            }
            if (!FMatch->IsStopped()) {
                // Entries are added in rising order of their drops, which the binary search in
                // SeekDrop needs.
                FKept.push_back({drop, FNext, FMatch->Snapshot()});
            }
        }
    }
    return true;
}

bool TReplay::Open(TRecording recording, std::string* error) {
    // FRec points at the member, so the recording has to be moved in before anything reads through
    // the pointer. Snapshots of the recording opened before are dropped, as their indexes belong
    // to its events.
    FRecording = std::move(recording);
    FRec = &FRecording;
    FKept.clear();
    FVerdict = TVerdict();
    const TRules& rules = FRecording.Rules;
    if (!TMatch::ValidShape(static_cast<int32_t>(rules.Players.size()), rules.Colors,
                            rules.Size)) {
        if (error) {
            *error = "the recorded game's shape cannot be played";
        }
        return false;
    }
    // Drop 0 is reached by starting again; a snapshot is kept every kSnapshotEvery drops.
    Restart();
    // One more than the recorded drops is a target never reached, so steps after the last drop and
    // the end record are played and checked too.
    AdvanceTo(FRecording.Drops + 1, &FVerdict, true);
    // A first bad drop of 38 leaves 37 playable. The floor of 0 is for a digest that already
    // differs before any drop. Open still returns true in these cases: the part before the error
    // can be shown, and FVerdict tells the rest.
    FPlayable = FVerdict.Ok ? FRecording.Drops : std::max(0, FVerdict.FirstBadDrop - 1);
    SeekDrop(0);
    return true;
}

bool TReplay::SeekDrop(int32_t drop) {
    if (drop < 0 || drop > FPlayable) {
        return false;
    }
    // Forward a little from here, or from the nearest kept position before the drop.
    if (drop <= FDrop || drop - FDrop > kSnapshotEvery) {
        // Finds the first entry at or after the drop, so the one before it lies strictly earlier.
        // With entries at 20, 40 and 60, a seek to 40 starts from 20 and makes drop 40 itself
        // instead of restoring the board after it.
        auto kept = std::upper_bound(FKept.begin(), FKept.end(), drop,
                                     [](int32_t target, const TKept& entry) {
                                         return target <= entry.Drop;
                                     });
        if (drop == 0 || kept == FKept.begin()) {
            Restart();
        } else {
            --kept;
            if (FMatch->IsStopped()) {
                FMatch->RestoreState(TMatchState::Running);
            }
            // Snapshot, FNext and FDrop describe one moment and must be set together; otherwise
            // the next events would be applied to a board they do not belong to.
            FMatch->RestoreSnapshot(kept->Snapshot);
            FNext = kept->Next;
            FDrop = kept->Drop;
        }
    }
    // No verdict is passed, since Open has already compared the digests up to FPlayable. The count
    // afterwards tells whether the drop was reached.
    AdvanceTo(drop, nullptr, false);
    return FDrop == drop;
}

int64_t TReplay::TimeMs() const {
    // The time of the last event applied, which can be a chat line or a pause after the drop; 0
    // before the first event.
    return FNext == 0 ? 0 : FRec->Events[FNext - 1].TimeMs;
}

// The same pass as in Open, but without copying the recording or keeping snapshots, for callers
// that want the verdict alone.
TVerdict TReplay::Verify(const TRecording& recording) {
    TVerdict verdict;
    const TRules& rules = recording.Rules;
    if (!TMatch::ValidShape(static_cast<int32_t>(rules.Players.size()), rules.Colors,
                            rules.Size)) {
        verdict.Ok = false;
        verdict.Message = "the recorded game's shape cannot be played";
        return verdict;
    }
    TReplay replay;
    // Borrowed, not owned: the recording has to outlive this replay, which it does because the
    // replay ends with the function.
    replay.FRec = &recording; // only read, for this one pass
    replay.Restart();
    replay.AdvanceTo(recording.Drops + 1, &verdict, false);
    return verdict;
}

} // namespace replay
