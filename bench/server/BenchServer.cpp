// Requests per second the game server answers for its list with 1,000 games on it, from a
// keep-alive client in this process to the server in its own, over loopback.

#include "ServerProcess.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kListedGames = 1000;

TServerProcess* gServer = nullptr;
size_t gListBytes = 0;

std::string requesterAddress(int i) {
    return "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
}

// Starts the server and lists kListedGames games, each added from its own address.
bool prepareServer(QString* error) {
    gServer = new TServerProcess;
    if (!gServer->Start({QStringLiteral("--trust-proxy")}, error))
        return false;
    httplib::Client client("127.0.0.1", gServer->Port());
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
    if (!list || std::count(list->body.begin(), list->body.end(), '\n') != kListedGames - 1) {
        *error = QStringLiteral("the list does not hold every game");
        return false;
    }
    gListBytes = list->body.size();
    return true;
}

void BM_GameListRequests(benchmark::State& state) {
    httplib::Client client("127.0.0.1", gServer->Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    for (auto _ : state) {
        auto answer = client.Get("/tintafall.inf");
        if (!answer || answer->status != 200 || answer->body.size() != gListBytes) {
            state.SkipWithError("the server did not answer with the whole list");
            break;
        }
        benchmark::DoNotOptimize(answer->body.data());
    }
    state.counters["requests_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * gListBytes));
}
// One client as the join dialog would be; four at once for a busier server.
BENCHMARK(BM_GameListRequests)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond)
    ->Threads(1)
    ->Threads(4);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    QString error;
    if (!prepareServer(&error)) {
        std::fprintf(stderr, "bench_server: %s\n", qPrintable(error));
        delete gServer;
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete gServer;
    return 0;
}
