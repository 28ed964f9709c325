#pragma once
// Connections without sockets: engines listen on a TMemoryNetwork under an address and port
// and others connect to it there. Nothing moves until the network is pumped: Pump delivers
// every queued opening, byte and close, in the order they were made, and what those make in
// turn, until the network is quiet. A test drives whole sessions with it deterministically,
// with no event loop, no timers and no ports of the machine.

#include "Transport.h"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class TMemoryNetwork;

// One end of a connection in a TMemoryNetwork.
class TMemoryTransport : public TTransport {
    Q_OBJECT
  public:
    ~TMemoryTransport() override;

    bool Connected() const override { return FState == TState::Open; }
    bool Write(const char* data, std::size_t size) override;
    std::size_t QueuedBytes() const override { return FInFlight; }
    int64_t Available() const override;
    int64_t Read(char* data, int64_t maxSize) override;
    void Close() override;
    QString PeerName() const override { return FPeerName; }
    int Error() const override { return FError; }

  private:
    friend class TMemoryNetwork;
    enum class TState : uint8_t { Connecting, Open, Closed };

    TMemoryTransport(TMemoryNetwork* network, const QString& peerName);

    QPointer<TMemoryNetwork> FNetwork;
    QPointer<TMemoryTransport> FPeer;
    TState FState = TState::Connecting;
    QString FPeerName;
    int FError = -1;
    std::string FInput;
    std::size_t FRead = 0;
    std::size_t FInFlight = 0; // written here, not delivered to the peer yet
};

class TMemoryNetwork : public QObject {
    Q_OBJECT
  public:
    // Given the server's end of each connection accepted, in the order they were opened.
    using TAccept = std::function<void(TTransport* transport)>;

    explicit TMemoryNetwork(QObject* parent = nullptr);
    ~TMemoryNetwork() override;

    // Listens under address and port (0: a free port); an empty address takes connections
    // made to any address on that port. The port listened on, or 0 when it is taken.
    uint16_t Listen(const std::string& address, uint16_t port, TAccept accept);
    void StopListening(const std::string& address, uint16_t port);
    // A new connection to address and port, open after the next pump, or failing there with
    // ConnectionRefusedError when nobody listens. The caller owns it.
    TTransport* Connect(const std::string& address, uint16_t port);

    // Delivers everything queued, and the closes connections have still to tell, until nothing
    // is left; returns the deliveries made. A pump
    // asked for while one runs leaves the work to the running one.
    int Pump();
    bool Quiet() const { return FQueue.empty(); }

  private:
    friend class TMemoryTransport;
    enum class TKind : uint8_t { Open, Bytes, PeerClosed, ClosedHere };
    struct TDelivery {
        TKind Kind = TKind::Bytes;
        QPointer<TMemoryTransport> To;
        QPointer<TMemoryTransport> From; // Bytes: the writer, whose queue shrinks
        std::string Bytes;
        std::size_t Size = 0;
        std::string Address; // Open
        uint16_t Port = 0;   // Open
    };
    struct TListener {
        std::string Address;
        uint16_t Port = 0;
        TAccept Accept;
    };

    void Queue(TDelivery delivery) { FQueue.push_back(std::move(delivery)); }
    void Deliver(TDelivery& delivery);
    void Open(TMemoryTransport& client, const std::string& address, uint16_t port);
    const TListener* FindListener(const std::string& address, uint16_t port) const;

    std::deque<TDelivery> FQueue;
    std::vector<TListener> FListeners;
    bool FPumping = false;
    uint16_t FNextPort = 40000;
    int FConnections = 0;
};
