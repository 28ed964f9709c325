// Online play of the engine: sending, the reader both sides share, the host's session (admitting
// guests, the handshake, relaying, readiness) and the guest's session (joining, mirroring).
#include "PeerMessages.h"
#include "TintafallSockets.h"
#include "UnitTintafall.h"

#include <QPointer>

#include <algorithm>

namespace {

constexpr int32_t kSmallestGrid = 6;
constexpr int32_t kLargestGrid = 21;
constexpr int32_t kMostPlayers = 4;
constexpr uint8_t kMostColors = 8;

bool HostReads(uint8_t code) {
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

bool GuestReads(uint8_t code) {
    return code == peer::mcControl || (code >= peer::mcGridSize && code <= peer::mcChat);
}

enum class TReadResult { Message, Incomplete, Refused };

// Takes the next whole message off the connection. A payload that has only partly arrived
// waits in the connection for the rest; nothing beyond the current message is read.
TReadResult NextMessage(TPeerConnection& connection, bool (*reads)(uint8_t), uint8_t& code,
                        std::string& payload) {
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
    const std::size_t size = peer::PayloadSize(connection.Pending);
    if (connection.Payload.size() < size) {
        char buffer[peer::kPlayerStringSize];
        const std::size_t missing = size - connection.Payload.size();
        const int64_t got = connection.Receive(buffer, static_cast<int64_t>(missing));
        if (got > 0)
            connection.Payload.append(buffer, static_cast<std::size_t>(got));
        if (connection.Payload.size() < size)
            return TReadResult::Incomplete;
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

// The text of a player string: its length byte and that many of the 255 bytes after it.
std::string TextOf(const std::string& payload) {
    const auto length = static_cast<uint8_t>(payload[4]);
    return payload.substr(5, length);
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
    if (FServer)
        FServer->Close();
    if (FClient)
        FClient->Drop();
}

void TTintafall::StopListening() {
    FServer->Close();
}

void TTintafall::CloseServer() {
    StopListening();
    // A new game also ends a joined session; the host sees the close.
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
            if (guest && guest->Seat != 0)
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
        if (guest && guest->Seat != 0)
            SendCode(*guest, message);
}

void TTintafall::SendChat(const std::string& text) {
    if (FGameMode == gmLocal)
        return;
    SendToPeers(peer::PlayerStringMessage(peer::mcChat, FLocalPlayer, CutText(text, 255)));
}

// A peer's move, made by the player on turn at another computer. Three things would let the
// boards drift apart if the local rules held: this computer may still be showing the last
// dissolve (a drop would be refused), its own player's chain may still be showing (so it
// believes itself on turn and would echo the move), and its player may have paused here
// alone. None of them stops the peer's move: the chain is played out at once.
void TTintafall::ApplyPeerMove(uint8_t move) {
    if (move > peer::mvDrop || FState == gsStopped)
        return;
    const bool pausedHere = FState == gsPaused;
    if (pausedHere)
        FState = gsRunning;
    if (FDissolves.Head && (move == peer::mvDrop || FCurrentPlayer == FLocalPlayer))
        FinishDissolves();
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
    if (pausedHere && FState == gsRunning)
        FState = gsPaused;
}

// ---- Host session ----

void TTintafall::ServerClientConnect(TPeerConnection& connection) {
    if (FServer->Count() > FPlayerCount - 1) {
        SendControl(peer::ccClose, connection);
        connection.Close();
    }
}

// Whichever side a connection closes or fails on, the game stops before the window hears of
// it; an error is always taken care of here, so the socket layer raises nothing.
void TTintafall::StopAndReport(const TEvent& event) {
    Stop();
    if (event)
        event(*this);
}

void TTintafall::ServerClientDisconnect(TPeerConnection&) {
    StopAndReport(OnDisconnected);
}

void TTintafall::ServerClientError(TPeerConnection&, int& errorCode) {
    StopAndReport(OnNetworkError);
    errorCode = 0;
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
    while (guard && guard->Connected()) {
        const TReadResult result =
            NextMessage(*guard, host ? HostReads : GuestReads, code, payload);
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
        if (!trusted && guard)
            guard->Close();
    }
}

bool TTintafall::HostAct(TPeerConnection& connection, uint8_t code, const std::string& payload) {
    if (code == peer::mcHello) {
        if (connection.Seat == 0)
            Handshake(connection, IntOf(payload));
        return true;
    }
    // Until its hello is accepted a connection is nobody's: nothing it says counts.
    if (connection.Seat == 0)
        return true;

    const std::string message = static_cast<char>(code) + payload;
    switch (code) {
    case peer::mcControl:
        RelayToOthers(connection, message);
        switch (static_cast<uint8_t>(payload[0])) {
        case peer::ccClose:
            connection.Close();
            break;
        case peer::ccStart:
            // A guest never starts the host's game, it only resumes it.
            if (FState == gsPaused)
                Resume();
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
    case peer::mcMove:
        RelayToOthers(connection, message);
        ApplyPeerMove(static_cast<uint8_t>(payload[0]));
        return true;
    default:
        break;
    }

    // mcPlayerName, mcReady, mcChat: an index that names nobody is neither relayed nor used.
    const int32_t index = IntOf(payload);
    if (!Player(index))
        return true;
    RelayToOthers(connection, message);
    TPlayerRec* player = Player(index); // the relay may have run handlers
    if (!player)
        return true;
    if (code == peer::mcPlayerName) {
        player->Name = TextOf(payload);
    } else if (code == peer::mcReady) {
        player->Ready = true;
        const bool allReady = std::all_of(FPlayers.begin(), FPlayers.end(),
                                          [](const auto& record) { return record->Ready; });
        if (allReady)
            Start();
    } else if (code == peer::mcChat) {
        const std::string name = player->Name;
        if (OnChat)
            OnChat(*this, name, TextOf(payload));
    }
    return true;
}

void TTintafall::Handshake(TPeerConnection& connection, int32_t version) {
    // The lowest seat no connected guest holds: counting connections could hand out a seat
    // that a remaining guest still has after another one left.
    int32_t seat = 0;
    if (version == FVersion) {
        for (int32_t candidate = 1; candidate < FPlayerCount && seat == 0; ++candidate) {
            bool taken = false;
            for (int i = 0; i < FServer->Count(); ++i) {
                const TPeerConnection* other = FServer->Connection(i);
                if (other != &connection && other->Connected() && other->Seat == candidate)
                    taken = true;
            }
            if (!taken)
                seat = candidate;
        }
    }
    if (seat == 0) {
        SendControl(peer::ccClose, connection);
        connection.Close();
        return;
    }

    QPointer<TPeerConnection> guard(&connection);
    connection.Seat = seat;
    SendControl(peer::ccAccepted, connection);
    SendCode(connection, peer::IntMessage(peer::mcGridSize, FSize));
    SendCode(connection, peer::IntMessage(peer::mcPlayerCount, FPlayerCount));
    SendCode(connection, peer::IntMessage(peer::mcYourIndex, seat));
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
    Stop();
    RelayToOthers(connection, peer::ControlMessage(peer::ccClose));
    StopListening();
    if (OnNetworkError)
        OnNetworkError(*this);
}

// ---- Guest session ----

bool TTintafall::JoinGame(const std::string& playerName, const std::string& address) {
    Stop();
    ClearGrid();
    FGameMode = gmGuest;
    FCurrentPlayer = 0;
    // Our own name waits in record 0 until the host tells us our seat.
    FLocalPlayer = 0;
    FReadyPending = false;
    FAwaitingBlock = false;
    FGameOver = false;
    FChain = 0;
    FColumn = 0;
    FScores.Clear();
    FDissolves.Clear();
    for (auto& player : FPlayers) {
        player->Time = 0;
        player->Score = 0;
        player->Ready = false;
    }
    if (FPlayers.empty()) {
        FPlayers.push_back(std::make_unique<TPlayerRec>());
        FPlayerCount = 1;
    }
    FPlayers[0]->Name = CutText(playerName, 255);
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
    SendCode(connection, peer::IntMessage(peer::mcHello, FVersion));
}

void TTintafall::ClientDisconnect(TPeerConnection&) {
    StopAndReport(OnDisconnected);
}

void TTintafall::ClientError(TPeerConnection&, int& errorCode) {
    StopAndReport(OnNetworkError);
    errorCode = 0;
}

void TTintafall::ClientRead(TPeerConnection& connection) {
    ReadMessages(connection, gmGuest);
}

bool TTintafall::GuestAct(TPeerConnection& connection, uint8_t code, const std::string& payload) {
    switch (code) {
    case peer::mcControl:
        switch (static_cast<uint8_t>(payload[0])) {
        case peer::ccAccepted:
            if (OnConnected)
                OnConnected(*this);
            break;
        case peer::ccClose:
            connection.Close();
            break;
        case peer::ccStart:
            if (FState == gsPaused)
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
        if (size < kSmallestGrid || size > kLargestGrid)
            return false;
        FSize = size;
        FGrid.assign(static_cast<std::size_t>(FSize), std::vector<TBlockCell>(FSize));
        // The effects belonged to the old board.
        FScores.Clear();
        FDissolves.Clear();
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
        if (count < 1 || count > kMostPlayers)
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
            return value >= 1 && value <= kMostColors;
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
    default:
        return false;
    }
}

void TTintafall::GuestReaderFailed() {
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
