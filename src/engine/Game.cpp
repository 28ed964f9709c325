#include "Game.h"

#include "GuestSession.h"
#include "HostSession.h"
#include "PeerConnection.h"
#include "PeerMessages.h"

#include <QMetaMethod>
#include <QTimer>

#include <algorithm>

namespace {

constexpr uint8_t kMatchedBit = 0x80;
constexpr uint8_t kColorBits = 0x0F;
constexpr uint8_t kEndedFlag = 0x01;
// The state byte of a whole state: what a peer of any version reads.
constexpr uint8_t kWireStopped = 0;
constexpr uint8_t kWireRunning = 1;
constexpr uint8_t kWirePaused = 2;

uint8_t WireState(TMatchState state) {
    switch (state) {
    case TMatchState::Running:
    case TMatchState::Dissolving:
        return kWireRunning;
    case TMatchState::Paused:
        return kWirePaused;
    default:
        return kWireStopped;
    }
}

std::string ControlMessage(uint8_t control) {
    return peer::Encode(peer::msg::Control{control});
}

// A session that ends is dropped at once and deleted from the event loop: it may be the one
// whose handler is running.
template <typename TSession> void Retire(std::unique_ptr<TSession>& session) {
    if (session) {
        session->Close();
        session.release()->deleteLater();
    }
}

} // namespace

// ---- Construction ----

TTintafall::TTintafall() {
    FSettings.HoldTickMs = kClockIntervalMs;
    // A host tells its guests the seconds of the player on turn.
    connect(this, &TMatch::ticked, this, [this] {
        if (FHost) {
            if (const TPlayerRec* current = Player(FCurrentPlayer)) {
                FHost->Broadcast(peer::Encode(peer::msg::Time{current->Time}));
            }
        }
    });
    connect(this, &TMatch::turnRanOut, this, &TTintafall::OnTurnRanOut);
}

// The engine is going away: nobody is left to hear of these closes.
TTintafall::~TTintafall() {
    if (FHost) {
        FHost->SayGoodbye();
    }
    if (FGuest) {
        FGuest->SayGoodbye();
    }
    FHost.reset();
    FGuest.reset();
}

void TTintafall::EndSession() {
    if (FGuest) {
        FGuest->SayGoodbye();
    }
    if (FHost) {
        FHost->SayGoodbye();
        // Its guests see the standings so far: so does the host.
        if (!IsStopped()) {
            SetEnd(TMatchEnd::HostEnded);
        }
    }
    // The peers of today's protocol hear the stop as they always did.
    Stop();
    Retire(FHost);
    Retire(FGuest);
}

// ---- Game state ----

bool TTintafall::NewGame(TGameMode mode, int32_t playerCount, int32_t colorCount, int32_t gridSize,
                         const std::vector<std::string>& names) {
    if ((mode != gmLocal && mode != gmHost) || !ValidShape(playerCount, colorCount, gridSize)) {
        return false;
    }
    // Leaving a game for a new one is said: a guest's host would keep its seat, a host's
    // version-201 guests would wait for it to come back.
    EndSession();
    FGameMode = mode;
    FLocalPlayer = 0;
    FReadyPending = false;
    FAwaitingBlock = false;
    Setup(playerCount, colorCount, gridSize, names);
    FUndo.clear();
    FAidsUsed = 0;
    SetDropLimit(mode == gmLocal && playerCount == 1 ? kSoloDrops : kNoDropLimit);
    SetTurnLimit(kNoTurnLimit);
    SetOwnClock(true);
    SetDropDigests(mode == gmHost);
    if (mode != gmHost) {
        return true;
    }
    FHost = std::make_unique<THostSession>(*this, FSettings);
    if (FHost->Listen()) {
        return true;
    }
    emit networkError();
    return false;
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
        Notice(ControlMessage(peer::ccStart));
    }
    emit gameStarted();
}

void TTintafall::Pause() {
    if (!TMatch::Pause()) {
        return;
    }
    Notice(ControlMessage(peer::ccPause));
    emit gamePaused();
}

void TTintafall::Resume() {
    // A host's game waits while a seat waits for its guest.
    if (FHost && FHost->HoldsSeats()) {
        return;
    }
    if (!TMatch::Resume()) {
        return;
    }
    Notice(ControlMessage(peer::ccStart));
    emit gameResumed();
}

void TTintafall::Stop() {
    if (!TMatch::Stop()) {
        return;
    }
    AfterStop();
}

void TTintafall::AfterStop() {
    Notice(ControlMessage(peer::ccStop) + ControlMessage(peer::ccClose));
    emit gameStopped();
}

void TTintafall::StopAndReport(TReport report) {
    Stop();
    if (report == TReport::Disconnected) {
        emit disconnected();
    } else {
        emit networkError();
    }
}

void TTintafall::SetReady() {
    if (FGameMode == gmLocal || State() == TMatchState::Over || Watching()) {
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
    if (FGameMode == gmHost) {
        StartWhenAllReady();
    }
}

void TTintafall::StartWhenAllReady() {
    const bool allReady = std::all_of(FPlayers.begin(), FPlayers.end(),
                                      [](const auto& player) { return player->Ready; });
    if (allReady) {
        Start();
    }
}

void TTintafall::SetNetwork(TMemoryNetwork* network) {
    FSettings.Network = network;
}

void TTintafall::HoldClock(bool hold) {
    SetClockHeld(FGameMode == gmLocal && hold);
}

void TTintafall::Notice(const std::string& message) {
    if (FTakingTurnOf >= 0 && message.size() == 2 &&
        static_cast<uint8_t>(message[0]) == peer::mcMove) {
        FMovesTaken.push_back(static_cast<uint8_t>(message[1]));
    }
    if (FGameMode == gmLocal) {
        return;
    }
    // A host's computer seats play at the host, and so does the computer that takes a turn
    // whose time ran out: their moves go out as the host's do, to every guest.
    if (FCurrentPlayer != FLocalPlayer &&
        !(FGameMode == gmHost && (ComputerOnTurn() || FTakingTurnOf >= 0))) {
        return;
    }
    SendToPeers(message);
}

// ---- The turn clock ----

void TTintafall::OnTurnRanOut(int32_t seat) {
    const TPlayerRec* player = Player(seat);
    // A guest only shows the clock: its host decides. Computer seats are never late.
    if (FGameMode == gmGuest || !player || player->Computer) {
        return;
    }
    if (FGameMode == gmHost && seat != FLocalPlayer && FHost) {
        FHost->TurnRanOut(seat);
        return;
    }
    TimeOutTurn(seat);
}

void TTintafall::TimeOutTurn(int32_t seat) {
    if (!IsRunning() || FCurrentPlayer != seat || FTakingTurnOf >= 0) {
        return;
    }
    // The drop being shown is over as far as this turn is concerned.
    Settle();
    FTakingTurnOf = seat;
    FMovesTaken.clear();
    emit turnTimedOut(seat);
    const bool dropped = !FMovesTaken.empty() && FMovesTaken.back() == peer::mvDrop;
    if (!dropped && IsRunning() && FCurrentPlayer == seat) {
        // Nobody chose a move: the block drops where it is, or in the nearest column that
        // has room.
        std::vector<uint8_t> moves;
        for (int32_t distance = 0; distance < FSize; ++distance) {
            const int32_t left = FColumn - distance;
            const int32_t right = FColumn + distance;
            const uint8_t step = left >= 0 && HasRoom(left) ? peer::mvLeft : peer::mvRight;
            if ((left >= 0 && HasRoom(left)) || (right < FSize && HasRoom(right))) {
                moves.assign(static_cast<std::size_t>(distance), step);
                break;
            }
        }
        moves.push_back(peer::mvDrop);
        PlayTurnFor(seat, moves);
    }
    const std::vector<uint8_t> taken = std::move(FMovesTaken);
    FTakingTurnOf = -1;
    FMovesTaken.clear();
    if (FHost && seat != FLocalPlayer) {
        FHost->TurnTaken(seat, taken);
    }
}

void TTintafall::PlayMove(uint8_t move) {
    switch (move) {
    case peer::mvLeft:
        MoveLeft();
        break;
    case peer::mvRight:
        MoveRight();
        break;
    case peer::mvRotateUp:
        RotateUp();
        break;
    case peer::mvRotateDown:
        RotateDown();
        break;
    case peer::mvDrop:
        Drop();
        break;
    default:
        break;
    }
}

bool TTintafall::PlayTurnFor(int32_t seat, const std::vector<uint8_t>& moves) {
    if (seat != FTakingTurnOf || FCurrentPlayer != seat) {
        return false;
    }
    for (const uint8_t move : moves) {
        if (!IsRunning() || FCurrentPlayer != seat) {
            break;
        }
        PlayMove(move);
        if (!FMovesTaken.empty() && FMovesTaken.back() == peer::mvDrop) {
            return true;
        }
    }
    return false;
}

void TTintafall::SendToPeers(const std::string& message) {
    if (FGameMode == gmHost && FHost) {
        FHost->Broadcast(message);
    } else if (FGameMode == gmGuest && FGuest) {
        FGuest->Send(message);
    }
}

void TTintafall::SendChat(const std::string& text) {
    if (FGameMode == gmLocal) {
        return;
    }
    // A watcher's line goes out as player -1: the host puts its name to it.
    SendToPeers(peer::Encode(peer::msg::Chat{FLocalPlayer, text}));
    emit chatSent(text);
}

bool TTintafall::PauseForMissing(bool tellPeers) {
    if (!IsRunning()) {
        return false;
    }
    SetState(TMatchState::Paused);
    StopClock();
    if (tellPeers) {
        SendToPeers(ControlMessage(peer::ccPause));
    }
    emit gamePaused();
    return true;
}

void TTintafall::ResumeAfterMissing() {
    if (State() != TMatchState::Paused) {
        return;
    }
    SetState(TMatchState::Running);
    RearmTurnClock();
    StartClock();
    SendToPeers(ControlMessage(peer::ccStart));
    emit gameResumed();
}

// ---- The sessions ----

int TTintafall::ConnectionCount() const {
    return FHost ? FHost->ConnectionCount() : 0;
}

int TTintafall::SeatedGuests() const {
    return FHost ? FHost->SeatedGuests() : 0;
}

int TTintafall::WatcherCount() const {
    return FHost ? FHost->WatcherCount() : 0;
}

uint16_t TTintafall::ListeningPort() const {
    return FHost ? FHost->ListeningPort() : 0;
}

TServerSocket* TTintafall::Server() const {
    return FHost ? &FHost->Server() : nullptr;
}

TClientSocket* TTintafall::Client() const {
    return FGuest ? &FGuest->Client() : nullptr;
}

bool TTintafall::Watching() const {
    return FGuest && FGuest->Watching();
}

bool TTintafall::WatcherLetIn() const {
    const auto* watcher = dynamic_cast<const TWatcherSession*>(FGuest.get());
    return watcher && watcher->LetIn();
}

std::string TTintafall::WatcherName() const {
    const auto* watcher = dynamic_cast<const TWatcherSession*>(FGuest.get());
    return watcher ? watcher->Name() : std::string();
}

int32_t TTintafall::HelloVersion() const {
    if (FGuest) {
        return FGuest->HelloVersion();
    }
    return FSettings.Extended ? peer::kExtendedVersion : FVersion;
}

bool TTintafall::Rejoining() const {
    return FGuest && FGuest->Rejoining();
}

int TTintafall::WholeStatesTaken() const {
    return FGuest ? FGuest->WholeStatesTaken() : 0;
}

int64_t TTintafall::LastRejoinNs() const {
    return FGuest ? FGuest->LastRejoinNs() : 0;
}

std::vector<TMissingSeat> TTintafall::MissingSeats() const {
    if (FHost) {
        return FHost->MissingSeats();
    }
    return FGuest ? FGuest->MissingSeats() : std::vector<TMissingSeat>{};
}

bool TTintafall::SeatTimeoutAsked() const {
    return isSignalConnected(QMetaMethod::fromSignal(&TTintafall::seatTimedOut));
}

bool TTintafall::EndHold(int32_t seat, TSeatTimeout choice) {
    return FHost && FHost->EndHold(seat, choice);
}

void TTintafall::AnswerSeatTimeout(int32_t seat, TSeatTimeout choice) {
    if (FHost) {
        FHost->AnswerSeatTimeout(seat, choice);
    }
}

bool TTintafall::JoinGame(const std::string& playerName, const std::string& address) {
    ResetForGuest(playerName, false);
    return OpenGuestSession(std::make_unique<TGuestSession>(*this, FSettings, playerName), address);
}

bool TTintafall::WatchGame(const std::string& watcherName, const std::string& address) {
    if (!FSettings.Extended) {
        return false;
    }
    ResetForGuest(watcherName, true);
    return OpenGuestSession(
        std::make_unique<TWatcherSession>(*this, FSettings, CutText(watcherName, 255)), address);
}

bool TTintafall::JoinGameThrough(const std::string& playerName, TConnector connector,
                                 const std::string& label) {
    ResetForGuest(playerName, false);
    return OpenGuestSessionThrough(std::make_unique<TGuestSession>(*this, FSettings, playerName),
                                   std::move(connector), label);
}

bool TTintafall::WatchGameThrough(const std::string& watcherName, TConnector connector,
                                  const std::string& label) {
    if (!FSettings.Extended) {
        return false;
    }
    ResetForGuest(watcherName, true);
    return OpenGuestSessionThrough(
        std::make_unique<TWatcherSession>(*this, FSettings, CutText(watcherName, 255)),
        std::move(connector), label);
}

bool TTintafall::AdoptConnection(TTransport* transport) {
    if (!transport) {
        return false;
    }
    if (!FHost) {
        transport->setParent(nullptr);
        transport->Close();
        transport->deleteLater();
        return false;
    }
    FHost->AdoptConnection(transport);
    return true;
}

bool TTintafall::RejoinGame(const std::string& playerName, const std::string& address, int32_t seat,
                            const peer::TSeatKey& key) {
    if (!FSettings.Extended || key == peer::TSeatKey{} || seat < 1 || seat >= kMaxPlayers) {
        return false;
    }
    ResetForGuest(playerName, false);
    // The seat asked for; the host's whole state puts every player in place.
    FLocalPlayer = seat;
    FGuest = std::make_unique<TGuestSession>(*this, FSettings, playerName);
    if (FGuest->OpenRejoin(address, seat, key)) {
        return true;
    }
    emit networkError();
    return false;
}

peer::TSeatKey TTintafall::SeatKey() const {
    return FGuest ? FGuest->SeatKey() : peer::TSeatKey{};
}

void TTintafall::LeaveOnline() {
    if (FHost || FGuest) {
        EndSession();
    }
}

bool TTintafall::EndedByHostSaid() const {
    return FGuest && FGuest->HostEnded();
}

void TTintafall::EndedByHost() {
    if (!IsStopped()) {
        SetEnd(TMatchEnd::HostEnded);
    }
    Stop();
    emit missingChanged();
    emit hostEnded();
}

std::vector<int32_t> TTintafall::SeatsToDecide() const {
    return FHost ? FHost->DecidingSeats() : std::vector<int32_t>{};
}

void TTintafall::ResetForGuest(const std::string& name, bool watch) {
    // A guest leaving its game for another says so, or its host would keep its seat; a host
    // tells its version-201 guests. A game this computer was hosting ends here.
    EndSession();
    ClearGrid();
    FGameMode = gmGuest;
    FCurrentPlayer = 0;
    // Our own name waits in record 0 until the host tells us our seat; a watcher holds no
    // seat, not even for a moment.
    FLocalPlayer = watch ? peer::kWatcherSeat : 0;
    FReadyPending = false;
    FAwaitingBlock = false;
    SetTurnLimit(kNoTurnLimit); // the host says whether its game has one
    SetDropLimit(kNoDropLimit); // and a game online has no aids
    FUndo.clear();
    FAidsUsed = 0;
    SetEnd(TMatchEnd::None);
    SetState(TMatchState::Waiting);
    SetOwnClock(false); // a guest's clock is its host's
    SetDropDigests(true);
    FColumn = 0;
    SetDropCount(0, 0);
    for (auto& player : FPlayers) {
        player->Time = 0;
        player->Score = 0;
        player->Ready = false;
        player->Computer = false; // a guest plays only its own seat
        player->Strength = 0;
    }
    if (FPlayers.empty()) {
        FPlayers.push_back(std::make_unique<TPlayerRec>());
        FPlayerCount = 1;
    }
    FPlayers[0]->Name = watch ? std::string() : CutText(name, 255);
    FPlayers[0]->Time = 0;
    FPlayers[0]->Score = 0;
    FPlayers[0]->Ready = false;
}

bool TTintafall::OpenGuestSession(std::unique_ptr<TGuestSession> session,
                                  const std::string& address) {
    FGuest = std::move(session);
    if (FGuest->Open(address)) {
        return true;
    }
    emit networkError();
    return false;
}

bool TTintafall::OpenGuestSessionThrough(std::unique_ptr<TGuestSession> session,
                                         TConnector connector, const std::string& label) {
    FGuest = std::move(session);
    if (FGuest->OpenThrough(std::move(connector), label)) {
        return true;
    }
    emit networkError();
    return false;
}

void TTintafall::FeedPeerBytes(const char* data, std::size_t size) {
    if (FHost) {
        FHost->FeedBytes(data, size);
    } else if (FGuest) {
        FGuest->FeedBytes(data, size);
    }
}

// ---- What the sessions do to the game ----

// A peer's move, made by the player on turn at another computer. Three things would let the
// boards drift apart if the local rules held: this computer may still be showing the last
// dissolve (a drop would be refused), its own player's chain may still be showing (so it
// believes itself on turn and would echo the move), and its player may have paused here
// alone. None of them stops the peer's move: the chain is played out at once.
void TTintafall::PlayPeerMove(uint8_t move) {
    if (move > peer::mvDrop || IsStopped()) {
        return;
    }
    const bool pausedHere = State() == TMatchState::Paused;
    FPeerMove = true;
    const std::unique_ptr<bool, void (*)(bool*)> peerMoveEnds(&FPeerMove,
                                                              [](bool* f) { *f = false; });
    if (pausedHere) {
        SetState(TMatchState::Running);
    }
    // The drop this side is still showing is over at the peer.
    Settle();
    PlayMove(move);
    if (pausedHere && IsRunning()) {
        SetState(TMatchState::Paused);
    }
}

bool TTintafall::TakeGridSize(int32_t size) {
    if (size < kSmallestGameGrid || size > kMaxGridSize) {
        return false;
    }
    FSize = size;
    FGrid.assign(static_cast<std::size_t>(FSize), std::vector<TBlockCell>(FSize));
    if (FColumn >= FSize) {
        FColumn = 0;
    }
    return true;
}

bool TTintafall::TakePlayerCount(int32_t count) {
    if (count < 1 || count > kMaxPlayers) {
        return false;
    }
    // Records that exist are kept: record 0 still holds our own name.
    while (static_cast<int32_t>(FPlayers.size()) < count) {
        FPlayers.push_back(std::make_unique<TPlayerRec>());
    }
    FPlayers.resize(static_cast<std::size_t>(count));
    FPlayerCount = count;
    if (FLocalPlayer >= count) {
        FLocalPlayer = 0;
    }
    if (FCurrentPlayer >= count) {
        FCurrentPlayer = 0;
    }
    return true;
}

void TTintafall::TakeSeat(int32_t seat) {
    FLocalPlayer = seat;
    const std::string name = FPlayers[0]->Name;
    FPlayers[static_cast<std::size_t>(seat)]->Name = name;
    SendToPeers(peer::Encode(peer::msg::PlayerName{seat, name}));
    if (FReadyPending) {
        FReadyPending = false;
        SetReady();
    }
}

void TTintafall::TakeBlock(const std::array<uint8_t, 3>& colors) {
    // A block with a colour that does not exist would put holes or unknown tiles on the
    // board; it is ignored.
    const auto valid = [](uint8_t color) { return color >= 1 && color <= kMaxColors; };
    if (std::all_of(colors.begin(), colors.end(), valid)) {
        std::copy(colors.begin(), colors.end(), FBlock);
        FAwaitingBlock = false;
        emit blockDrawn();
    }
}

std::string TTintafall::WholeStateMessage(int32_t seat) const {
    peer::msg::WholeState state;
    state.side = FSize;
    state.colors = FColors;
    state.seat = seat;
    state.current = FCurrentPlayer;
    state.column = FColumn;
    state.drops = DropCount();
    state.state = WireState(State());
    state.flags = State() == TMatchState::Over ? kEndedFlag : 0;
    std::copy(std::begin(FBlock), std::end(FBlock), state.block.begin());
    for (int32_t i = 0; i < FPlayerCount; ++i) {
        const TPlayerRec* player = Player(i);
        const TPlayerRec empty;
        const TPlayerRec& record = player ? *player : empty;
        state.players.push_back(
            {record.Time, record.Score, static_cast<uint8_t>(record.Ready ? 1 : 0), record.Name});
    }
    for (int32_t column = 0; column < FSize; ++column) {
        for (int32_t row = 0; row < FSize; ++row) {
            const TBlockCell* cell = Cell(column, row);
            const uint8_t color = cell ? cell->Color : 0;
            state.cells.push_back(static_cast<char>((color & kColorBits) |
                                                    (cell && cell->Matched ? kMatchedBit : 0)));
        }
    }
    return peer::Encode(state);
}

// Everything is checked before anything changes: a state that does not hold together closes
// the connection and leaves the board as it was.
std::optional<TMatchState> TTintafall::TakeWholeState(const std::string& payload, bool watcher) {
    const auto whole = peer::Decode<peer::msg::WholeState>(payload);
    if (!whole) {
        return std::nullopt;
    }
    const int32_t size = whole->side;
    const int32_t colors = whole->colors;
    const auto count = static_cast<int32_t>(whole->players.size());
    const int32_t seat = whole->seat;
    const int32_t current = whole->current;
    const int32_t column = whole->column;
    const int32_t drops = whole->drops;
    const uint8_t state = whole->state;
    const uint8_t flags = whole->flags;
    if (size < kSmallestGameGrid || size > kMaxGridSize || colors < 1 || colors > kMaxColors ||
        count < 2 || count > kMaxPlayers ||
        (watcher ? seat != peer::kWatcherSeat : seat < 1 || seat >= count) || current < 0 ||
        current >= count || column < 0 || column >= size || drops < 0 || state > kWirePaused ||
        (flags & ~kEndedFlag) != 0) {
        return std::nullopt;
    }
    for (const uint8_t color : whole->block) {
        if (color < 1 || color > kMaxColors) {
            return std::nullopt;
        }
    }
    std::vector<TPlayerRec> players(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < players.size(); ++i) {
        const peer::msg::WholeState::Player& sent = whole->players[i];
        if (sent.ready > 1) {
            return std::nullopt;
        }
        players[i].Time = sent.time;
        players[i].Score = sent.score;
        players[i].Ready = sent.ready == 1;
        players[i].Name = peer::OneLine(sent.name);
    }
    // The cells come column by column, as the grid holds them.
    std::vector<std::vector<TBlockCell>> grid(
        static_cast<std::size_t>(size), std::vector<TBlockCell>(static_cast<std::size_t>(size)));
    std::size_t next = 0;
    for (auto& cells : grid) {
        for (TBlockCell& cell : cells) {
            const auto value = static_cast<uint8_t>(whole->cells[next++]);
            cell.Color = value & kColorBits;
            cell.Matched = (value & kMatchedBit) != 0;
            if ((value & ~(kColorBits | kMatchedBit)) != 0 || cell.Color > kMaxColors ||
                (cell.Matched && cell.Color == 0)) {
                return std::nullopt;
            }
        }
    }

    FSize = size;
    FColors = colors;
    FGrid = std::move(grid);
    while (static_cast<int32_t>(FPlayers.size()) < count) {
        FPlayers.push_back(std::make_unique<TPlayerRec>());
    }
    FPlayers.resize(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        *FPlayers[static_cast<std::size_t>(i)] = players[static_cast<std::size_t>(i)];
    }
    FPlayerCount = count;
    FLocalPlayer = seat;
    FCurrentPlayer = current;
    FColumn = column;
    std::copy(whole->block.begin(), whole->block.end(), FBlock);
    FAwaitingBlock = false;
    FReadyPending = false;
    SetDropCount(drops, BoardDigest());
    // Cells the host was still showing as dissolving go at once, and their chain with them,
    // as the host's own board will before its next drop.
    bool marked = false;
    for (const auto& cells : FGrid) {
        for (const TBlockCell& cell : cells) {
            marked = marked || cell.Matched;
        }
    }
    if (marked) {
        while (Collapse()) {
        }
    }
    qCInfo(lcPeer).noquote() << "took the host's whole state: seat" << seat << "drop" << drops
                             << "player on turn" << current;
    const TMatchState before = State();
    RestoreState(state == kWireRunning       ? TMatchState::Running
                 : state == kWirePaused      ? TMatchState::Paused
                 : (flags & kEndedFlag) != 0 ? TMatchState::Over
                                             : TMatchState::Waiting);
    emit positionTaken();
    return before;
}

void TTintafall::AnnounceTakenState(TMatchState before) {
    const uint8_t old = WireState(before);
    const uint8_t now = WireState(State());
    if (old == kWireStopped && now == kWireRunning) {
        emit gameStarted();
    } else if (old == kWirePaused && now == kWireRunning) {
        emit gameResumed();
    } else if (old == kWireRunning && now == kWirePaused) {
        emit gamePaused();
    } else if (old != kWireStopped && now == kWireStopped) {
        emit gameStopped();
    }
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

// ---- Aids ----

bool TTintafall::AidsAllowed() const {
    if (FGameMode != gmLocal || FHost || FGuest || FPlayerCount < 1) {
        return false;
    }
    int32_t people = 0;
    for (int32_t i = 0; i < FPlayerCount; ++i) {
        const TPlayerRec* player = Player(i);
        if (player && !player->Computer) {
            ++people;
        }
    }
    return people == 1;
}

void TTintafall::NoteHintShown() {
    if (AidsAllowed()) {
        FAidsUsed |= aidHint;
    }
}

bool TTintafall::CanUndo() const {
    return AidsAllowed() && !FUndo.empty() && State() == TMatchState::Running;
}

bool TTintafall::Undo() {
    if (!CanUndo() || !RestoreSnapshot(FUndo.back())) {
        return false;
    }
    FUndo.pop_back();
    FAidsUsed |= aidUndo;
    emit undone();
    return true;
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
    // The player's own drops can be taken back where aids are allowed.
    if (AidsAllowed() && !ComputerOnTurn()) {
        FUndo.push_back(Snapshot());
        if (FUndo.size() > kUndoTurns) {
            FUndo.pop_front();
        }
    }
    // The receivers repeat the whole drop themselves, so the notice goes before the fall.
    Notice(peer::Encode(peer::msg::Move{peer::mvDrop}));
    const TDropResult& result = TMatch::Drop();
    if (result.GameOver) {
        // The game ends here on every computer alike: each plays this drop itself.
        AfterStop();
        return;
    }
    if (FHost) {
        FHost->TellDrop();
    }
    if (FGameMode == gmGuest) {
        FAwaitingBlock = true; // the host's next block is on its way
        return;
    }
    DrawBlock();
    if (FHost) {
        FHost->Broadcast(peer::Encode(peer::msg::NextBlock{{FBlock[0], FBlock[1], FBlock[2]}}));
    }
}
