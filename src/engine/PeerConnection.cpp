/*
 * Moves bytes between the program and its peers over a transport or plain in-memory strings, for a
 * single connection, a listening server or a connecting client. Signals from the transport drive a
 * connection's state, and its owner hears of them through callbacks. FClosed only ever goes from
 * false to true: closing or failing sets it, lets go of the transport and queues the report for
 * the event loop. The server and the client hook their own callbacks into a connection, so their
 * record of it is kept up as events pass through to their owner. Nothing here locks, so calls
 * belong on the event loop's thread.
 */
#include "PeerConnection.h"

#include "AddressBlock.h"

#include "MemoryNetwork.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>

Q_LOGGING_CATEGORY(lcPeer, "tintafall.peer", QtInfoMsg)

namespace {

// What a memory connection keeps of its output; the rest is dropped.
constexpr std::size_t kMemoryOutputLimit = 64 * 1024;

} // namespace

// ---- TPeerConnection ----

TPeerConnection::TPeerConnection(TTransport* transport, QObject* parent) : QObject(parent) {
    Attach(transport);
}

// A null socket gives a connection that is closed from the start, not one in the fed memory mode.
TPeerConnection::TPeerConnection(QTcpSocket* socket, QObject* parent) : QObject(parent) {
    Attach(socket ? new TTcpTransport(socket) : nullptr);
}

TPeerConnection::TPeerConnection(std::nullptr_t, QObject* parent)
    : QObject(parent), FFedMemory(true) {
    Attach(nullptr);
}

// Shared by the constructors, so it runs once per connection. A transport that is already open
// makes the connection connected here without OnConnect, which only the transport's connected
// signal sets off; whoever adopts an open connection announces it.
void TPeerConnection::Attach(TTransport* transport) {
    connect(&FDeadline, &QTimer::timeout, this, [this] {
        if (!FClosed && FDeadlineExpired)
            FDeadlineExpired(*this);
    });
    FTransport = transport;
    if (!transport) {
        // The fed memory mode stands at once; a missing transport never does.
        FConnected = FFedMemory;
        FClosed = !FFedMemory;
        return;
    }
    transport->setParent(this);
    FConnected = transport->Connected();
    if (FConnected) {
        // Kept here because the transport is gone after the close, while handlers and the log
        // still ask who the peer was.
        FPeerName = transport->PeerName();
        FPeerAddress = transport->PeerAddress();
    }
    connect(transport, &TTransport::connected, this, &TPeerConnection::TransportConnected);
    connect(transport, &TTransport::disconnected, this, &TPeerConnection::TransportDisconnected);
    connect(transport, &TTransport::errorOccurred, this, &TPeerConnection::TransportError);
    connect(transport, &TTransport::readyRead, this, &TPeerConnection::TransportReadyRead);
}

TPeerConnection::~TPeerConnection() {
    // Normally the transport was released at the close; one still held dies with this object.
    if (FTransport)
        FTransport->disconnect(this);
}

QTcpSocket* TPeerConnection::Socket() const {
    const auto* tcp = qobject_cast<const TTcpTransport*>(FTransport.data());
    return tcp ? tcp->Socket() : nullptr;
}

bool TPeerConnection::Send(const std::string& bytes) {
    if (!Connected())
        return false;
    if (FFedMemory) {
        // A message is kept whole or dropped whole, and the caller gets true either way. With
        // 65,000 bytes held, 600 more would pass 65,536 and are dropped, yet a later 500 still
        // fit.
        if (FMemoryOutput.size() + bytes.size() <= kMemoryOutputLimit)
            FMemoryOutput.append(bytes);
        return true;
    }
    if (!FTransport)
        return false;
    const std::size_t queued = QueuedBytes();
    // Checked before writing, so the limit is never passed. With 262,000 bytes waiting, 144 more
    // reach 262,144 exactly and are accepted, while 145 fail the connection.
    if (queued + bytes.size() > peer::kWriteQueueLimit) {
        qCWarning(lcPeer).noquote() << PeerName() << "stopped reading:" << queued
                                    << "bytes wait for it; dropping the connection";
        Fail(static_cast<int>(QAbstractSocket::SocketResourceError));
        return false;
    }
    if (!FTransport->Write(bytes.data(), bytes.size())) {
        // The write may itself have closed the connection through a signal, which clears
        // FTransport; then Fail finds it closed already and the -1 goes nowhere.
        Fail(FTransport ? FTransport->Error() : -1);
        return false;
    }
    // Taken before the flush, while the new bytes still count as waiting.
    FPeakQueued = std::max(FPeakQueued, QueuedBytes());
    // Out at once rather than at the next turn of the event loop: moves are latency-bound.
    FTransport->Flush();
    // Flushing can bring on an error or a disconnect, so the state is asked again instead of
    // assuming success.
    return Connected();
}

std::size_t TPeerConnection::QueuedBytes() const {
    return FTransport ? FTransport->QueuedBytes() : 0;
}

// The remembered name comes first so that it outlives the transport; an attempt still under way
// has none and asks the transport.
QString TPeerConnection::PeerName() const {
    if (!FPeerName.isEmpty())
        return FPeerName;
    return FTransport ? FTransport->PeerName() : QStringLiteral("memory");
}

QString TPeerConnection::PeerBlock() const {
    const QHostAddress address = FTransport ? FTransport->PeerAddress() : FPeerAddress;
    if (!address.isNull()) {
        const QHostAddress block = AddressBlock(address);
        if (block.protocol() == QAbstractSocket::IPv6Protocol) {
            return block.toString() + QStringLiteral("/64");
        }
        return block.toString();
    }
    const QString name = PeerName();
    // Cuts at the last colon, so "memory:host:5000" becomes "memory:host". A name without a colon,
    // or with its only one in front, stays whole.
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon > 0 ? name.left(colon) : name;
}

// Zero stands for nothing arrived, a closed connection and a failed read alike; a failure is told
// later through OnError, so callers need not check for negative counts.
int64_t TPeerConnection::Receive(char* data, int64_t maxSize) {
    if (FClosed || maxSize <= 0)
        return 0;
    if (FFedMemory) {
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(maxSize),
                                                        FMemoryInput.size() - FMemoryRead);
        std::memcpy(data, FMemoryInput.data() + FMemoryRead, count);
        FMemoryRead += count;
        return static_cast<int64_t>(count);
    }
    if (!FTransport)
        return 0;
    const int64_t count = FTransport->Read(data, maxSize);
    if (count < 0) {
        Fail(FTransport ? FTransport->Error() : -1);
        return 0;
    }
    return count;
}

int64_t TPeerConnection::Available() const {
    if (FClosed)
        return 0;
    if (FFedMemory)
        return static_cast<int64_t>(FMemoryInput.size() - FMemoryRead);
    return FTransport ? FTransport->Available() : 0;
}

// FClosed is set before the transport is released, so a nested call returns at the top and the
// close is queued only once. An attempt that never connected ends silently.
void TPeerConnection::Close() {
    if (FClosed)
        return;
    FClosed = true;
    const bool wasConnected = FConnected;
    ReleaseTransport();
    if (wasConnected)
        ReportLater(std::nullopt, true);
}

void TPeerConnection::Drop() {
    // A dropped connection reports nothing, not even a close that was waiting to be told.
    FReportPending = false;
    // The pending report is cancelled above this check because a connection that is already closed
    // may still have one queued.
    if (FClosed)
        return;
    FClosed = true;
    ReleaseTransport();
}

void TPeerConnection::ReportLater(std::optional<int> errorCode, bool disconnected) {
    FReportPending = true;
    // With this object as the context, Qt discards the queued call if the connection is destroyed
    // first. The error goes out before the close.
    QMetaObject::invokeMethod(
        this,
        [this, errorCode, disconnected] {
            if (!FReportPending)
                return;
            FReportPending = false;
            if (errorCode && OnError) {
                // The handler gets a copy to change; what it writes there is not used afterwards.
                int code = *errorCode;
                OnError(*this, code);
            }
            if (disconnected && OnDisconnect)
                OnDisconnect(*this);
        },
        Qt::QueuedConnection);
}

void TPeerConnection::SetDeadline(int milliseconds, std::function<void(TPeerConnection&)> expired) {
    FDeadlineExpired = std::move(expired);
    FDeadline.setSingleShot(true);
    // Starting a running timer restarts it, so the earlier deadline is lost along with its
    // callback.
    FDeadline.start(milliseconds);
}

void TPeerConnection::FeedMemory(const char* data, std::size_t size) {
    if (!FFedMemory || FClosed)
        return;
    // Drops what has been received before appending, so the buffer does not grow with old input.
    // After 10 bytes fed and 6 received, feeding 5 leaves 9 with the read position at 0.
    FMemoryInput.erase(0, FMemoryRead);
    FMemoryRead = 0;
    FMemoryInput.append(data, size);
}

void TPeerConnection::TransportConnected() {
    if (FClosed)
        return;
    FConnected = true;
    FPeerName = FTransport->PeerName();
    FPeerAddress = FTransport->PeerAddress();
    if (OnConnect)
        OnConnect(*this);
}

void TPeerConnection::TransportDisconnected() {
    Close();
}

void TPeerConnection::TransportError(int errorCode) {
    if (FClosed || !FTransport)
        return;
    // The peer closing its end is an ordinary close, not a failure.
    if (errorCode == static_cast<int>(QAbstractSocket::RemoteHostClosedError)) {
        Close();
        return;
    }
    Fail(errorCode);
}

void TPeerConnection::TransportReadyRead() {
    if (!FClosed && OnRead)
        OnRead(*this);
}

// A failure closes the connection at once (nothing more is sent or read); the error, and the
// close of a connection that was open, are told from the event loop. A lookup or an attempt
// that failed has nothing to disconnect.
void TPeerConnection::Fail(int errorCode) {
    if (FClosed)
        return;
    FClosed = true;
    // FConnected stays true after a close, so it tells a broken connection, which also reports
    // OnDisconnect, from a failed attempt, which reports only the error.
    const bool wasConnected = FConnected;
    ReleaseTransport();
    ReportLater(errorCode, wasConnected);
}

// Clears FTransport first, then cuts the signals, so nothing the transport does while closing
// comes back to this connection.
void TPeerConnection::ReleaseTransport() {
    TTransport* transport = FTransport;
    FTransport = nullptr;
    if (!transport)
        return;
    transport->disconnect(this);
    // The transport outlives this connection until its last bytes are out; it stays owned by
    // the connection's owner so nothing leaks when the program ends first.
    transport->setParent(parent());
    // A transport that has already told its disconnect will not signal again, so waiting for the
    // signal would keep it around for nothing.
    if (transport->DisconnectReported()) {
        transport->deleteLater();
        return;
    }
    // Connected before Close, since the transport may disconnect during that call.
    connect(transport, &TTransport::disconnected, transport, &QObject::deleteLater);
    transport->Close();
}

// ---- TServerSocket ----

TServerSocket::TServerSocket(QObject* parent) : QObject(parent), FServer(new QTcpServer(this)) {
    connect(FServer, &QTcpServer::newConnection, this, &TServerSocket::AcceptPending);
}

TServerSocket::~TServerSocket() {
    Close();
}

// Starts by closing, so listening again drops the connections accepted so far, even when the new
// attempt fails.
bool TServerSocket::Listen(const std::string& address, uint16_t port) {
    Close();
    if (FNetwork) {
        FMemoryPort = FNetwork->Listen(address, port, [this](TTransport* transport) {
            Adopt(new TPeerConnection(transport, this));
        });
        if (FMemoryPort == 0)
            return false;
        // Remembered apart from FNetwork, which SetNetwork may change meanwhile; Close must stop
        // listening where it was started.
        FListeningOn = FNetwork;
        FMemoryAddress = address;
        return true;
    }
    QHostAddress host(QHostAddress::Any);
    if (!address.empty()) {
        // Only a numeric address is accepted: QHostAddress does no lookup, so a host name comes
        // out null and is refused.
        host = QHostAddress(QString::fromStdString(address));
        if (host.isNull())
            return false;
    }
    return FServer->listen(host, port);
}

bool TServerSocket::Listening() const {
    return FMemoryPort != 0 || FServer->isListening();
}

uint16_t TServerSocket::Port() const {
    if (FMemoryPort != 0)
        return FMemoryPort;
    return FServer->isListening() ? FServer->serverPort() : 0;
}

void TServerSocket::Close() {
    FServer->close();
    if (FListeningOn)
        FListeningOn->StopListening(FMemoryAddress, FMemoryPort);
    FListeningOn = nullptr;
    FMemoryPort = 0;
    // The list is emptied before any connection is dropped, so Count is already 0 during the loop.
    // Deletion is deferred because the call may come from a callback of one of these connections.
    const auto connections = std::move(FConnections);
    FConnections.clear();
    for (const auto& connection : connections) {
        if (!connection)
            continue;
        connection->Drop();
        connection->deleteLater();
    }
}

TPeerConnection* TServerSocket::Connection(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return FConnections[static_cast<std::size_t>(index)];
}

void TServerSocket::Adopt(TPeerConnection* connection) {
    connection->setParent(this);
    connection->OnDisconnect = [this](TPeerConnection& closed) {
        // Taken off the list before the owner is told, so Count no longer includes it in the
        // handler. The object itself is still valid there, as its deletion waits for the event
        // loop.
        Remove(&closed);
        if (OnClientDisconnect)
            OnClientDisconnect(closed);
    };
    connection->OnError = [this](TPeerConnection& failed, int& code) {
        if (OnClientError)
            OnClientError(failed, code);
    };
    connection->OnRead = [this](TPeerConnection& readable) {
        if (OnClientRead)
            OnClientRead(readable);
    };
    FConnections.emplace_back(connection);
    if (OnClientConnect)
        OnClientConnect(*connection);
}

void TServerSocket::AcceptPending() {
    // One signal may stand for several waiting sockets, hence the loop. Listening is checked on
    // every turn because OnClientConnect may close the server.
    while (FServer->isListening() && FServer->hasPendingConnections()) {
        QTcpSocket* socket = FServer->nextPendingConnection();
        if (!socket)
            break;
        Adopt(new TPeerConnection(socket, this));
    }
}

void TServerSocket::Remove(TPeerConnection* connection) {
    const auto found = std::find(FConnections.begin(), FConnections.end(), connection);
    if (found != FConnections.end())
        FConnections.erase(found);
    connection->deleteLater();
}

// ---- TClientSocket ----

TClientSocket::TClientSocket(QObject* parent) : QObject(parent) {}

TClientSocket::~TClientSocket() {
    Drop();
}

bool TClientSocket::Open() {
    // Any earlier connection is dropped without a report, even if this attempt then cannot start.
    Drop();
    if (Connector) {
        TTransport* transport = Connector();
        if (!transport) {
            return false;
        }
        Attach(new TPeerConnection(transport, this));
        return true;
    }
    if (Host.empty() || Port == 0)
        return false;
    if (FNetwork) {
        Attach(new TPeerConnection(FNetwork->Connect(Host, Port), this));
        return true;
    }
    auto* socket = new QTcpSocket;
    if (!LocalAddress.empty()) {
        // Binding has to come before ConnectTo for the local address to take effect.
        socket->bind(QHostAddress(QString::fromStdString(LocalAddress)));
    }
    auto* transport = new TTcpTransport(socket);
    // The callbacks are in place before the attempt starts, so an early outcome is not missed.
    Attach(new TPeerConnection(transport, this));
    transport->ConnectTo(QString::fromStdString(Host), Port);
    return true;
}

void TClientSocket::Close() {
    // The connection is forgotten when its close has been told.
    if (FConnection)
        FConnection->Close();
}

void TClientSocket::Drop() {
    TPeerConnection* connection = FConnection;
    FConnection = nullptr;
    if (!connection)
        return;
    connection->Drop();
    connection->deleteLater();
}

void TClientSocket::Adopt(TPeerConnection* connection) {
    Drop();
    connection->setParent(this);
    Attach(connection);
    // Called directly, because a connection that is already open does not run its own OnConnect.
    if (OnConnect)
        OnConnect(*connection);
}

void TClientSocket::Attach(TPeerConnection* connection) {
    FConnection = connection;
    connection->OnConnect = [this](TPeerConnection& opened) {
        if (OnConnect)
            OnConnect(opened);
    };
    connection->OnDisconnect = [this](TPeerConnection& closed) {
        // Forgotten before the owner is told, so the handler can call Open at once and keep the
        // new connection.
        Forget(closed);
        if (OnDisconnect)
            OnDisconnect(closed);
    };
    connection->OnError = [this](TPeerConnection& failed, int& code) {
        if (OnError)
            OnError(failed, code);
        // A failed attempt ends here; a failed connection goes on to its close.
        if (!failed.WasConnected())
            Forget(failed);
    };
    connection->OnRead = [this](TPeerConnection& readable) {
        if (OnRead)
            OnRead(readable);
    };
}

void TClientSocket::Forget(TPeerConnection& connection) {
    // An OnError handler may already have opened another connection; the comparison leaves that
    // one in place, and only the old object is deleted.
    if (FConnection == &connection)
        FConnection = nullptr;
    connection.deleteLater();
}
