#include "UnitTintafall.h"

#include "PeerMessages.h"
#include "TintafallSockets.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

constexpr int32_t kPointsPerFirstCell = 50;
constexpr int32_t kPointsPerFurtherCell = 10;
constexpr int32_t kFullRateCells = 4;
constexpr int32_t kMatchSize = 4; // a group needs more than three cells

// Points for k matched cells of one colour in one pass.
int32_t PointsForCells(int32_t k) {
    return kPointsPerFirstCell * std::min(k, kFullRateCells) +
           kPointsPerFurtherCell * std::max(k - kFullRateCells, 0);
}

// Bytes a UTF-8 sequence takes, judged by its first byte; 0 for a byte that cannot start one.
std::size_t SequenceLength(uint8_t lead) {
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
        while (start > 0 && cut - start < 3 && IsContinuation(static_cast<uint8_t>(text[start])))
            --start;
        const std::size_t length = SequenceLength(static_cast<uint8_t>(text[start]));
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

// ---- Construction ----

TTintafall::TTintafall() : FClock(std::make_unique<QTimer>()) {
    FClock->setInterval(kClockIntervalMs);
    QObject::connect(FClock.get(), &QTimer::timeout, FClock.get(), [this] { OnClockTimeout(); });
    InitNetwork();
}

TTintafall::~TTintafall() {
    ShutdownNetwork();
    FClock->stop();
}

void TTintafall::OnClockTimeout() {
    Tick();
}

// ---- Board, players and game state ----

TBlockCell* TTintafall::Cell(int32_t column, int32_t row) {
    if (FSize <= 0 || column < 0 || row < 0 || column >= FSize || row >= FSize)
        return nullptr;
    if (static_cast<std::size_t>(column) >= FGrid.size() ||
        static_cast<std::size_t>(row) >= FGrid[column].size())
        return nullptr;
    return &FGrid[column][row];
}

const TBlockCell* TTintafall::Cell(int32_t column, int32_t row) const {
    return const_cast<TTintafall*>(this)->Cell(column, row);
}

TPlayerRec* TTintafall::Player(int32_t index) {
    if (index < 0 || index >= FPlayerCount || static_cast<std::size_t>(index) >= FPlayers.size())
        return nullptr;
    return FPlayers[index].get();
}

const TPlayerRec* TTintafall::Player(int32_t index) const {
    return const_cast<TTintafall*>(this)->Player(index);
}

void TTintafall::ClearGrid() {
    for (auto& column : FGrid)
        std::fill(column.begin(), column.end(), TBlockCell{});
}

bool TTintafall::NewGame(TGameMode mode, int32_t playerCount, int32_t colorCount, int32_t gridSize,
                         const std::vector<std::string>& names) {
    if ((mode != gmLocal && mode != gmHost) || playerCount < 1 || playerCount > kMaxPlayers ||
        colorCount < 1 || colorCount > kMaxColors || gridSize < kMinGridSize ||
        gridSize > kMaxGridSize)
        return false;

    bool result = true;
    Stop();
    ClearGrid();
    if (FFixedSeed)
        FRandom.seed(*FFixedSeed);
    else
        FRandom.seed(static_cast<uint32_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    FPlayers.clear();

    FGameMode = mode;
    FSize = gridSize;
    FColors = colorCount;
    FLocalPlayer = 0;
    FPlayerCount = playerCount;
    FCurrentPlayer = 0;
    FColumn = 0;
    FGameOver = false;
    FChain = 0;

    DrawBlock();
    FScores.Clear();
    FDissolves.Clear();

    for (int32_t i = 0; i < playerCount; ++i) {
        auto record = std::make_unique<TPlayerRec>();
        if (static_cast<std::size_t>(i) < names.size())
            record->Name = CutText(names[i], 255);
        FPlayers.push_back(std::move(record));
    }

    FGrid.assign(FSize, std::vector<TBlockCell>(FSize));
    FGameEnded = false;

    CloseServer();
    if (mode == gmHost && !Listen())
        result = false;
    return result;
}

void TTintafall::Start() {
    if (FState != gsStopped)
        return;
    FGameOver = false;
    if (FGameMode != gmGuest && !FClockHeld)
        FClock->start();
    FState = gsRunning;
    // A guest starts only when its host says so, so only a host announces the start.
    if (FGameMode == gmHost)
        Notice(peer::ControlMessage(peer::ccStart));
    if (OnStart)
        OnStart(*this);
}

void TTintafall::Pause() {
    if (FState != gsRunning)
        return;
    FState = gsPaused;
    FClock->stop();
    Notice(peer::ControlMessage(peer::ccPause));
    if (OnPause)
        OnPause(*this);
}

void TTintafall::Resume() {
    if (FState != gsPaused)
        return;
    FState = gsRunning;
    if (FGameMode != gmGuest && !FClockHeld)
        FClock->start();
    Notice(peer::ControlMessage(peer::ccStart));
    if (OnResume)
        OnResume(*this);
}

void TTintafall::Stop() {
    if (FState == gsStopped)
        return;
    FState = gsStopped;
    FClock->stop();
    // Only a new game starts again: the readiness of this one is spent.
    FGameEnded = true;
    for (auto& player : FPlayers)
        player->Ready = false;
    Notice(peer::ControlMessage(peer::ccStop) + peer::ControlMessage(peer::ccClose));
    if (OnStop)
        OnStop(*this);
}

void TTintafall::SetReady() {
    if (FGameMode == gmLocal || FGameEnded)
        return;
    if (FGameMode == gmGuest && FLocalPlayer == 0) {
        FReadyPending = true;
        return;
    }
    if (TPlayerRec* local = Player(FLocalPlayer))
        local->Ready = true;
    // Readiness goes out whoever is on turn.
    SendToPeers(peer::IntMessage(peer::mcReady, FLocalPlayer));
    if (FGameMode != gmHost)
        return;
    const bool allReady = std::all_of(FPlayers.begin(), FPlayers.end(),
                                      [](const auto& player) { return player->Ready; });
    if (allReady)
        Start();
}

void TTintafall::HoldClock(bool hold) {
    if (FGameMode != gmLocal) {
        FClockHeld = false;
        return;
    }
    FClockHeld = hold;
    if (hold)
        FClock->stop();
    else if (FState == gsRunning)
        FClock->start();
}

std::vector<int32_t> TTintafall::Standings() const {
    std::vector<int32_t> seats;
    for (int32_t i = 0; i < FPlayerCount; ++i)
        if (Player(i))
            seats.push_back(i);
    std::stable_sort(seats.begin(), seats.end(), [this](int32_t a, int32_t b) {
        return Player(a)->Score > Player(b)->Score;
    });
    return seats;
}

std::vector<int32_t> TTintafall::Winners() const {
    std::vector<int32_t> winners = Standings();
    if (!winners.empty()) {
        const int32_t best = Player(winners.front())->Score;
        winners.erase(std::remove_if(winners.begin(), winners.end(),
                                     [&](int32_t seat) { return Player(seat)->Score != best; }),
                      winners.end());
    }
    return winners;
}

void TTintafall::Tick() {
    TPlayerRec* current = Player(FCurrentPlayer);
    if (!current)
        return;
    ++current->Time;
    if (FGameMode == gmHost)
        SendToPeers(peer::IntMessage(peer::mcTime, current->Time));
}

void TTintafall::Notice(const std::string& message) {
    if (FGameMode == gmLocal || FCurrentPlayer != FLocalPlayer)
        return;
    SendToPeers(message);
}

// ---- Block moves and drop ----

// A guest whose player is on turn holds the previous block until the host's next block for
// the last drop has arrived: moving or turning the old one would give this board other colours
// than the host's.
bool TTintafall::WaitingForBlock() const {
    return FGameMode == gmGuest && FAwaitingBlock && FCurrentPlayer == FLocalPlayer;
}

void TTintafall::MoveLeft() {
    if (FState != gsRunning || WaitingForBlock() || FColumn < 1 || FColumn > FSize - 1)
        return;
    --FColumn;
    Notice(peer::MoveMessage(peer::mvLeft));
}

void TTintafall::MoveRight() {
    if (FState != gsRunning || WaitingForBlock() || FColumn < 0 || FColumn > FSize - 2)
        return;
    ++FColumn;
    Notice(peer::MoveMessage(peer::mvRight));
}

void TTintafall::RotateUp() {
    if (FState != gsRunning || WaitingForBlock())
        return;
    const uint8_t top = FBlock[2];
    FBlock[2] = FBlock[1];
    FBlock[1] = FBlock[0];
    FBlock[0] = top;
    Notice(peer::MoveMessage(peer::mvRotateUp));
}

void TTintafall::RotateDown() {
    if (FState != gsRunning || WaitingForBlock())
        return;
    const uint8_t bottom = FBlock[0];
    FBlock[0] = FBlock[1];
    FBlock[1] = FBlock[2];
    FBlock[2] = bottom;
    Notice(peer::MoveMessage(peer::mvRotateDown));
}

void TTintafall::Drop() {
    if (FState != gsRunning || WaitingForBlock() || FDissolves.Head)
        return;
    TBlockCell* row0 = Cell(FColumn, 0);
    TBlockCell* row1 = Cell(FColumn, 1);
    TBlockCell* row2 = Cell(FColumn, 2);
    if (!row0 || !row1 || !row2)
        return;
    if (row2->Color == 0) {
        row0->Color = FBlock[2];
        row1->Color = FBlock[1];
        row2->Color = FBlock[0];
    } else if (row1->Color == 0) {
        row0->Color = FBlock[1];
        row1->Color = FBlock[0];
    } else if (row0->Color == 0) {
        row0->Color = FBlock[0];
    } else {
        return; // full column: the block stays and the turn stays
    }

    // The receivers repeat the whole drop themselves, so the notice goes before the fall.
    Notice(peer::MoveMessage(peer::mvDrop));
    FallColumn(FColumn, 2);

    FChain = 0;
    if (!ScoreMatches()) {
        if (BoardFull()) {
            // The game ends here on every computer alike: each plays this drop itself.
            FGameOver = true;
            Stop();
            return;
        }
        NextPlayer();
    }

    if (FGameMode == gmGuest) {
        FAwaitingBlock = true; // the host's next block is on its way
        return;
    }
    DrawBlock();
    if (FGameMode == gmHost)
        SendToPeers(peer::NextBlockMessage(FBlock[0], FBlock[1], FBlock[2]));
}

void TTintafall::FallColumn(int32_t column, int32_t row) {
    if (row < 0 || !Cell(column, row))
        return;
    auto& cells = FGrid[column];
    int32_t landing = row;
    while (landing < FSize - 1 && cells[landing + 1].Color == 0)
        ++landing;
    if (landing <= row)
        return;
    const int32_t distance = landing - row;
    for (int32_t r = row; r >= 0; --r) {
        cells[r + distance].Color = cells[r].Color;
        cells[r].Color = 0;
    }
}

void TTintafall::DrawBlock() {
    if (FColors < 1)
        return;
    std::uniform_int_distribution<int> color(1, FColors);
    for (uint8_t& cell : FBlock)
        cell = static_cast<uint8_t>(color(FRandom));
}

bool TTintafall::BoardFull() const {
    if (FSize <= 0)
        return false;
    for (int32_t column = 0; column < FSize; ++column) {
        const TBlockCell* top = Cell(column, 0);
        if (!top || top->Color == 0)
            return false;
    }
    return true;
}

// ---- Matching, scoring and collapse ----

int32_t TTintafall::CountGroup(int32_t column, int32_t row) {
    TBlockCell* start = Cell(column, row);
    if (!start)
        return 0;
    const std::size_t cellCount = static_cast<std::size_t>(FSize) * FSize;
    if (FGroupCells.size() < cellCount)
        FGroupCells.resize(cellCount);

    // Every cell enters the list once, when it is marked, so the list doubles as the stack of
    // cells whose neighbours are still to be looked at. Which order the neighbours are taken
    // in does not change which cells the group holds.
    const uint8_t color = start->Color;
    start->Visited = true;
    int32_t count = 0;
    FGroupCells[count++] = column * FSize + row;
    static constexpr int32_t kSteps[4][2] = {{0, 1}, {1, 0}, {-1, 0}, {0, -1}};
    for (int32_t next = 0; next < count; ++next) {
        const int32_t c = FGroupCells[next] / FSize;
        const int32_t r = FGroupCells[next] % FSize;
        for (const auto& step : kSteps) {
            const int32_t nc = c + step[0];
            const int32_t nr = r + step[1];
            if (nc < 0 || nr < 0 || nc >= FSize || nr >= FSize)
                continue;
            TBlockCell& neighbour = FGrid[nc][nr];
            if (neighbour.Visited || neighbour.Color != color)
                continue;
            neighbour.Visited = true;
            FGroupCells[count++] = nc * FSize + nr;
        }
    }
    return count;
}

bool TTintafall::MarkMatches() {
    bool result = false;
    const std::size_t cellCount = static_cast<std::size_t>(FSize) * FSize;
    if (FCountedInPass.size() != cellCount) {
        FCountedInPass.assign(cellCount, 0);
        FPass = 0;
    }
    if (++FPass == 0) { // wrapped: forget every older pass
        std::fill(FCountedInPass.begin(), FCountedInPass.end(), 0);
        FPass = 1;
    }

    for (int32_t column = 0; column < FSize; ++column) {
        for (int32_t row = 0; row < FSize; ++row) {
            const int32_t index = column * FSize + row;
            const TBlockCell& cell = FGrid[column][row];
            // A cell already counted in this pass would give the same small group again.
            if (cell.Color == 0 || cell.Matched || FCountedInPass[index] == FPass)
                continue;
            const int32_t n = CountGroup(column, row);
            const bool matched = n >= kMatchSize;
            if (matched)
                result = true;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t member = FGroupCells[i];
                TBlockCell& groupCell = FGrid[member / FSize][member % FSize];
                groupCell.Matched = matched;
                groupCell.Visited = false;
                FCountedInPass[member] = FPass;
            }
        }
    }
    return result;
}

bool TTintafall::ScoreMatches() {
    if (!MarkMatches())
        return false;
    ++FChain;

    // One walk queues the dissolves in column-then-row order and gathers, per colour, how
    // many cells matched and the topmost, then leftmost, of them.
    int32_t matchedCells[256] = {};
    int32_t firstColumn[256];
    int32_t firstRow[256];
    for (int32_t column = 0; column < FSize; ++column) {
        for (int32_t row = 0; row < FSize; ++row) {
            const TBlockCell& cell = FGrid[column][row];
            if (!cell.Matched)
                continue;
            FDissolves.Add(column, row);
            const uint8_t color = cell.Color;
            if (matchedCells[color]++ == 0 || row < firstRow[color] ||
                (row == firstRow[color] && column < firstColumn[color])) {
                firstColumn[color] = column;
                firstRow[color] = row;
            }
        }
    }

    for (int color = kMaxColors; color >= 1; --color) {
        if (matchedCells[color] == 0)
            continue;
        const int32_t points = PointsForCells(matchedCells[color]);
        if (TPlayerRec* current = Player(FCurrentPlayer))
            current->Score += points;
        FScores.Add(points, firstColumn[color], firstRow[color]);
    }
    return true;
}

int32_t TTintafall::ColorScore(uint8_t color) const {
    int32_t matched = 0;
    for (const auto& column : FGrid)
        for (const TBlockCell& cell : column)
            if (cell.Matched && cell.Color == color)
                ++matched;
    return PointsForCells(matched);
}

void TTintafall::Collapse() {
    // Emptying the marked cells and letting every column settle from the bottom up leaves
    // each column packed with its cells in their old order.
    for (auto& column : FGrid) {
        int32_t landing = static_cast<int32_t>(column.size()) - 1;
        for (int32_t row = landing; row >= 0; --row) {
            TBlockCell& cell = column[row];
            if (cell.Matched) {
                cell.Color = 0;
                cell.Matched = false;
            }
            if (cell.Color == 0)
                continue;
            if (landing != row) {
                column[landing].Color = cell.Color;
                cell.Color = 0;
            }
            --landing;
        }
    }
    if (!ScoreMatches())
        NextPlayer();
}

void TTintafall::NextPlayer() {
    if (FCurrentPlayer >= FPlayerCount - 1)
        FCurrentPlayer = 0;
    else
        ++FCurrentPlayer;
}

// ---- Effect queues ----

void TTintafall::WalkEffects(const std::function<void(const TDissolveNode&)>& drawDissolve,
                             const std::function<void(const TScoreNode&)>& drawScore) {
    if (FState == gsStopped)
        return;

    const bool wasDissolving = FDissolves.Head != nullptr;
    for (TDissolveNode* node = FDissolves.Head; node;) {
        if (drawDissolve)
            drawDissolve(*node);
        if (++node->Frame >= kDissolveFrames)
            node = FDissolves.Remove(node);
        else
            node = node->Next;
    }
    if (wasDissolving && !FDissolves.Head)
        Collapse();

    for (TScoreNode* node = FScores.Head; node;) {
        if (drawScore)
            drawScore(*node);
        if (++node->Frame >= kScoreFrames)
            node = FScores.Remove(node);
        else
            node = node->Next;
    }
}

void TTintafall::FinishDissolves() {
    while (FDissolves.Head) {
        FDissolves.Clear();
        Collapse();
    }
}
