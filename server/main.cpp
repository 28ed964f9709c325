// tintafall-server: the game server the program talks to. It keeps the list of hosted games,
// tells a computer the address its request came from and publishes the version file.

#include "ClientAddress.h"
#include "GameList.h"
#include "HttpServer.h"
#include "RateLimiter.h"
#include "RedisGameStore.h"
#include "RelayCodeStore.h"
#include "RelayServer.h"

#include "InviteProtocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Port of the HTTP side; the relay listens on a second port with a default of its own,
// invite::kDefaultPort.
constexpr int kDefaultPort = 2581;
// The version file is a few lines; anything far larger is a mistake not worth serving.
constexpr std::streamoff kMaxVersionFileBytes = 1024 * 1024;
// Adding and removing per client: this many at once, then this many a second. Each server
// counts what it sees; a store in Redis also counts across all servers sharing it.
constexpr double kChangeBurst = 6;
// A client that has spent its burst of six gets one more change every half second. Both figures
// are used twice, by TRoutes for this process and by the Redis store, so changing them here
// changes both limits.
constexpr double kChangesPerSecond = 2;
// On SIGTERM, answers in progress get this long to finish.
constexpr std::chrono::milliseconds kStopGrace{1500};

// Filled by parseOptions; the initial values are what the server runs with when an option is not
// given.
struct TOptions {
    std::string Listen = "0.0.0.0";
    int Port = kDefaultPort;
    // Empty means there is no version file, and /versions.inf is then answered 404.
    std::string VersionsFile;
    bool TrustProxy = false;
    int ProxyHops = 1;
    // Canonical forms, not the text typed. Left empty, the HTTP server keeps its own default list.
    std::vector<std::string> ProxyAddresses;
    // Empty keeps the games in this process's memory. Set, it selects the Redis store and also
    // lets the relay share its codes through the same Redis.
    std::string RedisUrl;
    std::chrono::seconds Lifetime = TGameList::kDefaultLifetime;
    // 0 means not given; the HTTP server then works out its limit, which the help text describes
    // as the descriptor limit less 64.
    size_t MaxConnections = 0;
    bool Relay = true;
    int RelayPort = invite::kDefaultPort;
    std::string RelayPublic;
    TRelaySettings RelaySettings;
};

// Goes to stdout for --help and to stderr after a bad command line. The placeholders take their
// values in order, so a new one needs its argument in the same place. Some defaults, such as the
// lifetime of 3600 and the single proxy hop, are typed into the text and must be changed by hand
// along with the code.
void printUsage(std::FILE* out) {
    std::fprintf(
        out,
        "Usage: tintafall-server [options]\n"
        "  --listen ADDRESS   address to listen on (default 0.0.0.0, all interfaces;\n"
        "                     :: for IPv6 and IPv4)\n"
        "  --port PORT        port to listen on (default %d; 0 picks a free one)\n"
        "  --versions FILE    file served as /versions.inf, read at every request\n"
        "  --trust-proxy      take the client address from X-Forwarded-For as the\n"
        "                     trusted proxy appended it (only behind a reverse proxy)\n"
        "  --proxy ADDRESS    the trusted proxy's own address; may be repeated\n"
        "                     (default 127.0.0.1 and ::1)\n"
        "  --proxy-hops N     trusted proxies in a row in front of the server (default 1)\n"
        "  --redis URL        keep the games in Redis, shared by several servers\n"
        "                     (redis://[:password@]host[:port][/database])\n"
        "  --lifetime SECONDS how long a game stays listed after its last add\n"
        "                     (default 3600)\n"
        "  --max-connections N connections held at once (default: the descriptor\n"
        "                     limit less 64)\n"
        "  --relay-port PORT  port of the invite coordinator and relay (default %d;\n"
        "                     0 picks a free one)\n"
        "  --no-relay         no invite codes and no relay\n"
        "  --relay-public ADDRESS:PORT where other servers on the same Redis send the\n"
        "                     guests of this server's codes (default: the listening\n"
        "                     address and relay port)\n"
        "  --relay-pipe-bytes N bytes one relayed game may carry, both ways together\n"
        "                     (default %llu)\n"
        "  --relay-max-connections N connections the relay port holds at once\n"
        "                     (default %zu)\n"
        "  --relay-idle SECONDS a relayed game quiet this long is closed (default %lld)\n"
        "  --help             show this text\n",
        kDefaultPort, invite::kDefaultPort,
        static_cast<unsigned long long>(TRelaySettings{}.PipeBytes),
        TRelaySettings{}.MaxConnections, static_cast<long long>(TRelaySettings{}.PipeIdle.count()));
}

// Accepts plain decimal digits within low..high, both included; a sign, a space or trailing
// letters give nullopt.
std::optional<int> parseNumber(const std::string& text, int low, int high) {
    // Seven digits give at most 9999999, so value cannot overflow an int below. Leading zeros
    // count towards the seven.
    if (text.empty() || text.size() > 7) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// 0: run; 1: bad command line; 2: help shown.
int parseOptions(int argc, char** argv, TOptions& options) {
    // Options are taken from left to right, and a later one replaces an earlier one of the same
    // name, except --proxy, which adds to its list.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Says merely that another word follows. A value is taken as it stands even if it looks
        // like an option: "--listen --help" sets the address to "--help".
        const bool hasValue = i + 1 < argc;
        // Moves i on to the value, so call it once per option and just where hasValue holds. It
        // reports a bad value itself, which is why its callers simply return 1.
        auto number = [&](int low, int high) {
            const auto value = parseNumber(argv[++i], low, high);
            if (!value) {
                std::fprintf(stderr, "tintafall-server: bad value '%s' for %s\n", argv[i],
                             argument.c_str());
            }
            return value;
        };
        // Takes effect where it stands: a mistake before it is reported first, and nothing after
        // it is looked at.
        if (argument == "--help") {
            printUsage(stdout);
            return 2;
        } else if (argument == "--trust-proxy") {
            options.TrustProxy = true;
        } else if (argument == "--listen" && hasValue) {
            options.Listen = argv[++i];
        } else if (argument == "--port" && hasValue) {
            // 0 is allowed and asks the system for a free port; the port really bound is printed
            // once the server listens.
            const auto port = parseNumber(argv[++i], 0, 65535);
            if (!port) {
                std::fprintf(stderr, "tintafall-server: bad port '%s'\n", argv[i]);
                return 1;
            }
            options.Port = *port;
        } else if (argument == "--versions" && hasValue) {
            options.VersionsFile = argv[++i];
        } else if (argument == "--proxy" && hasValue) {
            const auto address = CanonicalAddress(argv[++i]);
            if (!address) {
                std::fprintf(stderr, "tintafall-server: bad proxy address '%s'\n", argv[i]);
                return 1;
            }
            options.ProxyAddresses.push_back(*address);
        } else if (argument == "--proxy-hops" && hasValue) {
            const auto hops = number(1, 16);
            if (!hops) {
                return 1;
            }
            options.ProxyHops = *hops;
        } else if (argument == "--redis" && hasValue) {
            options.RedisUrl = argv[++i];
            // Parsed here just to refuse a bad URL early. The text is kept and parsed again in
            // main, which dereferences the result without a test and so relies on this one.
            if (!TRedisAddress::Parse(options.RedisUrl)) {
                std::fprintf(stderr, "tintafall-server: bad Redis URL '%s'\n", argv[i]);
                return 1;
            }
        } else if (argument == "--max-connections" && hasValue) {
            const auto connections = number(10, 1000000);
            if (!connections) {
                return 1;
            }
            options.MaxConnections = static_cast<size_t>(*connections);
        } else if (argument == "--no-relay") {
            options.Relay = false;
        } else if (argument == "--relay-port" && hasValue) {
            const auto port = number(0, 65535);
            if (!port) {
                return 1;
            }
            options.RelayPort = *port;
        } else if (argument == "--relay-public" && hasValue) {
            options.RelayPublic = argv[++i];
            // The last colon separates the port, because an IPv6 host has colons of its own:
            // "[::]:2581" splits into "[::]" and "2581".
            const size_t colon = options.RelayPublic.rfind(':');
            const std::string host =
                colon == std::string::npos ? std::string() : options.RelayPublic.substr(0, colon);
            // A text without a colon leaves host empty and is refused before the port is looked
            // at. Port 0 is refused too, since guests are sent to this address and need a real
            // port.
            if (host.empty() || !parseNumber(options.RelayPublic.substr(colon + 1), 1, 65535)) {
                std::fprintf(stderr, "tintafall-server: bad relay address '%s'\n", argv[i]);
                return 1;
            }
        } else if (argument == "--relay-pipe-bytes" && hasValue) {
            // Larger than parseNumber takes: counted in bytes up to some gigabytes.
            const std::string value = argv[++i];
            // Twelve digits stay far below the limit of 64 bits, so std::stoull can neither throw
            // nor overflow on what passes here.
            const bool digits = !value.empty() && value.size() <= 12 &&
                                value.find_first_not_of("0123456789") == std::string::npos;
            // Text that is not a number becomes 0 and is refused by the same test as a typed 0, so
            // a limit of zero bytes cannot be set.
            const uint64_t bytes = digits ? std::stoull(value) : 0;
            if (bytes == 0) {
                std::fprintf(stderr, "tintafall-server: bad value '%s' for %s\n", argv[i],
                             argument.c_str());
                return 1;
            }
            options.RelaySettings.PipeBytes = bytes;
        } else if (argument == "--relay-max-connections" && hasValue) {
            const auto connections = number(10, 1000000);
            if (!connections) {
                return 1;
            }
            options.RelaySettings.MaxConnections = static_cast<size_t>(*connections);
        } else if (argument == "--relay-idle" && hasValue) {
            // From one second up to a day.
            const auto seconds = number(1, 24 * 3600);
            if (!seconds) {
                return 1;
            }
            options.RelaySettings.PipeIdle = std::chrono::seconds(*seconds);
        } else if (argument == "--lifetime" && hasValue) {
            // From one second up to a week, 604800 seconds, which fits the seven digits
            // parseNumber takes.
            const auto seconds = number(1, 7 * 24 * 3600);
            if (!seconds) {
                return 1;
            }
            options.Lifetime = std::chrono::seconds(*seconds);
        } else {
            // An option that needs a value but stands last on the line also ends up here, because
            // its branch asks for hasValue.
            std::fprintf(stderr, "tintafall-server: unknown or incomplete option '%s'\n",
                         argument.c_str());
            printUsage(stderr);
            return 1;
        }
    }
    return 0;
}

// Held for a whole line, as the HTTP threads and the relay's thread write to the same stdout.
std::mutex gOutputMutex;

// Given to both servers as their logger. The flush makes each line visible at once even when
// stdout is a pipe or a file, where it would otherwise wait in the buffer.
void writeLine(const std::string& line) {
    std::lock_guard lock(gOutputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Returns nullopt for no path, a file that cannot be opened or read, or one over the size limit;
// the caller turns all of these into 404. An empty file is a valid, empty text.
std::optional<std::string> readVersionFile(const std::string& path) {
    if (path.empty()) {
        return std::nullopt;
    }
    // Opened at its end so that tellg gives the size; binary, so that this size matches the bytes
    // read and line ends stay as they are.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        return std::nullopt;
    }
    // tellg gives -1 on failure, which the test below catches before the size is used to allocate
    // memory.
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxVersionFileBytes) {
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(size), '\0');
    file.seekg(0);
    // A file that became shorter since its size was taken ends the read early and counts as a
    // failure, so no text padded with zero bytes is served.
    if (!file.read(text.data(), size)) {
        return std::nullopt;
    }
    return text;
}

// The value 0 to 15 of a hexadecimal digit in either case, or -1 for any other character; decoded
// uses the -1 to recognise a broken escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Percent-decoding of a target's path or (with plusIsSpace) of a query value.
std::string decoded(std::string_view text, bool plusIsSpace) {
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The length is tested before the two digits are read. An incomplete or malformed escape
        // is not an error: its '%' is copied as it stands, so "%4" and "%zz" stay unchanged.
        if (c == '%' && i + 2 < text.size() + 0 && hexValue(text[i + 1]) >= 0 &&
            hexValue(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, the letter A. The result is not decoded again, so
            // "%2541" becomes "%41".
            result += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            result += ' ';
        } else {
            result += c;
        }
    }
    return result;
}

// The first value of name in a query string ("a=1&b=2"), decoded; empty when absent.
std::string queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        // The query is split before anything is decoded, so that an escaped "%26" or "%3D" inside
        // a value does not act as a separator.
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const size_t equals = pair.find('=');
        if (decoded(pair.substr(0, equals), true) == name) {
            // A name without '=' counts as present with an empty value, which the caller cannot
            // tell from an absent one.
            return equals == std::string_view::npos ? std::string()
                                                    : decoded(pair.substr(equals + 1), true);
        }
        if (amp == std::string_view::npos) {
            break;
        }
        // Drops the pair and its '&': looking for b in "a=1&b=2" finds amp at 3 and removes 4
        // characters, leaving "b=2".
        query.remove_prefix(amp + 1);
    }
    return std::string();
}

// Wraps a body in the shared, read-only form that answers carry, so one fixed text can serve many
// answers on several threads without being copied.
std::shared_ptr<const std::string> text(std::string value) {
    return std::make_shared<const std::string>(std::move(value));
}

// Runs the calls of a store that may block on a thread of its own, one after the other, so
// that the threads serving connections never wait for Redis. A call that waited too long
// for its turn, or finds too many before it, is answered 503 without being made.
class TStoreWorker {
  public:
    using TCall = std::function<THttpAnswer()>;

    TStoreWorker() : FThread([this] { work(); }) {}
    // Stop may be called twice, as happens when main has already called it: the second call finds
    // the thread joined and the queue empty. It must not be called from a job, which would make
    // the thread join itself.
    ~TStoreWorker() { Stop(); }
    // Ends the thread after the call in progress; calls still waiting are dropped unanswered.
    void Stop() {
        {
            std::lock_guard lock(FMutex);
            FDone = true;
        }
        FWake.notify_one();
        if (FThread.joinable()) {
            FThread.join();
        }
        // Declared before the lock, so it is destroyed after the lock is released: the dropped
        // calls and replies, with whatever they hold, go without FMutex being held.
        std::deque<TJob> dropped;
        std::lock_guard lock(FMutex);
        dropped.swap(FQueue);
    }
    TStoreWorker(const TStoreWorker&) = delete;
    TStoreWorker& operator=(const TStoreWorker&) = delete;

    // Returns without waiting for the call. The reply later comes from the worker's thread, or at
    // once from the calling thread when the queue is full, so it must work from either.
    void Post(TCall call, THttpServer::TReply reply) {
        {
            std::lock_guard lock(FMutex);
            if (FQueue.size() < kMaxWaiting) {
                FQueue.push_back({std::move(call), std::move(reply), Clock::now()});
                FWake.notify_one();
                return;
            }
        }
        // Made outside the lock, so a slow reply does not hold up the worker or other callers.
        reply(unavailable());
    }

  private:
    using Clock = std::chrono::steady_clock;
    // More than this waiting means the store cannot keep up (or hangs).
    static constexpr size_t kMaxWaiting = 1000;
    // Measured when a call's turn comes, not by a timer. A call queued behind one that takes 3
    // seconds gets its 503 after those 3 seconds, and the store is spared work for a client that
    // may have given up.
    static constexpr std::chrono::seconds kMaxWait{1};

    struct TJob {
        TCall Call;
        THttpServer::TReply Reply;
        Clock::time_point Queued;
    };

    // The body is created once, on first use; the language makes that initialisation safe when
    // both a posting thread and the worker arrive together.
    static THttpAnswer unavailable() {
        static const auto text = std::make_shared<const std::string>("Service unavailable");
        return {503, text};
    }

    // Holds FMutex except while a job runs. FDone is tested before the queue, which is why Stop
    // leaves waiting calls unserved instead of working them off.
    void work() {
        std::unique_lock lock(FMutex);
        while (true) {
            FWake.wait(lock, [this] { return FDone || !FQueue.empty(); });
            if (FDone) {
                return;
            }
            TJob job = std::move(FQueue.front());
            FQueue.pop_front();
            // Released for the length of the store call; otherwise each Post, and with it a thread
            // serving connections, would wait for Redis after all.
            lock.unlock();
            job.Reply(Clock::now() - job.Queued > kMaxWait ? unavailable() : job.Call());
            lock.lock();
        }
    }

    // Guards FQueue and FDone.
    std::mutex FMutex;
    std::condition_variable FWake;
    std::deque<TJob> FQueue;
    bool FDone = false;
    // Declared last because members are initialised in this order: the thread starts work() at
    // once and needs the mutex, the condition and FDone to exist already.
    std::thread FThread;
};

// The five paths the game asks for.
class TRoutes {
  public:
    // Keeps references to the store and the worker, so both must outlive this object.
    TRoutes(TGameStore& games, TStoreWorker& worker, std::string versionsFile)
        : FGames(games), FWorker(worker), FVersionsFile(std::move(versionsFile)),
          FChanges(kChangesPerSecond, kChangeBurst) {}

    // Answers at once or hands the reply to the worker. Requests run on several threads, so
    // nothing here but the rate limiter is changed by a request.
    void operator()(const THttpRequest& request, const THttpServer::TReply& reply) {
        // These are static so that the calls built below can name them without a capture and still
        // find them when the worker runs them after this function has returned.
        static const auto ok = text("OK");
        static const auto notFound = text("Not found");
        static const auto unknownAction = text("Unknown action");
        static const auto unavailable = text("Service unavailable");
        static const auto tooMany = text("Too many requests");
        if (request.Method != "GET" && request.Method != "HEAD") {
            reply({404, notFound});
            return;
        }
        const size_t question = request.Target.find('?');
        // The path is cut from the query before decoding, so an escaped '?' belongs to the path. A
        // '+' stays a plus here, unlike in a query value.
        const std::string path = decoded(request.Target.substr(0, question), false);
        const std::string_view query = question == std::string_view::npos
                                           ? std::string_view()
                                           : request.Target.substr(question + 1);
        if (path == "/tintafall.php") {
            const std::string action = queryValue(query, "action");
            if (action != "add" && action != "remove") {
                reply({400, unknownAction});
                return;
            }
            // Asked after the action is known to be valid, so a request with a wrong action costs
            // the client nothing. Reading the list or the address is not limited here.
            if (!FChanges.Allow(request.Key)) {
                reply({429, tooMany, 1});
                return;
            }
            // Captures its values instead of referring to request, because the worker may run it
            // after this function has returned.
            TStoreWorker::TCall change = [this, add = action == "add", key = request.Key,
                                          address = request.Address,
                                          name = queryValue(query, "name")]() -> THttpAnswer {
                // Removing goes by the key alone and ignores the name. There is no default case,
                // so a compiler that warns about unhandled enumerators points here when
                // TStoreResult grows.
                switch (add ? FGames.Put(key, address, name) : FGames.Drop(key)) {
                case TStoreResult::Done:
                    return {200, ok};
                case TStoreResult::TooMany:
                    return {429, tooMany, 1};
                case TStoreResult::Unavailable:
                    break;
                }
                return {503, unavailable};
            };
            run(std::move(change), reply);
            return;
        }
        if (path == "/tintafall.inf") {
            // Tried first on the serving thread, so that a list at hand needs no turn in the
            // worker's queue and can be served even while that queue is full. RecentList must
            // therefore not wait for the store.
            if (auto recent = FGames.RecentList()) {
                reply({200, std::move(recent)});
                return;
            }
            run(
                [this]() -> THttpAnswer {
                    auto list = FGames.List();
                    return list ? THttpAnswer{200, std::move(list)} : THttpAnswer{503, unavailable};
                },
                reply);
            return;
        }
        if (path == "/ipaddress.php") {
            reply({200, text("IP address=" + request.Address + "\r\n")});
            return;
        }
        if (path == "/versions.inf") {
            // Read anew for each request, so a replaced file is served without a restart. With no
            // usable file the path falls through to the 404 below.
            if (auto versions = readVersionFile(FVersionsFile)) {
                reply({200, text(std::move(*versions))});
                return;
            }
        }
        reply({404, notFound});
    }

  private:
    // A store in memory answers at once; one that may block, from the worker's thread.
    void run(TStoreWorker::TCall call, const THttpServer::TReply& reply) {
        if (FGames.MayBlock()) {
            FWorker.Post(std::move(call), reply);
        } else {
            // The call finishes before reply is entered, on the thread that serves the request.
            reply(call());
        }
    }

    TGameStore& FGames;
    TStoreWorker& FWorker;
    const std::string FVersionsFile;
    TRateLimiter FChanges;
};

// Puts an IPv6 address in brackets so that its colons cannot be mistaken for the one before the
// port: "::" with 2581 gives "[::]:2581".
std::string shownAddress(const std::string& address, int port) {
    if (address.find(':') != std::string::npos) {
        return "[" + address + "]:" + std::to_string(port);
    }
    return address + ":" + std::to_string(port);
}

// Every slow or idle connection holds a descriptor: take all the system allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without special rights. If the
        // call fails, the old limit simply stays in force.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (const int parsed = parseOptions(argc, argv, options); parsed != 0) {
        return parsed == 2 ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    // A client that hangs up mid-answer must not end the server.
    signal(SIGPIPE, SIG_IGN);
    // Comes before the HTTP server is built, whose default connection limit depends on the number
    // of descriptors.
    raiseDescriptorLimit();

    std::unique_ptr<TGameStore> games;
    if (options.RedisUrl.empty()) {
        games = std::make_unique<TGameList>(std::chrono::steady_clock::now, options.Lifetime);
    } else {
        auto redis = std::make_unique<TRedisGameStore>(
            *TRedisAddress::Parse(options.RedisUrl), options.Lifetime, TGameList::kDefaultCapacity,
            kChangesPerSecond, kChangeBurst);
        std::string error;
        if (!redis->Connect(&error)) {
            // Not fatal: requests answer 503 until Redis is there.
            std::fprintf(stderr, "tintafall-server: %s; trying again as requests come\n",
                         error.c_str());
        }
        games = std::move(redis);
    }

    THttpSettings settings;
    settings.TrustProxy = options.TrustProxy;
    settings.ProxyHops = options.ProxyHops;
    settings.MaxConnections = options.MaxConnections;
    // Addresses given with --proxy replace the default ones instead of joining them; whoever still
    // needs the local ones must name them too.
    if (!options.ProxyAddresses.empty()) {
        settings.ProxyAddresses = options.ProxyAddresses;
    }
    boost::asio::io_context io;
    // Taken over before the listening lines are printed, so that a request to end that comes
    // at once still ends the server cleanly.
    boost::asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
    TStoreWorker worker;
    // Declared before the server, whose handler refers to it, and so destroyed after it.
    TRoutes routes(*games, worker, options.VersionsFile);
    THttpServer server(
        io, settings,
        [&routes](const THttpRequest& request, THttpServer::TReply reply) {
            routes(request, reply);
        },
        writeLine);
    std::string error;
    // Returns the port really bound, which differs from the option when that was 0; the line
    // printed below shows the real one.
    const int port = server.Listen(options.Listen, options.Port, &error);
    if (port < 0) {
        std::fprintf(stderr, "tintafall-server: cannot listen on %s: %s\n",
                     shownAddress(options.Listen, options.Port).c_str(), error.c_str());
        return EXIT_FAILURE;
    }
    writeLine("listening on " + shownAddress(options.Listen, port));

    // The relay has an io_context and a thread of its own: its state needs no lock, and a
    // busy HTTP side does not delay relayed moves.
    boost::asio::io_context relayIo;
    std::unique_ptr<TRelayCodeStore> codes; // outlives the relay that uses it
    TRelayServer relay(relayIo, options.RelaySettings, writeLine);
    if (options.Relay) {
        const int relayPort = relay.Listen(options.Listen, options.RelayPort, &error);
        if (relayPort < 0) {
            std::fprintf(stderr, "tintafall-server: cannot listen on %s: %s\n",
                         shownAddress(options.Listen, options.RelayPort).c_str(), error.c_str());
            return EXIT_FAILURE;
        }
        writeLine("relay listening on " + shownAddress(options.Listen, relayPort));
        if (!options.RedisUrl.empty()) {
            // Made after Listen because the address given to other servers may need the port
            // really bound, which is not known earlier when --relay-port is 0.
            codes = std::make_unique<TRelayCodeStore>(*TRedisAddress::Parse(options.RedisUrl),
                                                      options.RelayPublic.empty()
                                                          ? shownAddress(options.Listen, relayPort)
                                                          : options.RelayPublic);
            relay.UseCodeStore(codes.get());
        }
    }
    // Started after the last early return, since destroying a std::thread that was not joined ends
    // the program, and after UseCodeStore, which must come before the relay's io_context runs.
    std::thread relayThread([&relayIo] { relayIo.run(); });

    // On a termination request: no new connections, idle ones closed, answers in progress
    // finished; whatever is left after the grace time is cut.
    boost::asio::steady_timer watch(io);
    // Set by the signal handler just before the first call of waitForEnd, which reads it.
    const auto deadline = std::make_shared<std::chrono::steady_clock::time_point>();
    // Looks every 10 ms whether the connections are gone, so an idle server ends almost at once
    // and a busy one after at most about 1.5 seconds. Each wait is started from the end of the one
    // before, so two threads do not use the timer together.
    std::function<void()> waitForEnd = [&] {
        if (server.Connections() == 0 || std::chrono::steady_clock::now() >= *deadline) {
            io.stop();
            return;
        }
        watch.expires_after(std::chrono::milliseconds(10));
        watch.async_wait([&](boost::system::error_code) { waitForEnd(); });
    };
    // Waits for one signal. The set stays registered, so a second signal during the grace time
    // neither kills the process nor shortens the wait.
    signals.async_wait([&](boost::system::error_code error, int) {
        if (error) {
            return;
        }
        *deadline = std::chrono::steady_clock::now() + kStopGrace;
        relay.Stop();
        server.Stop();
        waitForEnd();
    });

    // hardware_concurrency may return 0 when the number is unknown; at least two threads keep one
    // slow request, such as a file read, from holding up everything else.
    const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
    std::vector<std::thread> workers;
    // Starts at 1 because the main thread is one of them: with 4 threads, 3 are created here and
    // the fourth is the io.run() below.
    for (unsigned i = 1; i < threads; ++i) {
        workers.emplace_back([&io] { io.run(); });
    }
    io.run();
    for (std::thread& thread : workers) {
        thread.join();
    }
    // Called again here so that the join below does not depend on the signal handler having run;
    // without a stop the relay's open port would keep its thread running.
    relay.Stop();
    relayThread.join();
    // Comes after the join, when the relay's thread can no longer be using the store.
    if (codes) {
        codes->Stop();
    }
    // Whatever was posted to the relay after its thread ended runs before its parts go.
    relayIo.restart();
    // An io_context whose run has ended needs the restart above, or this would return without
    // running anything. It runs on the main thread, which is now the one thread touching the
    // relay's state, and returns when no work is left.
    relayIo.run();
    // Before the routes, the store and the connections its waiting calls hold go.
    worker.Stop();
    return EXIT_SUCCESS;
}
