// Version 201 of online play: the digest after every drop, the whole state that repairs a
// guest's board or brings a rejoining guest back, the seats a host holds for guests whose
// connection was cut, the guest that reconnects by itself, and watchers. The bytes are described in
// PeerProtocol.h.
#include "PeerLimits.h"
#include "PeerMessages.h"
#include "PeerConnection.h"
#include "Game.h"

#include <QElapsedTimer>
#include <QPointer>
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
// A guest that lost its host tries again after these pauses, doubling up to the last.
constexpr int kFirstRejoinPauseMs = 100;
constexpr int kLongestRejoinPauseMs = 4000;

} // namespace

namespace {
QElapsedTimer& SteadyClock() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock;
}
} // namespace

int64_t TTintafall::NowMs() {
    return SteadyClock().elapsed();
}

void TTintafall::AfterDrop() {
    if (FGameMode != gmHost)
        return;
    SendToExtended(peer::Encode(peer::msg::Digest{DropCount(), DropDigest()}));
}

void TTintafall::SendToExtended(const std::string& message) {
    Broadcast(message, nullptr, true);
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
    for (int32_t column = 0; column < FSize; ++column)
        for (int32_t row = 0; row < FSize; ++row) {
            const TBlockCell* cell = Cell(column, row);
            const uint8_t color = cell ? cell->Color : 0;
            state.cells.push_back(static_cast<char>((color & kColorBits) |
                                                    (cell && cell->Matched ? kMatchedBit : 0)));
        }
    return peer::Encode(state);
}

// Everything is checked before anything changes: a state that does not hold together closes
// the connection and leaves the board as it was.
bool TTintafall::TakeWholeState(const std::string& payload) {
    const auto whole = peer::Decode<peer::msg::WholeState>(payload);
    if (!whole)
        return false;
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
        (FWatching ? seat != peer::kWatcherSeat : seat < 1 || seat >= count) || current < 0 ||
        current >= count || column < 0 || column >= size || drops < 0 || state > kWirePaused ||
        (flags & ~kEndedFlag) != 0)
        return false;
    for (const uint8_t color : whole->block)
        if (color < 1 || color > kMaxColors)
            return false;
    std::vector<TPlayerRec> players(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < players.size(); ++i) {
        const peer::msg::WholeState::Player& sent = whole->players[i];
        if (sent.ready > 1)
            return false;
        players[i].Time = sent.time;
        players[i].Score = sent.score;
        players[i].Ready = sent.ready == 1;
        players[i].Name = peer::OneLine(sent.name);
    }
    // The cells come column by column, as the grid holds them.
    std::vector<std::vector<TBlockCell>> grid(static_cast<std::size_t>(size),
                                              std::vector<TBlockCell>(static_cast<std::size_t>(size)));
    std::size_t next = 0;
    for (auto& cells : grid)
        for (TBlockCell& cell : cells) {
            const auto value = static_cast<uint8_t>(whole->cells[next++]);
            cell.Color = value & kColorBits;
            cell.Matched = (value & kMatchedBit) != 0;
            if ((value & ~(kColorBits | kMatchedBit)) != 0 || cell.Color > kMaxColors ||
                (cell.Matched && cell.Color == 0))
                return false;
        }

    FSize = size;
    FColors = colors;
    FGrid = std::move(grid);
    while (static_cast<int32_t>(FPlayers.size()) < count)
        FPlayers.push_back(std::make_unique<TPlayerRec>());
    FPlayers.resize(static_cast<std::size_t>(count));
    for (int32_t i = 0; i < count; ++i)
        *FPlayers[static_cast<std::size_t>(i)] = players[static_cast<std::size_t>(i)];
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
    for (const auto& cells : FGrid)
        for (const TBlockCell& cell : cells)
            marked = marked || cell.Matched;
    if (marked)
        while (Collapse()) {
        }
    ++FWholeStatesTaken;
    qCInfo(lcPeer).noquote() << "took the host's whole state: seat" << seat << "drop" << drops
                             << "player on turn" << current;

    const uint8_t old = WireState(State());
    RestoreState(state == kWireRunning  ? TMatchState::Running
                 : state == kWirePaused ? TMatchState::Paused
                 : (flags & kEndedFlag) != 0 ? TMatchState::Over
                                             : TMatchState::Waiting);
    const bool wasRejoining = FRejoining;
    // A watcher is in once its first state has arrived.
    const bool watcherArrived = FWatching && !FWatchIn;
    FWatchIn = FWatchIn || FWatching;
    FWatchAgain = FWatching;
    if (FRejoining) {
        FLastRejoinNs = SteadyClock().nsecsElapsed() - FRejoinSentNs;
        FRejoining = false;
        FRejoinTimer->stop();
        FHostSaysMissing.clear();
        qCInfo(lcPeer).noquote() << "seat" << seat << "is back in the game";
    }
    if (old == kWireStopped && state == kWireRunning && OnStart) {
        OnStart(*this);
    } else if (old == kWirePaused && state == kWireRunning && OnResume) {
        OnResume(*this);
    } else if (old == kWireRunning && state == kWirePaused && OnPause) {
        OnPause(*this);
    } else if (old != kWireStopped && state == kWireStopped && OnStop) {
        OnStop(*this);
    }
    if (watcherArrived && OnConnected)
        OnConnected(*this);
    if (wasRejoining) {
        if (OnConnected)
            OnConnected(*this);
        if (OnMissingChanged)
            OnMissingChanged(*this);
    }
    return true;
}

void TTintafall::GuestDigest(TPeerConnection& connection, const std::string& payload) {
    const auto hosts = peer::Decode<peer::msg::Digest>(payload);
    if (!hosts || (hosts->drops == DropCount() && hosts->digest == DropDigest()))
        return;
    const int32_t drops = hosts->drops;
    const int32_t digest = hosts->digest;
    qCWarning(lcPeer).noquote() << "the board differs from the host's after drop" << drops
                                << "(this side: drop" << DropCount() << "digest" << DropDigest()
                                << ", the host's" << digest << "): asking for the whole state";
    SendCode(connection, peer::Encode(peer::msg::StateRequest{DropCount()}));
}

// ---- Host: seats held for guests whose connection was cut ----

bool TTintafall::HoldSeat(TPeerConnection& connection) {
    const int32_t seat = connection.Seat;
    if (!FExtended || FGameMode != gmHost || connection.Version != peer::kExtendedVersion ||
        connection.SaidGoodbye || IsStopped() || seat <= 0 ||
        static_cast<std::size_t>(seat) >= FSeatKeys.size() ||
        FSeatKeys[static_cast<std::size_t>(seat)] == 0)
        return false;
    // Whatever the connection reports after this changes nothing more.
    connection.Seat = 0;
    FHeldSeats.push_back({seat, FSeatKeys[static_cast<std::size_t>(seat)], NowMs() + FSeatHoldMs});
    qCInfo(lcPeer).noquote() << "seat" << seat << "is held for its guest for" << FSeatHoldMs / 1000
                             << "s";
    if (IsRunning()) {
        // Every computer waits: the version-200 guests hear today's pause.
        SetState(TMatchState::Paused);
        StopClock();
        FPausedForHolds = true;
        SendToPeers(peer::Encode(peer::msg::Control{peer::ccPause}));
        if (OnPause)
            OnPause(*this);
    }
    FHoldTimer->start();
    HoldTick();
    return true;
}

void TTintafall::SetHoldTickInterval(int milliseconds) {
    FHoldTimer->setInterval(milliseconds);
}

void TTintafall::HoldTick() {
    if (FGameMode != gmHost || IsStopped()) {
        FHeldSeats.clear();
        FDecidingSeats.clear();
        FHoldTimer->stop();
        if (OnMissingChanged)
            OnMissingChanged(*this);
        return;
    }
    const int64_t now = NowMs();
    std::vector<int32_t> expired;
    for (const THeldSeat& held : FHeldSeats) {
        if (held.DeadlineMs <= now)
            expired.push_back(held.Seat);
        else
            SendToExtended(peer::Encode(peer::msg::SeatHeld{
                held.Seat, static_cast<int32_t>((held.DeadlineMs - now + 999) / 1000)}));
    }
    for (const int32_t seat : expired) {
        std::erase_if(FHeldSeats, [seat](const THeldSeat& held) { return held.Seat == seat; });
        SendToExtended(peer::Encode(peer::msg::SeatHeld{seat, 0}));
        if (!OnSeatTimeout) {
            if (!DecideSeat(seat, FSeatTimeoutChoice))
                return;
            continue;
        }
        // The host's player is asked once this tick has returned: the seat waits for the
        // answer, and so does the game, whatever the timers do meanwhile.
        FDecidingSeats.push_back(seat);
        QTimer::singleShot(0, FHoldTimer.get(), [this, seat] { AskSeatTimeout(seat); });
    }
    if (FHeldSeats.empty()) {
        FHoldTimer->stop();
        ResumeAfterHolds();
    }
    if (OnMissingChanged)
        OnMissingChanged(*this);
}

void TTintafall::AskSeatTimeout(int32_t seat) {
    if (std::find(FDecidingSeats.begin(), FDecidingSeats.end(), seat) == FDecidingSeats.end())
        return; // its guest came back, or the game ended, before the question could be asked
    const TSeatTimeout choice = OnSeatTimeout ? OnSeatTimeout(*this, seat) : FSeatTimeoutChoice;
    // The answer counts only for a seat still waiting for it.
    if (std::find(FDecidingSeats.begin(), FDecidingSeats.end(), seat) == FDecidingSeats.end())
        return;
    std::erase(FDecidingSeats, seat);
    if (!DecideSeat(seat, choice))
        return;
    if (FHeldSeats.empty()) {
        FHoldTimer->stop();
        ResumeAfterHolds();
    }
    if (OnMissingChanged)
        OnMissingChanged(*this);
}

bool TTintafall::DecideSeat(int32_t seat, TSeatTimeout choice) {
    if (choice == stComputer && HandSeatToComputer(seat)) {
        qCInfo(lcPeer).noquote() << "seat" << seat << "waited in vain: a computer player takes it";
        return true;
    }
    qCInfo(lcPeer).noquote() << "seat" << seat << "waited in vain: the game ends";
    FHeldSeats.clear();
    FDecidingSeats.clear();
    FHoldTimer->stop();
    FPausedForHolds = false;
    if (TPlayerRec* player = Player(seat))
        player->Ready = false;
    if (OnMissingChanged)
        OnMissingChanged(*this);
    StopAndReport(OnDisconnected);
    return false;
}

void TTintafall::ResumeAfterHolds() {
    if (!FPausedForHolds || !FDecidingSeats.empty())
        return;
    FPausedForHolds = false;
    if (State() != TMatchState::Paused)
        return;
    SetState(TMatchState::Running);
    StartClock();
    SendToPeers(peer::Encode(peer::msg::Control{peer::ccStart}));
    if (OnResume)
        OnResume(*this);
}

void TTintafall::HostRejoin(TPeerConnection& connection, const std::string& payload) {
    const peer::msg::Rejoin rejoin =
        peer::Decode<peer::msg::Rejoin>(payload).value_or(peer::msg::Rejoin{});
    const int32_t version = rejoin.version;
    const int32_t seat = rejoin.seat;
    const int32_t key = rejoin.key;
    if (connection.Seat != 0) {
        qCDebug(lcPeer).noquote() << connection.PeerName() << "ignored: rejoin of a seated guest";
        return;
    }
    const bool keyFits = version == peer::kExtendedVersion && key != 0 && seat > 0 &&
                         static_cast<std::size_t>(seat) < FSeatKeys.size() &&
                         FSeatKeys[static_cast<std::size_t>(seat)] == key && !IsStopped();
    const auto held = std::find_if(FHeldSeats.begin(), FHeldSeats.end(),
                                   [seat](const THeldSeat& h) { return h.Seat == seat; });
    // A guest back while its host's player is still deciding about its seat has it back.
    const bool deciding =
        std::find(FDecidingSeats.begin(), FDecidingSeats.end(), seat) != FDecidingSeats.end();
    bool found = keyFits && (held != FHeldSeats.end() || deciding);
    if (keyFits && !found) {
        // A cut this side has not noticed yet: the seat's old connection still looks open.
        for (int i = 0; i < FServer->Count(); ++i) {
            TPeerConnection* other = FServer->Connection(i);
            if (other && other != &connection && other->Seat == seat) {
                qCInfo(lcPeer).noquote() << other->PeerName() << "of seat" << seat
                                         << "closed: its guest came back on a new connection";
                other->Seat = 0;
                other->Close();
                found = true;
                break;
            }
        }
    }
    if (!found) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused: no seat" << seat
                                 << "is held for it";
        QPointer<TPeerConnection> guard(&connection);
        SendControl(peer::ccClose, connection);
        if (guard)
            guard->Close();
        return;
    }
    std::erase_if(FHeldSeats, [seat](const THeldSeat& h) { return h.Seat == seat; });
    std::erase(FDecidingSeats, seat);
    connection.Seat = seat;
    connection.Version = peer::kExtendedVersion;
    qCInfo(lcPeer).noquote() << connection.PeerName() << "took seat" << seat << "back";
    QPointer<TPeerConnection> guard(&connection);
    SendControl(peer::ccAccepted, connection);
    if (guard)
        SendCode(*guard, WholeStateMessage(seat));
    SendToExtended(peer::Encode(peer::msg::SeatHeld{seat, 0}));
    if (FHeldSeats.empty()) {
        FHoldTimer->stop();
        ResumeAfterHolds();
    }
    if (OnMissingChanged)
        OnMissingChanged(*this);
}

std::vector<TTintafall::TMissingSeat> TTintafall::MissingSeats() const {
    if (FGameMode == gmHost) {
        std::vector<TMissingSeat> seats;
        const int64_t now = NowMs();
        for (const THeldSeat& held : FHeldSeats)
            seats.push_back({held.Seat,
                             static_cast<int32_t>(std::max<int64_t>(0, held.DeadlineMs - now + 999) / 1000)});
        return seats;
    }
    if (FRejoining)
        return {{FLocalPlayer, static_cast<int32_t>(
                                   std::max<int64_t>(0, FRejoinDeadlineMs - NowMs() + 999) / 1000)}};
    return FHostSaysMissing;
}

// The seat becomes a computer seat of this host, played by whatever plays its computer seats
// (the seat driver), at normal strength; its guests see its moves as the host's.
bool TTintafall::HandSeatToComputer(int32_t seat) {
    if (FSeatKeys.size() > static_cast<std::size_t>(seat))
        FSeatKeys[static_cast<std::size_t>(seat)] = 0; // the guest's key no longer fits
    return SetComputerSeat(seat, true, 1);
}

// ---- Guest: coming back after a cut ----

void TTintafall::SendRejoin(TPeerConnection& connection) {
    if (FWatching) {
        qCInfo(lcPeer).noquote() << "reconnected to" << connection.PeerName() << ": watching again";
        FRejoinSentNs = SteadyClock().nsecsElapsed();
        SendCode(connection, peer::Encode(peer::msg::Watch{peer::kExtendedVersion, FWatcherName}));
        return;
    }
    qCInfo(lcPeer).noquote() << "reconnected to" << connection.PeerName() << ": asking for seat"
                             << FLocalPlayer << "back";
    FRejoinSentNs = SteadyClock().nsecsElapsed();
    SendCode(connection,
             peer::Encode(peer::msg::Rejoin{peer::kExtendedVersion, FLocalPlayer, FRejoinKey}));
}

bool TTintafall::GuestLostConnection() {
    if (FRejoining) {
        if (!FRejoinTimer->isActive())
            ScheduleRejoin();
        return true;
    }
    // A player comes back to its seat with its key; a watcher that was let in watches again.
    const bool mayComeBack = FRejoinKey != 0 || FWatchAgain;
    if (FGameMode != gmGuest || FHelloVersion != peer::kExtendedVersion || !mayComeBack ||
        IsStopped())
        return false;
    FRejoining = true;
    FRejoinDeadlineMs = NowMs() + FSeatHoldMs;
    FRejoinPauseMs = kFirstRejoinPauseMs;
    if (FWatching)
        qCInfo(lcPeer).noquote() << "the connection to the host was cut during the game:"
                                 << "reconnecting to watch on";
    else
        qCInfo(lcPeer).noquote() << "the connection to the host was cut during the game:"
                                 << "reconnecting to keep seat" << FLocalPlayer;
    if (IsRunning()) {
        SetState(TMatchState::Paused);
        if (OnPause)
            OnPause(*this);
    }
    ScheduleRejoin();
    if (OnMissingChanged)
        OnMissingChanged(*this);
    return true;
}

void TTintafall::ScheduleRejoin() {
    FRejoinTimer->start(FRejoinPauseMs);
    FRejoinPauseMs = std::min(FRejoinPauseMs * 2, kLongestRejoinPauseMs);
}

void TTintafall::RejoinAttempt() {
    if (!FRejoining)
        return;
    if (NowMs() >= FRejoinDeadlineMs) {
        qCInfo(lcPeer).noquote() << "gave up reconnecting: the host held the seat no longer";
        GiveUpRejoin();
        return;
    }
    // A connection that is up waits for the host's answer; each new attempt replaces one that
    // has not connected.
    if (FClient->Connected()) {
        ScheduleRejoin();
        return;
    }
    FClient->Drop();
    qCDebug(lcPeer).noquote() << "reconnecting to" << QString::fromStdString(FClient->Host)
                              << "port" << FClient->Port;
    FClient->Open();
    if (FRejoining)
        ScheduleRejoin();
}

void TTintafall::GiveUpRejoin() {
    FRejoining = false;
    FRejoinKey = 0;
    FWatchAgain = false;
    FRejoinTimer->stop();
    FHostSaysMissing.clear();
    FClient->Drop();
    if (OnMissingChanged)
        OnMissingChanged(*this);
    StopAndReport(OnDisconnected);
}

void TTintafall::FallBackToOldProtocol() {
    qCInfo(lcPeer).noquote() << "the host refused protocol version" << peer::kExtendedVersion
                             << ": saying hello again with" << FVersion;
    FHelloVersion = FVersion;
    FClient->Drop();
    if (!FClient->Open() && OnNetworkError)
        OnNetworkError(*this);
}

// A host ending its game tells its version-201 guests, so they do not wait to come back; a
// version-200 guest hears what it always heard.
void TTintafall::HostSaysGoodbye() {
    if (FGameMode != gmHost || !FServer)
        return;
    FLeaving = true;
    SendToExtended(peer::Encode(peer::msg::Control{peer::ccClose}));
    FLeaving = false;
}

void TTintafall::SayGoodbye() {
    if (FGameMode != gmGuest || FHelloVersion != peer::kExtendedVersion || FRejoining || !FClient)
        return;
    // A goodbye that finds the connection already broken reports nothing: this side is
    // leaving (or going away) and nobody is to hear of that close.
    if (TPeerConnection* host = FClient->Connection(); host && host->Connected()) {
        FLeaving = true;
        SendControl(peer::ccClose, *host);
        FLeaving = false;
    }
}

// ---- Watchers ----

// A watcher's hello: a name and no seat. It gets what a guest gets from now on, starting with
// the whole state.
void TTintafall::HostWatch(TPeerConnection& connection, const std::string& payload) {
    QPointer<TPeerConnection> guard(&connection);
    const auto refuse = [&](const char* why) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused as a watcher:" << why;
        SendControl(peer::ccClose, connection);
        if (guard)
            guard->Close();
    };
    if (connection.Seat != 0 || connection.Watcher) {
        qCDebug(lcPeer).noquote() << connection.PeerName() << "ignored: a second hello";
        return;
    }
    const peer::msg::Watch watch =
        peer::Decode<peer::msg::Watch>(payload).value_or(peer::msg::Watch{});
    if (watch.version != peer::kExtendedVersion) {
        refuse("it speaks another protocol version");
        return;
    }
    if (FGameMode != gmHost || FPlayerCount < 2) {
        refuse("there is no game to watch");
        return;
    }
    if (WatcherCount() >= peer::kMaxWatchers) {
        refuse("every place for watchers is taken");
        return;
    }
    connection.Watcher = true;
    connection.Version = peer::kExtendedVersion;
    connection.WatcherName = peer::OneLine(watch.name);
    qCInfo(lcPeer).noquote() << connection.PeerName() << "watches as"
                             << QString::fromStdString(connection.WatcherName);
    SendControl(peer::ccAccepted, connection);
    if (guard)
        SendCode(*guard, WholeStateMessage(peer::kWatcherSeat));
    if (guard && guard->Connected() && OnWatchersChanged)
        OnWatchersChanged(*this);
}

// A watcher never plays: of what it says, only its chat, its request for the whole state and
// its goodbye count.
void TTintafall::HostWatcherAct(TPeerConnection& connection, uint8_t code,
                                const std::string& payload) {
    switch (code) {
    case peer::mcChat: {
        if (!connection.TextAllowance.Take(NowMs())) {
            qCDebug(lcPeer).noquote() << connection.PeerName()
                                      << "ignored: a watcher's chat line beyond its allowance";
            return;
        }
        const auto chat = peer::Decode<peer::msg::Chat>(payload);
        if (!chat) {
            break;
        }
        const std::string text = peer::OneLine(chat->text);
        const std::string message =
            peer::Encode(peer::msg::WatcherChat{connection.WatcherName, text});
        // A version-200 guest could not read the message: it does not hear watchers.
        Broadcast(message, &connection, true);
        WatcherChat(connection.WatcherName, text);
        return;
    }
    case peer::mcStateRequest:
        SendCode(connection, WholeStateMessage(peer::kWatcherSeat));
        return;
    case peer::mcControl:
        if (const auto control = peer::Decode<peer::msg::Control>(payload);
            control && control->control == peer::ccClose) {
            qCInfo(lcPeer).noquote() << connection.PeerName() << "watching as"
                                     << QString::fromStdString(connection.WatcherName)
                                     << "said goodbye";
            connection.Close();
            return;
        }
        break;
    default:
        break;
    }
    const uint64_t count = ++connection.Ignored;
    if ((count & (count - 1)) == 0)
        qCInfo(lcPeer).noquote() << connection.PeerName() << "ignored: code" << code
                                 << "from a watcher" << QStringLiteral("(%1 so far)").arg(count);
}

void TTintafall::WatcherChat(const std::string& name, const std::string& text) {
    if (OnWatcherChat)
        OnWatcherChat(*this, name, text);
    else if (OnChat)
        OnChat(*this, name, text);
}
