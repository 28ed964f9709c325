// Requests per second the game server answers for its list with 1,000 games on it, from
// keep-alive clients in this process to the server in its own, over loopback: on a quiet
// server, and while 1,000 slow connections (one header byte a second) are held open, with
// the 99th-percentile time of one client's request. Each runs against the server keeping its
// list in memory and, when redis-server is installed, against one keeping it in Redis.

#include "GameList.h"
#include "RawConnection.h"
#include "ServerProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kListedGames = 1000;
constexpr int kSlowConnections = 1000;
// Under the server's cap of simultaneous connections per client address.
constexpr int kSlowPerAddress = 25;

struct TTarget {
    TServerProcess* Server = nullptr;
    size_t ListBytes = 0;
};
TTarget gTargets[2]; // 0: list in memory; 1: list in Redis

// Each game from an address block of its own, so the list answer carries as many as the
// server lists in one answer.
std::string requesterAddress(int i) {
    return "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1";
}

// Starts a server and lists kListedGames games, each added from its own address.
bool prepareServer(TTarget& target, const QStringList& arguments, QString* error) {
    target.Server = new TServerProcess;
    if (!target.Server->Start(QStringList{QStringLiteral("--trust-proxy")} + arguments, error)) {
        return false;
    }
    httplib::Client client("127.0.0.1", target.Server->Port());
    client.set_keep_alive(true);
    for (int i = 0; i < kListedGames; ++i) {
        const httplib::Headers headers{{"X-Forwarded-For", requesterAddress(i)}};
        auto answer =
            client.Get("/tintafall.php?action=add&name=Player" + std::to_string(i), headers);
        if (!answer || answer->status != 200) {
            *error = QStringLiteral("adding a game failed");
            return false;
        }
    }
    auto list = client.Get("/tintafall.inf");
    const auto listed =
        static_cast<std::ptrdiff_t>(std::min<std::size_t>(kListedGames, TGameList::kMaxListed));
    if (!list || std::count(list->body.begin(), list->body.end(), '\n') != listed - 1) {
        *error = QStringLiteral("the list answer does not hold the newest games it may");
        return false;
    }
    target.ListBytes = list->body.size();
    return true;
}

// A redis-server of this run's own on a free loopback port, keeping nothing on disk.
class TRedis {
  public:
    bool Start() {
        const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
        ::close(probe);
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.start(QStringLiteral("redis-server"),
                       {QStringLiteral("--port"), QString::number(FPort), QStringLiteral("--bind"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("--save"), QString(),
                        QStringLiteral("--appendonly"), QStringLiteral("no"),
                        QStringLiteral("--dir"), FFolder.path()});
        if (!FProcess.waitForStarted(10000)) {
            return false;
        }
        for (int attempt = 0; attempt < 500; ++attempt) {
            TRawConnection connection;
            if (connection.Connect("127.0.0.1", FPort) && connection.Send("PING\r\n") &&
                connection.ReadToEnd(50ms).rfind("+PONG", 0) == 0) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    ~TRedis() {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.terminate();
            FProcess.waitForFinished(10000);
        }
    }
    QString Url() const { return QStringLiteral("redis://127.0.0.1:%1").arg(FPort); }

  private:
    QTemporaryDir FFolder;
    QProcess FProcess;
    int FPort = 0;
};

// Holds kSlowConnections connections on a server, each sending a request's first line and
// then one header byte a second; those the server cuts (its time for headers is up) are
// opened again, so the count holds for as long as this lives.
class TSlowConnections {
  public:
    explicit TSlowConnections(int port) : FPort(port), FConnections(kSlowConnections) {
        for (size_t i = 0; i < FConnections.size(); ++i) {
            open(i);
        }
        FDripper = std::thread([this] { drip(); });
    }
    ~TSlowConnections() {
        FDone = true;
        FDripper.join();
    }

  private:
    void open(size_t i) {
        const std::string source = "127.0.10." + std::to_string(1 + i / kSlowPerAddress);
        if (FConnections[i].Connect("127.0.0.1", FPort, source)) {
            FConnections[i].Send("GET /tintafall.inf HTTP/1.1\r\nX-Slow: ");
        }
    }
    // Every tenth of a second the connections the server has cut are opened again; every
    // second each one sends its next byte.
    void drip() {
        std::vector<pollfd> watched(FConnections.size());
        for (int tick = 1; !FDone; ++tick) {
            std::this_thread::sleep_for(100ms);
            for (size_t i = 0; i < FConnections.size(); ++i) {
                watched[i] = pollfd{FConnections[i].Socket(), POLLIN, 0};
            }
            ::poll(watched.data(), watched.size(), 0);
            for (size_t i = 0; i < FConnections.size(); ++i) {
                if (watched[i].revents != 0 || FConnections[i].Socket() < 0 ||
                    (tick % 10 == 0 && !FConnections[i].Send("a"))) {
                    open(i);
                }
            }
        }
    }

    int FPort;
    std::vector<TRawConnection> FConnections;
    std::atomic<bool> FDone{false};
    std::thread FDripper;
};

std::unique_ptr<TSlowConnections> gSlow;

bool fetchList(httplib::Client& client, size_t bytes) {
    auto answer = client.Get("/tintafall.inf");
    if (answer && answer->status == 200 && answer->body.size() == bytes) {
        return true;
    }
    if (answer) {
        std::fprintf(stderr, "bench_server: status %d, %zu bytes\n", answer->status,
                     answer->body.size());
    } else {
        std::fprintf(stderr, "bench_server: no answer (%s)\n",
                     httplib::to_string(answer.error()).c_str());
    }
    return false;
}

void BM_GameListRequests(benchmark::State& state) {
    const TTarget& target = gTargets[state.range(0)];
    if (target.Server == nullptr) {
        state.SkipWithError("no such server (is redis-server installed?)");
        return;
    }
    httplib::Client client("127.0.0.1", target.Server->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        if (!fetchList(client, target.ListBytes)) {
            state.SkipWithError("the server did not answer with the whole list");
            break;
        }
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * target.ListBytes));
    state.SetLabel(state.range(0) == 0 ? "memory" : "redis");
}
// One client as the join dialog would be; four at once for a busier server.
BENCHMARK(BM_GameListRequests)
    ->ArgName("redis")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(4);

// Four clients while 1,000 slow connections are held; the first client's request times give
// the 99th percentile.

void BM_GameListUnderSlowConnections(benchmark::State& state) {
    const TTarget& target = gTargets[state.range(0)];
    if (target.Server == nullptr) {
        state.SkipWithError("no such server (is redis-server installed?)");
        return;
    }
    if (state.thread_index() == 0) {
        gSlow = std::make_unique<TSlowConnections>(target.Server->Port());
    }
    httplib::Client client("127.0.0.1", target.Server->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    std::vector<double> times;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        if (!fetchList(client, target.ListBytes)) {
            state.SkipWithError("the server did not answer with the whole list");
            break;
        }
        if (state.thread_index() == 0) {
            times.push_back(std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - started)
                                .count());
        }
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (state.thread_index() == 0) {
        std::sort(times.begin(), times.end());
        if (!times.empty()) {
            // Only this thread sets it, so the sum over threads is this value.
            state.counters["p99_ms"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
        }
        gSlow.reset();
    }
    state.SetLabel(state.range(0) == 0 ? "memory, 1000 slow connections"
                                       : "redis, 1000 slow connections");
}
BENCHMARK(BM_GameListUnderSlowConnections)
    ->ArgName("redis")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(4);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    TRawConnection::RaiseDescriptorLimit();
    QString error;
    if (!prepareServer(gTargets[0], {}, &error)) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(error));
        return 1;
    }
    TRedis redis;
    if (!redis.Start()) {
        std::fprintf(stderr, "bench_server: no redis-server; the Redis figures are skipped\n");
    } else if (!prepareServer(gTargets[1], {QStringLiteral("--redis"), redis.Url()}, &error)) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (TTarget& target : gTargets) {
        delete target.Server;
    }
    return 0;
}
