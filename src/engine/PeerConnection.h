#pragma once
// Socket layer of online play: connections over any TTransport, a server and a client that
// use TCP (QTcpServer/QTcpSocket) unless given a TMemoryNetwork. Everything is event-driven
// on the one thread: accepted, connected, readable, error and disconnected arrive as
// callbacks. A connection reports its close exactly once, and always from the event loop:
// closing or failing takes effect at once (nothing more is sent or read) but is told later,
// so no callback ever runs in the middle of a loop over the connections and no connection
// goes away under its caller. Closing a server drops its connections without reporting
// anything.

#include "MemoryNetwork.h"
#include "PeerLimits.h"
#include "Transport.h"

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QHostAddress;

class TPeerConnection : public QObject {
    Q_OBJECT
  public:
    using TCallback = std::function<void(TPeerConnection&)>;
    // The error code may be changed by the handler; the layer never raises either way.
    using TErrorCallback = std::function<void(TPeerConnection&, int& errorCode)>;

    // Runs over transport (taking it over), open already or about to connect.
    explicit TPeerConnection(TTransport* transport, QObject* parent = nullptr);
    // Runs over socket (taking it over).
    explicit TPeerConnection(QTcpSocket* socket, QObject* parent = nullptr);
    // Without a transport the connection lives in memory on its own: what is fed with
    // FeedMemory can be received, what is sent is kept (bounded) in MemoryOutput. Tests and
    // the fuzzer use that to run the real readers with no peer at all.
    explicit TPeerConnection(std::nullptr_t, QObject* parent = nullptr);
    ~TPeerConnection() override;

    bool Connected() const { return FConnected && !FClosed; }
    // Whether the connection was ever open (false for an attempt that failed).
    bool WasConnected() const { return FConnected; }
    // True once the connection has closed, failed to open or been dropped: it reports nothing
    // more.
    bool Closed() const { return FClosed; }
    // Hands all bytes to the connection in one write. Nothing is sent, and nothing reported,
    // on a connection that is not connected. False when the bytes could not be handed over;
    // bytes that would make more than peer::kWriteQueueLimit wait fail the connection (the peer
    // has stopped reading) through OnError and the close.
    bool Send(const std::string& bytes);
    // Bytes handed over that the system has not taken yet, and the most that ever waited.
    std::size_t QueuedBytes() const;
    std::size_t PeakQueuedBytes() const { return FPeakQueued; }
    // Where the peer is, for the log: "address:port", "memory:..." or "memory".
    QString PeerName() const;
    // The peer's address as one party: an IPv4 address, an IPv6 /64, or the memory peer's
    // name without its port. Limits per address count by it; a relayed peer counts by its own
    // address, which its transport names.
    QString PeerBlock() const;
    // Reads up to maxSize bytes of those that have arrived.
    int64_t Receive(char* data, int64_t maxSize);
    int64_t Available() const;
    // Closes the connection; OnDisconnect runs once from the event loop if it was connected.
    // Bytes already sent still go out before the close; the transport under it closes later.
    void Close();
    // Closes without running any callback, also one a close or a failure is still to tell.
    void Drop();
    // Runs expired once, milliseconds from now, unless the connection has closed or been
    // destroyed by then; a later call replaces an earlier one.
    void SetDeadline(int milliseconds, std::function<void(TPeerConnection&)> expired);

    // The transport under an open connection (null once closed, or in the fed memory mode),
    // and its socket when it is TCP.
    TTransport* Transport() const { return FTransport; }
    QTcpSocket* Socket() const;
    void FeedMemory(const char* data, std::size_t size);
    const std::string& MemoryOutput() const { return FMemoryOutput; }

    // Reader state of this connection: the code whose payload is still awaited (0: none) and
    // the payload bytes that have arrived so far.
    uint8_t Pending = 0;
    std::string Payload;
    // Host side: the player index this guest was given; 0 until its hello was accepted.
    int32_t Seat = 0;
    // Host side: the lines of text this guest may still send.
    peer::TLineAllowance TextAllowance;
    // Host side: messages of this guest that were ignored, for the log.
    uint64_t Ignored = 0;
    // Host side: the protocol version of the accepted hello (200 or 201); 0 before it.
    int32_t Version = 0;
    // Host side: the guest said ccClose or ccStop, so its close is a goodbye, not a cut.
    bool SaidGoodbye = false;
    // Host side: a watcher (Seat stays 0), and the name it gave.
    bool Watcher = false;
    std::string WatcherName;
    // Host side: when this connection last got the whole state on request (drop and time).
    int32_t StateSentAtDrop = -1;
    int64_t StateSentMs = 0;
    // Host side: this guest's turn ran out and it alone was paused; the pause its program
    // sends back says it has stopped moving.
    bool TurnPauseSent = false;
    // Host side: the moves the host made for this guest's seat when its time ran out, still
    // to come back: a guest's program repeats every move made for its own seat.
    std::deque<uint8_t> MovesToComeBack;

    TCallback OnConnect;
    TCallback OnDisconnect;
    TCallback OnRead;
    TErrorCallback OnError;

  private:
    void Attach(TTransport* transport);
    void TransportConnected();
    void TransportDisconnected();
    void TransportError(int errorCode);
    void TransportReadyRead();
    void Fail(int errorCode);
    void ReleaseTransport();
    // Tells the error (if any) and the close (if disconnected) from the event loop, unless
    // the connection is dropped first.
    void ReportLater(std::optional<int> errorCode, bool disconnected);

    QPointer<TTransport> FTransport;
    const bool FFedMemory = false; // no transport: fed with FeedMemory
    bool FConnected = false;
    bool FClosed = false;
    bool FReportPending = false; // a close or a failure waits to be told
    std::size_t FPeakQueued = 0;
    QString FPeerName;
    QHostAddress FPeerAddress; // kept from the open transport, for PeerBlock after the close
    QTimer FDeadline;
    std::function<void(TPeerConnection&)> FDeadlineExpired;
    std::string FMemoryInput;
    std::size_t FMemoryRead = 0;
    std::string FMemoryOutput;
};

class TServerSocket : public QObject {
    Q_OBJECT
  public:
    using TCallback = TPeerConnection::TCallback;
    using TErrorCallback = TPeerConnection::TErrorCallback;

    explicit TServerSocket(QObject* parent = nullptr);
    ~TServerSocket() override;

    // Listens on port (0: any free port) on address, or on all local addresses when address
    // is empty. False when listening could not start.
    bool Listen(const std::string& address, uint16_t port);
    bool Listening() const;
    uint16_t Port() const;
    // Stops listening and drops every connection without disconnect callbacks.
    void Close();

    // Accepted connections that have not closed, in accept order.
    int Count() const { return static_cast<int>(FConnections.size()); }
    TPeerConnection* Connection(int index) const;
    // Takes connection into the list as if it had just been accepted (memory connections).
    void Adopt(TPeerConnection* connection);
    // Listens on network instead of TCP from the next Listen on (null: TCP again).
    void SetNetwork(TMemoryNetwork* network) { FNetwork = network; }
    TMemoryNetwork* Network() const { return FNetwork; }

    TCallback OnClientConnect;
    TCallback OnClientDisconnect;
    TCallback OnClientRead;
    TErrorCallback OnClientError;

  private:
    void AcceptPending();
    void Remove(TPeerConnection* connection);

    QTcpServer* FServer = nullptr;
    std::vector<QPointer<TPeerConnection>> FConnections;
    QPointer<TMemoryNetwork> FNetwork;
    // Where this server listens on its memory network; port 0 while it does not.
    QPointer<TMemoryNetwork> FListeningOn;
    std::string FMemoryAddress;
    uint16_t FMemoryPort = 0;
};

class TClientSocket : public QObject {
    Q_OBJECT
  public:
    using TCallback = TPeerConnection::TCallback;
    using TErrorCallback = TPeerConnection::TErrorCallback;

    explicit TClientSocket(QObject* parent = nullptr);
    ~TClientSocket() override;

    std::string Host; // name or dotted address
    uint16_t Port = 0;
    // The local address a TCP connection goes out from; empty: the system's choice.
    std::string LocalAddress;
    // When set, Open takes its transport from here (about to connect, or null when no attempt
    // can start) instead of connecting to Host and Port: a connection made by other means,
    // such as an invite code, that a rejoin opens anew the same way.
    TConnector Connector;

    // Starts the lookup and the connection; the outcome comes later as OnConnect or OnError.
    // False when the attempt cannot even start.
    bool Open();
    // The connection being opened or open, or null.
    TPeerConnection* Connection() const { return FConnection; }
    bool Connected() const { return FConnection && FConnection->Connected(); }
    // Closes the connection; OnDisconnect runs from the event loop if it was connected.
    void Close();
    // Forgets the connection without any callback.
    void Drop();
    // Takes a memory connection as if it had just connected.
    void Adopt(TPeerConnection* connection);
    // Opens connections on network instead of TCP from the next Open on (null: TCP again).
    void SetNetwork(TMemoryNetwork* network) { FNetwork = network; }
    TMemoryNetwork* Network() const { return FNetwork; }

    TCallback OnConnect;
    TCallback OnDisconnect;
    TCallback OnRead;
    TErrorCallback OnError;

  private:
    void Attach(TPeerConnection* connection);
    void Forget(TPeerConnection& connection);

    QPointer<TPeerConnection> FConnection;
    QPointer<TMemoryNetwork> FNetwork;
};
