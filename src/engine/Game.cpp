#include "Game.h"

#include "PeerConnection.h"
#include "PeerMessages.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

// ---- Construction ----

TTintafall::TTintafall()
    : FHoldTimer(std::make_unique<QTimer>()), FRejoinTimer(std::make_unique<QTimer>()) {
    FHoldTimer->setInterval(kClockIntervalMs);
    QObject::connect(FHoldTimer.get(), &QTimer::timeout, FHoldTimer.get(), [this] { HoldTick(); });
    FRejoinTimer->setSingleShot(true);
    QObject::connect(FRejoinTimer.get(), &QTimer::timeout, FRejoinTimer.get(),
                     [this] { RejoinAttempt(); });
    // A host tells its guests the seconds of the player on turn.
    QObject::connect(this, &TMatch::ticked, this, [this] {
        if (FGameMode == gmHost) {
            if (const TPlayerRec* current = Player(FCurrentPlayer)) {
                SendToPeers(peer::Encode(peer::msg::Time{current->Time}));
            }
        }
    });
    InitNetwork();
}

TTintafall::~TTintafall() {
    ShutdownNetwork();
    FHoldTimer->stop();
    FRejoinTimer->stop();
}

// ---- Game state ----

bool TTintafall::NewGame(TGameMode mode, int32_t playerCount, int32_t colorCount, int32_t gridSize,
                         const std::vector<std::string>& names) {
    if ((mode != gmLocal && mode != gmHost) || !ValidShape(playerCount, colorCount, gridSize)) {
        return false;
    }

    bool result = true;
    // Leaving a game for a new one is said: a guest's host would keep its seat, a host's
    // version-201 guests would wait for it to come back.
    SayGoodbye();
    HostSaysGoodbye();
    Stop();
    FGameMode = mode;
    FLocalPlayer = 0;
    FWatching = false;
    FWatcherName.clear();
    Setup(playerCount, colorCount, gridSize, names);
    SetOwnClock(true);
    SetDropDigests(mode == gmHost);

    CloseServer();
    if (mode == gmHost && !Listen()) {
        result = false;
    }
    return result;
}

void TTintafall::Start() {
    if (!TMatch::Start()) {
        return;
    }
    if (FGameMode == gmGuest) {
        SetOwnClock(false);
    }
    // A guest starts only when its host says so, so only a host announces the start.
    if (FGameMode == gmHost) {
        Notice(peer::Encode(peer::msg::Control{peer::ccStart}));
    }
    if (OnStart) {
        OnStart(*this);
    }
}

void TTintafall::Pause() {
    if (!TMatch::Pause()) {
        return;
    }
    Notice(peer::Encode(peer::msg::Control{peer::ccPause}));
    if (OnPause) {
        OnPause(*this);
    }
}

void TTintafall::Resume() {
    // A host's game waits while a seat waits for its guest.
    if (FGameMode == gmHost && (!FHeldSeats.empty() || !FDecidingSeats.empty())) {
        return;
    }
    if (!TMatch::Resume()) {
        return;
    }
    Notice(peer::Encode(peer::msg::Control{peer::ccStart}));
    if (OnResume) {
        OnResume(*this);
    }
}

void TTintafall::Stop() {
    if (!TMatch::Stop()) {
        return;
    }
    AfterStop();
}

void TTintafall::AfterStop() {
    Notice(peer::Encode(peer::msg::Control{peer::ccStop}) +
           peer::Encode(peer::msg::Control{peer::ccClose}));
    if (OnStop) {
        OnStop(*this);
    }
}

void TTintafall::SetReady() {
    if (FGameMode == gmLocal || State() == TMatchState::Over || FWatching) {
        return;
    }
    if (FGameMode == gmGuest && FLocalPlayer == 0) {
        FReadyPending = true;
        return;
    }
    if (TPlayerRec* local = Player(FLocalPlayer)) {
        local->Ready = true;
    }
    // Readiness goes out whoever is on turn.
    SendToPeers(peer::Encode(peer::msg::Ready{FLocalPlayer}));
    if (FGameMode != gmHost) {
        return;
    }
    const bool allReady = std::all_of(FPlayers.begin(), FPlayers.end(),
                                      [](const auto& player) { return player->Ready; });
    if (allReady) {
        Start();
    }
}

void TTintafall::SetNetwork(TMemoryNetwork* network) {
    FServer->SetNetwork(network);
    FClient->SetNetwork(network);
}

void TTintafall::HoldClock(bool hold) {
    SetClockHeld(FGameMode == gmLocal && hold);
}

void TTintafall::Notice(const std::string& message) {
    if (FGameMode == gmLocal) {
        return;
    }
    // A host's computer seats play at the host: their moves go out as the host's do.
    if (FCurrentPlayer != FLocalPlayer && !(FGameMode == gmHost && ComputerOnTurn())) {
        return;
    }
    SendToPeers(message);
}

// ---- Computer seats ----

bool TTintafall::SetComputerSeat(int32_t index, bool computer, uint8_t strength) {
    TPlayerRec* player = Player(index);
    if (!player || strength > 2 || FGameMode == gmGuest ||
        (FGameMode == gmHost && index == FLocalPlayer)) {
        return false;
    }
    player->Computer = computer;
    player->Strength = computer ? strength : 0;
    if (FGameMode == gmHost) {
        player->Ready = computer; // nobody has to say it is ready for it
    }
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
        if (i != FLocalPlayer && player && !player->Computer) {
            ++seats;
        }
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
    if (WaitingForBlock() || WatcherHands() || !TMatch::MoveLeft()) {
        return;
    }
    Notice(peer::Encode(peer::msg::Move{peer::mvLeft}));
}

void TTintafall::MoveRight() {
    if (WaitingForBlock() || WatcherHands() || !TMatch::MoveRight()) {
        return;
    }
    Notice(peer::Encode(peer::msg::Move{peer::mvRight}));
}

void TTintafall::RotateUp() {
    if (WaitingForBlock() || WatcherHands() || !TMatch::RotateUp()) {
        return;
    }
    Notice(peer::Encode(peer::msg::Move{peer::mvRotateUp}));
}

void TTintafall::RotateDown() {
    if (WaitingForBlock() || WatcherHands() || !TMatch::RotateDown()) {
        return;
    }
    Notice(peer::Encode(peer::msg::Move{peer::mvRotateDown}));
}

void TTintafall::Drop() {
    if (State() != TMatchState::Running || WaitingForBlock() || WatcherHands() ||
        !HasRoom(FColumn)) {
        return; // a full column keeps the block and the turn
    }
    // The receivers repeat the whole drop themselves, so the notice goes before the fall.
    Notice(peer::Encode(peer::msg::Move{peer::mvDrop}));
    const TDropResult& result = TMatch::Drop();
    if (result.GameOver) {
        // The game ends here on every computer alike: each plays this drop itself.
        AfterStop();
        return;
    }
    AfterDrop();

    if (FGameMode == gmGuest) {
        FAwaitingBlock = true; // the host's next block is on its way
        return;
    }
    DrawBlock();
    if (FGameMode == gmHost) {
        SendToPeers(peer::Encode(peer::msg::NextBlock{{FBlock[0], FBlock[1], FBlock[2]}}));
    }
}
