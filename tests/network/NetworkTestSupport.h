#pragma once
// Loopback helpers: engines that host or join on 127.0.0.1 with ports of their own choosing,
// raw sockets standing in for a peer, and event logs of an engine.

#include "PortSupport.h"
#include "Game.h"
#include "WaitSupport.h"

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Every event of an engine, in order, as short words ("start", "stop", "connected", ...).
struct TEventLog {
    std::vector<std::string> Events;
    std::vector<std::pair<std::string, std::string>> Chats;
    void Attach(TTintafall& engine);
    int Count(const std::string& event) const;
    void Clear() {
        Events.clear();
        Chats.clear();
    }
};

std::unique_ptr<TTintafall> MakeHost(int32_t players, int32_t size = 9, int32_t colors = 4,
                                     const std::string& name = "Host", uint32_t seed = 7);
// A guest engine that has joined the host and received its seat.
// extended: says hello with protocol 201 (falling back to 200), or speaks 200 only.
std::unique_ptr<TTintafall> JoinHost(const TTintafall& host, const std::string& name,
                                     TEventLog* log = nullptr, bool extended = true);

// A watcher engine that has been let in and has the host's whole state; null if refused.
std::unique_ptr<TTintafall> WatchHost(const TTintafall& host, const std::string& name,
                                      TEventLog* log = nullptr);

// A raw TCP peer that keeps every byte it receives.
class TRawPeer {
  public:
    explicit TRawPeer(uint16_t port); // connects to 127.0.0.1:port
    // Connects to 127.0.0.1:port from another loopback address (127.0.0.2, ...), as a peer at
    // another address would.
    TRawPeer(uint16_t port, const QString& fromAddress);
    explicit TRawPeer(QTcpSocket* accepted);
    ~TRawPeer();
    bool WaitConnected();
    void Write(const std::string& bytes);
    // Waits until at least count bytes arrived (or the peer closed).
    bool WaitBytes(std::size_t count);
    bool WaitClosed();
    // Waits until bytes end with tail.
    bool WaitTail(const std::string& tail);
    std::string Received() const { return FReceived; }
    void Forget(std::size_t count) { FReceived.erase(0, count); }
    bool Closed() const { return FClosed; }
    void Close();
    QTcpSocket* Socket() { return FSocket.get(); }

  private:
    void Hook();
    std::unique_ptr<QTcpSocket> FSocket;
    std::string FReceived;
    bool FClosed = false;
};

// Messages written independently of the engine's builders.
std::string Int32Bytes(int32_t value);
std::string IntMessageBytes(uint8_t code, int32_t value);
std::string PlayerStringBytes(uint8_t code, int32_t index, const std::string& text);
std::string Bytes(std::initializer_list<int> values);

// A raw guest that connected, said hello and read the whole handshake of a host with
// `players` players; returns its seat.
int32_t RawHandshake(TRawPeer& peer, int32_t players);

// A raw host of protocol version 200: accepts the guest engine, refuses its hello of version
// 201 with ccClose as every host before 201 does, reads the hello of 200 it says on its next
// connection and sends a valid handshake for a three-player game in which the guest is seat 1.
// From then on the guest speaks exactly version 200.
class RawHostFixture {
  public:
    bool Open(TTintafall& guest) {
        if (!FListener.listen(QHostAddress::LocalHost, 0))
            return false;
        guest.SetPort(FListener.serverPort());
        if (!guest.JoinGame("Me", "127.0.0.1"))
            return false;
        if (!WaitUntil([this] { return FListener.hasPendingConnections(); }))
            return false;
        {
            TRawPeer first(FListener.nextPendingConnection());
            if (!first.WaitBytes(5) || first.Received() != IntMessageBytes(2, 201))
                return false;
            first.Write(Bytes({1, 2}));
            first.Close();
        }
        if (!WaitUntil([this] { return FListener.hasPendingConnections(); }))
            return false;
        Peer = std::make_unique<TRawPeer>(FListener.nextPendingConnection());
        if (!Peer->WaitBytes(5) || Peer->Received() != IntMessageBytes(2, 200))
            return false;
        Peer->Write(Bytes({1, 1}) + IntMessageBytes(3, 9) + IntMessageBytes(5, 3) +
                    IntMessageBytes(6, 1) + PlayerStringBytes(7, 0, "H") +
                    PlayerStringBytes(7, 2, "") + Bytes({9, 1, 2, 3}));
        // The guest's introduction on its seat.
        return Peer->WaitBytes(5 + 261) && guest.FLocalPlayer == 1 && guest.Player(0)->Name == "H";
    }
    QTcpServer FListener;
    std::unique_ptr<TRawPeer> Peer;
};
