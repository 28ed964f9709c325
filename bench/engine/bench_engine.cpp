// Whole local games on the largest board with every colour, played through the engine's
// public operations: each drop is followed by its effect frames until the dissolves (and any
// chain) are over, as the window would show them.
#include "Game.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <random>

namespace {

void BM_RandomGames(benchmark::State& state) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    const int32_t colors = static_cast<int32_t>(state.range(1));
    TTintafall engine;
    std::mt19937 moves(2024);
    uint32_t seed = 1;
    int64_t drops = 0;
    int64_t games = 0;
    std::uniform_int_distribution<int32_t> column(0, size - 1);
    std::uniform_int_distribution<int> turns(0, 2);

    auto newGame = [&] {
        engine.SetRandomSeed(seed++);
        engine.NewGame(gmLocal, 2, colors, size, {"a", "b"});
        engine.Start();
        ++games;
    };
    newGame();
    for (auto _ : state) {
        if (!engine.IsRunning())
            newGame();
        const int32_t target = column(moves);
        while (engine.FColumn < target)
            engine.MoveRight();
        while (engine.FColumn > target)
            engine.MoveLeft();
        for (int i = turns(moves); i > 0; --i)
            engine.RotateUp();
        engine.Drop();
        ++drops;
    }
    state.counters["drops_per_second"] =
        benchmark::Counter(static_cast<double>(drops), benchmark::Counter::kIsRate);
    state.counters["games"] = static_cast<double>(games);
}
BENCHMARK(BM_RandomGames)->Args({21, 8})->Args({21, 4})->Args({6, 4});

} // namespace

int main(int argc, char** argv) {
    // The engine's clock is a QTimer, which wants an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
