// tintafall-server: the game server the program talks to. It keeps the list of hosted games,
// tells a computer the address its request came from and publishes the version file.

#include "GameList.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

constexpr int kDefaultPort = 2581;
// The version file is a few lines; anything far larger is a mistake not worth serving.
constexpr std::streamoff kMaxVersionFileBytes = 1024 * 1024;
// Requests carry no body; cap what a client may push at us anyway.
constexpr size_t kMaxPayloadBytes = 64 * 1024;
// Enough of a request target to tell requests apart in the log.
constexpr size_t kMaxLoggedTargetBytes = 200;

struct TOptions {
    std::string Listen = "0.0.0.0";
    int Port = kDefaultPort;
    std::string VersionsFile;
    bool TrustProxy = false;
};

void printUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: tintafall-server [options]\n"
                 "  --listen ADDRESS   address to listen on (default 0.0.0.0, all interfaces)\n"
                 "  --port PORT        port to listen on (default %d; 0 picks a free one)\n"
                 "  --versions FILE    file served as /versions.inf, read at every request\n"
                 "  --trust-proxy      take the client address from X-Forwarded-For\n"
                 "                     (only behind a reverse proxy that sets it)\n"
                 "  --help             show this text\n",
                 kDefaultPort);
}

std::optional<int> parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return std::nullopt;
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port > 65535)
        return std::nullopt;
    return port;
}

// 0: run; 1: bad command line; 2: help shown.
int parseOptions(int argc, char** argv, TOptions& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--help") {
            printUsage(stdout);
            return 2;
        } else if (argument == "--trust-proxy") {
            options.TrustProxy = true;
        } else if (argument == "--listen" && hasValue) {
            options.Listen = argv[++i];
        } else if (argument == "--port" && hasValue) {
            const auto port = parsePort(argv[++i]);
            if (!port) {
                std::fprintf(stderr, "tintafall-server: bad port '%s'\n", argv[i]);
                return 1;
            }
            options.Port = *port;
        } else if (argument == "--versions" && hasValue) {
            options.VersionsFile = argv[++i];
        } else {
            std::fprintf(stderr, "tintafall-server: unknown or incomplete option '%s'\n",
                         argument.c_str());
            printUsage(stderr);
            return 1;
        }
    }
    return 0;
}

// The canonical text of an IP address (an IPv4 address mapped into IPv6 as plain IPv4),
// or nothing when text is no address.
std::optional<std::string> canonicalAddress(const std::string& text) {
    char buffer[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        if (inet_ntop(AF_INET, &v4, buffer, sizeof buffer) != nullptr)
            return std::string(buffer);
        return std::nullopt;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1)
        return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
        if (inet_ntop(AF_INET, &v4, buffer, sizeof buffer) != nullptr)
            return std::string(buffer);
        return std::nullopt;
    }
    if (inet_ntop(AF_INET6, &v6, buffer, sizeof buffer) != nullptr)
        return std::string(buffer);
    return std::nullopt;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string clientAddress(const httplib::Request& request, bool trustProxy) {
    if (trustProxy) {
        const std::string forwarded = request.get_header_value("X-Forwarded-For");
        const std::string first = trimmed(forwarded.substr(0, forwarded.find(',')));
        // Only a well-formed address may stand in for the peer's: the header is free text.
        if (auto address = canonicalAddress(first))
            return *address;
    }
    return canonicalAddress(request.remote_addr).value_or(request.remote_addr);
}

// Printable ASCII stays, everything else (CR, LF, control and 8-bit bytes, "%") is
// percent-encoded, so a request cannot forge or garble a log line.
std::string loggable(const std::string& text, size_t maxBytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (text.empty())
        return "-"; // requests refused before they were read have no method or target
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

std::mutex gOutputMutex;

void writeLine(const std::string& line) {
    std::lock_guard lock(gOutputMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::optional<std::string> readVersionFile(const std::string& path) {
    if (path.empty())
        return std::nullopt;
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file)
        return std::nullopt;
    const std::streamoff size = file.tellg();
    if (size < 0 || size > kMaxVersionFileBytes)
        return std::nullopt;
    std::string text(static_cast<size_t>(size), '\0');
    file.seekg(0);
    if (!file.read(text.data(), size))
        return std::nullopt;
    return text;
}

void setText(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(text, "text/plain");
}

void addRoutes(httplib::Server& server, TGameList& games, const TOptions& options) {
    const bool trustProxy = options.TrustProxy;
    server.Get("/tintafall.php",
               [&games, trustProxy](const httplib::Request& request, httplib::Response& response) {
                   const std::string action = request.get_param_value("action");
                   const std::string address = clientAddress(request, trustProxy);
                   if (action == "add") {
                       games.Add(address, request.get_param_value("name"));
                       setText(response, 200, "OK");
                   } else if (action == "remove") {
                       games.Remove(address);
                       setText(response, 200, "OK");
                   } else {
                       setText(response, 400, "Unknown action");
                   }
               });
    server.Get("/tintafall.inf", [&games](const httplib::Request&, httplib::Response& response) {
        setText(response, 200, games.ListText());
    });
    server.Get("/ipaddress.php", [trustProxy](const httplib::Request& request,
                                              httplib::Response& response) {
        setText(response, 200, "IP address=" + clientAddress(request, trustProxy) + "\r\n");
    });
    const std::string versionsFile = options.VersionsFile;
    server.Get("/versions.inf",
               [versionsFile](const httplib::Request&, httplib::Response& response) {
                   if (auto text = readVersionFile(versionsFile))
                       setText(response, 200, *text);
                   else
                       setText(response, 404, "Not found");
               });
    // Fill in a short text for the errors httplib answers itself (unknown paths).
    const httplib::Server::HandlerWithResponse errorPage = [](const httplib::Request&,
                                                              httplib::Response& response) {
        if (!response.body.empty())
            return httplib::Server::HandlerResponse::Unhandled;
        setText(response, response.status, response.status == 404 ? "Not found" : "Error");
        return httplib::Server::HandlerResponse::Handled;
    };
    server.set_error_handler(errorPage);
    server.set_logger(
        [trustProxy](const httplib::Request& request, const httplib::Response& response) {
            writeLine(timestamp() + " " + loggable(clientAddress(request, trustProxy), 64) + " " +
                      loggable(request.method, 16) + " " +
                      loggable(request.target, kMaxLoggedTargetBytes) + " " +
                      std::to_string(response.status));
        });
}

std::string shownAddress(const std::string& address, int port) {
    if (address.find(':') != std::string::npos)
        return "[" + address + "]:" + std::to_string(port);
    return address + ":" + std::to_string(port);
}

} // namespace

int main(int argc, char** argv) {
    TOptions options;
    if (const int parsed = parseOptions(argc, argv, options); parsed != 0)
        return parsed == 2 ? EXIT_SUCCESS : EXIT_FAILURE;

    // A client that hangs up mid-answer must not end the server.
    signal(SIGPIPE, SIG_IGN);
    // Termination requests are taken by one thread that stops the server cleanly; block them
    // before any other thread exists so that none of those takes them instead.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    TGameList games;
    httplib::Server server;
    // Answers go out in more than one write; without this each waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(100);
    server.set_payload_max_length(kMaxPayloadBytes);
    addRoutes(server, games, options);

    int port = options.Port;
    if (port == 0) {
        port = server.bind_to_any_port(options.Listen);
    } else if (!server.bind_to_port(options.Listen, port)) {
        port = -1;
    }
    if (port < 0) {
        std::fprintf(stderr, "tintafall-server: cannot listen on %s\n",
                     shownAddress(options.Listen, options.Port).c_str());
        return EXIT_FAILURE;
    }
    writeLine("listening on " + shownAddress(options.Listen, port));

    std::atomic<bool> ended{false};
    std::thread stopper([&server, &stopSignals, &ended] {
        int received = 0;
        sigwait(&stopSignals, &received);
        // A stop asked for before the listener runs would be lost: repeat until it ends.
        while (!ended) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const bool served = server.listen_after_bind();
    ended = true;
    // The listener may also end by itself: wake the waiting thread so it can be joined.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    return served ? EXIT_SUCCESS : EXIT_FAILURE;
}
