/*
 * Moves bytes between the program and its peers over TCP, or through plain memory buffers when a
 * connection is built without a socket. A connection turns Qt's socket signals into its own
 * callbacks and guards them with FClosed, so the end of a connection is handled once. The server
 * side keeps a list of accepted connections and the client side holds at most one; both forward
 * connection callbacks to their own. Closed connections are deleted through deleteLater, because
 * the code that closes them often still runs inside one of their callbacks.
 */
#include "TintafallSockets.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

Q_LOGGING_CATEGORY(lcPeer, "tintafall.peer", QtInfoMsg)

namespace {

// Every message is at most 261 bytes and the reader drains the socket on each notification,
// so Qt never needs to hold much; the cap only stops a flooding peer from growing it.
constexpr qint64 kReadBufferSize = 64 * 1024;
// What a memory connection keeps of its output; the rest is dropped.
constexpr std::size_t kMemoryOutputLimit = 64 * 1024;
// A closing socket waits for its last bytes to leave, but not for ever.
constexpr int kLingerMs = 10000;

// LowDelayOption turns off Nagle's algorithm, so a small message is not held back to be joined
// with a later one.
void TuneSocket(QTcpSocket* socket) {
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setReadBufferSize(kReadBufferSize);
}

} // namespace

// ---- TPeerConnection ----

TPeerConnection::TPeerConnection(QTcpSocket* socket, QObject* parent)
    : QObject(parent), FSocket(socket) {
    // Close and Drop leave a running deadline alone, so the timeout itself has to check that the
    // connection is still open.
    connect(&FDeadline, &QTimer::timeout, this, [this] {
        if (!FClosed && FDeadlineExpired)
            FDeadlineExpired(*this);
    });
    // Without a socket this is a memory connection: it counts as connected from the start, takes
    // its input from FeedMemory and keeps its output in FMemoryOutput.
    if (!socket) {
        FConnected = true;
        return;
    }
    socket->setParent(this);
    FConnected = socket->state() == QAbstractSocket::ConnectedState;
    // An accepted socket arrives already connected and will not emit connected again, so it is
    // named here; an outgoing one is named in SocketConnected.
    if (FConnected)
        NamePeer();
    TuneSocket(socket);
    connect(socket, &QTcpSocket::connected, this, &TPeerConnection::SocketConnected);
    connect(socket, &QTcpSocket::disconnected, this, &TPeerConnection::SocketDisconnected);
    connect(socket, &QTcpSocket::errorOccurred, this, &TPeerConnection::SocketError);
    connect(socket, &QTcpSocket::readyRead, this, &TPeerConnection::SocketReadyRead);
}

// The socket is a child object, destroyed by the QObject base after the members of this class are
// gone. Cutting its signals here keeps a late one from reaching a half-destroyed connection.
TPeerConnection::~TPeerConnection() {
    // Normally the socket was released at the close; one still held dies with this object.
    if (FSocket)
        FSocket->disconnect(this);
}

// True means the bytes were accepted, not that the peer has them. On a failure OnError and
// OnDisconnect may already have run by the time false is returned.
bool TPeerConnection::Send(const std::string& bytes) {
    if (!Connected() || FFailing)
        return false;
    if (!FSocket) {
        // A message is kept whole or not at all: with 65,500 bytes held, 36 more still fit and 37
        // are dropped, yet the call returns true either way.
        if (FMemoryOutput.size() + bytes.size() <= kMemoryOutputLimit)
            FMemoryOutput.append(bytes);
        return true;
    }
    const std::size_t queued = QueuedBytes();
    if (queued + bytes.size() > peer::kWriteQueueLimit) {
        qCWarning(lcPeer).noquote() << PeerName() << "stopped reading:" << queued
                                    << "bytes wait for it; dropping the connection";
        Fail(static_cast<int>(QAbstractSocket::SocketResourceError));
        return false;
    }
    const qint64 written = FSocket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size())) {
        // A close during the write clears FSocket, hence the test; FClosed is then set as well and
        // Fail returns at once.
        Fail(FSocket ? static_cast<int>(FSocket->error()) : -1);
        return false;
    }
    FPeakQueued = std::max(FPeakQueued, QueuedBytes());
    // Out at once rather than at the next turn of the event loop: moves are latency-bound.
    FSocket->flush();
    // Asked afresh because flush can raise an error or a disconnect that closes this connection
    // before it returns.
    return Connected();
}

std::size_t TPeerConnection::QueuedBytes() const {
    if (!FSocket)
        return 0;
    return static_cast<std::size_t>(std::max<qint64>(FSocket->bytesToWrite(), 0));
}

QString TPeerConnection::PeerName() const {
    // The name is stored as text because the socket is already released when OnDisconnect runs,
    // and handlers may still want to name the peer.
    if (!FPeerName.isEmpty())
        return FPeerName;
    return FSocket ? QStringLiteral("unconnected") : QStringLiteral("memory");
}

void TPeerConnection::NamePeer() {
    const QHostAddress address = FSocket->peerAddress();
    // Brackets keep the colons of an IPv6 address apart from the one before the port.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                             : address.toString();
    FPeerName = host + QLatin1Char(':') + QString::number(FSocket->peerPort());
}

// Returns 0 when nothing is waiting, after a close even if input was left unread, and after a
// failed read, so 0 alone does not tell these apart. The buffer must have room for maxSize bytes.
int64_t TPeerConnection::Receive(char* data, int64_t maxSize) {
    if (FClosed || maxSize <= 0)
        return 0;
    if (!FSocket) {
        // FMemoryRead marks how far the input was consumed: with 10 bytes fed and a maxSize of 4,
        // successive calls return 4, 4, 2 and 0.
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(maxSize),
                                                        FMemoryInput.size() - FMemoryRead);
        std::memcpy(data, FMemoryInput.data() + FMemoryRead, count);
        FMemoryRead += count;
        return static_cast<int64_t>(count);
    }
    const qint64 count = FSocket->read(data, maxSize);
    if (count < 0) {
        Fail(static_cast<int>(FSocket->error()));
        return 0;
    }
    return count;
}

int64_t TPeerConnection::Available() const {
    if (FClosed)
        return 0;
    if (!FSocket)
        return static_cast<int64_t>(FMemoryInput.size() - FMemoryRead);
    return FSocket->bytesAvailable();
}

// Announces the end through OnDisconnect, but only if the connection ever stood. FClosed is set
// before anything else, so a handler that calls Close again changes nothing.
void TPeerConnection::Close() {
    if (FClosed)
        return;
    FClosed = true;
    const bool wasConnected = FConnected;
    ReleaseSocket();
    if (wasConnected && OnDisconnect)
        OnDisconnect(*this);
}

// Same ending as Close without the callback, for owners that discard a connection themselves.
void TPeerConnection::Drop() {
    if (FClosed)
        return;
    FClosed = true;
    ReleaseSocket();
}

// A second call replaces both the callback and the time left; the deadline fires once.
void TPeerConnection::SetDeadline(int milliseconds, std::function<void(TPeerConnection&)> expired) {
    FDeadlineExpired = std::move(expired);
    FDeadline.setSingleShot(true);
    FDeadline.start(milliseconds);
}

void TPeerConnection::FeedMemory(const char* data, std::size_t size) {
    if (FSocket || FClosed)
        return;
    // Consumed bytes are cut off before new ones are added: with 10 held, 4 of them read, and 3
    // fed, 9 remain and reading restarts at 0. OnRead is not raised from here.
    FMemoryInput.erase(0, FMemoryRead);
    FMemoryRead = 0;
    FMemoryInput.append(data, size);
}

void TPeerConnection::SocketConnected() {
    if (FClosed)
        return;
    FConnected = true;
    NamePeer();
    // Set again once connected: an option set before the connection stood may not stick.
    TuneSocket(FSocket);
    if (OnConnect)
        OnConnect(*this);
}

void TPeerConnection::SocketDisconnected() {
    Close();
}

void TPeerConnection::SocketError() {
    if (FClosed || !FSocket)
        return;
    const QAbstractSocket::SocketError error = FSocket->error();
    // The peer closing its end is an ordinary close, not a failure.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The socket's disconnected signal may follow this error; the second Close then finds
        // FClosed set and returns.
        Close();
        return;
    }
    if (!FConnected) {
        // The lookup or the connection attempt failed: there is nothing to disconnect.
        FClosed = true;
        // FClosed is set before OnError runs, which is how TClientSocket recognises a failed
        // attempt and forgets it. No OnDisconnect follows.
        ReleaseSocket();
        int code = static_cast<int>(error);
        if (OnError)
            OnError(*this, code);
        return;
    }
    Fail(static_cast<int>(error));
}

void TPeerConnection::SocketReadyRead() {
    if (!FClosed && OnRead)
        OnRead(*this);
}

void TPeerConnection::Fail(int errorCode) {
    if (FClosed || FFailing)
        return;
    // While OnError runs the connection is not yet closed, but this flag makes Send refuse and
    // keeps a further failure from being reported. OnDisconnect comes afterwards, from Close.
    FFailing = true;
    int code = errorCode;
    if (OnError)
        OnError(*this, code);
    Close();
}

void TPeerConnection::ReleaseSocket() {
    QTcpSocket* socket = FSocket;
    FSocket = nullptr;
    if (!socket)
        return;
    // Must come before disconnectFromHost, which can emit signals at once and would otherwise call
    // back into this object in the middle of its close.
    socket->disconnect(this);
    // The socket outlives this connection until its last bytes are out; it stays owned by
    // the connection's owner so nothing leaks when the program ends first.
    socket->setParent(parent());
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->disconnectFromHost();
    // With nothing left to send, the disconnect may already be complete. Its signal has then
    // passed, so deletion is scheduled directly instead of waiting for it.
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The socket is the timer's context, so the timer lapses if the socket is deleted earlier.
    // Otherwise abort ends the wait and the disconnected signal triggers the deletion set up
    // above.
    QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
}

// ---- TServerSocket ----

TServerSocket::TServerSocket(QObject* parent) : QObject(parent), FServer(new QTcpServer(this)) {
    connect(FServer, &QTcpServer::newConnection, this, &TServerSocket::AcceptPending);
}

TServerSocket::~TServerSocket() {
    Close();
}

// Any earlier listener and its connections are dropped first, even if the new address turns out to
// be invalid. An empty address means all interfaces; otherwise it must be a numeric address, since
// host names are not looked up. With port 0 the system picks one, which Port then reports.
bool TServerSocket::Listen(const std::string& address, uint16_t port) {
    Close();
    QHostAddress host(QHostAddress::Any);
    if (!address.empty()) {
        host = QHostAddress(QString::fromStdString(address));
        if (host.isNull())
            return false;
    }
    return FServer->listen(host, port);
}

bool TServerSocket::Listening() const {
    return FServer->isListening();
}

uint16_t TServerSocket::Port() const {
    return FServer->isListening() ? FServer->serverPort() : 0;
}

void TServerSocket::Close() {
    FServer->close();
    // The list is emptied before the connections are dropped, and Drop is silent, so
    // OnClientDisconnect is not called for them.
    const auto connections = std::move(FConnections);
    FConnections.clear();
    for (const auto& connection : connections) {
        if (!connection)
            continue;
        connection->Drop();
        connection->deleteLater();
    }
}

// An index holds only until the next removal: when entry 0 of three goes, the former entry 1
// becomes entry 0.
TPeerConnection* TServerSocket::Connection(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return FConnections[static_cast<std::size_t>(index)];
}

void TServerSocket::Adopt(TPeerConnection* connection) {
    connection->setParent(this);
    connection->OnDisconnect = [this](TPeerConnection& closed) {
        // Removed first, so the handler sees a list without this connection; the object itself
        // stays valid until control returns to the event loop.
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
    // Handlers and list entry are in place before OnClientConnect, so a handler that closes the
    // connection right away still gets it removed properly.
    FConnections.emplace_back(connection);
    if (OnClientConnect)
        OnClientConnect(*connection);
}

void TServerSocket::AcceptPending() {
    // One notification may stand for several waiting peers. Listening is checked on each turn
    // because an OnClientConnect handler may close the server.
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

// True only means an attempt has begun; its outcome arrives through OnConnect or OnError. The
// previous connection is dropped without a callback, even when Host or Port is unset.
bool TClientSocket::Open() {
    Drop();
    if (Host.empty() || Port == 0)
        return false;
    auto* socket = new QTcpSocket;
    // Attached before connecting so that an early failure already finds its handlers.
    Attach(new TPeerConnection(socket, this));
    socket->connectToHost(QString::fromStdString(Host), Port);
    return true;
}

// For an established connection, Close leads through OnDisconnect to Forget, which clears
// FConnection. A pending attempt raises no callback and is left for Drop to discard.
void TClientSocket::Close() {
    if (FConnection)
        FConnection->Close();
    Drop();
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
    // The connection is expected to stand already, so its own connected signal will not come and
    // the news is given here.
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
        Forget(closed);
        if (OnDisconnect)
            OnDisconnect(closed);
    };
    connection->OnError = [this](TPeerConnection& failed, int& code) {
        if (OnError)
            OnError(failed, code);
        // A failed attempt ends here; a failed connection goes on to its close.
        if (!failed.Connected() && failed.Closed())
            Forget(failed);
    };
    connection->OnRead = [this](TPeerConnection& readable) {
        if (OnRead)
            OnRead(readable);
    };
}

void TClientSocket::Forget(TPeerConnection& connection) {
    // The connection may have been replaced meanwhile: if an OnError handler calls Open after a
    // failed attempt, FConnection already points to the new one and must be left alone.
    if (FConnection == &connection)
        FConnection = nullptr;
    connection.deleteLater();
}
