#pragma once
// The coordinator and relay: the game server's second port. A host asks for an invite code
// and keeps a control connection open; a guest names the code and learns where the host may
// be reached directly, or asks for the relay, which then pipes the game's bytes between the
// guest and a data connection the host opens for it.
//
// Everything runs on one io_context driven by one thread, so that the codes, tokens and
// counts need no lock; a relayed byte costs one read into a fixed buffer and one write.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct TRelaySettings {
    // Codes one client (IPv4 address or IPv6 /64) may hold, connections it may hold on the
    // relay port, and connections of all clients together.
    std::size_t CodesPerClient = 4;
    std::size_t ConnectionsPerClient = 16;
    std::size_t MaxConnections = 4096;
    // Bytes one relayed game may carry, both ways together, before both ends are closed.
    std::uint64_t PipeBytes = 16u * 1024 * 1024;
    // A pipe that carries nothing for this long is closed.
    std::chrono::seconds PipeIdle{300};
    // A host's control connection quiet for this long is closed (hosts ping every 20 s).
    std::chrono::seconds ControlIdle{90};
    // The first frame must arrive within this time of the connection's opening.
    std::chrono::seconds HelloTimeout{5};
    // A code outlives its host's control connection by this long.
    std::chrono::seconds Grace{30};
    // A data token not used within this time is forgotten.
    std::chrono::seconds TokenLifetime{10};
    // Unknown codes one client may name in a minute before it is told to slow down.
    std::size_t UnknownCodesPerMinute = 10;
    // Frames waiting to go out on one connection; a peer that stops reading is cut there.
    std::size_t MaxQueuedBytes = 64 * 1024;
};

class TRelayServer {
  public:
    using TLogger = std::function<void(const std::string&)>;

    TRelayServer(boost::asio::io_context& io, TRelaySettings settings, TLogger logger);
    ~TRelayServer();
    TRelayServer(const TRelayServer&) = delete;
    TRelayServer& operator=(const TRelayServer&) = delete;

    // Shares codes with other servers through store (which outlives this server); call
    // before the io_context runs.
    void UseCodeStore(class TRelayCodeStore* store);

    // Binds and listens; the port bound, or -1 (and why). Call before the io_context runs.
    int Listen(const std::string& address, int port, std::string* error);
    // Closes the port, every connection and every pipe; safe from any thread.
    void Stop();

    // What the connections and pipes share; defined with them.
    struct TState;

  private:
    std::shared_ptr<TState> FState;
};
