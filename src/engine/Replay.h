#pragma once
// Recordings of played games: the file format, its one reader, and a replay that plays a
// recording through the real match to check it and to reach any drop at once.
//
// A recording is the magic "TFRP", the format version (two bytes, little-endian) and records,
// each a type byte, its payload's length (an unsigned LEB128 number, at most kMaxRecordBytes)
// and the payload. The README lists every record byte by byte. A reader skips a record of a
// type it does not know, so newer programs may add records without breaking older readers.

#include "Match.h"

#include <QLoggingCategory>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Recording, reading and replaying games.
Q_DECLARE_LOGGING_CATEGORY(lcReplay)

namespace replay {

inline constexpr char kMagic[4] = {'T', 'F', 'R', 'P'};
inline constexpr uint16_t kFormatVersion = 1;
inline constexpr std::size_t kHeaderBytes = 6;
// No record is longer: the largest, a position of a 21x21 board with four players, is some
// 480 bytes; the rules with four names of 255 bytes some 1,100.
inline constexpr std::size_t kMaxRecordBytes = 4096;
// No recording is read beyond this size.
inline constexpr std::size_t kMaxFileBytes = 16u * 1024u * 1024u;
// A digest record follows every this many drops (and the end record holds one too).
inline constexpr int32_t kDigestEvery = 10;
// The file name ending of a recording.
inline constexpr const char* kFileSuffix = ".tfreplay";

enum TRecordType : uint8_t {
    rtRules = 0x01,    // the game's shape, players and the program that played it
    rtPosition = 0x02, // a whole position: the game's start, an undo, a host's state taken
    rtBlock = 0x03,    // the block now in hand (a new one drawn, or the host's next block)
    rtLeft = 0x10,     // the block's steps, each with its time
    rtRight = 0x11,
    rtRotateUp = 0x12,
    rtRotateDown = 0x13,
    rtDrop = 0x14,   // the block went in: its time and a check byte of the board after it
    rtChat = 0x20,   // a chat line
    rtPause = 0x21,  // the game paused
    rtResume = 0x22, // and went on
    rtDigest = 0x30, // the board's digest after a drop
    rtEnd = 0x3F,    // how the game ended, its last digest and the scores
    rtLost = 0x40,   // the connection to the other computers was lost as it ended
};

// How a recorded game ended (the end record's reason byte).
enum TEndReason : uint8_t {
    erUnfinished = 0, // no end record: the program stopped while the game went on
    erBoardFull = 1,
    erStopped = 2,
    erDropsUsed = 3,
    erHostEnded = 4,
    erConnectionLost = 5, // stopped, and the connection was lost (an end and a lost record)
};
const char* EndReasonText(uint8_t reason);

// How this computer took part.
enum TRecordedMode : uint8_t { rmLocal = 0, rmHost = 1, rmGuest = 2, rmWatcher = 3 };

struct TPlayerInfo {
    std::string Name;
    bool Computer = false;
    uint8_t Strength = 0;
};

struct TRules {
    std::string ProgramVersion;
    uint8_t Mode = rmLocal;
    int32_t LocalSeat = -1; // -1 for a watcher
    int32_t Size = 0;
    int32_t Colors = 0;
    int32_t DropLimit = 0;
    int32_t TurnLimit = 0;
    int64_t StartedMs = 0; // milliseconds since 1970 (UTC) when the recording began
    std::vector<TPlayerInfo> Players;
};

struct TPosition {
    int32_t DropsMade = 0;
    int32_t DropCount = 0;
    int32_t Current = 0;
    int32_t Column = 0;
    std::array<uint8_t, 3> Block{};
    std::vector<int32_t> Scores;
    std::vector<int32_t> Times;
    std::vector<uint8_t> Cells; // column by column, colour | 0x80 while marked
};

// A chat line of the recording.
struct TChatLine {
    int32_t Seat = -1; // -1: a watcher's
    std::string Name;
    std::string Text;
};

// One record after the rules, as the replay takes it (kept small: a long game has many).
struct TEvent {
    uint8_t Type = 0;
    uint8_t Check = 0;  // a drop: the low byte of the board's digest after it
    uint8_t Reason = 0; // the end's
    std::array<uint8_t, 3> Block{};
    int32_t DropsBefore = 0; // drops recorded before this record
    int32_t Drop = 0;        // a digest's or the end's drop
    int32_t Digest = 0;
    int32_t Index = -1;     // a position's in Positions, a chat line's in ChatLines
    int64_t TimeMs = 0;     // since the recording began
    std::size_t Offset = 0; // of the record's type byte in the file
};

struct TRecording {
    uint16_t FormatVersion = 0;
    TRules Rules;
    std::vector<TPosition> Positions;
    std::vector<TChatLine> Chat;
    std::vector<TEvent> Events;
    std::vector<int32_t> EndScores; // from the end record
    int32_t Drops = 0;           // drop records
    bool Finished = false;       // an end record was read
    uint8_t EndReason = erUnfinished;
    int64_t LengthMs = 0;        // the time of the last record
    // Played to its end (a full board, the last allowed drop) rather than stopped, ended by
    // its host, cut off by a lost connection or left without an end record.
    bool Unfinished() const { return EndReason != erBoardFull && EndReason != erDropsUsed; }
};

// Reads a whole recording; std::nullopt and a message naming the record and byte where the
// bytes are not one (too short, too long, a bad header, a record cut short or out of range).
std::optional<TRecording> Parse(std::string_view bytes, std::string* error);
// Reads the file at path (refusing one beyond kMaxFileBytes).
std::optional<TRecording> ParseFile(const std::string& path, std::string* error);

// ---- Writing ----

// The bytes of records, for the recorder and for tests that make recordings by hand.
class TRecordWriter {
  public:
    // The magic and the format version.
    static std::string FileHeader();
    static void AppendVarint(std::string& out, uint64_t value);
    // A record of that type around payload.
    static void AppendRecord(std::string& out, uint8_t type, std::string_view payload);

    static std::string RulesPayload(const TRules& rules);
    static std::string PositionPayload(int64_t deltaMs, const TPosition& position);
    static std::string PositionOf(const TMatch& match, int64_t deltaMs);
};

// ---- Replaying ----

struct TVerdict {
    bool Ok = true;
    int32_t FirstBadDrop = 0; // 0 when nothing differed
    std::string Message;
};

// Plays a recording through a TMatch. Open plays it once from start to end, checking every
// drop's check byte and every digest against the match's own, and keeps a snapshot every
// kSnapshotEvery drops; SeekDrop then reaches any drop from the nearest snapshot before it.
// The position "at drop d" is the game after the d-th drop and every record after it up to
// the next step of the block (the new block in hand); at drop 0, before the first step.
class TReplay {
  public:
    static constexpr int32_t kSnapshotEvery = 32;

    TReplay();
    ~TReplay();
    TReplay(const TReplay&) = delete;
    TReplay& operator=(const TReplay&) = delete;

    // Takes the recording and plays it through; the verdict says whether every check held.
    // False only when the rules cannot be played at all (the match refuses the shape).
    bool Open(TRecording recording, std::string* error);
    const TRecording& Recording() const { return FRecording; }
    const TVerdict& Verdict() const { return FVerdict; }

    // Playable drops: every drop of a recording whose checks held, else those before the first
    // that did not.
    int32_t DropTotal() const { return FPlayable; }
    int32_t CurrentDrop() const { return FDrop; }
    // Puts the game at drop (0..DropTotal()).
    bool SeekDrop(int32_t drop);
    bool StepForward() { return SeekDrop(FDrop + 1); }
    bool StepBack() { return SeekDrop(FDrop - 1); }
    // The match at the current drop, and the current drop's result (what a drop reports:
    // chain, points, the next player); an empty result at drop 0.
    const TMatch& Match() const { return *FMatch; }
    const TDropResult& LastDrop() const { return FMatch->LastDrop(); }
    // The records taken so far: the index of the first record not yet played.
    std::size_t NextEvent() const { return FNext; }
    // The time of the game at the current drop.
    int64_t TimeMs() const;

    // Plays a whole recording through once, without snapshots; the fastest check.
    static TVerdict Verify(const TRecording& recording);

  private:
    struct TKept {
        int32_t Drop = 0;
        std::size_t Next = 0;
        TMatch::TSnapshot Snapshot;
    };
    void Restart();
    // Plays records until the game stands at target (or the records end); the message of the
    // first check that failed, if any.
    bool AdvanceTo(int32_t target, TVerdict* verdict, bool keepSnapshots);
    // One record; false with a message when the match cannot do what was recorded.
    bool Apply(const TEvent& event, TVerdict* verdict);
    void PutPosition(const TPosition& position);

    TRecording FRecording;
    // The recording played: FRecording, or one a single check only reads.
    const TRecording* FRec = &FRecording;
    TVerdict FVerdict;
    std::unique_ptr<TMatch> FMatch;
    std::vector<TKept> FKept;
    std::size_t FNext = 0;
    int32_t FDrop = 0;
    int32_t FPlayable = 0;
};

} // namespace replay
