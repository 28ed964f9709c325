/*
 * Runs one game from Waiting through Running, Paused and Dissolving to Over, and counts the time
 * of the player on turn. Calls that change the state check it first, and return false or a refused
 * drop when it does not fit; signals go out once the new state is in place. Setup deals a new
 * game, Start sets it going, and Drop resolves a whole chain at once while Dissolving and Scored
 * write down its rounds. When drops are presented, the game then waits in Dissolving until Settle.
 * Snapshots and BoardDigest serve to go back to a position and to compare it with another
 * computer's.
 */
#include "Match.h"

#include <QMetaMethod>
#include <QTimer>

#include <algorithm>
#include <chrono>

TMatch::TMatch() : FClock(std::make_unique<QTimer>()) {
    FClock->setInterval(kClockIntervalMs);
    connect(FClock.get(), &QTimer::timeout, this, &TMatch::Tick);
}

TMatch::~TMatch() = default;

bool TMatch::ValidShape(int32_t playerCount, int32_t colorCount, int32_t gridSize) {
    return playerCount >= 1 && playerCount <= kMaxPlayers && colorCount >= 1 &&
           colorCount <= kMaxColors && gridSize >= kMinGridSize && gridSize <= kMaxGridSize;
}

bool TMatch::Setup(int32_t playerCount, int32_t colorCount, int32_t gridSize,
                   const std::vector<std::string>& names) {
    // Checked before anything is touched, so a refused shape leaves the present game as it was.
    if (!ValidShape(playerCount, colorCount, gridSize)) {
        return false;
    }
    StopClock();
    ClearGrid();
    // A fixed seed makes each Setup draw the same sequence of blocks. Seeding and FColors must
    // both come before DrawBlock below, which uses them.
    if (FFixedSeed) {
        FRandom.seed(*FFixedSeed);
    } else {
        FRandom.seed(static_cast<uint32_t>(
            std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    }
    FSize = gridSize;
    FColors = colorCount;
    FPlayerCount = playerCount;
    FCurrentPlayer = 0;
    FColumn = 0;
    FPlayers.clear();
    for (int32_t i = 0; i < playerCount; ++i) {
        auto record = std::make_unique<TPlayerRec>();
        if (static_cast<std::size_t>(i) < names.size()) {
            record->Name = CutText(names[static_cast<std::size_t>(i)], 255);
        }
        FPlayers.push_back(std::move(record));
    }
    FGrid.assign(static_cast<std::size_t>(FSize),
                 std::vector<TBlockCell>(static_cast<std::size_t>(FSize)));
    DrawBlock();
    FMatchState = TMatchState::Waiting;
    FEnd = TMatchEnd::None;
    FDrops = 0;
    FDropDigest = 0;
    FDropsMade = 0;
    FLastDrop = TDropResult();
    // Comes after the new player records are made, because the start of a turn is read from the
    // current player's Time.
    MarkTurnStart();
    return true;
}

// ---- State ----

bool TMatch::Start() {
    if (FMatchState != TMatchState::Waiting) {
        return false;
    }
    FMatchState = TMatchState::Running;
    FEnd = TMatchEnd::None;
    MarkTurnStart();
    StartClock();
    emit started();
    return true;
}

bool TMatch::Pause() {
    if (!IsRunning()) {
        return false;
    }
    // A chain being shown is over as far as the game is concerned.
    FMatchState = TMatchState::Paused;
    StopClock();
    emit paused();
    return true;
}

bool TMatch::Resume() {
    if (FMatchState != TMatchState::Paused) {
        return false;
    }
    FMatchState = TMatchState::Running;
    RearmTurnClock();
    StartClock();
    emit resumed();
    return true;
}

bool TMatch::Stop() {
    if (IsStopped()) {
        return false;
    }
    FMatchState = TMatchState::Over;
    if (FEnd == TMatchEnd::None) {
        FEnd = TMatchEnd::Stopped;
    }
    StopClock();
    // Only a new game starts again: the readiness of this one is spent.
    for (auto& player : FPlayers) {
        player->Ready = false;
    }
    emit stopped();
    return true;
}

// Sets a state without the signals of Start, Pause or Stop. It keeps FEnd in line: None for a game
// not over, and Stopped for one that is over without a known reason. The turn begins anew, and the
// clock follows the state.
void TMatch::RestoreState(TMatchState state) {
    FMatchState = state;
    if (state != TMatchState::Over) {
        FEnd = TMatchEnd::None;
    } else if (FEnd == TMatchEnd::None) {
        FEnd = TMatchEnd::Stopped;
    }
    MarkTurnStart();
    if (IsRunning()) {
        StartClock();
    } else {
        StopClock();
    }
}

// ---- The clock ----

void TMatch::Tick() {
    TPlayerRec* current = Player(FCurrentPlayer);
    if (!current) {
        return;
    }
    ++current->Time;
    emit ticked();
    // A drop still being shown is not the next player's time yet.
    if (FTurnLimit != kNoTurnLimit && FMatchState == TMatchState::Running && !FTurnRanOut &&
        TurnSecondsUsed() >= FTurnLimit) {
        // Set before the signal, so it goes out once a turn. A slot may also hand the turn on at
        // once; setting the flag afterwards would mark the next player's turn as run out.
        FTurnRanOut = true;
        emit turnRanOut(FCurrentPlayer);
    }
}

// ---- The turn clock ----

bool TMatch::ValidTurnLimit(int32_t seconds) {
    return std::find(kTurnLimits.begin(), kTurnLimits.end(), seconds) != kTurnLimits.end();
}

bool TMatch::SetTurnLimit(int32_t seconds) {
    if (!ValidTurnLimit(seconds)) {
        return false;
    }
    FTurnLimit = seconds;
    // A new limit starts the current turn's count again from zero.
    MarkTurnStart();
    return true;
}

// With a Time of 75 and a turn that began at 60, 15 seconds are used.
int32_t TMatch::TurnSecondsUsed() const {
    const TPlayerRec* current = Player(FCurrentPlayer);
    return current ? std::max(0, current->Time - FTurnStartTime) : 0;
}

int32_t TMatch::TurnSecondsLeft() const {
    if (FTurnLimit == kNoTurnLimit) {
        // Tells a game without a limit from a turn with 0 seconds left.
        return -1;
    }
    return std::max(0, FTurnLimit - TurnSecondsUsed());
}

// Moves the start of the turn back instead of changing the player's Time: Time 50 with 12 seconds
// used puts the start at 38, if the limit allows 12. Once the limit is reached the flag is set as
// well, so Tick does not report that turn.
void TMatch::SetTurnSecondsUsed(int32_t seconds) {
    const TPlayerRec* current = Player(FCurrentPlayer);
    FTurnStartTime = (current ? current->Time : 0) - std::clamp(seconds, 0, FTurnLimit);
    FTurnRanOut = FTurnLimit != kNoTurnLimit && seconds >= FTurnLimit;
}

// The start is kept as a reading of the player's own Time, not as a moment of the day, so a pause,
// which stops the clock, costs the turn nothing.
void TMatch::MarkTurnStart() {
    const TPlayerRec* current = Player(FCurrentPlayer);
    FTurnStartTime = current ? current->Time : 0;
    FTurnRanOut = false;
}

void TMatch::SetOwnClock(bool own) {
    FOwnClock = own;
    if (!own) {
        FClock->stop();
    } else if (IsRunning()) {
        StartClock();
    }
}

bool TMatch::ClockActive() const {
    return FClock->isActive();
}

void TMatch::SetClockHeld(bool held) {
    FClockHeld = held;
    if (held) {
        FClock->stop();
    } else if (IsRunning()) {
        StartClock();
    }
}

// Both switches, own clock and held, are tested here, so lifting one cannot start a clock the
// other keeps still. A running timer is left alone, as QTimer::start would begin its interval
// again.
void TMatch::StartClock() {
    if (FOwnClock && !FClockHeld && !FClock->isActive()) {
        FClock->start();
    }
}

void TMatch::StopClock() {
    FClock->stop();
}

// ---- Moves ----

// The move codes of the peers' protocol (peer::MoveCode), which a recording keeps too.
namespace {
constexpr uint8_t kMovedLeft = 0;
constexpr uint8_t kMovedRight = 1;
constexpr uint8_t kMovedUp = 2;
constexpr uint8_t kMovedDown = 3;
} // namespace

// The state is tested first, so the block does not shift while the game is paused or a chain is
// being shown. The signal reports only shifts that took place, and is skipped when nobody has
// connected to it.
bool TMatch::MoveLeft() {
    if (FMatchState != TMatchState::Running || !ShiftLeft()) {
        return false;
    }
    if (FStepsWatched) {
        emit moved(kMovedLeft);
    }
    return true;
}

bool TMatch::MoveRight() {
    if (FMatchState != TMatchState::Running || !ShiftRight()) {
        return false;
    }
    if (FStepsWatched) {
        emit moved(kMovedRight);
    }
    return true;
}

bool TMatch::RotateUp() {
    if (FMatchState != TMatchState::Running) {
        return false;
    }
    // Turning reports no failure, unlike a shift, so in a running game this call succeeds.
    TurnUp();
    if (FStepsWatched) {
        emit moved(kMovedUp);
    }
    return true;
}

bool TMatch::RotateDown() {
    if (FMatchState != TMatchState::Running) {
        return false;
    }
    TurnDown();
    if (FStepsWatched) {
        emit moved(kMovedDown);
    }
    return true;
}

// Plays the drop and its whole chain before returning; presenting it comes afterwards. The result
// is a reference to FLastDrop, which the next accepted drop overwrites, so a caller that needs it
// longer must copy it.
const TDropResult& TMatch::Drop() {
    if (FMatchState != TMatchState::Running || !HasRoom(FColumn)) {
        return FRefusedDrop; // a full column keeps the block and the turn
    }
    // The latest drop's record is filled in place: a drop allocates nothing it need not.
    TDropResult& result = FLastDrop;
    result.Steps.clear();
    result.Points = 0;
    // Noted before the rules resolve the drop, since NextPlayer is read from the same field
    // afterwards.
    result.Player = FCurrentPlayer;
    result.Column = FColumn;
    // Dissolving and Scored record into this result only while the pointer is set; it is cleared
    // once the chain ends.
    FResolving = &result;
    FStepOpen = false;
    result.Outcome = DropBlock();
    // FDropsMade is measured against the drop limit and includes a drop that fills the board,
    // which FDrops leaves out: if the tenth drop fills it, they stand at 10 and 9.
    if (result.Outcome != doRefused) {
        ++FDropsMade;
    }
    // Peers compare their boards after every drop while the game goes on; the drop that ends
    // it is not counted, as it never was on the wire.
    if (result.Outcome != doBoardFull) {
        ++FDrops;
        // Taken after DropBlock but before Collapse. Computers comparing digests must all take
        // them at this point, or equal games would give different numbers.
        if (FDropDigests) {
            FDropDigest = BoardDigest();
        }
    }
    // Copies the board and the scores into the round just finished. It has to run before the next
    // Collapse, which changes both, and costs nothing when drops are not presented.
    const auto keepStep = [this, &result] {
        if (!FPresented || result.Steps.empty()) {
            return;
        }
        TChainStep& step = result.Steps.back();
        step.Board = FGrid;
        for (int32_t i = 0; i < FPlayerCount; ++i) {
            const TPlayerRec* player = Player(i);
            step.Scores.push_back(player ? player->Score : 0);
        }
    };
    if (result.Outcome == doMatched) {
        keepStep();
        while (Collapse()) {
            keepStep();
        }
    }
    FResolving = nullptr;
    for (const TChainStep& step : result.Steps) {
        for (const TChainStep::TPoints& points : step.Scored) {
            result.Points += points.Points;
        }
    }
    result.NextPlayer = FCurrentPlayer;
    result.DropNumber = FDrops;
    result.Digest = FDropDigest;
    // With a limit of 20 the twentieth drop ends the game, after its chain has been resolved. A
    // full board takes precedence as the reason.
    const bool lastAllowed = FDropLimit != kNoDropLimit && FDropsMade >= FDropLimit;
    result.GameOver = result.Outcome == doBoardFull || lastAllowed;
    if (result.GameOver) {
        // Every computer of an online game plays this drop itself and ends here alike.
        FEnd = result.Outcome == doBoardFull ? TMatchEnd::BoardFull : TMatchEnd::DropsUsed;
        FMatchState = TMatchState::Over;
        StopClock();
        for (auto& player : FPlayers) {
            player->Ready = false;
        }
        emit dropped(result);
        emit stopped();
        return result;
    }
    // Moves and drops are refused from here until Settle; a drop without a match leaves the game
    // Running for the next one.
    if (FPresented && result.Outcome == doMatched) {
        FMatchState = TMatchState::Dissolving;
    }
    MarkTurnStart();
    emit dropped(result);
    return result;
}

void TMatch::Settle() {
    if (FMatchState != TMatchState::Dissolving) {
        return;
    }
    FMatchState = TMatchState::Running;
    // Ticks during the showing were added to the next player's Time. Marking the start again keeps
    // them from counting against the turn limit.
    MarkTurnStart();
    emit settled();
}

// A matching pass reports its dissolving cells first and its points after them, so the first
// cell after a score (or after the drop) opens the next round of the chain.
void TMatch::Dissolving(int32_t column, int32_t row) {
    if (!FResolving) {
        return;
    }
    // Two cells, a score and a third cell make two steps: the first holds two cells and the score,
    // the second one cell.
    if (!FStepOpen) {
        FStepOpen = true;
        FResolving->Steps.emplace_back();
    }
    FResolving->Steps.back().Dissolved.push_back({column, row});
}

void TMatch::Scored(int32_t points, int32_t column, int32_t row) {
    // Closes the round for cells only: further scores before the next cell still join the same
    // step.
    FStepOpen = false;
    if (FResolving && !FResolving->Steps.empty()) {
        FResolving->Steps.back().Scored.push_back({points, column, row});
    }
}

// ---- Snapshots ----

TMatch::TSnapshot TMatch::Snapshot() const {
    TSnapshot snapshot;
    // The cast copies just the TGameRules part. State, end reason and limits are left out, while
    // the generator is kept so that blocks drawn after going back come out the same.
    snapshot.Position = static_cast<const TGameRules&>(*this);
    snapshot.Drops = FDrops;
    snapshot.DropDigest = FDropDigest;
    snapshot.DropsMade = FDropsMade;
    snapshot.TurnStartTime = FTurnStartTime;
    snapshot.TurnRanOut = FTurnRanOut;
    snapshot.Random = FRandom;
    return snapshot;
}

// Goes back only within a game of the same size and player count that has not stopped, and changes
// nothing when it refuses.
bool TMatch::RestoreSnapshot(const TSnapshot& snapshot) {
    if (IsStopped() || snapshot.Position.FSize != FSize ||
        snapshot.Position.FPlayerCount != FPlayerCount) {
        return false;
    }
    TGameRules::operator=(snapshot.Position);
    FDrops = snapshot.Drops;
    FDropDigest = snapshot.DropDigest;
    FDropsMade = snapshot.DropsMade;
    FTurnStartTime = snapshot.TurnStartTime;
    FTurnRanOut = snapshot.TurnRanOut;
    FRandom = snapshot.Random;
    FLastDrop = TDropResult();
    // The chain being shown belonged to the position just replaced, so the game runs on without a
    // settled signal.
    if (FMatchState == TMatchState::Dissolving) {
        FMatchState = TMatchState::Running;
    }
    return true;
}

// Makes this game a picture of the other, with no signals and the clock stopped even if the state
// copied is Running. The generator is not copied, so blocks drawn here would not follow the other
// game's.
void TMatch::ShowStateOf(const TMatch& other) {
    StopClock();
    TGameRules::operator=(static_cast<const TGameRules&>(other));
    FDrops = other.FDrops;
    FDropDigest = other.FDropDigest;
    FDropsMade = other.FDropsMade;
    FDropLimit = other.FDropLimit;
    FTurnLimit = other.FTurnLimit;
    FTurnStartTime = other.FTurnStartTime;
    FTurnRanOut = true; // a shown state never runs out of time
    FLastDrop = other.FLastDrop;
    // A drop is shown settled: the state is the one after its chain.
    FMatchState =
        other.FMatchState == TMatchState::Dissolving ? TMatchState::Running : other.FMatchState;
    FEnd = other.FEnd;
}

// ---- Results ----

std::vector<int32_t> TMatch::Standings() const {
    std::vector<int32_t> seats;
    for (int32_t i = 0; i < FPlayerCount; ++i) {
        if (Player(i)) {
            seats.push_back(i);
        }
    }
    // A stable sort leaves equal scores in seat order: scores 50, 80, 80 give seats 1, 2, 0, and
    // Winners then keeps 1 and 2.
    std::stable_sort(seats.begin(), seats.end(),
                     [this](int32_t a, int32_t b) { return Player(a)->Score > Player(b)->Score; });
    return seats;
}

std::vector<int32_t> TMatch::Winners() const {
    std::vector<int32_t> winners = Standings();
    if (!winners.empty()) {
        const int32_t best = Player(winners.front())->Score;
        std::erase_if(winners, [&](int32_t seat) { return Player(seat)->Score != best; });
    }
    return winners;
}

int32_t TMatch::BoardDigest() const {
    constexpr uint8_t kMatchedBit = 0x80;
    constexpr uint8_t kColorBits = 0x0F;
    // This is the 32-bit FNV-1a hash. What is mixed in, and in which order, is part of the
    // agreement between peers: any change here makes equal boards look different.
    uint32_t hash = 2166136261u;
    const auto mix = [&hash](uint8_t byte) {
        hash ^= byte;
        hash *= 16777619u;
    };
    const auto mixInt = [&mix](int32_t value) {
        const auto bits = static_cast<uint32_t>(value);
        // Low byte first by shifting, so the result does not depend on the machine's byte order.
        for (int shift = 0; shift < 32; shift += 8) {
            mix(static_cast<uint8_t>((bits >> shift) & 0xFFu));
        }
    };
    mixInt(FSize);
    for (const auto& column : FGrid) {
        for (const TBlockCell& cell : column) {
            // Color 3 in a matched cell goes in as 0x83, and unmatched as 0x03.
            mix(static_cast<uint8_t>((cell.Color & kColorBits) | (cell.Matched ? kMatchedBit : 0)));
        }
    }
    mixInt(FCurrentPlayer);
    for (int32_t i = 0; i < FPlayerCount; ++i) {
        if (const TPlayerRec* player = Player(i)) {
            mixInt(player->Score);
        }
    }
    return static_cast<int32_t>(hash);
}

void TMatch::DrawBlock() {
    // Without colors the range from 1 to FColors would be empty, which
    // std::uniform_int_distribution does not allow.
    if (FColors < 1) {
        return;
    }
    std::uniform_int_distribution<int> color(1, FColors);
    for (uint8_t& cell : FBlock) {
        cell = static_cast<uint8_t>(color(FRandom));
    }
    if (FStepsWatched) {
        emit blockDrawn();
    }
}

void TMatch::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&TMatch::moved) ||
        signal == QMetaMethod::fromSignal(&TMatch::blockDrawn)) {
        // Stays set after a disconnect, as nothing here clears it. Until the first connection,
        // moves and draws skip their signals.
        FStepsWatched = true;
    }
    QObject::connectNotify(signal);
}
