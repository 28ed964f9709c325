#pragma once
// The game server's HTTP layer on Boost.Beast: event-driven, so that idle or slow
// connections cost a socket and a small buffer (none at all while idle) but no thread. It bounds
// what one connection may cost (time to send a request, idle keep-alive time, header size and
// count, target size), how many connections one client may hold and how many all clients together
// hold (making room when nearly full), works out who a request comes from (behind a trusted proxy
// too), answers through a handler and logs one line per request.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct THttpSettings {
    // A request's headers must be in within this time of the connection's opening or of the
    // previous answer; the same time is how long an idle kept-alive connection stays.
    std::chrono::seconds RequestTimeout{5};
    std::chrono::seconds WriteTimeout{10};
    size_t MaxHeaderBytes = 16 * 1024;
    size_t MaxTargetBytes = 8192;
    size_t MaxHeaderFields = 100;
    size_t MaxFieldBytes = 8192;
    // Requests carry no body; cap what a client may push anyway.
    size_t MaxBodyBytes = 64 * 1024;
    int RequestsPerConnection = 100;
    // Simultaneous connections of one client (IPv4 address or IPv6 /64); trusted proxies
    // are not counted, they bound their own clients.
    int ConnectionsPerClient = 32;
    // Connections in all; 0 (or more than the descriptor limit allows) takes the descriptor
    // limit less some kept back. From nine tenths of it on, each new connection makes room:
    // connections waiting for a request are closed down to eight tenths, first those of the
    // address blocks (IPv4 /24, IPv6 /48) holding the most, within a block the longest
    // waiting, so that one crowd cannot hold every place.
    size_t MaxConnections = 0;
    // Take the client's address from X-Forwarded-For, only on connections from one of
    // ProxyAddresses, as appended by ProxyHops trusted proxies in a row.
    bool TrustProxy = false;
    int ProxyHops = 1;
    std::vector<std::string> ProxyAddresses{"127.0.0.1", "::1"};
};

struct THttpRequest {
    std::string_view Method;
    std::string_view Target;
    bool Head = false;
    std::string Address; // canonical text of the client's address
    std::string Key;     // what the per-client rules count: the address, or its /64
};

struct THttpAnswer {
    int Status = 200;
    std::shared_ptr<const std::string> Body;
    int RetryAfterSeconds = 0; // sent as Retry-After when above 0
};

class THttpServer {
  public:
    // Called once a request has been read; reply takes the answer, at once or later and
    // from any thread (a store that may block answers from its own). The request's views
    // stay valid only during the call.
    using TReply = std::function<void(THttpAnswer)>;
    using THandler = std::function<void(const THttpRequest&, TReply reply)>;
    // One line per request, already made safe to print.
    using TLogger = std::function<void(const std::string&)>;

    THttpServer(boost::asio::io_context& io, THttpSettings settings, THandler handler,
                TLogger logger);
    ~THttpServer();
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds and listens; "::" takes IPv4 clients as well. The port bound, or -1 (and why).
    int Listen(const std::string& address, int port, std::string* error);
    // Stops accepting, closes connections that wait for a request and lets the answers in
    // progress finish; Connections() falls to 0 as they do.
    void Stop();
    size_t Connections() const;

  private:
    class TSession;
    struct TShared;
    std::shared_ptr<TShared> FShared;
};
