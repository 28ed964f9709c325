// Time to draw one frame: the worst the game can show (a full 21 x 21 board with every cell
// dissolving, eight pop-ups, four players), at 100% and at 200% (View > Zoom, or a screen
// scaled by two), and a plain one (9 x 9, two players, no effects).

#include "BoardRenderer.h"
#include "Game.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <chrono>
#include <string>
#include <vector>

namespace {

TBoardStyle benchStyle() {
    TBoardStyle style;
    style.Background = QColor(0xF0, 0xF0, 0xF0);
    style.Border = QColor(0x40, 0x40, 0x40);
    style.Player = QColor(0xD0, 0xD8, 0xF0);
    style.Text = QColor(0x10, 0x10, 0x10);
    style.Font = BoardFont();
    style.BlockCaption = QStringLiteral("Current block:");
    style.TimeCaption = QStringLiteral("Time:");
    style.ScoreCaption = QStringLiteral("Score:");
    style.ReadyCaption = QStringLiteral("Ready");
    style.NotReadyCaption = QStringLiteral("Not ready");
    return style;
}

struct TScene {
    TTintafall Game;
    QImage Tiles = LoadOpaqueStrip(QStringLiteral(":/images/Tiles.png"));
    QImage Digits = LoadTransparentStrip(QStringLiteral(":/images/Digits.png"));
    QImage Dissolve = LoadTransparentStrip(QStringLiteral(":/images/Dissolve.png"));
    TBoardRenderer Renderer{Game, Tiles, Digits, Dissolve};
    TBoardStyle Style = benchStyle();
    QImage Frame;

    TScene(int players, int side) {
        Game.SetRandomSeed(3);
        Game.NewGame(gmLocal, players, 8, side, {"Annabel", "Bartholomew", "Cid", "Dee"});
        Game.Start();
        Game.FCurrentPlayer = players - 1;
        for (int index = 0; index < players; ++index) {
            Game.Player(index)->Time = 600 + 37 * index;
            Game.Player(index)->Score = 12340 + index;
        }
    }
};

void WorstFrame(benchmark::State& state, double scale, const char* counter) {
    TScene scene(4, 21);
    if (scale != 1.0) {
        scene.Renderer.SetArt(LoadBoardArt(scale, false));
    }
    // Every cell dissolving and eight pop-ups rising: a drop no game can make, but the most a
    // frame can ever have to draw.
    TDropResult drop;
    drop.Outcome = TGameRules::doMatched;
    TChainStep step;
    for (int column = 0; column < 21; ++column) {
        for (int row = 0; row < 21; ++row) {
            scene.Game.Cell(column, row)->Color = static_cast<uint8_t>(1 + (column * 3 + row) % 8);
            step.Dissolved.push_back({column, row});
        }
    }
    step.Board = scene.Game.FGrid;
    for (TChainStep::TCell& cell : step.Dissolved) {
        step.Board[cell.Column][cell.Row].Matched = true;
    }
    for (int popUp = 0; popUp < 8; ++popUp) {
        step.Scored.push_back({150 + 10 * popUp, 2 * popUp + 1, 20});
    }
    for (int index = 0; index < 4; ++index) {
        step.Scores.push_back(scene.Game.Player(index)->Score);
    }
    drop.Steps.push_back(step);
    // Each frame advances the animation; showing the drop again keeps every frame the worst.
    int shownFrame = 0;
    auto reset = [&scene, &drop, &shownFrame] {
        scene.Renderer.Animation().Clear();
        scene.Renderer.Animation().Show(drop);
        // Half way through, where the dissolve images are the busiest.
        for (int frame = 0; frame < shownFrame % 21; ++frame) {
            scene.Renderer.Animation().Advance();
        }
        ++shownFrame;
    };
    double totalUs = 0;
    for (auto _ : state) {
        reset();
        const auto start = std::chrono::steady_clock::now();
        scene.Renderer.Render(scene.Frame, scene.Style);
        totalUs +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        benchmark::DoNotOptimize(scene.Frame.constBits());
    }
    if (!scene.Renderer.Animation().Dissolving() || scene.Renderer.Animation().Popups().size() != 8) {
        state.SkipWithError("the animation ran down; the frames were not the worst");
    }
    state.counters[counter] = benchmark::Counter(totalUs, benchmark::Counter::kAvgIterations);
}

void BM_WorstFrame(benchmark::State& state) {
    WorstFrame(state, 1.0, "worst_frame_us");
}
BENCHMARK(BM_WorstFrame)->Unit(benchmark::kMicrosecond);

void BM_WorstFrameAt200Percent(benchmark::State& state) {
    WorstFrame(state, 2.0, "worst_frame_200_us");
}
BENCHMARK(BM_WorstFrameAt200Percent)->Unit(benchmark::kMicrosecond);

// skip: whether an unchanged frame may be skipped; without, every frame is drawn in full.
void PlainFrame(benchmark::State& state, bool skip, const char* counter) {
    TScene scene(2, 9);
    scene.Renderer.SetSkipUnchanged(skip);
    for (int column = 0; column < 9; ++column) {
        for (int row = 6; row < 9; ++row) {
            scene.Game.Cell(column, row)->Color = static_cast<uint8_t>(1 + (column + row) % 6);
        }
    }
    scene.Renderer.Render(scene.Frame, scene.Style);
    double totalUs = 0;
    int drawn = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        drawn += scene.Renderer.Render(scene.Frame, scene.Style) ? 1 : 0;
        totalUs +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        benchmark::DoNotOptimize(scene.Frame.constBits());
    }
    if ((drawn > 0) == skip) {
        state.SkipWithError(skip ? "an unchanged frame was drawn" : "a frame was skipped");
    }
    state.counters[counter] = benchmark::Counter(totalUs, benchmark::Counter::kAvgIterations);
}

void BM_PlainFrame(benchmark::State& state) {
    PlainFrame(state, false, "plain_frame_us");
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMicrosecond);

// The idle tick: the same frame again, recognised and not drawn.
void BM_UnchangedFrame(benchmark::State& state) {
    PlainFrame(state, true, "unchanged_frame_us");
}
BENCHMARK(BM_UnchangedFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
