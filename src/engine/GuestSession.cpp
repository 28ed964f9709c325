/*
 * Runs the guest's end of a networked match: it connects to a host, greets it, and turns the
 * host's messages into calls on the shared TTintafall game. Socket callbacks drive it: a connect
 * leads to a hello, arriving bytes go through Read to Act, and a cut or an error goes to
 * LostConnection, which decides between reconnecting and reporting the end. FState ties these
 * together, so it is usually changed before a call that can lead back into the session. While
 * rejoining, a one-shot timer repeats attempts until a deadline, and a whole state from the host
 * ends the wait. A watcher session reuses this machinery with its own greeting and its own moment
 * of being let in.
 */
#include "GuestSession.h"

#include "Game.h"
#include "PeerConnection.h"
#include "PeerLimits.h"
#include "PeerMessages.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

using session::SendTo;

namespace {

// A guest that lost its host tries again after these pauses, doubling up to the last.
constexpr int kFirstRejoinPauseMs = 100;
constexpr int kLongestRejoinPauseMs = 4000;

// A guest reads what a host sends; the codes of version 201 only on a connection whose hello
// said 201.
bool GuestReads(uint8_t code, bool extended) {
    return peer::Sends(code, peer::fromHost,
                       extended ? peer::kExtendedVersion : peer::kProtocolVersion);
}

} // namespace

TGuestSession::TGuestSession(TTintafall& game, const TSessionSettings& settings, std::string name)
    : FGame(game), FSettings(settings), FClient(std::make_unique<TClientSocket>()),
      FName(std::move(name)),
      FHelloVersion(settings.Extended ? peer::kExtendedVersion : game.FVersion) {
    // The callbacks capture this, so the socket must not call them after the session is gone; the
    // session owns the socket through FClient.
    FClient->OnConnect = [this](TPeerConnection& c) { Connected(c); };
    FClient->OnDisconnect = [this](TPeerConnection& c) { Disconnected(c); };
    FClient->OnError = [this](TPeerConnection& c, int& code) { Failed(c, code); };
    FClient->OnRead = [this](TPeerConnection& c) { Read(c); };
    FClient->SetNetwork(settings.Network);
    // Single shot, so every further attempt has to be asked for through ScheduleRejoin; a path
    // that forgets to do so ends the retries.
    FRejoinTimer.setSingleShot(true);
    connect(&FRejoinTimer, &QTimer::timeout, this, &TGuestSession::RejoinAttempt);
}

TGuestSession::~TGuestSession() {
    Close();
}

// A connector left from an earlier OpenThrough is cleared, since HostName and RejoinAttempt take a
// set connector to mean there is no plain address. The state is set before the socket opens, so a
// callback that runs during the opening finds Connecting and its own change is not overwritten.
bool TGuestSession::Open(const std::string& address) {
    FClient->Connector = nullptr;
    FClient->Host = address;
    FClient->Port = FSettings.Port;
    FClient->LocalAddress = FSettings.LocalAddress;
    FState = TGuestState::Connecting;
    if (FClient->Open()) {
        return true;
    }
    FState = TGuestState::Closed;
    return false;
}

// The label takes the place of the host address and the port is 0, because HostName shows the
// label alone when a connector is set. The connector stays in FClient, so a later reconnect goes
// through it too.
bool TGuestSession::OpenThrough(TConnector connector, const std::string& label) {
    FClient->Connector = std::move(connector);
    FClient->Host = label;
    FClient->Port = 0;
    FState = TGuestState::Connecting;
    if (FClient->Open()) {
        return true;
    }
    FState = TGuestState::Closed;
    return false;
}

QString TGuestSession::HostName() const {
    if (FClient->Connector) {
        return QString::fromStdString(FClient->Host);
    }
    return QString::fromStdString(FClient->Host) + QStringLiteral(" port ") +
           QString::number(FClient->Port);
}

// Comes back to a seat with a key the caller kept, without a cut in this session. The seat
// argument is checked and logged, but SayHelloAgain asks for FGame.FLocalPlayer, so the game must
// already have that seat as its local player. Seat 0 is refused, matching mcYourIndex, which gives
// a guest seats from 1 up.
bool TGuestSession::OpenRejoin(const std::string& address, int32_t seat,
                               const peer::TSeatKey& key) {
    if (!FSettings.Extended || key == peer::TSeatKey{} || seat < 1) {
        return false;
    }
    FHelloVersion = peer::kExtendedVersion;
    FRejoinKey = key;
    if (!Open(address)) {
        return false;
    }
    qCInfo(lcPeer).noquote() << "coming back to seat" << seat << "of the game at"
                             << QString::fromStdString(address) << "port" << FSettings.Port;
    // Open has set Connecting, so Rejoining must come after it; Connected then sends the rejoin
    // request instead of a first hello. The timer is not started here: if this first attempt
    // fails, LostConnection finds it idle and starts it.
    FState = TGuestState::Rejoining;
    FRejoinDeadlineMs = session::NowMs() + FSettings.SeatHoldMs;
    FRejoinPauseMs = kFirstRejoinPauseMs;
    emit FGame.missingChanged();
    return true;
}

void TGuestSession::Close() {
    // The timer stops first, so no pending attempt can reopen what is being closed.
    FRejoinTimer.stop();
    FClient->Drop();
    FState = TGuestState::Closed;
}

// Says nothing after a fallback to the older hello, nor while rejoining, when the host has not yet
// given the seat back.
void TGuestSession::SayGoodbye() {
    if (FHelloVersion != peer::kExtendedVersion || FState == TGuestState::Rejoining) {
        return;
    }
    if (TPeerConnection* host = FClient->Connection(); host && host->Connected()) {
        SendTo(*host, peer::Encode(peer::msg::Control{peer::ccClose}));
    }
}

// Without a connection the message is dropped and the caller is not told.
void TGuestSession::Send(const std::string& message) {
    if (TPeerConnection* host = FClient->Connection()) {
        SendTo(*host, message);
    }
}

// While rejoining, the host's list cannot be kept up to date, so the guest reports its own seat
// with the time left until its own deadline. Seconds are rounded up: 1500 ms left gives 2499 /
// 1000 = 2, and 1 ms still gives 1. Past the deadline the result is held at 0.
std::vector<TMissingSeat> TGuestSession::MissingSeats() const {
    if (FState == TGuestState::Rejoining) {
        return {{FGame.FLocalPlayer,
                 static_cast<int32_t>(
                     std::max<int64_t>(0, FRejoinDeadlineMs - session::NowMs() + 999) / 1000)}};
    }
    return FHostSaysMissing;
}

// ---- The connection ----

void TGuestSession::SayHello(TPeerConnection& connection) {
    SendTo(connection, peer::Encode(peer::msg::Hello{FHelloVersion}));
}

void TGuestSession::SayHelloAgain(TPeerConnection& connection) {
    qCInfo(lcPeer).noquote() << "reconnected to" << connection.PeerName() << ": asking for seat"
                             << FGame.FLocalPlayer << "back";
    // Taken just before sending; Act subtracts it when the whole state arrives to get
    // FLastRejoinNs.
    FRejoinSentNs = session::NowNs();
    SendTo(connection,
           peer::Encode(peer::msg::Rejoin{peer::kExtendedVersion, FGame.FLocalPlayer, FRejoinKey}));
}

// A rejoining guest stays in Rejoining after the connect. Should the connection break again before
// the whole state arrives, LostConnection carries on with the same deadline instead of starting a
// new one.
void TGuestSession::Connected(TPeerConnection& connection) {
    if (FState == TGuestState::Rejoining) {
        SayHelloAgain(connection);
        return;
    }
    FState = TGuestState::Greeting;
    SayHello(connection);
}

void TGuestSession::Disconnected(TPeerConnection& connection) {
    qCInfo(lcPeer).noquote() << "the host at" << connection.PeerName() << "closed the connection";
    // A host that ended its game has said so: its close is no lost connection.
    if (FHostEnded) {
        FState = TGuestState::Closed;
        return;
    }
    if (LostConnection()) {
        return;
    }
    FState = TGuestState::Closed;
    FGame.StopAndReport(TTintafall::TReport::Disconnected);
}

void TGuestSession::Failed(TPeerConnection&, int& errorCode) {
    qCInfo(lcPeer).noquote() << "the connection to" << HostName()
                             << "failed:" << static_cast<QAbstractSocket::SocketError>(errorCode);
    // The code is a reference, so the caller sees the zero; it has to be logged before this line.
    errorCode = 0;
    if (LostConnection()) {
        return;
    }
    FState = TGuestState::Closed;
    FGame.StopAndReport(TTintafall::TReport::NetworkError);
}

// Whole messages only, acted on one at a time. A message the guest does not read, or one it
// cannot trust, closes the connection.
void TGuestSession::Read(TPeerConnection& connection) {
    uint8_t code = 0;
    std::string payload;
    // The version is looked up for each message rather than once, because handling a message can
    // change FHelloVersion.
    const auto reads = [this](uint8_t value) {
        return GuestReads(value, FHelloVersion == peer::kExtendedVersion);
    };
    // Act can close or drop this connection, so it is checked again before each message. The
    // object itself must stay usable until this loop has looked at it.
    while (connection.Connected()) {
        const session::TReadResult result = session::NextMessage(connection, reads, code, payload);
        if (result == session::TReadResult::Incomplete) {
            return;
        }
        bool trusted = result == session::TReadResult::Message;
        if (trusted) {
            try {
                trusted = Act(connection, code, payload);
            } catch (...) {
                ReaderFailed();
                return;
            }
        }
        // A handler may already have closed the connection; it is then neither logged nor closed a
        // second time.
        if (!trusted && connection.Connected()) {
            qCInfo(lcPeer).noquote()
                << connection.PeerName() << "closed: it sent what this side cannot read";
            connection.Close();
        }
    }
}

// Returns true even for a control value it does not know, so such a value is ignored and does not
// cost the connection.
bool TGuestSession::Control(TPeerConnection& connection, uint8_t control) {
    switch (control) {
    case peer::ccAccepted:
        // A rejoining guest is back, and a watcher in, once the whole state has arrived.
        if (FState == TGuestState::Greeting) {
            FState = TGuestState::Joined;
            if (!Watching()) {
                emit FGame.connected();
            }
        }
        break;
    case peer::ccClose:
        // A host that does not know version 201 refuses its hello: say 200 instead.
        if (FState == TGuestState::Greeting && !Watching() &&
            FHelloVersion == peer::kExtendedVersion) {
            FallBackToOldProtocol();
            return true;
        }
        if (FState == TGuestState::Rejoining) {
            qCInfo(lcPeer).noquote()
                << "the host refused to give seat" << FGame.FLocalPlayer << "back";
            GiveUpRejoin();
            return true;
        }
        HostLeft();
        connection.Close();
        break;
    case peer::ccStart:
        // One control serves both starting and resuming; the game's own state tells which is
        // meant.
        if (FGame.State() == TMatchState::Paused) {
            FGame.Resume();
        } else {
            FGame.Start();
        }
        break;
    case peer::ccPause:
        FGame.Pause();
        break;
    case peer::ccStop:
        FGame.Stop();
        break;
    default:
        break;
    }
    return true;
}

// Returning false makes Read close the connection, so it is kept for payloads that do not decode
// or that the game refuses. A readable message about an unknown player changes nothing and returns
// true.
bool TGuestSession::Act(TPeerConnection& connection, uint8_t code, const std::string& payload) {
    switch (code) {
    case peer::mcControl: {
        const auto control = peer::Decode<peer::msg::Control>(payload);
        return control && Control(connection, control->control);
    }
    case peer::mcGridSize: {
        const auto grid = peer::Decode<peer::msg::GridSize>(payload);
        return grid && FGame.TakeGridSize(grid->size);
    }
    case peer::mcTime: {
        const auto time = peer::Decode<peer::msg::Time>(payload);
        if (!time) {
            return false;
        }
        // The time goes to the player whose turn it is on this side, as the message names no
        // player.
        if (TPlayerRec* current = FGame.Player(FGame.FCurrentPlayer)) {
            current->Time = time->seconds;
        }
        return true;
    }
    case peer::mcPlayerCount: {
        const auto players = peer::Decode<peer::msg::PlayerCount>(payload);
        return players && FGame.TakePlayerCount(players->count);
    }
    case peer::mcYourIndex: {
        const auto yours = peer::Decode<peer::msg::YourIndex>(payload);
        // The upper bound comes from the player count, so the host must send that first. With 3
        // players, seats 1 and 2 are accepted.
        if (!yours || yours->index < 1 || yours->index > FGame.FPlayerCount - 1) {
            return false;
        }
        FGame.TakeSeat(yours->index);
        return true;
    }
    case peer::mcPlayerName: {
        const auto name = peer::Decode<peer::msg::PlayerName>(payload);
        if (!name) {
            return false;
        }
        if (TPlayerRec* player = FGame.Player(name->index)) {
            player->Name = peer::OneLine(name->text);
        }
        return true;
    }
    case peer::mcReady: {
        const auto ready = peer::Decode<peer::msg::Ready>(payload);
        if (!ready) {
            return false;
        }
        // Readiness starts nothing here: the host says when.
        if (TPlayerRec* player = FGame.Player(ready->index)) {
            player->Ready = true;
        }
        return true;
    }
    case peer::mcNextBlock: {
        const auto next = peer::Decode<peer::msg::NextBlock>(payload);
        if (!next) {
            return false;
        }
        FGame.TakeBlock(next->colors);
        return true;
    }
    case peer::mcMove: {
        const auto move = peer::Decode<peer::msg::Move>(payload);
        if (!move) {
            return false;
        }
        FGame.PlayPeerMove(move->move);
        return true;
    }
    case peer::mcChat: {
        const auto chat = peer::Decode<peer::msg::Chat>(payload);
        if (!chat) {
            return false;
        }
        if (const TPlayerRec* player = FGame.Player(chat->index)) {
            // The name is copied before the signal, since a slot may change the players while the
            // signal is being handled.
            const std::string name = player->Name;
            emit FGame.chatReceived(name, peer::OneLine(chat->text));
        }
        return true;
    }
    case peer::mcDigest:
        // The result is true even for a digest that does not decode: it is skipped, and the
        // connection stays open.
        Digest(connection, payload);
        return true;
    case peer::mcWholeState: {
        const std::optional<TMatchState> before = FGame.TakeWholeState(payload, Watching());
        if (!before) {
            return false;
        }
        ++FWholeStatesTaken;
        // Remembered before FState changes, because WholeStateTaken needs it afterwards. A whole
        // state can also answer a StateRequest in the middle of a game, and then nothing about
        // rejoining applies.
        const bool rejoined = FState == TGuestState::Rejoining;
        if (rejoined) {
            FLastRejoinNs = session::NowNs() - FRejoinSentNs;
            FState = TGuestState::Joined;
            FRejoinTimer.stop();
            FHostSaysMissing.clear();
            qCInfo(lcPeer).noquote() << "seat" << FGame.FLocalPlayer << "is back in the game";
        }
        // The session is already Joined with its timer stopped, so whoever hears the announcement
        // does not find it still rejoining.
        FGame.AnnounceTakenState(*before);
        WholeStateTaken(rejoined);
        return true;
    }
    case peer::mcSeatKey: {
        const auto key = peer::Decode<peer::msg::SeatKey>(payload);
        if (!key) {
            return false;
        }
        // A key for another seat is ignored, so the guest's own seat must be known before its key
        // arrives.
        if (key->seat == FGame.FLocalPlayer && !Watching()) {
            FRejoinKey = key->key;
            emit FGame.seatKeyChanged();
        }
        return true;
    }
    case peer::mcHostEnded: {
        const auto ended = peer::Decode<peer::msg::HostEnded>(payload);
        if (!ended) {
            return false;
        }
        qCInfo(lcPeer).noquote() << "the host ended the game after" << ended->drops << "drops";
        // Set before the host closes the connection, so that Disconnected ends quietly instead of
        // trying to reconnect or reporting a loss.
        FHostEnded = true;
        HostLeft();
        FRejoinKey = {};
        FRejoinTimer.stop();
        FHostSaysMissing.clear();
        FGame.EndedByHost();
        return true;
    }
    case peer::mcWatcherChat: {
        const auto chat = peer::Decode<peer::msg::WatcherChat>(payload);
        if (!chat) {
            return false;
        }
        emit FGame.watcherChatReceived(peer::OneLine(chat->name), peer::OneLine(chat->text));
        return true;
    }
    case peer::mcTurnClock: {
        const auto clock = peer::Decode<peer::msg::TurnClock>(payload);
        if (!clock) {
            return false;
        }
        // Only shown here: the host decides when a turn has run out.
        if (!FGame.SetTurnLimit(clock->limit)) {
            session::LogIgnored(connection, QStringLiteral("turn clock of %1 s").arg(clock->limit));
            return true;
        }
        FGame.SetTurnSecondsUsed(clock->used);
        return true;
    }
    case peer::mcSeatLeft: {
        const auto left = peer::Decode<peer::msg::SeatLeft>(payload);
        if (!left) {
            return false;
        }
        if (FGame.Player(left->seat) && left->seat != FGame.FLocalPlayer) {
            emit FGame.playerLeft(left->seat);
        }
        return true;
    }
    case peer::mcSeatHeld: {
        const auto held = peer::Decode<peer::msg::SeatHeld>(payload);
        if (!held) {
            return false;
        }
        const int32_t seat = held->seat;
        const int32_t left = held->secondsLeft;
        if (!FGame.Player(seat) || left < 0) {
            return true;
        }
        // The old entry goes first, so a seat appears at most once. Seat 2 with 30 seconds and
        // then 2 with 20 leaves one entry of 20; a following 0 leaves none.
        std::erase_if(FHostSaysMissing, [seat](const TMissingSeat& m) { return m.Seat == seat; });
        if (left > 0) {
            FHostSaysMissing.push_back({seat, left});
        }
        emit FGame.missingChanged();
        return true;
    }
    default:
        return false;
    }
}

// Emits nothing for a state that merely repairs a differing board. An ordinary guest's first
// connected signal comes from Control instead.
void TGuestSession::WholeStateTaken(bool rejoined) {
    if (rejoined) {
        emit FGame.connected();
        emit FGame.missingChanged();
    }
}

// Both the drop count and the digest must match, so a guest that is one drop behind also asks for
// the whole state. The request carries this side's drop count.
void TGuestSession::Digest(TPeerConnection& connection, const std::string& payload) {
    const auto hosts = peer::Decode<peer::msg::Digest>(payload);
    if (!hosts || (hosts->drops == FGame.DropCount() && hosts->digest == FGame.DropDigest())) {
        return;
    }
    qCWarning(lcPeer).noquote() << "the board differs from the host's after drop" << hosts->drops
                                << "(this side: drop" << FGame.DropCount() << "digest"
                                << FGame.DropDigest() << ", the host's" << hosts->digest
                                << "): asking for the whole state";
    SendTo(connection, peer::Encode(peer::msg::StateRequest{FGame.DropCount()}));
}

void TGuestSession::ReaderFailed() {
    // Closed comes first, so that LostConnection declines to reconnect when the close below is
    // told. The goodbye must go out before FClient closes, as Send needs the connection.
    FState = TGuestState::Closed;
    FRejoinKey = {};
    HostLeft();
    FRejoinTimer.stop();
    FGame.Stop();
    Send(peer::Encode(peer::msg::Control{peer::ccClose}));
    FClient->Close();
    emit FGame.networkError();
}

// ---- Coming back after a cut ----

bool TGuestSession::LostConnection() {
    // A true result means that reconnecting goes on, and the callers then report nothing. A
    // failure during rejoining leaves the deadline and the pause as they are, and a timer already
    // running is not restarted.
    if (FState == TGuestState::Rejoining) {
        if (!FRejoinTimer.isActive()) {
            ScheduleRejoin();
        }
        return true;
    }
    // A player comes back to its seat with its key; a watcher that was let in watches again.
    if (FState == TGuestState::Closed || FHelloVersion != peer::kExtendedVersion ||
        !MayComeBack() || FGame.IsStopped()) {
        return false;
    }
    // State and deadline are set before the game is paused and missingChanged is emitted, because
    // MissingSeats works from both.
    FState = TGuestState::Rejoining;
    FRejoinDeadlineMs = session::NowMs() + FSettings.SeatHoldMs;
    FRejoinPauseMs = kFirstRejoinPauseMs;
    if (Watching()) {
        qCInfo(lcPeer).noquote() << "the connection to the host was cut during the game:"
                                 << "reconnecting to watch on";
    } else {
        qCInfo(lcPeer).noquote() << "the connection to the host was cut during the game:"
                                 << "reconnecting to keep seat" << FGame.FLocalPlayer;
    }
    FGame.PauseForMissing(false);
    ScheduleRejoin();
    emit FGame.missingChanged();
    return true;
}

void TGuestSession::ScheduleRejoin() {
    // Starts with the current pause and then doubles it for the next time: 100, 200, 400, 800,
    // 1600, 3200, then 4000 from there on, as 6400 is cut to the limit.
    FRejoinTimer.start(FRejoinPauseMs);
    FRejoinPauseMs = std::min(FRejoinPauseMs * 2, kLongestRejoinPauseMs);
}

void TGuestSession::RejoinAttempt() {
    if (FState != TGuestState::Rejoining) {
        return;
    }
    // The deadline is checked here, when the timer fires, so giving up can come as much as one
    // pause late.
    if (session::NowMs() >= FRejoinDeadlineMs) {
        qCInfo(lcPeer).noquote() << "gave up reconnecting: the host held the seat no longer";
        GiveUpRejoin();
        return;
    }
    // A connection that is up waits for the host's answer; each new attempt replaces one that
    // has not connected. A connector's attempt (a code: the server is asked, routes tried, the
    // relay joined) ends by itself and is let finish.
    if (FClient->Connected() || (FClient->Connector && FClient->Connection())) {
        // Rescheduling while waiting keeps the deadline in force even when a connected host never
        // answers.
        ScheduleRejoin();
        return;
    }
    FClient->Drop();
    qCDebug(lcPeer).noquote() << "reconnecting to" << HostName();
    FClient->Open();
    // Callbacks during the opening may have ended the rejoin, and then no further attempt may be
    // scheduled.
    if (FState == TGuestState::Rejoining) {
        ScheduleRejoin();
    }
}

void TGuestSession::GiveUpRejoin() {
    // With Closed set first, a disconnect told by the drop below cannot start another rejoin. The
    // list is emptied before missingChanged, so listeners find no seat missing.
    FState = TGuestState::Closed;
    FRejoinKey = {};
    HostLeft();
    FRejoinTimer.stop();
    FHostSaysMissing.clear();
    FClient->Drop();
    emit FGame.missingChanged();
    FGame.StopAndReport(TTintafall::TReport::Disconnected);
}

void TGuestSession::FallBackToOldProtocol() {
    qCInfo(lcPeer).noquote() << "the host refused protocol version" << peer::kExtendedVersion
                             << ": saying hello again with" << FGame.FVersion;
    // Changed before reopening, so the next Connected sends the older version. This also turns off
    // SayGoodbye and reconnecting after a cut, which both need version 201.
    FHelloVersion = FGame.FVersion;
    FClient->Drop();
    FState = TGuestState::Connecting;
    if (!FClient->Open()) {
        FState = TGuestState::Closed;
        emit FGame.networkError();
    }
}

// Runs bytes from memory through the same Read path as bytes from a host. The connection is closed
// afterwards even when it was not connected and nothing was fed.
void TGuestSession::FeedBytes(const char* data, std::size_t size) {
    auto* connection = new TPeerConnection(nullptr);
    FClient->Adopt(connection);
    if (connection->Connected()) {
        connection->FeedMemory(data, size);
        Read(*connection);
    }
    connection->Close();
    // The close is told as a host's would be, before the caller looks at the game.
    QCoreApplication::sendPostedEvents(connection, QEvent::MetaCall);
}

// ---- Watchers ----

TWatcherSession::TWatcherSession(TTintafall& game, const TSessionSettings& settings,
                                 std::string name)
    : TGuestSession(game, settings, {}), FWatcherName(std::move(name)) {}

// The watcher's name travels in this greeting; the base session was given an empty one. The
// version is fixed, as watching has no older form to fall back to here.
void TWatcherSession::SayHello(TPeerConnection& connection) {
    SendTo(connection, peer::Encode(peer::msg::Watch{peer::kExtendedVersion, FWatcherName}));
}

// A watcher has no seat or key to show, so it greets as it did the first time, and just the
// sending time is noted as for a player.
void TWatcherSession::SayHelloAgain(TPeerConnection& connection) {
    qCInfo(lcPeer).noquote() << "reconnected to" << connection.PeerName() << ": watching again";
    FRejoinSentNs = session::NowNs();
    SayHello(connection);
}

// The first state emits connected here, because Control holds that signal back for watchers. After
// a later cut FLetIn is already true, and the base method emits it for the return. A state that
// only repairs the board emits neither.
void TWatcherSession::WholeStateTaken(bool rejoined) {
    // A watcher is in once its first state has arrived, and may come back from then on.
    const bool arrived = !FLetIn;
    FLetIn = true;
    FWatchAgain = true;
    FState = TGuestState::Joined;
    if (arrived) {
        emit FGame.connected();
    }
    TGuestSession::WholeStateTaken(rejoined);
}
