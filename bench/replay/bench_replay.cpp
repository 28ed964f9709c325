// Game recordings: reaching a drop of a long recorded game, checking a recording, and what
// recording adds to the game's own steps and drops.
#include "Game.h"
#include "Replay.h"
#include "ReplayRecorder.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

// The column and turn that score most for the block in hand, tried on a copy of the position;
// a player that makes long games.
void PlayGreedyTurn(TTintafall& game, std::mt19937& random) {
    int32_t bestColumn = -1;
    int32_t bestTurns = 0;
    int32_t bestScore = -1;
    for (int32_t column = 0; column < game.FSize; ++column) {
        if (!game.HasRoom(column)) {
            continue;
        }
        for (int32_t turns = 0; turns < 3; ++turns) {
            TGameRules trial = game;
            trial.FColumn = column;
            for (int32_t i = 0; i < turns; ++i) {
                trial.TurnUp();
            }
            const int32_t before = trial.Player(trial.FCurrentPlayer)->Score;
            const int32_t seat = trial.FCurrentPlayer;
            trial.PlayBlock();
            // Ties go to a column at random, so the board fills evenly.
            const int32_t score = (trial.Player(seat)->Score - before) * 8 +
                                  static_cast<int32_t>(random() % 8);
            if (score > bestScore) {
                bestScore = score;
                bestColumn = column;
                bestTurns = turns;
            }
        }
    }
    if (bestColumn < 0) {
        return;
    }
    for (int32_t i = 0; i < bestTurns; ++i) {
        game.RotateUp();
    }
    while (game.FColumn < bestColumn) {
        game.MoveRight();
    }
    while (game.FColumn > bestColumn) {
        game.MoveLeft();
    }
    game.Drop();
}

// A recorded local game of at least `drops` drops on the board, stopped there.
struct TLongGame {
    QTemporaryDir Folder;
    replay::TRecording Recording;
    int32_t Drops = 0;
    std::size_t Bytes = 0;
};

std::unique_ptr<TLongGame> RecordLongGame(int32_t size, int32_t colors, int32_t drops) {
    auto made = std::make_unique<TLongGame>();
    for (uint32_t seed = 1; seed < 50; ++seed) {
        TTintafall game;
        game.SetRandomSeed(seed);
        TReplayRecorder recorder(game, {made->Folder.path(), true, 0, "bench"});
        game.NewGame(gmLocal, 2, colors, size, {"a", "b"});
        game.Start();
        std::mt19937 random(seed);
        while (game.IsRunning() && game.DropsMade() < drops) {
            PlayGreedyTurn(game, random);
        }
        if (game.DropsMade() < drops) {
            continue;
        }
        game.Stop();
        std::string error;
        auto recording = replay::ParseFile(recorder.CurrentFile().toStdString(), &error);
        if (!recording) {
            return nullptr;
        }
        made->Drops = recording->Drops;
        made->Bytes = static_cast<std::size_t>(QFileInfo(recorder.CurrentFile()).size());
        made->Recording = std::move(*recording);
        return made;
    }
    return nullptr;
}

TLongGame* LongGame() {
    static std::unique_ptr<TLongGame> game = RecordLongGame(21, 4, 2000);
    return game.get();
}

// Any drop of a 2,000-drop game on 21x21, at random.
void BM_SeekAnyDrop(benchmark::State& state) {
    TLongGame* game = LongGame();
    if (!game) {
        state.SkipWithError("no game of 2,000 drops could be recorded");
        return;
    }
    replay::TReplay replay;
    std::string error;
    if (!replay.Open(game->Recording, &error) || !replay.Verdict().Ok) {
        state.SkipWithError(("the recording did not replay: " + error +
                             replay.Verdict().Message).c_str());
        return;
    }
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> drop(0, replay.DropTotal());
    int64_t seeks = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(replay.SeekDrop(drop(random)));
        ++seeks;
    }
    state.counters["drops"] = replay.DropTotal();
    state.counters["seeks_per_second"] =
        benchmark::Counter(static_cast<double>(seeks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeekAnyDrop)->Unit(benchmark::kMicrosecond);

// The farthest a seek ever plays: from one end of the game to a drop just before a kept
// position, and back.
void BM_SeekWorstCase(benchmark::State& state) {
    TLongGame* game = LongGame();
    if (!game) {
        state.SkipWithError("no game of 2,000 drops could be recorded");
        return;
    }
    replay::TReplay replay;
    std::string error;
    if (!replay.Open(game->Recording, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const int32_t last = replay.DropTotal();
    const int32_t nearEnd = (last / replay::TReplay::kSnapshotEvery) *
                                replay::TReplay::kSnapshotEvery - 1;
    bool toEnd = false;
    for (auto _ : state) {
        benchmark::DoNotOptimize(replay.SeekDrop(toEnd ? nearEnd : replay::TReplay::kSnapshotEvery - 1));
        toEnd = !toEnd;
    }
}
BENCHMARK(BM_SeekWorstCase)->Unit(benchmark::kMicrosecond);

// Opening a recording for the viewer: one pass that checks it and keeps the snapshots.
void BM_OpenForSeeking(benchmark::State& state) {
    TLongGame* game = LongGame();
    if (!game) {
        state.SkipWithError("no game of 2,000 drops could be recorded");
        return;
    }
    for (auto _ : state) {
        replay::TReplay replay;
        std::string error;
        benchmark::DoNotOptimize(replay.Open(game->Recording, &error));
    }
    state.counters["drops_per_second"] = benchmark::Counter(
        static_cast<double>(game->Drops) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenForSeeking)->Unit(benchmark::kMillisecond);

// Checking a recording: reading its bytes and playing every drop through the engine.
void BM_VerifyRecording(benchmark::State& state) {
    TLongGame* game = LongGame();
    if (!game) {
        state.SkipWithError("no game of 2,000 drops could be recorded");
        return;
    }
    const QStringList files = TReplayRecorder::Recordings(game->Folder.path());
    std::string error;
    bool ok = true;
    for (auto _ : state) {
        const auto recording = replay::ParseFile(files.front().toStdString(), &error);
        ok = ok && recording && replay::TReplay::Verify(*recording).Ok;
    }
    if (!ok) {
        state.SkipWithError("the recording did not verify");
        return;
    }
    state.counters["drops"] = game->Drops;
    state.counters["file_bytes"] = static_cast<double>(game->Bytes);
    state.counters["drops_per_second"] = benchmark::Counter(
        static_cast<double>(game->Drops) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_VerifyRecording)->Unit(benchmark::kMillisecond);

// Whole local games of two players with random steps and drops, with the recorder attached
// (arg 1) or not (arg 0): the difference is what recording costs a turn. Each turn is a few
// steps and a drop; the recorder writes its file once a drop.
void BM_TurnsRecorded(benchmark::State& state) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    const bool recorded = state.range(1) != 0;
    QTemporaryDir folder;
    TTintafall game;
    std::unique_ptr<TReplayRecorder> recorder;
    if (recorded) {
        recorder = std::make_unique<TReplayRecorder>(
            game, TReplayRecorder::TOptions{folder.path(), true, 20, "bench"});
    }
    std::mt19937 random(2024);
    uint32_t seed = 1;
    int64_t drops = 0;
    int64_t games = 0;
    int64_t bytes = 0;
    const auto newGame = [&] {
        if (recorder && games > 0) {
            bytes += recorder->BytesWritten();
        }
        game.SetRandomSeed(seed++);
        game.NewGame(gmLocal, 2, 5, size, {"a", "b"});
        game.Start();
        ++games;
    };
    newGame();
    std::uniform_int_distribution<int32_t> column(0, size - 1);
    for (auto _ : state) {
        if (!game.IsRunning()) {
            newGame();
        }
        const int32_t target = column(random);
        for (int32_t turns = static_cast<int32_t>(random() % 3); turns > 0; --turns) {
            game.RotateUp();
        }
        while (game.FColumn < target) {
            game.MoveRight();
        }
        while (game.FColumn > target) {
            game.MoveLeft();
        }
        game.Drop();
        ++drops;
    }
    state.counters["drops_per_second"] =
        benchmark::Counter(static_cast<double>(drops), benchmark::Counter::kIsRate);
    if (recorded && games > 1) {
        // Whole games only: the last one is still under way.
        state.counters["bytes_per_game"] = static_cast<double>(bytes) / static_cast<double>(games - 1);
    }
}
BENCHMARK(BM_TurnsRecorded)
    ->ArgsProduct({{12, 21}, {0, 1}})
    ->ArgNames({"size", "recorded"})
    ->Unit(benchmark::kMicrosecond);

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
