#include "UnitTintafall.h"

#include "PeerMessages.h"
#include "TintafallSockets.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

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

TTintafall::TTintafall()
    : FClock(std::make_unique<QTimer>()), FHoldTimer(std::make_unique<QTimer>()),
      FRejoinTimer(std::make_unique<QTimer>()) {
    FClock->setInterval(kClockIntervalMs);
    QObject::connect(FClock.get(), &QTimer::timeout, FClock.get(), [this] { OnClockTimeout(); });
    FHoldTimer->setInterval(kClockIntervalMs);
    QObject::connect(FHoldTimer.get(), &QTimer::timeout, FHoldTimer.get(), [this] { HoldTick(); });
    FRejoinTimer->setSingleShot(true);
    QObject::connect(FRejoinTimer.get(), &QTimer::timeout, FRejoinTimer.get(),
                     [this] { RejoinAttempt(); });
    InitNetwork();
}

TTintafall::~TTintafall() {
    ShutdownNetwork();
    FClock->stop();
    FHoldTimer->stop();
    FRejoinTimer->stop();
}

void TTintafall::OnClockTimeout() {
    Tick();
}

// ---- Game state ----

bool TTintafall::NewGame(TGameMode mode, int32_t playerCount, int32_t colorCount, int32_t gridSize,
                         const std::vector<std::string>& names) {
    if ((mode != gmLocal && mode != gmHost) || playerCount < 1 || playerCount > kMaxPlayers ||
        colorCount < 1 || colorCount > kMaxColors || gridSize < kMinGridSize ||
        gridSize > kMaxGridSize)
        return false;

    bool result = true;
    // Leaving a game for a new one is said: a guest's host would keep its seat, a host's
    // version-201 guests would wait for it to come back.
    SayGoodbye();
    HostSaysGoodbye();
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
    FWatching = false;
    FWatcherName.clear();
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
    FDrops = 0;
    FDropDigest = 0;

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
        Notice(peer::Encode(peer::msg::Control{peer::ccStart}));
    if (OnStart)
        OnStart(*this);
}

void TTintafall::Pause() {
    if (FState != gsRunning)
        return;
    FState = gsPaused;
    FClock->stop();
    Notice(peer::Encode(peer::msg::Control{peer::ccPause}));
    if (OnPause)
        OnPause(*this);
}

void TTintafall::Resume() {
    // A host's game waits while a seat waits for its guest.
    if (FState != gsPaused || (FGameMode == gmHost && !FHeldSeats.empty()))
        return;
    FState = gsRunning;
    if (FGameMode != gmGuest && !FClockHeld)
        FClock->start();
    Notice(peer::Encode(peer::msg::Control{peer::ccStart}));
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
    Notice(peer::Encode(peer::msg::Control{peer::ccStop}) +
           peer::Encode(peer::msg::Control{peer::ccClose}));
    if (OnStop)
        OnStop(*this);
}

void TTintafall::SetReady() {
    if (FGameMode == gmLocal || FGameEnded || FWatching)
        return;
    if (FGameMode == gmGuest && FLocalPlayer == 0) {
        FReadyPending = true;
        return;
    }
    if (TPlayerRec* local = Player(FLocalPlayer))
        local->Ready = true;
    // Readiness goes out whoever is on turn.
    SendToPeers(peer::Encode(peer::msg::Ready{FLocalPlayer}));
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
        SendToPeers(peer::Encode(peer::msg::Time{current->Time}));
}

void TTintafall::Notice(const std::string& message) {
    if (FGameMode == gmLocal)
        return;
    // A host's computer seats play at the host: their moves go out as the host's do.
    if (FCurrentPlayer != FLocalPlayer && !(FGameMode == gmHost && ComputerOnTurn()))
        return;
    SendToPeers(message);
}

// ---- Computer seats ----

bool TTintafall::SetComputerSeat(int32_t index, bool computer, uint8_t strength) {
    TPlayerRec* player = Player(index);
    if (!player || strength > 2 || FGameMode == gmGuest ||
        (FGameMode == gmHost && index == FLocalPlayer))
        return false;
    player->Computer = computer;
    player->Strength = computer ? strength : 0;
    if (FGameMode == gmHost)
        player->Ready = computer; // nobody has to say it is ready for it
    return true;
}

bool TTintafall::ComputerOnTurn() const {
    const TPlayerRec* player = Player(FCurrentPlayer);
    return FGameMode != gmGuest && player && player->Computer;
}

int32_t TTintafall::GuestSeats() const {
    int32_t seats = 0;
    for (int32_t i = 0; i < FPlayerCount; ++i) {
        const TPlayerRec* player = Player(i);
        if (i != FLocalPlayer && player && !player->Computer)
            ++seats;
    }
    return seats;
}

// ---- Block moves and drop ----

// A guest whose player is on turn holds the previous block until the host's next block for
// the last drop has arrived: moving or turning the old one would give this board other colours
// than the host's.
bool TTintafall::WaitingForBlock() const {
    return FGameMode == gmGuest && FAwaitingBlock && FCurrentPlayer == FLocalPlayer;
}

void TTintafall::MoveLeft() {
    if (FState != gsRunning || WaitingForBlock() || WatcherHands() || !ShiftLeft())
        return;
    Notice(peer::Encode(peer::msg::Move{peer::mvLeft}));
}

void TTintafall::MoveRight() {
    if (FState != gsRunning || WaitingForBlock() || WatcherHands() || !ShiftRight())
        return;
    Notice(peer::Encode(peer::msg::Move{peer::mvRight}));
}

void TTintafall::RotateUp() {
    if (FState != gsRunning || WaitingForBlock() || WatcherHands())
        return;
    TurnUp();
    Notice(peer::Encode(peer::msg::Move{peer::mvRotateUp}));
}

void TTintafall::RotateDown() {
    if (FState != gsRunning || WaitingForBlock() || WatcherHands())
        return;
    TurnDown();
    Notice(peer::Encode(peer::msg::Move{peer::mvRotateDown}));
}

void TTintafall::Drop() {
    if (FState != gsRunning || WaitingForBlock() || WatcherHands() || FDissolves.Head)
        return;
    if (!HasRoom(FColumn))
        return; // full column: the block stays and the turn stays

    // The receivers repeat the whole drop themselves, so the notice goes before the fall.
    Notice(peer::Encode(peer::msg::Move{peer::mvDrop}));
    FChain = 0;
    FChainRoundOpen = false;
    if (DropBlock() == doBoardFull) {
        // The game ends here on every computer alike: each plays this drop itself.
        FGameOver = true;
        Stop();
        return;
    }
    AfterDrop();

    if (FGameMode == gmGuest) {
        FAwaitingBlock = true; // the host's next block is on its way
        return;
    }
    DrawBlock();
    if (FGameMode == gmHost)
        SendToPeers(peer::Encode(peer::msg::NextBlock{{FBlock[0], FBlock[1], FBlock[2]}}));
}

void TTintafall::DrawBlock() {
    if (FColors < 1)
        return;
    std::uniform_int_distribution<int> color(1, FColors);
    for (uint8_t& cell : FBlock)
        cell = static_cast<uint8_t>(color(FRandom));
}

// A matching pass reports its dissolving cells first and its points after them, so the first
// cell after a score (or after the drop) opens the next round of the chain.
void TTintafall::Dissolving(int32_t column, int32_t row) {
    if (!FChainRoundOpen) {
        FChainRoundOpen = true;
        ++FChain;
    }
    FDissolves.Add(column, row);
}

void TTintafall::Scored(int32_t points, int32_t column, int32_t row) {
    FChainRoundOpen = false;
    FScores.Add(points, column, row);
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
