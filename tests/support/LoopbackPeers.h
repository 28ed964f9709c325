#pragma once
// Small loopback counterparts for the HTTP client: an HTTP server the test programs itself,
// a server that accepts connections and never says a word, a port nobody listens on, and
// ways for a test to wait for the client's answers.

#include "HttpClient.h"
#include "PortSupport.h"
#include "Messages.h"
#include "NetworkAddresses.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// An in-process httplib server on 127.0.0.1; routes are added to Server() before Start().
class TLocalHttpServer {
  public:
    ~TLocalHttpServer() { Stop(); }
    httplib::Server& Server() { return FServer; }
    bool Start() {
        FPort = FServer.bind_to_any_port("127.0.0.1");
        if (FPort <= 0)
            return false;
        FThread = std::thread([this] { FServer.listen_after_bind(); });
        // Until the listener runs, a stop would go unnoticed and the thread never end.
        while (!FServer.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }
    void Stop() {
        if (FThread.joinable()) {
            FServer.stop();
            FThread.join();
        }
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }

  private:
    httplib::Server FServer;
    std::thread FThread;
    int FPort = 0;
};

// Accepts every connection on its own thread and holds it open without reading or writing.
class TSilentServer {
  public:
    TSilentServer() {
        FListener = ListeningSocket(&FPort);
        if (FListener >= 0)
            FThread = std::thread([this] { run(); });
    }
    ~TSilentServer() {
        FStop = true;
        if (FThread.joinable())
            FThread.join();
        for (const int connection : FConnections)
            ::close(connection);
        if (FListener >= 0)
            ::close(FListener);
    }
    bool Listening() const { return FListener >= 0; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(FPort); }
    int Accepted() const { return FAccepted.load(); }

  private:
    void run() {
        while (!FStop) {
            pollfd waiting{FListener, POLLIN, 0};
            if (::poll(&waiting, 1, 50) > 0) {
                const int connection = ::accept(FListener, nullptr, nullptr);
                if (connection >= 0) {
                    FConnections.push_back(connection);
                    ++FAccepted;
                }
            }
        }
    }

    int FListener = -1;
    int FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    std::vector<int> FConnections; // touched by the thread only until it is joined
    std::thread FThread;
};

// Shortens the request time limits for one test and puts them back afterwards.
class TShortTimeouts {
  public:
    TShortTimeouts(long connectSeconds, long totalSeconds)
        : FPrevious(SetHttpTimeouts(THttpTimeouts{connectSeconds, totalSeconds})) {}
    ~TShortTimeouts() { SetHttpTimeouts(FPrevious); }

  private:
    THttpTimeouts FPrevious;
};

// Answers every box with a set button and remembers what was shown.
class TRecordingBoxes : public TMessageBoxService {
  public:
    struct TBox {
        TBoxKind Kind;
        std::string Title;
        std::string Text;
        TBoxButtons Buttons;
    };

    explicit TRecordingBoxes(int answer = kIdNo)
        : FAnswer(answer), FPrevious(SetMessageBoxService(this)) {}
    ~TRecordingBoxes() override { SetMessageBoxService(FPrevious); }

    int Show(TBoxKind kind, const std::string& title, const std::string& text,
             TBoxButtons buttons) override {
        Boxes.push_back(TBox{kind, title, text, buttons});
        return FAnswer;
    }

    std::vector<TBox> Boxes;

  private:
    int FAnswer;
    TMessageBoxService* FPrevious;
};

// Runs the event loop until done holds or a minute has passed (only a hung test waits that
// long); whether done holds.
inline bool RunEventsUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// One GET through a client of its own, waited for: the answer as the callback had it.
inline THttpReply FetchAndWait(const std::string& url, TCachePolicy cache = TCachePolicy::Reload,
                               THttpWait wait = THttpWait::WholeBody) {
    THttpClient client;
    std::optional<THttpReply> answer;
    client.Get(
        url, [&](const THttpReply& reply) { answer = reply; }, cache, wait);
    RunEventsUntil([&] { return answer.has_value(); });
    return answer.value_or(THttpReply{});
}

// The body of url in text, as a caller reads it: untouched unless an answer came whole.
inline bool DownloadAndWait(const std::string& url, std::string& text,
                            TCachePolicy cache = TCachePolicy::Reload, long* status = nullptr) {
    const THttpReply reply = FetchAndWait(url, cache);
    if (status != nullptr) {
        *status = reply.Status;
    }
    if (reply.Ok) {
        text = reply.Body;
    }
    return reply.Ok;
}

// Whether the server at url answered at all, hanging up once the answer began.
inline bool AnsweredAndWait(const std::string& url) {
    return FetchAndWait(url, TCachePolicy::Reload, THttpWait::AnswerBegun).Ok;
}

// The public address the game server at baseUrl reports, waited for.
inline std::string PublicIPAndWait(const std::string& baseUrl) {
    THttpClient client;
    std::optional<std::string> address;
    RequestPublicIP(client, baseUrl, [&](const std::string& published) { address = published; });
    RunEventsUntil([&] { return address.has_value(); });
    return address.value_or("<no answer>");
}
