// Online play of the engine: sending, the reader both sides share, the host's session (admitting
// guests, the handshake, relaying, readiness) and the guest's session (joining, mirroring).
#include "PeerLimits.h"
#include "PeerMessages.h"
#include "TintafallSockets.h"
#include "UnitTintafall.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <functional>

namespace {

// What a host reads from a connection: before its hello, a version-201 host also reads a
// rejoin or a watcher's hello; from a seated version-201 guest or a watcher, also its request
// for the whole state. Anything else of version 201 is as unreadable as it always was.
bool HostReads(uint8_t code, int32_t version, bool accepted, bool extended) {
    if (code == peer::mcRejoin || code == peer::mcWatch)
        return extended && !accepted;
    if (code == peer::mcStateRequest)
        return accepted && version == peer::kExtendedVersion;
    switch (code) {
    case peer::mcControl:
    case peer::mcHello:
    case peer::mcPlayerName:
    case peer::mcReady:
    case peer::mcMove:
    case peer::mcChat:
        return true;
    default:
        return false;
    }
}

// A guest reads the codes of version 201 only on a connection whose hello said 201.
bool GuestReads(uint8_t code, bool extended) {
    switch (code) {
    case peer::mcDigest:
    case peer::mcWholeState:
    case peer::mcSeatKey:
    case peer::mcSeatHeld:
    case peer::mcWatcherChat:
        return extended;
    default:
        return code == peer::mcControl || (code >= peer::mcGridSize && code <= peer::mcChat);
    }
}

enum class TReadResult { Message, Incomplete, Refused };

// Takes the next whole message off the connection. A payload that has only partly arrived
// waits in the connection for the rest; nothing beyond the current message is read.
TReadResult NextMessage(TPeerConnection& connection, const std::function<bool(uint8_t)>& reads,
                        uint8_t& code, std::string& payload) {
    if (connection.Pending == peer::mcNone) {
        char byte = 0;
        if (connection.Receive(&byte, 1) != 1)
            return TReadResult::Incomplete;
        const auto value = static_cast<uint8_t>(byte);
        // A code this side never reads leaves the stream misaligned for good.
        if (!reads(value))
            return TReadResult::Refused;
        connection.Pending = value;
        connection.Payload.clear();
    }
    std::size_t size = peer::PayloadSize(connection.Pending);
    for (;;) {
        while (connection.Payload.size() < size) {
            char buffer[512];
            const std::size_t missing =
                std::min<std::size_t>(size - connection.Payload.size(), sizeof buffer);
            const int64_t got = connection.Receive(buffer, static_cast<int64_t>(missing));
            if (got <= 0)
                return TReadResult::Incomplete;
            connection.Payload.append(buffer, static_cast<std::size_t>(got));
        }
        // A length-prefixed payload: its length field has arrived, now the rest, if the
        // length is one this side accepts at all.
        if (!peer::LengthPrefixed(connection.Pending) || size > peer::PayloadSize(connection.Pending))
            break;
        const int32_t length = peer::ReadInt32(connection.Payload.data());
        if (length < 0 || length > peer::kMaxWholeState)
            return TReadResult::Refused;
        size += static_cast<std::size_t>(length);
        if (length == 0)
            break;
    }
    code = connection.Pending;
    payload = std::move(connection.Payload);
    connection.Payload.clear();
    connection.Pending = peer::mcNone;
    return TReadResult::Message;
}

int32_t IntOf(const std::string& payload) {
    return peer::ReadInt32(payload.data());
}

// The text of a player string: its length byte and that many of the 255 bytes after it, as
// one line of text (what a peer sends is shown and stored, never obeyed).
std::string TextOf(const std::string& payload) {
    const auto length = static_cast<uint8_t>(payload[4]);
    return peer::OneLine(payload.substr(5, length));
}

// Milliseconds of a steady clock, for the allowances of text lines.
int64_t SteadyMs() {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

// One ignored message of a guest. Each is logged at debug level; the first, second, fourth,
// eighth... of a connection also at info level, so a flood cannot flood the log.
void LogIgnored(TPeerConnection& connection, const QString& why) {
    const uint64_t count = ++connection.Ignored;
    const QString seat = connection.Seat != 0
                             ? QStringLiteral(" of seat ") + QString::number(connection.Seat)
                             : QString();
    const QString line = connection.PeerName() + seat + QStringLiteral(" ignored: ") + why;
    if ((count & (count - 1)) == 0)
        qCInfo(lcPeer).noquote() << line << QStringLiteral("(%1 so far)").arg(count);
    else
        qCDebug(lcPeer).noquote() << line;
}

const char* ControlName(uint8_t control) {
    switch (control) {
    case peer::ccStart:
        return "start";
    case peer::ccPause:
        return "pause";
    case peer::ccStop:
        return "stop";
    default:
        return "control";
    }
}

const char* CodeName(uint8_t code) {
    switch (code) {
    case peer::mcPlayerName:
        return "name";
    case peer::mcReady:
        return "readiness";
    case peer::mcChat:
        return "chat line";
    default:
        return "message";
    }
}

} // namespace

// ---- Sockets of the engine ----

void TTintafall::InitNetwork() {
    FServer = std::make_unique<TServerSocket>();
    FServer->OnClientConnect = [this](TPeerConnection& c) { ServerClientConnect(c); };
    FServer->OnClientDisconnect = [this](TPeerConnection& c) { ServerClientDisconnect(c); };
    FServer->OnClientError = [this](TPeerConnection& c, int& code) { ServerClientError(c, code); };
    FServer->OnClientRead = [this](TPeerConnection& c) { ServerClientRead(c); };

    FClient = std::make_unique<TClientSocket>();
    FClient->OnConnect = [this](TPeerConnection& c) { ClientConnect(c); };
    FClient->OnDisconnect = [this](TPeerConnection& c) { ClientDisconnect(c); };
    FClient->OnError = [this](TPeerConnection& c, int& code) { ClientError(c, code); };
    FClient->OnRead = [this](TPeerConnection& c) { ClientRead(c); };
}

void TTintafall::ShutdownNetwork() {
    // The engine is going away: nobody is left to hear of these closes.
    if (FServer) {
        HostSaysGoodbye();
        FServer->Close();
    }
    if (FClient) {
        SayGoodbye();
        FClient->Drop();
    }
}

void TTintafall::StopListening() {
    FServer->Close();
    FHeldSeats.clear();
    FSeatKeys.clear();
    FPausedForHolds = false;
    if (FHoldTimer)
        FHoldTimer->stop();
}

void TTintafall::CloseServer() {
    HostSaysGoodbye();
    StopListening();
    // A new game also ends a joined session; the host sees the close.
    SayGoodbye();
    FClient->Drop();
}

bool TTintafall::Listen() {
    if (FServer->Listen(FListenAddress, FPort))
        return true;
    if (OnNetworkError)
        OnNetworkError(*this);
    return false;
}

int TTintafall::ConnectionCount() const {
    return FServer ? FServer->Count() : 0;
}

int TTintafall::SeatedGuests() const {
    int count = 0;
    for (int i = 0; FServer && i < FServer->Count(); ++i)
        if (const TPeerConnection* guest = FServer->Connection(i); guest && guest->Seat != 0)
            ++count;
    return count;
}

uint16_t TTintafall::ListeningPort() const {
    return FServer ? FServer->Port() : 0;
}

// ---- Sending ----

void TTintafall::SendCode(TPeerConnection& connection, const std::string& message) {
    if (!connection.Connected())
        return;
    // A failure the socket layer saw has already gone through the error handler.
    if (!connection.Send(message) && connection.Connected() && OnNetworkError)
        OnNetworkError(*this);
}

void TTintafall::SendControl(uint8_t control, TPeerConnection& connection) {
    SendCode(connection, peer::ControlMessage(control));
}

void TTintafall::SendToPeers(const std::string& message) {
    if (FGameMode == gmHost) {
        // Only guests past the handshake: a newcomer's stream starts with the game's data.
        // A send may close connections (and run handlers) while the list is walked.
        std::vector<QPointer<TPeerConnection>> guests;
        for (int i = 0; i < FServer->Count(); ++i)
            guests.emplace_back(FServer->Connection(i));
        for (const auto& guest : guests)
            if (guest && (guest->Seat != 0 || guest->Watcher))
                SendCode(*guest, message);
    } else if (FGameMode == gmGuest) {
        if (TPeerConnection* host = FClient->Connection())
            SendCode(*host, message);
    }
}

void TTintafall::RelayToOthers(TPeerConnection& from, const std::string& message) {
    std::vector<QPointer<TPeerConnection>> guests;
    for (int i = 0; i < FServer->Count(); ++i)
        if (FServer->Connection(i) != &from)
            guests.emplace_back(FServer->Connection(i));
    for (const auto& guest : guests)
        if (guest && (guest->Seat != 0 || guest->Watcher))
            SendCode(*guest, message);
}

int TTintafall::WatcherCount() const {
    int count = 0;
    for (int i = 0; FServer && i < FServer->Count(); ++i)
        if (const TPeerConnection* c = FServer->Connection(i); c && c->Watcher && c->Connected())
            ++count;
    return count;
}

void TTintafall::SendChat(const std::string& text) {
    if (FGameMode == gmLocal)
        return;
    // A watcher's line goes out as player -1: the host puts its name to it.
    SendToPeers(peer::PlayerStringMessage(peer::mcChat, FLocalPlayer, CutText(text, 255)));
}

// A peer's move, made by the player on turn at another computer. Three things would let the
// boards drift apart if the local rules held: this computer may still be showing the last
// dissolve (a drop would be refused), its own player's chain may still be showing (so it
// believes itself on turn and would echo the move), and its player may have paused here
// alone. None of them stops the peer's move: the chain is played out at once.
void TTintafall::ApplyPeerMove(uint8_t move) {
    if (move > peer::mvDrop || IsStopped()) {
        return;
    }
    const bool pausedHere = State() == TMatchState::Paused;
    FPeerMove = true;
    const std::unique_ptr<bool, void (*)(bool*)> peerMoveEnds(&FPeerMove, [](bool* f) { *f = false; });
    if (pausedHere) {
        SetState(TMatchState::Running);
    }
    // The drop this side is still showing is over at the peer.
    Settle();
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
    if (pausedHere && IsRunning()) {
        SetState(TMatchState::Paused);
    }
}

// ---- Host session ----

void TTintafall::ServerClientConnect(TPeerConnection& connection) {
    // With every seat taken a newcomer can only be a watcher: a host that takes none, or no
    // more, refuses it at once as it always did; otherwise its hello decides.
    if (SeatedGuests() >= GuestSeats() && (!FExtended || WatcherCount() >= peer::kMaxWatchers)) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused: every seat is taken";
        SendControl(peer::ccClose, connection);
        connection.Close();
        return;
    }
    // Whoever waits longest for its hello makes room for the newcomer.
    std::vector<QPointer<TPeerConnection>> waiting;
    for (int i = 0; i < FServer->Count(); ++i) {
        TPeerConnection* other = FServer->Connection(i);
        if (other && other != &connection && other->Seat == 0 && !other->Watcher &&
            other->Connected())
            waiting.emplace_back(other);
    }
    for (std::size_t i = 0; i + peer::kWaitingConnections <= waiting.size(); ++i) {
        if (!waiting[i])
            continue;
        qCInfo(lcPeer).noquote() << waiting[i]->PeerName()
                                 << "closed: no hello yet, and a newer connection waits";
        SendControl(peer::ccClose, *waiting[i]);
        if (waiting[i])
            waiting[i]->Close();
    }
    // A stranger holds a place among the connections only until it has said hello.
    const int timeout = FHelloTimeoutMs > 0 ? FHelloTimeoutMs : peer::kHelloTimeoutMs;
    connection.SetDeadline(timeout, [this](TPeerConnection& stranger) {
        if (stranger.Seat != 0 || stranger.Watcher)
            return;
        qCInfo(lcPeer).noquote() << stranger.PeerName() << "closed: no valid hello in time";
        QPointer<TPeerConnection> guard(&stranger);
        SendControl(peer::ccClose, stranger);
        if (guard)
            guard->Close();
    });
}

// Whichever side a connection closes or fails on, the game stops before the window hears of
// it; an error is always taken care of here, so the socket layer raises nothing.
void TTintafall::StopAndReport(const TEvent& event) {
    Stop();
    if (event)
        event(*this);
}

// A connection that never held a seat (refused, or gone before its hello was accepted) was
// never part of the game: its close changes nothing and nobody hears of it.
void TTintafall::ServerClientDisconnect(TPeerConnection& connection) {
    if (connection.Watcher) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "watching as"
                                 << QString::fromStdString(connection.WatcherName) << "closed";
        connection.Watcher = false;
        if (OnWatchersChanged && !FLeaving)
            OnWatchersChanged(*this);
        return;
    }
    if (connection.Seat == 0 || FLeaving) {
        qCDebug(lcPeer).noquote() << connection.PeerName() << "closed without a seat";
        return;
    }
    qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat << "closed";
    if (HoldSeat(connection))
        return;
    // The seat is free for a newcomer, who has to say it is ready itself.
    if (TPlayerRec* player = Player(connection.Seat))
        player->Ready = false;
    StopAndReport(OnDisconnected);
}

void TTintafall::ServerClientError(TPeerConnection& connection, int& errorCode) {
    qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                             << "failed:" << static_cast<QAbstractSocket::SocketError>(errorCode);
    errorCode = 0;
    if (connection.Watcher) {
        connection.Watcher = false;
        if (OnWatchersChanged && !FLeaving)
            OnWatchersChanged(*this);
        return;
    }
    if (connection.Seat == 0 || FLeaving)
        return;
    if (HoldSeat(connection))
        return;
    StopAndReport(OnNetworkError);
}

void TTintafall::ServerClientRead(TPeerConnection& connection) {
    ReadMessages(connection, gmHost);
}

// The reader both sides share: whole messages only, acted on one at a time. A message the
// side does not read, or one it cannot trust, closes the connection.
void TTintafall::ReadMessages(TPeerConnection& connection, TGameMode side) {
    const bool host = side == gmHost;
    QPointer<TPeerConnection> guard(&connection);
    uint8_t code = 0;
    std::string payload;
    // Handlers may close this connection or the whole server: look again after each message.
    const auto reads = [&](uint8_t value) {
        return host ? HostReads(value, guard->Version, guard->Seat != 0 || guard->Watcher,
                                FExtended)
                    : GuestReads(value, FHelloVersion == peer::kExtendedVersion);
    };
    while (guard && guard->Connected()) {
        const TReadResult result = NextMessage(*guard, reads, code, payload);
        if (result == TReadResult::Incomplete)
            return;
        bool trusted = result == TReadResult::Message;
        if (trusted) {
            try {
                trusted = host ? HostAct(*guard, code, payload) : GuestAct(*guard, code, payload);
            } catch (...) {
                if (!host)
                    GuestReaderFailed();
                else if (guard)
                    HostReaderFailed(*guard);
                return;
            }
        }
        if (!trusted && guard) {
            qCInfo(lcPeer).noquote()
                << guard->PeerName() << "closed: it sent what this side cannot read";
            guard->Close();
        }
    }
}

// Every guest message passes here, and each guest speaks only for itself: for its own seat,
// and with moves and controls only while that seat is on turn. Whatever else it says is
// neither used nor relayed.
bool TTintafall::HostAct(TPeerConnection& connection, uint8_t code, const std::string& payload) {
    // A watcher stays one, whatever it says next.
    if (connection.Watcher) {
        HostWatcherAct(connection, code, payload);
        return true;
    }
    if (code == peer::mcHello) {
        if (connection.Seat == 0)
            Handshake(connection, IntOf(payload));
        return true;
    }
    if (code == peer::mcRejoin) {
        HostRejoin(connection, payload);
        return true;
    }
    if (code == peer::mcWatch) {
        HostWatch(connection, payload);
        return true;
    }
    // Until its hello is accepted a connection is nobody's: nothing it says counts.
    if (connection.Seat == 0) {
        LogIgnored(connection, QStringLiteral("code %1 before its hello").arg(code));
        return true;
    }
    switch (code) {
    case peer::mcControl:
        HostControl(connection, static_cast<uint8_t>(payload[0]));
        return true;
    case peer::mcStateRequest:
        qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                                 << "asks for the whole state after drop" << IntOf(payload)
                                 << "(this side has made" << DropCount() << ")";
        SendCode(connection, WholeStateMessage(connection.Seat));
        return true;
    case peer::mcMove:
        HostMove(connection, static_cast<uint8_t>(payload[0]));
        return true;
    default:
        HostPlayerMessage(connection, code, payload);
        return true;
    }
}

bool TTintafall::OnTurnAfterSettling(int32_t seat) {
    // A chain still showing here may already be over at the guest, whose turn it then is.
    // A drop still showing here is over at the guest, whose turn it may then be.
    Settle();
    return seat == FCurrentPlayer;
}

void TTintafall::HostControl(TPeerConnection& connection, uint8_t control) {
    const std::string message = peer::ControlMessage(control);
    if (control == peer::ccClose || control == peer::ccStop)
        connection.SaidGoodbye = true;
    if (control == peer::ccClose) {
        // Leaving is always allowed, and the others hear of it.
        qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                                 << "said goodbye";
        RelayToOthers(connection, message);
        connection.Close();
        return;
    }
    if (control != peer::ccStart && control != peer::ccPause && control != peer::ccStop) {
        LogIgnored(connection, QStringLiteral("control code %1").arg(control));
        return;
    }
    // A guest never starts the host's game, it only resumes it.
    if (control == peer::ccStart && IsStopped()) {
        LogIgnored(connection, QStringLiteral("start of a stopped game"));
        return;
    }
    if (!OnTurnAfterSettling(connection.Seat)) {
        LogIgnored(connection, QStringLiteral("%1 while seat %2 is on turn")
                                   .arg(QLatin1String(ControlName(control)))
                                   .arg(FCurrentPlayer));
        return;
    }
    RelayToOthers(connection, message);
    switch (control) {
    case peer::ccStart:
        if (State() == TMatchState::Paused)
            Resume();
        break;
    case peer::ccPause:
        Pause();
        break;
    default:
        Stop();
        break;
    }
}

void TTintafall::HostMove(TPeerConnection& connection, uint8_t move) {
    if (move > peer::mvDrop || IsStopped()) {
        LogIgnored(connection, IsStopped()
                                   ? QStringLiteral("move %1 while the game is stopped").arg(move)
                                   : QStringLiteral("move code %1").arg(move));
        return;
    }
    if (!OnTurnAfterSettling(connection.Seat)) {
        LogIgnored(
            connection,
            QStringLiteral("move %1 while seat %2 is on turn").arg(move).arg(FCurrentPlayer));
        return;
    }
    // The mover is on turn here, so the notice rule sends nothing more of this move: every
    // guest receives it once, from this relay, and the mover never gets it back.
    RelayToOthers(connection, peer::MoveMessage(move));
    ApplyPeerMove(move);
}

// mcPlayerName, mcReady, mcChat: only for the guest's own seat.
void TTintafall::HostPlayerMessage(TPeerConnection& connection, uint8_t code,
                                   const std::string& payload) {
    const int32_t seat = connection.Seat;
    const int32_t index = IntOf(payload);
    if (index != seat || !Player(seat)) {
        LogIgnored(
            connection,
            QStringLiteral("%1 for player %2").arg(QLatin1String(CodeName(code))).arg(index));
        return;
    }
    if (code == peer::mcReady) {
        if (State() == TMatchState::Over) {
            LogIgnored(connection, QStringLiteral("readiness after the game ended"));
            return;
        }
        RelayToOthers(connection, peer::IntMessage(peer::mcReady, seat));
        TPlayerRec* player = Player(seat); // the relay may have run handlers
        if (!player)
            return;
        player->Ready = true;
        const bool allReady = std::all_of(FPlayers.begin(), FPlayers.end(),
                                          [](const auto& record) { return record->Ready; });
        if (allReady)
            Start();
        return;
    }
    if (!connection.TextAllowance.Take(SteadyMs())) {
        LogIgnored(
            connection,
            QStringLiteral("%1 beyond its allowance of lines").arg(QLatin1String(CodeName(code))));
        return;
    }
    // What is relayed is the line as it is kept here: the same bytes for any honest line.
    const std::string text = TextOf(payload);
    RelayToOthers(connection, peer::PlayerStringMessage(code, seat, text));
    TPlayerRec* player = Player(seat);
    if (!player)
        return;
    if (code == peer::mcPlayerName) {
        player->Name = text;
    } else {
        const std::string name = player->Name;
        if (OnChat)
            OnChat(*this, name, text);
    }
}

void TTintafall::Handshake(TPeerConnection& connection, int32_t version) {
    // The lowest seat no connected guest holds: counting connections could hand out a seat
    // that a remaining guest still has after another one left.
    int32_t seat = 0;
    const bool known =
        version == FVersion || (FExtended && version == peer::kExtendedVersion);
    if (known) {
        for (int32_t candidate = 1; candidate < FPlayerCount && seat == 0; ++candidate) {
            const TPlayerRec* record = Player(candidate);
            bool taken = record && record->Computer; // played here
            for (int i = 0; i < FServer->Count(); ++i) {
                const TPeerConnection* other = FServer->Connection(i);
                if (other != &connection && other->Connected() && other->Seat == candidate)
                    taken = true;
            }
            // A seat held for a guest whose connection was cut is not free either.
            for (const THeldSeat& held : FHeldSeats)
                if (held.Seat == candidate)
                    taken = true;
            if (!taken)
                seat = candidate;
        }
    }
    if (seat == 0) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused:"
                                 << (known ? "no seat is free" : "it speaks protocol version")
                                 << (known ? QString() : QString::number(version));
        SendControl(peer::ccClose, connection);
        connection.Close();
        return;
    }

    QPointer<TPeerConnection> guard(&connection);
    connection.Seat = seat;
    connection.Version = version;
    qCInfo(lcPeer).noquote() << connection.PeerName() << "accepted on seat" << seat
                             << "speaking protocol version" << version;
    SendControl(peer::ccAccepted, connection);
    SendCode(connection, peer::IntMessage(peer::mcGridSize, FSize));
    SendCode(connection, peer::IntMessage(peer::mcPlayerCount, FPlayerCount));
    SendCode(connection, peer::IntMessage(peer::mcYourIndex, seat));
    if (version == peer::kExtendedVersion && guard) {
        // The key that gives this seat back to this guest if its connection is cut.
        if (FSeatKeys.size() < static_cast<std::size_t>(FPlayerCount))
            FSeatKeys.resize(static_cast<std::size_t>(FPlayerCount), 0);
        std::uniform_int_distribution<int32_t> keys(1, 0x7fffffff);
        std::random_device entropy;
        FSeatKeys[static_cast<std::size_t>(seat)] = keys(entropy);
        std::string message = peer::IntMessage(peer::mcSeatKey, seat);
        peer::AppendInt32(message, FSeatKeys[static_cast<std::size_t>(seat)]);
        SendCode(connection, message);
    }
    for (int32_t i = 0; i < FPlayerCount && guard; ++i) {
        const TPlayerRec* player = Player(i);
        if (i != seat && player)
            SendCode(*guard, peer::PlayerStringMessage(peer::mcPlayerName, i, player->Name));
    }
    if (guard)
        SendCode(*guard, peer::NextBlockMessage(FBlock[0], FBlock[1], FBlock[2]));
    if (guard && guard->Connected() && OnConnected)
        OnConnected(*this);
}

void TTintafall::HostReaderFailed(TPeerConnection& connection) {
    qCWarning(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                                << "closed: acting on its message failed";
    Stop();
    RelayToOthers(connection, peer::ControlMessage(peer::ccClose));
    StopListening();
    if (OnNetworkError)
        OnNetworkError(*this);
}

// ---- Guest session ----

bool TTintafall::JoinGame(const std::string& playerName, const std::string& address) {
    return OpenGuestSession(playerName, address, false);
}

bool TTintafall::WatchGame(const std::string& watcherName, const std::string& address) {
    if (!FExtended)
        return false;
    return OpenGuestSession(watcherName, address, true);
}

bool TTintafall::OpenGuestSession(const std::string& name, const std::string& address, bool watch) {
    // A guest leaving its game for another says so, or its host would keep its seat; a host
    // tells its version-201 guests.
    SayGoodbye();
    HostSaysGoodbye();
    Stop();
    ClearGrid();
    FGameMode = gmGuest;
    FCurrentPlayer = 0;
    // Our own name waits in record 0 until the host tells us our seat.
    FLocalPlayer = 0;
    FReadyPending = false;
    FAwaitingBlock = false;
    SetEnd(TMatchEnd::None);
    SetState(TMatchState::Waiting);
    SetOwnClock(false); // a guest's clock is its host's
    FColumn = 0;
    SetDropCount(0, 0);
    FHelloVersion = FExtended ? peer::kExtendedVersion : FVersion;
    FGuestAccepted = false;
    FRejoinKey = 0;
    FRejoining = false;
    FRejoinTimer->stop();
    FHostSaysMissing.clear();
    FWatching = watch;
    FWatchIn = false;
    FWatchAgain = false;
    FWatcherName = watch ? CutText(name, 255) : std::string();
    // A watcher holds no seat, not even for a moment.
    if (watch)
        FLocalPlayer = peer::kWatcherSeat;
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

    // A game this computer was hosting ends here.
    StopListening();
    if (FClient->Connected())
        FClient->Close();
    FClient->Drop();

    FClient->Host = address;
    FClient->Port = FPort;
    if (FClient->Open())
        return true;
    if (OnNetworkError)
        OnNetworkError(*this);
    return false;
}

void TTintafall::ClientConnect(TPeerConnection& connection) {
    if (FRejoining) {
        SendRejoin(connection);
        return;
    }
    if (FWatching) {
        SendCode(connection, peer::PlayerStringMessage(peer::mcWatch, peer::kExtendedVersion,
                                                       FWatcherName));
        return;
    }
    SendCode(connection, peer::IntMessage(peer::mcHello, FHelloVersion));
}

void TTintafall::ClientDisconnect(TPeerConnection& connection) {
    qCInfo(lcPeer).noquote() << "the host at" << connection.PeerName() << "closed the connection";
    if (FLeaving)
        return;
    if (GuestLostConnection())
        return;
    StopAndReport(OnDisconnected);
}

void TTintafall::ClientError(TPeerConnection&, int& errorCode) {
    qCInfo(lcPeer).noquote() << "the connection to" << QString::fromStdString(FClient->Host)
                             << "port" << FClient->Port
                             << "failed:" << static_cast<QAbstractSocket::SocketError>(errorCode);
    errorCode = 0;
    if (FLeaving)
        return;
    if (GuestLostConnection())
        return;
    StopAndReport(OnNetworkError);
}

void TTintafall::ClientRead(TPeerConnection& connection) {
    ReadMessages(connection, gmGuest);
}

bool TTintafall::GuestAct(TPeerConnection& connection, uint8_t code, const std::string& payload) {
    switch (code) {
    case peer::mcControl:
        switch (static_cast<uint8_t>(payload[0])) {
        case peer::ccAccepted:
            FGuestAccepted = true;
            // A rejoining guest is back, and a watcher in, once the whole state has arrived.
            if (!FRejoining && !FWatching && OnConnected)
                OnConnected(*this);
            break;
        case peer::ccClose:
            // A host that does not know version 201 refuses its hello: say 200 instead.
            if (!FGuestAccepted && !FRejoining && !FWatching &&
                FHelloVersion == peer::kExtendedVersion) {
                FallBackToOldProtocol();
                return true;
            }
            if (FRejoining) {
                qCInfo(lcPeer).noquote() << "the host refused to give seat" << FLocalPlayer
                                         << "back";
                GiveUpRejoin();
                return true;
            }
            // The host said goodbye: nothing to come back to.
            FRejoinKey = 0;
            FWatchAgain = false;
            connection.Close();
            break;
        case peer::ccStart:
            if (State() == TMatchState::Paused)
                Resume();
            else
                Start();
            break;
        case peer::ccPause:
            Pause();
            break;
        case peer::ccStop:
            Stop();
            break;
        default:
            break;
        }
        return true;
    case peer::mcGridSize: {
        const int32_t size = IntOf(payload);
        if (size < TTintafall::kSmallestGameGrid || size > TTintafall::kMaxGridSize)
            return false;
        FSize = size;
        FGrid.assign(static_cast<std::size_t>(FSize), std::vector<TBlockCell>(FSize));
        if (FColumn >= FSize)
            FColumn = 0;
        return true;
    }
    case peer::mcTime:
        if (TPlayerRec* current = Player(FCurrentPlayer))
            current->Time = IntOf(payload);
        return true;
    case peer::mcPlayerCount: {
        const int32_t count = IntOf(payload);
        if (count < 1 || count > TTintafall::kMaxPlayers)
            return false;
        // Records that exist are kept: record 0 still holds our own name.
        while (static_cast<int32_t>(FPlayers.size()) < count)
            FPlayers.push_back(std::make_unique<TPlayerRec>());
        FPlayers.resize(static_cast<std::size_t>(count));
        FPlayerCount = count;
        if (FLocalPlayer >= count)
            FLocalPlayer = 0;
        if (FCurrentPlayer >= count)
            FCurrentPlayer = 0;
        return true;
    }
    case peer::mcYourIndex: {
        const int32_t index = IntOf(payload);
        if (index < 1 || index > FPlayerCount - 1)
            return false;
        FLocalPlayer = index;
        const std::string name = FPlayers[0]->Name;
        FPlayers[static_cast<std::size_t>(index)]->Name = name;
        SendCode(connection, peer::PlayerStringMessage(peer::mcPlayerName, index, name));
        if (FReadyPending) {
            FReadyPending = false;
            SetReady();
        }
        return true;
    }
    case peer::mcPlayerName:
        if (TPlayerRec* player = Player(IntOf(payload)))
            player->Name = TextOf(payload);
        return true;
    case peer::mcReady:
        // Readiness starts nothing here: the host says when.
        if (TPlayerRec* player = Player(IntOf(payload)))
            player->Ready = true;
        return true;
    case peer::mcNextBlock: {
        const auto valid = [](char color) {
            const auto value = static_cast<uint8_t>(color);
            return value >= 1 && value <= TTintafall::kMaxColors;
        };
        // A block with a colour that does not exist would put holes or unknown tiles on the
        // board; it is ignored.
        if (std::all_of(payload.begin(), payload.end(), valid)) {
            for (int i = 0; i < 3; ++i)
                FBlock[i] = static_cast<uint8_t>(payload[static_cast<std::size_t>(i)]);
            FAwaitingBlock = false;
        }
        return true;
    }
    case peer::mcMove:
        ApplyPeerMove(static_cast<uint8_t>(payload[0]));
        return true;
    case peer::mcChat:
        if (const TPlayerRec* player = Player(IntOf(payload))) {
            const std::string name = player->Name;
            if (OnChat)
                OnChat(*this, name, TextOf(payload));
        }
        return true;
    case peer::mcDigest:
        GuestDigest(connection, payload);
        return true;
    case peer::mcWholeState:
        return TakeWholeState(payload);
    case peer::mcSeatKey:
        if (IntOf(payload) == FLocalPlayer)
            FRejoinKey = peer::ReadInt32(payload.data() + 4);
        return true;
    case peer::mcWatcherChat: {
        const std::string name = peer::OneLine(payload.substr(1, static_cast<uint8_t>(payload[0])));
        const std::size_t text = peer::kStringFieldSize;
        WatcherChat(name, peer::OneLine(payload.substr(text + 1, static_cast<uint8_t>(payload[text]))));
        return true;
    }
    case peer::mcSeatHeld: {
        const int32_t seat = IntOf(payload);
        const int32_t left = peer::ReadInt32(payload.data() + 4);
        if (!Player(seat) || left < 0)
            return true;
        std::erase_if(FHostSaysMissing, [seat](const TMissingSeat& m) { return m.Seat == seat; });
        if (left > 0)
            FHostSaysMissing.push_back({seat, left});
        if (OnMissingChanged)
            OnMissingChanged(*this);
        return true;
    }
    default:
        return false;
    }
}

void TTintafall::GuestReaderFailed() {
    FRejoining = false;
    FRejoinKey = 0;
    FWatchAgain = false;
    Stop();
    if (TPeerConnection* host = FClient->Connection())
        SendControl(peer::ccClose, *host);
    FClient->Close();
    if (OnNetworkError)
        OnNetworkError(*this);
}

// ---- Running the readers without a network ----

void TTintafall::FeedPeerBytes(const char* data, std::size_t size) {
    if (FGameMode != gmHost && FGameMode != gmGuest)
        return;
    auto* connection = new TPeerConnection(nullptr);
    QPointer<TPeerConnection> guard(connection);
    if (FGameMode == gmHost)
        FServer->Adopt(connection);
    else
        FClient->Adopt(connection);
    if (guard && guard->Connected()) {
        guard->FeedMemory(data, size);
        if (FGameMode == gmHost)
            ServerClientRead(*guard);
        else
            ClientRead(*guard);
    }
    if (guard)
        guard->Close();
}
