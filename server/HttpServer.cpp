#include "HttpServer.h"

#include "ClientAddress.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

using std::chrono::steady_clock;

// After an error answer the rest of what the client sends is read and dropped for this
// long, so that the answer reaches it rather than a reset.
constexpr std::chrono::seconds kLingerTime{1};
// The rest of a request with a target too long is dropped unread up to this much.
constexpr size_t kMaxSkippedBytes = 4 * 1024 * 1024;
constexpr size_t kSkipChunkBytes = 16 * 1024;
// Enough of a request target to tell requests apart in the log.
constexpr size_t kMaxLoggedTargetBytes = 200;
// Sockets kept back from the connection limit for the listener, Redis and files.
constexpr size_t kReservedDescriptors = 64;

const char* reasonOf(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 414:
        return "URI Too Long";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// Printable ASCII stays, everything else (CR, LF, control and 8-bit bytes, "%") is
// percent-encoded, so a request cannot forge or garble a log line.
std::string loggable(std::string_view text, size_t maxBytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (text.empty()) {
        return "-"; // requests refused before they were read have no method or target
    }
    std::string safe;
    for (const char c : text) {
        if (safe.size() >= maxBytes) {
            safe += "...";
            break;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && byte != '%') {
            safe += c;
        } else {
            safe += '%';
            safe += kHex[byte >> 4];
            safe += kHex[byte & 0x0F];
        }
    }
    return safe;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char buffer[32] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return buffer;
}

// A linger's reads land here; only connections that linger have one.
constexpr size_t kDrainBytes = 16 * 1024;

// As many connections as the descriptor limit allows, keeping some back, or fewer if asked.
size_t connectionLimit(size_t wanted) {
    rlimit limit{};
    size_t allowed = 100000;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        allowed = limit.rlim_cur > kReservedDescriptors * 2 ? limit.rlim_cur - kReservedDescriptors
                                                            : limit.rlim_cur / 2;
    }
    return wanted > 0 && wanted < allowed ? wanted : allowed;
}

} // namespace

struct THttpServer::TShared : std::enable_shared_from_this<THttpServer::TShared> {
    TShared(asio::io_context& io, THttpSettings settings, THandler handler, TLogger logger)
        : Io(io), Settings(std::move(settings)), Handler(std::move(handler)),
          Logger(std::move(logger)), Strand(asio::make_strand(io)), Acceptor(Strand),
          RetryTimer(Strand), MaxConnections(connectionLimit(Settings.MaxConnections)),
          ShedFrom(std::max<size_t>(1, MaxConnections * 9 / 10)), ShedTo(MaxConnections * 8 / 10) {
        for (std::string& address : Settings.ProxyAddresses) {
            address = CanonicalAddress(address).value_or(address);
        }
    }

    bool IsProxy(const std::string& address) const {
        return Settings.TrustProxy &&
               std::find(Settings.ProxyAddresses.begin(), Settings.ProxyAddresses.end(), address) !=
                   Settings.ProxyAddresses.end();
    }

    // Counts a new connection of key (in block) in; false when that client (or the server)
    // is full.
    bool Open(const std::string& key, const std::string& block, bool counted) {
        std::lock_guard lock(Mutex);
        if (Stopping || Open_ >= MaxConnections) {
            return false;
        }
        if (counted) {
            int& count = PerClient[key];
            if (count >= Settings.ConnectionsPerClient) {
                return false;
            }
            ++count;
            ++PerBlock[block];
        }
        ++Open_;
        return true;
    }
    void Close(const std::string& key, const std::string& block, bool counted, bool shed) {
        std::lock_guard lock(Mutex);
        --Open_;
        if (shed) {
            --Shedding;
        }
        if (counted) {
            forget(PerClient, key);
            forget(PerBlock, block);
        }
    }
    static void forget(std::unordered_map<std::string, int>& counts, const std::string& key) {
        auto found = counts.find(key);
        if (found != counts.end() && --found->second <= 0) {
            counts.erase(found);
        }
    }

    void Accept();
    void MakeRoom();

    asio::io_context& Io;
    THttpSettings Settings;
    THandler Handler;
    TLogger Logger;
    // The listener's own line of work, so that stopping cannot cross an accept.
    asio::strand<asio::io_context::executor_type> Strand;
    tcp::acceptor Acceptor;
    asio::steady_timer RetryTimer;
    const size_t MaxConnections;
    // From ShedFrom connections on, waiting ones are closed down to ShedTo.
    const size_t ShedFrom;
    const size_t ShedTo;

    mutable std::mutex Mutex;
    bool Stopping = false;
    size_t Open_ = 0;
    size_t Shedding = 0; // chosen to be closed, not closed yet
    std::unordered_map<std::string, int> PerClient;
    std::unordered_map<std::string, int> PerBlock;
    std::unordered_map<TSession*, std::weak_ptr<TSession>> Sessions;
};

class THttpServer::TSession : public std::enable_shared_from_this<TSession> {
  public:
    TSession(std::shared_ptr<TShared> shared, tcp::socket socket, std::string peer,
             std::string peerKey, std::string peerBlock, bool counted)
        : FShared(std::move(shared)), FStream(std::move(socket)), FPeer(std::move(peer)),
          FPeerKey(std::move(peerKey)), FPeerBlock(std::move(peerBlock)), FCounted(counted),
          FBuffer(FShared->Settings.MaxHeaderBytes + FShared->Settings.MaxBodyBytes) {}

    ~TSession() {
        {
            std::lock_guard lock(FShared->Mutex);
            FShared->Sessions.erase(this);
        }
        FShared->Close(FPeerKey, FPeerBlock, FCounted, FChosenToShed);
    }

    // What making room looks at, with the server's lock held.
    bool WaitingForRequest() const { return FWaiting.load() && !FChosenToShed; }
    steady_clock::rep WaitingSince() const { return FWaitingSince.load(); }
    const std::string& Block() const { return FPeerBlock; }
    bool Counted() const { return FCounted; }
    void ChooseToShed() { FChosenToShed = true; }

    // Closes the connection to make room if it still waits for a request; one that has
    // begun to be answered meanwhile stays.
    void Shed() {
        asio::post(FStream.get_executor(), [self = shared_from_this()] {
            if (self->FReading || self->FSkipping) {
                beast::error_code ignored;
                self->FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                self->FStream.socket().close(ignored);
                return;
            }
            std::lock_guard lock(self->FShared->Mutex);
            self->FChosenToShed = false;
            --self->FShared->Shedding;
        });
    }

    void Start() {
        {
            std::lock_guard lock(FShared->Mutex);
            FShared->Sessions.emplace(this, weak_from_this());
        }
        asio::dispatch(FStream.get_executor(), [self = shared_from_this()] { self->read(); });
    }

    // On the way down: a connection waiting for a request goes now, one being answered
    // after its answer.
    void Stop() {
        asio::post(FStream.get_executor(), [self = shared_from_this()] {
            self->FLast = true;
            if (self->FReading || self->FSkipping) {
                beast::error_code ignored;
                self->FStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
                self->FStream.socket().close(ignored);
            }
        });
    }

  private:
    void read() {
        if (FLast) {
            return; // stopped before the first request was waited for
        }
        // An idle connection holds no buffer: what the last request left behind is let go.
        if (FBuffer.size() == 0) {
            FBuffer.shrink_to_fit();
        }
        FParser.emplace();
        FLogAddress.clear(); // until a request names its client, the log shows the peer
        FParser->header_limit(static_cast<std::uint32_t>(FShared->Settings.MaxHeaderBytes));
        FParser->body_limit(FShared->Settings.MaxBodyBytes);
        FStream.expires_after(FShared->Settings.RequestTimeout);
        FReading = true;
        FWaitingSince = steady_clock::now().time_since_epoch().count();
        FWaiting = true;
        http::async_read(
            FStream, FBuffer, *FParser,
            [self = shared_from_this()](beast::error_code error, size_t) { self->onRead(error); });
    }

    void onRead(beast::error_code error) {
        FReading = false;
        FWaiting = false;
        FStarted = steady_clock::now();
        if (error == beast::error::timeout) {
            // Headers too slow (or an idle connection's time up): log it only when something
            // of a request came.
            if (FParser->got_some() || FBuffer.size() > 0) {
                log("-", "-", 408);
            }
            return;
        }
        if (error == http::error::header_limit || error == http::error::buffer_overflow) {
            if (firstLineTooLong()) {
                answerError(414, TAfterError::SkipRequest);
            } else {
                answerError(400, TAfterError::Close);
            }
            return;
        }
        if (error == http::error::end_of_stream || error == asio::error::eof ||
            error == asio::error::connection_reset || error == asio::error::operation_aborted ||
            error == asio::error::bad_descriptor) {
            return; // the client went (or the server is stopping)
        }
        if (error) {
            answerError(400, TAfterError::Close);
            return;
        }
        const auto& request = FParser->get();
        if (request.target().size() > FShared->Settings.MaxTargetBytes) {
            answerError(414, TAfterError::GoOn); // read whole: the next request may follow
            return;
        }
        size_t fields = 0;
        for (const auto& field : request) {
            if (++fields > FShared->Settings.MaxHeaderFields ||
                field.value().size() > FShared->Settings.MaxFieldBytes) {
                answerError(400, TAfterError::Close);
                return;
            }
        }
        answer(request);
    }

    // A request line with no end within the target limit: the target is what was too long.
    bool firstLineTooLong() const {
        const auto data = FBuffer.cdata();
        const std::string_view seen(static_cast<const char*>(data.data()), data.size());
        const size_t end = seen.find('\n');
        return end == std::string_view::npos ? seen.size() > FShared->Settings.MaxTargetBytes
                                             : end > FShared->Settings.MaxTargetBytes;
    }

    std::string clientAddress(const http::request<http::string_body>& request) const {
        if (!FShared->IsProxy(FPeer)) {
            return FPeer;
        }
        std::vector<std::string_view> forwarded;
        for (auto [field, end] = request.equal_range("X-Forwarded-For"); field != end; ++field) {
            forwarded.emplace_back(field->value().data(), field->value().size());
        }
        return ForwardedAddress(forwarded, FShared->Settings.ProxyHops).value_or(FPeer);
    }

    void answer(const http::request<http::string_body>& request) {
        bool clientCloses = false;
        for (const auto& token : http::token_list{request[http::field::connection]}) {
            if (beast::iequals(token, "close")) {
                clientCloses = true;
            }
        }
        ++FServed;
        FLast = FLast || clientCloses || FServed >= FShared->Settings.RequestsPerConnection;

        THttpRequest view;
        view.Method =
            std::string_view(request.method_string().data(), request.method_string().size());
        view.Target = std::string_view(request.target().data(), request.target().size());
        view.Head = request.method() == http::verb::head;
        view.Address = clientAddress(request);
        view.Key = ClientKey(view.Address);
        FLogAddress = view.Address;
        FLogMethod = loggable(view.Method, 16);
        FLogTarget = loggable(view.Target, kMaxLoggedTargetBytes);
        FHead = view.Head;
        FShared->Handler(view, [self = shared_from_this()](THttpAnswer result) {
            asio::dispatch(self->FStream.get_executor(),
                           [self, result = std::move(result)]() mutable {
                               self->send(result.Status, std::move(result.Body), self->FHead,
                                          result.RetryAfterSeconds, self->FLast);
                           });
        });
    }

    // The headers in the order and form the server has always sent them.
    void send(int status, std::shared_ptr<const std::string> body, bool head, int retryAfter,
              bool closing) {
        static const auto empty = std::make_shared<const std::string>();
        FBody = body ? std::move(body) : empty;
        FResponse = {};
        FResponse.version(11);
        FResponse.result(static_cast<unsigned>(status));
        FResponse.reason(reasonOf(status));
        if (head) {
            FResponse.set(http::field::accept_ranges, "bytes");
        }
        if (closing) {
            FResponse.set(http::field::connection, "close");
        }
        FResponse.set(http::field::content_length, std::to_string(FBody->size()));
        FResponse.set(http::field::content_type, "text/plain");
        if (!closing) {
            FResponse.set(http::field::keep_alive,
                          "timeout=" + std::to_string(FShared->Settings.RequestTimeout.count()) +
                              ", max=" + std::to_string(FShared->Settings.RequestsPerConnection));
        }
        if (retryAfter > 0) {
            FResponse.set(http::field::retry_after, std::to_string(retryAfter));
        }
        FResponse.body() =
            head ? http::span_body<const char>::value_type()
                 : http::span_body<const char>::value_type(FBody->data(), FBody->size());
        FStatus = status;
        FStream.expires_after(FShared->Settings.WriteTimeout);
        http::async_write(FStream, FResponse,
                          [self = shared_from_this()](beast::error_code error, size_t) {
                              self->onWritten(error);
                          });
    }

    void onWritten(beast::error_code error) {
        log(FLogMethod, FLogTarget, FStatus);
        // What the answer held is not kept while waiting for the next request.
        FResponse = {};
        FBody.reset();
        if (error) {
            return;
        }
        if (FAfterError == TAfterError::Close) {
            linger();
            return;
        }
        if (FLast) {
            beast::error_code ignored;
            FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        if (FAfterError == TAfterError::SkipRequest) {
            FSkipped = 0;
            FSkipping = true;
            FStream.expires_after(FShared->Settings.RequestTimeout);
            skipRequest();
            return;
        }
        read();
    }

    // What follows an answer to a request that could not be taken.
    enum class TAfterError {
        GoOn,        // the request was read whole
        SkipRequest, // the rest of the request is dropped unread, then the next one may come
        Close,       // nothing more is read from this connection
    };

    void answerError(int status, TAfterError after) {
        static const auto errorText = std::make_shared<const std::string>("Error");
        FStarted = steady_clock::now();
        FLogAddress = FPeer;
        FLogMethod = "-";
        FLogTarget = "-";
        FAfterError = after;
        if (after == TAfterError::Close) {
            FLast = true;
        }
        // A target too long has always been answered in the kept-alive form.
        send(status, errorText, false, 0, FLast);
    }

    // Drops what is left of a request whose target was too long, up to the blank line that
    // ends its headers, within the time for a request and kMaxSkippedBytes.
    void skipRequest() {
        const auto data = FBuffer.cdata();
        const std::string_view seen(static_cast<const char*>(data.data()), data.size());
        if (const size_t end = seen.find("\r\n\r\n"); end != std::string_view::npos) {
            FBuffer.consume(end + 4);
            FAfterError = TAfterError::GoOn;
            FSkipping = false;
            read();
            return;
        }
        // Keep what could be the start of the blank line.
        const size_t drop = seen.size() > 3 ? seen.size() - 3 : 0;
        FBuffer.consume(drop);
        FSkipped += drop;
        if (FSkipped > kMaxSkippedBytes) {
            FAfterError = TAfterError::Close;
            linger();
            return;
        }
        FStream.async_read_some(FBuffer.prepare(kSkipChunkBytes),
                                [self = shared_from_this()](beast::error_code error, size_t got) {
                                    if (!error) {
                                        self->FBuffer.commit(got);
                                        self->skipRequest();
                                    }
                                });
    }

    void linger() {
        beast::error_code ignored;
        FStream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (!FLingerStarted) {
            FLingerStarted = true;
            FStream.expires_after(kLingerTime);
        }
        if (FDrain.empty()) {
            FDrain.resize(kDrainBytes);
        }
        FStream.async_read_some(asio::buffer(FDrain),
                                [self = shared_from_this()](beast::error_code error, size_t) {
                                    if (!error) {
                                        self->linger();
                                    }
                                });
    }

    void log(const std::string& method, const std::string& target, int status) {
        const double milliseconds =
            std::chrono::duration<double, std::milli>(steady_clock::now() - FStarted).count();
        char duration[32];
        std::snprintf(duration, sizeof duration, "%.3fms", milliseconds);
        FShared->Logger(timestamp() + " " +
                        loggable(FLogAddress.empty() ? FPeer : FLogAddress, 64) + " " + method +
                        " " + target + " " + std::to_string(status) + " " + duration);
    }

    std::shared_ptr<TShared> FShared;
    beast::tcp_stream FStream;
    const std::string FPeer;
    const std::string FPeerKey;
    const std::string FPeerBlock;
    const bool FCounted;
    beast::flat_buffer FBuffer;
    std::optional<http::request_parser<http::string_body>> FParser;
    http::response<http::span_body<const char>> FResponse;
    std::shared_ptr<const std::string> FBody;
    std::vector<char> FDrain;
    steady_clock::time_point FStarted = steady_clock::now();
    std::string FLogAddress;
    std::string FLogMethod;
    std::string FLogTarget;
    int FStatus = 0;
    int FServed = 0;
    bool FReading = false;
    bool FHead = false;
    bool FLast = false;
    TAfterError FAfterError = TAfterError::GoOn;
    size_t FSkipped = 0;
    bool FSkipping = false;
    bool FLingerStarted = false;
    // Read by the thread that makes room: whether (and since when) the connection waits for
    // a request's headers, and whether it was chosen to be closed (under the server's lock).
    std::atomic<bool> FWaiting{false};
    std::atomic<steady_clock::rep> FWaitingSince{0};
    bool FChosenToShed = false;
};

void THttpServer::TShared::MakeRoom() {
    struct TCandidate {
        int BlockConnections;
        steady_clock::rep Since;
        std::shared_ptr<TSession> Session;
    };
    // Destroyed after the lock is let go: a session may end with the last reference here.
    std::vector<TCandidate> candidates;
    size_t chosen = 0;
    {
        std::lock_guard lock(Mutex);
        if (Open_ < ShedFrom + Shedding) {
            return;
        }
        const size_t excess = Open_ - Shedding - ShedTo;
        candidates.reserve(Sessions.size());
        for (auto& [raw, weak] : Sessions) {
            if (!raw->WaitingForRequest()) {
                continue;
            }
            if (auto session = weak.lock()) {
                const auto block = PerBlock.find(session->Block());
                const int inBlock =
                    session->Counted() && block != PerBlock.end() ? block->second : 0;
                candidates.push_back({inBlock, session->WaitingSince(), std::move(session)});
            }
        }
        chosen = std::min(excess, candidates.size());
        std::partial_sort(candidates.begin(), candidates.begin() + chosen, candidates.end(),
                          [](const TCandidate& a, const TCandidate& b) {
                              return a.BlockConnections != b.BlockConnections
                                         ? a.BlockConnections > b.BlockConnections
                                         : a.Since < b.Since;
                          });
        for (size_t i = 0; i < chosen; ++i) {
            candidates[i].Session->ChooseToShed();
            ++Shedding;
        }
    }
    for (size_t i = 0; i < chosen; ++i) {
        candidates[i].Session->Shed();
    }
}

void THttpServer::TShared::Accept() {
    Acceptor.async_accept(asio::make_strand(Io), [self = shared_from_this()](
                                                     beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !self->Acceptor.is_open()) {
            return;
        }
        if (error) {
            // Out of descriptors, most likely: give closing connections a moment.
            self->RetryTimer.expires_after(std::chrono::milliseconds(50));
            self->RetryTimer.async_wait([self](beast::error_code waited) {
                if (!waited) {
                    self->Accept();
                }
            });
            return;
        }
        beast::error_code ignored;
        const auto remote = socket.remote_endpoint(ignored);
        const std::string text = remote.address().to_string(ignored);
        const std::string peer = CanonicalAddress(text).value_or(text);
        const std::string key = ClientKey(peer);
        const std::string block = AddressBlock(peer);
        const bool counted = !self->IsProxy(peer);
        self->MakeRoom();
        if (ignored || !self->Open(key, block, counted)) {
            // Over the client's share (or no room at all): refused at once, nothing read.
            socket.close(ignored);
        } else {
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<TSession>(self, std::move(socket), peer, key, block, counted)->Start();
        }
        self->Accept();
    });
}

THttpServer::THttpServer(asio::io_context& io, THttpSettings settings, THandler handler,
                         TLogger logger)
    : FShared(std::make_shared<TShared>(io, std::move(settings), std::move(handler),
                                        std::move(logger))) {}

THttpServer::~THttpServer() {
    Stop();
}

int THttpServer::Listen(const std::string& address, int port, std::string* error) {
    beast::error_code failure;
    const auto ip = asio::ip::make_address(address, failure);
    if (failure) {
        *error = "bad address";
        return -1;
    }
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    tcp::acceptor& acceptor = FShared->Acceptor;
    acceptor.open(endpoint.protocol(), failure);
    if (!failure && ip.is_v6()) {
        // "::" takes IPv4 clients too, as IPv4-mapped addresses.
        acceptor.set_option(asio::ip::v6_only(false), failure);
    }
    if (!failure) {
        acceptor.set_option(asio::socket_base::reuse_address(true), failure);
    }
    if (!failure) {
        acceptor.bind(endpoint, failure);
    }
    if (!failure) {
        acceptor.listen(asio::socket_base::max_listen_connections, failure);
    }
    if (failure) {
        *error = failure.message();
        beast::error_code ignored;
        acceptor.close(ignored);
        return -1;
    }
    const int bound = acceptor.local_endpoint(failure).port();
    FShared->Accept();
    return bound;
}

void THttpServer::Stop() {
    std::vector<std::shared_ptr<TSession>> sessions;
    {
        std::lock_guard lock(FShared->Mutex);
        if (FShared->Stopping) {
            return;
        }
        FShared->Stopping = true;
        for (auto& [raw, weak] : FShared->Sessions) {
            if (auto session = weak.lock()) {
                sessions.push_back(std::move(session));
            }
        }
    }
    asio::post(FShared->Acceptor.get_executor(), [shared = FShared] {
        beast::error_code ignored;
        shared->Acceptor.close(ignored);
        shared->RetryTimer.cancel();
    });
    for (auto& session : sessions) {
        session->Stop();
    }
}

size_t THttpServer::Connections() const {
    std::lock_guard lock(FShared->Mutex);
    return FShared->Open_;
}
