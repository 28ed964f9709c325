#pragma once
// The rules of the game as one plain value: the board, the players' records, the block on turn
// and its column, whose turn it is, and how a drop lands, matches, scores and collapses. No
// timer, socket or widget: the engine plays on it, and the computer players copy it to try
// their moves. Copying a position copies everything in it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Cuts a name or chat line to at most maxBytes bytes without splitting a UTF-8 character.
std::string CutText(const std::string& text, std::size_t maxBytes = 255);

struct TBlockCell {
    uint8_t Color = 0;    // 0 empty, 1..8 a colour
    bool Matched = false; // part of a group of four or more; dissolves at the next collapse
    bool Visited = false; // scratch of one group count
};

struct TPlayerRec {
    std::string Name; // at most 255 bytes
    int32_t Time = 0; // seconds on turn while running
    int32_t Score = 0;
    bool Ready = false;
    // Played by this computer's program rather than a person (a host's or a local game's
    // computer seat); its strength is 0 easy, 1 normal, 2 hard.
    bool Computer = false;
    uint8_t Strength = 0;
};

// One player's record, owned by the position; a copy of the position gets copies of the
// records, so a position tried out never touches the game it came from.
class TPlayerSlot {
  public:
    TPlayerSlot() = default;
    TPlayerSlot(std::unique_ptr<TPlayerRec> record) : FRecord(std::move(record)) {}
    TPlayerSlot(const TPlayerSlot& other)
        : FRecord(other.FRecord ? std::make_unique<TPlayerRec>(*other.FRecord) : nullptr) {}
    TPlayerSlot& operator=(const TPlayerSlot& other) {
        if (this == &other) {
            return *this;
        }
        if (FRecord && other.FRecord) {
            *FRecord = *other.FRecord; // reuses the name's storage
        } else {
            FRecord = other.FRecord ? std::make_unique<TPlayerRec>(*other.FRecord) : nullptr;
        }
        return *this;
    }
    TPlayerSlot(TPlayerSlot&&) noexcept = default;
    TPlayerSlot& operator=(TPlayerSlot&&) noexcept = default;

    TPlayerRec* get() const { return FRecord.get(); }
    TPlayerRec* operator->() const { return FRecord.get(); }
    TPlayerRec& operator*() const { return *FRecord; }
    explicit operator bool() const { return FRecord != nullptr; }

  private:
    std::unique_ptr<TPlayerRec> FRecord;
};

class TGameRules {
  public:
    static constexpr int32_t kMatchSize = 4; // a group needs more than three cells
    static constexpr int32_t kPointsPerFirstCell = 50;
    static constexpr int32_t kPointsPerFurtherCell = 10;
    static constexpr int32_t kFullRateCells = 4;
    static constexpr int32_t kMaxColors = 8;

    // What a drop did.
    enum TDropOutcome : uint8_t {
        doRefused,   // no room in the column (or no board): nothing changed
        doMatched,   // groups are marked and scored; the collapse follows
        doPassed,    // no group: the turn went to the next player
        doBoardFull, // no group and every column full: the game is over, the turn stays
    };

    int32_t FColors = 0;
    int32_t FSize = 0;
    std::vector<std::vector<TBlockCell>> FGrid; // [column][row], row 0 at the top
    std::vector<TPlayerSlot> FPlayers;
    int32_t FPlayerCount = 0;
    int32_t FCurrentPlayer = 0;
    int32_t FColumn = 0;
    uint8_t FBlock[3] = {0, 0, 0}; // [0] bottom, [1] middle, [2] top

    TGameRules() = default;
    TGameRules(const TGameRules&) = default;
    TGameRules& operator=(const TGameRules&) = default;
    virtual ~TGameRules() = default;

    // Points for k matched cells of one colour in one pass.
    static int32_t PointsForCells(int32_t k);

    TBlockCell* Cell(int32_t column, int32_t row);
    const TBlockCell* Cell(int32_t column, int32_t row) const;
    TPlayerRec* Player(int32_t index);
    const TPlayerRec* Player(int32_t index) const;
    void ClearGrid();

    // The block's steps; false (and nothing changed) where the column cannot move.
    bool ShiftLeft();
    bool ShiftRight();
    void TurnUp();   // the top colour wraps to the bottom
    void TurnDown(); // the bottom colour wraps to the top
    // Whether the block can go into the column (its top cell is empty).
    bool HasRoom(int32_t column) const;
    // Empty cells of a column.
    int32_t Room(int32_t column) const;

    // The block goes into FColumn (its bottom cell lowest), falls, and the first matching pass
    // is scored for the player on turn. Without a group the turn passes, unless the board is
    // full, which ends the game.
    TDropOutcome DropBlock();
    // A whole turn at once, as a player sees it once the animations are over: the drop and
    // every collapse of its chain.
    TDropOutcome PlayBlock();

    void FallColumn(int32_t column, int32_t row);
    int32_t CountGroup(int32_t column, int32_t row);
    bool MarkMatches();
    // Marks the groups, scores them for the player on turn (per colour: 50 for each of the
    // first four cells, 10 for each further one) and reports the dissolving cells and the
    // points; false when nothing matched.
    bool ScoreMatches();
    int32_t ColorScore(uint8_t color) const;
    // Empties the matched cells, lets every column settle and scores again; true when the
    // chain goes on (new groups are marked), false when the turn passed.
    bool Collapse();
    void NextPlayer();
    bool BoardFull() const;

  protected:
    // What the engine shows: each dissolving cell, in column-then-row order, then each
    // colour's points at its topmost, then leftmost, matched cell. A plain position shows
    // nothing.
    virtual void Dissolving(int32_t column, int32_t row);
    virtual void Scored(int32_t points, int32_t column, int32_t row);

  private:
    // Scratch of the matching pass: the cells of the latest group count (so only they need
    // their Visited flag cleared), and the pass in which each cell was last counted (so a
    // small group is counted once per pass, not once per cell). Indexed column * FSize + row.
    std::vector<int32_t> FGroupCells;
    // The cells a drop or a collapse moved, indexed as above: on a board without groups only
    // a group that holds one of them can have formed, so a pass after a drop looks at them
    // alone.
    std::vector<int32_t> FMovedCells;
    // A pass over the moved cells only, or over the whole board when moved is null.
    bool MarkMatchesOf(const std::vector<int32_t>* moved);
    bool ScoreMatchesOf(const std::vector<int32_t>* moved);
    std::vector<uint32_t> FCountedInPass;
    uint32_t FPass = 0;
};
