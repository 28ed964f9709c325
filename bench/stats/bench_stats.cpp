// What the statistics cost the window: writing one finished game of four players (the write
// the game's end makes, in the game's own stop signal) into a database that already holds
// many games, and reading everything back for the dialog's figures.

#include "StatsDatabase.h"
#include "StatsFigures.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

TGameRecord FourPlayers(int32_t round) {
    TGameRecord game;
    game.Finished = QDateTime::currentDateTimeUtc();
    game.Size = 12;
    game.Colors = 6;
    game.Complete = true;
    game.Ending = "board full";
    const char* names[] = {"Ann", "Easy", "Normal", "Hard"};
    for (int32_t seat = 0; seat < 4; ++seat) {
        TPlayerResult player;
        player.Seat = seat;
        player.Name = names[seat];
        player.Computer = seat > 0;
        player.Strength = seat > 0 ? seat - 1 : -1;
        player.Here = seat == 0;
        player.Score = 200 + (round * 37 + seat * 91) % 900;
        player.BestChain = 1 + (round + seat) % 5;
        player.Drops = 30;
        game.Drops += player.Drops;
        game.Players.push_back(player);
    }
    RankPlayers(game.Players, true);
    return game;
}

// A database of range(0) games, in a folder of its own.
struct TFilled {
    QTemporaryDir Folder;
    TStatsDatabase Database;
    explicit TFilled(int64_t games)
        : Database(Folder.filePath(QString::fromLatin1(TStatsDatabase::kFileName))) {
        for (int64_t game = 0; game < games; ++game) {
            Database.Add(FourPlayers(static_cast<int32_t>(game)));
        }
    }
};

void BM_WriteOneGame(benchmark::State& state) {
    TFilled filled(state.range(0));
    int32_t round = 0;
    for (auto _ : state) {
        const TStatsDatabase::TAdded added = filled.Database.Add(FourPlayers(++round));
        if (!added.Written) {
            state.SkipWithError("the game was not written");
            return;
        }
        benchmark::DoNotOptimize(added.NewRecord);
    }
}
BENCHMARK(BM_WriteOneGame)->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_ReadFigures(benchmark::State& state) {
    TFilled filled(state.range(0));
    for (auto _ : state) {
        const std::vector<TPlayerFigures> figures = PlayerFigures(filled.Database.Results());
        const std::vector<THighScore> records = filled.Database.Records();
        if (figures.empty() || records.empty()) {
            state.SkipWithError("nothing read back");
            return;
        }
        benchmark::DoNotOptimize(figures.data());
    }
}
BENCHMARK(BM_ReadFigures)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
