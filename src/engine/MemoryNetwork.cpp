/*
 * Carries bytes between paired in-process endpoints through one first-in, first-out queue of
 * deliveries. Connect and Write, like Close and the destructor of an open end, add entries to that
 * queue, and Pump hands them to Deliver, which changes the receiving end and emits its signals.
 * Open pairs a connecting client with a newly made server end, after which each holds a guarded
 * pointer to the other. A connection becomes usable only once its opening has been pumped, so
 * Write returns false before that.
 */
#include "MemoryNetwork.h"

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cstring>

namespace {

QString Endpoint(const std::string& address, uint16_t port) {
    return QStringLiteral("memory:") + QString::fromStdString(address) + QLatin1Char(':') +
           QString::number(port);
}

} // namespace

// ---- TMemoryTransport ----

TMemoryTransport::TMemoryTransport(TMemoryNetwork* network, const QString& peerName)
    : FNetwork(network), FPeerName(peerName) {}

TMemoryTransport::~TMemoryTransport() {
    // An end that goes away closes the connection, as a socket destroyed does.
    if (FState == TState::Open && FPeer && FNetwork) {
        FNetwork->Queue({TMemoryNetwork::TKind::PeerClosed, FPeer, nullptr, {}, 0, {}, 0});
    }
}

// True means the bytes were accepted, not that the peer has them. They are copied into the queue,
// so the caller may reuse its buffer at once.
bool TMemoryTransport::Write(const char* data, std::size_t size) {
    if (FState != TState::Open) {
        return false;
    }
    // A peer gone without its close heard yet: the bytes are lost, as on a socket.
    if (!FPeer || !FNetwork) {
        return true;
    }
    // Counts until Deliver takes the entry: writes of 10 and 5 bytes give 15, then 5 after the
    // first is delivered.
    FInFlight += size;
    FNetwork->Queue(
        {TMemoryNetwork::TKind::Bytes, FPeer, this, std::string(data, size), size, {}, 0});
    return true;
}

int64_t TMemoryTransport::Available() const {
    return static_cast<int64_t>(FInput.size() - FRead);
}

int64_t TMemoryTransport::Read(char* data, int64_t maxSize) {
    if (maxSize <= 0) {
        return 0;
    }
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(maxSize), FInput.size() - FRead);
    std::memcpy(data, FInput.data() + FRead, count);
    FRead += count;
    // Storage is reclaimed only once all is read. With 10 bytes in, reading 4 leaves FRead at 4
    // and 6 available; asking for 20 then returns 6 and resets both.
    if (FRead == FInput.size()) {
        FInput.clear();
        FRead = 0;
    }
    return static_cast<int64_t>(count);
}

void TMemoryTransport::Close() {
    if (FState == TState::Closed) {
        // A ClosedHere queued by an earlier Close is lost with the network's queue, so the report
        // has to take the other route.
        if (!DisconnectReported() && !FNetwork) {
            ReportDisconnectedLater();
        }
        return;
    }
    const bool wasOpen = FState == TState::Open;
    // From here Write refuses and arriving bytes are dropped, but input already received can still
    // be read.
    FState = TState::Closed;
    if (!FNetwork) {
        ReportDisconnectedLater();
        return;
    }
    // Behind everything written so far: the peer reads those bytes before it hears the close.
    if (wasOpen && FPeer) {
        FNetwork->Queue({TMemoryNetwork::TKind::PeerClosed, FPeer, nullptr, {}, 0, {}, 0});
    }
    FNetwork->Queue({TMemoryNetwork::TKind::ClosedHere, this, nullptr, {}, 0, {}, 0});
}

// ---- TMemoryNetwork ----

TMemoryNetwork::TMemoryNetwork(QObject* parent) : QObject(parent) {}

TMemoryNetwork::~TMemoryNetwork() = default;

uint16_t TMemoryNetwork::Listen(const std::string& address, uint16_t port, TAccept accept) {
    if (port == 0) {
        const auto taken = [this](uint16_t candidate) {
            return std::any_of(FListeners.begin(), FListeners.end(),
                               [candidate](const TListener& l) { return l.Port == candidate; });
        };
        // The counter wraps from 65535 to 0, which is skipped because 0 means failure to the
        // caller. If 40000 is taken, the first free port is 40001 and the next search starts at
        // 40002.
        while (FNextPort == 0 || taken(FNextPort)) {
            ++FNextPort;
        }
        port = FNextPort++;
    }
    // Two different non-empty addresses may share a port.
    for (const TListener& listener : FListeners) {
        // An address of its own and "any address" on one port would take each other's guests.
        if (listener.Port == port &&
            (listener.Address == address || listener.Address.empty() || address.empty())) {
            return 0;
        }
    }
    FListeners.push_back({address, port, std::move(accept)});
    return port;
}

void TMemoryNetwork::StopListening(const std::string& address, uint16_t port) {
    std::erase_if(FListeners, [&](const TListener& listener) {
        return listener.Address == address && listener.Port == port;
    });
}

// The caller can connect its slots before pumping, since success and refusal are both signalled
// from Pump.
TTransport* TMemoryNetwork::Connect(const std::string& address, uint16_t port) {
    auto* client = new TMemoryTransport(this, Endpoint(address, port));
    Queue({TKind::Open, client, nullptr, {}, 0, address, port});
    return client;
}

int TMemoryNetwork::Pump() {
    // A slot run by Deliver may call Pump again; the outer loop picks up whatever it queued.
    if (FPumping) {
        return 0;
    }
    FPumping = true;
    int delivered = 0;
    do {
        while (!FQueue.empty()) {
            // Taken off the queue before delivery, because the slots it triggers may append to
            // FQueue.
            TDelivery delivery = std::move(FQueue.front());
            FQueue.pop_front();
            Deliver(delivery);
            ++delivered;
        }
        // Connections tell their closes from the event loop; a pump tells them too, and
        // delivers whatever they send in turn.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    } while (!FQueue.empty());
    FPumping = false;
    return delivered;
}

void TMemoryNetwork::Deliver(TDelivery& delivery) {
    // Done before the receiver is checked, so the writer's count falls even when the peer is gone
    // or closed.
    if (delivery.Kind == TKind::Bytes && delivery.From) {
        delivery.From->FInFlight -= std::min(delivery.From->FInFlight, delivery.Size);
    }
    TMemoryTransport* to = delivery.To;
    if (!to) {
        return;
    }
    switch (delivery.Kind) {
    case TKind::Open:
        Open(*to, delivery.Address, delivery.Port);
        break;
    case TKind::Bytes:
        if (to->FState == TMemoryTransport::TState::Open) {
            to->FInput.append(delivery.Bytes);
            emit to->readyRead();
        }
        break;
    case TKind::PeerClosed:
        // An end that closed itself first skips this and reports through its own ClosedHere entry.
        if (to->FState == TMemoryTransport::TState::Open) {
            to->FState = TMemoryTransport::TState::Closed;
            to->FError = static_cast<int>(QAbstractSocket::RemoteHostClosedError);
            to->ReportDisconnected();
        }
        break;
    case TKind::ClosedHere:
        to->ReportDisconnected();
        break;
    }
}

void TMemoryNetwork::Open(TMemoryTransport& client, const std::string& address, uint16_t port) {
    // The client may have been closed between Connect and this pump.
    if (client.FState != TMemoryTransport::TState::Connecting) {
        return;
    }
    const TListener* listener = FindListener(address, port);
    if (!listener) {
        client.FState = TMemoryTransport::TState::Closed;
        client.FError = static_cast<int>(QAbstractSocket::ConnectionRefusedError);
        emit client.errorOccurred(client.FError);
        return;
    }
    auto* server = new TMemoryTransport(this, QStringLiteral("memory:guest-") +
                                                  QString::number(++FConnections));
    // Both ends are open and paired before accept runs, so the callback can write straight away.
    server->FState = TMemoryTransport::TState::Open;
    server->FPeer = &client;
    client.FState = TMemoryTransport::TState::Open;
    client.FPeer = server;
    QPointer<TMemoryTransport> clientGuard(&client);
    // The server takes the connection first, as a listening socket has it before the other
    // end hears it stands; whatever either side writes then waits for the next delivery.
    const TAccept accept = listener->Accept;
    // Called through a copy, since the callback may listen or stop listening, which changes
    // FListeners and can leave the listener pointer dangling.
    accept(server);
    // The callback may have deleted or closed the client, and then connected is not emitted.
    if (clientGuard && clientGuard->FState == TMemoryTransport::TState::Open) {
        emit clientGuard->connected();
    }
}

// Listen keeps an any-address listener from sharing a port, so at most one entry matches and their
// order does not matter.
const TMemoryNetwork::TListener* TMemoryNetwork::FindListener(const std::string& address,
                                                              uint16_t port) const {
    for (const TListener& listener : FListeners) {
        if (listener.Port == port && (listener.Address == address || listener.Address.empty())) {
            return &listener;
        }
    }
    return nullptr;
}
