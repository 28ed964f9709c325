#pragma once
// Plain loopback sockets for what an HTTP client library hides: a chosen source address
// (any 127.x.y.z is a loopback address of its own), a request sent a byte at a time, a
// connection held idle, and the exact bytes of an answer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

class TRawConnection {
  public:
    TRawConnection() = default;
    TRawConnection(const TRawConnection&) = delete;
    TRawConnection& operator=(const TRawConnection&) = delete;
    TRawConnection(TRawConnection&& other) noexcept
        : FSocket(other.FSocket), FPending(std::move(other.FPending)), FEnded(other.FEnded) {
        other.FSocket = -1;
    }
    ~TRawConnection() { Close(); }

    // Connects to host:port (an IPv4 or IPv6 literal), from source when given.
    bool Connect(const std::string& host, int port, const std::string& source = {}) {
        Close();
        sockaddr_storage to{};
        socklen_t toLength = 0;
        if (!fill(host, port, to, toLength)) {
            return false;
        }
        FSocket = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0) {
            return false;
        }
        const int on = 1;
        setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        if (!source.empty()) {
            sockaddr_storage from{};
            socklen_t fromLength = 0;
            if (!fill(source, 0, from, fromLength) ||
                ::bind(FSocket, reinterpret_cast<sockaddr*>(&from), fromLength) != 0) {
                Close();
                return false;
            }
        }
        if (::connect(FSocket, reinterpret_cast<sockaddr*>(&to), toLength) != 0) {
            Close();
            return false;
        }
        return true;
    }

    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(FSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                if (sent < 0 && errno == EINTR) {
                    continue;
                }
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // One whole answer: its headers and as many body bytes as Content-Length says. Empty
    // when the connection ended or nothing whole came in time.
    std::string ReadAnswer(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            const size_t end = FPending.find("\r\n\r\n");
            if (end != std::string::npos) {
                const size_t total = end + 4 + contentLength(FPending.substr(0, end + 2));
                if (FPending.size() >= total) {
                    std::string answer = FPending.substr(0, total);
                    FPending.erase(0, total);
                    return answer;
                }
            }
            if (!receive(deadline)) {
                return std::string();
            }
        }
    }

    // Everything until the other side closes (or the time is up).
    std::string ReadToEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (receive(deadline)) {
        }
        std::string all = std::move(FPending);
        FPending.clear();
        return all;
    }

    // true when the other side ended the connection (closed or reset) within timeout.
    bool EndedByPeer(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (receive(deadline)) {
        }
        return FEnded;
    }

    int Socket() const { return FSocket; }
    void Close() {
        if (FSocket >= 0) {
            ::close(FSocket);
            FSocket = -1;
        }
    }

    // Holding a thousand connections needs more than the usual 1,024 descriptors.
    static void RaiseDescriptorLimit() {
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }

  private:
    static bool fill(const std::string& host, int port, sockaddr_storage& address,
                     socklen_t& length) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(static_cast<uint16_t>(port));
            length = sizeof *v4;
            return true;
        }
        if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(static_cast<uint16_t>(port));
            length = sizeof *v6;
            return true;
        }
        return false;
    }

    static size_t contentLength(const std::string& head) {
        std::string lower = head;
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        const size_t at = lower.find("\r\ncontent-length:");
        return at == std::string::npos ? 0 : std::stoul(lower.substr(at + 17));
    }

    // Appends what arrives before deadline; false when the connection ended or time is up.
    bool receive(std::chrono::steady_clock::time_point deadline) {
        if (FSocket < 0) {
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd wait{FSocket, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[65536];
        const ssize_t got = ::recv(FSocket, buffer, sizeof buffer, 0);
        if (got <= 0) {
            FEnded = true;
            return false;
        }
        FPending.append(buffer, static_cast<size_t>(got));
        return true;
    }

    int FSocket = -1;
    std::string FPending;
    bool FEnded = false;
};

// A kept-alive client on top: one request after the other, connecting again whenever the
// server has closed (it does after a number of requests per connection).
class TRawClient {
  public:
    TRawClient(std::string host, int port, std::string source = "127.0.0.1")
        : FHost(std::move(host)), FPort(port), FSource(std::move(source)) {}

    // The whole answer to request, or empty.
    std::string Request(const std::string& request) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (FConnection.Socket() < 0 && !FConnection.Connect(FHost, FPort, FSource)) {
                return std::string();
            }
            if (FConnection.Send(request)) {
                std::string answer = FConnection.ReadAnswer();
                if (!answer.empty()) {
                    const size_t head = answer.find("\r\n\r\n");
                    if (answer.substr(0, head + 2).find("\r\nConnection: close\r\n") !=
                        std::string::npos) {
                        FConnection.Close();
                    }
                    return answer;
                }
            }
            FConnection.Close();
        }
        return std::string();
    }

  private:
    std::string FHost;
    int FPort;
    std::string FSource;
    TRawConnection FConnection;
};
