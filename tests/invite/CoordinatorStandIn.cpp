/*
 * Plays the coordinator on the local machine: hosts register for a code, and guests present that
 * code to learn how to reach the host. Each socket has an entry in FConnections whose Kind starts
 * as Unknown and decides which frames are accepted. A guest that asks for the relay is parked
 * under a random token, which is sent to the host's control connection; when a new connection
 * presents that token, the two sockets are joined and their bytes pass through unparsed. Host
 * records outlive their control connection, so a host can come back to its code until Stop clears
 * them.
 */
#include "CoordinatorStandIn.h"

#include <QRandomGenerator>

namespace {

void Write(QTcpSocket* socket, const std::string& bytes) {
    if (socket) {
        socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
}

template <std::size_t N> std::array<uint8_t, N> RandomBytes() {
    std::array<uint8_t, N> bytes{};
    for (uint8_t& byte : bytes) {
        // bounded() excludes its limit, so each byte is 0 to 255.
        byte = static_cast<uint8_t>(QRandomGenerator::global()->bounded(256));
    }
    return bytes;
}

} // namespace

TCoordinatorStandIn::TCoordinatorStandIn(QObject* parent) : QObject(parent) {
    connect(&FServer, &QTcpServer::newConnection, this, &TCoordinatorStandIn::Accept);
}

TCoordinatorStandIn::~TCoordinatorStandIn() {
    Stop();
}

bool TCoordinatorStandIn::Listen(uint16_t port) {
    if (!FServer.listen(QHostAddress(QHostAddress::LocalHost), port)) {
        return false;
    }
    // Read back from the server, because port 0 lets the system choose one.
    FPort = FServer.serverPort();
    return true;
}

void TCoordinatorStandIn::Stop() {
    FServer.close();
    // The map is emptied before any socket is touched; clear() follows because a moved-from
    // container is left in an unspecified state.
    const auto connections = std::move(FConnections);
    FConnections.clear();
    for (const auto& [socket, connection] : connections) {
        // abort() emits disconnected at once, so the signals are cut first to keep Gone from
        // running during the teardown.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    FHosts.clear();
    FWaitingGuests.clear();
}

void TCoordinatorStandIn::CutPipes() {
    // abort() runs Gone, which erases from FConnections, so the sockets are gathered first instead
    // of being aborted while the map is walked. Gone also closes the other end of the pipe, but
    // deletes sockets only through deleteLater, so the gathered pointers stay usable in the second
    // loop.
    std::vector<QTcpSocket*> pipes;
    for (const auto& [socket, connection] : FConnections) {
        if (connection.Kind == TKind::Pipe) {
            pipes.push_back(socket);
        }
    }
    for (QTcpSocket* socket : pipes) {
        socket->abort();
    }
}

void TCoordinatorStandIn::Accept() {
    // One signal can stand for several pending connections, so the queue is drained.
    while (QTcpSocket* socket = FServer.nextPendingConnection()) {
        FConnections[socket] = {};
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Read(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Gone(socket); });
    }
}

// Turns the stream into frames. TCP may deliver part of a frame or several at once, so bytes
// collect in In until CutFrame finds a whole one. A pipe skips this and hands its bytes straight
// to its peer.
void TCoordinatorStandIn::Read(QTcpSocket* socket) {
    auto found = FConnections.find(socket);
    if (found == FConnections.end()) {
        return;
    }
    const QByteArray bytes = socket->readAll();
    TConnection& connection = found->second;
    if (connection.Kind == TKind::Pipe) {
        if (connection.Peer) {
            connection.Peer->write(bytes);
        }
        return;
    }
    connection.In.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    // Once a guest is Waiting, later bytes are no longer frames for the coordinator; they stay in
    // In until Splice passes them on.
    while (connection.Kind != TKind::Pipe && connection.Kind != TKind::Waiting) {
        invite::TFrameType type{};
        std::string_view payload;
        std::size_t consumed = 0;
        const invite::TCut cut = invite::CutFrame(connection.In, type, payload, consumed);
        if (cut == invite::TCut::Incomplete) {
            return;
        }
        if (cut == invite::TCut::Bad) {
            Refuse(socket, invite::TRefusal::BadFrame);
            return;
        }
        // The payload is only a view, so it is copied before the erase moves the buffer. The erase
        // comes before Handle because Splice forwards whatever In still holds, and the DataHello
        // frame itself must not reach the guest.
        const std::string body(payload);
        connection.In.erase(0, consumed);
        Handle(socket, connection, type, body);
        // Handle may close the socket, and Gone then removes its entry, which would leave the
        // connection reference dangling.
        if (FConnections.find(socket) == FConnections.end()) {
            return;
        }
    }
}

void TCoordinatorStandIn::Handle(QTcpSocket* socket, TConnection& connection,
                                 invite::TFrameType type, const std::string& payload) {
    using invite::TFrameType;
    switch (type) {
    case TFrameType::HostHello: {
        invite::THostHello hello;
        if (connection.Kind != TKind::Unknown || !invite::Decode(payload, hello)) {
            Refuse(socket, invite::TRefusal::BadFrame);
            return;
        }
        ++FHostHellos;
        // A code asked back with its secret replaces the old control connection; one held
        // with another secret gets a fresh code; an unknown one (a restart) is given back.
        std::string code = hello.ResumeCode;
        bool fresh = code.empty();
        if (!code.empty()) {
            const auto held = FHosts.find(code);
            if (held != FHosts.end() && held->second.Secret != hello.ResumeSecret) {
                fresh = true;
            } else if (held != FHosts.end() && held->second.Control) {
                QTcpSocket* old = held->second.Control;
                // Cleared before the close, since the old socket's Gone may run at once or later.
                // By then Control is null or the new socket, so Gone does not mistake the old
                // connection for the current one.
                held->second.Control = nullptr;
                old->disconnectFromHost();
            }
        }
        if (fresh) {
            code = NewCode();
        }
        THostRecord& record = FHosts[code];
        // Empty only for a record that was just created. A resumed record keeps its secret, while
        // a code unknown here is recreated with the secret the host brought.
        if (record.Code.empty()) {
            record.Code = code;
            record.Secret = fresh ? RandomBytes<invite::kSecretBytes>() : hello.ResumeSecret;
        }
        record.Control = socket;
        record.Address = socket->peerAddress();
        record.ListenPort = hello.ListenPort;
        record.MappedPort = hello.MappedPort;
        record.MappedAddress = hello.MappedAddress;
        ++record.Hellos;
        connection.Kind = TKind::Host;
        connection.Code = code;
        invite::THostWelcome welcome;
        welcome.Secret = record.Secret;
        // Nothing is probed: a nonzero listen port alone counts as publicly reachable.
        welcome.Reachable = hello.ListenPort != 0 ? invite::kReachablePublic : 0;
        welcome.RelayIdleSeconds = 600;
        welcome.Code = code;
        welcome.PublicAddress = record.Address.toString().toStdString();
        Write(socket, invite::Encode(welcome));
        return;
    }
    case TFrameType::Ping:
        if (connection.Kind != TKind::Host) {
            Refuse(socket, invite::TRefusal::BadFrame);
            return;
        }
        ++FPings;
        Write(socket, invite::EncodeEmpty(TFrameType::Pong));
        return;
    case TFrameType::GuestHello: {
        invite::TGuestHello hello;
        if (connection.Kind != TKind::Unknown || !invite::Decode(payload, hello)) {
            Refuse(socket, invite::TRefusal::BadFrame);
            return;
        }
        ++FGuestHellos;
        // Checked before the local hosts, so a code listed in Elsewhere is redirected even if it
        // is also held here.
        if (const auto there = Elsewhere.find(hello.Code); there != Elsewhere.end()) {
            invite::TRedirect redirect;
            redirect.Address = there->second.first;
            redirect.Port = there->second.second;
            Write(socket, invite::Encode(redirect));
            socket->disconnectFromHost();
            return;
        }
        const auto host = FHosts.find(hello.Code);
        if (host == FHosts.end()) {
            Refuse(socket, invite::TRefusal::UnknownCode);
            return;
        }
        // The code is known but its host has disconnected, which the guest is told apart from an
        // unknown code.
        if (!host->second.Control) {
            Refuse(socket, invite::TRefusal::HostGone);
            return;
        }
        connection.Kind = TKind::Guest;
        connection.Code = hello.Code;
        invite::TRoutes routes;
        routes.RelayOffered = OfferRelay;
        // RoutesFor, when set, replaces the default answer entirely. Otherwise a host with a
        // listen port gets one public route, and a host with port 0 gets none, leaving only the
        // relay if it is offered.
        if (RoutesFor) {
            routes.Direct = RoutesFor(host->second);
        } else if (host->second.ListenPort != 0) {
            routes.Direct.push_back({invite::TRouteKind::Public,
                                     host->second.Address.toString().toStdString(),
                                     host->second.ListenPort});
        }
        Write(socket, invite::Encode(routes));
        return;
    }
    case TFrameType::UseRelay: {
        // Looked up again because the host may have left since the guest received its routes.
        const auto host = FHosts.find(connection.Code);
        if (connection.Kind != TKind::Guest || !OfferRelay || host == FHosts.end() ||
            !host->second.Control) {
            Refuse(socket, invite::TRefusal::HostGone);
            return;
        }
        invite::TOpenData open;
        open.Token = RandomBytes<invite::kTokenBytes>();
        open.GuestAddress = GuestAddressSaid.empty()
                                ? socket->peerAddress().toString().toStdString() + ":" +
                                      std::to_string(socket->peerPort())
                                : GuestAddressSaid;
        // Stored before the token is sent, so the host's data connection can find the guest
        // however soon it arrives.
        FWaitingGuests[open.Token] = socket;
        connection.Kind = TKind::Waiting;
        Write(host->second.Control, invite::Encode(open));
        return;
    }
    case TFrameType::DataHello: {
        invite::TDataHello hello;
        if (connection.Kind != TKind::Unknown || !invite::Decode(payload, hello)) {
            Refuse(socket, invite::TRefusal::BadFrame);
            return;
        }
        const auto waiting = FWaitingGuests.find(hello.Token);
        if (waiting == FWaitingGuests.end() || !waiting->second) {
            Refuse(socket, invite::TRefusal::Expired);
            return;
        }
        QTcpSocket* guest = waiting->second;
        // A token works once; a second connection presenting it is refused as Expired.
        FWaitingGuests.erase(waiting);
        Splice(guest, socket);
        return;
    }
    default:
        Refuse(socket, invite::TRefusal::BadFrame);
        return;
    }
}

// Joins the two sockets. Both become pipes with each other as peer, so from here on Read forwards
// without looking at the bytes. Spliced is written first on each side, so both ends see that frame
// before any game data.
void TCoordinatorStandIn::Splice(QTcpSocket* guest, QTcpSocket* data) {
    TConnection& guestSide = FConnections[guest];
    TConnection& dataSide = FConnections[data];
    guestSide.Kind = TKind::Pipe;
    dataSide.Kind = TKind::Pipe;
    guestSide.Peer = data;
    dataSide.Peer = guest;
    ++FPipesMade;
    Write(guest, invite::EncodeEmpty(invite::TFrameType::Spliced));
    Write(data, invite::EncodeEmpty(invite::TFrameType::Spliced));
    // What either side sent after its last frame belongs to the game.
    Write(data, guestSide.In);
    Write(guest, dataSide.In);
    guestSide.In.clear();
    dataSide.In.clear();
}

void TCoordinatorStandIn::Refuse(QTcpSocket* socket, invite::TRefusal reason) {
    invite::TRefused refused;
    refused.Reason = reason;
    refused.Text = invite::RefusalName(reason);
    Write(socket, invite::Encode(refused));
    // Qt sends what is still buffered before it closes, so the refusal arrives; abort() would
    // discard it.
    socket->disconnectFromHost();
}

void TCoordinatorStandIn::Gone(QTcpSocket* socket) {
    const auto found = FConnections.find(socket);
    if (found == FConnections.end()) {
        return;
    }
    // Copied and erased before the peer is closed, because closing the peer can bring its own Gone
    // in here before this one ends.
    const TConnection connection = found->second;
    FConnections.erase(found);
    if (connection.Kind == TKind::Pipe && connection.Peer) {
        connection.Peer->disconnectFromHost();
    }
    if (connection.Kind == TKind::Host) {
        const auto host = FHosts.find(connection.Code);
        // A host that reconnected already has a newer control socket, which the end of the old one
        // must not clear. The record itself stays, so the code can be resumed.
        if (host != FHosts.end() && host->second.Control == socket) {
            host->second.Control = nullptr;
        }
    }
    socket->deleteLater();
}

std::string TCoordinatorStandIn::NewCode() {
    // Draws again until the code is free. Codes of hosts that have disconnected still count as
    // taken, since their records remain.
    for (;;) {
        std::string code;
        for (std::size_t i = 0; i < invite::kCodeLength; ++i) {
            code += invite::kCodeAlphabet[QRandomGenerator::global()->bounded(
                static_cast<int>(invite::kCodeAlphabet.size()))];
        }
        if (FHosts.find(code) == FHosts.end()) {
            return code;
        }
    }
}
