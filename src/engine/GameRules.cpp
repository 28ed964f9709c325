/*
 * Plays the game on a square grid whose columns are kept packed towards the bottom. A drop writes
 * the block into the top of FColumn, lets it fall and scores what it formed. After a match,
 * Collapse has to be called until it returns false, because that last call passes the turn.
 * Marking and emptying are separate steps: Matched flags stay on the board until Collapse reads
 * them. Drops and collapses both leave the cells they moved in FMovedCells, from which their own
 * matching pass starts. CutText stands apart and shortens text.
 */
#include "GameRules.h"

#include <algorithm>

int32_t TGameRules::PointsForCells(int32_t k) {
    // Six cells give 50 * 4 + 10 * 2 = 220. The max keeps the second term from going negative:
    // three cells give 150, not 140.
    return kPointsPerFirstCell * std::min(k, kFullRateCells) +
           kPointsPerFurtherCell * std::max(k - kFullRateCells, 0);
}

// ---- Board and players ----

TBlockCell* TGameRules::Cell(int32_t column, int32_t row) {
    if (FSize <= 0 || column < 0 || row < 0 || column >= FSize || row >= FSize) {
        return nullptr;
    }
    // FSize and FGrid are separate public fields, so the grid's real extent is checked too before
    // it is indexed.
    if (static_cast<std::size_t>(column) >= FGrid.size() ||
        static_cast<std::size_t>(row) >= FGrid[column].size()) {
        return nullptr;
    }
    return &FGrid[column][row];
}

const TBlockCell* TGameRules::Cell(int32_t column, int32_t row) const {
    return const_cast<TGameRules*>(this)->Cell(column, row);
}

TPlayerRec* TGameRules::Player(int32_t index) {
    if (index < 0 || index >= FPlayerCount || static_cast<std::size_t>(index) >= FPlayers.size()) {
        return nullptr;
    }
    // An empty slot also yields null, so callers test the result even for an index in range.
    return FPlayers[index].get();
}

const TPlayerRec* TGameRules::Player(int32_t index) const {
    return const_cast<TGameRules*>(this)->Player(index);
}

void TGameRules::ClearGrid() {
    for (auto& column : FGrid) {
        std::fill(column.begin(), column.end(), TBlockCell{});
    }
}

// ---- The block ----

bool TGameRules::ShiftLeft() {
    if (FColumn < 1 || FColumn > FSize - 1) {
        return false;
    }
    --FColumn;
    return true;
}

bool TGameRules::ShiftRight() {
    // FSize - 2 is the last column with a right-hand neighbour; on a board of one column or none
    // every shift is refused.
    if (FColumn < 0 || FColumn > FSize - 2) {
        return false;
    }
    ++FColumn;
    return true;
}

// Bottom to top, colours 1, 2, 3 become 3, 1, 2; TurnDown undoes it.
void TGameRules::TurnUp() {
    const uint8_t top = FBlock[2];
    FBlock[2] = FBlock[1];
    FBlock[1] = FBlock[0];
    FBlock[0] = top;
}

void TGameRules::TurnDown() {
    const uint8_t bottom = FBlock[0];
    FBlock[0] = FBlock[1];
    FBlock[1] = FBlock[2];
    FBlock[2] = bottom;
}

bool TGameRules::HasRoom(int32_t column) const {
    const TBlockCell* top = Cell(column, 0);
    // DropBlock needs rows 0 to 2 to exist, so a board with fewer rows has no room even when its
    // top cell is empty.
    return top && Cell(column, 2) && top->Color == 0;
}

int32_t TGameRules::Room(int32_t column) const {
    if (column < 0 || column >= FSize || static_cast<std::size_t>(column) >= FGrid.size()) {
        return 0;
    }
    int32_t room = 0;
    for (const TBlockCell& cell : FGrid[column]) {
        if (cell.Color != 0) {
            break;
        }
        ++room;
    }
    return room;
}

// ---- Drop ----

TGameRules::TDropOutcome TGameRules::DropBlock() {
    TBlockCell* row0 = Cell(FColumn, 0);
    TBlockCell* row1 = Cell(FColumn, 1);
    TBlockCell* row2 = Cell(FColumn, 2);
    if (!row0 || !row1 || !row2) {
        return doRefused;
    }
    int32_t placed = 0;
    // The block's lower cells are placed first. With two free cells FBlock[2] is lost, with one
    // FBlock[1] as well.
    if (row2->Color == 0) {
        row0->Color = FBlock[2];
        row1->Color = FBlock[1];
        row2->Color = FBlock[0];
        placed = 3;
    } else if (row1->Color == 0) {
        row0->Color = FBlock[1];
        row1->Color = FBlock[0];
        placed = 2;
    } else if (row0->Color == 0) {
        row0->Color = FBlock[0];
        placed = 1;
    } else {
        return doRefused; // full column: the block stays and the turn stays
    }
    // Where row 2 was already filled, a packed column has no gap below it and this call moves
    // nothing.
    FallColumn(FColumn, 2);

    // The block's cells are the column's topmost ones now.
    FMovedCells.clear();
    int32_t top = 0;
    while (top < FSize && FGrid[FColumn][top].Color == 0) {
        ++top;
    }
    // On a board of size 10, a block dropped into empty column 2 lies in rows 7 to 9 and is
    // recorded as 27, 28 and 29.
    for (int32_t row = top; row < top + placed && row < FSize; ++row) {
        FMovedCells.push_back(FColumn * FSize + row);
    }
    if (ScoreMatchesOf(&FMovedCells)) {
        return doMatched;
    }
    // Asked only without a match, since a match is about to free cells even on a full board.
    if (BoardFull()) {
        return doBoardFull;
    }
    NextPlayer();
    return doPassed;
}

TGameRules::TDropOutcome TGameRules::PlayBlock() {
    const TDropOutcome outcome = DropBlock();
    if (outcome == doMatched) {
        // Collapse does all the work in its condition. The loop ends because each true result
        // marks at least kMatchSize cells, which the next call empties, and nothing adds new ones.
        while (Collapse()) {
        }
    }
    return outcome;
}

void TGameRules::FallColumn(int32_t column, int32_t row) {
    if (row < 0 || !Cell(column, row)) {
        return;
    }
    auto& cells = FGrid[column];
    int32_t landing = row;
    while (landing < FSize - 1 && cells[landing + 1].Color == 0) {
        ++landing;
    }
    // With a distance of zero the loop below would copy each cell onto itself and then erase it.
    if (landing <= row) {
        return;
    }
    const int32_t distance = landing - row;
    // Runs from the bottom up so that each target has already been moved on before it is
    // overwritten.
    for (int32_t r = row; r >= 0; --r) {
        cells[r + distance].Color = cells[r].Color;
        cells[r].Color = 0;
    }
}

bool TGameRules::BoardFull() const {
    // Without this a board of no columns would pass the loop and count as full, ending the game.
    if (FSize <= 0) {
        return false;
    }
    for (int32_t column = 0; column < FSize; ++column) {
        const TBlockCell* top = Cell(column, 0);
        if (!top || top->Color == 0) {
            return false;
        }
    }
    return true;
}

// ---- Matching, scoring and collapse ----

int32_t TGameRules::CountGroup(int32_t column, int32_t row) {
    // Leaves the group's indexes in the first entries of FGroupCells, as many as it returns, with
    // their Visited flags still set. The caller has to clear those flags, as MarkMatchesOf does,
    // or a later count would skip the cells.
    TBlockCell* start = Cell(column, row);
    if (!start) {
        return 0;
    }
    const std::size_t cellCount = static_cast<std::size_t>(FSize) * FSize;
    if (FGroupCells.size() < cellCount) {
        FGroupCells.resize(cellCount);
    }

    // Every cell enters the list once, when it is marked, so the list doubles as the stack of
    // cells whose neighbours are still to be looked at. Which order the neighbours are taken
    // in does not change which cells the group holds.
    const uint8_t color = start->Color;
    start->Visited = true;
    int32_t count = 0;
    FGroupCells[count++] = column * FSize + row;
    static constexpr int32_t kSteps[4][2] = {{0, 1}, {1, 0}, {-1, 0}, {0, -1}};
    for (int32_t next = 0; next < count; ++next) {
        // Reverses column * FSize + row: with size 10, index 27 is column 2, row 7.
        const int32_t c = FGroupCells[next] / FSize;
        const int32_t r = FGroupCells[next] % FSize;
        for (const auto& step : kSteps) {
            const int32_t nc = c + step[0];
            const int32_t nr = r + step[1];
            if (nc < 0 || nr < 0 || nc >= FSize || nr >= FSize) {
                continue;
            }
            TBlockCell& neighbour = FGrid[nc][nr];
            if (neighbour.Visited || neighbour.Color != color) {
                continue;
            }
            neighbour.Visited = true;
            FGroupCells[count++] = nc * FSize + nr;
        }
    }
    return count;
}

bool TGameRules::MarkMatches() {
    return MarkMatchesOf(nullptr);
}

bool TGameRules::MarkMatchesOf(const std::vector<int32_t>* moved) {
    bool result = false;
    const std::size_t cellCount = static_cast<std::size_t>(FSize) * FSize;
    // After a change of board size the same index means another cell, so the old stamps are
    // discarded.
    if (FCountedInPass.size() != cellCount) {
        FCountedInPass.assign(cellCount, 0);
        FPass = 0;
    }
    // A new pass number outdates every stamp without clearing the array; 0 is reserved for cells
    // never counted.
    if (++FPass == 0) { // wrapped: forget every older pass
        std::fill(FCountedInPass.begin(), FCountedInPass.end(), 0);
        FPass = 1;
    }

    const auto look = [&](int32_t column, int32_t row) {
        const int32_t index = column * FSize + row;
        const TBlockCell& cell = FGrid[column][row];
        // A cell already counted in this pass would give the same small group again.
        if (cell.Color == 0 || cell.Matched || FCountedInPass[index] == FPass) {
            return;
        }
        const int32_t n = CountGroup(column, row);
        const bool matched = n >= kMatchSize;
        if (matched) {
            result = true;
        }
        // Small groups are walked as well: their Visited flags must be cleared and their cells
        // stamped so that the pass does not count them again.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t member = FGroupCells[i];
            TBlockCell& groupCell = FGrid[member / FSize][member % FSize];
            groupCell.Matched = matched;
            groupCell.Visited = false;
            FCountedInPass[member] = FPass;
        }
    };
    if (moved != nullptr) {
        // Three moved cells of one group cost a single count: the first stamps the whole group and
        // the other two return at once.
        for (const int32_t index : *moved) {
            look(index / FSize, index % FSize);
        }
        return result;
    }
    for (int32_t column = 0; column < FSize; ++column) {
        for (int32_t row = 0; row < FSize; ++row) {
            look(column, row);
        }
    }
    return result;
}

bool TGameRules::ScoreMatches() {
    return ScoreMatchesOf(nullptr);
}

bool TGameRules::ScoreMatchesOf(const std::vector<int32_t>* moved) {
    if (!MarkMatchesOf(moved)) {
        return false;
    }

    // One walk reports the dissolves in column-then-row order and gathers, per colour, how
    // many cells matched and the topmost, then leftmost, of them.
    int32_t matchedCells[256] = {};
    // Both arrays start uninitialised; an entry is read only once its colour has a nonzero count,
    // by which time it has been written.
    int32_t firstColumn[256];
    int32_t firstRow[256];
    for (int32_t column = 0; column < FSize; ++column) {
        for (int32_t row = 0; row < FSize; ++row) {
            const TBlockCell& cell = FGrid[column][row];
            if (!cell.Matched) {
                continue;
            }
            // The cell reference is used again after this call, so an override must not resize or
            // replace FGrid.
            Dissolving(column, row);
            const uint8_t color = cell.Color;
            // The walk goes column by column, so a later column can still hold a higher cell:
            // column 1, row 5 gives way to column 3, row 2.
            if (matchedCells[color]++ == 0 || row < firstRow[color] ||
                (row == firstRow[color] && column < firstColumn[color])) {
                firstColumn[color] = column;
                firstRow[color] = row;
            }
        }
    }

    for (int color = kMaxColors; color >= 1; --color) {
        if (matchedCells[color] == 0) {
            continue;
        }
        // Groups of one colour are pooled: two separate groups of four score as eight cells, 240
        // points rather than 400.
        const int32_t points = PointsForCells(matchedCells[color]);
        if (TPlayerRec* current = Player(FCurrentPlayer)) {
            current->Score += points;
        }
        Scored(points, firstColumn[color], firstRow[color]);
    }
    return true;
}

// Depends on the Matched flags, so it has a value only between a marking pass and the Collapse
// that clears them.
int32_t TGameRules::ColorScore(uint8_t color) const {
    int32_t matched = 0;
    for (const auto& column : FGrid) {
        for (const TBlockCell& cell : column) {
            if (cell.Matched && cell.Color == color) {
                ++matched;
            }
        }
    }
    return PointsForCells(matched);
}

bool TGameRules::Collapse() {
    // Emptying the marked cells and letting every column settle from the bottom up leaves
    // each column packed with its cells in their old order.
    FMovedCells.clear();
    for (int32_t c = 0; c < static_cast<int32_t>(FGrid.size()); ++c) {
        auto& column = FGrid[static_cast<std::size_t>(c)];
        int32_t landing = static_cast<int32_t>(column.size()) - 1;
        // In a six-row column with rows 2 to 5 filled and only row 4 matched, row 5 stays, row 3
        // lands in 4 and row 2 in 3; indexes are recorded for rows 4 and 3 alone.
        for (int32_t row = landing; row >= 0; --row) {
            TBlockCell& cell = column[row];
            if (cell.Matched) {
                cell.Color = 0;
                cell.Matched = false;
            }
            if (cell.Color == 0) {
                continue;
            }
            if (landing != row) {
                // Only the colour moves. The landing cell lies lower and was visited earlier, so
                // its Matched flag is already cleared.
                column[landing].Color = cell.Color;
                cell.Color = 0;
                FMovedCells.push_back(c * FSize + landing);
            }
            --landing;
        }
    }
    if (ScoreMatchesOf(&FMovedCells)) {
        return true;
    }
    // The turn passes only here, once the chain has ended, so all its points go to the player who
    // dropped the block.
    NextPlayer();
    return false;
}

void TGameRules::NextPlayer() {
    // The comparison also brings an index beyond the last player back to 0, and keeps it at 0 when
    // there are no players.
    if (FCurrentPlayer >= FPlayerCount - 1) {
        FCurrentPlayer = 0;
    } else {
        ++FCurrentPlayer;
    }
}

void TGameRules::Dissolving(int32_t, int32_t) {}

void TGameRules::Scored(int32_t, int32_t, int32_t) {}

namespace {

// Bytes a UTF-8 sequence takes, judged by its first byte; 0 for a byte that cannot start one.
std::size_t SequenceLength(uint8_t lead) {
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms; bytes above 0xF4
    // would lie beyond the Unicode range.
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

bool IsContinuation(uint8_t byte) {
    return (byte & 0xC0u) == 0x80u;
}

} // namespace

std::string CutText(const std::string& text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    std::size_t cut = maxBytes;
    // Only a well-formed sequence straddling the cut is dropped whole; other bytes (Latin-1
    // text) are cut exactly where the limit falls.
    if (IsContinuation(static_cast<uint8_t>(text[cut]))) {
        std::size_t start = cut;
        // Three steps back are enough, as a UTF-8 sequence has at most four bytes.
        while (start > 0 && cut - start < 3 && IsContinuation(static_cast<uint8_t>(text[start])))
            --start;
        const std::size_t length = SequenceLength(static_cast<uint8_t>(text[start]));
        // The sequence must reach past the cut and end within the text. For the bytes 61 C3 A9 and
        // a limit of 2, start is 1 and the sequence ends at 3, so the cut moves to 1 and only the
        // first letter remains.
        if (length > 0 && start + length > cut && start + length <= text.size()) {
            bool whole = true;
            for (std::size_t i = start + 1; i < start + length; ++i)
                whole = whole && IsContinuation(static_cast<uint8_t>(text[i]));
            if (whole)
                cut = start;
        }
    }
    return text.substr(0, cut);
}
