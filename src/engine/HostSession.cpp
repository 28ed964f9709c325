#include "HostSession.h"

#include "Game.h"
#include "PeerConnection.h"
#include "PeerLimits.h"
#include "PeerMessages.h"
#include "Transport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

using session::LogIgnored;
using session::SendTo;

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

std::string ControlMessage(uint8_t control) {
    return peer::Encode(peer::msg::Control{control});
}

} // namespace

THostSession::THostSession(TTintafall& game, const TSessionSettings& settings)
    : FGame(game), FSettings(settings), FServer(std::make_unique<TServerSocket>()) {
    FServer->OnClientConnect = [this](TPeerConnection& c) { ClientConnect(c); };
    FServer->OnClientDisconnect = [this](TPeerConnection& c) { ClientDisconnect(c); };
    FServer->OnClientError = [this](TPeerConnection& c, int& code) { ClientError(c, code); };
    FServer->OnClientRead = [this](TPeerConnection& c) { ClientRead(c); };
    FServer->SetNetwork(settings.Network);
    connect(&FHoldTimer, &QTimer::timeout, this, &THostSession::HoldTick);
    FTurnPauseTimer.setSingleShot(true);
    connect(&FTurnPauseTimer, &QTimer::timeout, this, [this] {
        if (TPeerConnection* guest = SeatConnection(FTurnPauseSeat)) {
            qCInfo(lcPeer).noquote() << guest->PeerName() << "of seat" << FTurnPauseSeat
                                     << "did not send its pause back: its turn is taken";
            TakeTurn(*guest);
        } else {
            FGame.TimeOutTurn(FTurnPauseSeat);
        }
    });
}

THostSession::~THostSession() {
    Close();
}

bool THostSession::Listen() {
    FServer->SetNetwork(FSettings.Network);
    if (!FServer->Listen(FSettings.ListenAddress, FSettings.Port)) {
        FState = THostState::Closed;
        return false;
    }
    FState = THostState::Listening;
    return true;
}

void THostSession::Close() {
    FServer->Close();
    FHeldSeats.clear();
    FDecidingSeats.clear();
    FSeatKeys.clear();
    FPausedForHolds = false;
    FHoldTimer.stop();
    FState = THostState::Closed;
}

void THostSession::SayGoodbye() {
    // That the game is over comes first, so no guest takes the close for a cut.
    Broadcast(peer::Encode(peer::msg::HostEnded{FGame.DropCount()}), nullptr, true);
    Broadcast(ControlMessage(peer::ccClose), nullptr, true);
}

// ---- Sending ----

void THostSession::Broadcast(const std::string& message, const TPeerConnection* except,
                             bool extendedOnly) {
    // Only guests past the handshake and watchers: a newcomer's stream starts with the game's
    // data. A send that fails closes its connection and tells that later, so the list stands
    // while it is walked.
    for (int i = 0; i < FServer->Count(); ++i) {
        TPeerConnection* receiver = FServer->Connection(i);
        if (receiver && receiver != except && (receiver->Seat != 0 || receiver->Watcher) &&
            (!extendedOnly || receiver->Version == peer::kExtendedVersion)) {
            SendTo(*receiver, message);
        }
    }
}

void THostSession::TellDrop() {
    Broadcast(peer::Encode(peer::msg::Digest{FGame.DropCount(), FGame.DropDigest()}), nullptr,
              true);
}

void THostSession::AdoptConnection(TTransport* transport) {
    if (!transport) {
        return;
    }
    // Only an open connection to a listening host can be a guest; anything else would never
    // report a close, and so never leave the server's list.
    if (FState == THostState::Closed || !transport->Connected()) {
        qCInfo(lcPeer).noquote() << transport->PeerName() << "not taken:"
                                 << (FState == THostState::Closed ? "the host is not listening"
                                                                  : "its connection has closed");
        transport->setParent(nullptr);
        transport->Close();
        transport->deleteLater();
        return;
    }
    qCInfo(lcPeer).noquote() << transport->PeerName() << "brought in from elsewhere";
    FServer->Adopt(new TPeerConnection(transport, FServer.get()));
}

int THostSession::ConnectionCount() const {
    int count = 0;
    for (int i = 0; i < FServer->Count(); ++i) {
        const TPeerConnection* connection = FServer->Connection(i);
        if (connection && connection->Connected()) {
            ++count;
        }
    }
    return count;
}

int THostSession::SeatedGuests() const {
    int count = 0;
    for (int i = 0; i < FServer->Count(); ++i) {
        const TPeerConnection* guest = FServer->Connection(i);
        if (guest && guest->Seat != 0 && guest->Connected()) {
            ++count;
        }
    }
    return count;
}

int THostSession::WatcherCount() const {
    int count = 0;
    for (int i = 0; i < FServer->Count(); ++i) {
        const TPeerConnection* c = FServer->Connection(i);
        if (c && c->Watcher && c->Connected()) {
            ++count;
        }
    }
    return count;
}

uint16_t THostSession::ListeningPort() const {
    return FServer->Port();
}

void THostSession::Refuse(TPeerConnection& connection) {
    SendTo(connection, ControlMessage(peer::ccClose));
    connection.Close();
}

// ---- Connections ----

void THostSession::ClientConnect(TPeerConnection& connection) {
    // With every seat taken a host that takes no watchers refuses a newcomer at once, as it
    // always did. One that does reads its first message before deciding: a guest coming back
    // to its seat must never be refused because the watchers' places are full.
    if (SeatedGuests() >= FGame.GuestSeats() && !FSettings.Extended) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused: every seat is taken";
        Refuse(connection);
        return;
    }
    // Whoever waits longest for its hello makes room for the newcomer.
    std::vector<TPeerConnection*> waiting;
    for (int i = 0; i < FServer->Count(); ++i) {
        TPeerConnection* other = FServer->Connection(i);
        if (other && other != &connection && other->Seat == 0 && !other->Watcher &&
            other->Connected()) {
            waiting.push_back(other);
        }
    }
    for (std::size_t i = 0; i + peer::kWaitingConnections <= waiting.size(); ++i) {
        qCInfo(lcPeer).noquote() << waiting[i]->PeerName()
                                 << "closed: no hello yet, and a newer connection waits";
        Refuse(*waiting[i]);
    }
    // A stranger holds a place among the connections only until it has said hello.
    const int timeout =
        FSettings.HelloTimeoutMs > 0 ? FSettings.HelloTimeoutMs : peer::kHelloTimeoutMs;
    connection.SetDeadline(timeout, [this](TPeerConnection& stranger) {
        if (stranger.Seat != 0 || stranger.Watcher) {
            return;
        }
        qCInfo(lcPeer).noquote() << stranger.PeerName() << "closed: no valid hello in time";
        Refuse(stranger);
    });
}

// A connection that never held a seat (refused, or gone before its hello was accepted) was
// never part of the game: its close changes nothing and nobody hears of it.
void THostSession::ClientDisconnect(TPeerConnection& connection) {
    if (connection.Watcher) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "watching as"
                                 << QString::fromStdString(connection.WatcherName) << "closed";
        connection.Watcher = false;
        emit FGame.watchersChanged();
        return;
    }
    if (connection.Seat == 0) {
        qCDebug(lcPeer).noquote() << connection.PeerName() << "closed without a seat";
        return;
    }
    qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat << "closed";
    if (HoldSeat(connection)) {
        return;
    }
    // The seat is free for a newcomer, who has to say it is ready itself.
    if (TPlayerRec* player = FGame.Player(connection.Seat)) {
        player->Ready = false;
    }
    FGame.StopAndReport(TTintafall::TReport::Disconnected);
}

void THostSession::ClientError(TPeerConnection& connection, int& errorCode) {
    qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                             << "failed:" << static_cast<QAbstractSocket::SocketError>(errorCode);
    errorCode = 0;
    if (connection.Watcher) {
        connection.Watcher = false;
        emit FGame.watchersChanged();
        return;
    }
    if (connection.Seat == 0) {
        return;
    }
    if (HoldSeat(connection)) {
        return;
    }
    FGame.StopAndReport(TTintafall::TReport::NetworkError);
}

// Whole messages only, acted on one at a time. A message the host does not read, or one it
// cannot trust, closes the connection; a close never takes the connection away under the
// reader, it only ends the loop.
void THostSession::ClientRead(TPeerConnection& connection) {
    uint8_t code = 0;
    std::string payload;
    const auto reads = [&](uint8_t value) {
        return HostReads(value, connection.Version, connection.Seat != 0 || connection.Watcher,
                         FSettings.Extended);
    };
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
                ReaderFailed(connection);
                return;
            }
        }
        if (!trusted && connection.Connected()) {
            qCInfo(lcPeer).noquote()
                << connection.PeerName() << "closed: it sent what this side cannot read";
            connection.Close();
        }
    }
}

// Every guest message passes here, and each guest speaks only for itself: for its own seat,
// and with moves and controls only while that seat is on turn. Whatever else it says is
// neither used nor relayed.
bool THostSession::Act(TPeerConnection& connection, uint8_t code, const std::string& payload) {
    // A watcher stays one, whatever it says next.
    if (connection.Watcher) {
        WatcherAct(connection, code, payload);
        return true;
    }
    if (code == peer::mcHello) {
        const auto hello = peer::Decode<peer::msg::Hello>(payload);
        if (!hello) {
            return false;
        }
        if (connection.Seat == 0) {
            Handshake(connection, hello->version);
        }
        return true;
    }
    if (code == peer::mcRejoin) {
        Rejoin(connection, payload);
        return true;
    }
    if (code == peer::mcWatch) {
        Watch(connection, payload);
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
        Control(connection, control->control);
        return true;
    }
    case peer::mcStateRequest: {
        const auto request = peer::Decode<peer::msg::StateRequest>(payload);
        if (!request) {
            return false;
        }
        AnswerStateRequest(connection, connection.Seat);
        return true;
    }
    case peer::mcMove: {
        const auto move = peer::Decode<peer::msg::Move>(payload);
        if (!move) {
            return false;
        }
        Move(connection, move->move);
        return true;
    }
    default:
        PlayerMessage(connection, code, payload);
        return true;
    }
}

bool THostSession::OnTurnAfterSettling(int32_t seat) {
    // A drop still showing here is over at the guest, whose turn it may then be.
    FGame.Settle();
    return seat == FGame.FCurrentPlayer;
}

void THostSession::Control(TPeerConnection& connection, uint8_t control) {
    const std::string message = ControlMessage(control);
    if (control == peer::ccClose || control == peer::ccStop) {
        connection.SaidGoodbye = true;
    }
    if (control == peer::ccClose) {
        // Leaving is always allowed. A version-201 guest leaving a game under way leaves the
        // others playing; otherwise the others hear of it and their sessions end, as always.
        qCInfo(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                                 << "said goodbye";
        if (connection.Version == peer::kExtendedVersion && !FGame.IsStopped() &&
            FSettings.Extended) {
            SeatLeft(connection);
            return;
        }
        Broadcast(message, &connection);
        connection.Close();
        return;
    }
    if (control != peer::ccStart && control != peer::ccPause && control != peer::ccStop) {
        LogIgnored(connection, QStringLiteral("control code %1").arg(control));
        return;
    }
    // The pause a guest whose time ran out sends back: it has stopped moving.
    if (control == peer::ccPause && connection.TurnPauseSent) {
        TakeTurn(connection);
        return;
    }
    // A guest never starts the host's game, it only resumes it.
    if (control == peer::ccStart && FGame.IsStopped()) {
        LogIgnored(connection, QStringLiteral("start of a stopped game"));
        return;
    }
    if (!OnTurnAfterSettling(connection.Seat)) {
        LogIgnored(connection, QStringLiteral("%1 while seat %2 is on turn")
                                   .arg(QLatin1String(session::ControlName(control)))
                                   .arg(FGame.FCurrentPlayer));
        return;
    }
    Broadcast(message, &connection);
    switch (control) {
    case peer::ccStart:
        if (FGame.State() == TMatchState::Paused) {
            FGame.Resume();
        }
        break;
    case peer::ccPause:
        FGame.Pause();
        break;
    default:
        FGame.Stop();
        break;
    }
}

void THostSession::Move(TPeerConnection& connection, uint8_t move) {
    if (move > peer::mvDrop || FGame.IsStopped()) {
        LogIgnored(connection, FGame.IsStopped()
                                   ? QStringLiteral("move %1 while the game is stopped").arg(move)
                                   : QStringLiteral("move code %1").arg(move));
        return;
    }
    // After its time ran out, the guest's program repeats the moves the host made for it;
    // anything else it sends before them was made on a board that is no longer the game's.
    if (!connection.MovesToComeBack.empty()) {
        if (move == connection.MovesToComeBack.front()) {
            connection.MovesToComeBack.pop_front();
            return;
        }
        MoveCrossed(connection, move);
        return;
    }
    if (!OnTurnAfterSettling(connection.Seat)) {
        LogIgnored(
            connection,
            QStringLiteral("move %1 while seat %2 is on turn").arg(move).arg(FGame.FCurrentPlayer));
        return;
    }
    // The mover is on turn here, so the notice rule sends nothing more of this move: every
    // guest receives it once, from this relay, and the mover never gets it back.
    Broadcast(peer::Encode(peer::msg::Move{move}), &connection);
    FGame.PlayPeerMove(move);
    // A drop made before the guest heard its time had run out ends its turn as any drop: its
    // program, paused after its turn, sends no pause back and goes on.
    if (move == peer::mvDrop && connection.TurnPauseSent) {
        connection.TurnPauseSent = false;
        FTurnPauseTimer.stop();
        if (FGame.IsRunning()) {
            SendTo(connection, ControlMessage(peer::ccStart));
        }
    }
}

// ---- The turn clock ----

TPeerConnection* THostSession::SeatConnection(int32_t seat) const {
    for (int i = 0; i < FServer->Count(); ++i) {
        TPeerConnection* guest = FServer->Connection(i);
        if (guest && seat > 0 && guest->Seat == seat && guest->Connected()) {
            return guest;
        }
    }
    return nullptr;
}

void THostSession::TurnRanOut(int32_t seat) {
    TPeerConnection* guest = SeatConnection(seat);
    if (!guest) {
        FGame.TimeOutTurn(seat);
        return;
    }
    // Its moves may be on their way: the turn is taken only once the guest's program says it
    // has stopped, by sending back the pause (every program of versions 200 and 201 repeats
    // a pause that reaches it on its own turn), and all it sent before that has been played.
    qCInfo(lcPeer).noquote() << guest->PeerName() << "of seat" << seat
                             << "ran out of time: paused until it stops";
    guest->TurnPauseSent = true;
    FTurnPauseSeat = seat;
    FTurnPauseTimer.start(FSettings.TurnPauseWaitMs);
    SendTo(*guest, ControlMessage(peer::ccPause));
}

void THostSession::TakeTurn(TPeerConnection& connection) {
    connection.TurnPauseSent = false;
    FTurnPauseTimer.stop();
    FGame.TimeOutTurn(connection.Seat);
    // The guest waits in its pause until told to go on; a game paused meanwhile tells it
    // when it resumes.
    if (FGame.IsRunning() && connection.Connected()) {
        SendTo(connection, ControlMessage(peer::ccStart));
    }
}

void THostSession::TurnTaken(int32_t seat, const std::vector<uint8_t>& moves) {
    qCInfo(lcPeer).noquote() << "seat" << seat << "ran out of time: a computer player moved for it";
    if (TPeerConnection* guest = SeatConnection(seat)) {
        guest->MovesToComeBack.assign(moves.begin(), moves.end());
    }
}

void THostSession::MoveCrossed(TPeerConnection& connection, uint8_t move) {
    const int32_t seat = connection.Seat;
    connection.MovesToComeBack.clear();
    if (connection.Version == peer::kExtendedVersion) {
        // Its board differs from the game's after the next drop's digest, and it takes the
        // whole state as any guest whose board differs.
        LogIgnored(connection, QStringLiteral("move %1 made after its time ran out").arg(move));
        return;
    }
    // A version-200 program cannot be given the game's board again: it leaves the game, and
    // a computer player keeps its seat for the others.
    qCWarning(lcPeer).noquote() << connection.PeerName() << "of seat" << seat
                                << "moved after its time ran out: its board is no longer the "
                                   "game's, so it is closed and a computer player takes the seat";
    SendTo(connection, ControlMessage(peer::ccClose));
    connection.SaidGoodbye = true;
    connection.Seat = 0;
    connection.Close();
    Broadcast(peer::Encode(peer::msg::SeatLeft{seat}), nullptr, true);
    emit FGame.playerLeft(seat);
    DecideSeat(seat, stComputer);
    AfterHoldsChanged();
}

void THostSession::TellTurnClock(TPeerConnection& connection) {
    if (connection.Version == peer::kExtendedVersion && FGame.TurnLimit() != TMatch::kNoTurnLimit) {
        SendTo(connection,
               peer::Encode(peer::msg::TurnClock{FGame.TurnLimit(), FGame.TurnSecondsUsed()}));
    }
}

// mcPlayerName, mcReady, mcChat: only for the guest's own seat.
void THostSession::PlayerMessage(TPeerConnection& connection, uint8_t code,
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
    if (*index != seat || !FGame.Player(seat)) {
        LogIgnored(connection, QStringLiteral("%1 for player %2")
                                   .arg(QLatin1String(session::CodeName(code)))
                                   .arg(*index));
        return;
    }
    if (code == peer::mcReady) {
        if (FGame.State() == TMatchState::Over) {
            LogIgnored(connection, QStringLiteral("readiness after the game ended"));
            return;
        }
        Broadcast(peer::Encode(peer::msg::Ready{seat}), &connection);
        FGame.Player(seat)->Ready = true;
        FGame.StartWhenAllReady();
        return;
    }
    if (!connection.TextAllowance.Take(session::NowMs())) {
        LogIgnored(connection, QStringLiteral("%1 beyond its allowance of lines")
                                   .arg(QLatin1String(session::CodeName(code))));
        return;
    }
    // What is relayed is the line as it is kept here: the same bytes for any honest line.
    Broadcast(code == peer::mcPlayerName ? peer::Encode(peer::msg::PlayerName{seat, text})
                                         : peer::Encode(peer::msg::Chat{seat, text}),
              &connection);
    TPlayerRec* player = FGame.Player(seat);
    if (code == peer::mcPlayerName) {
        player->Name = text;
    } else {
        const std::string name = player->Name;
        emit FGame.chatReceived(name, text);
    }
}

void THostSession::Handshake(TPeerConnection& connection, int32_t version) {
    // The lowest seat no connected guest holds: counting connections could hand out a seat
    // that a remaining guest still has after another one left.
    int32_t seat = 0;
    const bool known =
        version == FGame.FVersion || (FSettings.Extended && version == peer::kExtendedVersion);
    if (known) {
        for (int32_t candidate = 1; candidate < FGame.FPlayerCount && seat == 0; ++candidate) {
            const TPlayerRec* record = FGame.Player(candidate);
            bool taken = record && record->Computer; // played here
            for (int i = 0; i < FServer->Count(); ++i) {
                const TPeerConnection* other = FServer->Connection(i);
                if (other != &connection && other->Connected() && other->Seat == candidate) {
                    taken = true;
                }
            }
            // A seat held for a guest whose connection was cut is not free either.
            for (const THeldSeat& held : FHeldSeats) {
                if (held.Seat == candidate) {
                    taken = true;
                }
            }
            if (!taken) {
                seat = candidate;
            }
        }
    }
    if (seat == 0) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused:"
                                 << (known ? "no seat is free" : "it speaks protocol version")
                                 << (known ? QString() : QString::number(version));
        Refuse(connection);
        return;
    }

    connection.Seat = seat;
    connection.Version = version;
    qCInfo(lcPeer).noquote() << connection.PeerName() << "accepted on seat" << seat
                             << "speaking protocol version" << version;
    SendTo(connection, ControlMessage(peer::ccAccepted));
    SendTo(connection, peer::Encode(peer::msg::GridSize{FGame.FSize}));
    SendTo(connection, peer::Encode(peer::msg::PlayerCount{FGame.FPlayerCount}));
    SendTo(connection, peer::Encode(peer::msg::YourIndex{seat}));
    if (version == peer::kExtendedVersion) {
        GiveKey(connection);
        TellTurnClock(connection);
    }
    for (int32_t i = 0; i < FGame.FPlayerCount; ++i) {
        const TPlayerRec* player = FGame.Player(i);
        if (i != seat && player) {
            SendTo(connection, peer::Encode(peer::msg::PlayerName{i, player->Name}));
        }
    }
    SendTo(connection,
           peer::Encode(peer::msg::NextBlock{{FGame.FBlock[0], FGame.FBlock[1], FGame.FBlock[2]}}));
    if (connection.Connected()) {
        emit FGame.connected();
    }
}

void THostSession::ReaderFailed(TPeerConnection& connection) {
    qCWarning(lcPeer).noquote() << connection.PeerName() << "of seat" << connection.Seat
                                << "closed: acting on its message failed";
    FGame.Stop();
    Broadcast(ControlMessage(peer::ccClose), &connection);
    Close();
    emit FGame.networkError();
}

void THostSession::FeedBytes(const char* data, std::size_t size) {
    auto* connection = new TPeerConnection(nullptr);
    FServer->Adopt(connection);
    if (connection->Connected()) {
        connection->FeedMemory(data, size);
        ClientRead(*connection);
    }
    connection->Close();
    // The close is told as a peer's would be, before the caller looks at the game.
    QCoreApplication::sendPostedEvents(connection, QEvent::MetaCall);
}

// ---- Seat keys, and what one address may do ----

namespace {
bool IsKey(const peer::TSeatKey& key) {
    return std::any_of(key.begin(), key.end(), [](uint8_t byte) { return byte != 0; });
}
// The most addresses remembered; beyond it, those with nothing against them are forgotten.
constexpr std::size_t kRememberedAddresses = 4096;
} // namespace

// The key that gives the seat back to this guest if its connection is cut: new at every
// handshake and every return, 128 bits from the system's cryptographic source.
void THostSession::GiveKey(TPeerConnection& connection) {
    const auto seat = static_cast<std::size_t>(connection.Seat);
    if (FSeatKeys.size() <= seat) {
        FSeatKeys.resize(seat + 1, peer::TSeatKey{});
    }
    peer::TSeatKey key{};
    do {
        std::array<quint32, peer::kSeatKeyBytes / sizeof(quint32)> words{};
        QRandomGenerator::system()->fillRange(words.data(), words.size());
        std::memcpy(key.data(), words.data(), key.size());
    } while (!IsKey(key));
    FSeatKeys[seat] = key;
    SendTo(connection, peer::Encode(peer::msg::SeatKey{connection.Seat, key}));
}

THostSession::TAddressRecord& THostSession::Address(const TPeerConnection& connection) {
    if (FAddresses.size() >= kRememberedAddresses) {
        const int64_t now = session::NowMs();
        std::erase_if(FAddresses, [now](const auto& entry) {
            return entry.second.LockedUntilMs <= now && entry.second.WrongKeys == 0;
        });
    }
    return FAddresses[connection.PeerBlock()];
}

int THostSession::HoldBudgetMs(int32_t seat) const {
    if (seat < 0 || static_cast<std::size_t>(seat) >= FHoldBudgetMs.size()) {
        return FSettings.SeatHoldMs;
    }
    return static_cast<int>(FHoldBudgetMs[static_cast<std::size_t>(seat)]);
}

// A whole state costs up to 1.5 kB to send and 5 bytes to ask for: each connection gets it at
// most once per drop made, or once in a while when no drop was made.
void THostSession::AnswerStateRequest(TPeerConnection& connection, int32_t seat) {
    const int64_t now = session::NowMs();
    const bool newDrop = FGame.DropCount() != connection.StateSentAtDrop;
    if (connection.StateSentAtDrop >= 0 && !newDrop &&
        now - connection.StateSentMs < peer::kStateRequestSpacingMs) {
        LogIgnored(connection, QStringLiteral("a state request within the same drop"));
        return;
    }
    qCInfo(lcPeer).noquote() << connection.PeerName() << "gets the whole state at drop"
                             << FGame.DropCount();
    connection.StateSentAtDrop = FGame.DropCount();
    connection.StateSentMs = now;
    SendTo(connection, FGame.WholeStateMessage(seat));
    TellTurnClock(connection);
}

// ---- Seats held for guests whose connection was cut ----

// The seat is decided at once, as if its wait had run out: a computer takes it or the game
// ends (the host's player says which, or the setting). Meanwhile the game waits, and the
// version-201 peers hear who left.
void THostSession::SeatLeft(TPeerConnection& connection) {
    const int32_t seat = connection.Seat;
    connection.Seat = 0;
    connection.Close();
    if (FSeatKeys.size() > static_cast<std::size_t>(seat)) {
        FSeatKeys[static_cast<std::size_t>(seat)] = {}; // nothing to come back to
    }
    FLeftSeats.push_back(seat);
    Broadcast(peer::Encode(peer::msg::SeatLeft{seat}), nullptr, true);
    emit FGame.playerLeft(seat);
    // With nobody to ask, the setting decides at once and the game does not stop to wait.
    if (!FGame.SeatTimeoutAsked()) {
        if (DecideSeat(seat, FSettings.SeatTimeoutChoice)) {
            AfterHoldsChanged();
        }
        return;
    }
    if (FGame.PauseForMissing(true)) {
        FPausedForHolds = true;
    }
    Decide(seat);
    AfterHoldsChanged();
}

bool THostSession::HoldSeat(TPeerConnection& connection) {
    const int32_t seat = connection.Seat;
    if (!FSettings.Extended || connection.Version != peer::kExtendedVersion ||
        connection.SaidGoodbye || FGame.IsStopped() || seat <= 0 ||
        static_cast<std::size_t>(seat) >= FSeatKeys.size() ||
        !IsKey(FSeatKeys[static_cast<std::size_t>(seat)])) {
        return false;
    }
    // Whatever the connection reports after this changes nothing more.
    connection.Seat = 0;
    // A seat's holds add up to the hold time at most in a game: a guest that keeps cutting
    // and coming back cannot keep everybody waiting for longer. A cut after the budget is
    // spent gets the time-out's answer at once.
    const int64_t now = session::NowMs();
    const int budget = std::max(0, HoldBudgetMs(seat));
    FHeldSeats.push_back({seat, now, now + budget});
    FState = THostState::HoldingSeats;
    qCInfo(lcPeer).noquote() << "seat" << seat << "is held for its guest for" << budget / 1000
                             << "s";
    // Every computer waits: the version-200 guests hear today's pause.
    if (FGame.PauseForMissing(true)) {
        FPausedForHolds = true;
    }
    FHoldTimer.start(FSettings.HoldTickMs);
    HoldTick();
    return true;
}

void THostSession::HoldTick() {
    if (FGame.IsStopped()) {
        FHeldSeats.clear();
        FDecidingSeats.clear();
        FHoldTimer.stop();
        AfterHoldsChanged();
        return;
    }
    const int64_t now = session::NowMs();
    std::vector<int32_t> expired;
    for (const THeldSeat& held : FHeldSeats) {
        if (held.DeadlineMs <= now) {
            expired.push_back(held.Seat);
        } else {
            Broadcast(peer::Encode(peer::msg::SeatHeld{
                          held.Seat, static_cast<int32_t>((held.DeadlineMs - now + 999) / 1000)}),
                      nullptr, true);
        }
    }
    for (const int32_t seat : expired) {
        ChargeHold(seat, FSettings.SeatHoldMs);
        std::erase_if(FHeldSeats, [seat](const THeldSeat& held) { return held.Seat == seat; });
        Broadcast(peer::Encode(peer::msg::SeatHeld{seat, 0}), nullptr, true);
        if (!FGame.SeatTimeoutAsked()) {
            if (!DecideSeat(seat, FSettings.SeatTimeoutChoice)) {
                return;
            }
            continue;
        }
        Decide(seat);
    }
    if (FHeldSeats.empty()) {
        FHoldTimer.stop();
        ResumeAfterHolds();
    }
    AfterHoldsChanged();
}

// The host's player is asked once the current engine call has returned: the seat waits for
// the answer, and so does the game, whatever the timers do meanwhile.
void THostSession::Decide(int32_t seat) {
    FDecidingSeats.push_back(seat);
    FState = THostState::HoldingSeats;
    QTimer::singleShot(0, this, [this, seat] { AskSeatTimeout(seat); });
}

bool THostSession::EndHold(int32_t seat, TSeatTimeout choice) {
    const auto held = std::find_if(FHeldSeats.begin(), FHeldSeats.end(),
                                   [seat](const THeldSeat& h) { return h.Seat == seat; });
    if (held == FHeldSeats.end()) {
        return false;
    }
    qCInfo(lcPeer).noquote() << "the host's player ends the wait for seat" << seat;
    FHeldSeats.erase(held);
    ChargeHold(seat, FSettings.SeatHoldMs);
    Broadcast(peer::Encode(peer::msg::SeatHeld{seat, 0}), nullptr, true);
    if (!DecideSeat(seat, choice)) {
        return true;
    }
    if (FHeldSeats.empty()) {
        FHoldTimer.stop();
        ResumeAfterHolds();
    }
    AfterHoldsChanged();
    return true;
}

void THostSession::ChargeHold(int32_t seat, int64_t usedMs) {
    const auto index = static_cast<std::size_t>(seat);
    if (FHoldBudgetMs.size() <= index) {
        FHoldBudgetMs.resize(index + 1, FSettings.SeatHoldMs);
    }
    FHoldBudgetMs[index] = std::max<int64_t>(0, FHoldBudgetMs[index] - usedMs);
}

void THostSession::AskSeatTimeout(int32_t seat) {
    // Its guest came back, or the game ended, before the question could be asked.
    if (std::find(FDecidingSeats.begin(), FDecidingSeats.end(), seat) != FDecidingSeats.end()) {
        emit FGame.seatTimedOut(seat);
    }
}

void THostSession::AnswerSeatTimeout(int32_t seat, TSeatTimeout choice) {
    // The answer counts only for a seat still waiting for it.
    if (std::find(FDecidingSeats.begin(), FDecidingSeats.end(), seat) == FDecidingSeats.end()) {
        return;
    }
    std::erase(FDecidingSeats, seat);
    if (!DecideSeat(seat, choice)) {
        return;
    }
    if (FHeldSeats.empty()) {
        FHoldTimer.stop();
        ResumeAfterHolds();
    }
    AfterHoldsChanged();
}

bool THostSession::DecideSeat(int32_t seat, TSeatTimeout choice) {
    if (choice == stComputer) {
        if (FSeatKeys.size() > static_cast<std::size_t>(seat)) {
            FSeatKeys[static_cast<std::size_t>(seat)] = {}; // the guest's key no longer fits
        }
        std::erase(FLeftSeats, seat);
        // Played by whatever plays the host's computer seats, at normal strength; the
        // guests see its moves as the host's.
        if (FGame.SetComputerSeat(seat, true, 1)) {
            qCInfo(lcPeer).noquote()
                << "seat" << seat << "waited in vain: a computer player takes it";
            return true;
        }
    }
    qCInfo(lcPeer).noquote() << "seat" << seat << "waited in vain: the game ends";
    // Everybody hears that the game is over, as they heard of a guest leaving before a
    // computer could take its seat.
    if (std::find(FLeftSeats.begin(), FLeftSeats.end(), seat) != FLeftSeats.end()) {
        Broadcast(ControlMessage(peer::ccClose));
    }
    FLeftSeats.clear();
    FHeldSeats.clear();
    FDecidingSeats.clear();
    FHoldTimer.stop();
    FPausedForHolds = false;
    if (TPlayerRec* player = FGame.Player(seat)) {
        player->Ready = false;
    }
    AfterHoldsChanged();
    FGame.StopAndReport(TTintafall::TReport::Disconnected);
    return false;
}

void THostSession::AfterHoldsChanged() {
    if (FState != THostState::Closed) {
        FState = HoldsSeats() ? THostState::HoldingSeats : THostState::Listening;
    }
    emit FGame.missingChanged();
}

void THostSession::ResumeAfterHolds() {
    if (!FPausedForHolds || HoldsSeats()) {
        return;
    }
    FPausedForHolds = false;
    FState = THostState::Listening;
    FGame.ResumeAfterMissing();
}

void THostSession::Rejoin(TPeerConnection& connection, const std::string& payload) {
    const peer::msg::Rejoin rejoin =
        peer::Decode<peer::msg::Rejoin>(payload).value_or(peer::msg::Rejoin{});
    const int32_t seat = rejoin.seat;
    if (connection.Seat != 0) {
        qCDebug(lcPeer).noquote() << connection.PeerName() << "ignored: rejoin of a seated guest";
        return;
    }
    // An address that showed wrong keys again and again is not heard for a while: 128 bits
    // cannot be guessed, and its attempts cost the host work and log lines.
    const int64_t now = session::NowMs();
    TAddressRecord& address = Address(connection);
    if (address.LockedUntilMs > now) {
        LogIgnored(connection, QStringLiteral("a rejoin while its address is refused"));
        Refuse(connection);
        return;
    }
    const bool seatKnown = seat > 0 && static_cast<std::size_t>(seat) < FSeatKeys.size() &&
                           IsKey(FSeatKeys[static_cast<std::size_t>(seat)]);
    const bool keyFits = rejoin.version == peer::kExtendedVersion && seatKnown &&
                         FSeatKeys[static_cast<std::size_t>(seat)] == rejoin.key &&
                         !FGame.IsStopped();
    if (!keyFits) {
        // Wrong keys count against the address (a few, then it is refused for a while) and
        // are counted per seat for the log; the right key always gets its seat back, so no
        // crowd of addresses can keep a guest out.
        if (seatKnown) {
            if (FWrongKeysBySeat.size() <= static_cast<std::size_t>(seat)) {
                FWrongKeysBySeat.resize(static_cast<std::size_t>(seat) + 1, 0);
            }
            ++FWrongKeysBySeat[static_cast<std::size_t>(seat)];
        }
        if (++address.WrongKeys >= peer::kWrongKeysPerAddress) {
            address.WrongKeys = 0;
            address.LockedUntilMs = now + peer::kWrongKeyLockoutMs;
            qCInfo(lcPeer).noquote()
                << connection.PeerBlock() << "showed" << peer::kWrongKeysPerAddress
                << "wrong seat keys: its rejoins are refused for" << peer::kWrongKeyLockoutMs / 1000
                << "s";
        }
        LogIgnored(connection,
                   QStringLiteral("a rejoin for seat %1 with a key that does not fit").arg(seat));
        Refuse(connection);
        return;
    }
    const auto held = std::find_if(FHeldSeats.begin(), FHeldSeats.end(),
                                   [seat](const THeldSeat& h) { return h.Seat == seat; });
    bool found = held != FHeldSeats.end() || std::find(FDecidingSeats.begin(), FDecidingSeats.end(),
                                                       seat) != FDecidingSeats.end();
    if (held != FHeldSeats.end()) {
        ChargeHold(seat, now - held->StartMs);
        FHeldSeats.erase(held);
    } else if (!found) {
        // A cut this side has not noticed yet: the seat's old connection still looks open. The
        // key's holder has it back, and the old connection hears that it is over.
        for (int i = 0; i < FServer->Count(); ++i) {
            TPeerConnection* other = FServer->Connection(i);
            if (other && other != &connection && other->Seat == seat) {
                qCInfo(lcPeer).noquote() << other->PeerName() << "of seat" << seat
                                         << "closed: its guest came back on a new connection";
                other->Seat = 0;
                Refuse(*other);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused: no seat" << seat
                                 << "is held for it";
        Refuse(connection);
        return;
    }
    // A guest back while its host's player is still deciding about its seat has it back.
    std::erase(FDecidingSeats, seat);
    connection.Seat = seat;
    connection.Version = peer::kExtendedVersion;
    qCInfo(lcPeer).noquote() << connection.PeerName() << "took seat" << seat << "back";
    SendTo(connection, ControlMessage(peer::ccAccepted));
    SendTo(connection, FGame.WholeStateMessage(seat));
    TellTurnClock(connection);
    // A key is good for one return: whoever saw it cannot use it again.
    GiveKey(connection);
    Broadcast(peer::Encode(peer::msg::SeatHeld{seat, 0}), nullptr, true);
    if (FHeldSeats.empty()) {
        FHoldTimer.stop();
        ResumeAfterHolds();
    }
    AfterHoldsChanged();
}

std::vector<int32_t> THostSession::DecidingSeats() const {
    return FDecidingSeats;
}

std::vector<TMissingSeat> THostSession::MissingSeats() const {
    std::vector<TMissingSeat> seats;
    const int64_t now = session::NowMs();
    for (const THeldSeat& held : FHeldSeats) {
        seats.push_back({held.Seat, static_cast<int32_t>(
                                        std::max<int64_t>(0, held.DeadlineMs - now + 999) / 1000)});
    }
    return seats;
}

// ---- Watchers ----

// A watcher's hello: a name and no seat. It gets what a guest gets from now on, starting with
// the whole state.
void THostSession::Watch(TPeerConnection& connection, const std::string& payload) {
    const auto refuse = [&](const char* why) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "refused as a watcher:" << why;
        Refuse(connection);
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
    if (FGame.FPlayerCount < 2) {
        refuse("there is no game to watch");
        return;
    }
    if (WatcherCount() >= peer::kMaxWatchers) {
        refuse("every place for watchers is taken");
        return;
    }
    // One address cannot take every place, nor come back faster than a person would.
    TAddressRecord& address = Address(connection);
    if (!address.Watches.Take(session::NowMs())) {
        refuse("its address opens watcher connections too fast");
        return;
    }
    const QString block = connection.PeerBlock();
    int fromBlock = 0;
    for (int i = 0; i < FServer->Count(); ++i) {
        const TPeerConnection* other = FServer->Connection(i);
        if (other && other->Watcher && other->Connected() && other->PeerBlock() == block) {
            ++fromBlock;
        }
    }
    if (fromBlock >= peer::kWatchersPerAddress) {
        refuse("its address watches in every place it may have");
        return;
    }
    connection.Watcher = true;
    connection.Version = peer::kExtendedVersion;
    connection.WatcherName = peer::OneLine(watch.name);
    qCInfo(lcPeer).noquote() << connection.PeerName() << "watches as"
                             << QString::fromStdString(connection.WatcherName);
    SendTo(connection, ControlMessage(peer::ccAccepted));
    SendTo(connection, FGame.WholeStateMessage(peer::kWatcherSeat));
    TellTurnClock(connection);
    if (connection.Connected()) {
        emit FGame.watchersChanged();
    }
}

// A watcher never plays: of what it says, only its chat, its request for the whole state and
// its goodbye count.
void THostSession::WatcherAct(TPeerConnection& connection, uint8_t code,
                              const std::string& payload) {
    switch (code) {
    case peer::mcChat: {
        // The allowance belongs to the address: a new connection does not bring new lines.
        if (!Address(connection).WatcherLines.Take(session::NowMs())) {
            qCDebug(lcPeer).noquote()
                << connection.PeerName() << "ignored: a watcher's chat line beyond its allowance";
            return;
        }
        const auto chat = peer::Decode<peer::msg::Chat>(payload);
        if (!chat) {
            break;
        }
        const std::string text = peer::OneLine(chat->text);
        // A version-200 guest could not read the message: it does not hear watchers.
        Broadcast(peer::Encode(peer::msg::WatcherChat{connection.WatcherName, text}), &connection,
                  true);
        emit FGame.watcherChatReceived(connection.WatcherName, text);
        return;
    }
    case peer::mcStateRequest:
        AnswerStateRequest(connection, peer::kWatcherSeat);
        return;
    case peer::mcControl:
        if (const auto control = peer::Decode<peer::msg::Control>(payload);
            control && control->control == peer::ccClose) {
            qCInfo(lcPeer).noquote()
                << connection.PeerName() << "watching as"
                << QString::fromStdString(connection.WatcherName) << "said goodbye";
            connection.Close();
            return;
        }
        break;
    default:
        break;
    }
    const uint64_t count = ++connection.Ignored;
    if ((count & (count - 1)) == 0) {
        qCInfo(lcPeer).noquote() << connection.PeerName() << "ignored: code" << code
                                 << "from a watcher" << QStringLiteral("(%1 so far)").arg(count);
    }
}
