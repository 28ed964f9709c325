// How long the computer players think. Mid-game positions on the largest board with every
// colour are gathered from seeded games; each iteration is one decision on the next of them,
// and the slowest percent of the decisions gives the p99 figure: p99_ms by the wall clock (what
// a player waits), cpu_p99_ms by this thread's processor time (what the search costs, whatever
// else the machine runs). budget:1 thinks as in a game, budget:0 without its time limit.
#include "ComputerPlayer.h"
#include "Game.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

// Processor time of this thread in milliseconds: on a busy machine the wall clock also counts
// the time other programs had the processor.
double ThreadMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Positions whose board is between a third and two thirds full, taken from games between
// two normal players (their boards fill the way real games do).
std::vector<TGameRules> MidGamePositions(int32_t size, int32_t colors, std::size_t wanted) {
    std::vector<TGameRules> positions;
    TTintafall engine;
    TComputerPlayer players[2] = {TComputerPlayer(stNormal, 11), TComputerPlayer(stNormal, 12)};
    for (uint32_t seed = 1; positions.size() < wanted && seed < 1000; ++seed) {
        engine.SetRandomSeed(seed);
        engine.NewGame(gmLocal, 2, colors, size, {"a", "b"});
        engine.Start();
        for (int drops = 0; engine.IsRunning() && drops < 3000; ++drops) {
            int32_t filled = 0;
            for (int32_t column = 0; column < size; ++column) {
                filled += size - engine.Room(column);
            }
            if (filled * 3 >= size * size && filled * 3 <= 2 * size * size && drops % 5 == 0) {
                positions.emplace_back(engine);
            }
            const TComputerMove move = players[engine.FCurrentPlayer].Choose(engine);
            if (move.Column < 0) {
                break;
            }
            PlayMoveAtOnce(engine, move);
        }
    }
    positions.resize(std::min(positions.size(), wanted));
    return positions;
}

void BM_Decision(benchmark::State& state) {
    const auto strength = static_cast<TStrength>(state.range(0));
    const auto size = static_cast<int32_t>(state.range(1));
    const auto colors = static_cast<int32_t>(state.range(2));
    static std::vector<TGameRules> positions;
    static int32_t positionsOf = 0;
    if (positions.empty() || positionsOf != size * 100 + colors) {
        positions = MidGamePositions(size, colors, 300);
        positionsOf = size * 100 + colors;
    }
    if (positions.empty()) {
        state.SkipWithError("no mid-game position");
        return;
    }
    TComputerPlayer player(strength, 7);
    if (state.range(3) == 0) {
        player.SetTimeBudget(std::chrono::microseconds(0)); // the whole search, however long
    }
    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::size_t next = 0;
    for (auto _ : state) {
        const TGameRules& position = positions[next++ % positions.size()];
        const double cpuStarted = ThreadMs();
        const auto started = std::chrono::steady_clock::now();
        const TComputerMove move = player.Choose(position);
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - started;
        cpuTimes.push_back(ThreadMs() - cpuStarted);
        benchmark::DoNotOptimize(move);
        times.push_back(took.count());
        state.SetIterationTime(took.count() / 1000.0);
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    const auto at = [](const std::vector<double>& sorted, double fraction) {
        return sorted[std::min(sorted.size() - 1,
                               static_cast<std::size_t>(fraction * sorted.size()))];
    };
    state.counters["p50_ms"] = at(times, 0.50);
    state.counters["p99_ms"] = at(times, 0.99);
    state.counters["max_ms"] = times.back();
    state.counters["cpu_p99_ms"] = at(cpuTimes, 0.99);
    state.counters["positions"] = static_cast<double>(positions.size());
}
BENCHMARK(BM_Decision)
    ->ArgNames({"strength", "size", "colors", "budget"})
    ->Args({stHard, 21, 8, 1})
    ->Args({stHard, 21, 8, 0})
    ->Args({stNormal, 21, 8, 1})
    ->Args({stHard, 12, 6, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(600);

} // namespace

int main(int argc, char** argv) {
    // The engine's clock is a QTimer, which wants an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
