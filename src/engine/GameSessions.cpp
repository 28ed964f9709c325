// Online play of the engine: sending, the reader both sides share, the host's session (admitting
// guests, the handshake, relaying, readiness) and the guest's session (joining, mirroring).
#include "PeerLimits.h"
#include "PeerMessages.h"
#include "PeerConnection.h"
#include "Game.h"

#include <QElapsedTimer>
#include <QPointer>

#include <algorithm>
#include <functional>
#include <optional>

namespace {

// What a host reads from a connection: what guests and watchers send, of version 201 only
// when the host knows it (before a hello is accepted) or the connection said 201 (after). On
// top of that, a rejoin or a watcher's hello comes only before acceptance and a request for
// the whole state only after it. Anything else is as unreadable as it always was.
bool HostReads(uint8_t code, int32_t version, bool accepted, bool extended) {
    const bool speaksExtended = accepted ? version == peer::kExtendedVersion : extended;
    const int32_t spoken = speaksExtended ? peer::kExtendedVersion : peer::kProtocolVersion;
    if (!peer::Sends(code, peer::fromGuest | peer::fromWatcher, spoken)) {
        return false;
    }
    if (code == peer::mcRejoin || code == peer::mcWatch) {
        return !accepted;
    }
    if (code == peer::mcStateRequest) {
        return accepted;
    }
    return true;
}

// A guest reads what a host sends; the codes of version 201 only on a connection whose hello
// said 201.
bool GuestReads(uint8_t code, bool extended) {
    return peer::Sends(code, peer::fromHost,
                       extended ? peer::kExtendedVersion : peer::kProtocolVersion);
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
        const int32_t length = peer::TWireReader(connection.Payload).Int32();
        if (length < 0 || length > peer::MaxLength(connection.Pending))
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
    const peer::TMessageInfo* info = peer::FindMessage(code);
    return info ? info->Name : "message";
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
    FDecidingSeats.clear();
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
    SendCode(connection, peer::Encode(peer::msg::Control{control}));
}

void TTintafall::SendToPeers(const std::string& message) {
    if (FGameMode == gmHost) {
        Broadcast(message, nullptr, false);
    } else if (FGameMode == gmGuest) {
        if (TPeerConnection* host = FClient->Connection())
            SendCode(*host, message);
    }
}

void TTintafall::RelayToOthers(TPeerConnection& from, const std::string& message) {
    Broadcast(message, &from, false);
}

void TTintafall::Broadcast(const std::string& message, const TPeerConnection* except,
                           bool extendedOnly) {
    // Only guests past the handshake and watchers: a newcomer's stream starts with the game's
    // data. A send may close connections (and run handlers) while the list is walked.
    std::vector<QPointer<TPeerConnection>> receivers;
    for (int i = 0; FServer && i < FServer->Count(); ++i) {
        TPeerConnection* connection = FServer->Connection(i);
        if (connection && connection != except)
            receivers.emplace_back(connection);
    }
    for (const auto& receiver : receivers)
        if (receiver && (receiver->Seat != 0 || receiver->Watcher) &&
            (!extendedOnly || receiver->Version == peer::kExtendedVersion))
            SendCode(*receiver, message);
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
    SendToPeers(peer::Encode(peer::msg::Chat{FLocalPlayer, text}));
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
        const auto hello = peer::Decode<peer::msg::Hello>(payload);
        if (!hello) {
            return false;
        }
        if (connection.Seat == 0)
            Handshake(connection, hello->version);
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
    case peer::mcControl: {
        const auto control = peer::Decode<peer::msg::Control>(payload);
        if (!control) {
            return false;
        }
        HostControl(connection, control->control);
        return true;
    }
    case peer::mcStateRequest: {
        const auto request = peer::Decode<peer::msg::StateRequest>(payload);
        if (!request) {
            return false;
        }
        qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                                 << "asks for the whole state after drop" << request->drops
                                 << "(this side has made" << DropCount() << ")";
        SendCode(connection, WholeStateMessage(connection.Seat));
        return true;
    }
    case peer::mcMove: {
        const auto move = peer::Decode<peer::msg::Move>(payload);
        if (!move) {
            return false;
        }
        HostMove(connection, move->move);
        return true;
    }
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
    const std::string message = peer::Encode(peer::msg::Control{control});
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
    RelayToOthers(connection, peer::Encode(peer::msg::Move{move}));
    ApplyPeerMove(move);
}

// mcPlayerName, mcReady, mcChat: only for the guest's own seat.
void TTintafall::HostPlayerMessage(TPeerConnection& connection, uint8_t code,
                                   const std::string& payload) {
    const int32_t seat = connection.Seat;
    // The player it is for and, of a name or a chat line, the text as one line (what a peer
    // sends is shown and stored, never obeyed).
    std::optional<int32_t> index;
    std::string text;
    if (code == peer::mcReady) {
        if (const auto ready = peer::Decode<peer::msg::Ready>(payload)) {
            index = ready->index;
        }
    } else if (code == peer::mcPlayerName) {
        if (const auto name = peer::Decode<peer::msg::PlayerName>(payload)) {
            index = name->index;
            text = peer::OneLine(name->text);
        }
    } else if (const auto chat = peer::Decode<peer::msg::Chat>(payload)) {
        index = chat->index;
        text = peer::OneLine(chat->text);
    }
    if (!index) {
        LogIgnored(connection, QStringLiteral("code %1 it cannot send").arg(code));
        return;
    }
    if (*index != seat || !Player(seat)) {
        LogIgnored(
            connection,
            QStringLiteral("%1 for player %2").arg(QLatin1String(CodeName(code))).arg(*index));
        return;
    }
    if (code == peer::mcReady) {
        if (State() == TMatchState::Over) {
            LogIgnored(connection, QStringLiteral("readiness after the game ended"));
            return;
        }
        RelayToOthers(connection, peer::Encode(peer::msg::Ready{seat}));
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
    RelayToOthers(connection, code == peer::mcPlayerName
                                  ? peer::Encode(peer::msg::PlayerName{seat, text})
                                  : peer::Encode(peer::msg::Chat{seat, text}));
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
    SendCode(connection, peer::Encode(peer::msg::GridSize{FSize}));
    SendCode(connection, peer::Encode(peer::msg::PlayerCount{FPlayerCount}));
    SendCode(connection, peer::Encode(peer::msg::YourIndex{seat}));
    if (version == peer::kExtendedVersion && guard) {
        // The key that gives this seat back to this guest if its connection is cut.
        if (FSeatKeys.size() < static_cast<std::size_t>(FPlayerCount))
            FSeatKeys.resize(static_cast<std::size_t>(FPlayerCount), 0);
        std::uniform_int_distribution<int32_t> keys(1, 0x7fffffff);
        std::random_device entropy;
        FSeatKeys[static_cast<std::size_t>(seat)] = keys(entropy);
        SendCode(connection,
                 peer::Encode(peer::msg::SeatKey{seat, FSeatKeys[static_cast<std::size_t>(seat)]}));
    }
    for (int32_t i = 0; i < FPlayerCount && guard; ++i) {
        const TPlayerRec* player = Player(i);
        if (i != seat && player)
            SendCode(*guard, peer::Encode(peer::msg::PlayerName{i, player->Name}));
    }
    if (guard)
        SendCode(*guard, peer::Encode(peer::msg::NextBlock{{FBlock[0], FBlock[1], FBlock[2]}}));
    if (guard && guard->Connected() && OnConnected)
        OnConnected(*this);
}

void TTintafall::HostReaderFailed(TPeerConnection& connection) {
    qCWarning(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                                << "closed: acting on its message failed";
    Stop();
    RelayToOthers(connection, peer::Encode(peer::msg::Control{peer::ccClose}));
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
    SetDropDigests(true);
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
        SendCode(connection, peer::Encode(peer::msg::Watch{peer::kExtendedVersion, FWatcherName}));
        return;
    }
    SendCode(connection, peer::Encode(peer::msg::Hello{FHelloVersion}));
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
    case peer::mcControl: {
        const auto control = peer::Decode<peer::msg::Control>(payload);
        if (!control) {
            return false;
        }
        switch (control->control) {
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
    }
    case peer::mcGridSize: {
        const auto grid = peer::Decode<peer::msg::GridSize>(payload);
        if (!grid || grid->size < TTintafall::kSmallestGameGrid ||
            grid->size > TTintafall::kMaxGridSize)
            return false;
        FSize = grid->size;
        FGrid.assign(static_cast<std::size_t>(FSize), std::vector<TBlockCell>(FSize));
        if (FColumn >= FSize)
            FColumn = 0;
        return true;
    }
    case peer::mcTime: {
        const auto time = peer::Decode<peer::msg::Time>(payload);
        if (!time) {
            return false;
        }
        if (TPlayerRec* current = Player(FCurrentPlayer))
            current->Time = time->seconds;
        return true;
    }
    case peer::mcPlayerCount: {
        const auto players = peer::Decode<peer::msg::PlayerCount>(payload);
        if (!players || players->count < 1 || players->count > TTintafall::kMaxPlayers)
            return false;
        const int32_t count = players->count;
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
        const auto yours = peer::Decode<peer::msg::YourIndex>(payload);
        if (!yours || yours->index < 1 || yours->index > FPlayerCount - 1)
            return false;
        const int32_t index = yours->index;
        FLocalPlayer = index;
        const std::string name = FPlayers[0]->Name;
        FPlayers[static_cast<std::size_t>(index)]->Name = name;
        SendCode(connection, peer::Encode(peer::msg::PlayerName{index, name}));
        if (FReadyPending) {
            FReadyPending = false;
            SetReady();
        }
        return true;
    }
    case peer::mcPlayerName: {
        const auto name = peer::Decode<peer::msg::PlayerName>(payload);
        if (!name) {
            return false;
        }
        if (TPlayerRec* player = Player(name->index))
            player->Name = peer::OneLine(name->text);
        return true;
    }
    case peer::mcReady: {
        const auto ready = peer::Decode<peer::msg::Ready>(payload);
        if (!ready) {
            return false;
        }
        // Readiness starts nothing here: the host says when.
        if (TPlayerRec* player = Player(ready->index))
            player->Ready = true;
        return true;
    }
    case peer::mcNextBlock: {
        const auto next = peer::Decode<peer::msg::NextBlock>(payload);
        if (!next) {
            return false;
        }
        const auto valid = [](uint8_t color) {
            return color >= 1 && color <= TTintafall::kMaxColors;
        };
        // A block with a colour that does not exist would put holes or unknown tiles on the
        // board; it is ignored.
        if (std::all_of(next->colors.begin(), next->colors.end(), valid)) {
            std::copy(next->colors.begin(), next->colors.end(), FBlock);
            FAwaitingBlock = false;
        }
        return true;
    }
    case peer::mcMove: {
        const auto move = peer::Decode<peer::msg::Move>(payload);
        if (!move) {
            return false;
        }
        ApplyPeerMove(move->move);
        return true;
    }
    case peer::mcChat: {
        const auto chat = peer::Decode<peer::msg::Chat>(payload);
        if (!chat) {
            return false;
        }
        if (const TPlayerRec* player = Player(chat->index)) {
            const std::string name = player->Name;
            if (OnChat)
                OnChat(*this, name, peer::OneLine(chat->text));
        }
        return true;
    }
    case peer::mcDigest:
        GuestDigest(connection, payload);
        return true;
    case peer::mcWholeState:
        return TakeWholeState(payload);
    case peer::mcSeatKey: {
        const auto key = peer::Decode<peer::msg::SeatKey>(payload);
        if (!key) {
            return false;
        }
        if (key->seat == FLocalPlayer)
            FRejoinKey = key->key;
        return true;
    }
    case peer::mcWatcherChat: {
        const auto chat = peer::Decode<peer::msg::WatcherChat>(payload);
        if (!chat) {
            return false;
        }
        WatcherChat(peer::OneLine(chat->name), peer::OneLine(chat->text));
        return true;
    }
    case peer::mcSeatHeld: {
        const auto held = peer::Decode<peer::msg::SeatHeld>(payload);
        if (!held) {
            return false;
        }
        const int32_t seat = held->seat;
        const int32_t left = held->secondsLeft;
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
