#pragma once
// Small loopback counterparts for the HTTP helpers: an HTTP server the test programs itself and
// a server that accepts connections and never says a word.

#include "PortSupport.h"
#include "WinUtils.h"

#include <httplib.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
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
